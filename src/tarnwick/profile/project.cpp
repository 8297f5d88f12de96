/*
 * Turns what the project database knows of scanned Access files into profiling plans, then stores
 * the profile results there and reads them back. read_plans rebuilds sources, tables, columns,
 * indexes and relations from the sources, objects and edges tables. save_profile replaces the
 * stored rows of one source in data_profiles and data_issues. The two for_each functions,
 * profiled_target and trial_failure_cause query those tables later, and has_profile tells whether
 * there is something to query. The database is the only state they share, so results exist for the
 * readers only after a save.
 */
#include "tarnwick/profile/project.hpp"

#include <map>
#include <set>

#include "tarnwick/common/clock.hpp"
#include "tarnwick/common/json_text.hpp"
#include "tarnwick/common/unicode.hpp"
#include "tarnwick/migration/rules.hpp"
#include "tarnwick/migration/store.hpp"
#include "tarnwick/storage/migrate.hpp"

namespace tarnwick::profile {

namespace {

// A NULL, unparsable or non-object value becomes an empty object, so the lookups below find the
// key absent and one bad row does not stop the reading of the project.
Json props_of(const sql::Stmt& st, int i) {
  if (st.is_null(i)) return Json::object();
  try {
    Json j = parse_json(st.text(i));
    return j.is_object() ? j : Json::object();
  } catch (const std::exception&) {
    return Json::object();
  }
}

// A value of another type counts as absent: {"size": 50} read here under "size" gives nullopt, not
// "50".
std::optional<std::string> opt_string(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}
// Takes only numbers written as integers; 12.0 parses as a floating value and gives nullopt.
std::optional<int> opt_int(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<int>();
}
// True only for a JSON boolean true. A missing key, 1 or "true" gives false.
bool flag(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

// Builds the plans in passes that depend on each other: sources, then tables, then columns and
// indexes, and relations last, since their direction is settled from the columns and unique
// indexes already loaded. A source without tables still gets a plan, with an empty table list.
std::vector<DatabasePlan> read_plans(const sql::Db& db) {
  std::vector<DatabasePlan> plans;
  // Holds positions, not pointers: plans keeps growing while the map is filled, and a reallocation
  // would leave pointers dangling.
  std::map<std::int64_t, size_t> plan_of_source;
  {
    auto st = db.prepare("SELECT id, display_name, original_path FROM sources ORDER BY id");
    while (st.step()) {
      DatabasePlan p;
      p.source_id = st.int64(0);
      p.display_name = st.text(1);
      p.path = st.text(2);
      plan_of_source[p.source_id] = plans.size();
      plans.push_back(std::move(p));
    }
  }
  // Only the tables kept below enter this map, so the later passes drop the columns, indexes and
  // edges of a skipped table simply by not finding its id here.
  std::map<std::int64_t, std::pair<size_t, size_t>> table_at;  // table object -> (plan, table)
  {
    auto st = db.prepare("SELECT id, source_id, name, properties FROM objects WHERE kind = 'table' ORDER BY source_id, id");
    while (st.step()) {
      const Json p = props_of(st, 3);
      if (flag(p, "linked")) continue;
      // A table without a link_type is taken as local; only a value other than "local" excludes
      // it.
      if (auto lt = opt_string(p, "link_type"); lt && *lt != "local") continue;
      auto it = plan_of_source.find(st.int64(1));
      if (it == plan_of_source.end()) continue;
      TablePlan t;
      t.object_id = st.int64(0);
      t.name = st.text(2);
      // rfind from position 0 is a prefix test. Access names its system tables MSys..., and names
      // starting with ~ are used for temporary or deleted objects, so neither holds user data to
      // migrate.
      if (t.name.rfind("MSys", 0) == 0 || t.name.rfind("~", 0) == 0) continue;
      auto& tables = plans[it->second].tables;
      // The position is taken before the push_back, so tables.size() is the index the new table is
      // about to get.
      table_at[t.object_id] = {it->second, tables.size()};
      tables.push_back(std::move(t));
    }
  }
  {
    // Columns follow their ordinal within a table, with the object id settling ties.
    auto st = db.prepare(
        "SELECT id, parent_id, name, properties FROM objects WHERE kind = 'column' AND parent_id IS NOT NULL "
        "ORDER BY parent_id, json_extract(properties, '$.ordinal'), id");
    while (st.step()) {
      auto it = table_at.find(st.int64(1));
      if (it == table_at.end()) continue;
      const Json p = props_of(st, 3);
      ColumnPlan c;
      c.object_id = st.int64(0);
      c.name = st.text(2);
      // A missing type or size becomes "" or 0, while precision and scale stay empty optionals, so
      // there absent remains distinct from zero.
      c.type = opt_string(p, "type").value_or("");
      c.size = opt_int(p, "size").value_or(0);
      c.required = flag(p, "required");
      c.validation_rule = opt_string(p, "validation_rule");
      c.precision = opt_int(p, "precision");
      c.scale = opt_int(p, "scale");
      plans[it->second.first].tables[it->second.second].columns.push_back(std::move(c));
    }
  }
  {
    // An index is stored as one object per column. Rows of a table with the same index name are
    // gathered into one IndexPlan, its columns in id order: two rows named PK with columns A and B
    // give PK over {A, B}.
    auto st = db.prepare("SELECT parent_id, properties FROM objects WHERE kind = 'index' AND parent_id IS NOT NULL ORDER BY id");
    while (st.step()) {
      auto it = table_at.find(st.int64(0));
      if (it == table_at.end()) continue;
      const Json p = props_of(st, 1);
      const auto name = opt_string(p, "name");
      const auto column = opt_string(p, "column");
      if (!name || !column) continue;
      auto& indexes = plans[it->second.first].tables[it->second.second].indexes;
      IndexPlan* ix = nullptr;
      for (auto& i : indexes)
        if (i.name == *name) ix = &i;
      if (!ix) {
        indexes.push_back({*name, {}, false, false});
        ix = &indexes.back();
      }
      ix->columns.push_back(*column);
      // One row carrying the flag is enough to mark the whole index, whichever of its columns
      // comes first.
      ix->unique = ix->unique || flag(p, "unique");
      ix->primary = ix->primary || flag(p, "primary");
    }
  }
  // Tells whether a column is unique by itself. An index over several columns does not count: a
  // key on (OrderID, LineNo) still lets one OrderID repeat.
  auto single_key = [&](std::int64_t table, const std::string& column) {
    auto it = table_at.find(table);
    if (it == table_at.end()) return false;
    for (const auto& ix : plans[it->second.first].tables[it->second.second].indexes)
      if ((ix.unique || ix.primary) && ix.columns.size() == 1 && ascii_lower(ix.columns[0]) == ascii_lower(column))
        return true;
    return false;
  };
  {
    // Both ends must belong to the same source, which is why the relation can later be filed under
    // the plan of its first end alone.
    auto st = db.prepare(
        "SELECT e.edge_kind, e.source_obj_id, s.name, e.target_obj_id, t.name, e.context FROM edges e "
        "JOIN objects s ON s.id = e.source_obj_id JOIN objects t ON t.id = e.target_obj_id "
        "WHERE e.edge_kind IN ('links_fk', 'joins_on') AND s.source_id = t.source_id ORDER BY e.id");
    while (st.step()) {
      const auto from = table_at.find(st.int64(1));
      const auto to = table_at.find(st.int64(3));
      // Drops edges with an end that is not a kept table, and makes the table_at[...] lookups in
      // has_all below find existing entries instead of inserting new ones.
      if (from == table_at.end() || to == table_at.end()) continue;
      const Json ctx = props_of(st, 5);
      RelationPlan r;
      if (st.text(0) == "links_fk") {
        // The source of a links_fk edge is the parent (referenced) table.
        // Which of a field's two names is the parent's column is told by the
        // tables' own columns: the scan writes the parent's under `foreign`.
        r.formal = true;
        r.name = opt_string(ctx, "name").value_or("");
        r.parent_table = st.text(2);
        r.child_table = st.text(4);
        auto fields = ctx.find("fields");
        if (fields == ctx.end() || !fields->is_array()) continue;
        std::vector<std::string> primary, foreign;
        for (const auto& f : *fields) {
          if (!f.is_object()) continue;
          // Both lists grow together, an absent name being pushed as "", so field i of one always
          // pairs with field i of the other. An empty name matches no named column, and the edge
          // is then skipped by the has_all tests.
          primary.push_back(opt_string(f, "primary").value_or(""));
          foreign.push_back(opt_string(f, "foreign").value_or(""));
        }
        if (primary.empty()) continue;
        auto has_all = [&](std::int64_t table, const std::vector<std::string>& names) {
          const auto& t = plans[table_at[table].first].tables[table_at[table].second];
          for (const auto& n : names) {
            bool found = false;
            for (const auto& c : t.columns) found = found || ascii_lower(c.name) == ascii_lower(n);
            if (!found) return false;
          }
          return true;
        };
        // The scan's usual layout is tried first and wins when both readings fit, as when the two
        // tables share the column names. For example, with primary CustomerID and foreign ID, a
        // parent Customers having ID and a child Orders having CustomerID give ID as parent column
        // and CustomerID as child column.
        if (has_all(st.int64(1), foreign) && has_all(st.int64(3), primary)) {
          r.parent_columns = foreign, r.child_columns = primary;
        } else if (has_all(st.int64(1), primary) && has_all(st.int64(3), foreign)) {
          r.parent_columns = primary, r.child_columns = foreign;
        } else {
          continue;
        }
      } else {
        // A join has no direction: the parent is the side whose column is a key.
        r.formal = false;
        const auto fc = opt_string(ctx, "from_column"), tc = opt_string(ctx, "to_column");
        if (!fc || !tc) continue;
        // The target end is tested first, so it becomes the parent when both columns are keys.
        // With no key on either side there is no parent to look values up in, and the join is left
        // out.
        if (single_key(st.int64(3), *tc)) {
          r.parent_table = st.text(4), r.parent_columns = {*tc}, r.child_table = st.text(2), r.child_columns = {*fc};
        } else if (single_key(st.int64(1), *fc)) {
          r.parent_table = st.text(2), r.parent_columns = {*fc}, r.child_table = st.text(4), r.child_columns = {*tc};
        } else {
          continue;
        }
        // A table joined to itself on one and the same column would only look each value up in its
        // own column, so it could reveal no missing parent.
        if (ascii_lower(r.parent_table) == ascii_lower(r.child_table) &&
            ascii_lower(r.parent_columns[0]) == ascii_lower(r.child_columns[0]))
          continue;
      }
      auto& plan = plans[from->second.first];
      // A join that repeats a formal relation is checked once.
      bool repeated = false;
      // Compares with the relations already kept for this database, whether formal or from a join.
      // The size test makes the shared index i valid, since parent_columns and child_columns have
      // equal length in each relation built above.
      for (const auto& o : plan.relations)
        if (ascii_lower(o.parent_table) == ascii_lower(r.parent_table) &&
            ascii_lower(o.child_table) == ascii_lower(r.child_table) && o.parent_columns.size() == r.parent_columns.size()) {
          bool same = true;
          for (size_t i = 0; i < o.parent_columns.size(); ++i)
            same = same && ascii_lower(o.parent_columns[i]) == ascii_lower(r.parent_columns[i]) &&
                   ascii_lower(o.child_columns[i]) == ascii_lower(r.child_columns[i]);
          repeated = repeated || same;
        }
      if (!repeated) plan.relations.push_back(std::move(r));
    }
  }
  return plans;
}

// Replaces the saved results of one source. Column profiles do not depend on the target, so the
// old ones go whatever the target; issues are removed only for the given target, and those saved
// for the other one stay. An empty profile therefore still clears the earlier rows.
void save_profile(sql::Db& db, const DatabasePlan& plan, const DatabaseProfile& profile, const std::string& target,
                  bool sampled) {
  // Has to run before the statements below are prepared, because SQLite refuses to prepare a
  // statement that names a missing table.
  db.exec(storage::MIGRATION_SQL);
  // Taken once, so the column rows of one save carry the same profiled_at.
  const std::string now = now_iso();
  // Deletes and inserts share one transaction, so that a failure midway need not leave the old
  // rows gone and the new ones incomplete.
  sql::transaction(db, [&] {
    auto del_p = db.prepare(
        "DELETE FROM data_profiles WHERE table_id IN (SELECT id FROM objects WHERE source_id = ? AND kind = 'table')");
    del_p.bind(1, plan.source_id).run();
    auto del_i = db.prepare(
        "DELETE FROM data_issues WHERE target = ? AND object_id IN (SELECT id FROM objects WHERE source_id = ? AND "
        "kind = 'table')");
    del_i.bind(1, target).bind(2, plan.source_id).run();
    auto ins_p = db.prepare(
        "INSERT INTO data_profiles (table_id, object_id, column_name, data_type, rows, nulls, distinct_count, "
        "distinct_estimated, min_value, max_value, min_length, max_length, mean_length, top_values, top_estimated, "
        "narrower_type, empty_share, sampled, profiled_at) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    for (const auto& c : profile.columns) {
      Json top = Json::array();
      // Stored as [{"value": "Paris", "count": 12}], the shape for_each_profile expects; changing
      // a key here means changing it there.
      for (const auto& [v, n] : c.top) top.push_back(Json{{"value", v}, {"count", n}});
      ins_p.bind(1, c.table_id)
          .bind(2, c.column_id)
          .bind(3, c.column)
          .bind(4, c.type)
          .bind(5, static_cast<std::int64_t>(c.rows))
          .bind(6, static_cast<std::int64_t>(c.nulls))
          .bind(7, static_cast<std::int64_t>(c.distinct))
          .bind(8, c.distinct_estimated ? 1 : 0)
          .bind(9, c.min_value)
          .bind(10, c.max_value);
      // The null branch matters because the statement is reused: sqlite3_reset keeps earlier
      // bindings, so skipping the bind could store the previous column's length.
      if (c.min_length) ins_p.bind(11, static_cast<std::int64_t>(*c.min_length)); else ins_p.bind_null(11);
      if (c.max_length) ins_p.bind(12, static_cast<std::int64_t>(*c.max_length)); else ins_p.bind_null(12);
      ins_p.bind(13, c.mean_length)
          .bind(14, json_text(top))
          .bind(15, c.top_estimated ? 1 : 0)
          .bind(16, c.narrower_type)
          .bind(17, c.empty_share)
          .bind(18, sampled ? 1 : 0)
          .bind(19, now);
      ins_p.run();
      // SQLite accepts new bindings on a statement that has run only after a reset.
      ins_p.reset();
    }
    auto ins_i = db.prepare(
        "INSERT INTO data_issues (target, object_id, column_name, rule_id, severity, rows_affected, examples, message) "
        "VALUES (?,?,?,?,?,?,?,?)");
    for (const auto& i : profile.issues) {
      Json ex = Json::array();
      for (const auto& e : i.examples) ex.push_back(e);
      ins_i.bind(1, target).bind(2, i.table_id);
      // A table-wide issue has an empty column name and is stored as NULL; for_each_issue turns it
      // back into "".
      if (i.column.empty()) ins_i.bind_null(3); else ins_i.bind(3, i.column);
      ins_i.bind(4, i.rule_id)
          .bind(5, i.severity)
          .bind(6, static_cast<std::int64_t>(i.rows_affected))
          .bind(7, json_text(ex))
          .bind(8, i.message);
      ins_i.run();
      ins_i.reset();
    }
  });
}

// False both when the table does not exist and when it exists without rows.
bool has_profile(const sql::Db& db) {
  if (!db.table_exists("data_profiles")) return false;
  auto st = db.prepare("SELECT EXISTS (SELECT 1 FROM data_profiles)");
  return st.step() && st.int64(0) != 0;
}

// Picks the target whose issues should be shown, or "" without a profile. data_profiles does not
// record a target, so the issues are the only trace of it: the assessed target comes first if it
// has issues, then sqlserver, then postgresql. If postgresql was assessed but only sqlserver has
// issues, the answer is sqlserver. A profile without issues falls back to the assessed target, or
// to sqlserver if there is none.
std::string profiled_target(const sql::Db& db) {
  if (!has_profile(db)) return "";
  auto has = [&](const std::string& t) {
    auto st = db.prepare("SELECT EXISTS (SELECT 1 FROM data_issues WHERE target = ?)");
    st.bind(1, t);
    return st.step() && st.int64(0) != 0;
  };
  const std::string assessed = migration::assessed_target(db);
  if (!assessed.empty() && has(assessed)) return assessed;
  if (has("sqlserver")) return "sqlserver";
  if (has("postgresql")) return "postgresql";
  return assessed.empty() ? "sqlserver" : assessed;
}

// Calls fn once per issue of the target, blocking ones first, then those marked a_reprendre, then
// the rest. The query is still open while fn runs, and the row it receives lives only for that
// call. The inner joins leave out issues whose table or source is no longer in the project.
void for_each_issue(const sql::Db& db, const std::string& target, const std::function<void(const IssueRow&)>& fn) {
  if (!db.table_exists("data_issues")) return;
  auto st = db.prepare(
      "SELECT s.display_name, o.name, ifnull(d.column_name, ''), d.rule_id, d.severity, d.rows_affected, d.examples, "
      "d.message FROM data_issues d JOIN objects o ON o.id = d.object_id JOIN sources s ON s.id = o.source_id "
      "WHERE d.target = ? ORDER BY CASE d.severity WHEN 'bloquant' THEN 0 WHEN 'a_reprendre' THEN 1 ELSE 2 END, "
      "s.display_name, o.name, d.rule_id, d.id");
  st.bind(1, target);
  while (st.step()) {
    IssueRow r;
    r.database = st.text(0);
    r.table = st.text(1);
    r.column = st.text(2);
    r.rule_id = st.text(3);
    r.severity = st.text(4);
    r.rows_affected = st.int64(5);
    // Examples only illustrate the issue, so unreadable JSON leaves the list empty and the issue
    // is still reported.
    try {
      const Json ex = parse_json(st.text(6));
      if (ex.is_array())
        for (const auto& e : ex)
          if (e.is_string()) r.examples.push_back(e.get<std::string>());
    } catch (const std::exception&) {
    }
    r.message = st.text(7);
    // A rule id unknown to the rule set still gives a readable row, with the id as its title.
    if (const auto* rule = migration::find_rule(r.rule_id)) r.title = rule->title, r.advice = rule->advice;
    else r.title = r.rule_id;
    fn(r);
  }
}

// Rebuilds each ColumnProfile from its stored row and hands it to fn while the query is open. The
// column numbers below follow the SELECT list, so a change to one must be matched in the other.
void for_each_profile(const sql::Db& db, const std::function<void(const ProfileRow&)>& fn) {
  if (!db.table_exists("data_profiles")) return;
  auto st = db.prepare(
      "SELECT s.display_name, t.name, p.column_name, ifnull(p.data_type, ''), p.rows, p.nulls, p.distinct_count, "
      "p.distinct_estimated, p.min_value, p.max_value, p.min_length, p.max_length, p.mean_length, p.top_values, "
      "p.top_estimated, p.narrower_type, p.empty_share, p.table_id, p.object_id FROM data_profiles p "
      "JOIN objects t ON t.id = p.table_id JOIN sources s ON s.id = t.source_id ORDER BY s.display_name, t.name, p.id");
  while (st.step()) {
    ProfileRow r;
    r.database = st.text(0);
    r.table = st.text(1);
    auto& c = r.profile;
    c.table = r.table;
    c.column = st.text(2);
    c.type = st.text(3);
    c.rows = st.int64(4);
    c.nulls = st.int64(5);
    c.distinct = st.int64(6);
    c.distinct_estimated = st.int64(7) != 0;
    c.min_value = st.opt_text(8);
    c.max_value = st.opt_text(9);
    if (auto v = st.opt_int64(10)) c.min_length = *v;
    if (auto v = st.opt_int64(11)) c.max_length = *v;
    // The NULL test keeps a column without a mean length apart from one whose mean is 0.
    if (!st.is_null(12)) c.mean_length = st.real(12);
    // Entries without a text value or a count are passed over. An exception ends the list but
    // keeps the entries already added, and the rest of the profile is still delivered.
    try {
      const Json top = parse_json(st.text(13));
      if (top.is_array())
        for (const auto& t : top)
          if (t.is_object() && t.contains("value") && t["value"].is_string() && t.contains("count"))
            c.top.emplace_back(t["value"].get<std::string>(), t["count"].get<long long>());
    } catch (const std::exception&) {
    }
    c.top_estimated = st.int64(14) != 0;
    c.narrower_type = st.opt_text(15);
    if (!st.is_null(16)) c.empty_share = st.real(16);
    c.table_id = st.int64(17);
    if (auto v = st.opt_int64(18)) c.column_id = *v;
    fn(r);
  }
}

// Explains a failed trial step from the blocking issues stored for postgresql. Returns "" without
// a profile, the translation-defect text when the step is not one that data can break or when no
// issue matches, and otherwise the rule titles with their row count.
std::string trial_failure_cause(const sql::Db& db, const std::string& database, const std::string& step,
                                const std::string& object) {
  if (!has_profile(db)) return "";
  const std::string translation = "non prevu par le profil des donnees : defaut de traduction probable";
  if (step != "table" && step != "index" && step != "data" && step != "foreign_key" && step != "primary_key")
    return translation;
  std::string table = object;
  // An object written as "Orders -> Customers" is looked up under its left name, Orders; without
  // an arrow the whole text is the table name.
  if (const auto arrow = object.find(" -> "); arrow != std::string::npos) table = object.substr(0, arrow);
  // For a foreign_key step only orphan_rows and case_only_match count, since other blocking issues
  // of the table would not explain a refused reference. For the other steps the first half of the
  // OR is true and no rule is filtered out.
  auto st = db.prepare(
      "SELECT d.rule_id, sum(d.rows_affected) FROM data_issues d JOIN objects o ON o.id = d.object_id "
      "JOIN sources s ON s.id = o.source_id WHERE d.target = 'postgresql' AND d.severity = 'bloquant' "
      "AND s.display_name = ? AND lower(o.name) = lower(?) "
      "AND (? <> 'foreign_key' OR d.rule_id IN ('orphan_rows', 'case_only_match')) GROUP BY d.rule_id ORDER BY d.rule_id");
  st.bind(1, database).bind(2, table).bind(3, step);
  std::string titles;
  long long n = 0;
  while (st.step()) {
    const auto* rule = migration::find_rule(st.text(0));
    titles += (titles.empty() ? "" : ", ") + std::string(rule ? rule->title : st.text(0));
    // Sums over rules, so a row that breaks two of them counts twice: 5 rows for one rule and 7
    // for another give 12 lignes, even if some rows are the same.
    n += st.int64(1);
  }
  if (titles.empty()) return translation;
  return "prevu par le profil des donnees : " + titles + " (" + std::to_string(n) + " lignes)";
}

// Keeps the order of the list: Paris with 12 and Lyon with 7 give "Paris (12), Lyon (7)". An empty
// list gives an empty string.
std::string top_values_text(const std::vector<std::pair<std::string, long long>>& top) {
  std::string out;
  for (const auto& [v, n] : top) {
    if (!out.empty()) out += ", ";
    out += v + " (" + std::to_string(n) + ")";
  }
  return out;
}

}  // namespace tarnwick::profile
