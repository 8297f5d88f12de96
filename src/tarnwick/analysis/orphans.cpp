// Orphan objects: tables, queries, forms and reports that nothing uses.
// Every reference set is loaded once (edges, object_io) and the name tests
// over other objects' text run through one LikeIndex pass per kind, instead
// of one scan of all objects per candidate.
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "tarnwick/analysis/detectors.hpp"
#include "tarnwick/analysis/like_index.hpp"
#include "tarnwick/common/unicode.hpp"
#include "tarnwick/common/text.hpp"
#include "tarnwick/lineage/vba_lines.hpp"

namespace tarnwick::analysis {

namespace {

std::string lower_text(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return to_lower_utf8(s);
  return tarnwick::ascii_lower(s);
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

// Calls fn(line, first) for each line of `text` (split at CR or LF) that is
// not blank, `first` being the position of its first non-blank character.
template <class F>
void for_each_line(std::string_view text, F&& fn) {
  size_t i = 0;
  while (i < text.size()) {
    size_t eol = text.find_first_of("\r\n", i);
    if (eol == std::string_view::npos) eol = text.size();
    const std::string_view line = text.substr(i, eol - i);
    i = eol + 1;
    const size_t first = line.find_first_not_of(" \t");
    if (first != std::string_view::npos) fn(line, first);
  }
}

// The string literals of VBA code, outside comments ('... and Rem), one per
// line of the result.
void vba_literals(std::string_view code, std::string& out) {
  lineage::walk_vba(code, [&](const lineage::VbaLine& line) {
    for (const auto& lit : line.literals) {
      out += lit;
      out += '\n';
    }
  });
}

// The values of a macro's argument and condition lines (its comments left out).
void macro_arguments(std::string_view text, std::string& out) {
  for_each_line(text, [&](std::string_view line, size_t first) {
    line = line.substr(first);
    if (!tarnwick::istarts_with_ascii(line, "argument") && !tarnwick::istarts_with_ascii(line, "condition")) return;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return;
    out += line.substr(eq + 1);
    out += '\n';
  });
}

// Whole-word search of many names in one lower-cased text: every word run
// of the text is indexed by its start, and a name is looked for only where
// its first word run stands.
class WordText {
 public:
  explicit WordText(std::string text) : text_(std::move(text)) {
    for (size_t i = 0; i < text_.size();) {
      size_t j = i;
      if (!tarnwick::is_word_cp(utf8_next(text_, j))) {
        i = j;
        continue;
      }
      size_t start = i;
      i = j;
      while (i < text_.size()) {
        size_t k = i;
        if (!tarnwick::is_word_cp(utf8_next(text_, k))) break;
        i = k;
      }
      starts_[std::string(text_.data() + start, i - start)].push_back(start);
    }
  }

  // `name` lower-cased.
  bool contains_word(std::string_view name) const {
    if (name.empty()) return false;
    size_t j = 0;
    if (!tarnwick::is_word_cp(utf8_next(name, j))) return false;
    size_t first_end = j;
    while (first_end < name.size()) {
      size_t k = first_end;
      if (!tarnwick::is_word_cp(utf8_next(name, k))) break;
      first_end = k;
    }
    auto it = starts_.find(std::string(name.substr(0, first_end)));
    if (it == starts_.end()) return false;
    for (size_t at : it->second) {
      if (text_.compare(at, name.size(), name) != 0) continue;
      size_t after = at + name.size();
      size_t k = after;
      if (after >= text_.size() || !tarnwick::is_word_cp(utf8_next(text_, k))) return true;
      // A name ending in a non-word character needs no boundary after it.
      size_t last = tarnwick::back_chars(name, name.size(), 1);
      size_t l = last;
      if (!tarnwick::is_word_cp(utf8_next(name, l))) return true;
    }
    return false;
  }

 private:
  std::string text_;
  std::unordered_map<std::string, std::vector<size_t>> starts_;
};

// String literals of every module and arguments of every macro, lower-cased.
WordText code_literals(sql::Db& db) {
  std::string text;
  auto st = db.prepare(
      "SELECT kind, content FROM objects WHERE kind IN ('module', 'macro') AND content IS NOT NULL ORDER BY id");
  while (st.step()) {
    const std::string content = tarnwick::valid_utf8(st.text(1));
    if (st.text(0) == "module")
      vba_literals(content, text);
    else
      macro_arguments(content, text);
  }
  return WordText(lower_text(text));
}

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

  // Names inside the string literals of code and the arguments of macros,
  // read once and only when a candidate needs them.
  std::optional<WordText> literal_text;
  auto literals = [&]() -> const WordText& {
    if (!literal_text) literal_text.emplace(code_literals(db));
    return *literal_text;
  };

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
      if (literals().contains_word(lower_text(name))) continue;  // SQL, DLookup, TableDefs(...) in code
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
      // Used by a lineage row (OpenQuery, a record source read...) or named in code.
      std::string lowered = lower_text(q.name);
      std::string bare;
      for (char c : lowered)
        if (c != '[' && c != ']') bare += c;
      if (io_targets.count(bare) || literals().contains_word(lowered)) continue;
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
