#include "tarnwick/lineage/from_reader.hpp"

#include "tarnwick/common/unicode.hpp"
#include "tarnwick/common/text.hpp"

namespace tarnwick::lineage {

namespace {

enum class Tok { Word, Name, Quoted, String, Punct };

struct Token {
  Tok kind;
  std::string_view text;  // a name's or quoted text's content; the word or punctuation itself
  size_t begin, end;      // byte span as written
};

bool word_start(std::string_view s, size_t i) {
  size_t j = i;
  char32_t cp = utf8_next(s, j);
  return is_word_cp(cp);
}

// Text between `open` at s[i] and the next `close` (a doubled closing
// character, as in "a""b", stays inside the text); unterminated: up to the end.
Token delimited(std::string_view s, size_t i, char close, Tok kind) {
  size_t j = i + 1;
  while (j < s.size()) {
    if (s[j] == close) {
      if (close != ']' && j + 1 < s.size() && s[j + 1] == close) {
        j += 2;
        continue;
      }
      return {kind, s.substr(i + 1, j - i - 1), i, j + 1};
    }
    ++j;
  }
  return {kind, s.substr(i + 1), i, s.size()};
}

std::vector<Token> tokenize(std::string_view s) {
  std::vector<Token> out;
  size_t i = 0;
  while (i < s.size()) {
    size_t j = i;
    char32_t cp = utf8_next(s, j);
    if (is_space_cp(cp)) {
      i = j;
      continue;
    }
    Token t{Tok::Punct, s.substr(i, j - i), i, j};
    switch (s[i]) {
      case '[': t = delimited(s, i, ']', Tok::Name); break;
      case '`': t = delimited(s, i, '`', Tok::Name); break;
      case '"': t = delimited(s, i, '"', Tok::Quoted); break;
      case '\'': t = delimited(s, i, '\'', Tok::String); break;
      default:
        if (is_word_cp(cp) || s[i] == '$') {
          size_t k = j;
          while (k < s.size() && (s[k] == '$' || word_start(s, k))) utf8_next(s, k);
          t = {Tok::Word, s.substr(i, k - i), i, k};
        }
    }
    out.push_back(t);
    i = t.end;
  }
  return out;
}

bool is_kw(const Token& t, std::string_view kw) {
  if (t.kind != Tok::Word || t.text.size() != kw.size()) return false;
  for (size_t i = 0; i < kw.size(); ++i) {
    char c = t.text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != kw[i]) return false;
  }
  return true;
}

bool is_punct(const Token& t, char c) { return t.kind == Tok::Punct && t.text.size() == 1 && t.text[0] == c; }

// Words that end a table expression at its own level.
bool ends_table_expression(const Token& t) {
  for (std::string_view kw : {"WHERE", "GROUP", "ORDER", "HAVING", "UNION", "PIVOT", "SET", "WITH", "SELECT",
                              "TRANSFORM", "PARAMETERS"})
    if (is_kw(t, kw)) return true;
  return false;
}

bool reserved(const Token& t) {
  if (ends_table_expression(t)) return true;
  for (std::string_view kw : {"FROM", "JOIN", "INNER", "LEFT", "RIGHT", "OUTER", "ON", "AS", "IN", "VALUES"})
    if (is_kw(t, kw)) return true;
  return false;
}

bool names_table(const Token& t) {
  if (t.kind == Tok::Name || t.kind == Tok::Quoted) return !strip(t.text).empty();
  return t.kind == Tok::Word && !reserved(t);
}

struct Level {
  bool table = false;      // a table expression
  bool expect = false;     // the next name is a table or query
  bool condition = false;  // inside an ON condition
};

}  // namespace

std::vector<TableRef> read_table_refs(std::string_view sql) {
  const std::vector<Token> toks = tokenize(sql);
  std::vector<TableRef> refs;
  std::vector<Level> levels(1);
  for (size_t i = 0; i < toks.size(); ++i) {
    const Token& t = toks[i];
    Level& here = levels.back();
    if (is_punct(t, ';')) {
      levels.assign(1, Level{});
      continue;
    }
    if (is_punct(t, '(')) {
      const bool subquery = i + 1 < toks.size() && (is_kw(toks[i + 1], "SELECT") || is_kw(toks[i + 1], "TRANSFORM"));
      const bool nested = here.table && here.expect && !subquery;
      here.expect = false;
      Level child;
      child.table = nested;
      child.expect = nested;
      levels.push_back(child);
      continue;
    }
    if (is_punct(t, ')')) {
      if (levels.size() > 1) levels.pop_back();
      continue;
    }
    if (is_kw(t, "FROM")) {
      here = Level{true, true, false};
      continue;
    }
    if (is_kw(t, "UPDATE") && !here.table) {
      here = Level{true, true, false};
      continue;
    }
    if (!here.table) continue;
    if (ends_table_expression(t)) {
      here = Level{};
      continue;
    }
    if (is_kw(t, "JOIN")) {
      here.expect = true;
      here.condition = false;
      continue;
    }
    if (is_kw(t, "ON")) {
      here.expect = false;
      here.condition = true;
      continue;
    }
    if (is_punct(t, ',')) {  // a comma join, also after an ON condition (commas of calls sit one level down)
      here.expect = true;
      here.condition = false;
      continue;
    }
    if (here.expect && names_table(t)) {
      // A qualified name (owner.table, [;DATABASE=...].table) reads its last part.
      TableRef ref{std::string(t.text), t.begin, t.end};
      while (i + 2 < toks.size() && is_punct(toks[i + 1], '.') && names_table(toks[i + 2])) {
        i += 2;
        ref.name = std::string(toks[i].text);
        ref.end = toks[i].end;
      }
      refs.push_back(std::move(ref));
      here.expect = false;
    }
  }
  return refs;
}

}  // namespace tarnwick::lineage
