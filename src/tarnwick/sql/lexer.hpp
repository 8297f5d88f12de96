#pragma once
// Tokens of Access (Jet/ACE) SQL: words, bracketed or back-quoted names,
// string literals in single or double quotes, #date# literals, numbers,
// punctuation and comments (a server dialect's "--" and "/* */", kept whole).
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::access_sql {

enum class TokenKind { Word, Name, String, Date, Number, Punct, Comment, End };

struct Token {
  TokenKind kind = TokenKind::End;
  std::string text;  // a name's, string's or date's content without its marks; words and punctuation as written
  size_t begin = 0, end = 0;  // byte span as written
  char quote = 0;             // the opening mark of a Name or String ('[', '`', '\'', '"')
};

// Where and why a text is not Access SQL; the reason is French.
struct SyntaxError {
  size_t offset = 0;
  std::string reason;
};

struct LexResult {
  std::vector<Token> tokens;  // ends with one End token
  bool ok = true;
  SyntaxError error;  // when not ok: the first unterminated literal or name
};

LexResult tokenize(std::string_view sql);

// True for a word token equal to `keyword` (upper-case ASCII) ignoring case.
bool is_keyword(const Token& t, std::string_view keyword);

}  // namespace tarnwick::access_sql
