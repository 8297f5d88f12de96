// Migration rules on query SQL, read token by token: string literals, date
// literals and bracketed names are tokens of their own, so a function name
// inside a literal or a column named [Format] is not a call.
#include <algorithm>
#include <cctype>

#include "tarnwick/common/text.hpp"
#include "tarnwick/migration/matchers.hpp"

namespace tarnwick::migration {

namespace {

enum class Tok { word, bracket, string, date, punct };

struct Token {
  Tok kind;
  std::string text;  // words lower-cased; brackets and strings without their marks
  size_t begin;
};

bool word_char(unsigned char c) { return std::isalnum(c) || c == '_' || c >= 0x80; }

std::vector<Token> tokenize(std::string_view s) {
  std::vector<Token> out;
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (std::isspace(c)) {
      ++i;
    } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {  // a server dialect's comment
      size_t eol = s.find('\n', i);
      i = eol == std::string_view::npos ? s.size() : eol + 1;
    } else if (c == '"' || c == '\'') {
      size_t j = i + 1;
      std::string text;
      while (j < s.size()) {
        if (s[j] == static_cast<char>(c)) {
          if (j + 1 < s.size() && s[j + 1] == static_cast<char>(c)) {
            text += s[j];
            j += 2;
            continue;
          }
          break;
        }
        text += s[j++];
      }
      out.push_back({Tok::string, std::move(text), i});
      i = j + 1;
    } else if (c == '[' || c == '`') {
      char close = c == '[' ? ']' : '`';
      size_t j = s.find(close, i + 1);
      if (j == std::string_view::npos) j = s.size();
      out.push_back({Tok::bracket, std::string(s.substr(i + 1, j - i - 1)), i});
      i = j + 1;
    } else if (c == '#') {
      size_t j = s.find('#', i + 1);
      // A date literal holds digits, separators and time; anything else is a '#' alone.
      if (j != std::string_view::npos && j - i <= 30 && j > i + 1 &&
          std::all_of(s.begin() + long(i) + 1, s.begin() + long(j), [](char d) {
            return std::isalnum(static_cast<unsigned char>(d)) || d == '/' || d == '-' || d == ':' || d == ' ' || d == '.';
          })) {
        out.push_back({Tok::date, std::string(s.substr(i + 1, j - i - 1)), i});
        i = j + 1;
      } else {
        out.push_back({Tok::punct, "#", i++});
      }
    } else if (word_char(c)) {
      size_t j = i;
      while (j < s.size() && word_char(static_cast<unsigned char>(s[j]))) ++j;
      out.push_back({Tok::word, tarnwick::ascii_lower(s.substr(i, j - i)), i});
      i = j;
    } else {
      out.push_back({Tok::punct, std::string(1, static_cast<char>(c)), i++});
    }
  }
  return out;
}

bool is_word(const Token& t, std::string_view w) { return t.kind == Tok::word && t.text == w; }
bool is_punct(const Token& t, char p) { return t.kind == Tok::punct && t.text.size() == 1 && t.text[0] == p; }

// A call: a word followed by '(' and not a member (after '.' or '!').
bool is_call_at(const std::vector<Token>& t, size_t i) {
  if (t[i].kind != Tok::word || i + 1 >= t.size() || !is_punct(t[i + 1], '(')) return false;
  return !(i > 0 && (is_punct(t[i - 1], '.') || is_punct(t[i - 1], '!')));
}

// SQL extract around a byte position: from a little before it, 200 characters.
std::string extract(std::string_view sql, size_t at) {
  size_t from = tarnwick::back_chars(sql, at, 40);
  // Start at a word's beginning: after the first blank of the lead-in.
  if (from > 0) {
    size_t blank = sql.find_first_of(" \t\r\n", from);
    if (blank != std::string_view::npos && blank < at) from = blank + 1;
  }
  return evidence_text(sql.substr(from));
}

bool in_list(std::string_view w, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), w) != list.end();
}

const std::initializer_list<std::string_view> DOMAIN = {"dlookup", "dsum",   "dcount", "dmax",
                                                        "dmin",    "davg",   "dfirst", "dlast",
                                                        "dstdev",  "dstdevp", "dvar",  "dvarp"};

