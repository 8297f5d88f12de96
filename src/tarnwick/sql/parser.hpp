#pragma once
// The parser of Access SQL: one statement (with its PARAMETERS clause and an
// optional closing ';') to a tree. A text that is not Access SQL gives the
// byte offset where reading stopped and a French reason; nothing throws.
#include <string>
#include <string_view>

#include "tarnwick/sql/lexer.hpp"
#include "tarnwick/sql/tree.hpp"

namespace tarnwick::access_sql {

struct ParseResult {
  bool ok = false;
  Statement statement;
  SyntaxError error;  // when not ok
};

ParseResult parse(std::string_view sql);

// One expression alone (a control source after its '=', a condition).
struct ExpressionResult {
  bool ok = false;
  ExprPtr expr;
  SyntaxError error;
};
ExpressionResult parse_expression(std::string_view text);

// A pass-through query's text: server SQL, kept whole, not read.
Statement pass_through(std::string_view text);

// "position 12 : FROM attendu" with the position in characters, from 1.
std::string describe(const SyntaxError& error, std::string_view sql);

// True when a record or row source is SQL rather than a table or query
// name or a value list: it starts with SELECT, TRANSFORM or PARAMETERS
// (after white space and opening parentheses).
bool looks_like_sql(std::string_view source);

}  // namespace tarnwick::access_sql
