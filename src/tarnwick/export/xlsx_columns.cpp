#include "tarnwick/export/xlsx_columns.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "tarnwick/analysis/name_scope.hpp"
#include "tarnwick/common/unicode.hpp"

namespace tarnwick::reports {

namespace {

using analysis::TableKey;

// The role columns of the sheet, in their order; writes (UPDATE, INSERT)
// share the last one.
constexpr size_t ROLES = 6;
constexpr size_t WRITE = 5;

int role_slot(const std::string& role) {
  if (role == "output") return 0;
  if (role == "filter") return 1;
  if (role == "join") return 2;
  if (role == "group") return 3;
  if (role == "order") return 4;
  if (role == "update" || role == "insert") return int(WRITE);
  return -1;
}

// The objects using one column, by role: the reader's id and its label.
using Users = std::array<std::map<std::int64_t, std::string>, ROLES>;

std::string join_labels(const std::map<std::int64_t, std::string>& users) {
  std::vector<std::string> labels;
  for (const auto& [id, label] : users) labels.push_back(label);
  std::sort(labels.begin(), labels.end());
  labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
  std::string out;
  for (const auto& l : labels) out += (out.empty() ? "" : ", ") + l;
  return out;
}

}  // namespace

bool column_use_sheet_present(const sql::Db& db) {
  if (!db.table_exists("column_io")) return false;
  auto st = db.prepare("SELECT EXISTS (SELECT 1 FROM column_io)");
  return st.step() && st.int64(0) != 0;
}

const std::vector<std::string_view>& column_use_sheet_headers() {
  static const std::vector<std::string_view> h = {"Base",     "Table",        "Colonne", "Type",     "Sortie",
                                                  "Filtre",   "Jointure",     "Regroupement", "Tri", "Écriture",
                                                  "Lecteurs", "Statut"};
  return h;
}

bool column_use_numeric_header(std::string_view header) { return header == "Lecteurs"; }

void write_column_use_rows(const sql::Db& db,
                           const std::function<void(const std::vector<std::string>&, bool unread)>& row) {
  if (!db.table_exists("column_io")) return;
  const analysis::NameScope scope(db);
  std::map<std::int64_t, std::string> database_names;
  {
    auto st = db.prepare("SELECT id, display_name FROM sources");
    while (st.step()) database_names[st.int64(0)] = st.text(1);
  }
  // Uses by table and lower-cased column ("*": every column of the table).
  std::map<TableKey, std::map<std::string, Users>> uses;
  {
    auto st = db.prepare(
        "SELECT c.object_id, o.source_id, o.name, c.source_object, c.source_column, c.role FROM column_io c "
        "JOIN objects o ON o.id = c.object_id WHERE c.source_object IS NOT NULL ORDER BY c.id");
    while (st.step()) {
      const int slot = role_slot(st.text(5));
      if (slot < 0) continue;
      const std::int64_t reader = st.int64(0), reader_db = st.int64(1);
      const std::string column = to_lower_utf8(st.text(4));
      for (const TableKey& key : scope.resolve(reader_db, st.text(3))) {
        std::string label = st.text(2);
        if (key.first != reader_db) label += " (" + database_names[reader_db] + ")";
        uses[key][column][size_t(slot)].emplace(reader, std::move(label));
      }
    }
  }

  std::vector<std::string> cells(column_use_sheet_headers().size());
  auto st = db.prepare(
      "SELECT t.source_id, COALESCE(s.display_name, ''), t.name, c.name, "
      "COALESCE(json_extract(CASE WHEN json_valid(c.properties) THEN c.properties END, '$.type'), '') "
      "FROM objects t JOIN objects c ON c.parent_id = t.id AND c.kind = 'column' "
      "LEFT JOIN sources s ON s.id = t.source_id WHERE t.kind = 'table' "
      "ORDER BY COALESCE(s.display_name, ''), t.source_id, t.name, t.id, c.id");
  while (st.step()) {
    const TableKey key{st.int64(0), analysis::table_name_key(st.text(2))};
    // A link resolved to another database: its columns are counted there.
    if (scope.links().count(key)) continue;
    Users merged;
    if (auto t = uses.find(key); t != uses.end()) {
      for (const std::string& column : {to_lower_utf8(st.text(3)), std::string("*")})
        if (auto c = t->second.find(column); c != t->second.end())
          for (size_t r = 0; r < ROLES; ++r) merged[r].insert(c->second[r].begin(), c->second[r].end());
    }
    std::set<std::int64_t> readers;
    for (size_t r = 0; r < WRITE; ++r)
      for (const auto& [id, label] : merged[r]) readers.insert(id);
    cells[0] = st.text(1);
    cells[1] = st.text(2);
    cells[2] = st.text(3);
    cells[3] = st.text(4);
    for (size_t r = 0; r < ROLES; ++r) cells[4 + r] = join_labels(merged[r]);
    cells[10] = std::to_string(readers.size());
    const bool unread = readers.empty();
    cells[11] = !unread ? "lue" : merged[WRITE].empty() ? "non lue" : "écrite, non lue";
    row(cells, unread);
  }
}

}  // namespace tarnwick::reports
