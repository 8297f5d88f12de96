#include "tarnwick/cli/export_json.hpp"

#include <filesystem>
#include <string>

#include "tarnwick/common/platform.hpp"
#include "tarnwick/cli/command_line.hpp"
#include "tarnwick/cli/project_input.hpp"
#include "tarnwick/common/json_text.hpp"

namespace tarnwick::cli {

namespace fs = std::filesystem;

namespace {

// Columns that hold JSON text: embedded as JSON values.
bool json_column(const std::string& table, const std::string& column) {
  return (table == "objects" && (column == "properties" || column == "content")) ||
         (table == "edges" && column == "context") || (table == "runs" && column == "details");
}

Json column_value(const sql::Stmt& st, int i) {
  switch (sqlite3_column_type(st.handle(), i)) {
    case SQLITE_NULL:
      return nullptr;
    case SQLITE_INTEGER:
      return st.int64(i);
    case SQLITE_FLOAT:
      return st.real(i);
    default:
      return st.text(i);
  }
}

// One row as a JSON object keyed by column name. `kind_col` is the position
// of objects.kind: only form and report content is JSON.
Json row_object(const std::string& table, const sql::Stmt& st, int kind_col) {
  Json row = Json::object();
  for (int i = 0; i < st.columns(); ++i) {
    const std::string name = st.column_name(i);
    Json value = column_value(st, i);
    if (value.is_string() && json_column(table, name)) {
      bool embed = true;
      if (table == "objects" && name == "content") {
        const std::string kind = kind_col >= 0 ? st.text(kind_col) : std::string();
        embed = kind == "form" || kind == "report";
      }
      if (embed) {
        try {
          value = parse_json(value.get<std::string>());
        } catch (const std::exception&) {
          // Not JSON after all: kept as the text it is.
        }
      }
    }
    row[name] = std::move(value);
  }
  return row;
}

// A value at nesting level `level` (2 spaces each) in the pretty form, or
// the one-line store form.
std::string render(const Json& value, bool pretty, int level) {
  if (!pretty) return json_text(value);
  std::string text = value.dump(2, ' ', false, Json::error_handler_t::replace);
  const std::string indent(static_cast<size_t>(level) * 2, ' ');
  std::string out;
  out.reserve(text.size() + 64);
  for (char c : text) {
    out += c;
    if (c == '\n') out += indent;
  }
  return out;
}

}  // namespace

JsonExportStats write_project_json(const sql::Db& db, std::ostream& out, bool pretty) {
  JsonExportStats stats;
  const char* nl = pretty ? "\n" : "";
  const char* ind1 = pretty ? "  " : "";
  const char* ind2 = pretty ? "    " : "";
  const char* sep = pretty ? ",\n" : ", ";
  out << "{" << nl << ind1 << "\"format\": \"tarnwick-project\"" << sep << ind1 << "\"version\": 1";
  if (db.table_exists("project")) {
    auto st = db.prepare("SELECT * FROM project ORDER BY id LIMIT 1");
    Json project = nullptr;
    if (st.step()) {
      project = row_object("project", st, -1);
      ++stats.rows;
    }
    out << sep << ind1 << "\"project\": " << render(project, pretty, 1);
  }
  for (const char* table : EXPORT_JSON_TABLES) {
    if (!db.table_exists(table)) continue;
    auto st = db.prepare(std::string("SELECT * FROM \"") + table + "\" ORDER BY rowid");
    int kind_col = -1;
    for (int i = 0; i < st.columns(); ++i)
      if (st.column_name(i) == "kind") kind_col = i;
    out << sep << ind1 << "\"" << table << "\": [";
    bool first = true;
    while (st.step()) {
      out << (first ? nl : sep) << ind2 << render(row_object(table, st, kind_col), pretty, 2);
      first = false;
      ++stats.rows;
      if (std::string_view(table) == "objects") ++stats.objects;
    }
    out << (first ? "" : nl) << (first ? "" : ind1) << "]";
  }
  out << nl << "}\n";
  return stats;
}

int export_json_command(const Args& args, Console& console) {
  CLI::App app("Exporte le projet en JSON (format tarnwick-project).", "tarnwick-export-json");
  std::string twproj, output;
  bool pretty = false;
  app.add_option("twproj", twproj, "Chemin du fichier .twproj")->required();
  app.add_option("--output", output, "Fichier JSON a ecrire (defaut : <projet>.json a cote du projet)");
  app.add_flag("--pretty", pretty, "JSON indente (lisible)");
  if (auto status = parse_command_line(app, args, console)) return *status;

  sql::Db db;
  if (auto status = open_project(twproj, db, console)) return *status;
  if (output.empty()) output = platform::path_from_utf8(twproj).replace_extension(".json").string();
  if (same_file(platform::path_from_utf8(output), platform::path_from_utf8(twproj))) {
    console.err("ERREUR : le fichier de sortie est le projet lui-meme : " + output);
    return 2;
  }
  JsonExportStats stats;
  try {
    AtomicOutput file(output);
    stats = write_project_json(db, file.stream(), pretty);
    file.commit();
  } catch (const std::exception& e) {
    console.err(std::string("ERREUR : ") + e.what());
    return 3;
  }
  console.out("[export] JSON ecrit : " + output + " (" + std::to_string(stats.objects) + " objets)");
  return 0;
}

int export_json_main(const Args& args) { return export_json_command(args, process_console()); }

static const Registration reg("export-json", &export_json_main);

}  // namespace tarnwick::cli
