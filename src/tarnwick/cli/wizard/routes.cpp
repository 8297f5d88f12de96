#include "tarnwick/cli/wizard/routes.hpp"


#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "tarnwick/common/platform.hpp"
#include "tarnwick/parsing/jet/header.hpp"
#include "tarnwick/cli/project_input.hpp"
#include "tarnwick/cli/server/http_json.hpp"
#include "tarnwick/cli/server/project_routes.hpp"
#include "tarnwick/cli/wizard/pipeline.hpp"
#include "tarnwick/cli/wizard/state.hpp"
#include "tarnwick/common/child_process.hpp"
#include "tarnwick/common/sqlite.hpp"
#include "tarnwick/common/unicode.hpp"
#include "tarnwick/export/report_common.hpp"
#include "tarnwick/storage/migrate.hpp"
#include "tarnwick/version.hpp"

namespace tarnwick::cli::wizard {

namespace {

using server::reply_error;
using server::reply_json;

const char* const DB_DIALOG_TITLE = "Sélectionner des bases Access";
const char* const PROJECT_DIALOG_TITLE = "Ouvrir un projet Tarnwick";

std::string trim(std::string_view s) {
  const char* ws = " \t\r\n\f\v";
  const size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(ws) - b + 1));
}

Json files_json() {
  Json list = Json::array();
  for (const auto& f : state().files()) list.push_back(to_json(f));
  return list;
}

// Appends the paths not yet selected (compared as normalised absolute
// paths, as they are stored); false, with nothing added, when the selection
// would pass kMaxSelectedFiles. The file-system calls come first, without
// the state lock: on a slow share they would hold up every event and status
// request; under the lock, one pass.
bool add_to_selection(const std::vector<fs::path>& paths) {
  std::vector<FileRecord> found;
  found.reserve(paths.size());
  for (const auto& p : paths) {
    std::error_code ec;
    fs::path full = fs::absolute(p, ec);
    if (ec) full = p;
    full = full.lexically_normal();
    const auto size = _file_size_probe()(full, ec);
    found.push_back({full.string(), full.filename().string(), ec ? 0.0 : static_cast<double>(size) / 1048576.0});
  }
  std::lock_guard g(state().lock);
  auto& selected = state().selected_files;
  std::unordered_set<std::string> known;
  known.reserve(selected.size() + found.size());
  for (const auto& f : selected) known.insert(f.path);
  std::vector<FileRecord> fresh;
  for (auto& f : found)
    if (known.insert(f.path).second) fresh.push_back(std::move(f));
  if (selected.size() + fresh.size() > kMaxSelectedFiles) return false;
  for (auto& f : fresh) selected.push_back(std::move(f));
  return true;
}

const std::string& selection_full() {
  static const std::string text =
      "Sélection pleine : " + std::to_string(kMaxSelectedFiles) + " bases au plus par analyse.";
  return text;
}

