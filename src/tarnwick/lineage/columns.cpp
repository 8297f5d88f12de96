#include "tarnwick/lineage/columns.hpp"

#include <algorithm>
#include <deque>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tarnwick/common/json_text.hpp"
#include "tarnwick/common/text.hpp"
#include "tarnwick/common/unicode.hpp"
#include "tarnwick/lineage/bulk_rows.hpp"
#include "tarnwick/sql/columns.hpp"
#include "tarnwick/sql/parser.hpp"
#include "tarnwick/sql/tables.hpp"

namespace tarnwick::lineage {

namespace as = access_sql;

namespace {

struct Row {
  std::int64_t object_id;
  as::ColumnUse use;
};

// What one database knows of the columns of its tables and the output
// names of its queries (lower-cased); a query with a star output is unknown.
struct Known {
  std::map<std::string, std::set<std::string>> tables;
  std::map<std::string, std::optional<std::set<std::string>>> queries;
};

std::string text_member(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

using RowsLookup = std::function<as::ColumnLookup(std::int64_t)>;

// As read: each table with its columns (source, table, column or none),
// each saved query, each form and report.
struct TableColumn {
  std::int64_t source;
  std::string table;
  std::optional<std::string> column;
};
struct QueryText {
  std::int64_t id, source;
  std::string name, content;
};
struct Design {
  std::int64_t id, source;
  std::optional<std::string> properties, controls;
};

void design_rows(const std::vector<Design>& designs, const RowsLookup& lookup_for, std::vector<Row>& rows);

}  // namespace

std::string control_row_source(const Json& control) {
  if (!control.is_object()) return {};
  const std::string type = to_lower_utf8(strip(text_member(control, "row_source_type")));
  if (!type.empty() && type != "table/query") return {};
  return strip(text_member(control, "row_source"));
}

struct ColumnLineage::State {
  std::vector<TableColumn> table_columns;
  std::vector<QueryText> query_texts;
  std::vector<Design> designs;
  std::vector<Row> rows;
};

ColumnLineage::ColumnLineage(sql::Db& db) : state_(std::make_unique<State>()) {
  State& s = *state_;
  {
    auto st = db.prepare(
        "SELECT t.source_id, t.name, c.name FROM objects t LEFT JOIN objects c ON c.parent_id = t.id AND c.kind = "
        "'column' WHERE t.kind = 'table' ORDER BY t.id, c.id");
    while (st.step()) s.table_columns.push_back({st.int64(0), st.text(1), st.opt_text(2)});
  }
  {
    auto st = db.prepare("SELECT id, source_id, name, content FROM objects WHERE kind = 'query' AND content IS NOT NULL "
                         "ORDER BY id");
    while (st.step()) s.query_texts.push_back({st.int64(0), st.int64(1), st.text(2), st.text(3)});
  }
  auto st = db.prepare("SELECT id, source_id, properties, content FROM objects WHERE kind IN ('form', 'report') ORDER "
                       "BY id");
  while (st.step()) s.designs.push_back({st.int64(0), st.int64(1), st.opt_text(2), st.opt_text(3)});
}

ColumnLineage::~ColumnLineage() = default;

void ColumnLineage::compute(const QueryTrees* trees) {
  State& s = *state_;
  std::map<std::int64_t, Known> known;  // by source database
  for (const auto& tc : s.table_columns) {
    auto& cols = known[tc.source].tables[to_lower_utf8(tc.table)];
    if (tc.column) cols.insert(to_lower_utf8(*tc.column));
  }
  struct Query {
    std::int64_t id, source;
    const as::ParseResult* parsed;
  };
  std::vector<Query> queries;
  std::deque<as::ParseResult> parsed_here;  // the trees `trees` does not hold
  for (const auto& qt : s.query_texts) {
    const as::ParseResult* parsed = nullptr;
    if (trees)
      if (auto it = trees->find(qt.id); it != trees->end()) parsed = &it->second;
    if (!parsed) parsed = &parsed_here.emplace_back(as::parse(valid_utf8(qt.content)));
    Query q{qt.id, qt.source, parsed};
    std::optional<std::set<std::string>> outputs;
    if (q.parsed->ok) {
      outputs.emplace();
      for (const auto& n : as::output_names(q.parsed->statement)) {
        if (n == "*") {
          outputs.reset();
          break;
        }
        outputs->insert(to_lower_utf8(n));
      }
      if (outputs && outputs->empty()) outputs.reset();
    }
    known[q.source].queries[to_lower_utf8(qt.name)] = std::move(outputs);
    queries.push_back(std::move(q));
  }
  // Read only from here on, by two threads.
  auto lookup_for = [&known](std::int64_t source) {
    static const Known none;
    const auto found = known.find(source);
    const Known& k = found == known.end() ? none : found->second;
    return as::ColumnLookup([&k](const std::string& table, const std::string& column) -> std::optional<bool> {
      const std::string t = to_lower_utf8(table), c = to_lower_utf8(column);
      if (auto it = k.tables.find(t); it != k.tables.end() && !it->second.empty()) return it->second.count(c) > 0;
      if (auto it = k.queries.find(t); it != k.queries.end() && it->second) return it->second->count(c) > 0;
      return std::nullopt;
    });
  };

  // The forms and reports on a thread of their own, their rows after the
  // queries'.
  auto designs = std::async(std::launch::async, [&s, &lookup_for] {
    std::vector<Row> rows;
    design_rows(s.designs, RowsLookup(lookup_for), rows);
    return rows;
  });
  std::vector<Row>& rows = s.rows;
  rows.clear();
  for (const auto& q : queries) {
    if (!q.parsed->ok) continue;
    for (auto& u : as::column_uses(q.parsed->statement, lookup_for(q.source))) rows.push_back({q.id, std::move(u)});
  }
  std::vector<Row> more = designs.get();
  std::move(more.begin(), more.end(), std::back_inserter(rows));
}

namespace {

void design_rows(const std::vector<Design>& designs, const RowsLookup& lookup_for, std::vector<Row>& rows) {
  // Forms and reports: an SQL record source is read like a query; each bound
  // control reads its source over the record source's tables.
  for (const auto& d : designs) {
    const std::int64_t id = d.id;
    const as::ColumnLookup lookup = lookup_for(d.source);
    Json props, controls;
    try {
      if (d.properties) props = parse_json(*d.properties);
      if (d.controls) controls = parse_json(*d.controls);
    } catch (const std::exception&) {
      continue;  // a design the scan could not describe
    }
    const std::string source = props.is_object() ? strip(text_member(props, "record_source")) : std::string();
    std::vector<std::string> tables;
    if (as::looks_like_sql(source)) {
      const as::ParseResult parsed = as::parse(source);
      if (parsed.ok) {
        for (auto& u : as::column_uses(parsed.statement, lookup)) rows.push_back({id, std::move(u)});
        for (const auto& t : as::tables_of(parsed.statement).read) tables.push_back(t.name);
      }
    } else if (!source.empty()) {
      tables.push_back(source);
    }
    if (!controls.is_array()) continue;
    // A row source is read like a record source: its SQL like a query, a
    // table or query name as all its columns (which ones the list shows is
    // not told by name).
    for (const auto& c : controls) {
      const std::string rs = control_row_source(c);
      if (rs.empty()) continue;
      if (!as::looks_like_sql(rs)) {
        rows.push_back({id, as::ColumnUse{text_member(c, "name"), rs, "*", as::ColumnRole::Output}});
        continue;
      }
      // Its outputs are the control's columns: named after the control.
      const as::ParseResult parsed = as::parse(rs);
      if (parsed.ok)
        for (auto& u : as::column_uses(parsed.statement, lookup)) {
          if (!u.column.empty()) u.column = text_member(c, "name");
          rows.push_back({id, std::move(u)});
        }
    }
    if (tables.empty()) continue;
    for (const auto& c : controls) {
      if (!c.is_object()) continue;
      std::string text = strip(text_member(c, "source"));
      const std::string name = text_member(c, "name");
      if (text.empty() || name.empty()) continue;
      if (text[0] == '=') text.erase(0, 1);
      const as::ExpressionResult e = as::parse_expression(text);
      if (!e.ok) continue;
      for (auto& u : as::expression_uses(*e.expr, tables, name, as::ColumnRole::Output, lookup))
        rows.push_back({id, std::move(u)});
    }
  }
}

}  // namespace

std::int64_t ColumnLineage::write(sql::Db& db) {
  const std::vector<Row>& rows = state_->rows;
  // The table is replaced whole (lineage/bulk_rows).
  const std::vector<std::string> indexes = drop_indexes(db, "column_io");
  db.exec("DELETE FROM column_io");
  BatchInsert insert(db,
                     "INSERT INTO column_io (object_id, column_name, source_object, source_column, role, detected_at) "
                     "VALUES ",
                     5, 100, {detected_at(db)});
  for (const Row& r : rows)
    insert.add([&r](sql::Stmt& st, int b) {
      std::optional<std::string_view> column, source;
      if (!r.use.column.empty()) column = r.use.column;
      if (!r.use.source_object.empty()) source = r.use.source_object;
      st.bind(b, r.object_id).bind_static_or_null(b + 1, column).bind_static_or_null(b + 2, source)
          .bind_static(b + 3, r.use.source_column).bind_static(b + 4, as::role_name(r.use.role));
    });
  insert.finish();
  restore_indexes(db, indexes);
  return static_cast<std::int64_t>(rows.size());
}

std::int64_t detect_column_io(sql::Db& db, const QueryTrees* trees) {
  ColumnLineage lineage(db);
  lineage.compute(trees);
  return lineage.write(db);
}

}  // namespace tarnwick::lineage
