/*
 * Turns the text of an Access SQL statement or expression into a syntax tree by recursive descent.
 * The text is tokenized, its comments are set aside, and a Parser then walks the remaining tokens
 * with a single cursor. The statement rules call the query and table rules, which call the
 * expression rules, and a subquery leads back from an expression into a query. The first error
 * throws a Stop holding a byte offset and a reason, which parse and parse_expression catch and
 * turn into a failed result. Nesting depth and tree height are bounded separately.
 */
#include "tarnwick/sql/parser.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>

#include "tarnwick/common/unicode.hpp"
#include "tarnwick/sql/printer.hpp"

namespace tarnwick::access_sql {

namespace {

// Nesting past this depth (parentheses, subqueries, operators) is refused:
// no saved query comes near it and the parser's stack stays bounded.
constexpr int MAX_DEPTH = 200;
// Bounds the tree itself, which MAX_DEPTH does not: a chain such as a + b + c releases its guard
// at each turn while the tree on the left keeps growing. A chain of n plain names has height n, so
// 2000 names pass and one more is refused.
constexpr int MAX_HEIGHT = 2000;

// Thrown by the parser only. It does not derive from std::exception, so it has to be caught by its
// own type.
struct Stop {
  SyntaxError error;
};

// Words that never name a column, table or alias when written bare.
bool reserved_word(const Token& t) {
  // This list is what ends an implicit alias: in "FROM t WHERE x" the word WHERE is not taken as
  // an alias of t because it is here. Adding a word stops it from being a bare column, table or
  // alias, but it stays usable in brackets, after a '.' and after AS.
  static const std::initializer_list<std::string_view> words = {
      "SELECT", "FROM",   "WHERE", "GROUP",  "ORDER",      "HAVING",  "UNION",       "ALL",     "ON",
      "JOIN",   "INNER",  "LEFT",  "RIGHT",  "OUTER",      "FULL",    "AS",          "AND",     "OR",
      "NOT",    "XOR",    "EQV",   "IMP",    "MOD",        "LIKE",    "ALIKE",       "IN",      "IS",
      "BETWEEN", "INTO",  "PIVOT", "TRANSFORM", "PARAMETERS", "SET",  "VALUES",      "DISTINCT", "DISTINCTROW",
      "TOP",    "PERCENT", "WITH", "EXISTS", "NULL",       "ASC",     "DESC",        "INSERT",  "UPDATE",
      "DELETE", "BY",     "ANY",   "SOME"};
  // A bracketed [Order] has the kind Name, so it is never reserved.
  if (t.kind != TokenKind::Word) return false;
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return is_keyword(t, w); });
}

// Words that are operators or clauses even before '(' (Left( and Right( are calls).
bool never_a_call(const Token& t) {
  // Consulted where an operand is expected. LEFT and RIGHT are reserved yet absent here, so
  // Left(x, 2) parses as a call, while "a + AND (b)" is an error and not a call to AND.
  static const std::initializer_list<std::string_view> words = {
      "IN", "EXISTS", "NOT", "AND", "OR", "XOR", "EQV", "IMP", "MOD", "LIKE", "ALIKE", "IS", "BETWEEN", "ON",
      "SELECT", "FROM", "WHERE", "VALUES", "AS", "ANY", "SOME", "ALL", "UNION", "INTO", "HAVING", "JOIN", "SET",
      "PIVOT", "TRANSFORM", "BY"};
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return is_keyword(t, w); });
}

// Changes a to z alone, whatever the locale, so the bytes of accented characters pass through
// untouched.
std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Holds the state of one parse. The cursor moves over a fixed token vector and each rule leaves it
// on the first token it did not consume. After a Stop the object is left half-way, and both
// callers drop it.
class Parser {
 public:
  // The tokens must end with an End token and hold no comments: peek and next rely on a last
  // element to rest on, and no grammar rule accepts a Comment token.
  explicit Parser(std::vector<Token> tokens) : t_(std::move(tokens)) {}

  // Chooses the rule from the first keyword after an optional PARAMETERS clause. SELECT is only
  // looked at, since query() consumes it itself, while the other query verbs are consumed here.
  Statement statement() {
    Statement st;
    if (kw("PARAMETERS")) parameters(st);
    // Taken after the PARAMETERS clause, so the statement's span starts at its verb.
    st.begin = here();
    if (at_kw("SELECT") || at_select_paren()) {
      st.kind = Statement::Kind::Select;
      st.query = query();
    } else if (kw("TRANSFORM")) {
      crosstab(st);
    } else if (kw("INSERT")) {
      insert(st);
    } else if (kw("UPDATE")) {
      update(st);
    } else if (kw("DELETE")) {
      remove(st);
    } else if (at_kw("CREATE") || at_kw("ALTER") || at_kw("DROP")) {
      ddl(st);
    } else if (peek().kind == TokenKind::End) {
      fail("requete vide");
    } else {
      fail("instruction inconnue : " + shown(peek()));
    }
    // One closing semicolon is optional; anything after it, even a second semicolon, is an error.
    punct(";");
    if (peek().kind != TokenKind::End) fail("texte inattendu apres la fin de l'instruction : " + shown(peek()));
    return st;
  }

