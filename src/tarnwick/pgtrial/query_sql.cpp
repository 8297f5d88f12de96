/*
 * Turns the text of an Access query into one PostgreSQL SELECT, or into a French reason why it
 * can't. The text is first cut into tokens nested by parentheses. A crosstab is then rewritten as
 * an ordinary SELECT in the same token form, and top-level DISTINCTROW and TOP are taken out, TOP
 * coming back as a row limit at the end. Translator renders what remains, calling itself for
 * groups and function arguments. Whichever step meets a form it can't carry over throws Failure,
 * which translate_query catches and returns as the reason, so no partial SQL comes out.
 */
#include "tarnwick/pgtrial/query_sql.hpp"

#include <cctype>
#include <cstdio>
#include <optional>
#include <unordered_set>
#include <vector>

#include "tarnwick/common/unicode.hpp"
#include "tarnwick/lineage/from_reader.hpp"
#include "tarnwick/pgtrial/names.hpp"

namespace tarnwick::pgtrial {

namespace {

// A string token covers both 'x' and "x". An ident is a bracketed or backquoted name, so a bare
// name arrives as a word and is told apart from the keywords later.
enum class Tok { word, ident, string, date, number, punct, group, raw };  // raw: PostgreSQL text already made

// One token, or one parenthesised group. A group has empty text and holds its content in children;
// the other kinds leave children empty.
struct Node {
  Tok kind;
  std::string text;  // words as written; idents and strings without their marks
  std::vector<Node> children;  // a parenthesised group
};

// Thrown at the first form that is refused; the reason goes unchanged into
// QueryTranslation::reason. It does not derive from std::exception, so other errors such as a
// failed allocation pass through translate_query.
struct Failure {
  std::string reason;
};

// Bytes from 0x80 up count as letters so that a UTF-8 name stays in one piece: the é of Année is
// the two bytes C3 A9. The parameter is unsigned because isalnum is undefined for negative values.
bool word_char(unsigned char c) { return std::isalnum(c) || c == '_' || c >= 0x80; }

std::string lower(std::string_view s) { return tarnwick::ascii_lower(s); }

// Tokens into a tree of parenthesised groups.
std::vector<Node> parse(std::string_view s) {
  // The last list on the stack is the innermost open parenthesis and stack[0] is the top level.
  // For a(b,c) the result is the word a followed by one group holding b, the comma and c.
  std::vector<std::vector<Node>> stack(1);
  size_t i = 0;
  auto push = [&](Node n) { stack.back().push_back(std::move(n)); };
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (std::isspace(c)) {
      ++i;
    } else if (c == '"' || c == '\'') {
      size_t j = i + 1;
      std::string text;
      bool closed = false;
      while (j < s.size()) {
        if (s[j] == static_cast<char>(c)) {
          // A doubled quote inside a string stands for one quote character, so 'it''s' gives it's.
          // The other quote mark is ordinary text here.
          if (j + 1 < s.size() && s[j + 1] == static_cast<char>(c)) {
            text += s[j];
            j += 2;
            continue;
          }
          closed = true;
          break;
        }
        text += s[j++];
      }
      if (!closed) throw Failure{"chaine de caracteres non fermee"};
      push({Tok::string, std::move(text), {}});
      i = j + 1;
    } else if (c == '[' || c == '`') {
      // There is no escape inside these marks: the name ends at the first closing one. Its inner
      // spaces and case are kept for the lookup in name().
      const char close = c == '[' ? ']' : '`';
      const size_t j = s.find(close, i + 1);
      if (j == std::string_view::npos) throw Failure{"nom entre crochets non ferme"};
      push({Tok::ident, std::string(s.substr(i + 1, j - i - 1)), {}});
      i = j + 1;
    } else if (c == '#') {
      // The text between the two # is taken as it stands; date_literal checks it when the node is
      // rendered.
      const size_t j = s.find('#', i + 1);
      if (j == std::string_view::npos) throw Failure{"litteral de date non ferme"};
      push({Tok::date, std::string(s.substr(i + 1, j - i - 1)), {}});
      i = j + 1;
    } else if (std::isdigit(c) || (c == '.' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
      size_t j = i;
      while (j < s.size() && (std::isdigit(static_cast<unsigned char>(s[j])) || s[j] == '.')) ++j;
      // An e belongs to the number only when digits follow it, with or without a sign. 1.5e+3 is
      // one token; for 2e the scan stops before the e and the next check refuses it.
      if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
        size_t k = j + 1;
        if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
        if (k < s.size() && std::isdigit(static_cast<unsigned char>(s[k]))) {
          j = k;
          while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
        }
      }
      // Something like 2024Sales is refused here; without this test it would split into a number
      // and a name, and the query would change meaning.
      if (j < s.size() && word_char(static_cast<unsigned char>(s[j]))) throw Failure{"nombre mal forme"};
      push({Tok::number, std::string(s.substr(i, j - i)), {}});
      i = j;
    } else if (word_char(c)) {
      size_t j = i;
      while (j < s.size() && word_char(static_cast<unsigned char>(s[j]))) ++j;
      push({Tok::word, std::string(s.substr(i, j - i)), {}});
      i = j;
    } else if (c == '(') {
      stack.emplace_back();
      ++i;
    } else if (c == ')') {
      if (stack.size() == 1) throw Failure{"parenthese fermante sans ouvrante"};
      // The finished list must leave the stack before the push, since push writes to stack.back(),
      // which then has to be the enclosing level.
      Node g{Tok::group, {}, std::move(stack.back())};
      stack.pop_back();
      push(std::move(g));
      ++i;
    } else {
      // Two-character comparisons are recognised first, so a<>b gives one operator token and not <
      // followed by >. Characters with no translation are still accepted here and refused in
      // sequence().
      std::string op(1, static_cast<char>(c));
      if (i + 1 < s.size()) {
        const std::string two(s.substr(i, 2));
        if (two == "<>" || two == "<=" || two == ">=" || two == "!=") op = two;
      }
      push({Tok::punct, op, {}});
      i += op.size();
    }
  }
  // More than one list left means an opening parenthesis was never closed.
  if (stack.size() != 1) throw Failure{"parenthese non fermee"};
  return std::move(stack[0]);
}

// Words that sequence() does not treat as names when they stand unquoted. The set also decides
// whether a word before a parenthesis is a function call, so adding a word here stops it from
// being read as a call or a column.
const std::unordered_set<std::string>& keywords() {
  static const std::unordered_set<std::string> k = {
      "select", "distinct", "from", "where", "group", "by",  "having", "order",  "asc",     "desc",
      "as",     "on",       "inner", "left", "right", "outer", "join", "and",   "or",      "not",
      "is",     "null",     "in",    "between", "like", "union", "all", "exists", "distinctrow", "top",
      "percent", "parameters", "transform", "pivot", "into", "update", "delete", "insert", "values",
      "set",    "true",     "false", "yes",  "no",    "mod",   "with", "owneraccess", "option", "xor",
      "eqv",    "imp",      "alike"};
  return k;
}

// Matches bare words only: a column written [select] is an ident and is not taken for the keyword.
bool is_kw(const Node& n, std::string_view w) { return n.kind == Tok::word && lower(n.text) == w; }

std::string two(int v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02d", v);
  return b;
}

// #m/d/yyyy [h:mm[:ss] [AM|PM]]# or #yyyy-mm-dd [hh:mm[:ss]]#, as Access SQL
// writes them (month first, whatever the locale).
std::string date_literal(const std::string& text) {
  int y = 0, m = 0, d = 0, hh = 0, mi = 0, ss = 0;
  char rest[16] = {0};
  std::string t = text;
  bool has_time = false;
  // The first space separates the date from the time; without one the whole text is the date.
  const size_t space = t.find(' ');
  std::string date_part = t.substr(0, space), time_part = space == std::string::npos ? "" : t.substr(space + 1);
  char tail = 0;
  // The final %c detects trailing characters: a clean date gives 3 conversions, one with something
  // after it gives 4 and fails the test. #3/4/2020# reads as month 3, day 4. Values set by a
  // failed attempt are overwritten by the form that matches.
  if (std::sscanf(date_part.c_str(), "%d/%d/%d%c", &m, &d, &y, &tail) == 3) {
  } else if (std::sscanf(date_part.c_str(), "%d-%d-%d%c", &y, &m, &d, &tail) == 3) {
  } else if (std::sscanf(date_part.c_str(), "%d:%d", &hh, &mi) == 2 && space == std::string::npos) {
    throw Failure{"litteral d'heure seule #" + text + "# : pas de forme fidele"};
  } else {
    throw Failure{"litteral de date non reconnu : #" + text + "#"};
  }
  // #1/2/24# could mean 1924 or 2024, so it is refused rather than given a century.
  if (y < 100) throw Failure{"annee sur deux chiffres dans #" + text + "# : siecle ambigu"};
  if (m < 1 || m > 12 || d < 1 || d > 31) throw Failure{"litteral de date non valide : #" + text + "#"};
  while (!time_part.empty() && time_part.back() == ' ') time_part.pop_back();
  if (!time_part.empty()) {
    has_time = true;
    // The form with seconds is tried first. For 3:05 PM it stops after two values, so ss and rest
    // are cleared and the shorter form reads 3, 5 and PM.
    int n = std::sscanf(time_part.c_str(), "%d:%d:%d %15s", &hh, &mi, &ss, rest);
    if (n < 3) {
      ss = 0;
      rest[0] = 0;
      n = std::sscanf(time_part.c_str(), "%d:%d %15s", &hh, &mi, rest);
      if (n < 2) throw Failure{"heure non reconnue dans #" + text + "#"};
    }
    const std::string ampm = lower(rest);
    // 12 PM stays 12 and 12 AM becomes 0. #1/2/2024 3:05 PM# thus ends as TIMESTAMP '2024-01-02
    // 15:05:00'. Without a suffix the hour is read on the 24-hour clock.
    if (ampm == "pm" && hh < 12) hh += 12;
    else if (ampm == "am" && hh == 12) hh = 0;
    else if (!ampm.empty() && ampm != "am" && ampm != "pm") throw Failure{"heure non reconnue dans #" + text + "#"};
    if (hh > 23 || mi > 59 || ss > 59) throw Failure{"heure non valide dans #" + text + "#"};
  }
  const std::string day = std::to_string(y) + "-" + two(m) + "-" + two(d);
  // A literal without a time becomes a DATE; a written time, even 0:00, gives a TIMESTAMP.
  if (!has_time) return "DATE '" + day + "'";
  return "TIMESTAMP '" + day + " " + two(hh) + ":" + two(mi) + ":" + two(ss) + "'";
}

// An Access LIKE pattern (* ? # [..]) as a PostgreSQL LIKE pattern with the
// default escape character.
std::string like_pattern(const std::string& p) {
  // Each source character is handled once, so a % produced from * is not escaped again, while a %
  // that was plain text in Access is. The pattern 100%* becomes 100\%%: a literal percent sign,
  // then anything.
  std::string out;
  for (char c : p) {
    if (c == '*') out += '%';
    else if (c == '?') out += '_';
    else if (c == '%' || c == '_' || c == '\\') out += std::string("\\") + c;
    else if (c == '#') throw Failure{"motif LIKE avec # (un chiffre) : pas d'equivalent LIKE"};
    else if (c == '[') throw Failure{"motif LIKE avec classe de caracteres [..] : pas d'equivalent LIKE"};
    else out += c;
  }
  return quote_literal(out);
}

// Renders nodes as text. sequence() handles one level and calls itself for groups; function() and
// arguments() call back into it for each argument. The two maps are held by reference, so they
// must outlive the object.
class Translator {
 public:
  Translator(const std::unordered_map<std::string, std::string>& names,
             const std::unordered_map<std::string, std::string>& unavailable)
      : names_(names), unavailable_(unavailable) {}