// True when the file begins as an Access database does (.mdb or .accdb, any
// engine version; an encrypted one too). Reads the first bytes only.
bool is_access_database(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::string page0(0x300, '\0');
  in.read(page0.data(), static_cast<std::streamsize>(page0.size()));
  page0.resize(static_cast<size_t>(in.gcount()));
  try {
    jet::parse_header(page0);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// The shared end of the dialog route and of opening by path: only an
// existing .twproj project file is opened (and migrated).
void open_project(const std::string& chosen, httplib::Response& res) {
  Console& console = process_console();
  try {
    if (chosen.empty()) return reply_json(res, Json{{"path", nullptr}});
    std::error_code ec;
    if (!fs::is_regular_file(platform::path_from_utf8(chosen), ec)) return reply_error(res, 404, "Fichier introuvable : " + chosen);
    const fs::path full = fs::absolute(platform::path_from_utf8(chosen)).lexically_normal();
    if (to_lower_utf8(full.extension().string()) != ".twproj" || !is_project_file(full))
      return reply_error(res, 400, "Ce fichier n'est pas un projet Tarnwick (.twproj) : " + chosen);
    try {
      NullConsole quiet;
      std::lock_guard held(db_lock());
      storage::migrate_twproj(full, quiet);
    } catch (const std::exception& e) {
      console.out(std::string("[select-twproj] warning migrate: ") + e.what());
    }
    {
      std::lock_guard g(state().lock);
      state().project_path = full;
      state().run_reports = Json();
    }
    state().cancelled = false;
    state().is_complete = true;
    console.out("[select-twproj] Projet ouvert: " + full.string());
    reply_json(res, Json{{"path", full.string()}, {"name", full.filename().string()}});
  } catch (const std::exception& e) {
    console.out(std::string("[select-twproj] ERREUR: ") + e.what());
    reply_error(res, 500, e.what());
  }
}

// The first character that a project name may not hold (it becomes a file
// name): a control character or a path separator, described for the user;
// none when the name is acceptable.
std::optional<std::string> forbidden_character(const std::string& name) {
  for (size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    unsigned code = 0x110000;
    if (c < 0x20 || c == 0x7F) code = c;
    // U+0080 to U+009F, the second block of control characters, in UTF-8.
    else if (c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) <= 0x9F)
      code = static_cast<unsigned char>(name[i + 1]);
    if (code != 0x110000) {
      char text[64];
      std::snprintf(text, sizeof text, "U+%04X (caractère de contrôle)", code);
      return std::string(text);
    }
    if (c == '/' || c == '\\') return std::string("« ") + static_cast<char>(c) + " » (séparateur de chemin)";
  }
  return std::nullopt;
}

// True when another program holds a lock on the file that keeps readers out:
// an exclusive flock, or a write lock taken with fcntl (office suites).
bool locked_by_other(const fs::path& file) { return platform::locked_by_other(file); }

std::string office_type(const fs::path& file) {
  const std::string ext = file.extension().string();
  if (ext == ".docx") return "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
  if (ext == ".pptx") return "application/vnd.openxmlformats-officedocument.presentationml.presentation";
  if (ext == ".xlsx") return "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
  return "application/octet-stream";
}

void serve_page(const fs::path& ui_dir, httplib::Response& res) {
  std::ifstream in(ui_dir / "wizard.html", std::ios::binary);
  if (!in) return server::reply_html_error(res, 404, "wizard.html not found");
  std::ostringstream text;
  text << in.rdbuf();
  res.status = 200;
  res.set_header("Cache-Control", "no-store");
  res.set_content(rewrite_version(text.str()), "text/html; charset=utf-8");
}

void serve_progress(httplib::Response& res) {
  auto queue = std::make_shared<EventQueue>();
  {
    std::lock_guard g(state().lock);
    state().sse_subscribers.push_back(queue);
  }
  const auto keepalive = std::chrono::milliseconds(static_cast<long long>(state().timings.keepalive * 1000));
  res.status = 200;
  res.set_header("Cache-Control", "no-cache");
  res.set_chunked_content_provider(
      "text/event-stream",
      [queue, keepalive](size_t, httplib::DataSink& sink) {
        Event event;
        std::string chunk;
        switch (queue->get(event, keepalive)) {
          case EventQueue::Got::End:
            sink.done();
            return true;
          case EventQueue::Got::Event:
            chunk = "data: " + json_text_escaped(event) + "\n\n";
            break;
          case EventQueue::Got::Timeout:
            chunk = ": keepalive\n\n";
            break;
        }
        return sink.write(chunk.data(), chunk.size());
      },
      [queue](bool) {
        std::lock_guard g(state().lock);
        auto& subs = state().sse_subscribers;
        for (auto it = subs.begin(); it != subs.end(); ++it)
          if (*it == queue) {
            subs.erase(it);
            break;
          }
      });
}

void start_run(const httplib::Request& req, httplib::Response& res) {
  Json body = server::read_body(req);
  const Json name = body.value("project_name", Json(""));
  {
    std::lock_guard g(state().lock);
    if (state().is_running) return reply_error(res, 409, "Une analyse est déjà en cours.");
    if (state().selected_files.empty()) return reply_error(res, 400, "Aucune base sélectionnée.");
    // The name becomes the project file's name.
    if (name.is_string())
      if (auto bad = forbidden_character(name.get<std::string>()))
        return reply_error(res, 400, "Nom de projet refusé : il contient le caractère " + *bad + ".");
    state().is_running = true;
    state().is_complete = false;
    state().cancel_requested = false;
    state().cancelled = false;
    state().error.reset();
    state().project_path.reset();
    state().run_reports = Json::object();
    _begin_progress(state().selected_files);
  }
  const Json processes = body.value("processes", Json::array());
  const Json actions = body.value("actions", Json::object());
  std::thread([project_name = name.is_string() ? name.get<std::string>() : std::string(),
               processes = processes.is_array() ? processes : Json::array(),
               actions = actions.is_object() ? actions : Json::object()] {
    _run_pipeline(project_name, processes, actions);
  }).detach();
  reply_json(res, Json{{"ok", true}});
}

// The "paths" array of a request to add files, or nothing when the reply
// (400, with the reason) has been sent.
std::optional<Json> path_list(const httplib::Request& req, httplib::Response& res) {
  Json body = server::read_body(req);
  Json paths = body.value("paths", Json());
  if (!paths.is_array()) {
    reply_error(res, 400, "Liste de chemins attendue (paths)");
    return std::nullopt;
  }
  if (paths.size() > kMaxPathsPerRequest) {
    reply_error(res, 400, "Trop de chemins en une fois : " + std::to_string(paths.size()) + " (limite : " +
                              std::to_string(kMaxPathsPerRequest) + ")");
    return std::nullopt;
  }
  return paths;
}

// A typed or pasted line, trimmed; paths copied from a file manager often
// come between double quotes.
std::string path_line(const std::string& line) {
  std::string text = trim(line);
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = trim(text.substr(1, text.size() - 2));
  return text;
}

void add_files(const httplib::Request& req, httplib::Response& res) {
  const auto listed = path_list(req, res);
  if (!listed) return;
  const Json& paths = *listed;
  std::vector<fs::path> chosen;
  for (const auto& p : paths) {
    if (!p.is_string()) return reply_error(res, 400, "Chemin invalide : " + json_text(p));
    const std::string text = path_line(p.get<std::string>());
    if (text.empty()) continue;
    std::error_code ec;
    if (!fs::is_regular_file(platform::path_from_utf8(text), ec)) return reply_error(res, 400, "Fichier introuvable : " + text);
    // Only Access databases join the selection: the run reads and copies them.
    if (!is_access_database(platform::path_from_utf8(text)))
      return reply_error(res, 400, "Ce fichier n'est pas une base Access (.mdb, .accdb) : " + text);
    chosen.emplace_back(platform::path_from_utf8(text));
  }
  if (!add_to_selection(chosen)) return reply_error(res, 400, selection_full());
  reply_json(res, files_json());
}

// True when the name ends in .mdb or .accdb, whatever the case.
bool database_name(const fs::path& p) {
  std::string ext = p.extension().string();
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".mdb" || ext == ".accdb";
}

// A file name against a pattern of * and ?, whatever the case.
bool glob_match(std::string_view pattern, std::string_view name) {
  size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
  auto same = [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)); };
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || same(pattern[p], name[n]))) { ++p; ++n; }
    else if (p < pattern.size() && pattern[p] == '*') { star = p++; mark = n; }
    else if (star != std::string_view::npos) { p = star + 1; n = ++mark; }
    else return false;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// POST /api/add-paths {"paths": [...]}: each line a database, a folder (each