  // Unlike a statement, a lone expression may not end with a semicolon.
  ExprPtr whole_expression() {
    ExprPtr e = expr();
    if (peek().kind != TokenKind::End) fail("texte inattendu apres l'expression : " + shown(peek()));
    return e;
  }

 private:
  // Never changed after construction, which keeps the Token references returned by peek and next
  // valid while the cursor moves.
  std::vector<Token> t_;
  size_t p_ = 0;
  // Number of Deeper guards now alive, across all the recursive rules together.
  int depth_ = 0;

  // Counts one level of recursion for as long as it lives. A parenthesis costs two levels, one in
  // expr and one in primary, so a lone expression may hold a name inside 99 nested pairs, which
  // reaches 200, and the 100th pair is refused.
  struct Deeper {
    Parser& p;
    explicit Deeper(Parser& parser) : p(parser) {
      if (++p.depth_ > MAX_DEPTH) p.fail("imbrication trop profonde");
    }
    ~Deeper() { --p.depth_; }
  };

  // Looking past the end yields the last token, End, so lookahead needs no bounds check.
  const Token& peek(size_t ahead = 0) const { return t_[std::min(p_ + ahead, t_.size() - 1)]; }
  // Returns the current token and then advances, but stays on End once there.
  const Token& next() {
    const Token& t = t_[p_];
    if (p_ + 1 < t_.size()) ++p_;
    return t;
  }
  size_t here() const { return peek().begin; }
  // End offset of the last consumed token. Rules use it to close a span, so the blanks or comments
  // before the next token are left out.
  size_t last_end() const { return p_ > 0 ? t_[p_ - 1].end : 0; }

  static std::string shown(const Token& t) {
    switch (t.kind) {
      case TokenKind::End: return "fin du texte";
      case TokenKind::Name: return "[" + t.text + "]";
      case TokenKind::String: return "'" + t.text + "'";
      case TokenKind::Date: return "#" + t.text + "#";
      default: return "'" + t.text + "'";
    }
  }

  // The error is placed at the current token, so a rule must not have moved past the culprit.
  // Rules that have moved on throw a Stop with a saved offset.
  [[noreturn]] void fail(std::string reason) { throw Stop{{here(), std::move(reason)}}; }
  [[noreturn]] void expected(const std::string& what) {
    if (peek().kind == TokenKind::End) fail(what + " attendu, fin du texte atteinte");
    fail(what + " attendu, trouve " + shown(peek()));
  }

  bool at_kw(std::string_view w, size_t ahead = 0) const { return is_keyword(peek(ahead), w); }
  // Consumes the keyword only if it is there, so it serves both as a test and as an optional step.
  // Use at_kw to look without consuming.
  bool kw(std::string_view w) {
    if (!at_kw(w)) return false;
    next();
    return true;
  }
  void need_kw(std::string_view w) {
    if (!kw(w)) expected(std::string(w));
  }
  bool at_punct(std::string_view p, size_t ahead = 0) const {
    return peek(ahead).kind == TokenKind::Punct && peek(ahead).text == p;
  }
  bool punct(std::string_view p) {
    if (!at_punct(p)) return false;
    next();
    return true;
  }
  void need_punct(std::string_view p) {
    if (punct(p)) return;
    if (p != ")") expected("'" + std::string(p) + "'");
    if (peek().kind == TokenKind::End) fail("parenthese fermante attendue, fin du texte atteinte");
    fail("parenthese fermante attendue, trouve " + shown(peek()));
  }
  // '(' followed, through more '(', by SELECT.
  bool at_select_paren() const {
    // The scan ends even on a text made only of '(' because lookahead past the end gives End.
    size_t k = 0;
    while (at_punct("(", k)) ++k;
    return k > 0 && at_kw("SELECT", k);
  }

  // A bare word that may name something, or a bracketed name.
  bool at_identifier(size_t ahead = 0) const {
    const Token& t = peek(ahead);
    return t.kind == TokenKind::Name || (t.kind == TokenKind::Word && !reserved_word(t));
  }
  // Accepts any word, reserved or not, because the position already makes it a name, as in
  // t.Order. Callers that must refuse a keyword test at_identifier first. The separator is the
  // mark that stood before the part, 0 for the first.
  NamePart name_part(char separator) {
    const Token& t = peek();
    if (t.kind != TokenKind::Name && t.kind != TokenKind::Word) expected("nom");
    NamePart part{t.text, t.kind == TokenKind::Name, separator};
    next();
    return part;
  }
  // A dotted name (owner.table, [;DATABASE=x].table); its first part must not be a keyword.
  std::vector<NamePart> object_name(const char* what) {
    if (!at_identifier()) expected(what);
    std::vector<NamePart> parts{name_part(0)};
    // The dot is consumed only when a name or word follows it; otherwise it is left for the caller
    // to judge.
    while (at_punct(".") && (peek(1).kind == TokenKind::Name || peek(1).kind == TokenKind::Word)) {
      next();
      parts.push_back(name_part('.'));
    }
    return parts;
  }
  // After AS any word or even a string is accepted. Without AS only a non-reserved word or
  // bracketed name is, or the next clause's keyword would be swallowed. Returns an empty string
  // when there is no alias.
  std::string alias() {
    if (kw("AS")) {
      const Token& t = peek();
      if (t.kind != TokenKind::Name && t.kind != TokenKind::Word && t.kind != TokenKind::String) expected("alias");
      next();
      return t.text;
    }
    if (at_identifier()) return next().text;
    return {};
  }
  std::string string_literal(const char* what) {
    if (peek().kind != TokenKind::String) expected(what);
    return next().text;
  }

