// Any byte string as Access SQL: the parser never fails on text, and what
// it reads prints as Access SQL that reads back to the same tree.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "tarnwick/sql/parser.hpp"
#include "tarnwick/sql/printer.hpp"
#include "tarnwick/sql/visitor.hpp"

namespace {

struct CountAll : tarnwick::access_sql::Visitor {
  size_t nodes = 0;
  void on_table(const tarnwick::access_sql::TableExpr&) override { ++nodes; }
  void on_expr(const tarnwick::access_sql::Expr&) override { ++nodes; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarnwick::access_sql;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const ParseResult r = parse(text);
  if (!r.ok) {
    if (r.error.offset > size || r.error.reason.empty()) std::abort();
    describe(r.error, text);
  } else {
    CountAll walker;
    walk(r.statement, walker);
    const std::string printed = print(r.statement);
    const ParseResult again = parse(printed);
    if (!again.ok || dump(again.statement) != dump(r.statement)) {
      std::fprintf(stderr, "printed form does not read back:\n%s\n", printed.c_str());
      std::abort();
    }
  }
  parse_expression(text);
  looks_like_sql(text);
  return 0;
}
