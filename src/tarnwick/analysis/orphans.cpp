// Orphan objects: tables, queries, forms and reports that nothing uses.
// Every reference set is loaded once (edges, object_io) and the name tests
// over other objects' text run through one LikeIndex pass per kind, instead
// of one scan of all objects per candidate.
#include <unordered_set>

#include "tarnwick/analysis/detectors.hpp"
#include "tarnwick/analysis/like_index.hpp"
#include "tarnwick/common/unicode.hpp"
#include "tarnwick/lineage/text.hpp"

namespace tarnwick::analysis {

namespace {

std::string lower_text(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return to_lower_utf8(s);
  return lineage::ascii_lower(s);
}

std::unordered_set<std::int64_t> id_set(sql::Db& db, const char* sql) {
  std::unordered_set<std::int64_t> out;
  auto st = db.prepare(sql);
  while (st.step()) out.insert(st.int64(0));
  return out;
}

struct Candidate {
  std::int64_t id;
  std::string name, kind, source;
};

}  // namespace

std::vector<Finding> detect_orphan_objects(sql::Db& db) {
  std::vector<Finding> out;
  const auto edge_targets = id_set(db, "SELECT target_obj_id FROM edges");
  const auto edge_ends = [&] {
    auto ends = id_set(db, "SELECT source_obj_id FROM edges");
    ends.insert(edge_targets.begin(), edge_targets.end());
    return ends;
  }();
  const auto io_owners = id_set(db, "SELECT DISTINCT object_id FROM object_io");
  std::unordered_set<std::string> io_targets;
  {
    auto st = db.prepare("SELECT DISTINCT target FROM object_io WHERE target IS NOT NULL");
    while (st.step()) {
      std::string t;
      for (char c : st.text(0))
        if (c != '[' && c != ']') t += c;
      io_targets.insert(lower_text(t));
    }
  }

  // Tables.
  {
    auto st = db.prepare(
        "SELECT o.id, o.name, o.properties, COALESCE(s.display_name, '') FROM objects o "
        "LEFT JOIN sources s ON s.id = o.source_id WHERE o.kind = 'table' ORDER BY o.id");
    while (st.step()) {
      std::int64_t id = st.int64(0);
      std::string name = st.text(1);
      if (edge_ends.count(id) || io_owners.count(id) || io_targets.count(lower_text(name))) continue;
      std::string props = lower_text(st.text(2));
      if (props.find("\"linked\": true") != std::string::npos || props.find("\"linked\":true") != std::string::npos)
        continue;
      out.push_back({"orphan_object", "info", id, name, "table", "Table orpheline : " + name,
                     "Base : " + st.text(3) + ". Aucune requete, formulaire ou module ne reference cette table.",
                     std::to_string(id)});
    }
  }

  auto load = [&](const char* where) {
    std::vector<Candidate> list;
    auto st = db.prepare(std::string("SELECT o.id, o.name, o.kind, COALESCE(s.display_name, '') FROM objects o "
                                     "LEFT JOIN sources s ON s.id = o.source_id WHERE ") +
                         where + " ORDER BY o.id");
    while (st.step())
      if (!edge_targets.count(st.int64(0))) list.push_back({st.int64(0), st.text(1), st.text(2), st.text(3)});
    return list;
  };

  // Queries: named in no form's or report's properties.
  {
    auto queries = load("o.kind = 'query'");
    LikeIndex index;
    for (const auto& q : queries) index.add_name(q.name);
    if (!queries.empty()) {
      auto st = db.prepare(
          "SELECT id, properties FROM objects WHERE kind IN ('form', 'report') AND properties IS NOT NULL ORDER BY id");
      while (st.step()) index.scan(st.int64(0), st.text(1));
    }
    for (size_t i = 0; i < queries.size(); ++i) {
      if (index.found(i)) continue;
      const auto& q = queries[i];
      out.push_back({"orphan_object", "info", q.id, q.name, "query", "Requete orpheline : " + q.name,
                     "Base : " + q.source + ". Aucun formulaire, etat ou module ne semble utiliser cette requete.",
                     std::to_string(q.id)});
    }
  }

  // Forms and reports: named in no other object's content.
  {
    auto objects = load("o.kind IN ('form', 'report')");
    LikeIndex index;
    for (const auto& o : objects) index.add_name(o.name, o.id);
    if (!objects.empty()) {
      auto st = db.prepare("SELECT id, content FROM objects WHERE content IS NOT NULL ORDER BY id");
      while (st.step()) {
        auto blob = static_cast<const char*>(sqlite3_column_blob(st.handle(), 1));
        std::string_view text(blob ? blob : "", static_cast<size_t>(sqlite3_column_bytes(st.handle(), 1)));
        index.scan(st.int64(0), text);
      }
    }
    for (size_t i = 0; i < objects.size(); ++i) {
      if (index.found(i)) continue;
      const auto& o = objects[i];
      bool form = o.kind == "form";
      out.push_back({"orphan_object", "info", o.id, o.name, o.kind,
                     (form ? "Formulaire orphelin(e) : " : "Etat orphelin(e) : ") + o.name,
                     "Base : " + o.source + ". Aucun macro, module ou autre objet ne semble ouvrir " +
                         (form ? "ce formulaire." : "cet etat."),
                     std::to_string(o.id)});
    }
  }
  return out;
}

}  // namespace tarnwick::analysis
