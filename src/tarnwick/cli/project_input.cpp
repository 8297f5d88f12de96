#include "tarnwick/cli/project_input.hpp"

#include "tarnwick/common/platform.hpp"


#include <atomic>
#include <stdexcept>
#include <system_error>

namespace tarnwick::cli {

namespace fs = std::filesystem;

std::optional<int> open_project(const std::string& path, sql::Db& db, Console& console) {
  std::error_code ec;
  if (!fs::is_regular_file(platform::path_from_utf8(path), ec)) {
    console.err("ERREUR : .twproj introuvable : " + path);
    return 2;
  }
  try {
    db = sql::Db::open_read_only(path);
    if (!db.table_exists("objects") || !db.table_exists("sources"))
      throw sql::Error("tables objects et sources absentes");
  } catch (const std::exception& e) {
    db.close();
    console.err("ERREUR : " + path + " n'est pas un projet .twproj lisible (" + e.what() + ")");
    return 2;
  }
  return std::nullopt;
}

std::optional<int> require_analysis_tables(const std::string& path, Console& console) {
  std::string missing;
  try {
    sql::Db db = sql::Db::open_read_only(path);
    if (!db.table_exists("objects") || !db.table_exists("sources")) return std::nullopt;
    for (const char* table : {"processes", "object_processes"})
      if (missing.empty() && !db.table_exists(table)) missing = table;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (missing.empty()) return std::nullopt;
  console.err("ERREUR : le projet n'a pas encore ete analyse (table " + missing +
              " absente). Lancez d'abord : tarnwick lineage \"" + path + "\" (ou l'assistant), puis l'export.");
  return 3;
}

bool is_project_file(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return false;
  try {
    sql::Db db = sql::Db::open_read_only(platform::utf8_path(file));
    return db.table_exists("project");
  } catch (const std::exception&) {
    return false;
  }
}

fs::path kept_project_path(const fs::path& project, std::time_t when) {
  const std::tm t = platform::local_time(when);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H%M%S", &t);
  const std::string base = platform::utf8_path(project.stem()) + "_" + stamp;
  const std::string ext = platform::utf8_path(project.extension());
  std::error_code ec;
  for (int n = 1;; ++n) {
    const std::string name = base + (n == 1 ? std::string() : "-" + std::to_string(n)) + ext;
    const fs::path candidate = project.parent_path() / platform::path_from_utf8(name);
    if (!fs::exists(candidate, ec) && !fs::exists(fs::path(candidate.string() + "-wal"), ec)) return candidate;
  }
}

void keep_project_as(const fs::path& project, const fs::path& kept) {
  try {
    sql::Db db(platform::utf8_path(project), /*create=*/false);
    db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  } catch (const std::exception&) {
    // The companions move with it below.
  }
  std::error_code ec;
  fs::rename(project, kept, ec);
  if (ec) throw std::runtime_error("impossible de renommer " + project.string() + " : " + ec.message());
  for (const char* companion : {"-wal", "-shm"}) {
    const fs::path from(project.string() + companion);
    if (fs::exists(from, ec)) fs::rename(from, fs::path(kept.string() + companion), ec);
  }
}

bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::exists(a, ec) && fs::exists(b, ec) && fs::equivalent(a, b, ec);
}

AtomicOutput::AtomicOutput(fs::path target) : staged_(target) {
  out_.open(staged_.path(), std::ios::binary | std::ios::trunc);
  if (!out_) throw std::runtime_error("impossible de creer le fichier " + staged_.path().string());
}

AtomicOutput::~AtomicOutput() {
  if (out_.is_open()) out_.close();
}

void AtomicOutput::commit() {
  out_.flush();
  const bool ok = static_cast<bool>(out_);
  out_.close();
  if (!ok || out_.fail()) throw std::runtime_error("ecriture impossible : " + staged_.target().string());
  staged_.commit();
}

}  // namespace tarnwick::cli
