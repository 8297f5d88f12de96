/*
 * Turns a query's definition rows into an Access-style text form and writes text as a UTF-16 file.
 * The rows are sorted, scanned once for the query's general settings, then grouped by attribute
 * into titled blocks, with the rebuilt SQL near the end. The two public functions are independent:
 * the caller passes the text from one to the other.
 */
#include "tarnwick/parsing/access/file_query_text.hpp"

#include <algorithm>
#include <fstream>

#include "tarnwick/common/platform.hpp"
#include "tarnwick/common/unicode.hpp"
#include "tarnwick/parsing/access/automation.hpp"

namespace tarnwick::access {

namespace {

// A quoted value: quotes and backslashes escaped, line breaks as octal
// escapes, the way Access writes strings in its text files.
std::string access_quoted(const std::string& s) {
  // Works byte by byte, so multi-byte UTF-8 characters pass through unchanged. A NUL is dropped,
  // and a"b comes out as "a\"b".
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\r': out += "\\015"; break;
      case '\n': out += "\\012"; break;
      case '\t': out += "\\011"; break;
      case '\0': break;
      default: out += c;
    }
  }
  return out + "\"";
}

}  // namespace

std::string query_text_form(const mdb::QueryInfo& query) {
  std::vector<mdb::QueryRow> rows = query.rows;
  // Rows are ordered by attribute, then by their order value; equal rows keep their incoming
  // sequence. The blocks below and the SQL rebuild both receive this order.
  std::stable_sort(rows.begin(), rows.end(), [](const mdb::QueryRow& a, const mdb::QueryRow& b) {
    return a.attribute != b.attribute ? a.attribute < b.attribute : a.order < b.order;
  });
  std::vector<std::string> lines;
  // These defaults stand when the matching row is absent or has no flag. If an attribute occurs
  // twice, the last row in sorted order wins.
  long long operation = 1, option = 0;
  std::string type_name1, type_expression;
  for (const auto& r : rows) {
    if (r.attribute == 1) {
      operation = r.flag.value_or(1);
      type_name1 = r.name1;
      type_expression = r.expression;
    }
    if (r.attribute == 3) option = r.flag.value_or(0);
  }
  lines.push_back("Operation =" + std::to_string(operation));
  lines.push_back("Option =" + std::to_string(option));
  // The INTO target of append and make-table queries; a pass-through
  // query's connect string (which may carry a password) is never written.
  if (!type_name1.empty() && (operation == 2 || operation == 3)) lines.push_back("Into =" + access_quoted(type_name1));
  for (const auto& r : rows)
    if (r.attribute == 3 && !r.name1.empty()) lines.push_back("Top =" + access_quoted(r.name1));
  // One pass over sorted rows, so the lines come out by attribute number: Database (4), then Where
  // (8), then Having (10), whatever the order of the tests.
  for (const auto& r : rows) {
    if (r.attribute == 8) lines.push_back("Where =" + access_quoted(r.expression));
    if (r.attribute == 10) lines.push_back("Having =" + access_quoted(r.expression));
    if (r.attribute == 4) lines.push_back("Database =" + access_quoted(r.name1));
  }
  // The title is written only on the first matching row, so an attribute without rows leaves no
  // empty block. Blocks appear in the order of the calls below, not by number: 11 comes before 9.
  auto section = [&](int attribute, const char* title, auto&& body) {
    bool any = false;
    for (const auto& r : rows) {
      if (r.attribute != attribute) continue;
      if (!any) lines.push_back(std::string("Begin ") + title);
      any = true;
      body(r);
    }
    if (any) lines.push_back("End");
  };
  auto item = [&](const char* key, const std::string& value) {
    if (!value.empty()) lines.push_back(std::string("    ") + key + " =" + access_quoted(value));
  };
  // Only a missing value is skipped: a flag of 0 is still written, whereas item leaves out empty
  // strings.
  auto number = [&](const char* key, const std::optional<long long>& value) {
    if (value) lines.push_back(std::string("    ") + key + " =" + std::to_string(*value));
  };
  section(2, "Parameters", [&](const mdb::QueryRow& r) {
    item("Name", r.name1);
    number("Flag", r.flag);
  });
  section(5, "InputTables", [&](const mdb::QueryRow& r) {
    item("Name", r.name1);
    item("Expression", r.expression);
    item("Alias", r.name2);
  });
  section(6, "OutputColumns", [&](const mdb::QueryRow& r) {
    item("Alias", r.name1);
    item("Name", r.name2);
    item("Expression", r.expression);
    if (operation == 6) number("GroupLevel", r.flag);
  });
  section(7, "Joins", [&](const mdb::QueryRow& r) {
    item("LeftTable", r.name1);
    item("RightTable", r.name2);
    item("Expression", r.expression);
    number("Flag", r.flag);
  });
  section(11, "OrderBy", [&](const mdb::QueryRow& r) {
    item("Expression", r.expression);
    // Written for each row, unlike the optional keys: "D" or "d" gives 1, and anything else,
    // including an empty name, gives 0.
    lines.push_back(std::string("    Flag =") + ((r.name1 == "D" || r.name1 == "d") ? "1" : "0"));
  });
  section(9, "Groups", [&](const mdb::QueryRow& r) {
    item("Expression", r.expression);
    number("GroupLevel", r.flag);
  });
  if (!rows.empty()) lines.push_back("dbMemo \"SQL\" =" + access_quoted(mdb::rebuild_query_sql(rows)));
  else if (!type_expression.empty()) lines.push_back("dbMemo \"SQL\" =" + access_quoted(type_expression));
  lines.push_back("Begin");
  lines.push_back("End");
  std::string out;
  for (const auto& l : lines) out += l + "\r\n";
  return out;
}

void write_utf16_file(const std::string& path, const std::string& text) {
  const std::u16string u = utf8_to_utf16(text);
  // The byte order mark for little-endian UTF-16, hence the low byte first below: U+00E9 is
  // written as E9 00. A character outside the basic plane takes two units, written one after the
  // other.
  std::string bytes = "\xFF\xFE";
  bytes.reserve(2 + u.size() * 2);
  for (const char16_t c : u) {
    bytes.push_back(char(c & 0xFF));
    bytes.push_back(char(c >> 8));
  }
  // Binary mode matters: text mode on Windows would insert a byte before each 0A and shift the
  // two-byte units. An existing file is replaced.
  std::ofstream out(platform::path_from_utf8(path), std::ios::binary | std::ios::trunc);
  if (!out) throw OsError("Impossible d'ecrire le fichier : " + path);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  if (!out) throw OsError("Impossible d'ecrire le fichier : " + path);
}

}  // namespace tarnwick::access
