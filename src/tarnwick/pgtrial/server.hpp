#pragma once
// The trial on a live PostgreSQL server (libpq): each database's schema is
// created (or replaced when it carries this program's mark), then each step
// of the plan runs in its own savepoint, so one failure stops nothing else.
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tarnwick/pgtrial/plan.hpp"
#include "tarnwick/pgtrial/value_checks.hpp"

namespace tarnwick::pgtrial {

struct TrialRow {
  std::int64_t object_id = 0;  // 0: no project object (schema, relation)
  std::string database, object, target, step;
  std::string status;   // ok, failed, left_out
  std::string message;  // the server's message, or the reason
  std::optional<std::int64_t> rows_read, rows_written;
  double seconds = 0.0;
  std::vector<ColumnCheck> checks;  // step data: each copied column, both sides
  StatementInfo statement;          // steps function, action_query, vba_sql: the statement and its trial
};

struct TrialOptions {
  std::string dsn;
  bool drop = false;  // remove the schemas at the end
  bool check_values = true;  // with data: each column's figures on both sides (off only to measure them)
  // With data: copies one local table's rows into its created table, each
  // value also given to `checker` (the copied columns, in order), and
  // returns (rows read, rows written); throws with a French text on failure.
  // Absent: no data step.
  std::function<std::pair<long long, long long>(const DatabasePlan&, const Table&, const std::string& target,
                                               struct CopySink&, ValueChecker& checker)>
      copy_table;
};

// Where a copy writes: rows in PostgreSQL's text COPY format, one line each.
struct CopySink {
  virtual ~CopySink() = default;
  virtual void put(const std::string& bytes) = 0;
};

// The server could not be reached, or refused the login: the text never
// holds the password.
class ServerUnavailable : public std::runtime_error {
 public:
  enum class Kind { unreachable, authentication, bad_dsn };
  ServerUnavailable(Kind k, const std::string& text) : std::runtime_error(text), kind(k) {}
  Kind kind;
};

// Prepares the program's shared schema (tarnwick_access: created and marked
// when absent, never taken over when it is not ours) with the compatibility
// functions, and returns the schema of the citext type: where it is
// installed, else installed in the shared schema. Empty with `why` (French)
// when the server cannot give it (contrib missing, no right, a shared schema
// of that name that is not ours). Throws ServerUnavailable like run_trial.
std::string citext_schema(const std::string& dsn, std::string& why);

std::vector<TrialRow> run_trial(const std::vector<DatabasePlan>& plan, const TrialOptions& options,
                                const std::function<void(const std::string&)>& progress);

}  // namespace tarnwick::pgtrial