  // ---- statements -------------------------------------------------------

  // PARAMETERS name type, ...; a name may be a form reference
  // ([Forms]![F]![C]), and Access itself stores some unbracketed with their
  // spaces (Forms!Sales by Year Dialog!Start), so the type is the last word
  // of each declaration (with its size: Text (255)) and the name is all
  // that precedes it, split at '!' and '.'.
  void parameters(Statement& st) {
    do {
      const size_t first = p_;
      size_t stop = p_;
      // Finds the end of the declaration first, because the type can only be located from there
      // backwards. A comma inside brackets does not count, as a bracketed name is a single token.
      while (t_[stop].kind != TokenKind::End && !(t_[stop].kind == TokenKind::Punct &&
                                                   (t_[stop].text == "," || t_[stop].text == ";")))
        ++stop;
      size_t type_at = stop;  // the type's first token
      Parameter prm;
      auto punct_at = [&](size_t k, std::string_view s) { return t_[k].kind == TokenKind::Punct && t_[k].text == s; };
      // A sized type takes four tokens and the name at least one, hence five. For "[p] Text (255)"
      // stop is first + 5, type_at becomes first + 1 and the type is kept as "Text (255)".
      if (stop >= first + 5 && punct_at(stop - 1, ")") && t_[stop - 2].kind == TokenKind::Number &&
          punct_at(stop - 3, "(") && t_[stop - 4].kind == TokenKind::Word) {
        type_at = stop - 4;
        prm.type = t_[type_at].text + " (" + t_[stop - 2].text + ")";
      } else if (stop >= first + 2 && t_[stop - 1].kind == TokenKind::Word) {
        type_at = stop - 1;
        prm.type = t_[type_at].text;
      } else {
        p_ = stop;
        expected("type du parametre");
      }
      NamePart part;
      bool words = false;
      // Builds the name parts from the tokens before the type. "Forms!Sales by Year Dialog!Start
      // DateTime" gives the parts Forms, "Sales by Year Dialog" and Start, with the type DateTime.
      for (size_t k = first; k < type_at; ++k) {
        const Token& t = t_[k];
        // Moves the cursor along only so that an error is reported at the offending token; it is
        // set again after the loop.
        p_ = k;
        if (t.kind == TokenKind::Punct && (t.text == "!" || t.text == ".")) {
          if (part.text.empty()) expected("nom de parametre");
          prm.name.push_back(std::move(part));
          part = NamePart{};
          part.separator = t.text[0];
          words = false;
          continue;
        }
        if (t.kind == TokenKind::Name && part.text.empty()) {
          part.text = t.text;
          part.bracketed = true;
          continue;
        }
        if ((t.kind == TokenKind::Word || t.kind == TokenKind::Number) && (part.text.empty() || words)) {
          // Words of one part are joined by a single space, and the part is marked as bracketed
          // because a name with spaces cannot normally be written bare.
          if (!part.text.empty()) {
            part.text += ' ';
            part.bracketed = true;
          }
          part.text += t.text;
          words = true;
          continue;
        }
        expected("nom de parametre");
      }
      p_ = type_at;
      if (part.text.empty()) expected("nom de parametre");
      prm.name.push_back(std::move(part));
      // Puts the cursor on the delimiter, past the type, so that the loop condition can see the
      // comma.
      p_ = stop;
      st.parameters.push_back(std::move(prm));
    } while (punct(","));
    need_punct(";");
  }

  void crosstab(Statement& st) {
    st.kind = Statement::Kind::Crosstab;
    st.transform = expr();
    if (kw("AS")) {
      if (!at_identifier() && peek().kind != TokenKind::Word) expected("alias");
      st.transform_alias = next().text;
    }
    if (!at_kw("SELECT") && !at_select_paren()) expected("SELECT");
    st.query = query();
    need_kw("PIVOT");
    // Below the comparisons: the IN that follows is the list of column headings.
    {
      Deeper guard(*this);
      st.pivot = concat();
    }
    if (kw("IN")) {
      need_punct("(");
      do st.pivot_in.push_back(expr());
      while (punct(","));
      need_punct(")");
    }
  }

