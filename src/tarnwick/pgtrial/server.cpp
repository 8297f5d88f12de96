#include "tarnwick/pgtrial/server.hpp"

#include <libpq-fe.h>

#include <chrono>
#include <memory>

#include "tarnwick/common/unicode.hpp"
#include "tarnwick/pgtrial/compat.hpp"
#include "tarnwick/pgtrial/names.hpp"
#include "tarnwick/pgtrial/types.hpp"

namespace tarnwick::pgtrial {

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

std::string first_line(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

class Connection {
 public:
  explicit Connection(const std::string& dsn) {
    char* err = nullptr;
    PQconninfoOption* parsed = PQconninfoParse(dsn.c_str(), &err);
    if (!parsed) {
      std::string text = err ? hide_dsn_password(first_line(err), dsn) : std::string("format inconnu");
      PQfreemem(err);
      throw ServerUnavailable(ServerUnavailable::Kind::bad_dsn,
                              "chaine de connexion illisible (" + mask_dsn(dsn) + ") : " + text);
    }
    PQconninfoFree(parsed);
    conn_ = PQconnectdb(dsn.c_str());
    if (PQstatus(conn_) != CONNECTION_OK) {
      const std::string msg = hide_dsn_password(first_line(PQerrorMessage(conn_)), dsn);
      const std::string low = tarnwick::ascii_lower(msg);
      const bool auth = low.find("authentication") != std::string::npos || low.find("password") != std::string::npos ||
                        low.find("role \"") != std::string::npos || low.find("pg_hba.conf") != std::string::npos;
      PQfinish(conn_);
      conn_ = nullptr;
      if (low.find("database \"") != std::string::npos && low.find("does not exist") != std::string::npos)
        throw ServerUnavailable(ServerUnavailable::Kind::unreachable,
                                "base PostgreSQL introuvable sur le serveur (" + mask_dsn(dsn) + ") : " + msg);
      if (auth)
        throw ServerUnavailable(ServerUnavailable::Kind::authentication,
                                "authentification refusee par le serveur PostgreSQL (" + mask_dsn(dsn) + ") : " + msg);
      throw ServerUnavailable(ServerUnavailable::Kind::unreachable,
                              "serveur PostgreSQL injoignable (" + mask_dsn(dsn) + ") : " + msg);
    }
    PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
    exec("SET client_encoding TO 'UTF8'");
  }
  ~Connection() {
    if (conn_) PQfinish(conn_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs one statement; returns the error's primary message, empty when it ran.
  std::string try_exec(const std::string& sql) {
    std::unique_ptr<PGresult, decltype(&PQclear)> r(PQexec(conn_, sql.c_str()), &PQclear);
    const auto st = PQresultStatus(r.get());
    if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) return {};
    const char* primary = PQresultErrorField(r.get(), PG_DIAG_MESSAGE_PRIMARY);
    std::string msg = primary ? primary : first_line(PQerrorMessage(conn_));
    return msg.empty() ? std::string("erreur sans message") : msg;
  }
  void exec(const std::string& sql) {
    if (auto e = try_exec(sql); !e.empty()) throw std::runtime_error(e);
  }
  // First column of the first row of a query with text parameters; nullopt
  // when no row or NULL.
  std::optional<std::string> scalar(const std::string& sql, const std::vector<std::string>& params) {
    std::vector<const char*> values;
    for (const auto& p : params) values.push_back(p.c_str());
    std::unique_ptr<PGresult, decltype(&PQclear)> r(
        PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0),
        &PQclear);
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) throw std::runtime_error(first_line(PQerrorMessage(conn_)));
    if (PQntuples(r.get()) == 0 || PQgetisnull(r.get(), 0, 0)) return std::nullopt;
    return std::string(PQgetvalue(r.get(), 0, 0));
  }
  // Each value of the first column of a query, and whether it is a number;
  // returns the server's error, empty when it ran.
  std::string column_values(const std::string& sql, std::vector<PivotValue>& values) {
    std::unique_ptr<PGresult, decltype(&PQclear)> r(PQexec(conn_, sql.c_str()), &PQclear);
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) {
      const char* primary = PQresultErrorField(r.get(), PG_DIAG_MESSAGE_PRIMARY);
      return primary ? primary : first_line(PQerrorMessage(conn_));
    }
    // int2, int4, int8, float4, float8, numeric
    const Oid type = PQftype(r.get(), 0);
    const bool number = type == 21 || type == 23 || type == 20 || type == 700 || type == 701 || type == 1700;
    for (int i = 0; i < PQntuples(r.get()); ++i)
      if (PQgetisnull(r.get(), i, 0)) values.push_back({{}, false, true});
      else values.push_back({PQgetvalue(r.get(), i, 0), number, false});
    return {};
  }
  // Runs one statement; its figure in `figure` (the first field of its
  // first row, else the rows the command touched). Returns the error.
  std::string figure_of(const std::string& sql, std::optional<long long>& figure) {
    std::unique_ptr<PGresult, decltype(&PQclear)> r(PQexec(conn_, sql.c_str()), &PQclear);
    const auto st = PQresultStatus(r.get());
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
      const char* primary = PQresultErrorField(r.get(), PG_DIAG_MESSAGE_PRIMARY);
      std::string msg = primary ? primary : first_line(PQerrorMessage(conn_));
      return msg.empty() ? std::string("erreur sans message") : msg;
    }
    figure.reset();
    const char* text = nullptr;
    if (st == PGRES_TUPLES_OK && PQntuples(r.get()) > 0 && PQnfields(r.get()) > 0 && !PQgetisnull(r.get(), 0, 0))
      text = PQgetvalue(r.get(), 0, 0);
    else if (st == PGRES_COMMAND_OK)
      text = PQcmdTuples(r.get());
    if (text && *text) {
      try {
        figure = std::stoll(text);
      } catch (const std::exception&) {
      }
    }
    return {};
  }
  PGconn* raw() { return conn_; }
  bool ok() const { return PQstatus(conn_) == CONNECTION_OK; }

 private:
  PGconn* conn_ = nullptr;
};

