// Migration rules on query SQL, asked of its tree (sql/parser): a call is a
// Call node (not a word inside a literal, not a column named [Format], not
// a member t.f(...)), a form reference a name whose first part is Forms or
// Reports, a make-table a SELECT ... INTO. A text that does not parse (a
// server dialect, a fragment) is read from the shared lexer's tokens.
#include <algorithm>
#include <cctype>

#include "tarnwick/common/text.hpp"
#include "tarnwick/migration/matchers.hpp"
#include "tarnwick/sql/lexer.hpp"
#include "tarnwick/sql/parser.hpp"
#include "tarnwick/sql/visitor.hpp"

namespace tarnwick::migration {

namespace {

namespace as = tarnwick::access_sql;
using as::Token;
using as::TokenKind;

std::string lower(std::string_view s) { return tarnwick::ascii_lower(s); }

bool is_word(const Token& t, std::string_view w) { return t.kind == TokenKind::Word && lower(t.text) == w; }
bool is_punct(const Token& t, char p) { return t.kind == TokenKind::Punct && t.text.size() == 1 && t.text[0] == p; }

std::vector<Token> tokens_of(std::string_view sql) {
  std::vector<Token> out;
  for (auto& t : as::tokenize(sql).tokens)
    if (t.kind != TokenKind::Comment && t.kind != TokenKind::End) out.push_back(std::move(t));
  return out;
}

// A call in a token stream: a word followed by '(' and not a member (after '.' or '!').
bool is_call_at(const std::vector<Token>& t, size_t i) {
  if (t[i].kind != TokenKind::Word || i + 1 >= t.size() || !is_punct(t[i + 1], '(')) return false;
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
    if (is_punct(t[i], '@') && i + 1 < t.size() && t[i + 1].kind == TokenKind::Word) return true;
    if (is_punct(t[i], ':') && i + 1 < t.size() && is_punct(t[i + 1], ':')) return true;  // PostgreSQL cast
  }
  return false;
}

// One place where a rule is met, before the rules are applied in text order.
struct Event {
  size_t at;
  int order;  // the rule's rank among those met at one token
  const char* rule;
};

// A call's rule: domain aggregate, Access-only function, First/Last, user function.
const char* call_rule(const std::string& f, std::string_view target, const std::unordered_set<std::string>& user) {
  if (in_list(f, DOMAIN)) return "query_domain_aggregate";
  if (access_only(f, target)) return "query_access_function";
  if (f == "first" || f == "last") return "query_first_last";
  if (user.count(f)) return "query_user_function";
  return nullptr;
}

bool wildcard_pattern(const as::Expr& e) {
  return e.kind == as::Expr::Kind::String && e.text.find_first_of("*?") != std::string::npos;
}

// The rules met in a statement's tree.
struct TreeRules : as::Visitor {
  std::string_view target;
  const std::unordered_set<std::string>& user;
  std::vector<Event>& events;
  TreeRules(std::string_view t, const std::unordered_set<std::string>& u, std::vector<Event>& e)
      : target(t), user(u), events(e) {}