  void insert(Statement& st) {
    st.kind = Statement::Kind::Insert;
    need_kw("INTO");
    st.target = object_name("nom de table");
    st.target_end = last_end();
    if (kw("IN")) st.target_database = string_literal("nom de fichier");
    // A '(' right before SELECT opens the source query and not a column list, so it is left for
    // query().
    if (at_punct("(") && !at_kw("SELECT", 1)) {
      next();
      do {
        std::vector<NamePart> col{name_part(0)};
        while (at_punct(".")) {
          next();
          col.push_back(name_part('.'));
        }
        st.columns.push_back(std::move(col));
      } while (punct(","));
      need_punct(")");
    }
    if (kw("VALUES")) {
      need_punct("(");
      do st.values.push_back(expr());
      while (punct(","));
      need_punct(")");
      return;
    }
    if (!at_kw("SELECT") && !at_select_paren()) expected("SELECT ou VALUES");
    st.query = query();
  }

  void update(Statement& st) {
    st.kind = Statement::Kind::Update;
    table_list(st.tables);
    need_kw("SET");
    // Offset just after the SET keyword, where the assignments begin.
    st.set_end = last_end();
    do {
      Assignment a;
      const size_t at = here();
      // Stops below the comparisons. With expr() the '=' would be read as an equality test and the
      // value would end up inside the target.
      a.target = additive();
      // Uses the saved offset because the cursor has already passed the target.
      if (a.target->kind != Expr::Kind::Name) throw Stop{{at, "nom de colonne attendu avant '='"}};
      need_punct("=");
      a.value = expr();
      st.set.push_back(std::move(a));
    } while (punct(","));
    if (kw("WHERE")) st.where = expr();
  }

  void remove(Statement& st) {
    st.kind = Statement::Kind::Delete;
    // The items are optional: "DELETE FROM t" leaves the list empty, while "DELETE t.* FROM t"
    // stores one star.
    if (!at_kw("FROM")) {
      do st.delete_items.push_back(expr());
      while (punct(","));
    }
    need_kw("FROM");
    table_list(st.from);
    if (kw("WHERE")) st.where = expr();
  }

  void ddl(Statement& st) {
    st.kind = Statement::Kind::Ddl;
    // The words are gathered into one upper-case verb: "create unique index i on t" gives the verb
    // CREATE UNIQUE INDEX, the name i and the table t.
    std::string verb = upper_ascii(next().text);
    if (kw("UNIQUE")) verb += " UNIQUE";
    const Token& object = peek();
    if (object.kind != TokenKind::Word) expected("TABLE, INDEX, VIEW ou PROCEDURE");
    verb += " " + upper_ascii(object.text);
    next();
    st.ddl_verb = std::move(verb);
    st.ddl_name = object_name("nom");
    if (kw("ON")) st.ddl_table = object_name("nom de table");
    // The rest, token by token, in a normalised spelling.
    std::string body;
    // Counts open parentheses, the only structure checked in the body. The loop stops at a
    // semicolon or at the end, whatever the count.
    int open = 0;
    while (peek().kind != TokenKind::End && !at_punct(";")) {
      const Token& t = next();
      if (t.kind == TokenKind::Punct && t.text == ")" && open == 0) throw Stop{{t.begin, "')' sans '(' ouvrante"}};
      std::string piece = token_text(t);
      if (t.kind == TokenKind::Punct && t.text == "(") ++open;
      if (t.kind == TokenKind::Punct && t.text == ")") --open;
      const bool tight_before = t.kind == TokenKind::Punct && (t.text == "," || t.text == ")");
      // No space goes before ',' or ')' nor after '('. "(a INT , b TEXT(10))" becomes "(a INT, b
      // TEXT (10))".
      if (!body.empty() && !tight_before && body.back() != '(') body += ' ';
      body += piece;
    }
    // The loop ended on ';' or End, so this cannot succeed; it is called to raise the usual
    // message about a missing parenthesis.
    if (open > 0) need_punct(")");
    st.ddl_body = std::move(body);
  }

  static std::string token_text(const Token& t) {
    switch (t.kind) {
      case TokenKind::Name: return quote_name(t.text);
      case TokenKind::String: return quote_string(t.text, t.quote);
      case TokenKind::Date: return "#" + t.text + "#";
      default: return t.text;
    }
  }

  // ---- queries ----------------------------------------------------------

  QueryPtr query() {
    Deeper guard(*this);
    auto q = std::make_unique<Query>();
    q->begin = here();
    q->terms.push_back(select_term());
    while (kw("UNION")) {
      // Entry i tells whether ALL joins term i to term i + 1, so there is one entry fewer than
      // terms. "A UNION ALL B UNION C" gives true, false.
      q->union_all.push_back(kw("ALL"));
      if (!at_kw("SELECT") && !at_select_paren()) expected("SELECT");
      q->terms.push_back(select_term());
    }
    // ORDER BY is read after all the terms and belongs to the whole union, not to its last SELECT.
    if (kw("ORDER")) {
      need_kw("BY");
      do {
        OrderItem item;
        item.expr = expr();
        if (kw("DESC")) item.descending = true;
        else kw("ASC");
        q->order_by.push_back(std::move(item));
      } while (punct(","));
    }
    if (kw("WITH")) {
      need_kw("OWNERACCESS");
      need_kw("OPTION");
      q->terms.back().owner_access = true;
    }
    q->end = last_end();
    return q;
  }