class CopyIn : public CopySink {
 public:
  explicit CopyIn(PGconn* c) : c_(c) {}
  void put(const std::string& bytes) override {
    if (PQputCopyData(c_, bytes.data(), static_cast<int>(bytes.size())) != 1)
      throw std::runtime_error(first_line(PQerrorMessage(c_)));
  }

 private:
  PGconn* c_;
};

// Ends a COPY: with an error text, aborts it. Returns the server's error, or
// empty.
std::string end_copy(PGconn* c, const char* abort_text) {
  PQputCopyEnd(c, abort_text);
  std::string err;
  while (PGresult* r = PQgetResult(c)) {
    if (PQresultStatus(r) != PGRES_COMMAND_OK && err.empty()) {
      const char* primary = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
      err = primary ? primary : first_line(PQerrorMessage(c));
    }
    PQclear(r);
  }
  return err;
}

constexpr const char* HEADINGS_FROM_DATA = "colonnes lues dans les données au moment de l'essai";

// A step's trial once its statements ran: a function called once, an
// action run once, in a savepoint rolled back whatever happens (so nothing
// it changed stays); the figure and the outcome go to the row.
void try_routine(Connection& conn, const Routine& routine, TrialRow& r) {
  // The arguments: a value of the column each parameter is compared with,
  // read from the copied rows; Null where there is none.
  std::vector<std::optional<std::string>> values(routine.samples.size());
  conn.exec("SAVEPOINT samples");
  try {
    for (size_t i = 0; i < routine.samples.size(); ++i)
      if (!routine.samples[i].empty()) values[i] = conn.scalar(routine.samples[i], {});
    conn.exec("RELEASE SAVEPOINT samples");
  } catch (const std::exception&) {
    conn.exec("ROLLBACK TO SAVEPOINT samples");
    values.assign(values.size(), std::nullopt);
  }
  auto with_values = [&](std::string st) {
    for (size_t at = st.find('\x01'); at != std::string::npos; at = st.find('\x01', at)) {
      const size_t end = st.find('\x02', at);
      if (end == std::string::npos) break;
      const std::string digits = st.substr(at + 1, end - at - 1);
      if (digits.empty() || digits.size() > 6 || digits.find_first_not_of("0123456789") != std::string::npos) {
        at = end;  // not an argument's mark
        continue;
      }
      const size_t n = std::stoul(digits);
      const std::string v = n >= 1 && n <= values.size() && values[n - 1] ? quote_literal(*values[n - 1]) : "NULL";
      st.replace(at, end + 1 - at, v);
      at += v.size();
    }
    return st;
  };
  auto attempt = [&](const std::vector<std::string>& statements, std::string& error) {
    conn.exec("SAVEPOINT trial");
    error.clear();
    for (const auto& st : statements)
      if (error = conn.figure_of(with_values(st), r.statement.trial_rows); !error.empty()) break;
    conn.exec("ROLLBACK TO SAVEPOINT trial");
    bool prepared = false;
    for (const auto& st : statements) prepared = prepared || st.rfind("PREPARE ", 0) == 0;
    if (prepared) conn.exec("DEALLOCATE ALL");  // prepared statements outlive a rollback
  };
  std::string error;
  attempt(routine.trial, error);
  if (!error.empty() && !routine.trial_fallback.empty() && error.find("could not determine data type") != std::string::npos)
    attempt(routine.trial_fallback, error);
  std::string arguments;
  for (size_t i = 0; i < values.size(); ++i) {
    std::string v = values[i] ? quote_literal(values[i]->size() > 40 ? values[i]->substr(0, 40) + "..." : *values[i])
                              : std::string("NULL");
    arguments += (i ? ", $" : " ($") + std::to_string(i + 1) + " = " + v + (i + 1 == values.size() ? ")" : "");
  }
  const std::string created = r.step == "vba_sql" ? "" : "fonction creee ; ";
  if (!error.empty()) {
    // The step's savepoint is rolled back: a function that does not run is not kept.
    r.status = "failed";
    r.statement.trial_rows.reset();
    r.message = (r.step == "vba_sql" ? "" : "fonction non gardee : ") + routine.trial_label + arguments +
                " en echec : " + error;
    return;
  }
  if (!r.statement.trial_rows) {  // a definition touches no rows
    r.message = created + routine.trial_label + arguments + " : reussi";
    return;
  }
  const std::string n = std::to_string(*r.statement.trial_rows);
  r.message = created + routine.trial_label + arguments + " : " + n +
              (r.step == "function" ? " lignes rendues" : " lignes touchees");
}