  void on_select(const as::Select& s) override {
    if (s.quantifier == "DISTINCTROW") events.push_back({s.quantifier_begin, 6, "query_distinctrow"});
    if (s.into) events.push_back({s.into->begin, 2, "query_make_table"});
  }
  void on_expr(const as::Expr& e) override {
    using K = as::Expr::Kind;
    if (e.kind == K::Call && e.parts.size() == 1)
      if (const char* rule = call_rule(lower(e.parts[0].text), target, user)) events.push_back({e.begin, 0, rule});
    if ((e.kind == K::Name || e.kind == K::Call) && e.parts.size() >= 2 && e.parts[1].separator == '!') {
      const std::string head = lower(e.parts[0].text);
      if (head == "forms" || head == "reports") events.push_back({e.begin, 1, "query_parameter_prompt"});
    }
    if (e.kind == K::Date) events.push_back({e.begin, 5, "query_date_literal"});
    if (e.kind != K::Binary) return;
    if (e.text == "LIKE" && wildcard_pattern(*e.args[1])) events.push_back({e.op_begin, 3, "query_like_wildcards"});
    if (e.text == "&") events.push_back({e.op_begin, 7, "query_ampersand_concat"});
    if (target == "postgresql" && (e.text == "=" || e.text == "LIKE") && e.args[1]->kind == K::String)
      events.push_back({e.op_begin, 8, "query_case_sensitive_compare"});
  }
};

// The same rules read from tokens, for a text that does not parse.
void token_rules(const std::vector<Token>& t, std::string_view target, const std::unordered_set<std::string>& user,
                 std::vector<Event>& events) {
  const bool select_first = is_word(t[0], "select") || is_word(t[0], "transform");
  for (size_t i = 0; i < t.size(); ++i) {
    const Token& k = t[i];
    if (is_call_at(t, i))
      if (const char* rule = call_rule(lower(k.text), target, user)) events.push_back({k.begin, 0, rule});
    if ((k.kind == TokenKind::Word || k.kind == TokenKind::Name) && i + 1 < t.size() && is_punct(t[i + 1], '!')) {
      const std::string name = lower(k.text);
      if ((name == "forms" || name == "reports") && !(i > 0 && (is_punct(t[i - 1], '!') || is_punct(t[i - 1], '.'))))
        events.push_back({k.begin, 1, "query_parameter_prompt"});
    }
    if (is_word(k, "into") && select_first) events.push_back({k.begin, 2, "query_make_table"});
    if (is_word(k, "like") && i + 1 < t.size() && t[i + 1].kind == TokenKind::String &&
        t[i + 1].text.find_first_of("*?") != std::string::npos)
      events.push_back({k.begin, 3, "query_like_wildcards"});
    if (k.kind == TokenKind::Date) events.push_back({k.begin, 5, "query_date_literal"});
    if (is_word(k, "distinctrow")) events.push_back({k.begin, 6, "query_distinctrow"});
    if (is_punct(k, '&')) events.push_back({k.begin, 7, "query_ampersand_concat"});
    if (target == "postgresql" && i + 1 < t.size() && t[i + 1].kind == TokenKind::String &&
        (is_punct(k, '=') || is_word(k, "like")))
      events.push_back({k.begin, 8, "query_case_sensitive_compare"});
  }
}

struct DomainCalls : as::Visitor {
  bool found = false;
  void on_expr(const as::Expr& e) override {
    if (e.kind == as::Expr::Kind::Call && e.parts.size() == 1 && in_list(lower(e.parts[0].text), DOMAIN)) found = true;
  }
};

}  // namespace

bool has_domain_aggregate(std::string_view expression) {
  std::string_view text = expression;
  if (!text.empty() && text[0] == '=') text.remove_prefix(1);  // a control source
  const as::ExpressionResult parsed = as::parse_expression(text);
  if (parsed.ok) {
    DomainCalls calls;
    as::walk(*parsed.expr, calls);
    return calls.found;
  }
  const auto t = tokens_of(expression);
  for (size_t i = 0; i < t.size(); ++i)
    if (is_call_at(t, i) && in_list(lower(t[i].text), DOMAIN)) return true;
  return false;
}

std::vector<Hit> match_query(std::string_view raw, std::string_view target,
                             const std::unordered_set<std::string>& user_functions) {
  std::vector<Hit> out;
  const std::string sql = tarnwick::valid_utf8(raw);
  const auto t = tokens_of(sql);
  if (t.empty()) return out;
  // One issue per rule and query, with the first place it was met.
  auto once = [&](const char* rule, size_t at) {
    for (const auto& h : out)
      if (h.rule_id == rule) return;
    out.push_back({rule, extract(sql, at)});
  };

  const as::ParseResult parsed = as::parse(sql);
  const bool ddl = parsed.ok ? parsed.statement.kind == as::Statement::Kind::Ddl
                             : t[0].kind == TokenKind::Word &&
                                   (is_word(t[0], "create") || is_word(t[0], "alter") || is_word(t[0], "drop"));
  if (ddl) once("query_ddl", 0);
  if (server_dialect(t)) once("query_passthrough", 0);
  if (parsed.ok ? parsed.statement.kind == as::Statement::Kind::Crosstab
                : is_word(t[0], "transform") &&
                      std::any_of(t.begin() + 1, t.end(), [](const Token& k) { return is_word(k, "pivot"); }))
    once("query_crosstab", 0);
  if (parsed.ok ? !parsed.statement.parameters.empty() : is_word(t[0], "parameters"))
    once("query_parameter_prompt", 0);

  std::vector<Event> events;
  if (parsed.ok) {
    TreeRules rules(target, user_functions, events);
    as::walk(parsed.statement, rules);
  } else {
    token_rules(t, target, user_functions, events);
  }
  std::stable_sort(events.begin(), events.end(),
                   [](const Event& a, const Event& b) { return a.at != b.at ? a.at < b.at : a.order < b.order; });
  for (const auto& e : events) once(e.rule, e.at);
  return out;
}

}  // namespace tarnwick::migration