  // One SELECT, or a parenthesised single SELECT as a term of a UNION.
  Select select_term() {
    if (at_punct("(")) {
      Deeper guard(*this);
      next();
      Select s = select_term();
      need_punct(")");
      return s;
    }
    Select s;
    s.begin = here();
    need_kw("SELECT");
    // Offset of whatever follows SELECT: the quantifier, TOP or the first item.
    s.quantifier_begin = here();
    if (kw("DISTINCTROW")) s.quantifier = "DISTINCTROW";
    else if (kw("DISTINCT")) s.quantifier = "DISTINCT";
    else if (kw("ALL")) s.quantifier = "ALL";
    if (kw("TOP")) {
      if (peek().kind != TokenKind::Number) expected("nombre apres TOP");
      s.top = next().text;
      s.top_percent = kw("PERCENT");
    }
    do {
      SelectItem item;
      item.expr = expr();
      item.alias = alias();
      s.items.push_back(std::move(item));
    } while (punct(","));
    if (at_kw("INTO")) {
      s.into = std::make_unique<IntoTarget>();
      s.into->begin = next().begin;
      s.into->name = object_name("nom de table");
      s.into->name_end = last_end();
      // When FROM comes right after the name, the span runs to the end of that keyword; otherwise
      // it stops at the end of the name.
      s.into->from_end = at_kw("FROM") ? peek().end : last_end();
      if (kw("IN")) s.into->in_database = string_literal("nom de fichier");
    }
    if (kw("FROM")) {
      table_list(s.from);
      // Reached when table_primary did not take the IN itself. In "FROM t IN 'x'" the file goes to
      // the table, in "FROM t AS a IN 'x'" it is stored here for the whole clause.
      if (kw("IN")) s.from_database = string_literal("nom de fichier");
    }
    if (kw("WHERE")) s.where = expr();
    if (kw("GROUP")) {
      need_kw("BY");
      do s.group_by.push_back(expr());
      while (punct(","));
    }
    if (kw("HAVING")) s.having = expr();
    s.end = last_end();
    return s;
  }

  void table_list(std::vector<TableExprPtr>& out) {
    do out.push_back(table_expr());
    while (punct(","));
  }

  // Joins nest to the left: "a JOIN b ON x JOIN c ON y" joins a with b, then the result with c. A
  // bare JOIN counts as INNER, and LEFT or RIGHT is taken only when JOIN or OUTER JOIN follows.
  TableExprPtr table_expr() {
    Deeper guard(*this);
    TableExprPtr left = table_primary();
    for (;;) {
      std::string type;
      if (at_kw("INNER") && at_kw("JOIN", 1)) type = "INNER";
      else if ((at_kw("LEFT") || at_kw("RIGHT")) && (at_kw("JOIN", 1) || (at_kw("OUTER", 1) && at_kw("JOIN", 2))))
        type = upper_ascii(peek().text);
      else if (at_kw("JOIN")) type = "INNER";
      else break;
      if (!at_kw("JOIN")) next();
      kw("OUTER");
      need_kw("JOIN");
      auto join = std::make_unique<TableExpr>();
      join->kind = TableExpr::Kind::Join;
      // Must be read before left is moved into the new node.
      join->begin = left->begin;
      join->join = type;
      join->left = std::move(left);
      join->right = table_primary();
      need_kw("ON");
      join->on = expr();
      join->end = last_end();
      left = std::move(join);
    }
    return left;
  }

  TableExprPtr table_primary() {
    Deeper guard(*this);
    auto t = std::make_unique<TableExpr>();
    t->begin = here();
    if (at_punct("(")) {
      if (at_select_paren()) {
        next();
        t->kind = TableExpr::Kind::Subquery;
        t->query = query();
        need_punct(")");
        t->alias = alias();
      } else {
        next();
        t = table_expr();
        need_punct(")");
      }
      t->end = last_end();
      return t;
    }
    t->kind = TableExpr::Kind::Table;
    t->lead_begin = t->begin;
    // The lead includes the FROM or JOIN directly before the table. After a comma, a parenthesis
    // or UPDATE it is simply the start of the table's name.
    if (p_ > 0 && (is_keyword(t_[p_ - 1], "FROM") || is_keyword(t_[p_ - 1], "JOIN"))) t->lead_begin = t_[p_ - 1].begin;
    t->name = object_name("nom de table ou de requete");
    t->name_end = last_end();
    // IN is taken here only with a string after it.
    if (at_kw("IN") && peek(1).kind == TokenKind::String) {
      next();
      t->in_database = next().text;
    }
    t->alias = alias();
    t->end = last_end();
    return t;
  }

