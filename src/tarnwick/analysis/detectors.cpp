#include "tarnwick/analysis/detectors.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "tarnwick/lineage/from_reader.hpp"

#include "tarnwick/common/regex.hpp"
#include "tarnwick/common/unicode.hpp"
#include "tarnwick/common/text.hpp"

namespace tarnwick::analysis {

const char* const FINDINGS_SQL = R"(CREATE TABLE IF NOT EXISTS findings (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  detector TEXT NOT NULL,
  severity TEXT NOT NULL DEFAULT 'info',
  object_id INTEGER,
  object_name TEXT,
  object_kind TEXT,
  title TEXT NOT NULL,
  detail TEXT,
  related_ids TEXT,
  created_at TEXT DEFAULT (datetime('now'))
);)";

// ---- broken queries ----

namespace {

// Query types whose SQL Access itself reads (the others go to a server as
// they are, or define data).
bool jet_statement(std::string_view type) {
  return type.empty() || type == "select" || type == "union" || type == "crosstab" || type == "append" ||
         type == "update" || type == "delete" || type == "maketable";
}

// A light token of Access SQL: a word or bracketed name, or one character.
struct SqlToken {
  bool name = false;  // word or [bracketed]/`quoted` name
  bool bracketed = false;
  std::string text;   // a name without its marks
  size_t begin = 0, end = 0;
};

std::vector<SqlToken> sql_tokens(std::string_view s) {
  std::vector<SqlToken> out;
  size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
    } else if (c == '\'' || c == '"') {  // a literal: nothing inside is a name
      size_t j = i + 1;
      while (j < s.size() && !(s[j] == c && !(j + 1 < s.size() && s[j + 1] == c))) j += s[j] == c ? 2 : 1;
      out.push_back({false, false, "'", i, std::min(j + 1, s.size())});
      i = j + 1;
    } else if (c == '#') {  // a date literal or a lone '#'
      size_t j = s.find('#', i + 1);
      if (j != std::string_view::npos && j - i <= 30) {
        out.push_back({false, false, "#", i, j + 1});
        i = j + 1;
      } else {
        out.push_back({false, false, "#", i, i + 1});
        ++i;
      }
    } else if (c == '[' || c == '`') {
      size_t j = s.find(c == '[' ? ']' : '`', i + 1);
      if (j == std::string_view::npos) j = s.size();
      out.push_back({true, true, std::string(s.substr(i + 1, j - i - 1)), i, std::min(j + 1, s.size())});
      i = j + 1;
    } else {
      size_t j = i;
      while (j < s.size()) {
        size_t k = j;
        if (!tarnwick::is_word_cp(utf8_next(s, k))) break;
        j = k;
      }
      if (j > i) {
        out.push_back({true, false, std::string(s.substr(i, j - i)), i, j});
        i = j;
      } else {
        size_t k = i;
        utf8_next(s, k);
        out.push_back({false, false, std::string(s.substr(i, k - i)), i, k});
        i = k;
      }
    }
  }
  return out;
}

bool is_kw(const SqlToken& t, std::string_view kw) {
  return t.name && !t.bracketed && tarnwick::ascii_lower(t.text) == kw;
}

// Words that follow a table expression and are no alias.
bool clause_word(const SqlToken& t) {
  static const char* const WORDS[] = {"inner", "left",  "right", "full",   "outer", "join",  "on",   "where",
                                      "group", "order", "having", "union", "pivot", "set",   "in",   "cross",
                                      "select", "from", "values", "with",  "as",    "into",  "and",  "or"};
  if (!t.name || t.bracketed) return false;
  const std::string l = tarnwick::ascii_lower(t.text);
  for (const char* w : WORDS)
    if (l == w) return true;
  return false;
}

