// Unused columns: the columns of a table some object reads that no object
// reads, from the column-level lineage (column_io). A table nothing reads is
// the orphan detector's. Code reads columns in ways no lineage follows
// (rs!Champ, rs("Champ"), Me.Champ): a column whose name stands as a whole
// word in the VBA or macros of its database, or of a database linking to
// its table, is taken as read.
#include <cctype>
#include <map>
#include <set>
#include <string>

#include "tarnwick/analysis/detectors.hpp"
#include "tarnwick/analysis/name_scope.hpp"
#include "tarnwick/common/unicode.hpp"

namespace tarnwick::analysis {

namespace {

bool word_char(unsigned char c) { return std::isalnum(c) || c == '_' || c >= 0x80; }

// `word` (lower case) stands in `text` (lower case) with no letter, digit or
// underscore on either side.
bool names_word(const std::string& text, const std::string& word) {
  if (word.empty()) return false;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    const bool before = at > 0 && word_char(static_cast<unsigned char>(text[at - 1]));
    const size_t end = at + word.size();
    const bool after = end < text.size() && word_char(static_cast<unsigned char>(text[end]));
    if (!before && !after) return true;
  }
  return false;
}

}  // namespace

std::vector<Finding> detect_unused_columns(sql::Db& db) {
  const NameScope scope(db);
  // VBA and macro text of each database, lower-cased; the databases whose
  // links lead to each table.
  std::map<std::int64_t, std::string> code;
  {
    auto st = db.prepare("SELECT source_id, content FROM objects WHERE kind IN ('module', 'macro') AND content IS NOT NULL");
    while (st.step()) code[st.int64(0)] += to_lower_utf8(st.text(1)) + "\n";
  }
  std::map<TableKey, std::set<std::int64_t>> linked_from;
  for (const auto& [link, target] : scope.links()) linked_from[target].insert(link.first);
  auto named_in_code = [&](const TableKey& key, const std::string& column) {
    std::set<std::int64_t> readers{key.first};
    if (auto l = linked_from.find(key); l != linked_from.end()) readers.insert(l->second.begin(), l->second.end());
    for (const std::int64_t s : readers)
      if (auto c = code.find(s); c != code.end() && names_word(c->second, column)) return true;
    return false;
  };
  // The columns read of each table, lower-cased ("*" for all of them), the
  // name resolved in the reading object's database and through its links.
  std::map<TableKey, std::set<std::string>> read;
  {
    auto st = db.prepare(
        "SELECT o.source_id, c.source_object, c.source_column FROM column_io c JOIN objects o ON o.id = c.object_id "
        "WHERE c.source_object IS NOT NULL AND c.role IN ('output', 'filter', 'join', 'group', 'order')");
    while (st.step()) {
      const std::string column = to_lower_utf8(st.text(2));
      for (const auto& key : scope.resolve(st.int64(0), st.text(1))) read[key].insert(column);
    }
  }
  // Tables whose readers are not all known: those of a database whose
  // catalogue lists forms, reports, macros or modules the scan stored none
  // of, and the tables such a database's links name.
  std::set<TableKey> unknown_readers;
  std::set<std::int64_t> unread_sources;
  if (db.table_exists("source_properties")) {
    auto st = db.prepare(
        "SELECT p.source_id, c.value, "
        "(SELECT count(*) FROM objects o WHERE o.source_id = p.source_id AND o.kind = c.key) "
        "FROM source_properties p, json_each(p.properties, '$.catalog_counts') c "
        "WHERE json_valid(p.properties) AND json_type(p.properties, '$.catalog_counts') = 'object'");
    while (st.step())
      if (st.int64(1) > 0 && st.int64(2) == 0) unread_sources.insert(st.int64(0));
    for (const auto& [link, target] : scope.links())
      if (unread_sources.count(link.first)) unknown_readers.insert(target);
  }
  std::vector<Finding> out;
  auto st = db.prepare(
      "SELECT t.source_id, t.name, c.id, c.name, COALESCE(s.display_name, '') FROM objects t "
      "JOIN objects c ON c.parent_id = t.id AND c.kind = 'column' LEFT JOIN sources s ON s.id = t.source_id "
      "WHERE t.kind = 'table' ORDER BY t.id, c.id");
  while (st.step()) {
    const TableKey key{st.int64(0), table_name_key(st.text(1))};
    if (scope.links().count(key)) continue;  // a link: its columns are those of the table it names
    if (unread_sources.count(key.first) || unknown_readers.count(key)) continue;
    const auto it = read.find(key);
    const std::string lower = to_lower_utf8(st.text(3));
    if (it == read.end() || it->second.count("*") || it->second.count(lower)) continue;
    if (named_in_code(key, lower)) continue;
    const std::string table = st.text(1), column = st.text(3);
    out.push_back({"unused_column", "info", st.int64(2), table + "." + column, "column",
                   "Colonne non lue : " + table + "." + column,
                   "Base : " + st.text(4) + ". La table " + table +
                       " est lue, mais aucune requete, aucun formulaire ni aucun etat ne lit cette colonne.",
                   std::to_string(st.int64(2))});
  }
  return out;
}

}  // namespace tarnwick::analysis
