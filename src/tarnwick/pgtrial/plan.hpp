#pragma once
// The whole translation of an estate as ordered steps: per database, its
// schema, tables, indexes, foreign keys, then views in dependency order. A
// step left out carries its French reason and no statement.
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <map>
#include <unordered_map>

#include "tarnwick/pgtrial/estate.hpp"
#include "tarnwick/pgtrial/query_sql.hpp"

namespace tarnwick::pgtrial {

// A statement of the Access side that the trial carries over as a
// function or tries (a parameter query, an action query, action SQL held in
// VBA): what it was, what it became, what the trial found.
struct StatementInfo {
  std::string access_sql;     // as Access or the code holds it
  std::string pg_sql;         // its PostgreSQL form ($1, $2... for its parameters)
  std::string parameters;     // French: each parameter and its type, or the code it stands for
  std::string written_table;  // the table an action statement writes
  long long line = 0;         // action SQL in code: the line in its module
  std::optional<long long> trial_rows;  // rows the trial call returned, or the dry run touched
};

// Where a trial statement takes its argument n.
inline std::string trial_argument(size_t n) { return "\x01" + std::to_string(n) + "\x02"; }

// What a step does beyond its statements.
struct Routine {
  // Once the statements ran, a trial in a savepoint rolled back: `trial`
  // in order, the last one's figure reported (the rows it touched, or the
  // first field of its first row); `trial_fallback` instead when the server
  // cannot type a parameter of the first. `trial_label`: what the figure
  // counts (French).
  // A trial statement names its argument n as trial_argument(n): the
  // server writes there the value `samples[n-1]` reads from the copied rows
  // (as a literal), or NULL.
  std::vector<std::string> trial, trial_fallback;
  std::vector<std::string> samples;
  std::string trial_label;
  // A crosstab whose columns are read from the data at trial time: the
  // SELECT of its headings, and the view from them.
  std::string headings_sql;
  std::function<QueryTranslation(const std::vector<PivotValue>&)> complete;
  StatementInfo statement;
};

struct Step {
  std::int64_t object_id = 0;  // 0 for the schema and foreign keys
  std::string object;          // Access name (table, query, relation)
  std::string target;          // "schema"."name" as created
  std::string step;            // schema, table, index, default, foreign_key, relation_comment, check, view,
                               // function, action_query, vba_sql
  std::vector<std::string> statements;  // empty when left out
  std::string reason;                   // French, when left out
  std::vector<std::string> notes;       // French: columns left out of a table
  // Run when the statements fail (a table whose generated columns the
  // server refuses: the same table with their values copied instead).
  std::vector<std::string> fallback;
  std::string fallback_note;  // French, added to the result when the fallback ran
  Routine routine;  // functions, dry runs, crosstabs read from the data
};

struct DatabasePlan {
  Database database;  // a copy: the plan outlives the estate it was built from
  std::string schema;
  std::vector<Step> steps;
  std::string text_schema;  // the schema of the citext type, empty when text is PostgreSQL's own
};

// Text columns compare as Access compares them (without case) when
// `citext_schema` names the schema of the citext type (contrib); empty:
// varchar and text, case-sensitive.
struct PlanOptions {
  std::string citext_schema;
};

// The program's own schema for what the trial's schemas share (the citext
// type when the server does not have it yet).
inline constexpr const char* SHARED_SCHEMA = "tarnwick_access";

// The mark a schema of this program carries (its COMMENT).
inline constexpr const char* SCHEMA_MARK = "tarnwick migrate-trial";

// The server's own schemas (public, information_schema, pg_*): a database of
// that name is left out, its schema never created, replaced or dropped.
bool reserved_schema(std::string_view name);

// The database with a table of its own for each multi-valued or attachment
// column (named <table>_<column>: the parent's primary key, then "Value", or
// "FileName", "FileType" and "FileData" for an attachment), a foreign key to
// the parent with cascades; `notes` gets, per parent table, why a column has
// none (no primary key, name taken, a memo's version history).
Database with_child_tables(const Database& d, std::map<std::string, std::vector<std::string>>* notes = nullptr);

std::vector<DatabasePlan> build_plan(const std::vector<Database>& estate, const PlanOptions& options = {});

// CREATE TABLE and its indexes for one table; the columns whose type has no
// faithful mapping are left out and named in `notes`. A calculated column
// whose expression translates is generated by the server (GENERATED ALWAYS
// AS (...) STORED; `fallback` then holds the table with its stored values
// copied instead); a hyperlink gets two generated columns beside it,
// <c>_display and <c>_address.
Step table_step(const std::string& schema, const Table& table, const std::string& citext_schema = {});
std::vector<Step> index_steps(const std::string& schema, const Table& table);
// A relation Access enforces becomes a foreign key (with its cascades); one
// it does not, a comment on the referencing column (step relation_comment).
Step foreign_key_step(const std::string& schema, const ForeignKey& fk);
// Per column: its default value (step default) and its validation rule
// (step check, added after the rows), or the reason either is left out.
std::vector<Step> column_rule_steps(const std::string& schema, const Table& table,
                                    const std::unordered_map<std::string, std::string>& names,
                                    const TableColumns& columns);
// An expression over a table's columns (default value, calculated column),
// and a column's validation rule (its column implicit on the left), in
// PostgreSQL's spelling.
QueryTranslation translate_column_expression(const std::string& expression, const Table& table,
                                             const std::unordered_map<std::string, std::string>& names,
                                             const TableColumns& columns);
QueryTranslation translate_validation_rule(const std::string& rule, const Table& table, const Column& column,
                                           const std::unordered_map<std::string, std::string>& names,
                                           const TableColumns& columns);

// The end of the note a calculated column generated by the server carries.
inline constexpr const char* GENERATED_NOTE = " : generee par PostgreSQL";

// A translated expression in a form PostgreSQL takes for a generated
// column: concat() (not immutable) spelled with || over coalesce(x::text, '').
std::string immutable_form(const std::string& sql);

// The plan as one SQL script (left-out objects as comments with their reason).
void write_script(const std::vector<DatabasePlan>& plan, std::ostream& out);

}  // namespace tarnwick::pgtrial