// Access's own tables of complex data (f_<32 hex digits>_<column>), which
// queries over multi-valued and attachment columns name and the catalogue
// does not list as objects.
bool complex_data_table(std::string_view name) {
  if (name.size() < 36 || (name[0] != 'f' && name[0] != 'F') || name[1] != '_' || name[34] != '_') return false;
  for (size_t i = 2; i < 34; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

struct DbNames {
  std::unordered_map<std::string, std::int64_t> tables;  // lower-cased name -> table id
  std::unordered_set<std::string> queries;
};

}  // namespace

std::vector<Finding> detect_broken_queries(sql::Db& db) {
  std::vector<Finding> out;
  auto empty = db.prepare(
      "SELECT o.id, o.name, COALESCE(s.display_name, '') FROM objects o LEFT JOIN sources s ON s.id = o.source_id "
      "WHERE o.kind = 'query' AND (o.content IS NULL OR TRIM(o.content) = '') ORDER BY o.id");
  while (empty.step()) {
    std::string id = std::to_string(empty.int64(0)), name = empty.text(1);
    out.push_back({"broken_query", "error", empty.int64(0), name, "query", "Requete sans SQL : " + name,
                   "Base : " + empty.text(2) + ". Aucun contenu SQL extrait.", id});
  }

  // What each database holds: its tables (with their columns) and queries.
  std::unordered_map<std::int64_t, DbNames> names;  // by source
  std::unordered_map<std::int64_t, std::unordered_set<std::string>> columns;  // table id -> lower-cased names
  {
    auto st = db.prepare("SELECT source_id, kind, name, id FROM objects WHERE kind IN ('table', 'query')");
    while (st.step()) {
      auto& n = names[st.int64(0)];
      std::string lowered = to_lower_utf8(st.text(2));
      if (st.text(1) == "table") n.tables[lowered] = st.int64(3);
      else n.queries.insert(lowered);
    }
    auto cs = db.prepare(
        "SELECT c.parent_id, c.name FROM objects c JOIN objects t ON t.id = c.parent_id "
        "WHERE c.kind = 'column' AND t.kind = 'table'");
    while (cs.step()) columns[cs.int64(0)].insert(to_lower_utf8(cs.text(1)));
  }

  static const Regex statement(R"(\b(SELECT|INSERT|UPDATE|DELETE|TRANSFORM)\b)", Regex::CASELESS);
  auto rest = db.prepare(
      "SELECT o.id, o.name, o.content, COALESCE(s.display_name, ''), o.source_id, "
      "CASE WHEN json_valid(o.properties) THEN json_extract(o.properties, '$.query_type') END FROM objects o "
      "LEFT JOIN sources s ON s.id = o.source_id "
      "WHERE o.kind = 'query' AND o.content IS NOT NULL AND TRIM(o.content) != '' ORDER BY o.id");
  while (rest.step()) {
    std::string sql = tarnwick::strip(tarnwick::valid_utf8(rest.text(2)));
    const std::string type = rest.is_null(5) ? "" : tarnwick::ascii_lower(rest.text(5));
    // A pass-through query is the server's SQL (sp_tables is a whole call);
    // a data-definition query names what it creates.
    if (!jet_statement(type)) continue;
    std::string reason;
    if (tarnwick::istarts_with_ascii(sql, "PARAMETERS") && !statement.test(sql))
      reason = "Contient PARAMETERS mais aucune instruction SQL";
    else if (!statement.test(sql)) {
      // Without its type, a statement Access does not know may be a server
      // call kept by a project scanned before types were stored.
      if (type.empty()) continue;
      reason = "Aucune instruction SQL (SELECT, INSERT, UPDATE, DELETE, TRANSFORM)";
    }

    // Tables and queries read, then qualified columns of the tables read.
    const DbNames& db_names = names[rest.int64(4)];
    std::vector<std::string> missing;
    auto note = [&](const std::string& what) {
      if (std::find(missing.begin(), missing.end(), what) == missing.end()) missing.push_back(what);
    };
    std::unordered_map<std::string, std::int64_t> readable;  // lower-cased name or alias -> table id (0: a query)
    const bool external = tarnwick::ascii_lower(sql).find(" in '") != std::string::npos ||
                          tarnwick::ascii_lower(sql).find(" in \"") != std::string::npos;
    const auto refs = lineage::read_table_refs(sql);
    const auto tokens = sql_tokens(sql);
    for (const auto& ref : refs) {
      const std::string lowered = to_lower_utf8(ref.name);
      std::int64_t table = -1;
      if (auto t = db_names.tables.find(lowered); t != db_names.tables.end()) table = t->second;
      else if (db_names.queries.count(lowered)) table = 0;
      if (table < 0) {
        // Access's own tables, other databases (IN '...') and qualified
        // names are not this database's objects.
        if (!external && lowered.rfind("msys", 0) != 0 && lowered.find('.') == std::string::npos &&
            !complex_data_table(lowered))
          note("table ou requete '" + ref.name + "'");
        continue;
      }
      readable[lowered] = table;
      // Its alias: [AS] name right after it.
      auto next = std::find_if(tokens.begin(), tokens.end(), [&](const SqlToken& t) { return t.begin >= ref.end; });
      if (next != tokens.end() && is_kw(*next, "as")) ++next;
      if (next != tokens.end() && next->name && !clause_word(*next)) readable[to_lower_utf8(next->text)] = table;
    }
    for (size_t i = 0; i + 2 < tokens.size(); ++i) {
      const SqlToken &owner = tokens[i], &dot = tokens[i + 1], &member = tokens[i + 2];
      if (!owner.name || !member.name || (dot.text != "." && dot.text != "!")) continue;
      if (i > 0 && (tokens[i - 1].text == "." || tokens[i - 1].text == "!")) continue;  // Forms!F!C, a.b.c
      auto it = readable.find(to_lower_utf8(owner.text));
      if (it == readable.end() || it->second == 0) continue;  // not a table of this query, or a query's output
      const auto cols = columns.find(it->second);
      if (cols == columns.end() || cols->second.empty()) continue;  // columns unknown
      if (!cols->second.count(to_lower_utf8(member.text))) note("colonne '" + owner.text + "." + member.text + "'");
    }
    if (!missing.empty()) {
      std::string list;
      for (const auto& m : missing) list += (list.empty() ? "" : ", ") + m;
      reason += (reason.empty() ? "" : ". ") + std::string("Absent de la base : ") + list;
    }
    if (reason.empty()) continue;
    std::string name = rest.text(1);
    out.push_back({"broken_query", "warning", rest.int64(0), name, "query",
                   (missing.empty() ? "Requete suspecte : " : "Requete cassee : ") + name,
                   "Base : " + rest.text(3) + ". " + reason + ". SQL : " + tarnwick::prefix_chars(sql, 100),
                   std::to_string(rest.int64(0))});
  }

  // Queries the scan could not read at all. Collection-level failures are
  // spelled "queries_...", which a plain '%query%' would miss. A project
  // without scan_errors simply has none.
  try {
    std::vector<Finding> errors;
    auto st = db.prepare(
        "SELECT object_name, phase, error_kind, message FROM scan_errors WHERE error_kind LIKE '%query%' OR error_kind LIKE '%queries%' ORDER BY id");
    while (st.step()) {
      std::string object_name = st.text(0), kind = st.text(2);
      errors.push_back({"broken_query", "error", std::nullopt, object_name.empty() ? "(inconnu)" : object_name, "query",
                        "Erreur scan requete : " + (object_name.empty() ? kind : object_name),
                        "Phase : " + st.text(1) + ", Type : " + kind + ". " + st.text(3), ""});
    }
    std::move(errors.begin(), errors.end(), std::back_inserter(out));
  } catch (const std::exception&) {
  }
  return out;
}

}  // namespace tarnwick::analysis

