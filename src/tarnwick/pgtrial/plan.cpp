#include "tarnwick/pgtrial/plan.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <unordered_map>

#include "tarnwick/common/unicode.hpp"
#include "tarnwick/lineage/from_reader.hpp"
#include "tarnwick/pgtrial/names.hpp"
#include "tarnwick/pgtrial/query_sql.hpp"
#include "tarnwick/pgtrial/types.hpp"

namespace tarnwick::pgtrial {

namespace {

std::string qualified(const std::string& schema, const std::string& name) {
  return quote_ident(schema) + "." + quote_ident(name);
}

std::string column_list(const std::vector<std::string>& cols) {
  std::string s;
  for (size_t i = 0; i < cols.size(); ++i) s += (i ? ", " : "") + quote_ident(cols[i]);
  return s;
}

std::string lower(std::string_view s) { return tarnwick::ascii_lower(s); }

// PostgreSQL cuts longer names (NAMEDATALEN - 1), so two long names could
// meet: such objects are left out rather than renamed.
constexpr size_t MAX_NAME_BYTES = 63;

std::string long_name(const std::string& name) {
  return "nom de plus de 63 octets (" + std::to_string(name.size()) + ") : PostgreSQL le tronquerait";
}

// Text inside a -- comment stays on its line.
std::string one_line(std::string s) {
  for (auto& c : s)
    if (c == '\n' || c == '\r') c = ' ';
  return s;
}

}  // namespace

bool reserved_schema(std::string_view name) {
  return name == "public" || name == "information_schema" || name.substr(0, 3) == "pg_";
}

Step table_step(const std::string& schema, const Table& table) {
  Step s{table.id, table.name, qualified(schema, table.name), "table", {}, {}, {}};
  if (table.name.size() > MAX_NAME_BYTES) {
    s.reason = long_name(table.name);
    return s;
  }
  std::string body;
  for (const auto& c : table.columns) {
    const TypeMapping m = map_type(c.type, c.size);
    if (m.pg_type.empty()) {
      s.notes.push_back("colonne " + c.name + " laissee de cote : " + m.reason);
      continue;
    }
    body += std::string(body.empty() ? "" : ",\n") + "  " + quote_ident(c.name) + " " + m.pg_type +
            (c.nullable ? "" : " NOT NULL");
  }
  if (body.empty()) {
    s.reason = table.columns.empty() ? "table sans colonne connue" : "aucune colonne de type traduisible";
    return s;
  }
  for (const auto& i : table.indexes) {
    if (!i.primary) continue;
    // A primary key is unique: one stored otherwise is not trusted.
    if (!i.unique) s.notes.push_back("cle primaire enregistree comme non unique dans le projet : non creee");
    else body += ",\n  PRIMARY KEY (" + column_list(i.columns) + ")";
  }
  s.statements.push_back("CREATE TABLE " + s.target + " (\n" + body + "\n)");
  return s;
}

std::vector<Step> index_steps(const std::string& schema, const Table& table) {
  std::vector<Step> out;
  std::set<std::string> mapped, known;
  for (const auto& c : table.columns) {
    known.insert(lower(c.name));
    if (!map_type(c.type, c.size).pg_type.empty()) mapped.insert(lower(c.name));
  }
  for (const auto& i : table.indexes) {
    if (i.primary && i.unique) continue;
    Step s{table.id, table.name + "." + i.name, qualified(schema, table.name), "index", {}, {}, {}};
    for (const auto& c : i.columns)
      if (!known.count(lower(c))) s.reason = "index sur une colonne inconnue de la table : " + c;
      else if (!mapped.count(lower(c))) s.reason = "index sur la colonne " + c + ", laissee de cote";
    // Index names are per schema in PostgreSQL, per table in Access: the
    // server names them.
    if (s.reason.empty())
      s.statements.push_back(std::string("CREATE ") + (i.unique ? "UNIQUE " : "") + "INDEX ON " + s.target + " (" +
                             column_list(i.columns) + ")");
    out.push_back(std::move(s));
  }
  return out;
}

Step foreign_key_step(const std::string& schema, const ForeignKey& fk) {
  Step s{0, fk.table + " -> " + fk.ref_table, qualified(schema, fk.table), "foreign_key", {}, {}, {}};
  s.statements.push_back("ALTER TABLE " + s.target + " ADD FOREIGN KEY (" + column_list(fk.columns) + ") REFERENCES " +
                         qualified(schema, fk.ref_table) + " (" + column_list(fk.ref_columns) + ")");
  return s;
}

std::vector<DatabasePlan> build_plan(const std::vector<Database>& estate) {
  std::vector<DatabasePlan> plan;
  for (const auto& d : estate) {
    DatabasePlan p{d, d.name, {}};
    Step schema{0, d.name, quote_ident(d.name), "schema", {}, {}, {}};
    schema.statements.push_back("CREATE SCHEMA " + quote_ident(d.name));
    schema.statements.push_back("COMMENT ON SCHEMA " + quote_ident(d.name) + " IS " + quote_literal(SCHEMA_MARK));
    if (d.name.size() > MAX_NAME_BYTES) {
      schema.statements.clear();
      schema.reason = long_name(d.name);
    } else if (reserved_schema(d.name)) {
      schema.statements.clear();
      schema.reason = "nom d'un schema propre au serveur PostgreSQL (" + d.name + ") : jamais repris par l'essai";
    }
    p.steps.push_back(std::move(schema));

    std::unordered_map<std::string, std::string> names;
    TableColumns columns;  // each table's own spelling of its columns
    std::set<std::string> created_tables;
    for (const auto& t : d.tables) {
      names.emplace(lower(t.name), t.name);
      auto& own = columns[lower(t.name)];
      for (const auto& c : t.columns) {
        names.emplace(lower(c.name), c.name);
        own.emplace(lower(c.name), c.name);
      }
    }
    for (const auto& q : d.queries) names.emplace(lower(q.name), q.name);
    // Columns without a PostgreSQL type, unless the name is also a table,
    // a query or a column that is kept.
    std::unordered_map<std::string, std::string> unavailable;
    for (const auto& t : d.tables)
      for (const auto& c : t.columns)
        if (const auto m = map_type(c.type, c.size); m.pg_type.empty()) unavailable.emplace(lower(c.name), m.reason);
    for (const auto& t : d.tables) {
      unavailable.erase(lower(t.name));
      for (const auto& c : t.columns)
        if (!map_type(c.type, c.size).pg_type.empty()) unavailable.erase(lower(c.name));
    }
    for (const auto& q : d.queries) unavailable.erase(lower(q.name));

    for (const auto& t : d.tables) {
      Step s = table_step(d.name, t);
      if (s.reason.empty()) created_tables.insert(lower(t.name));
      p.steps.push_back(std::move(s));
    }
    for (const auto& t : d.tables)
      if (created_tables.count(lower(t.name)))
        for (auto& s : index_steps(d.name, t)) p.steps.push_back(std::move(s));
    for (const auto& fk : d.foreign_keys) {
      Step s = foreign_key_step(d.name, fk);
      if (!created_tables.count(lower(fk.table)) || !created_tables.count(lower(fk.ref_table))) {
        s.statements.clear();
        s.reason = "relation entre tables dont une n'est pas creee";
      }
      p.steps.push_back(std::move(s));
    }

    // Views: translated, then ordered so that a query built on queries comes
    // after them; one built on a query left out is left out too.
    std::map<std::string, const Query*> by_name;
    for (const auto& q : d.queries) by_name[lower(q.name)] = &q;
    std::map<std::string, QueryTranslation> done;
    std::map<std::string, std::vector<std::string>> deps;
    for (const auto& q : d.queries) {
      done[lower(q.name)] = translate_query(q.sql, names, unavailable, columns);
      for (const auto& ref : lineage::read_table_refs(q.sql)) {
        const std::string r = lower(ref.name);
        if (by_name.count(r) && r != lower(q.name)) deps[lower(q.name)].push_back(r);
      }
    }
    std::map<std::string, int> state;  // 1 visiting, 2 done
    std::function<void(const Query&)> visit = [&](const Query& q) {
      const std::string key = lower(q.name);
      if (state[key]) return;
      state[key] = 1;
      Step s{q.id, q.name, qualified(d.name, q.name), "view", {}, {}, {}};
      QueryTranslation& tr = done[key];
      // The query's own reason first, then what it is built on.
      if (!tr.ok) s.reason = tr.reason;
      else if (q.name.size() > MAX_NAME_BYTES) s.reason = long_name(q.name);
      for (const auto& dep : deps[key]) {
        if (state[dep] == 1) {
          if (s.reason.empty()) s.reason = "dependance circulaire avec la requete " + by_name[dep]->name;
          continue;
        }
        visit(*by_name[dep]);
        if (!done[dep].ok && s.reason.empty())
          s.reason = "s'appuie sur la requete " + by_name[dep]->name + ", laissee de cote";
      }
      if (!s.reason.empty()) tr.ok = false;
      else s.statements.push_back("CREATE VIEW " + s.target + " AS\n" + tr.sql);
      p.steps.push_back(std::move(s));
      state[key] = 2;
    };
    for (const auto& q : d.queries) visit(q);
    plan.push_back(std::move(p));
  }
  return plan;
}

void write_script(const std::vector<DatabasePlan>& plan, std::ostream& out) {
  out << "-- Traduction PostgreSQL ecrite par tarnwick migrate-trial\n";
  for (const auto& p : plan) {
    out << "\n-- Base " << one_line(p.database.name) << "\n";
    if (!p.steps.empty() && !p.steps.front().reason.empty()) {
      out << "-- laissee de cote : " << one_line(p.steps.front().reason) << "\n";
      continue;
    }
    bool search_path = false;
    for (const auto& s : p.steps) {
      if (s.step == "view" && !search_path) {
        out << "SET search_path TO " << quote_ident(p.schema) << ", public;\n";
        search_path = true;
      }
      for (const auto& n : s.notes) out << "-- " << one_line(s.object + " : " + n) << "\n";
      if (!s.reason.empty()) {
        out << "-- laisse de cote : " << one_line(s.step + " " + s.object + " : " + s.reason) << "\n";
        continue;
      }
      for (const auto& st : s.statements) out << st << ";\n";
    }
    if (search_path) out << "RESET search_path;\n";
  }
}

}  // namespace tarnwick::pgtrial
