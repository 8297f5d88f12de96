#include "tarnwick/storage/migrate.hpp"

#include <string>
#include <system_error>

#include "tarnwick/common/sqlite.hpp"
#include "tarnwick/common/unicode.hpp"

namespace tarnwick::storage {

const std::string_view MIGRATION_SQL = R"sql(
CREATE TABLE IF NOT EXISTS processes (
  id            INTEGER PRIMARY KEY AUTOINCREMENT,
  name          TEXT NOT NULL UNIQUE,
  description   TEXT,
  color         TEXT,
  display_order INTEGER DEFAULT 0,
  created_at    TEXT DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS object_processes (
  object_id  INTEGER NOT NULL REFERENCES objects(id) ON DELETE CASCADE,
  process_id INTEGER NOT NULL REFERENCES processes(id) ON DELETE CASCADE,
  source     TEXT NOT NULL DEFAULT 'user',
  confidence REAL DEFAULT 1.0,
  rationale  TEXT,
  status     TEXT DEFAULT 'accepted',
  created_at TEXT DEFAULT (datetime('now')),
  PRIMARY KEY (object_id, process_id)
);
CREATE INDEX IF NOT EXISTS idx_obj_proc_obj ON object_processes(object_id);
CREATE INDEX IF NOT EXISTS idx_obj_proc_proc ON object_processes(process_id);
CREATE INDEX IF NOT EXISTS idx_obj_proc_stat ON object_processes(status);
CREATE TABLE IF NOT EXISTS object_descriptions (
  object_id    INTEGER PRIMARY KEY REFERENCES objects(id) ON DELETE CASCADE,
  description  TEXT NOT NULL,
  model        TEXT,
  confidence   REAL,
  generated_at TEXT DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS object_io (
  id          INTEGER PRIMARY KEY AUTOINCREMENT,
  object_id   INTEGER NOT NULL REFERENCES objects(id) ON DELETE CASCADE,
  direction   TEXT NOT NULL CHECK(direction IN ('input','output')),
  mechanism   TEXT NOT NULL,
  target      TEXT,
  evidence    TEXT,
  confidence  REAL NOT NULL DEFAULT 1.0,
  detected_at TEXT DEFAULT (datetime('now'))
);
CREATE INDEX IF NOT EXISTS idx_object_io_obj ON object_io(object_id);
CREATE INDEX IF NOT EXISTS idx_object_io_dir ON object_io(direction, mechanism);
CREATE TABLE IF NOT EXISTS column_io (
  id            INTEGER PRIMARY KEY AUTOINCREMENT,
  object_id     INTEGER NOT NULL REFERENCES objects(id) ON DELETE CASCADE,
  column_name   TEXT,
  source_object TEXT,
  source_column TEXT NOT NULL,
  role          TEXT NOT NULL CHECK(role IN ('output','filter','join','group','order','update','insert')),
  detected_at   TEXT DEFAULT (datetime('now'))
);
CREATE INDEX IF NOT EXISTS idx_column_io_obj ON column_io(object_id);
-- Its readers take an object's rows (the viewer) or all of them; an index by
-- source column, which none used, is not kept (it cost each run a sort).
DROP INDEX IF EXISTS idx_column_io_source;
CREATE TABLE IF NOT EXISTS process_analysis (
  process_id   INTEGER PRIMARY KEY REFERENCES processes(id) ON DELETE CASCADE,
  inputs_md    TEXT,
  outputs_md   TEXT,
  rules_md     TEXT,
  flow_md      TEXT,
  model        TEXT,
  generated_at TEXT DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS migration_rules (
  rule_id      TEXT PRIMARY KEY,
  target       TEXT,
  category     TEXT,
  severity     TEXT,
  title        TEXT,
  advice       TEXT,
  effort_hours REAL
);
CREATE TABLE IF NOT EXISTS migration_issues (
  id           INTEGER PRIMARY KEY,
  target       TEXT NOT NULL,
  object_id    INTEGER NOT NULL REFERENCES objects(id) ON DELETE CASCADE,
  rule_id      TEXT NOT NULL,
  category     TEXT NOT NULL,
  severity     TEXT NOT NULL CHECK (severity IN ('bloquant','a_reprendre','info')),
  effort_hours REAL NOT NULL,
  evidence     TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS idx_migration_issues_target ON migration_issues(target, object_id);
CREATE INDEX IF NOT EXISTS idx_migration_issues_rule ON migration_issues(rule_id);
CREATE TABLE IF NOT EXISTS migration_estimates (
  target      TEXT NOT NULL,
  object_id   INTEGER NOT NULL REFERENCES objects(id) ON DELETE CASCADE,
  base_hours  REAL NOT NULL,
  rule_hours  REAL NOT NULL,
  grade       INTEGER NOT NULL,
  PRIMARY KEY (target, object_id)
);
CREATE TABLE IF NOT EXISTS migration_scenarios (
  target      TEXT NOT NULL,
  scenario    TEXT NOT NULL,
  label       TEXT NOT NULL,
  hours       REAL NOT NULL,
  hours_low   REAL NOT NULL,
  hours_high  REAL NOT NULL,
  assumptions TEXT NOT NULL DEFAULT '',
  PRIMARY KEY (target, scenario)
);
CREATE TABLE IF NOT EXISTS migration_trials (
  id           INTEGER PRIMARY KEY,
  run_at       TEXT NOT NULL,
  object_id    INTEGER REFERENCES objects(id) ON DELETE CASCADE,
  database     TEXT NOT NULL,
  object       TEXT NOT NULL,
  target       TEXT NOT NULL,
  step         TEXT NOT NULL,
  status       TEXT NOT NULL CHECK (status IN ('ok','failed','left_out')),
  message      TEXT NOT NULL DEFAULT '',
  rows_read    INTEGER,
  rows_written INTEGER,
  seconds      REAL NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS migration_trial_checks (
  id             INTEGER PRIMARY KEY,
  run_at         TEXT NOT NULL,
  object_id      INTEGER REFERENCES objects(id) ON DELETE CASCADE,
  database       TEXT NOT NULL,
  object         TEXT NOT NULL,
  column_name    TEXT NOT NULL,
  kind           TEXT NOT NULL,
  equal          INTEGER NOT NULL,
  difference     TEXT NOT NULL DEFAULT '',
  access_count   INTEGER NOT NULL,
  access_nulls   INTEGER NOT NULL,
  access_min     TEXT NOT NULL DEFAULT '',
  access_max     TEXT NOT NULL DEFAULT '',
  access_sum     TEXT NOT NULL DEFAULT '',
  access_digest  TEXT NOT NULL DEFAULT '',
  server_count   INTEGER NOT NULL,
  server_nulls   INTEGER NOT NULL,
  server_min     TEXT NOT NULL DEFAULT '',
  server_max     TEXT NOT NULL DEFAULT '',
  server_sum     TEXT NOT NULL DEFAULT '',
  server_digest  TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS migration_trial_statements (
  id            INTEGER PRIMARY KEY,
  run_at        TEXT NOT NULL,
  object_id     INTEGER REFERENCES objects(id) ON DELETE CASCADE,
  database      TEXT NOT NULL,
  object        TEXT NOT NULL,
  step          TEXT NOT NULL,
  line          INTEGER,
  access_sql    TEXT NOT NULL DEFAULT '',
  pg_sql        TEXT NOT NULL DEFAULT '',
  parameters    TEXT NOT NULL DEFAULT '',
  written_table TEXT NOT NULL DEFAULT '',
  status        TEXT NOT NULL CHECK (status IN ('ok','failed','left_out')),
  trial_rows    INTEGER,
  message       TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS app_families (
  id               INTEGER PRIMARY KEY,
  name             TEXT NOT NULL,
  members          INTEGER NOT NULL,
  master_source_id INTEGER REFERENCES sources(id) ON DELETE CASCADE,
  disposition      TEXT CHECK (disposition IN ('migrer','reecrire','conserver','retirer')),
  wave             INTEGER,
  reasons          TEXT
);
CREATE TABLE IF NOT EXISTS source_families (
  source_id  INTEGER PRIMARY KEY REFERENCES sources(id) ON DELETE CASCADE,
  family_id  INTEGER NOT NULL REFERENCES app_families(id) ON DELETE CASCADE,
  similarity REAL NOT NULL,
  role       TEXT NOT NULL CHECK (role IN ('master','version','copy')),
  rank       INTEGER NOT NULL,
  shared     INTEGER NOT NULL,
  total      INTEGER NOT NULL,
  per_kind   TEXT,
  delta      TEXT
);
CREATE INDEX IF NOT EXISTS idx_source_families_family ON source_families(family_id);
CREATE TABLE IF NOT EXISTS db_links (
  id               INTEGER PRIMARY KEY,
  source_id        INTEGER NOT NULL REFERENCES sources(id) ON DELETE CASCADE,
  object_id        INTEGER REFERENCES objects(id) ON DELETE CASCADE,
  reference        TEXT NOT NULL,
  target_source_id INTEGER REFERENCES sources(id) ON DELETE SET NULL,
  kind             TEXT NOT NULL,
  stored_path      TEXT,
  foreign_name     TEXT,
  server           TEXT,
  database         TEXT,
  resolved_by      TEXT,
  status           TEXT NOT NULL CHECK (status IN ('resolved','stale_path','missing','external')),
  candidates       TEXT
);
CREATE INDEX IF NOT EXISTS idx_db_links_source ON db_links(source_id);
CREATE INDEX IF NOT EXISTS idx_db_links_target ON db_links(target_source_id);
CREATE TABLE IF NOT EXISTS source_usage (
  source_id                 INTEGER PRIMARY KEY REFERENCES sources(id) ON DELETE CASCADE,
  link_role                 TEXT NOT NULL,
  linked_by                 INTEGER NOT NULL DEFAULT 0,
  last_object_update        TEXT,
  objects_dated             INTEGER NOT NULL DEFAULT 0,
  objects_changed_last_year INTEGER NOT NULL DEFAULT 0,
  file_modified             TEXT,
  lock_file                 TEXT,
  lock_modified             TEXT,
  lock_users                TEXT,
  months_idle               INTEGER,
  dormant                   INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS data_profiles (
  id                 INTEGER PRIMARY KEY,
  table_id           INTEGER NOT NULL REFERENCES objects(id) ON DELETE CASCADE,
  object_id          INTEGER REFERENCES objects(id) ON DELETE CASCADE,
  column_name        TEXT NOT NULL,
  data_type          TEXT,
  rows               INTEGER NOT NULL,
  nulls              INTEGER NOT NULL,
  distinct_count     INTEGER NOT NULL,
  distinct_estimated INTEGER NOT NULL DEFAULT 0,
  min_value          TEXT,
  max_value          TEXT,
  min_length         INTEGER,
  max_length         INTEGER,
  mean_length        REAL,
  top_values         TEXT NOT NULL DEFAULT '[]',
  top_estimated      INTEGER NOT NULL DEFAULT 0,
  narrower_type      TEXT,
  empty_share        REAL,
  sampled            INTEGER NOT NULL DEFAULT 0,
  profiled_at        TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_data_profiles_table ON data_profiles(table_id);
CREATE TABLE IF NOT EXISTS data_issues (
  id            INTEGER PRIMARY KEY,
  target        TEXT NOT NULL,
  object_id     INTEGER NOT NULL REFERENCES objects(id) ON DELETE CASCADE,
  column_name   TEXT,
  rule_id       TEXT NOT NULL,
  severity      TEXT NOT NULL CHECK (severity IN ('bloquant','a_reprendre','info')),
  rows_affected INTEGER NOT NULL,
  examples      TEXT NOT NULL DEFAULT '[]',
  message       TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS idx_data_issues_target ON data_issues(target, object_id);
)sql";

void add_missing_columns(sql::Db& db) {
  // Columns added to tables after projects were made with them: added where
  // absent, NULL (unknown) in the rows already there.
  struct Added {
    const char* table;
    const char* column;
    const char* definition;
  };
  static const Added ADDED[] = {
      {"migration_estimates", "upsizing_hours", "REAL"},
      {"migration_estimates", "copy_of", "INTEGER"},
  };
  for (const auto& a : ADDED) {
    auto st = db.prepare(std::string("SELECT 1 FROM pragma_table_info('") + a.table + "') WHERE name = ?");
    st.bind(1, a.column);
    if (st.step()) continue;
    db.exec(std::string("ALTER TABLE ") + a.table + " ADD COLUMN " + a.column + " " + a.definition);
  }
}

std::string process_name_key(std::string_view name) {
  // One space between words (any run of white space or underscores), none
  // around, before normalize_name drops the marks and lower-cases.
  std::string words;
  bool pending = false;
  for (size_t i = 0; i < name.size();) {
    const size_t at = i;
    const char32_t cp = utf8_next(name, i);
    if (cp == U'_' || is_space_cp(cp)) {
      pending = !words.empty();
      continue;
    }
    if (pending) words += ' ';
    pending = false;
    words.append(name.substr(at, i - at));
  }
  return normalize_name(words);
}

std::optional<std::int64_t> find_process_by_name(sql::Db& db, std::string_view name,
                                                 std::optional<std::int64_t> except) {
  const std::string wanted = process_name_key(name);
  auto st = db.prepare("SELECT id, name FROM processes ORDER BY id");
  std::optional<std::int64_t> found;
  while (st.step()) {
    const std::int64_t id = st.int64(0);
    if (except && id == *except) continue;
    const std::string stored = st.opt_text(1).value_or("");
    if (process_name_key(stored) != wanted) continue;
    if (stored == name) return id;  // the exact spelling wins over a look-alike
    if (!found) found = id;
  }
  return found;
}

void accent_default_processes(sql::Db& db) {
  sql::transaction(db, [&] {
    auto rename = db.prepare(
        "UPDATE processes SET name = ?1, description = ?2 WHERE name = ?3 AND description = ?4 "
        "AND NOT EXISTS (SELECT 1 FROM processes p WHERE p.name = ?1 AND p.name <> ?3)");
    for (size_t i = 0; i < DEFAULT_PROCESSES.size(); ++i) {
      const auto& now = DEFAULT_PROCESSES[i];
      const auto& before = UNACCENTED_DEFAULT_PROCESSES[i];
      if (now.name == before.name && now.description == before.description) continue;
      rename.reset();
      rename.bind(1, now.name).bind(2, now.description).bind(3, before.name).bind(4, before.description).run();
    }
    db.prepare("UPDATE processes SET description = ? WHERE description = ?")
        .bind(1, DISCOVERED_PROCESS_DESCRIPTION)
        .bind(2, UNACCENTED_DISCOVERED_PROCESS_DESCRIPTION)
        .run();
  });
}

void migrate_twproj(const std::filesystem::path& path, Console& console) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return;

  sql::Db db(path.string(), /*create=*/false);  // closed by its destructor on every way out
  db.exec(MIGRATION_SQL);
  add_missing_columns(db);
  accent_default_processes(db);

  auto count_st = db.prepare("SELECT count(*) FROM processes");
  count_st.step();
  const std::int64_t count = count_st.int64(0);
  count_st.reset();

  if (count == 0) {
    sql::transaction(db, [&] {
      auto ins = db.prepare("INSERT INTO processes (name, description, color, display_order) VALUES (?, ?, ?, ?)");
      std::int64_t order = 0;
      for (const auto& p : DEFAULT_PROCESSES) {
        ins.reset();
        ins.bind(1, p.name).bind(2, p.description).bind(3, p.color).bind(4, order++).run();
      }
    });
    console.out("[migrate] seed de " + std::to_string(DEFAULT_PROCESSES.size()) + " process par defaut");
  } else {
    console.out("[migrate] " + std::to_string(count) + " process deja presents, skip seed");
  }

  db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

}  // namespace tarnwick::storage