namespace tarnwick::analysis {

const std::vector<Detector>& ALL_DETECTORS() {
  static const std::vector<Detector> all = {
      {"clone_schema", [](sql::Db& db) { return detect_clone_schemas(db); }},
      {"broken_query", &detect_broken_queries},
      {"orphan_object", &detect_orphan_objects},
      {"dead_vba", &detect_dead_vba},
      {"unused_column", &detect_unused_columns},
  };
  return all;
}

std::vector<Finding> run_all_detectors(sql::Db& db, bool verbose, Console& console,
                                       const std::vector<Detector>& detectors) {
  db.exec(FINDINGS_SQL);
  db.exec("DELETE FROM findings");

  std::vector<Finding> all;
  for (const auto& d : detectors) {
    // The console is line based: the progress text and its outcome go out
    // together once the detector has finished.
    std::string line = "[detect] " + d.name + "... ";
    std::vector<Finding> found;
    try {
      found = d.run(db);
    } catch (const std::exception& e) {
      if (verbose) console.out(line + "ERREUR: " + e.what());
      continue;
    }
    if (verbose) {
      std::map<std::string, size_t> counts;
      for (const auto& f : found) ++counts[f.severity];
      std::string summary;
      for (const auto& [severity, n] : counts)
        summary += (summary.empty() ? "" : ", ") + std::to_string(n) + " " + severity;
      console.out(line + std::to_string(found.size()) + " findings (" + (summary.empty() ? "aucun" : summary) + ")");
    }
    std::move(found.begin(), found.end(), std::back_inserter(all));
  }

  sql::transaction(db, [&] {
    auto insert = db.prepare(
        "INSERT INTO findings (detector, severity, object_id, object_name, object_kind, title, detail, related_ids) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    for (const auto& f : all) {
      insert.reset();
      insert.bind(1, f.detector).bind(2, f.severity).bind(3, f.object_id).bind(4, f.object_name).bind(5, f.object_kind)
          .bind(6, f.title).bind(7, f.detail).bind(8, f.related_ids);
      insert.run();
    }
  });

  if (verbose) {
    console.out("");
    console.out("[detect] Total : " + std::to_string(all.size()) + " findings persistes");
    std::map<std::string, size_t> per_detector;
    for (const auto& f : all) ++per_detector[f.detector];
    for (const auto& [name, n] : per_detector) console.out("  " + name + ": " + std::to_string(n));
  }
  return all;
}

}  // namespace tarnwick::analysis