  // ---- expressions ------------------------------------------------------

  ExprPtr make(Expr::Kind kind, size_t begin) {
    auto e = std::make_unique<Expr>();
    e->kind = kind;
    e->begin = begin;
    return e;
  }
  ExprPtr binary(std::string op, ExprPtr a, ExprPtr b, size_t op_at) {
    auto e = make(Expr::Kind::Binary, a->begin);
    e->text = std::move(op);
    e->op_begin = op_at;
    e->end = b->end;
    e->args.push_back(std::move(a));
    e->args.push_back(std::move(b));
    measure(*e);
    return e;
  }
  // Long operator chains nest on the left without recursion in the parser;
  // the height of every tree is bounded so that printing, walking and
  // freeing it stay shallow.
  void measure(Expr& e) {
    // A node without arguments has height 1, so "a + b + c" has height 3. The children must be
    // complete before this is called, since it reads their stored heights.
    int h = 0;
    for (const auto& a : e.args) h = std::max(h, a->height);
    e.height = h + 1;
    if (e.height > MAX_HEIGHT) fail("expression trop longue");
  }

  ExprPtr expr() {
    Deeper guard(*this);
    return logical(0);
  }

  // IMP < EQV < XOR < OR < AND, all left-associative.
  ExprPtr logical(int level) {
    // Ordered from loosest to tightest. The right operand is parsed one level tighter, so "a OR b
    // AND c" is a OR (b AND c), and the loop makes equal operators group to the left.
    static const char* const ops[] = {"IMP", "EQV", "XOR", "OR", "AND"};
    if (level == 5) return negation();
    ExprPtr left = logical(level + 1);
    while (at_kw(ops[level])) {
      const size_t at = next().begin;
      Deeper guard(*this);
      left = binary(ops[level], std::move(left), logical(level + 1), at);
    }
    return left;
  }

  ExprPtr negation() {
    // NOT sits above the comparisons, so "NOT a = b" means NOT (a = b).
    if (at_kw("NOT")) {
      Deeper guard(*this);
      const size_t begin = here();
      next();
      auto e = make(Expr::Kind::Unary, begin);
      e->text = "NOT";
      e->args.push_back(negation());
      e->end = e->args[0]->end;
      measure(*e);
      return e;
    }
    return comparison();
  }

  // All comparison forms share one level and group to the left: "a = b = c" is (a = b) = c. Their
  // operands come from concat(), which never consumes a comparison or a logical operator.
  ExprPtr comparison() {
    ExprPtr left = concat();
    for (;;) {
      const Token& t = peek();
      if (t.kind == TokenKind::Punct && (t.text == "=" || t.text == "<>" || t.text == "<" || t.text == ">" ||
                                         t.text == "<=" || t.text == ">=")) {
        std::string op = t.text;
        const size_t at = next().begin;
        if (at_kw("ANY") || at_kw("SOME") || at_kw("ALL")) {
          left = binary(std::move(op), std::move(left), quantified(), at);
          continue;
        }
        Deeper guard(*this);
        left = binary(std::move(op), std::move(left), concat(), at);
        continue;
      }
      // A NOT after an operand is accepted only with one of these four words behind it, hence the
      // lookahead before anything is consumed.
      const bool negated = at_kw("NOT") && (at_kw("LIKE", 1) || at_kw("ALIKE", 1) || at_kw("IN", 1) ||
                                            at_kw("BETWEEN", 1));
      const size_t k = negated ? 1 : 0;
      if (at_kw("LIKE", k) || at_kw("ALIKE", k)) {
        // Taken before NOT is consumed, so for NOT LIKE the operator's offset is that of NOT.
        const size_t at = here();
        if (negated) next();
        std::string op = upper_ascii(next().text);
        Deeper guard(*this);
        ExprPtr e = binary(std::move(op), std::move(left), concat(), at);
        e->negated = negated;
        left = std::move(e);
        continue;
      }
      if (at_kw("BETWEEN", k)) {
        if (negated) next();
        next();
        auto e = make(Expr::Kind::Between, left->begin);
        e->negated = negated;
        e->args.push_back(std::move(left));
        // The bounds are read with concat() because expr() would swallow the AND that separates
        // them. The arguments are the value, the lower bound and the upper bound, in that order.
        e->args.push_back(concat());
        need_kw("AND");
        e->args.push_back(concat());
        e->end = e->args.back()->end;
        measure(*e);
        left = std::move(e);
        continue;
      }
      if (at_kw("IN", k)) {
        if (negated) next();
        next();
        // Saved first, because left is moved away before the node is made.
        const size_t begin = left->begin;
        ExprPtr value = std::move(left);
        if (at_select_paren()) {
          need_punct("(");
          auto e = make(Expr::Kind::InQuery, begin);
          e->negated = negated;
          e->args.push_back(std::move(value));
          e->query = query();
          need_punct(")");
          e->end = last_end();
          left = std::move(e);
          continue;
        }
        need_punct("(");
        auto e = make(Expr::Kind::InList, begin);
        e->negated = negated;
        // The tested value is argument 0 and the list follows, so "x IN (1, 2)" has three
        // arguments.
        e->args.push_back(std::move(value));
        do e->args.push_back(expr());
        while (punct(","));
        need_punct(")");
        e->end = last_end();
        measure(*e);
        left = std::move(e);
        continue;
      }
      if (at_kw("IS")) {
        next();
        auto e = make(Expr::Kind::IsNull, left->begin);
        e->negated = kw("NOT");
        need_kw("NULL");
        e->args.push_back(std::move(left));
        e->end = last_end();
        measure(*e);
        left = std::move(e);
        continue;
      }
      return left;
    }
  }

