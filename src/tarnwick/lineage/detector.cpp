#include "tarnwick/lineage/detector.hpp"

#include <algorithm>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <unordered_set>

#include "tarnwick/common/platform.hpp"
#include "tarnwick/common/json_text.hpp"
#include "tarnwick/common/unicode.hpp"
#include "tarnwick/common/text.hpp"
#include "tarnwick/lineage/bulk_rows.hpp"
#include "tarnwick/lineage/columns.hpp"
#include "tarnwick/sql/parser.hpp"
#include "tarnwick/sql/tables.hpp"
#include "tarnwick/storage/migrate.hpp"
#include "tarnwick/storage/password_mask.hpp"

namespace tarnwick::lineage {

namespace {

// A JSON member as text: absent or null gives "", strings as themselves,
// other values in their JSON form.
std::string member_text(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (it->is_string()) return it->get<std::string>();
  return json_text(*it);
}

std::optional<Json> parse_object(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  try {
    Json j = parse_json(*text);
    if (!j.is_object()) return std::nullopt;
    return j;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<ActionMatch> action_of(const access_sql::StatementTables& tables) {
  if (!tables.written || strip(tables.written->table).empty()) return std::nullopt;
  const char* mechanism = "sql_insert";
  switch (tables.written->kind) {
    case access_sql::WriteKind::Insert: mechanism = "sql_insert"; break;
    case access_sql::WriteKind::Update: mechanism = "sql_update"; break;
    case access_sql::WriteKind::Delete: mechanism = "sql_delete"; break;
    case access_sql::WriteKind::MakeTable: mechanism = "sql_maketable"; break;
  }
  return ActionMatch{mechanism, strip(tables.written->table), tables.written->begin, tables.written->end};
}

}  // namespace

const Patterns& patterns() {
  static const Patterns p{
      Regex(R"re(DoCmd\.TransferText\s+(ac\w*)\s*,[^,]*,\s*"?([^",\r\n]+)"?\s*,\s*"([^"]+)")re", Regex::CASELESS),
      Regex(R"re(DoCmd\.TransferSpreadsheet\s+(ac\w*)\s*,[^,]*,\s*"?([^",\r\n]+)"?\s*,\s*"([^"]+)")re", Regex::CASELESS),
      Regex(R"re(DoCmd\.OutputTo\s+(ac\w+)\s*,\s*"?([^",\r\n]*)"?\s*,\s*"?([^",\r\n]*)"?\s*,\s*"([^"]+)")re",
            Regex::CASELESS),
      Regex(R"re(DoCmd\.SendObject\s+(ac\w+)\s*,\s*"?([^",\r\n]*)"?)re", Regex::CASELESS),
      Regex(R"re(DoCmd\.RunSQL\s+"([^"]{1,2000})")re", Regex::CASELESS),
      Regex(R"re((?:Set\s+(\w+)\s*=\s*)?\w+\.OpenRecordset\s*\(\s*"([^"]+)")re", Regex::CASELESS),
      Regex(R"re(\.(AddNew|Edit|Update|Delete)\b)re", Regex::CASELESS),
      // Access writes the action name quoted (Action ="OpenQuery"); a bare name is read too.
      Regex(R"re(^\s*Action\s*=\s*(?|"(\w+)"|(\w+)))re", Regex::CASELESS),
      Regex(R"re(^\s*Argument\s*=\s*(.*)$)re", Regex::CASELESS),
      Regex(R"re(\s+)re"),
      Regex(R"re(DoCmd\.OpenQuery\s*\(?\s*"([^"\r\n]+)")re", Regex::CASELESS),
      Regex(R"re(DoCmd\.OpenReport\s*\(?\s*"([^"\r\n]+)")re", Regex::CASELESS),
      Regex(R"re(\.Execute\s*\(?\s*"([^"]{1,2000})")re", Regex::CASELESS),
  };
  return p;
}

void DetectionStats::bump(const std::string& mechanism) {
  for (auto& [m, n] : by_mechanism)
    if (m == mechanism) {
      ++n;
      return;
    }
  by_mechanism.emplace_back(mechanism, 1);
}

void DetectionStats::add(const DetectionStats& other) {
  tables_scanned += other.tables_scanned;
  queries_scanned += other.queries_scanned;
  forms_scanned += other.forms_scanned;
  modules_scanned += other.modules_scanned;
  macros_scanned += other.macros_scanned;
  io_rows_inserted += other.io_rows_inserted;
  column_rows += other.column_rows;
  for (const auto& [mechanism, n] : other.by_mechanism) {
    auto it = std::find_if(by_mechanism.begin(), by_mechanism.end(), [&](const auto& e) { return e.first == mechanism; });
    if (it != by_mechanism.end()) it->second += n;
    else by_mechanism.emplace_back(mechanism, n);
  }
}

std::int64_t DetectionStats::count(const std::string& mechanism) const {
  for (const auto& [m, n] : by_mechanism)
    if (m == mechanism) return n;
  return 0;
}

std::string _clean_table_name(std::string_view raw) {
  std::string s = strip(raw);
  auto opening = [](char c) { return c == '[' || c == '"' || c == '`'; };
  auto closing = [](char c) { return c == ']' || c == '"' || c == '`'; };
  if (utf8_length(s) >= 2 && opening(s.front()) && closing(s.back())) return s.substr(1, s.size() - 2);
  return s;
}

std::string _snippet(std::string_view text, size_t start, size_t end, size_t radius) {
  size_t b = back_chars(text, std::min(start, text.size()), radius);
  size_t e = forward_chars(text, std::min(end, text.size()), radius);
  const std::string_view piece = text.substr(b, e - b);
  // ASCII text (the usual case) has its runs of white space (what the
  // pattern's \s is there: tab, line feed, vertical tab, form feed, carriage
  // return, space) collapsed by hand; other text takes the pattern.
  if (is_ascii(piece)) {
    std::string out;
    out.reserve(piece.size());
    bool in_space = false;
    for (char c : piece) {
      const bool space = c == ' ' || (c >= '\t' && c <= '\r');
      if (!space) out += c;
      else if (!in_space) out += ' ';
      in_space = space;
    }
    return strip(out);
  }
  std::string copy(piece);
  for (char& c : copy)
    if (c == '\n' || c == '\r') c = ' ';
  return strip(patterns().spaces.replace_all(valid_utf8(copy), " "));
}

bool _is_import_ac(std::string_view constant) { return istarts_with_ascii(constant, "acimport"); }
bool _is_export_ac(std::string_view constant) { return istarts_with_ascii(constant, "acexport"); }

std::string mask_connect_passwords(std::string_view connect) { return storage::mask_passwords(connect); }

std::optional<ActionMatch> match_action(std::string_view sql) {
  return action_of(access_sql::tables_of(sql));
}

// ---- linked tables ----

std::vector<IORow> _detect_table_io(sql::Db& db, DetectionStats& stats) {
  std::vector<IORow> rows;
  auto st = db.prepare("SELECT id, name, properties FROM objects WHERE kind = 'table' ORDER BY id");
  while (st.step()) {
    ++stats.tables_scanned;
    auto props = parse_object(st.opt_text(2));
    if (!props) continue;
    auto lt = props->find("link_type");
    std::string link_type = (lt == props->end() || lt->is_null()) ? "local" : member_text(*props, "link_type");
    if (link_type == "local") continue;
    std::string name = st.text(1);
    std::string source_kind = to_lower_utf8(member_text(*props, "source_kind"));
    std::string source_db = member_text(*props, "source_db");
    std::string source_table = member_text(*props, "source_table");
    std::string target = !source_db.empty() ? source_db : !source_kind.empty() ? source_kind : link_type;
    if (!source_table.empty() && source_table != name) target += " :: " + source_table;
    std::string mech = link_type == "linked_odbc" ? "odbc_link" : link_type == "linked_accdb" ? "access_link" : "file_link";
    IORow row;
    row.object_id = st.int64(0);
    row.direction = "input";
    row.mechanism = mech;
    row.target = target;
    row.evidence = prefix_chars(mask_connect_passwords(member_text(*props, "connect")), 400);
    row.confidence = 1.0;
    stats.bump(mech);
    rows.push_back(std::move(row));
  }
  return rows;
}

// ---- queries ----

namespace {

// The rows of one query's text (`sql`, valid UTF-8) from its tree when it
// parsed, else from its tokens.
std::vector<IORow> query_rows_of(std::int64_t object_id, const std::string& sql, const access_sql::ParseResult& parsed,
                                 DetectionStats& stats) {
  std::vector<IORow> rows;
  const access_sql::StatementTables tables = parsed.ok ? access_sql::tables_of(parsed.statement) : access_sql::tables_of(sql);
  if (auto a = action_of(tables)) {
    rows.push_back({object_id, "output", a->mechanism, a->target, _snippet(sql, a->begin, a->end), 1.0});
    stats.bump(a->mechanism);
  }
  // Every table expression: FROM clauses, nested and comma joins, the table
  // expression of an UPDATE or DELETE, subqueries.
  std::unordered_set<std::string> seen;
  for (const auto& ref : tables.read) {
    std::string name = strip(ref.name);
    if (name.empty() || !seen.insert(to_lower_utf8(name)).second) continue;
    rows.push_back({object_id, "input", "sql_read", name, _snippet(sql, ref.lead_begin, ref.end), 1.0});
    stats.bump("sql_read");
  }
  return rows;
}

}  // namespace

std::vector<IORow> query_rows(std::int64_t object_id, std::string_view raw_sql, DetectionStats& stats) {
  const std::string sql = valid_utf8(raw_sql);
  return query_rows_of(object_id, sql, access_sql::parse(sql), stats);
}

std::vector<IORow> rows_over_contents(sql::Db& db, std::string_view kind, std::int64_t& scanned, TextRule rule,
                                      DetectionStats& stats) {
  std::vector<IORow> rows;
  auto st = db.prepare("SELECT id, content FROM objects WHERE kind = ? AND content IS NOT NULL ORDER BY id");
  st.bind(1, kind);
  while (st.step()) {
    ++scanned;
    std::string text = st.text(1);
    if (text.empty()) continue;
    auto found = rule(st.int64(0), text, stats);
    std::move(found.begin(), found.end(), std::back_inserter(rows));
  }
  return rows;
}

std::vector<IORow> _detect_query_io(sql::Db& db, DetectionStats& stats) {
  return rows_over_contents(db, "query", stats.queries_scanned, &query_rows, stats);
}

// ---- forms ----

std::vector<IORow> _detect_form_io(sql::Db& db, DetectionStats& stats) {
  std::vector<IORow> rows;
  auto st = db.prepare("SELECT id, name, properties FROM objects WHERE kind = 'form' ORDER BY id");
  while (st.step()) {
    ++stats.forms_scanned;
    auto props = parse_object(st.opt_text(2));
    if (!props) continue;
    std::string rs = strip(member_text(*props, "record_source"));
    if (rs.empty()) continue;
    IORow row{st.int64(0), "input", "user_form", rs,
              "Form '" + st.text(1) + "' RecordSource = " + prefix_chars(rs, 200), 1.0};
    stats.bump("user_form");
    rows.push_back(std::move(row));
  }
  return rows;
}

// ---- reports ----

std::vector<IORow> _detect_report_io(sql::Db& db, DetectionStats& stats) {
  std::vector<IORow> rows;
  auto st = db.prepare("SELECT id, name, properties FROM objects WHERE kind = 'report' ORDER BY id");
  while (st.step()) {
    auto props = parse_object(st.opt_text(2));
    if (!props) continue;  // a report known by name only
    std::string rs = strip(member_text(*props, "record_source"));
    if (rs.empty()) continue;
    IORow row{st.int64(0), "output", "report_print", rs,
              "Report '" + st.text(1) + "' RecordSource = " + prefix_chars(rs, 200), 1.0};
    stats.bump("report_print");
    rows.push_back(std::move(row));
  }
  return rows;
}

// ---- row sources ----

// The list and combo boxes of forms and reports read what their row source
// names: its SQL's tables and queries, or the table or query it names.
std::vector<IORow> _detect_row_source_io(sql::Db& db, DetectionStats& stats) {
  std::vector<IORow> rows;
  auto st = db.prepare(
      "SELECT id, name, content FROM objects WHERE kind IN ('form', 'report') AND content IS NOT NULL ORDER BY id");
  while (st.step()) {
    Json controls;
    try {
      controls = parse_json(st.text(2));
    } catch (const std::exception&) {
      continue;
    }
    if (!controls.is_array()) continue;
    for (const Json& c : controls) {
      const std::string rs = control_row_source(c);
      if (rs.empty()) continue;
      if (access_sql::looks_like_sql(rs)) {
        for (auto& r : query_rows(st.int64(0), rs, stats))
          if (r.direction == "input") rows.push_back(std::move(r));
        continue;
      }
      rows.push_back({st.int64(0), "input", "sql_read", rs,
                      "Control '" + member_text(c, "name") + "' RowSource = " + prefix_chars(rs, 200), 1.0});
      stats.bump("sql_read");
    }
  }
  return rows;
}

// ---- run ----

namespace {

std::string row_key(std::int64_t object_id, std::string_view direction, std::string_view mechanism,
                    std::string_view target) {
  std::string k = std::to_string(object_id);
  k += '\0';
  k += direction;
  k += '\0';
  k += mechanism;
  k += '\0';
  k += target;
  return k;
}

std::string pad_left(const std::string& s, size_t width) {
  return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

void print_summary(const DetectionStats& stats, Console& console) {
  const std::string rule(60, '=');
  console.out("");
  console.out(rule);
  console.out("[lineage] Detection terminee");
  console.out("  - tables scannees  : " + std::to_string(stats.tables_scanned));
  console.out("  - queries scannees : " + std::to_string(stats.queries_scanned));
  console.out("  - forms scannes    : " + std::to_string(stats.forms_scanned));
  console.out("  - modules scannes  : " + std::to_string(stats.modules_scanned));
  console.out("  - macros scannees  : " + std::to_string(stats.macros_scanned));
  console.out("  - lignes inserees  : " + std::to_string(stats.io_rows_inserted));
  if (!stats.by_mechanism.empty()) {
    console.out("  - par mecanisme :");
    auto sorted = stats.by_mechanism;
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    for (const auto& [mech, n] : sorted) console.out("      " + pad_left(std::to_string(n), 5) + "  " + mech);
  }
  console.out(rule);
}

}  // namespace

DetectionStats detect_all(const std::string& twproj_path, bool reset, bool verbose, Console& console) {
  if (!std::filesystem::exists(platform::path_from_utf8(twproj_path))) throw std::runtime_error(".twproj introuvable : " + twproj_path);
  storage::migrate_twproj(platform::path_from_utf8(twproj_path), console);

  DetectionStats stats;
  {
    sql::Db db(twproj_path, /*create=*/false);
    // Every row written names an object read in this same transaction, so
    // the foreign keys are not enforced here: enforcing them costs a lookup
    // per row written and makes clearing a table a row-by-row delete.
    db.exec("PRAGMA foreign_keys=OFF");
    sql::transaction(db, [&] {
      // A reset replaces the table whole (lineage/bulk_rows).
      std::vector<std::string> indexes;
      if (reset) {
        indexes = drop_indexes(db, "object_io");
        db.exec("DELETE FROM object_io");
      }
      // The rules run on threads of their own: the queries' (in two halves),
      // the modules' and this one's (tables, forms, reports, row sources,
      // macros); then the column lineage, on the queries' trees, while this
      // one writes object_io. The others read nothing: what they need is read
      // from this connection first. Each counts on its own; rows and counts
      // are put together in the rules' order, as one thread would have.
      std::vector<IORow> rows;
      auto append = [&rows](std::vector<IORow> found) { std::move(found.begin(), found.end(), std::back_inserter(rows)); };
      if (verbose) console.out("[lineage] detection tables liees...");
      append(_detect_table_io(db, stats));

      auto contents = [&db](const char* kind, std::int64_t& scanned) {
        std::vector<std::pair<std::int64_t, std::string>> texts;
        auto st = db.prepare("SELECT id, content FROM objects WHERE kind = ? AND content IS NOT NULL ORDER BY id");
        st.bind(1, kind);
        while (st.step()) {
          ++scanned;
          texts.emplace_back(st.int64(0), st.text(1));
        }
        return texts;
      };
      DetectionStats query_stats, code_stats, form_stats;
      const auto query_texts = contents("query", query_stats.queries_scanned);
      const auto code = contents("module", code_stats.modules_scanned);
      ColumnLineage columns(db);
      // The queries in two halves, each with its trees, rows and counts.
      struct QueryPart {
        QueryTrees trees;
        std::vector<IORow> rows;
        DetectionStats stats;
      };
      auto read_queries = [&query_texts](size_t begin, size_t end) {
        QueryPart part;
        for (size_t i = begin; i < end; ++i) {
          const std::string sql = valid_utf8(query_texts[i].second);
          if (sql.empty()) continue;
          const std::int64_t id = query_texts[i].first;
          const access_sql::ParseResult& parsed = part.trees.emplace(id, access_sql::parse(sql)).first->second;
          auto more = query_rows_of(id, sql, parsed, part.stats);
          std::move(more.begin(), more.end(), std::back_inserter(part.rows));
        }
        return part;
      };
      const size_t half = query_texts.size() / 2;
      auto first_queries = std::async(std::launch::async, read_queries, size_t(0), half);
      auto last_queries = std::async(std::launch::async, read_queries, half, query_texts.size());
      auto reading_code = std::async(std::launch::async, [&code, &code_stats] {
        std::vector<IORow> found;
        for (const auto& [id, text] : code) {
          if (text.empty()) continue;
          auto more = module_rows(id, text, code_stats);
          std::move(more.begin(), more.end(), std::back_inserter(found));
        }
        return found;
      });
      std::vector<IORow> form_rows = _detect_form_io(db, form_stats);
      for (auto* rule : {&_detect_report_io, &_detect_row_source_io}) {
        // reports print what their record source gives, and row sources are read, under the same progress line
        auto found = rule(db, form_stats);
        std::move(found.begin(), found.end(), std::back_inserter(form_rows));
      }
      if (verbose) console.out("[lineage] detection queries...");
      QueryTrees trees;
      for (auto* part : {&first_queries, &last_queries}) {
        QueryPart p = part->get();
        trees.merge(p.trees);
        append(std::move(p.rows));
        query_stats.add(p.stats);
      }
      stats.add(query_stats);
      auto computing = std::async(std::launch::async, [&columns, &trees] { columns.compute(&trees); });
      if (verbose) console.out("[lineage] detection formulaires...");
      append(std::move(form_rows));
      stats.add(form_stats);
      if (verbose) console.out("[lineage] detection modules VBA...");
      append(reading_code.get());
      stats.add(code_stats);
      if (verbose) console.out("[lineage] detection macros...");
      append(_detect_macro_io(db, stats));
      if (verbose) console.out("[lineage] ecriture de " + std::to_string(rows.size()) + " lignes object_io...");

      std::unordered_set<std::string> seen;
      if (!reset) {
        auto existing = db.prepare("SELECT object_id, direction, mechanism, COALESCE(target, '') FROM object_io");
        while (existing.step())
          seen.insert(row_key(existing.int64(0), existing.text(1), existing.text(2), existing.text(3)));
      }
      BatchInsert insert(db,
                         "INSERT INTO object_io (object_id, direction, mechanism, target, evidence, confidence, "
                         "detected_at) VALUES ",
                         6, 100, {detected_at(db)});
      for (const auto& r : rows) {
        if (!seen.insert(row_key(r.object_id, r.direction, r.mechanism, r.target.value_or(""))).second) continue;
        insert.add([&r](sql::Stmt& st, int b) {
          auto view = [](const std::optional<std::string>& s) {
            return s ? std::optional<std::string_view>(*s) : std::nullopt;
          };
          st.bind(b, r.object_id).bind_static(b + 1, r.direction).bind_static(b + 2, r.mechanism)
              .bind_static_or_null(b + 3, view(r.target)).bind_static_or_null(b + 4, view(r.evidence)).bind(b + 5, r.confidence);
        });
        ++stats.io_rows_inserted;
      }
      insert.finish();
      restore_indexes(db, indexes);      computing.get();      stats.column_rows = columns.write(db);    });
  }
  if (verbose) print_summary(stats, console);
  return stats;
}

}  // namespace tarnwick::lineage