// .mdb / .accdb in it and below) or a pattern (* and ? in the file name).
// The lines that hold databases are added even when others are wrong; the
// reply lists the selection and each line refused with its reason:
// {"files": [...], "added": n, "refused": [{"path", "error"}]}.
void add_paths(const httplib::Request& req, httplib::Response& res) {
  const auto listed = path_list(req, res);
  if (!listed) return;
  const Json& paths = *listed;
  std::vector<fs::path> chosen;
  Json refused = Json::array();
  auto refuse = [&](const std::string& line, const std::string& why) { refused.push_back(Json{{"path", line}, {"error", why}}); };
  const std::string not_access = "Ce fichier n'est pas une base Access (.mdb, .accdb) : ";
  for (const auto& p : paths) {
    if (!p.is_string()) { refuse(json_text(p), "Chemin invalide : " + json_text(p)); continue; }
    const std::string text = path_line(p.get<std::string>());
    if (text.empty()) continue;
    const fs::path path = platform::path_from_utf8(text);
    std::error_code ec;
    const std::string leaf = platform::utf8_path(path.filename());
    const bool pattern = leaf.find_first_of("*?") != std::string::npos;
    if (pattern || fs::is_directory(path, ec)) {
      const fs::path folder = pattern ? path.parent_path() : path;
      if (!fs::is_directory(folder, ec)) { refuse(text, "Dossier introuvable : " + platform::utf8_path(folder)); continue; }
      size_t found = 0;
      auto consider = [&](const fs::directory_entry& e) {
        std::error_code fe;
        if (!e.is_regular_file(fe) || !database_name(e.path())) return;
        if (pattern && !glob_match(leaf, platform::utf8_path(e.path().filename()))) return;
        if (!is_access_database(e.path())) { refuse(platform::utf8_path(e.path()), not_access + platform::utf8_path(e.path())); return; }
        ++found;
        chosen.push_back(e.path());
      };
      if (pattern) {
        for (fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end; !ec && it != end; it.increment(ec)) {
          consider(*it);
          if (chosen.size() > kMaxSelectedFiles) break;
        }
      } else {
        for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end; !ec && it != end; it.increment(ec)) {
          consider(*it);
          if (chosen.size() > kMaxSelectedFiles) break;
        }
      }
      if (!found) refuse(text, (pattern ? "Aucune base Access ne correspond à : " : "Aucune base Access (.mdb, .accdb) dans ce dossier : ") + text);
      continue;
    }
    if (!fs::is_regular_file(path, ec)) { refuse(text, "Fichier introuvable : " + text); continue; }
    if (!is_access_database(path)) { refuse(text, not_access + text); continue; }
    chosen.push_back(path);
  }
  const size_t before = files_json().size();
  if (!add_to_selection(chosen)) return reply_error(res, 400, selection_full());
  Json files = files_json();
  reply_json(res, Json{{"files", files}, {"added", files.size() - before}, {"refused", refused}});
}

