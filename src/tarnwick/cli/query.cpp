#include "tarnwick/cli/query.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "tarnwick/common/platform.hpp"
#include "tarnwick/cli/command_line.hpp"
#include "tarnwick/cli/project_input.hpp"
#include "tarnwick/common/json_text.hpp"
#include "tarnwick/common/unicode.hpp"

namespace tarnwick::cli {

namespace {

enum class Format { text, csv, json };

// Where the rows go: the console (one call per record) or a file.
class Output {
 public:
  virtual ~Output() = default;
  // One record, without its line end.
  virtual void record(const std::string& text) = 0;
};

class ConsoleOutput : public Output {
 public:
  explicit ConsoleOutput(Console& c) : c_(c) {}
  void record(const std::string& text) override { c_.out(text); }

 private:
  Console& c_;
};

class FileOutput : public Output {
 public:
  explicit FileOutput(AtomicOutput& f) : f_(f) {}
  void record(const std::string& text) override {
    f_.write(text);
    f_.write("\n");
  }

 private:
  AtomicOutput& f_;
};

std::string hex_text(const void* data, int size) {
  static const char* digits = "0123456789ABCDEF";
  std::string out = "X'";
  const auto* p = static_cast<const unsigned char*>(data);
  for (int i = 0; i < size; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 0xF];
  }
  return out + "'";
}

// The value of one column as text; absent for NULL.
std::optional<std::string> cell_text(sqlite3_stmt* st, int i) {
  switch (sqlite3_column_type(st, i)) {
    case SQLITE_NULL:
      return std::nullopt;
    case SQLITE_INTEGER:
      return std::to_string(sqlite3_column_int64(st, i));
    case SQLITE_FLOAT:
      return format_real(sqlite3_column_double(st, i));
    case SQLITE_BLOB:
      return hex_text(sqlite3_column_blob(st, i), sqlite3_column_bytes(st, i));
    default: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
      return std::string(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(st, i)));
    }
  }
}

Json cell_json(sqlite3_stmt* st, int i) {
  switch (sqlite3_column_type(st, i)) {
    case SQLITE_NULL:
      return nullptr;
    case SQLITE_INTEGER:
      return sqlite3_column_int64(st, i);
    case SQLITE_FLOAT:
      return sqlite3_column_double(st, i);
    default:
      return *cell_text(st, i);
  }
}

// A cell of the text table: one line, control characters as spaces.
std::string table_cell(const std::optional<std::string>& v) {
  if (!v) return "NULL";
  std::string s = *v;
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  return s;
}

std::string pad(const std::string& s, size_t width) {
  const size_t n = utf8_length(s);
  return n >= width ? s : s + std::string(width - n, ' ');
}

std::string rows_line(size_t n) { return "(" + std::to_string(n) + (n > 1 ? " lignes)" : " ligne)"); }

bool only_blank(const char* tail) {
  for (; tail && *tail; ++tail)
    if (*tail != ';' && !is_space_cp(static_cast<unsigned char>(*tail))) return false;
  return true;
}

}  // namespace

