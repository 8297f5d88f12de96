/*
 * Finds which tables a statement reads and which one it writes. Text that parses is answered from
 * its tree: a visitor collects the reads, and a switch on the statement kind picks the written
 * table. Text that does not parse goes through the lexer instead, where one scan tracks table
 * expressions by parenthesis level and a second searches for the known writing forms. Both routes
 * fill the same StatementTables, and from_tree tells the caller which one answered. Positions are
 * byte offsets.
 */
#include "tarnwick/sql/tables.hpp"

#include <algorithm>

#include "tarnwick/common/unicode.hpp"
#include "tarnwick/sql/lexer.hpp"
#include "tarnwick/sql/parser.hpp"
#include "tarnwick/sql/visitor.hpp"

namespace tarnwick::access_sql {

namespace {

// ---- from the tree ------------------------------------------------------

struct Reads : Visitor {
  std::vector<TableUse> out;
  void on_table(const TableExpr& t) override {
    // Joins and derived tables have no name of their own, so only plain tables are recorded. The
    // last part of a qualified name is kept, while the span covers the whole name.
    if (t.kind == TableExpr::Kind::Table && !t.name.empty())
      out.push_back({t.name.back().text, t.begin, t.name_end, t.lead_begin});
  }
};

// Follows the left sides down to the first table written: for (a JOIN b) JOIN c it gives a. The
// result is null when that place holds a derived table.
const TableExpr* leftmost(const TableExpr& t) {
  if (t.kind == TableExpr::Kind::Join) return leftmost(*t.left);
  return t.kind == TableExpr::Kind::Table ? &t : nullptr;
}

// The table an alias or a name stands for among a list of table expressions.
const TableExpr* named(const std::vector<TableExprPtr>& list, const std::string& qualifier) {
  // Matching ignores case. An alias hides the table's own name, as in SQL: for Clients AS c, the
  // qualifier c matches and Clients does not.
  const std::string wanted = to_lower_utf8(qualifier);
  const TableExpr* found = nullptr;
  // The lambda receives itself as an argument so that it can recurse into joins. Left goes before
  // right and the search stops at the first match, so the earliest table wins when two match.
  auto visit = [&](auto& self, const TableExpr& t) -> void {
    if (found) return;
    if (t.kind == TableExpr::Kind::Join) {
      self(self, *t.left);
      self(self, *t.right);
      return;
    }
    if (t.kind != TableExpr::Kind::Table) return;
    if ((!t.alias.empty() && to_lower_utf8(t.alias) == wanted) ||
        (t.alias.empty() && to_lower_utf8(t.name.back().text) == wanted))
      found = &t;
  };
  for (const auto& t : list) visit(visit, *t);
  return found;
}

// The table a joined UPDATE or DELETE writes: the one its qualifier names
// (SET T.c = ..., DELETE T.*), else the first of the list.
const TableExpr* written_among(const std::vector<TableExprPtr>& list, const Expr* qualified) {
  // A star needs one part to name its table (T.*), but a column needs two, since the single part
  // of SET c = 1 is the column itself. A qualifier that matches nothing falls through to the first
  // table.
  if (qualified && !qualified->parts.empty() &&
      (qualified->kind == Expr::Kind::Star || qualified->parts.size() >= 2))
    if (const TableExpr* t = named(list, qualified->parts.front().text)) return t;
  return list.empty() ? nullptr : leftmost(*list.front());
}

}  // namespace

// Reads the answer from a parsed statement. Kinds that write no table through this switch leave
// written empty.
StatementTables tables_of(const Statement& st) {
  StatementTables out;
  out.from_tree = true;
  Reads reads;
  walk(st, reads);
  out.read = std::move(reads.out);
  // Callers are promised text order, whatever order the walk visits the nodes in.
  std::stable_sort(out.read.begin(), out.read.end(), [](const TableUse& a, const TableUse& b) { return a.begin < b.begin; });
  auto write = [&](WriteKind kind, const std::string& table, size_t end) {
    // The span starts at the statement's own beginning; each kind supplies just its end.
    out.written = TableWrite{kind, table, st.begin, end};
  };
  switch (st.kind) {
    case Statement::Kind::Insert:
      if (!st.target.empty()) write(WriteKind::Insert, st.target.back().text, st.target_end);
      break;
    case Statement::Kind::Update:
      // The first assignment decides the target. For UPDATE t SET the span runs to the end of SET.
      // For a join, tables has one entry too, but that entry is the join and not t, so the pointer
      // comparison fails and the span ends at the table's name.
      if (const TableExpr* t = written_among(st.tables, st.set.empty() ? nullptr : st.set.front().target.get()))
        write(WriteKind::Update, t->name.back().text, st.tables.size() == 1 && st.tables[0].get() == t ? st.set_end
                                                                                                      : t->name_end);
      break;
    case Statement::Kind::Delete: {
      // With several qualified stars the last one is kept, as the loop does not stop early.
      const Expr* star = nullptr;
      for (const auto& item : st.delete_items)
        if (item->kind == Expr::Kind::Star && !item->parts.empty()) star = item.get();
      if (const TableExpr* t = written_among(st.from, star)) {
        write(WriteKind::Delete, t->name.back().text, t->name_end);
        // True for any item list other than a lone bare star: DELETE t.* FROM t counts, DELETE *
        // FROM t and DELETE FROM t do not. The span then begins at offset 0, the same as in the
        // token route.
        const bool designer = !st.delete_items.empty() &&
                              !(st.delete_items.size() == 1 && st.delete_items[0]->kind == Expr::Kind::Star &&
                                st.delete_items[0]->parts.empty());
        if (designer) out.written->begin = 0;
      }
      break;
    }
    case Statement::Kind::Select:
      // INTO is looked for in the first term of the query alone.
      if (st.query && !st.query->terms.empty() && st.query->terms.front().into) {
        const IntoTarget& into = *st.query->terms.front().into;
        write(WriteKind::MakeTable, into.name.back().text, into.from_end);
      }
      break;
    default: break;
  }
  return out;
}

namespace {

// ---- from the tokens of a fragment --------------------------------------

bool punct_is(const Token& t, char c) { return t.kind == TokenKind::Punct && t.text.size() == 1 && t.text[0] == c; }

// A token that may name a table: a bracketed or quoted name, or a word that
// is not a keyword of the table expressions.
bool names_table(const Token& t) {
  // A double-quoted string may be a name in a server dialect, whereas an apostrophe marks a value.
  // Names made of nothing but blanks are refused.
  if (t.kind == TokenKind::Name || (t.kind == TokenKind::String && t.quote == '"'))
    return t.text.find_first_not_of(" \t\r\n") != std::string::npos;
  if (t.kind != TokenKind::Word) return false;
  // Without this list, the word after a FROM or JOIN in a broken fragment, such as FROM WHERE,
  // would be reported as a table.
  for (std::string_view kw : {"WHERE", "GROUP", "ORDER", "HAVING", "UNION", "PIVOT", "SET", "WITH", "SELECT",
                              "TRANSFORM", "PARAMETERS", "FROM", "JOIN", "INNER", "LEFT", "RIGHT", "OUTER", "ON",
                              "AS", "IN", "VALUES"})
    if (is_keyword(t, kw)) return false;
  return true;
}

// Shorter than the list in names_table on purpose of use: JOIN, ON, AS and the like occur inside a
// table expression and must not close it.
bool ends_table_expression(const Token& t) {
  for (std::string_view kw : {"WHERE", "GROUP", "ORDER", "HAVING", "UNION", "PIVOT", "SET", "WITH", "SELECT",
                              "TRANSFORM", "PARAMETERS"})
    if (is_keyword(t, kw)) return true;
  return false;
}

// A qualified name from tokens[i]: its last part and its span; i moves to its last token.
TableUse name_at(const std::vector<Token>& t, size_t& i) {
  // For dbo.Orders the name becomes Orders, the span starts at dbo, and i ends on the Orders token
  // so that the caller's loop goes on after it.
  TableUse use{t[i].text, t[i].begin, t[i].end, t[i].begin};
  // After a comma or UPDATE there is no such lead word, and lead_begin stays equal to begin.
  if (i > 0 && (is_keyword(t[i - 1], "FROM") || is_keyword(t[i - 1], "JOIN"))) use.lead_begin = t[i - 1].begin;
  while (i + 2 < t.size() && punct_is(t[i + 1], '.') && names_table(t[i + 2])) {
    i += 2;
    use.name = t[i].text;
    use.end = t[i].end;
  }
  return use;
}

// The reading state for one depth of parentheses; reads_in_tokens keeps a stack of them.
struct Level {
  bool table = false;      // a table expression
  bool expect = false;     // the next name is a table or query
};

// One pass with a stack of levels. In FROM (a INNER JOIN b ON a.x = b.x), c the parenthesis opens
// a level that expects a name and takes a; JOIN makes it expect again and takes b; ON stops that,
// so a.x is skipped. The closing parenthesis returns to the outer level, where the comma brings in
// c.
std::vector<TableUse> reads_in_tokens(const std::vector<Token>& t) {
  std::vector<TableUse> refs;
  std::vector<Level> levels(1);
  for (size_t i = 0; i < t.size(); ++i) {
    const Token& k = t[i];
    Level& here = levels.back();
    // A semicolon starts a new statement, so parentheses left open before it are forgotten.
    if (punct_is(k, ';')) {
      levels.assign(1, Level{});
      continue;
    }
    if (punct_is(k, '(')) {
      // A parenthesis continues the table expression only where a name was due. A subquery starts
      // blank and waits for its own FROM, and the arguments of a call hold no tables.
      const bool subquery = i + 1 < t.size() && (is_keyword(t[i + 1], "SELECT") || is_keyword(t[i + 1], "TRANSFORM"));
      const bool nested = here.table && here.expect && !subquery;
      // Must come before push_back, which may move the vector's storage and leave here dangling.
      // It also records that the parenthesis filled the expected place, so an alias after it is
      // not read as a table.
      here.expect = false;
      levels.push_back(Level{nested, nested});
      continue;
    }
    if (punct_is(k, ')')) {
      // A fragment may close more parentheses than it opens; the bottom level stays so that back()
      // remains valid.
      if (levels.size() > 1) levels.pop_back();
      continue;
    }
    if (is_keyword(k, "FROM") || (is_keyword(k, "UPDATE") && !here.table)) {
      here = Level{true, true};
      continue;
    }
    if (!here.table) continue;
    // Leaving at SET or ORDER keeps the commas of the following lists from announcing tables.
    if (ends_table_expression(k)) {
      here = Level{};
      continue;
    }
    if (is_keyword(k, "JOIN") || punct_is(k, ',')) {  // commas of calls sit one level down
      here.expect = true;
      continue;
    }
    if (is_keyword(k, "ON")) {
      here.expect = false;
      continue;
    }
    if (here.expect && names_table(k)) {
      refs.push_back(name_at(t, i));
      // One name per place: in FROM Orders o, Clients c the aliases o and c are passed over.
      here.expect = false;
    }
  }
  return refs;
}

// The first statement form that writes, looked for in this order: INSERT
// INTO t, UPDATE t SET, DELETE [*] FROM t, SELECT ... INTO t FROM, and the
// designer's DELETE t.*, ... FROM.
std::optional<TableWrite> write_in_tokens(const std::vector<Token>& t) {
  auto at_name = [&](size_t i) { return i < t.size() && names_table(t[i]); };
  // Each form has its own pass over all the tokens, so an INSERT INTO found late in the text wins
  // over an UPDATE found earlier.
  for (size_t i = 0; i + 2 < t.size(); ++i)
    if (is_keyword(t[i], "INSERT") && is_keyword(t[i + 1], "INTO") && at_name(i + 2)) {
      // name_at advances the index it is given, so a copy is passed and the loop keeps its own
      // place.
      size_t j = i + 2;
      TableUse n = name_at(t, j);
      return TableWrite{WriteKind::Insert, n.name, t[i].begin, n.end};
    }
  for (size_t i = 0; i + 2 < t.size(); ++i)
    if (is_keyword(t[i], "UPDATE") && at_name(i + 1)) {
      size_t j = i + 1;
      TableUse n = name_at(t, j);
      // UPDATE counts only when SET follows the name directly; otherwise the search goes on.
      if (j + 1 < t.size() && is_keyword(t[j + 1], "SET"))
        return TableWrite{WriteKind::Update, n.name, t[i].begin, t[j + 1].end};
    }
  for (size_t i = 0; i + 2 < t.size(); ++i) {
    if (!is_keyword(t[i], "DELETE")) continue;
    size_t j = i + 1;
    if (punct_is(t[j], '*')) ++j;
    if (j + 1 < t.size() && is_keyword(t[j], "FROM") && at_name(j + 1)) {
      ++j;
      TableUse n = name_at(t, j);
      return TableWrite{WriteKind::Delete, n.name, t[i].begin, n.end};
    }
  }
  for (size_t i = 0; i < t.size(); ++i) {
    if (!is_keyword(t[i], "SELECT")) continue;
    for (size_t j = i + 1; j + 1 < t.size(); ++j) {
      // An INTO belongs to the nearest SELECT before it. The outer loop reaches the inner SELECT
      // later and tries it in turn.
      if (is_keyword(t[j], "SELECT")) break;
      if (is_keyword(t[j], "INTO") && at_name(j + 1)) {
        size_t k = j + 1;
        TableUse n = name_at(t, k);
        if (k + 1 < t.size() && is_keyword(t[k + 1], "FROM"))
          return TableWrite{WriteKind::MakeTable, n.name, t[i].begin, t[k + 1].end};
      }
    }
  }
  for (size_t i = 0; i + 1 < t.size(); ++i) {
    if (!is_keyword(t[i], "DELETE")) continue;
    std::optional<TableUse> star;
    size_t j = i + 1;
    // Scans the items between DELETE and FROM for a name followed by .* and keeps the last one
    // found.
    for (; j < t.size() && !is_keyword(t[j], "FROM") && t[j].kind != TokenKind::End; ++j) {
      size_t k = j;
      if (names_table(t[j])) {
        TableUse n{t[j].text, t[j].begin, t[j].end};
        if (k + 2 < t.size() && punct_is(t[k + 1], '.') && punct_is(t[k + 2], '*')) star = n;
      }
    }
    if (j + 1 < t.size() && is_keyword(t[j], "FROM") && at_name(j + 1)) {
      size_t k = j + 1;
      TableUse n = name_at(t, k);
      // The starred table takes precedence over the first one after FROM: DELETE b.* FROM a INNER
      // JOIN b ... writes b, though the span still ends at a.
      const std::string table = star ? star->name : n.name;
      return TableWrite{WriteKind::Delete, table, 0, n.end};
    }
  }
  return std::nullopt;
}

}  // namespace

// Tries the parser first and falls back to the tokens when it fails, leaving from_tree false.
StatementTables tables_of(std::string_view sql) {
  const ParseResult parsed = parse(sql);
  if (parsed.ok) return tables_of(parsed.statement);
  StatementTables out;
  LexResult lex = tokenize(sql);  // up to an unterminated literal, if any
  // Comments are dropped because the scans look at neighbouring tokens; one between INSERT and
  // INTO would otherwise hide the pair.
  std::vector<Token> tokens;
  for (auto& k : lex.tokens)
    if (k.kind != TokenKind::Comment) tokens.push_back(std::move(k));
  out.read = reads_in_tokens(tokens);
  out.written = write_in_tokens(tokens);
  return out;
}

}  // namespace tarnwick::access_sql
