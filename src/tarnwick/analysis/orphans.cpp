// Orphan objects: tables, queries, forms, reports and macros that nothing uses.
// Every reference set is loaded once (edges, object_io) and the name tests
// over other objects' text run through one LikeIndex pass per kind, instead
// of one scan of all objects per candidate.
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "tarnwick/analysis/detectors.hpp"
#include "tarnwick/analysis/like_index.hpp"
#include "tarnwick/analysis/name_scope.hpp"
#include "tarnwick/common/unicode.hpp"
#include "tarnwick/common/text.hpp"
#include "tarnwick/lineage/from_reader.hpp"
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
  std::string name, kind, source_name;
  std::int64_t source = 0;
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

// String literals of the modules and arguments of the macros of one
// database, lower-cased.
WordText code_literals(sql::Db& db, std::int64_t source) {
  std::string text;
  auto st = db.prepare(
      "SELECT kind, content FROM objects WHERE kind IN ('module', 'macro') AND content IS NOT NULL "
      "AND source_id = ? ORDER BY id");
  st.bind(1, source);
  while (st.step()) {
    const std::string content = tarnwick::valid_utf8(st.text(1));
    if (st.text(0) == "module")
      vba_literals(content, text);
    else
      macro_arguments(content, text);
  }
  return WordText(lower_text(text));
}

std::string bare_lower(std::string_view name) {
  std::string t;
  for (char c : name)
    if (c != '[' && c != ']') t += c;
  return lower_text(t);
}

// Names used by one database's own objects, source by source, each with
// what it can name: data (a table or query), a screen (a form or report), a
// macro, or any of them; a record source read is no use of a report of that
// name.
using UsedNames = std::unordered_map<std::int64_t, std::unordered_set<std::string>>;
enum class Names : char { data = 'd', screen = 's', macro = 'm', any = '*' };

void use(UsedNames& used, std::int64_t source, Names what, std::string_view name) {
  used[source].insert(static_cast<char>(what) + bare_lower(name));
}

void add_sql_reads(UsedNames& used, std::int64_t source, std::string_view sql) {
  for (const auto& ref : lineage::read_table_refs(sql)) use(used, source, Names::data, ref.name);
}

// The ways an object is an entry point of its application or used by
// another object of the same database, beyond edges and lineage rows: one
// row per way, each adding the lower-cased names it makes used.
struct UseRule {
  const char* what;
  void (*collect)(sql::Db& db, UsedNames& used);
};

// The event property texts of the forms and reports of the project: the
// object's own, its sections' and its controls'.
template <class F>
void for_each_event_value(sql::Db& db, F&& fn) {
  // Text that is not JSON (a design the scan could not describe) reads as
  // an empty object or list, whatever order the rows are filtered in.
  auto st = db.prepare(
      "WITH d AS (SELECT source_id, CASE WHEN json_valid(properties) THEN properties ELSE '{}' END AS p, "
      "CASE WHEN json_valid(content) AND json_type(content) = 'array' THEN content ELSE '[]' END AS c "
      "FROM objects WHERE kind IN ('form', 'report')) "
      "SELECT d.source_id, e.value FROM d, json_each(d.p, '$.events') e "
      "WHERE json_type(d.p, '$.events') = 'object' "
      "UNION ALL SELECT d.source_id, e.value FROM d, json_each(d.p, '$.sections') s, json_each(s.value, '$.events') e "
      "WHERE json_type(d.p, '$.sections') = 'array' AND json_type(s.value, '$.events') = 'object' "
      "UNION ALL SELECT d.source_id, e.value FROM d, json_each(d.c) c, json_each(c.value, '$.events') e "
      "WHERE json_type(c.value, '$.events') = 'object'");
  while (st.step())
    if (sqlite3_column_type(st.handle(), 1) == SQLITE_TEXT) fn(st.int64(0), tarnwick::strip(tarnwick::valid_utf8(st.text(1))));
}