// The objects of another schema that depend on an object of the schema
// `oid`, as the server describes them (at most five), or nullopt: what DROP
// SCHEMA ... CASCADE would take with it outside the schema. Sub-objects
// (rules, triggers, column defaults, constraints) belong to their table.
constexpr const char* OUTSIDE_DEPENDENTS = R"(
WITH inside(classid, objid) AS (
  SELECT 'pg_namespace'::regclass::oid, $1::oid
  UNION ALL SELECT 'pg_class'::regclass::oid, oid FROM pg_class WHERE relnamespace = $1::oid
  UNION ALL SELECT 'pg_type'::regclass::oid, oid FROM pg_type WHERE typnamespace = $1::oid
  UNION ALL SELECT 'pg_proc'::regclass::oid, oid FROM pg_proc WHERE pronamespace = $1::oid
  UNION ALL SELECT 'pg_constraint'::regclass::oid, oid FROM pg_constraint WHERE connamespace = $1::oid
  UNION ALL SELECT 'pg_rewrite'::regclass::oid, r.oid FROM pg_rewrite r JOIN pg_class c ON c.oid = r.ev_class
            WHERE c.relnamespace = $1::oid
  UNION ALL SELECT 'pg_trigger'::regclass::oid, t.oid FROM pg_trigger t JOIN pg_class c ON c.oid = t.tgrelid
            WHERE c.relnamespace = $1::oid
  UNION ALL SELECT 'pg_attrdef'::regclass::oid, a.oid FROM pg_attrdef a JOIN pg_class c ON c.oid = a.adrelid
            WHERE c.relnamespace = $1::oid
), outside AS (
  SELECT DISTINCT CASE WHEN d.classid = 'pg_rewrite'::regclass::oid
                       THEN (SELECT pg_describe_object('pg_class'::regclass, r.ev_class, 0) FROM pg_rewrite r WHERE r.oid = d.objid)
                       ELSE pg_describe_object(d.classid, d.objid, d.objsubid) END AS what
  FROM pg_depend d
  WHERE d.deptype IN ('n', 'a', 'P', 'S')
    AND (d.refclassid, d.refobjid) IN (SELECT classid, objid FROM inside)
    AND (d.classid, d.objid) NOT IN (SELECT classid, objid FROM inside)
)
SELECT string_agg(what, ', ' ORDER BY what) FROM (SELECT what FROM outside ORDER BY what LIMIT 5) five)";

