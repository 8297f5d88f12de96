#include "tarnwick/storage/password_mask.hpp"

#include <gtest/gtest.h>

using tarnwick::storage::mask_passwords;

TEST(MaskPasswords, ConnectStrings) {
  const std::pair<const char*, const char*> cases[] = {
      // ODBC link: only the password value changes.
      {"ODBC;DSN=Ventes;UID=sa;PWD=s3cret;DATABASE=ERP", "ODBC;DSN=Ventes;UID=sa;PWD=***;DATABASE=ERP"},
      // Access link, password last; keyword in any case; every item masked.
      {";DATABASE=C:\\Data\\Base.accdb;PWD=abc", ";DATABASE=C:\\Data\\Base.accdb;PWD=***"},
      {"pwd=a;Pwd=bb;PWD=ccc;", "pwd=***;Pwd=***;PWD=***;"},
      // The mask does not depend on the value, empty values included.
      {"PWD=;UID=u", "PWD=***;UID=u"},
      {"PWD=a-very-long-password-of-many-characters", "PWD=***"},
      // Value ends at the next semicolon even when it holds '='; non-ASCII kept out too.
      {"DSN=x;PWD=a=b;UID=y", "DSN=x;PWD=***;UID=y"},
      {"DSN=Bücher;PWD=mötörhead€;", "DSN=Bücher;PWD=***;"},
      // Spaces around the keyword still make it a password item.
      {"DSN=x; PWD =secret;UID=u", "DSN=x; PWD =***;UID=u"},
      // Braced values: a semicolon inside the braces is part of the password.
      {"PWD={a;b}};c};UID=x", "PWD=***;UID=x"},
      {"PWD={unterminated;UID=x", "PWD=***"},
      // ... also after blanks between the equals sign and the brace.
      {"PWD= {a;b};UID=x", "PWD=***;UID=x"},
      {"DSN=d;PWD=\t {a;b}};c} ;UID=x", "DSN=d;PWD=***;UID=x"},
      // Keywords that merely contain PWD, and PWD as a value, are left alone.
      {"PWDX=1;XPWD=2;UID=pwd;DSN=PWD=", "PWDX=1;XPWD=2;UID=pwd;DSN=PWD="},
      {"ODBC;DSN=Ventes", "ODBC;DSN=Ventes"},
      {"PWD", "PWD"},
      {"", ""},
      {";;", ";;"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(mask_passwords(in), want) << in;
}