  // A sequence of nodes (one level) as PostgreSQL text.
  std::string sequence(const std::vector<Node>& items) {
    // The kinds settle how far an & reaches. Operands in a row build up one operand text, amp
    // separates the parts of a concat(), and a boundary ends it. So a + b & c = d gives concat("a"
    // + "b", "c") = "d": & binds less tightly than + and more tightly than =.
    struct Piece {
      std::string text;
      enum { operand, amp, boundary } kind;
    };
    std::vector<Piece> pieces;
    for (size_t i = 0; i < items.size(); ++i) {
      const Node& n = items[i];
      switch (n.kind) {
        case Tok::string:
          pieces.push_back({quote_literal(n.text), Piece::operand});
          break;
        case Tok::date:
          pieces.push_back({date_literal(n.text), Piece::operand});
          break;
        case Tok::number:
          pieces.push_back({n.text, Piece::operand});
          break;
        case Tok::ident:
          pieces.push_back({name(n.text), Piece::operand});
          break;
        case Tok::group:
          // The parentheses are kept and the content is rendered on its own, so an & inside a
          // group never mixes with one outside.
          pieces.push_back({"(" + sequence(n.children) + ")", Piece::operand});
          break;
        case Tok::raw:
          // Passed through untouched; this is how the columns built by crosstab_select avoid a
          // second translation.
          pieces.push_back({n.text, Piece::operand});
          break;
        case Tok::punct: {
          const std::string& p = n.text;
          // The text || is not written out: the piece only marks the place, and flush() writes
          // concat().
          if (p == "&") pieces.push_back({"||", Piece::amp});
          else if (p == "!") throw Failure{"reference a un formulaire ou a un objet Access (!) : parametre hors de la base"};
          else if (p == "\\") throw Failure{"division entiere \\ : arrondi Access different, pas de forme fidele"};
          else if (p == "," || p == ";" || p == "=" || p == "<>" || p == "!=" || p == "<" || p == ">" || p == "<=" || p == ">=")
            pieces.push_back({p == "!=" ? "<>" : p, Piece::boundary});
          else if (p == "." || p == "*" || p == "+" || p == "-" || p == "/" || p == "^")
            pieces.push_back({p, Piece::operand});
          else
            throw Failure{"caractere non traduit : " + p};
          break;
        }
        case Tok::word: {
          const std::string w = lower(n.text);
          // A word before a group is a call unless it is a keyword, as in IN (...) or FROM (...).
          // Left and Right are both: Left(x, 2) is a call, while in LEFT JOIN no group follows.
          const bool call = i + 1 < items.size() && items[i + 1].kind == Tok::group &&
                            (!keywords().count(w) || w == "left" || w == "right");
          if (call) {
            pieces.push_back({function(n.text, items[i + 1].children), Piece::operand});
            // The group was rendered as the call's arguments, so it is skipped.
            ++i;
          } else if (w == "true" || w == "yes") {
            pieces.push_back({"TRUE", Piece::operand});
          } else if (w == "false" || w == "no") {
            pieces.push_back({"FALSE", Piece::operand});
          } else if (w == "null") {
            pieces.push_back({"NULL", Piece::operand});
          } else if (w == "mod") {
            pieces.push_back({"%", Piece::operand});
          } else if (w == "xor" || w == "eqv" || w == "imp" || w == "alike") {
            throw Failure{"operateur Access " + n.text + " : pas de forme fidele"};
          } else if (w == "distinctrow" || w == "top" || w == "parameters" || w == "transform" || w == "pivot" ||
                     w == "into" || w == "percent") {
            // translate_query has already removed a TOP or DISTINCTROW that follows the top-level
            // SELECT. One that gets this far, for instance a TOP in a subquery, is refused because
            // its row limit would otherwise be lost.
            throw Failure{"mot " + n.text + " a cet endroit : forme non traduite"};
          } else if (w == "like") {
            pieces.push_back({"LIKE", Piece::boundary});
            // The pattern must be a complete literal. In x Like 'a*' & y the part after & could
            // hold wildcards that can't be rewritten here, so an operator after the string is
            // refused too; a comma may follow because it ends the expression.
            if (i + 1 >= items.size() || items[i + 1].kind != Tok::string ||
                (i + 2 < items.size() && items[i + 2].kind == Tok::punct && items[i + 2].text != ","))
              throw Failure{"motif LIKE qui n'est pas un litteral : jokers Access non traduisibles surement"};
            pieces.push_back({like_pattern(items[i + 1].text), Piece::operand});
            ++i;
          } else if (keywords().count(w)) {
            std::string up = n.text;
            for (auto& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            // Being a boundary, a keyword such as AND, AS or FROM closes a concat() begun before
            // it.
            pieces.push_back({up, Piece::boundary});
          } else {
            pieces.push_back({name(n.text), Piece::operand});
          }
          break;
        }
      }
    }
    // Access's & treats Null as an empty string: concat() does the same.
    std::string out;
    // Puts a space between pieces except after a dot or an opening parenthesis and before a dot,
    // comma or closing parenthesis.
    auto append = [&](const std::string& t) {
      if (!out.empty() && out.back() != '.' && out.back() != '(' && t != "." && t != "," && t != ")") out += ' ';
      out += t;
    };
    // chain holds the operands already closed by an &, current the one being built. An empty chain
    // at a boundary means there was no & and current is written as it is.
    std::vector<std::string> chain;
    std::string current;
    // No space goes around a dot, so t.c comes out as "t"."c".
    auto add_current = [&](const std::string& t) {
      if (!current.empty() && current.back() != '.' && t != ".") current += ' ';
      current += t;
    };
    auto flush = [&] {
      // The operand after the last & is still in current and joins the chain here: a & b & c gives
      // concat("a", "b", "c"). An empty current means the expression ended on an &.
      if (!chain.empty()) {
        if (current.empty()) throw Failure{"operateur & sans operande"};
        chain.push_back(current);
        std::string c = "concat(";
        for (size_t k = 0; k < chain.size(); ++k) c += (k ? ", " : "") + chain[k];
        append(c + ")");
        chain.clear();
      } else if (!current.empty()) {
        append(current);
      }
      current.clear();
    };
    for (const auto& p : pieces) {
      if (p.kind == Piece::operand) {
        add_current(p.text);
      } else if (p.kind == Piece::amp) {
        // Catches an & at the start of an expression, or two in a row.
        if (current.empty()) throw Failure{"operateur & sans operande"};
        chain.push_back(current);
        current.clear();
      } else {
        flush();
        append(p.text);
      }
    }
    // No boundary follows the last operand, so it has to be flushed here or it would be missing
    // from the result.
    flush();
    return out;
  }

 private:
  std::string name(const std::string& n) {
    // The lookup goes by the bare name, without its table: a query that uses the same name from
    // another table is refused too.
    if (auto u = unavailable_.find(lower(n)); u != unavailable_.end())
      throw Failure{"colonne " + n + " laissee de cote dans PostgreSQL (" + u->second + ")"};
    // With clients mapped to Clients, CLIENTS is written "Clients", as PostgreSQL compares quoted
    // names with their case. A name missing from the map, such as an alias, keeps the case it has
    // in the query.
    auto it = names_.find(lower(n));
    return quote_ident(it == names_.end() ? n : it->second);
  }

  // Splits on the commas of this level; those of nested calls are inside child groups and are not
  // seen. f() gives no arguments, while f(a,) gives an empty second one, which is refused.
  std::vector<std::string> arguments(const std::vector<Node>& group) {
    std::vector<std::string> args;
    std::vector<Node> cur;
    for (const auto& n : group) {
      if (n.kind == Tok::punct && n.text == ",") {
        args.push_back(sequence(cur));
        cur.clear();
      } else {
        cur.push_back(n);
      }
    }
    if (!cur.empty() || !args.empty()) args.push_back(sequence(cur));
    for (const auto& a : args)
      if (a.empty()) throw Failure{"argument vide dans un appel de fonction"};
    return args;
  }

  // Only the functions listed here are translated, each with a fixed range of argument counts; the
  // rest end in the refusal at the bottom. Arguments are rendered first, so a problem inside one
  // is reported before an unknown function name.
  std::string function(const std::string& fname, const std::vector<Node>& group) {
    const std::string f = lower(fname);
    const auto args = arguments(group);
    auto need = [&](size_t lo, size_t hi) {
      if (args.size() < lo || args.size() > hi)
        throw Failure{"fonction " + fname + " avec " + std::to_string(args.size()) + " arguments : forme non traduite"};
    };
    auto join = [&](const std::string& pg) {
      std::string s = pg + "(";
      for (size_t k = 0; k < args.size(); ++k) s += (k ? ", " : "") + args[k];
      return s + ")";
    };
    if (f == "iif") {
      need(3, 3);
      // The outer parentheses keep the CASE a single operand when operators stand next to it.
      return "(CASE WHEN " + args[0] + " THEN " + args[1] + " ELSE " + args[2] + " END)";
    }
    if (f == "nz") {
      if (args.size() == 1)
        throw Failure{"Nz sans valeur de remplacement : la valeur depend du type, pas de forme fidele"};
      need(2, 2);
      return join("COALESCE");
    }
    if (f == "len") { need(1, 1); return join("length"); }
    // Both functions count characters from 1, and the length may be left out in both, so the
    // arguments pass unchanged.
    if (f == "mid") { need(2, 3); return join("substr"); }
    if (f == "left") { need(2, 2); return join("left"); }
    if (f == "right") { need(2, 2); return join("right"); }
    if (f == "ucase") { need(1, 1); return join("upper"); }
    if (f == "lcase") { need(1, 1); return join("lower"); }
    if (f == "trim" || f == "ltrim" || f == "rtrim") { need(1, 1); return join(f); }
    if (f == "abs") { need(1, 1); return join("abs"); }
    if (f == "sqr") { need(1, 1); return join("sqrt"); }
    if (f == "sum" || f == "avg" || f == "min" || f == "max") { need(1, 1); return join(f); }
    if (f == "count") {
      need(1, 1);
      return join("count");
    }
    // StDev and Var are the sample forms, StDevP and VarP the population forms; the unsuffixed
    // pair must not map to the _pop functions.
    if (f == "stdev") { need(1, 1); return join("stddev_samp"); }
    if (f == "stdevp") { need(1, 1); return join("stddev_pop"); }
    if (f == "var") { need(1, 1); return join("var_samp"); }
    if (f == "varp") { need(1, 1); return join("var_pop"); }
    if (f == "year" || f == "month" || f == "day" || f == "hour" || f == "minute" || f == "second") {
      need(1, 1);
      std::string field = f;
      for (auto& c : field) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      // EXTRACT does not return an integer, so the cast restores the whole number Access gives.
      // Year([d]) becomes CAST(EXTRACT(YEAR FROM "d") AS integer).
      return "CAST(EXTRACT(" + field + " FROM " + args[0] + ") AS integer)";
    }
    if (f == "date" && args.empty()) return "CURRENT_DATE";
    // Gives the time without a zone and rounded to whole seconds. With arguments, neither Date nor
    // Now matches and both are refused below.
    if (f == "now" && args.empty()) return "LOCALTIMESTAMP(0)";
    if (f == "format") throw Failure{"fonction Format : le rendu depend des parametres regionaux, pas de forme fidele"};
    throw Failure{"fonction " + fname + " : pas d'equivalent PostgreSQL fidele (fonction Access ou VBA)"};
  }

  const std::unordered_map<std::string, std::string>& names_;
  const std::unordered_map<std::string, std::string>& unavailable_;
};

// Looks at one level only, not inside groups, so keywords of subqueries are not found. Returns
// items.size() when the word is absent, which callers compare against.
size_t find_top_kw(const std::vector<Node>& items, std::string_view w, size_t from = 0) {
  for (size_t i = from; i < items.size(); ++i)
    if (is_kw(items[i], w)) return i;
  return items.size();
}

constexpr const char* CROSSTAB_UNKNOWN_COLUMNS =
    "requete d'analyse croisee (TRANSFORM/PIVOT) : colonnes connues seulement a l'execution";

// TRANSFORM agg(v) SELECT headings ... GROUP BY ... PIVOT p IN (v1, v2, ...)
// as the SELECT with one column per listed value after the row headings:
// agg(CASE WHEN p = vi THEN v END) AS "vi". A cell without rows is Null in
// Access whatever the aggregate, so Count gives Null there, not 0. Without an
// IN list the columns are only known when the query runs: no view.
std::vector<Node> crosstab_select(const std::vector<Node>& items, Translator& t) {
  const size_t select = find_top_kw(items, "select");
  const size_t pivot = find_top_kw(items, "pivot");
  if (select >= items.size() || pivot >= items.size() || pivot < select)
    throw Failure{"requete d'analyse croisee sans SELECT ou sans PIVOT"};
  // The search starts after PIVOT because a WHERE earlier in the query may have an IN of its own.
  const size_t in = find_top_kw(items, "in", pivot + 1);
  if (in == items.size()) throw Failure{CROSSTAB_UNKNOWN_COLUMNS};
  // The list must be the last thing in the query. The size test comes first, so items[in + 1]
  // exists when it is read.
  if (in + 2 != items.size() || items[in + 1].kind != Tok::group)
    throw Failure{"analyse croisee : liste IN du PIVOT non reconnue"};

  std::vector<Node> value(items.begin() + 1, items.begin() + static_cast<long>(select));
  // Sum(v) AS total is four nodes and is cut down to the aggregate and its group. Sum(v) / 2 has
  // four as well, but its third is not AS, so it stays long and is refused below.
  if (value.size() == 4 && is_kw(value[2], "as")) value.resize(2);  // the value's own name shows nowhere
  static const std::unordered_map<std::string, std::string> aggregates = {
      {"sum", "sum"}, {"avg", "avg"}, {"min", "min"}, {"max", "max"}, {"count", "count"},
      {"stdev", "stddev_samp"}, {"stdevp", "stddev_pop"}, {"var", "var_samp"}, {"varp", "var_pop"}};
  if (value.size() != 2 || value[0].kind != Tok::word || value[1].kind != Tok::group)
    throw Failure{"analyse croisee dont la valeur n'est pas un agregat simple : forme non traduite"};
  const auto agg = aggregates.find(lower(value[0].text));
  if (agg == aggregates.end())
    throw Failure{"analyse croisee avec l'agregat " + value[0].text + " : pas de forme fidele"};
  const std::string arg = t.sequence(value[1].children);
  if (arg.empty()) throw Failure{"argument vide dans un appel de fonction"};

  const std::vector<Node> pivot_expr(items.begin() + static_cast<long>(pivot) + 1, items.begin() + static_cast<long>(in));
  if (pivot_expr.empty()) throw Failure{"analyse croisee : PIVOT sans expression"};
  std::string p = t.sequence(pivot_expr);
  // The expression becomes the left side of an equals sign, so one made of several nodes is put in
  // parentheses: ("a" + "b") = 1.
  if (pivot_expr.size() > 1) p = "(" + p + ")";

  std::vector<Node> columns;
  std::unordered_set<std::string> seen;
  const auto& listed = items[in + 1].children;
  // Values sit at even positions and commas at odd ones; the check below enforces this before the
  // step of two is relied on.
  for (size_t k = 0; k < listed.size(); k += 2) {
    const Node& v = listed[k];
    const bool last = k + 1 == listed.size();
    if ((v.kind != Tok::string && v.kind != Tok::number) ||
        (!last && (listed[k + 1].kind != Tok::punct || listed[k + 1].text != ",")))
      throw Failure{"analyse croisee : valeur de la liste IN qui n'est ni un texte ni un nombre litteral"};
    // Compared without case, so 'Nord' and 'nord' count as one value, since each becomes the name
    // of a column.
    if (!seen.insert(lower(v.text)).second)
      throw Failure{"analyse croisee : valeur " + v.text + " deux fois dans la liste IN"};
    const std::string when = "CASE WHEN " + p + " = " + (v.kind == Tok::string ? quote_literal(v.text) : v.text);
    std::string cell;
    // With a real argument two counts are needed. A cell of two rows whose argument is Null in
    // both must give 0, since it has rows; NULLIF on count(arg) would turn that into Null. For
    // count(*) the row count is the result, so NULLIF is enough.
    if (agg->second == "count")
      cell = arg == "*" ? "NULLIF(count(" + when + " THEN 1 END), 0)"
                        : "(CASE WHEN count(" + when + " THEN 1 END) = 0 THEN NULL ELSE count(" + when + " THEN " +
                              arg + " END) END)";
    else
      cell = agg->second + "(" + when + " THEN " + arg + " END)";
    // The comma comes first because the columns are placed after the existing row headings.
    columns.push_back({Tok::punct, ",", {}});
    columns.push_back({Tok::raw, cell + " AS " + quote_ident(v.text), {}});
  }
  if (columns.empty()) throw Failure{"analyse croisee : liste IN vide"};

  std::vector<Node> body(items.begin() + static_cast<long>(select), items.begin() + static_cast<long>(pivot));
  if (find_top_kw(body, "group") == body.size()) throw Failure{"analyse croisee sans GROUP BY : forme non traduite"};
  const size_t from = find_top_kw(body, "from");
  if (from == body.size()) throw Failure{"analyse croisee sans FROM"};
  // Inserted just before FROM. TRANSFORM Sum(v) SELECT r FROM t GROUP BY r PIVOT m IN (1, 2)
  // becomes SELECT "r", sum(CASE WHEN "m" = 1 THEN "v" END) AS "1", the same for 2, then FROM "t"
  // GROUP BY "r".
  body.insert(body.begin() + static_cast<long>(from), columns.begin(), columns.end());
  return body;
}

}  // namespace

QueryTranslation translate_query(std::string_view access_sql,
                                 const std::unordered_map<std::string, std::string>& names,
                                 const std::unordered_map<std::string, std::string>& unavailable) {
  QueryTranslation r;
  try {
    std::vector<Node> items = parse(access_sql);
    while (!items.empty() && items.back().kind == Tok::punct && items.back().text == ";") items.pop_back();
    if (items.empty()) throw Failure{"requete vide"};
    if (is_kw(items[0], "parameters"))
      throw Failure{"requete parametree (PARAMETERS) : une vue ne prend pas de parametres"};
    // The rewritten crosstab is a plain SELECT from here on and goes through the same checks as
    // the others. This must run before the SELECT test, which TRANSFORM would fail.
    if (is_kw(items[0], "transform")) {
      Translator t(names, unavailable);
      items = crosstab_select(items, t);
    }
    const Node& first = items[0];
    if (is_kw(first, "update") || is_kw(first, "delete") || is_kw(first, "insert"))
      throw Failure{"requete action (" + first.text + ") : pas une vue"};
    // A leading group is let through for a query that starts with a parenthesised SELECT, as a
    // UNION may.
    if (!is_kw(first, "select") && first.kind != Tok::group)
      throw Failure{"requete qui n'est pas un SELECT (" + first.text + ")"};
    if (find_top_kw(items, "into") < items.size()) throw Failure{"requete creation de table (SELECT INTO) : pas une vue"};
    // Semicolons at the end were removed above, so one found here separates two statements.
    for (const auto& n : items)
      if (n.kind == Tok::punct && n.text == ";") throw Failure{"plusieurs instructions dans une requete"};

    // WITH OWNERACCESS OPTION only concerns Access's permissions.
    if (items.size() >= 3 && is_kw(items[items.size() - 3], "with") && is_kw(items[items.size() - 2], "owneraccess") &&
        is_kw(items.back(), "option"))
      items.resize(items.size() - 3);

    const bool has_union = find_top_kw(items, "union") < items.size();
    std::optional<std::string> top;
    std::vector<Node> body;
    for (size_t i = 0; i < items.size(); ++i) {
      const Node& n = items[i];
      // Tests the last node kept, not the last one read. A skipped DISTINCTROW leaves SELECT in
      // that place, so SELECT DISTINCTROW TOP 5 still has its TOP recognised.
      const bool after_select = !body.empty() && (is_kw(body.back(), "select") || is_kw(body.back(), "distinct"));
      if (is_kw(n, "distinctrow") && !body.empty() && is_kw(body.back(), "select")) {
        const bool grouped = find_top_kw(items, "group") < items.size();
        if (!grouped && lineage::read_table_refs(access_sql).size() != 1)
          throw Failure{"DISTINCTROW sur plusieurs tables sans regroupement : pas de forme fidele"};
        continue;  // one table, or grouped rows: DISTINCTROW changes nothing
      }
      if (is_kw(n, "top") && after_select) {
        if (has_union) throw Failure{"TOP dans une requete UNION : pas de forme fidele"};
        if (i + 1 >= items.size() || items[i + 1].kind != Tok::number)
          throw Failure{"TOP sans nombre litteral"};
        if (i + 2 < items.size() && is_kw(items[i + 2], "percent"))
          throw Failure{"TOP n PERCENT : pas de forme fidele"};
        top = items[i + 1].text;
        ++i;
        continue;
      }
      body.push_back(n);
    }
    Translator t(names, unavailable);
    std::string sql = t.sequence(body);
    // The limit goes at the end of the text, and WITH TIES is valid only with an ORDER BY. SELECT
    // TOP 5 a FROM t ORDER BY a ends in ORDER BY "a" FETCH FIRST 5 ROWS WITH TIES.
    if (top) {
      // Access's TOP keeps the rows tied with the last one.
      if (find_top_kw(body, "order") < body.size()) sql += " FETCH FIRST " + *top + " ROWS WITH TIES";
      else sql += " LIMIT " + *top;
    }
    r.ok = true;
    r.sql = std::move(sql);
  } catch (const Failure& f) {
    r.ok = false;
    r.reason = f.reason;
  }
  return r;
}

}  // namespace tarnwick::pgtrial