// The string literals of an Access expression ("..." or '...', a doubled
// delimiter standing for itself).
std::vector<std::string> expression_literals(std::string_view expr) {
  std::vector<std::string> out;
  for (size_t i = 0; i < expr.size(); ++i) {
    const char quote = expr[i];
    if (quote != '"' && quote != '\'') continue;
    std::string lit;
    size_t j = i + 1;
    for (; j < expr.size(); ++j) {
      if (expr[j] != quote) {
        lit += expr[j];
      } else if (j + 1 < expr.size() && expr[j + 1] == quote) {
        lit += quote;
        ++j;
      } else {
        break;
      }
    }
    if (j >= expr.size()) break;  // unterminated: no literal
    out.push_back(std::move(lit));
    i = j;
  }
  return out;
}

// The expressions (=...) of the forms and reports of the project: their own
// event properties, their sections' and their controls', and the controls'
// sources; each with its database and the name of the object it belongs to.
template <class F>
void for_each_design_expression(sql::Db& db, F&& fn) {
  auto st = db.prepare(
      "WITH d AS (SELECT source_id, name, CASE WHEN json_valid(properties) THEN properties ELSE '{}' END AS p, "
      "CASE WHEN json_valid(content) AND json_type(content) = 'array' THEN content ELSE '[]' END AS c "
      "FROM objects WHERE kind IN ('form', 'report')) "
      "SELECT d.source_id, d.name, e.value FROM d, json_each(d.p, '$.events') e "
      "WHERE json_type(d.p, '$.events') = 'object' "
      "UNION ALL SELECT d.source_id, d.name, e.value FROM d, json_each(d.p, '$.sections') s, "
      "json_each(s.value, '$.events') e "
      "WHERE json_type(d.p, '$.sections') = 'array' AND json_type(s.value, '$.events') = 'object' "
      "UNION ALL SELECT d.source_id, d.name, e.value FROM d, json_each(d.c) c, json_each(c.value, '$.events') e "
      "WHERE json_type(c.value, '$.events') = 'object' "
      "UNION ALL SELECT d.source_id, d.name, json_extract(c.value, '$.source') FROM d, json_each(d.c) c "
      "WHERE json_type(c.value) = 'object' AND json_type(c.value, '$.source') = 'text'");
  while (st.step()) {
    if (sqlite3_column_type(st.handle(), 2) != SQLITE_TEXT) continue;
    const std::string v = tarnwick::strip(tarnwick::valid_utf8(st.text(2)));
    if (!v.empty() && v[0] == '=') fn(st.int64(0), tarnwick::valid_utf8(st.text(1)), v);
  }
}

