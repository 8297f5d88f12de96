#pragma once
// Two printed forms of a tree: Access SQL (keywords in capitals, names
// bracketed where written so or where Access needs it, one space between
// words), which parses back to the same tree; and the tree's own form, a
// parenthesised dump without byte spans, used to compare trees.
#include <string>
#include <string_view>
#include <vector>

#include "tarnwick/sql/tree.hpp"

namespace tarnwick::access_sql {

std::string print(const Statement& statement);
std::string print(const Query& query);
std::string print(const Expr& expr);
std::string print(const TableExpr& table);

std::string dump(const Statement& statement);
std::string dump(const Expr& expr);

// A name between brackets ([a b]); between back-quotes when it holds ']'.
std::string quote_name(std::string_view name);
// A string literal in the given mark (' or "), the mark doubled inside.
std::string quote_string(std::string_view text, char quote);
// The parts of a dotted or banged name as Access SQL.
std::string print_name(const std::vector<NamePart>& parts);

}  // namespace tarnwick::access_sql