  ExprPtr quantified() {
    const size_t begin = here();
    auto e = make(Expr::Kind::Quantified, begin);
    e->text = upper_ascii(next().text);
    need_punct("(");
    if (!at_kw("SELECT")) expected("SELECT");
    e->query = query();
    need_punct(")");
    e->end = last_end();
    return e;
  }

  // Left-associative binary levels, loosest first: & < + - < MOD < \ < * /.
  // MOD is a keyword, the others punctuation.
  static constexpr std::array<std::array<std::string_view, 2>, 5> BINARY_LEVELS{
      {{"&", ""}, {"+", "-"}, {"MOD", ""}, {"\\", ""}, {"*", "/"}}};

  // The operator of `level` at the current token, empty when none.
  std::string_view binary_operator_at(size_t level) const {
    // The empty strings only fill up the pairs and are skipped. MOD is tested as a word, so its
    // case does not matter.
    for (std::string_view op : BINARY_LEVELS[level])
      if (!op.empty() && (op == "MOD" ? at_kw(op) : at_punct(op))) return op;
    return {};
  }
  ExprPtr binary_level(size_t level) {
    if (level == BINARY_LEVELS.size()) return unary();
    ExprPtr left = binary_level(level + 1);
    for (std::string_view op = binary_operator_at(level); !op.empty(); op = binary_operator_at(level)) {
      const size_t at = next().begin;
      Deeper guard(*this);
      left = binary(std::string(op), std::move(left), binary_level(level + 1), at);
    }
    return left;
  }
  ExprPtr concat() { return binary_level(0); }
  ExprPtr additive() { return binary_level(1); }
  ExprPtr unary() {
    // A sign binds looser than '^' and tighter than '*': "-2^2" is -(2^2), that is -4.
    if (at_punct("-") || at_punct("+")) {
      Deeper guard(*this);
      const size_t begin = here();
      auto e = make(Expr::Kind::Unary, begin);
      e->text = next().text;
      e->args.push_back(unary());
      e->end = e->args[0]->end;
      measure(*e);
      return e;
    }
    return power();
  }
  ExprPtr power() {
    ExprPtr left = primary();
    while (at_punct("^")) {
      const size_t at = next().begin;
      Deeper guard(*this);
      ExprPtr right;
      // A sign is allowed right after '^' and takes the powers behind it: "2^-3^2" is 2^(-(3^2)),
      // while "2^3^2" is (2^3)^2, that is 64.
      if (at_punct("-") || at_punct("+")) right = unary();
      else right = primary();
      left = binary("^", std::move(left), std::move(right), at);
    }
    return left;
  }