const UseRule USE_RULES[] = {
    // Macros Access runs itself: AutoExec at start-up, AutoKeys for the keys.
    {"access_macros",
     [](sql::Db& db, UsedNames& used) {
       auto st = db.prepare("SELECT source_id, name FROM objects WHERE kind = 'macro' AND lower(name) IN ('autoexec', 'autokeys')");
       while (st.step()) use(used, st.int64(0), Names::macro, st.text(1));
     }},
    // An event property that is neither "[Event Procedure]" nor an
    // expression (=Fn()) names a macro, "Macro" or "Macro.Sub-macro".
    {"event_macro",
     [](sql::Db& db, UsedNames& used) {
       for_each_event_value(db, [&](std::int64_t source, const std::string& v) {
         if (v.empty() || v[0] == '=' || v[0] == '[') return;
         use(used, source, Names::macro, v);
         if (const size_t dot = v.find('.'); dot != std::string::npos) use(used, source, Names::macro, v.substr(0, dot));
       });
     }},
    // A string literal in an expression of a design (=OpenForms("Orders")
    // in a button's OnClick, =DoCmd.OpenReport "rptX" in a form's OnOpen, a
    // control source) names the form or report it opens: a literal naming
    // a form or report of the database counts as a use of it, unless it
    // names the object that holds the expression.
    {"design_expression_literal",
     [](sql::Db& db, UsedNames& used) {
       for_each_design_expression(db, [&](std::int64_t source, const std::string& owner, const std::string& expr) {
         const std::string self = bare_lower(owner);
         for (const auto& lit : expression_literals(expr))
           if (!lit.empty() && bare_lower(lit) != self) use(used, source, Names::screen, lit);
       });
     }},
    // The same in the expressions menus and toolbars run (MSysCmdbars:
    // =OpenForm("frmAbout") on a menu's item).
    {"command_bar_literal",
     [](sql::Db& db, UsedNames& used) {
       if (!db.table_exists("source_properties")) return;
       auto st = db.prepare(
           "SELECT p.source_id, a.value FROM source_properties p, json_each(p.properties, '$.command_bar_actions') a "
           "WHERE json_valid(p.properties) AND json_type(p.properties, '$.command_bar_actions') = 'array' "
           "AND a.type = 'text'");
       while (st.step())
         for (const auto& lit : expression_literals(tarnwick::valid_utf8(st.text(1))))
           if (!lit.empty()) use(used, st.int64(0), Names::screen, lit);
     }},
    // The form Access opens at start-up (MSysDb's StartUpForm).
    {"startup_form",
     [](sql::Db& db, UsedNames& used) {
       if (!db.table_exists("source_properties")) return;
       auto st = db.prepare(
           "SELECT source_id, json_extract(properties, '$.startup_form') FROM source_properties "
           "WHERE json_valid(properties) AND json_extract(properties, '$.startup_form') IS NOT NULL");
       while (st.step()) use(used, st.int64(0), Names::screen, st.text(1));
     }},
    // Tables Access itself reads: the ribbons of USysRibbons.
    {"access_tables",
     [](sql::Db& db, UsedNames& used) {
       auto st = db.prepare("SELECT source_id, name FROM objects WHERE kind = 'table' AND lower(name) = 'usysribbons'");
       while (st.step()) use(used, st.int64(0), Names::data, st.text(1));
     }},
    // AutoExec runs at start-up: what its arguments name (OpenForm, ...).
    {"autoexec",
     [](sql::Db& db, UsedNames& used) {
       auto st = db.prepare(
           "SELECT source_id, content FROM objects WHERE kind = 'macro' AND lower(name) = 'autoexec' "
           "AND content IS NOT NULL");
       while (st.step()) {
         std::string args;
         macro_arguments(tarnwick::valid_utf8(st.text(1)), args);
         for_each_line(args, [&](std::string_view line, size_t first) {
           std::string v = tarnwick::strip(line.substr(first));
           if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
           if (!v.empty()) use(used, st.int64(0), Names::any, v);
         });
       }
     }},
    // Tables and queries a form's or report's record source reads, joins
    // included (a record source is a name or SQL).
    {"record_source",
     [](sql::Db& db, UsedNames& used) {
       auto st = db.prepare(
           "SELECT source_id, json_extract(properties, '$.record_source') FROM objects "
           "WHERE kind IN ('form', 'report') AND json_valid(properties) "
           "AND json_extract(properties, '$.record_source') IS NOT NULL");
       while (st.step()) {
         const std::string rs = tarnwick::strip(tarnwick::valid_utf8(st.text(1)));
         if (rs.empty()) continue;
         use(used, st.int64(0), Names::data, rs);
         add_sql_reads(used, st.int64(0), rs);
       }
     }},
    // Back-end tables a front end links to (a resolved link of another database).
    {"linked_from",
     [](sql::Db& db, UsedNames& used) {
       const NameScope scope(db);
       for (const auto& [from, to] : scope.links()) use(used, to.first, Names::data, to.second);
     }},
    // Tables and queries read by the SQL of a query of the same database.
    {"query_sql",
     [](sql::Db& db, UsedNames& used) {
       auto st = db.prepare("SELECT source_id, content FROM objects WHERE kind = 'query' AND content IS NOT NULL");
       while (st.step()) add_sql_reads(used, st.int64(0), tarnwick::valid_utf8(st.text(1)));
     }},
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
  // Lineage targets, by the database of the object that reads or writes them.
  UsedNames used;
  {
    auto st = db.prepare(
        "SELECT DISTINCT o.source_id, io.target FROM object_io io JOIN objects o ON o.id = io.object_id "
        "WHERE io.target IS NOT NULL");
    while (st.step()) use(used, st.int64(0), Names::data, st.text(1));
  }
  for (const auto& rule : USE_RULES) rule.collect(db, used);
  auto is_used = [&](std::int64_t source, Names what, const std::string& name) {
    auto it = used.find(source);
    if (it == used.end()) return false;
    const std::string key = bare_lower(name);
    return it->second.count(static_cast<char>(what) + key) || it->second.count('*' + key);
  };

  // Names inside the string literals of code and the arguments of macros,
  // read once per database and only when a candidate needs them.
  std::unordered_map<std::int64_t, WordText> literal_text;
  auto literals = [&](std::int64_t source) -> const WordText& {
    auto it = literal_text.find(source);
    if (it == literal_text.end()) it = literal_text.emplace(source, code_literals(db, source)).first;
    return it->second;
  };

  // Databases whose catalogue lists forms, reports, macros or modules the
  // scan could not read: what reads their tables and queries is unknown.
  std::unordered_set<std::int64_t> readers_unread;
  if (db.table_exists("source_properties")) {
    auto st = db.prepare(
        "SELECT p.source_id, c.key, c.value, "
        "(SELECT count(*) FROM objects o WHERE o.source_id = p.source_id AND o.kind = c.key) "
        "FROM source_properties p, json_each(p.properties, '$.catalog_counts') c "
        "WHERE json_valid(p.properties) AND json_type(p.properties, '$.catalog_counts') = 'object'");
    while (st.step())
      if (st.int64(2) > 0 && st.int64(3) == 0) readers_unread.insert(st.int64(0));
  }

  // Tables.
  {
    auto st = db.prepare(
        "SELECT o.id, o.name, o.properties, COALESCE(s.display_name, ''), o.source_id FROM objects o "
        "LEFT JOIN sources s ON s.id = o.source_id WHERE o.kind = 'table' ORDER BY o.id");
    while (st.step()) {
      std::int64_t id = st.int64(0), source = st.int64(4);
      std::string name = st.text(1);
      if (edge_ends.count(id) || io_owners.count(id) || is_used(source, Names::data, name) || readers_unread.count(source)) continue;
      std::string props = lower_text(st.text(2));
      if (props.find("\"linked\": true") != std::string::npos || props.find("\"linked\":true") != std::string::npos)
        continue;
      if (literals(source).contains_word(lower_text(name))) continue;  // SQL, DLookup, TableDefs(...) in code
      out.push_back({"orphan_object", "info", id, name, "table", "Table orpheline : " + name,
                     "Base : " + st.text(3) + ". Aucune requete, aucun formulaire ni aucun module ne reference cette table.",
                     std::to_string(id)});
    }
  }

  // Candidates of some kinds, by database, in id order.
  auto load = [&](const char* where) {
    std::vector<Candidate> list;
    auto st = db.prepare(std::string("SELECT o.id, o.name, o.kind, COALESCE(s.display_name, ''), o.source_id "
                                     "FROM objects o LEFT JOIN sources s ON s.id = o.source_id WHERE ") +
                         where + " ORDER BY o.id");
    while (st.step())
      if (!edge_targets.count(st.int64(0)))
        list.push_back({st.int64(0), st.text(1), st.text(2), st.text(3), st.int64(4)});
    return list;
  };
  // found[i]: whether candidate i's name is in a document of its own
  // database; documents come from `documents` (id, text), bound to a source.
  auto found_in_own_database = [&](const std::vector<Candidate>& list, const char* documents, bool self) {
    std::vector<bool> found(list.size(), false);
    std::unordered_map<std::int64_t, std::vector<size_t>> by_source;
    for (size_t i = 0; i < list.size(); ++i) by_source[list[i].source].push_back(i);
    for (const auto& [source, members] : by_source) {
      LikeIndex index;
      for (size_t i : members) index.add_name(list[i].name, self ? list[i].id : -1);
      auto st = db.prepare(documents);
      st.bind(1, source);
      while (st.step()) {
        auto blob = static_cast<const char*>(sqlite3_column_blob(st.handle(), 1));
        std::string_view text(blob ? blob : "", static_cast<size_t>(sqlite3_column_bytes(st.handle(), 1)));
        index.scan(st.int64(0), text);
      }
      for (size_t k = 0; k < members.size(); ++k) found[members[k]] = index.found(k);
    }
    return found;
  };

  // Queries: named in no form's or report's properties of their database.
  {
    auto queries = load("o.kind = 'query'");
    const auto found = found_in_own_database(
        queries,
        "SELECT id, properties FROM objects WHERE kind IN ('form', 'report') AND properties IS NOT NULL "
        "AND source_id = ? ORDER BY id",
        false);
    for (size_t i = 0; i < queries.size(); ++i) {
      if (found[i]) continue;
      const auto& q = queries[i];
      // Used by a lineage row (OpenQuery, a record source read...), another query, or named in code.
      if (is_used(q.source, Names::data, q.name) || readers_unread.count(q.source) ||
          literals(q.source).contains_word(lower_text(q.name)))
        continue;
      out.push_back({"orphan_object", "info", q.id, q.name, "query", "Requete orpheline : " + q.name,
                     "Base : " + q.source_name + ". Aucun formulaire, etat ou module ne semble utiliser cette requete.",
                     std::to_string(q.id)});
    }
  }

  // Forms and reports: named in no other object's content of their database,
  // and no entry point.
  {
    auto objects = load("o.kind IN ('form', 'report')");
    const auto found = found_in_own_database(
        objects, "SELECT id, content FROM objects WHERE content IS NOT NULL AND source_id = ? ORDER BY id", true);
    for (size_t i = 0; i < objects.size(); ++i) {
      if (found[i]) continue;
      const auto& o = objects[i];
      if (is_used(o.source, Names::screen, o.name) || readers_unread.count(o.source)) continue;
      bool form = o.kind == "form";
      out.push_back({"orphan_object", "info", o.id, o.name, o.kind,
                     (form ? "Formulaire orphelin : " : "Etat orphelin : ") + o.name,
                     "Base : " + o.source_name + ". Aucune macro, aucun module ni aucun autre objet ne semble ouvrir " +
                         (form ? "ce formulaire." : "cet etat."),
                     std::to_string(o.id)});
    }
  }

  // Macros: named in no other object's content of their database (code,
  // macros, controls), run from no event property and by none of Access's
  // own ways.
  {
    auto macros = load("o.kind = 'macro'");
    const auto found = found_in_own_database(
        macros, "SELECT id, content FROM objects WHERE content IS NOT NULL AND source_id = ? ORDER BY id", true);
    for (size_t i = 0; i < macros.size(); ++i) {
      if (found[i]) continue;
      const auto& m = macros[i];
      if (is_used(m.source, Names::macro, m.name) || readers_unread.count(m.source) || m.name.rfind('~', 0) == 0)
        continue;
      if (literals(m.source).contains_word(lower_text(m.name))) continue;  // DoCmd.RunMacro "..." in code
      out.push_back({"orphan_object", "info", m.id, m.name, "macro", "Macro orpheline : " + m.name,
                     "Base : " + m.source_name + ". Aucun formulaire, etat, module ou autre macro ne semble executer "
                     "cette macro.",
                     std::to_string(m.id)});
    }
  }
  return out;
}

}  // namespace tarnwick::analysis
