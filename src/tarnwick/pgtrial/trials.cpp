#include "tarnwick/pgtrial/trials.hpp"

#include "tarnwick/common/clock.hpp"
#include "tarnwick/storage/migrate.hpp"

namespace tarnwick::pgtrial {

void save_trials(sql::Db& db, const std::vector<TrialRow>& rows) {
  db.exec(storage::MIGRATION_SQL);
  const std::string at = now_iso();
  sql::transaction(db, [&] {
    db.exec("DELETE FROM migration_trials");
    auto ins = db.prepare(
        "INSERT INTO migration_trials (run_at, object_id, database, object, target, step, status, message, rows_read, "
        "rows_written, seconds) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    for (const auto& r : rows) {
      ins.reset();
      ins.bind(1, at);
      if (r.object_id > 0) ins.bind(2, r.object_id);
      else ins.bind_null(2);
      ins.bind(3, r.database).bind(4, r.object).bind(5, r.target).bind(6, r.step).bind(7, r.status).bind(8, r.message);
      ins.bind(9, r.rows_read).bind(10, r.rows_written).bind(11, r.seconds);
      ins.run();
    }
    db.exec("DELETE FROM migration_trial_checks");
    auto check = db.prepare(
        "INSERT INTO migration_trial_checks (run_at, object_id, database, object, column_name, kind, equal, difference, "
        "access_count, access_nulls, access_min, access_max, access_sum, access_digest, server_count, server_nulls, "
        "server_min, server_max, server_sum, server_digest) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
        "?, ?)");
    for (const auto& r : rows)
      for (const auto& c : r.checks) {
        check.reset();
        check.bind(1, at);
        if (r.object_id > 0) check.bind(2, r.object_id);
        else check.bind_null(2);
        check.bind(3, r.database).bind(4, r.object).bind(5, c.column).bind(6, std::string(check_kind_name(c.kind)));
        check.bind(7, static_cast<std::int64_t>(c.equal ? 1 : 0)).bind(8, c.difference);
        int at_field = 9;
        for (const ColumnStats* s : {&c.access, &c.server}) {
          check.bind(at_field, static_cast<std::int64_t>(s->count));
          check.bind(at_field + 1, static_cast<std::int64_t>(s->nulls));
          check.bind(at_field + 2, s->min);
          check.bind(at_field + 3, s->max);
          check.bind(at_field + 4, s->sum);
          check.bind(at_field + 5, s->digest);
          at_field += 6;
        }
        check.run();
      }
    db.exec("DELETE FROM migration_trial_statements");
    auto statement = db.prepare(
        "INSERT INTO migration_trial_statements (run_at, object_id, database, object, step, line, access_sql, pg_sql, "
        "parameters, written_table, status, trial_rows, message) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    for (const auto& r : rows) {
      const StatementInfo& s = r.statement;
      if (s.access_sql.empty()) continue;
      statement.reset();
      statement.bind(1, at);
      if (r.object_id > 0) statement.bind(2, r.object_id);
      else statement.bind_null(2);
      statement.bind(3, r.database).bind(4, r.object).bind(5, r.step);
      if (s.line > 0) statement.bind(6, static_cast<std::int64_t>(s.line));
      else statement.bind_null(6);
      statement.bind(7, s.access_sql).bind(8, s.pg_sql).bind(9, s.parameters).bind(10, s.written_table);
      statement.bind(11, r.status);
      if (s.trial_rows) statement.bind(12, static_cast<std::int64_t>(*s.trial_rows));
      else statement.bind_null(12);
      statement.bind(13, r.message);
      statement.run();
    }
  });
}

void for_each_trial_statement(const sql::Db& db, const std::function<void(const TrialRow&)>& row) {
  if (!db.table_exists("migration_trial_statements")) return;
  auto st = db.prepare(
      "SELECT ifnull(object_id, 0), database, object, step, status, message, ifnull(line, 0), access_sql, pg_sql, "
      "parameters, written_table, trial_rows FROM migration_trial_statements ORDER BY database, "
      "CASE step WHEN 'function' THEN 0 WHEN 'action_query' THEN 1 ELSE 2 END, object, id");
  while (st.step()) {
    TrialRow r;
    r.object_id = st.int64(0);
    r.database = st.text(1);
    r.object = st.text(2);
    r.step = st.text(3);
    r.status = st.text(4);
    r.message = st.text(5);
    r.statement.line = st.int64(6);
    r.statement.access_sql = st.text(7);
    r.statement.pg_sql = st.text(8);
    r.statement.parameters = st.text(9);
    r.statement.written_table = st.text(10);
    r.statement.trial_rows = st.opt_int64(11);
    row(r);
  }
}

namespace {

// Failed first, then left out, then the rest; within a status by database,
// in the order the run takes the steps, then by object.
constexpr const char* ROW_ORDER =
    " ORDER BY CASE status WHEN 'failed' THEN 0 WHEN 'left_out' THEN 1 ELSE 2 END, database, "
    "CASE step WHEN 'database' THEN 0 WHEN 'schema' THEN 1 WHEN 'table' THEN 2 WHEN 'index' THEN 3 "
    "WHEN 'default' THEN 4 WHEN 'data' THEN 5 WHEN 'foreign_key' THEN 6 WHEN 'relation_comment' THEN 7 "
    "WHEN 'check' THEN 8 WHEN 'view' THEN 9 WHEN 'function' THEN 10 WHEN 'action_query' THEN 11 "
    "WHEN 'vba_sql' THEN 12 ELSE 13 END, object, id";

constexpr const char* ROW_COLUMNS =
    "SELECT ifnull(object_id, 0), database, object, target, step, status, message, rows_read, rows_written, seconds "
    "FROM migration_trials";

TrialRow row_of(const sql::Stmt& st) {
  TrialRow r;
  r.object_id = st.int64(0);
  r.database = st.text(1);
  r.object = st.text(2);
  r.target = st.text(3);
  r.step = st.text(4);
  r.status = st.text(5);
  r.message = st.text(6);
  r.rows_read = st.opt_int64(7);
  r.rows_written = st.opt_int64(8);
  r.seconds = st.real(9);
  return r;
}

}  // namespace

TrialFigures read_trial_figures(const sql::Db& db, std::size_t max_not_created) {
  TrialFigures f;
  if (!db.table_exists("migration_trials")) return f;
  auto counts = db.prepare("SELECT step, status, count(*), max(run_at) FROM migration_trials GROUP BY step, status");
  while (counts.step()) {
    f.present = true;
    const std::string step = counts.text(0), status = counts.text(1);
    const long long n = counts.int64(2);
    if (counts.text(3) > f.run_at) f.run_at = counts.text(3);
    auto add = [&](long long& all, long long& ran) {
      all += n;
      if (status == "ok") ran += n;
    };
    if (step == "table") add(f.tables, f.tables_created);
    if (step == "data") add(f.copies, f.copies_equal);
    if (step == "view") add(f.views, f.views_created);
    if (step == "foreign_key") add(f.relations, f.relations_created);
    if (step == "function") add(f.functions, f.functions_created);
    if (step == "action_query") add(f.action_queries, f.action_queries_tried);
    if (step == "vba_sql") add(f.code_statements, f.code_statements_tried);
    if (status == "failed") f.failed += n;
    if (status == "left_out") f.left_out += n;
  }
  if (db.table_exists("migration_trial_checks")) {
    auto checks = db.prepare("SELECT count(*), ifnull(sum(equal), 0) FROM migration_trial_checks");
    if (checks.step()) f.columns_checked = checks.int64(0), f.columns_equal = checks.int64(1);
  }
  if (max_not_created == 0) return f;
  auto st = db.prepare(std::string(ROW_COLUMNS) + " WHERE status <> 'ok'" + ROW_ORDER + " LIMIT ?");
  st.bind(1, static_cast<std::int64_t>(max_not_created));
  while (st.step()) f.not_created.push_back(row_of(st));
  return f;
}

void for_each_trial_row(const sql::Db& db, const std::function<void(const TrialRow&)>& row) {
  if (!db.table_exists("migration_trials")) return;
  auto st = db.prepare(std::string(ROW_COLUMNS) + ROW_ORDER);
  while (st.step()) row(row_of(st));
}

void for_each_column_difference(const sql::Db& db,
                                const std::function<void(const std::string&, const std::string&, const std::string&,
                                                         const std::string&)>& row) {
  if (!db.table_exists("migration_trial_checks")) return;
  auto st = db.prepare(
      "SELECT database, object, column_name, difference FROM migration_trial_checks WHERE equal = 0 ORDER BY database, "
      "object, id");
  while (st.step()) row(st.text(0), st.text(1), st.text(2), st.text(3));
}

void for_each_column_check(const sql::Db& db,
                           const std::function<void(const std::string& database, const std::string& table,
                                                    const ColumnCheck& check)>& row) {
  if (!db.table_exists("migration_trial_checks")) return;
  auto st = db.prepare(
      "SELECT database, object, column_name, kind, equal, difference, access_count, access_nulls, access_min, access_max, "
      "access_sum, access_digest, server_count, server_nulls, server_min, server_max, server_sum, server_digest FROM "
      "migration_trial_checks ORDER BY equal, database, object, id");
  static const CheckKind KINDS[] = {CheckKind::integer, CheckKind::exact, CheckKind::real,  CheckKind::float8, CheckKind::date,
                                    CheckKind::boolean, CheckKind::text,  CheckKind::uuid, CheckKind::bytes};
  while (st.step()) {
    ColumnCheck c;
    c.column = st.text(2);
    for (const auto k : KINDS)
      if (st.text(3) == check_kind_name(k)) c.kind = k;
    c.equal = st.int64(4) != 0;
    c.difference = st.text(5);
    for (int side = 0; side < 2; ++side) {
      ColumnStats& s = side ? c.server : c.access;
      const int at = 6 + 6 * side;
      s.count = st.int64(at), s.nulls = st.int64(at + 1);
      s.min = st.text(at + 2), s.max = st.text(at + 3), s.sum = st.text(at + 4), s.digest = st.text(at + 5);
    }
    row(st.text(0), st.text(1), c);
  }
}

std::string trial_step_label(const std::string& step) {
  if (step == "database") return "Base";
  if (step == "schema") return "Schema";
  if (step == "table") return "Table";
  if (step == "index") return "Index";
  if (step == "data") return "Donnees";
  if (step == "foreign_key") return "Relation";
  if (step == "view") return "Vue";
  if (step == "default") return "Valeur par defaut";
  if (step == "check") return "Regle de validation";
  if (step == "relation_comment") return "Relation (commentaire)";
  if (step == "function") return "Fonction (requete parametree)";
  if (step == "action_query") return "Requete action (essai annule)";
  if (step == "vba_sql") return "SQL action du code (essai annule)";
  return step;
}

std::string trial_status_label(const std::string& status) {
  if (status == "ok") return "reussi";
  if (status == "failed") return "echec";
  if (status == "left_out") return "laisse de cote";
  return status;
}

}  // namespace tarnwick::pgtrial