struct ReportKind {
  const char* key;
  std::string reports::DeliverableNames::*name;  // its file name among a project's deliverables
};
constexpr ReportKind REPORT_KINDS[] = {{"word", &reports::DeliverableNames::word},
                                       {"pptx", &reports::DeliverableNames::pptx},
                                       {"xlsx", &reports::DeliverableNames::xlsx}};

// The report of a format that the server offers: the file this run wrote
// (none when it failed); for a project opened rather than produced, the file
// of that kind the exporters write for this project (named after it) in the
// project's folder, never another project's report lying beside it. Never a
// path the client names.
std::optional<fs::path> offered_report(const std::string& format) {
  const ReportKind* kind = nullptr;
  for (const auto& k : REPORT_KINDS)
    if (format == k.key) kind = &k;
  if (!kind) return std::nullopt;
  std::optional<fs::path> project;
  Json reports;
  {
    std::lock_guard g(state().lock);
    project = state().project_path;
    reports = state().run_reports;
  }
  if (!project) return std::nullopt;
  if (reports.is_object()) {
    const Json entry = reports.value(format, Json());
    if (entry.is_object() && entry.value("path", Json()).is_string())
      return platform::path_from_utf8(entry["path"].get<std::string>());
    return std::nullopt;
  }
  std::string name;
  try {
    sql::Db db(platform::utf8_path(*project), /*create=*/false, /*readonly=*/true);
    name = reports::deliverable_names(db, *project).*(kind->name);
  } catch (const std::exception&) {
    return std::nullopt;  // the project can no longer be read: nothing is offered
  }
  const fs::path folder = project->parent_path();
  const fs::path file = (folder.empty() ? platform::path_from_utf8(".") : folder) / platform::path_from_utf8(name);
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  return file;
}

void download(const httplib::Request& req, httplib::Response& res) {
  const std::string format = server::query_value(req, "report").value_or("");
  if (format.empty()) return reply_error(res, 400, "Rapport attendu (report : word, pptx ou xlsx)");
  const auto offered = offered_report(format);
  if (!offered) return reply_error(res, 404, "Aucun rapport " + format + " pour ce projet");
  const fs::path file = *offered;
  const std::string name = file.filename().string();
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return reply_error(res, 404, "Fichier introuvable : " + name);
  if (locked_by_other(file))
    return reply_error(res, 423, "Fichier verrouillé (ouvert dans une autre application ?) : " + name);
  std::ifstream in(file, std::ios::binary);
  if (!in) return reply_error(res, 423, "Fichier verrouillé (ouvert dans une autre application ?) : " + name);
  std::ostringstream data;
  data << in.rdbuf();
  res.status = 200;
  res.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
  res.set_header("Cache-Control", "no-store");
  res.set_content(data.str(), office_type(file));
}

void exports(httplib::Response& res) {
  Json out = Json::object();
  for (const auto& k : REPORT_KINDS)
    if (auto f = offered_report(k.key)) out[k.key] = f->string();
  reply_json(res, out);
}

void dialog_unavailable(httplib::Response& res, const std::exception& e) { reply_error(res, 503, e.what()); }