// Drops a schema of this program and what it holds, never more: in one
// transaction its relations are locked (no view or foreign key can be added
// on them meanwhile), then the drop is refused when an object of another
// schema depends on one of them. Returns the reason it was not dropped,
// empty once dropped.
std::string drop_own_schema(Connection& conn, const std::string& schema) {
  if (auto e = conn.try_exec("BEGIN"); !e.empty()) return e;
  std::string failure;
  try {
    const auto oid = conn.scalar("SELECT oid::text FROM pg_namespace WHERE nspname = $1", {schema});
    if (!oid) {
      conn.exec("ROLLBACK");
      return {};
    }
    const auto relations = conn.scalar(
        "SELECT string_agg(format('%I.%I', n.nspname, c.relname), ', ') FROM pg_class c "
        "JOIN pg_namespace n ON n.oid = c.relnamespace WHERE n.oid = $1::oid AND c.relkind IN ('r', 'v', 'm', 'p', 'f')",
        {*oid});
    if (relations) conn.exec("LOCK TABLE " + *relations + " IN ACCESS EXCLUSIVE MODE");
    if (const auto outside = conn.scalar(OUTSIDE_DEPENDENTS, {*oid}))
      failure = "des objets d'autres schemas en dependent (" + *outside + ") : laisse intact";
    else
      failure = conn.try_exec("DROP SCHEMA " + quote_ident(schema) + " CASCADE");
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (failure.empty()) failure = conn.try_exec("COMMIT");
  else conn.try_exec("ROLLBACK");
  return failure;
}

}  // namespace

std::string citext_schema(const std::string& dsn, std::string& why) {
  Connection conn(dsn);
  // The program's shared schema: created and marked when absent, never
  // taken over when it is not ours; the compatibility functions in it.
  const auto mark = conn.scalar("SELECT coalesce(obj_description(oid, 'pg_namespace'), '') FROM pg_namespace WHERE nspname = $1",
                                {SHARED_SCHEMA});
  const bool ours = !mark || *mark == SCHEMA_MARK;
  if (ours) {
    std::string e = conn.try_exec("BEGIN");
    if (e.empty() && !mark) e = conn.try_exec(std::string("CREATE SCHEMA ") + quote_ident(SHARED_SCHEMA));
    if (e.empty() && !mark)
      e = conn.try_exec(std::string("COMMENT ON SCHEMA ") + quote_ident(SHARED_SCHEMA) + " IS " + quote_literal(SCHEMA_MARK));
    for (const auto& st : compat_statements(SHARED_SCHEMA))
      if (e.empty()) e = conn.try_exec(st);
    if (e.empty()) e = conn.try_exec("COMMIT");
    if (!e.empty()) {
      conn.try_exec("ROLLBACK");
      why = std::string("schema ") + SHARED_SCHEMA + " non cree : " + e;
    }
  }
  const char* where =
      "SELECT n.nspname FROM pg_extension e JOIN pg_namespace n ON n.oid = e.extnamespace WHERE e.extname = 'citext'";
  if (auto s = conn.scalar(where, {})) return *s;
  if (!ours) {
    why = std::string("schema ") + SHARED_SCHEMA + " existant mais pas celui du programme";
    return {};
  }
  if (!conn.scalar("SELECT 1 FROM pg_available_extensions WHERE name = 'citext'", {})) {
    why = "extension citext absente du serveur (paquet contrib de PostgreSQL)";
    return {};
  }
  if (auto e = conn.try_exec(std::string("CREATE EXTENSION citext SCHEMA ") + quote_ident(SHARED_SCHEMA)); !e.empty()) {
    why = "extension citext non installee : " + e;
    return {};
  }
  return SHARED_SCHEMA;
}