// Access functions without a same-named equivalent on the target.
bool access_only(std::string_view f, std::string_view target) {
  static const std::initializer_list<std::string_view> BOTH = {
      "nz",       "val",      "dateserial", "timeserial", "datevalue", "timevalue", "cstr",   "clng",
      "cint",     "cdbl",     "cdate",      "ccur",       "cbool",     "csng",      "cvar",   "cbyte",
      "switch",   "instr",    "instrrev",   "strconv",    "mid",       "ucase",     "lcase",  
      "weekday",  "monthname", "weekdayname", "format", "strreverse", "fix", "int",
      "cdec",     "isnumeric", "isdate",    "hour",       "minute",    "second",    "now",    "date",
      "time",     "timer",    "dateadd",    "datediff",   "datepart",  "iif",       "choose",
      "isnull"};
  static const std::initializer_list<std::string_view> SQLSERVER_HAS = {"iif", "choose", "isnumeric", "isdate",
                                                                        "datediff", "dateadd", "datepart", "format"};
  static const std::initializer_list<std::string_view> POSTGRES_HAS = {"now"};
  if (!in_list(f, BOTH)) return false;
  if (target == "sqlserver" && in_list(f, SQLSERVER_HAS)) return false;
  if (target == "postgresql" && in_list(f, POSTGRES_HAS)) return false;
  return true;
}

// Markers of a server dialect in a statement Access itself does not run.
bool server_dialect(const std::vector<Token>& t) {
  if (t.empty()) return false;
  if (is_word(t[0], "exec") || is_word(t[0], "execute") || is_word(t[0], "declare") || is_word(t[0], "with")) return true;
  for (size_t i = 0; i < t.size(); ++i) {
    if (is_word(t[i], "dbo") && i + 1 < t.size() && is_punct(t[i + 1], '.')) return true;
    if (is_word(t[i], "nolock") || is_word(t[i], "getdate") || is_word(t[i], "nocount") || is_word(t[i], "sysdate"))
      return true;
    if (is_punct(t[i], '@') && i + 1 < t.size() && t[i + 1].kind == Tok::word) return true;
    if (is_punct(t[i], ':') && i + 1 < t.size() && is_punct(t[i + 1], ':')) return true;  // PostgreSQL cast
  }
  return false;
}

}  // namespace

bool has_domain_aggregate(std::string_view expression) {
  auto t = tokenize(expression);
  for (size_t i = 0; i < t.size(); ++i)
    if (is_call_at(t, i) && in_list(t[i].text, DOMAIN)) return true;
  return false;
}

std::vector<Hit> match_query(std::string_view raw, std::string_view target,
                             const std::unordered_set<std::string>& user_functions) {
  std::vector<Hit> out;
  const std::string sql = tarnwick::valid_utf8(raw);
  const auto t = tokenize(sql);
  if (t.empty()) return out;
  // One issue per rule and query, with the first place it was met.
  auto once = [&](const char* rule, size_t at) {
    for (const auto& h : out)
      if (h.rule_id == rule) return;
    out.push_back({rule, extract(sql, at)});
  };

  const std::string& first = t[0].text;
  if (t[0].kind == Tok::word && (first == "create" || first == "alter" || first == "drop")) once("query_ddl", 0);
  if (server_dialect(t)) once("query_passthrough", 0);
  if (is_word(t[0], "transform"))
    for (size_t i = 1; i < t.size(); ++i)
      if (is_word(t[i], "pivot")) once("query_crosstab", 0);
  if (is_word(t[0], "parameters")) once("query_parameter_prompt", 0);

  const bool select_first = is_word(t[0], "select") || is_word(t[0], "transform");
  for (size_t i = 0; i < t.size(); ++i) {
    const Token& k = t[i];
    if (is_call_at(t, i)) {
      if (in_list(k.text, DOMAIN)) once("query_domain_aggregate", k.begin);
      else if (access_only(k.text, target)) once("query_access_function", k.begin);
      else if (k.text == "first" || k.text == "last") once("query_first_last", k.begin);
      else if (user_functions.count(k.text)) once("query_user_function", k.begin);
    }
    // [Forms]![F]![C], Forms!F!C, [Reports]!...
    if ((k.kind == Tok::word || k.kind == Tok::bracket) && i + 1 < t.size() && is_punct(t[i + 1], '!')) {
      std::string name = tarnwick::ascii_lower(k.text);
      if ((name == "forms" || name == "reports") && !(i > 0 && (is_punct(t[i - 1], '!') || is_punct(t[i - 1], '.'))))
        once("query_parameter_prompt", k.begin);
    }
    if (is_word(k, "into") && select_first) once("query_make_table", k.begin);
    if (is_word(k, "like") && i + 1 < t.size() && t[i + 1].kind == Tok::string &&
        t[i + 1].text.find_first_of("*?") != std::string::npos)
      once("query_like_wildcards", k.begin);
    if (k.kind == Tok::date) once("query_date_literal", k.begin);
    if (is_word(k, "distinctrow")) once("query_distinctrow", k.begin);
    if (is_punct(k, '&')) once("query_ampersand_concat", k.begin);
    if (target == "postgresql" && i + 1 < t.size() && t[i + 1].kind == Tok::string &&
        (is_punct(k, '=') || is_word(k, "like")))
      once("query_case_sensitive_compare", k.begin);
  }
  return out;
}

}  // namespace tarnwick::migration