bool route(const fs::path& ui_dir, const httplib::Request& req, httplib::Response& res) {
  const std::string& m = req.method;
  const std::string& p = req.path;
  if (m == "GET" || m == "HEAD") {
    if (p == "/") return serve_page(ui_dir, res), true;
    if (p == "/api/progress") return serve_progress(res), true;
    if (p == "/api/files") return reply_json(res, files_json()), true;
    if (p == "/api/status") {
      Json s = Json::object();
      s["running"] = state().is_running.load();
      s["complete"] = state().is_complete.load();
      s["cancelled"] = state().cancelled.load();
      {
        std::lock_guard g(state().lock);
        s["error"] = state().error ? Json(*state().error) : Json();
        s["project_path"] = state().project_path ? Json(state().project_path->string()) : Json();
        s["reports"] = state().run_reports;
        s["progress"] = state().run_progress;
      }
      s["now"] = wall_clock();
      return reply_json(res, s), true;
    }
    if (p == "/api/exports") return exports(res), true;
    if (p == "/api/download") return download(req, res), true;
    return false;
  }
  if (m != "POST") return false;
  if (p == "/api/heartbeat") {
    state().last_heartbeat = wall_clock();
    return reply_json(res, Json{{"ok", true}}), true;
  }
  if (p == "/api/shutdown") {
    state().shutdown_requested = true;
    return reply_json(res, Json{{"ok", true}, {"message", "Arret en cours"}}), true;
  }
  if (p == "/api/run") return start_run(req, res), true;
  if (p == "/api/cancel") {
    if (state().is_running) {
      state().cancel_requested = true;
      return reply_json(res, Json{{"ok", true}, {"message", "Interruption demandee"}}), true;
    }
    return reply_json(res, Json{{"ok", false}, {"message", "Aucune analyse en cours"}}), true;
  }
  if (p == "/api/select-files") {
    try {
      auto chosen = open_file_dialog(DB_DIALOG_TITLE, {{"Bases Access", {"*.accdb", "*.mdb", "*.accde", "*.mde", "*.mdw"}}, {"Tous les fichiers", {"*.*"}}},
                                     true);
      std::vector<fs::path> paths(chosen.begin(), chosen.end());
      if (!add_to_selection(paths)) return reply_error(res, 400, selection_full()), true;
    } catch (const DialogUnavailable& e) {
      return dialog_unavailable(res, e), true;
    }
    return reply_json(res, files_json()), true;
  }
  if (p == "/api/add-files") return add_files(req, res), true;
  if (p == "/api/add-paths") return add_paths(req, res), true;
  if (p == "/api/remove-file") {
    Json body = server::read_body(req);
    const Json path = body.value("path", Json());
    if (path.is_string() && !path.get<std::string>().empty()) {
      std::lock_guard g(state().lock);
      auto& files = state().selected_files;
      std::erase_if(files, [&](const FileRecord& f) { return f.path == path.get<std::string>(); });
    }
    return reply_json(res, Json{{"ok", true}}), true;
  }
  if (p == "/api/select-twproj") {
    std::vector<std::string> chosen;
    try {
      chosen = open_file_dialog(PROJECT_DIALOG_TITLE,
                                {{"Projets Tarnwick", {"*.twproj"}}, {"Tous les fichiers", {"*.*"}}}, false);
    } catch (const DialogUnavailable& e) {
      return dialog_unavailable(res, e), true;
    } catch (const std::exception& e) {
      process_console().out(std::string("[select-twproj] ERREUR: ") + e.what());
      return reply_error(res, 500, e.what()), true;
    }
    return open_project(chosen.empty() ? std::string() : chosen.front(), res), true;
  }
  if (p == "/api/open-twproj") {
    Json body = server::read_body(req);
    const Json path = body.value("path", Json());
    return open_project(path.is_string() ? trim(path.get<std::string>()) : std::string(), res), true;
  }
  return false;
}

}  // namespace

FileSizeProbe& _file_size_probe() {
  static FileSizeProbe probe = [](const fs::path& p, std::error_code& ec) { return fs::file_size(p, ec); };
  return probe;
}

std::string rewrite_version(std::string page) {
  const std::string from = "<span class=\"version\">v0.0.1</span>";
  const std::string to = std::string("<span class=\"version\">v") + VERSION + "</span>";
  for (size_t at = 0; (at = page.find(from, at)) != std::string::npos; at += to.size()) page.replace(at, from.size(), to);
  return page;
}

void install_routes(server::LocalServer& srv, const fs::path& ui_dir) {
  srv.add_router([ui_dir](const httplib::Request& req, httplib::Response& res) { return route(ui_dir, req, res); });
  srv.add_router(server::make_project_router(
      {server::ProjectFlavor::Wizard, [] { return state().project(); }, &db_lock()}));
  srv.add_stop_hook([] { _end_streams(); });
}

}  // namespace tarnwick::cli::wizard