std::vector<TrialRow> run_trial(const std::vector<DatabasePlan>& plan, const TrialOptions& options,
                                const std::function<void(const std::string&)>& progress) {
  Connection conn(options.dsn);
  std::vector<TrialRow> rows;
  std::vector<std::string> ours;  // schemas created by this run
  for (const auto& p : plan) {
    // A statement outside the savepoints failing (the connection lost, a
    // transaction refused) ends this database; the rows so far are kept.
    try {
      const std::string& name = p.database.name;
      auto row_of = [&](const Step& s) {
        TrialRow r{s.object_id, name, s.object, s.target, s.step, "ok", {}, {}, {}, 0.0, {}, s.routine.statement};
        return r;
      };
      // The schema: ours (marked, owned by the login) is replaced, any other
      // is left alone, even empty: a schema the program did not create is
      // never taken over.
      const auto start = Clock::now();
      const auto& schema_step = p.steps.front();
      TrialRow schema_row = row_of(schema_step);
      bool taken = false;
      for (const auto& o : ours) taken = taken || o == p.schema;
      const auto exists = conn.scalar("SELECT oid::text FROM pg_namespace WHERE nspname = $1", {p.schema});
      if (!schema_step.reason.empty()) {
        schema_row.status = "left_out";
        schema_row.message = schema_step.reason;
      } else if (taken) {
        // Two databases of the same name: the second never replaces the first.
        schema_row.status = "failed";
        schema_row.message = "le schema " + p.schema + " vient d'etre cree pour une autre base du meme nom : laisse intact";
      } else if (exists) {
        const auto mark = conn.scalar("SELECT obj_description($1::oid, 'pg_namespace')", {*exists});
        const auto owned = conn.scalar(
            "SELECT (nspowner = (SELECT oid FROM pg_roles WHERE rolname = current_user))::text FROM pg_namespace "
            "WHERE oid = $1::oid",
            {*exists});
        if (!mark || *mark != SCHEMA_MARK) {
          schema_row.status = "failed";
          schema_row.message = "le schema " + p.schema +
                               " existe deja et n'est pas marque comme celui du programme : laisse intact";
        } else if (!owned || *owned != "true") {
          schema_row.status = "failed";
          schema_row.message = "le schema " + p.schema +
                               " porte la marque du programme mais appartient a un autre role : laisse intact";
        } else if (auto e = drop_own_schema(conn, p.schema); !e.empty()) {
          schema_row.status = "failed";
          schema_row.message = "schema precedent du programme non supprime : " + e;
        }
      }
      if (schema_row.status == "ok") {
        conn.exec("BEGIN");
        for (const auto& st : schema_step.statements)
          if (auto e = conn.try_exec(st); !e.empty() && schema_row.status == "ok") {
            schema_row.status = "failed";
            schema_row.message = e;
          }
        if (schema_row.status == "ok") {
          conn.exec("COMMIT");
          ours.push_back(p.schema);
        } else {
          conn.exec("ROLLBACK");
        }
      }
      schema_row.seconds = since(start);
      rows.push_back(schema_row);
      if (schema_row.status != "ok") {
        progress("[migrate-trial] base " + name + " : " + schema_row.message);
        continue;
      }

      int tables = 0, tables_ok = 0, views = 0, views_ok = 0, copies = 0, copies_equal = 0, routines = 0, routines_ok = 0;
      size_t columns = 0, columns_equal = 0;
      // Steps of some kinds, in one transaction, each in its own savepoint.
      auto run_steps = [&](auto wanted) {
        conn.exec("BEGIN");
        conn.exec("SELECT set_config('search_path', " +
                  quote_literal(quote_ident(p.schema) + (p.text_schema.empty() ? "" : ", " + quote_ident(p.text_schema))) +
                  " || ', public', true)");
        for (size_t i = 1; i < p.steps.size(); ++i) {
          const Step& s = p.steps[i];
          if (!wanted(s.step)) continue;
          TrialRow r = row_of(s);
          if (s.step == "table") ++tables;
          if (s.step == "view") ++views;
          if (s.step == "function" || s.step == "action_query" || s.step == "vba_sql") ++routines;
          if (!s.reason.empty()) {
            r.status = "left_out";
            r.message = s.reason;
            rows.push_back(std::move(r));
            continue;
          }
          const auto t0 = Clock::now();
          conn.exec("SAVEPOINT step");
          std::vector<std::string> statements = s.statements;
          if (!s.routine.headings_sql.empty()) {
            // A crosstab's columns, read from the copied rows now.
            std::vector<PivotValue> headings;
            std::string e = conn.column_values(s.routine.headings_sql, headings);
            if (e.empty()) {
              const QueryTranslation view = s.routine.complete(headings);
              if (view.ok) statements.push_back(view.sql);
              else e = view.reason;
              r.message = std::string(HEADINGS_FROM_DATA) + " (" + std::to_string(headings.size()) + ")";
            }
            if (!e.empty()) {
              r.status = "failed";
              r.message = std::string(HEADINGS_FROM_DATA) + " : " + e;
            }
          }
          for (const auto& st : statements)
            if (r.status != "ok") {
              break;
            } else if (auto e = conn.try_exec(st); !e.empty()) {
              r.status = "failed";
              r.message = e;
              break;
            }
          bool fell_back = false;
          if (r.status != "ok" && !s.fallback.empty()) {
            // The step's plainer form (a table with its calculated values
            // copied rather than generated).
            conn.exec("ROLLBACK TO SAVEPOINT step");
            std::string e;
            for (const auto& st : s.fallback)
              if (e.empty()) e = conn.try_exec(st);
            if (e.empty()) {
              r.status = "ok";
              r.message = s.fallback_note + " (" + r.message + ")";
              fell_back = true;
            }
          }
          if (r.status == "ok" && !s.routine.trial.empty()) try_routine(conn, s.routine, r);
          conn.exec(r.status == "ok" ? "RELEASE SAVEPOINT step" : "ROLLBACK TO SAVEPOINT step");
          if (r.status == "ok") {
            if (s.step == "table") ++tables_ok;
            if (s.step == "view") ++views_ok;
            if (s.step == "function" || s.step == "action_query" || s.step == "vba_sql") ++routines_ok;
          }
          for (const auto& n : s.notes)
            if (!fell_back || n.find(GENERATED_NOTE) == std::string::npos)
              r.message += (r.message.empty() ? "" : " ; ") + n;
          r.seconds = since(t0);
          rows.push_back(std::move(r));
        }
        conn.exec("COMMIT");
      };
      // Tables and indexes, then the rows, then the foreign keys (checked
      // against the rows) and the views.
      run_steps([](const std::string& k) { return k == "table" || k == "index" || k == "default"; });
      if (options.copy_table) {
        // Each table's rows in a transaction of its own.
        for (const auto& s : p.steps) {
          if (s.step != "table" || !s.reason.empty()) continue;
          const Table* table = nullptr;
          // By id and name: a table of a multi-valued column shares its parent's id.
          for (const auto& t : p.database.tables)
            if (t.id == s.object_id && t.name == s.object) table = &t;
          bool created = false;
          for (const auto& r : rows)
            if (r.database == name && r.step == "table" && r.object_id == s.object_id && r.object == s.object &&
                r.status == "ok")
              created = true;
          if (!table || !created) continue;
          TrialRow r = row_of(s);
          r.step = "data";
          ++copies;
          const auto t0 = Clock::now();
          conn.exec("BEGIN");
          // Columns the server generates are not copied, but checked: their
          // computed values against the results Access stored.
          Table copying = *table;
          const auto generated = conn.scalar(
              "SELECT coalesce(string_agg(attname::text, chr(10)), '') FROM pg_attribute WHERE attrelid = $1::regclass "
              "AND attgenerated <> '' AND NOT attisdropped",
              {s.target});
          if (generated && !generated->empty())
            for (auto& c : copying.columns)
              for (size_t at = 0, end; at <= generated->size(); at = end + 1) {
                end = generated->find('\n', at);
                if (end == std::string::npos) end = generated->size();
                if (generated->compare(at, end - at, c.name) == 0) c.generated = true;
              }
          std::string copy_sql = "COPY " + s.target + " (";
          std::vector<Column> copied;
          bool any = false;
          for (const auto& c : copying.columns)
            if (!map_type(c.type, c.size).pg_type.empty()) {
              if (!c.generated) {
                copy_sql += (any ? ", " : "") + quote_ident(c.name);
                any = true;
              }
              copied.push_back(c);
            }
          ValueChecker checker(copied);
          copy_sql += ") FROM STDIN";
          std::unique_ptr<PGresult, decltype(&PQclear)> started(PQexec(conn.raw(), copy_sql.c_str()), &PQclear);
          if (PQresultStatus(started.get()) != PGRES_COPY_IN) {
            r.status = "failed";
            const char* primary = PQresultErrorField(started.get(), PG_DIAG_MESSAGE_PRIMARY);
            r.message = primary ? primary : first_line(PQerrorMessage(conn.raw()));
            conn.try_exec("ROLLBACK");
          } else {
            CopyIn sink(conn.raw());
            std::string failure;
            try {
              auto [read, written] = options.copy_table(p, copying, s.target, sink, checker);
              r.rows_read = read;
              r.rows_written = written;
            } catch (const std::exception& e) {
              failure = e.what();
            }
            const std::string server = end_copy(conn.raw(), failure.empty() ? nullptr : failure.c_str());
            if (!failure.empty() || !server.empty()) {
              r.status = "failed";
              r.message = failure.empty() ? server : failure;
              conn.try_exec("ROLLBACK");
            } else {
              const auto count = conn.scalar("SELECT count(*) FROM " + s.target, {});
              r.rows_written = count ? std::stoll(*count) : 0;
              // An AutoNumber's next value comes after the highest copied.
              for (const auto& c : table->columns)
                if (c.autonumber && tarnwick::ascii_lower(c.type) == "long")
                  conn.exec("SELECT setval(pg_get_serial_sequence(" + quote_literal(s.target) + ", " +
                            quote_literal(c.name) + "), greatest(coalesce(max(" + quote_ident(c.name) +
                            "), 0), 0) + 1, false) FROM " + s.target);
              // Every value proven: each column's figures on both sides.
              const auto access_side = checker.finish();
              std::string check_error;
              if (options.check_values && !copied.empty()) {
                std::unique_ptr<PGresult, decltype(&PQclear)> stats(
                    PQexec(conn.raw(), server_stats_sql(s.target, copied).c_str()), &PQclear);
                if (PQresultStatus(stats.get()) != PGRES_TUPLES_OK || PQntuples(stats.get()) != 1 ||
                    PQnfields(stats.get()) != static_cast<int>(6 * copied.size())) {
                  check_error = first_line(PQerrorMessage(conn.raw()));
                } else {
                  for (size_t k = 0; k < copied.size(); ++k) {
                    const char* f[6];
                    for (int j = 0; j < 6; ++j) {
                      const int at = static_cast<int>(6 * k) + j;
                      f[j] = PQgetisnull(stats.get(), 0, at) ? nullptr : PQgetvalue(stats.get(), 0, at);
                    }
                    r.checks.push_back(compare_column(copied[k], k < access_side.size() ? access_side[k] : ColumnStats{},
                                                      server_stats(check_kind(copied[k]), f)));
                  }
                }
              }
              // Values that Access held apart only by their case: citext now
              // takes them for one (a unique index on them would refuse them).
              std::string case_note;
              if (!p.text_schema.empty())
                for (const auto& c : copied) {
                  const std::string t = tarnwick::ascii_lower(c.type);
                  if (t != "text" && t != "char" && t != "memo") continue;
                  const auto n = conn.scalar("SELECT count(DISTINCT " + quote_ident(c.name) + "::text) - count(DISTINCT " +
                                                 quote_ident(c.name) + ") FROM " + s.target,
                                             {});
                  if (n && *n != "0")
                    case_note += " ; colonne " + c.name + " : " + *n +
                                 " valeurs ne different que par la casse (egales pour Access comme pour PostgreSQL)";
                }
              conn.exec("COMMIT");
              size_t equal = 0;
              std::string first_difference;
              for (const auto& c : r.checks) {
                if (c.equal) ++equal;
                else if (first_difference.empty()) first_difference = c.column + " : " + c.difference;
              }
              columns += r.checks.size();
              columns_equal += equal;
              if (r.rows_read != r.rows_written) {
                r.status = "failed";
                r.message = "nombre de lignes different : " + std::to_string(*r.rows_read) + " lues, " +
                            std::to_string(*r.rows_written) + " dans PostgreSQL";
              } else if (!check_error.empty()) {
                r.status = "failed";
                r.message = "controle des valeurs impossible : " + check_error;
              } else if (equal != r.checks.size()) {
                r.status = "failed";
                r.message = std::to_string(equal) + " colonnes identiques sur " + std::to_string(r.checks.size()) +
                            " ; " + first_difference;
              } else {
                ++copies_equal;
                r.message = std::to_string(equal) + " colonnes identiques sur " + std::to_string(r.checks.size());
              }
              r.message += case_note;
            }
          }
          r.seconds = since(t0);
          rows.push_back(std::move(r));
        }
      }
      run_steps([](const std::string& k) {
        return k == "foreign_key" || k == "relation_comment" || k == "check" || k == "view" || k == "function" ||
               k == "action_query" || k == "vba_sql";
      });
      std::string line = "[migrate-trial] base " + name + " : " + std::to_string(tables_ok) + "/" + std::to_string(tables) +
                         " tables creees, " + std::to_string(views_ok) + "/" + std::to_string(views) + " vues creees";
      if (routines)
        line += ", " + std::to_string(routines_ok) + "/" + std::to_string(routines) +
                " fonctions et essais d'instructions reussis";
      if (options.copy_table)
        line += ", " + std::to_string(copies_equal) + "/" + std::to_string(copies) + " tables aux valeurs identiques, " +
                std::to_string(columns_equal) + "/" + std::to_string(columns) + " colonnes identiques";
      progress(line);
    } catch (const std::exception& e) {
      conn.try_exec("ROLLBACK");
      rows.push_back({0, p.database.name, p.database.name, quote_ident(p.schema), "database", "failed",
                      std::string("essai interrompu : ") + e.what(), {}, {}, 0.0, {}, {}});
      progress("[migrate-trial] base " + p.database.name + " : essai interrompu : " + e.what());
      if (!conn.ok()) break;
    }
  }
  if (options.drop)
    for (const auto& s : ours)
      if (auto e = drop_own_schema(conn, s); !e.empty()) progress("[migrate-trial] schema " + s + " non supprime : " + e);
  return rows;
}

}  // namespace tarnwick::pgtrial