  // Reads one operand. The tests run from special to general: literals, parentheses and words with
  // a meaning of their own come before names.
  ExprPtr primary() {
    Deeper guard(*this);
    const Token& t = peek();
    const size_t begin = t.begin;
    auto literal = [&](Expr::Kind kind) {
      auto e = make(kind, begin);
      e->text = t.text;
      e->quote = t.quote;
      next();
      e->end = last_end();
      return e;
    };
    switch (t.kind) {
      case TokenKind::String: return literal(Expr::Kind::String);
      case TokenKind::Number: return literal(Expr::Kind::Number);
      case TokenKind::Date: return literal(Expr::Kind::Date);
      default: break;
    }
    if (at_punct("(")) {
      if (at_select_paren()) {
        next();
        auto e = make(Expr::Kind::Subquery, begin);
        e->query = query();
        need_punct(")");
        e->end = last_end();
        return e;
      }
      next();
      auto e = make(Expr::Kind::Paren, begin);
      e->args.push_back(expr());
      need_punct(")");
      e->end = last_end();
      measure(*e);
      return e;
    }
    if (at_punct("*")) {
      next();
      auto e = make(Expr::Kind::Star, begin);
      e->end = last_end();
      return e;
    }
    if (at_kw("NULL")) {
      next();
      auto e = make(Expr::Kind::Null, begin);
      e->end = last_end();
      return e;
    }
    // TRUE and FALSE are not reserved words, so without this test they would become column names.
    // A bracketed [True] is still a name.
    if (at_kw("TRUE") || at_kw("FALSE")) {
      auto e = literal(Expr::Kind::Boolean);
      e->text = upper_ascii(e->text);
      return e;
    }
    if (at_kw("EXISTS")) {
      next();
      auto e = make(Expr::Kind::Exists, begin);
      need_punct("(");
      if (!at_kw("SELECT")) expected("SELECT");
      e->query = query();
      need_punct(")");
      e->end = last_end();
      return e;
    }
    // Lets a reserved word act as a function name when '(' follows, as in Left(x, 2).
    const bool call_word = t.kind == TokenKind::Word && at_punct("(", 1) && !never_a_call(t);
    if (!at_identifier() && !call_word) {
      if (t.kind == TokenKind::End) fail("expression attendue, fin du texte atteinte");
      fail("expression attendue, trouve " + shown(t));
    }
    // A name: parts joined by '.' or '!', a qualified star, or a call.
    auto e = make(Expr::Kind::Name, begin);
    e->parts.push_back(name_part(0));
    while (at_punct(".") || at_punct("!")) {
      const char sep = peek().text[0];
      // "t.*" becomes a star that keeps t as its only part. This applies to '.' alone; after '!' a
      // name is required.
      if (sep == '.' && at_punct("*", 1)) {
        next();
        next();
        e->kind = Expr::Kind::Star;
        e->end = last_end();
        return e;
      }
      next();
      e->parts.push_back(name_part(sep));
    }
    if (at_punct("(")) {
      next();
      e->kind = Expr::Kind::Call;
      if (!at_punct(")")) {
        // The DISTINCT of a call such as Count(DISTINCT x) is kept in the node's text, apart from
        // the arguments.
        if (at_kw("DISTINCT")) {
          next();
          e->text = "DISTINCT";
        }
        do e->args.push_back(expr());
        while (punct(","));
      }
      need_punct(")");
    }
    e->end = last_end();
    measure(*e);
    return e;
  }
};

// Removes the comments and keeps the other tokens in order, End included. Their offsets still
// refer to the original text, so error positions stay right. With a null list the comments are
// dropped.
std::vector<Token> without_comments(std::vector<Token> tokens, std::vector<std::string>* comments) {
  std::vector<Token> out;
  out.reserve(tokens.size());
  for (auto& t : tokens) {
    if (t.kind == TokenKind::Comment) {
      if (comments) comments->push_back(std::move(t.text));
      continue;
    }
    out.push_back(std::move(t));
  }
  return out;
}

}  // namespace

ParseResult parse(std::string_view sql) {
  ParseResult r;
  LexResult lex = tokenize(sql);
  // A lexical error is returned as it is and nothing is parsed.
  if (!lex.ok) {
    r.error = lex.error;
    return r;
  }
  std::vector<std::string> comments;
  Parser parser(without_comments(std::move(lex.tokens), &comments));
  try {
    // If this throws, nothing is assigned: the result keeps its default statement and the comments
    // gathered so far are lost.
    r.statement = parser.statement();
    r.statement.comments = std::move(comments);
    r.ok = true;
  } catch (const Stop& stop) {
    r.error = stop.error;
  }
  return r;
}

ExpressionResult parse_expression(std::string_view text) {
  ExpressionResult r;
  LexResult lex = tokenize(text);
  if (!lex.ok) {
    r.error = lex.error;
    return r;
  }
  Parser parser(without_comments(std::move(lex.tokens), nullptr));
  try {
    r.expr = parser.whole_expression();
    r.ok = true;
  } catch (const Stop& stop) {
    r.error = stop.error;
  }
  return r;
}

// Wraps the text without tokenizing or checking it, so it cannot report a syntax error.
Statement pass_through(std::string_view text) {
  Statement st;
  st.kind = Statement::Kind::PassThrough;
  st.text = std::string(text);
  return st;
}

std::string describe(const SyntaxError& error, std::string_view sql) {
  // Clamped because substr throws when the start or offset lies past the end. The position shown
  // counts from 1: "SELECT FROM t" fails at offset 7 and reads "position 8".
  const size_t at = std::min(error.offset, sql.size());
  return "position " + std::to_string(utf8_length(sql.substr(0, at)) + 1) + " : " + error.reason;
}

// Judges by the first token that is neither '(' nor a comment, without parsing the rest or
// checking whether tokenizing succeeded. INSERT, UPDATE, DELETE and DDL give false, as does a
// bracketed [Select].
bool looks_like_sql(std::string_view source) {
  LexResult lex = tokenize(source);
  for (const Token& t : lex.tokens) {
    if (t.kind == TokenKind::Punct && t.text == "(") continue;
    if (t.kind == TokenKind::Comment) continue;
    return is_keyword(t, "SELECT") || is_keyword(t, "TRANSFORM") || is_keyword(t, "PARAMETERS");
  }
  return false;
}

}  // namespace tarnwick::access_sql