std::string csv_field(std::string_view value) {
  if (value.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(value);
  std::string out = "\"";
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

int query_command(const Args& args, Console& console) {
  CLI::App app("Execute une requete SQL sur un .twproj (lecture seule).", "tarnwick-query");
  std::string twproj, sql_text, output;
  bool csv = false, json = false;
  long long max_rows = 0;
  app.add_option("twproj", twproj, "Chemin du fichier .twproj")->required();
  app.add_option("sql", sql_text, "Requete SQL (une seule instruction, lecture seule)")->required();
  auto* csv_opt = app.add_flag("--csv", csv, "Sortie CSV (RFC 4180)");
  app.add_flag("--json", json, "Sortie JSON (une liste d'objets par ligne de resultat)")->excludes(csv_opt);
  app.add_option("--output", output, "Ecrit le resultat dans ce fichier au lieu de la console");
  app.add_option("--max-rows", max_rows, "Nombre maximal de lignes (defaut : toutes)")->check(CLI::NonNegativeNumber);
  if (auto status = parse_command_line(app, args, console)) return *status;
  const Format format = csv ? Format::csv : json ? Format::json : Format::text;

  sql::Db db;
  if (auto status = open_project(twproj, db, console)) return *status;
  if (!output.empty() && same_file(platform::path_from_utf8(output), platform::path_from_utf8(twproj))) {
    console.err("ERREUR : le fichier de sortie est le projet lui-meme : " + output);
    return 2;
  }

  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  if (sqlite3_prepare_v2(db.handle(), sql_text.c_str(), static_cast<int>(sql_text.size()), &raw, &tail) != SQLITE_OK) {
    console.err(std::string("ERREUR : ") + sqlite3_errmsg(db.handle()));
    return 3;
  }
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> st(raw, &sqlite3_finalize);
  if (!st) {
    console.err("ERREUR : requete SQL vide");
    return 2;
  }
  if (!only_blank(tail)) {
    console.err("ERREUR : une seule instruction SQL a la fois");
    return 2;
  }
  if (!sqlite3_stmt_readonly(st.get())) {
    console.err("ERREUR : instruction refusee : le projet est ouvert en lecture seule (seules les lectures sont permises)");
    return 3;
  }

  std::unique_ptr<AtomicOutput> file;
  std::unique_ptr<Output> out;
  try {
    if (!output.empty()) {
      file = std::make_unique<AtomicOutput>(output);
      out = std::make_unique<FileOutput>(*file);
    } else {
      out = std::make_unique<ConsoleOutput>(console);
    }
  } catch (const std::exception& e) {
    console.err(std::string("ERREUR : ") + e.what());
    return 3;
  }

  const int ncol = sqlite3_column_count(st.get());
  std::vector<std::string> names;
  for (int i = 0; i < ncol; ++i) {
    const char* n = sqlite3_column_name(st.get(), i);
    names.emplace_back(n ? n : "");
  }
  const std::string crlf_end = "\r";  // CSV records end with CR LF
  if (format == Format::csv && ncol > 0) {
    std::string line;
    for (int i = 0; i < ncol; ++i) line += (i ? "," : "") + csv_field(names[i]);
    out->record(line + crlf_end);
  }
  if (format == Format::json) out->record("[");

  std::vector<std::vector<std::string>> table;  // text format only
  std::string pending_json;                     // the last JSON row, written once the next one is known
  size_t count = 0;
  bool truncated = false;
  try {
    for (;;) {
      const int rc = sqlite3_step(st.get());
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) throw sql::Error(sqlite3_errmsg(db.handle()));
      if (max_rows > 0 && count >= static_cast<size_t>(max_rows)) {
        truncated = true;
        break;
      }
      switch (format) {
        case Format::csv: {
          std::string line;
          for (int i = 0; i < ncol; ++i) line += (i ? "," : "") + csv_field(cell_text(st.get(), i).value_or(""));
          out->record(line + crlf_end);
          break;
        }
        case Format::json: {
          Json row = Json::object();
          for (int i = 0; i < ncol; ++i) row[names[i]] = cell_json(st.get(), i);
          if (!pending_json.empty()) out->record(pending_json + ",");
          pending_json = "  " + json_text(row);
          break;
        }
        case Format::text: {
          std::vector<std::string> cells;
          for (int i = 0; i < ncol; ++i) cells.push_back(table_cell(cell_text(st.get(), i)));
          table.push_back(std::move(cells));
          break;
        }
      }
      ++count;
    }
  } catch (const std::exception& e) {
    console.err(std::string("ERREUR : ") + e.what());
    return 3;
  }

  if (format == Format::json) {
    if (!pending_json.empty()) out->record(pending_json);
    out->record("]");
  }
  if (format == Format::text) {
    if (ncol > 0) {
      std::vector<size_t> width(ncol);
      for (int i = 0; i < ncol; ++i) width[i] = utf8_length(names[i]);
      for (const auto& r : table)
        for (int i = 0; i < ncol; ++i) width[i] = std::max(width[i], utf8_length(r[i]));
      auto line_of = [&](const std::vector<std::string>& cells) {
        std::string line;
        for (int i = 0; i < ncol; ++i) line += (i ? " | " : "") + (i + 1 < ncol ? pad(cells[i], width[i]) : cells[i]);
        return line;
      };
      out->record(line_of(names));
      std::string rule;
      for (int i = 0; i < ncol; ++i) rule += (i ? "-+-" : "") + std::string(width[i], '-');
      out->record(rule);
      for (const auto& r : table) out->record(line_of(r));
    }
    out->record(rows_line(count) + (truncated ? " -- limite --max-rows atteinte" : ""));
  }

  if (file) {
    try {
      file->commit();
    } catch (const std::exception& e) {
      console.err(std::string("ERREUR : ") + e.what());
      return 3;
    }
    console.out("[query] " + std::to_string(count) + " ligne(s) ecrite(s) dans " + output);
  }
  if (truncated && format != Format::text)
    console.err("[query] limite --max-rows atteinte : " + std::to_string(count) + " premieres lignes seulement");
  return 0;
}

int query_main(const Args& args) { return query_command(args, process_console()); }

static const Registration reg("query", &query_main);

}  // namespace tarnwick::cli
