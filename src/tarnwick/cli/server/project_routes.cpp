#include "tarnwick/cli/server/project_routes.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "tarnwick/cli/server/http_json.hpp"
#include "tarnwick/storage/migrate.hpp"

namespace tarnwick::cli::server {

namespace fs = std::filesystem;

namespace {

// A route's own error reply (status and message).
struct RouteError {
  int status;
  std::string message;
};

const char* const STATUSES[] = {"accepted", "rejected", "pending"};

bool is_status(const Json& value) {
  if (!value.is_string()) return false;
  for (const char* s : STATUSES)
    if (value.get<std::string>() == s) return true;
  return false;
}

std::string trim(std::string_view s) {
  const char* ws = " \t\r\n\f\v";
  const size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  const size_t e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}

// A JSON scalar bound as SQLite stores it; objects and lists are refused.
void bind_json(sql::Stmt& st, int i, const Json& v) {
  if (v.is_null()) st.bind_null(i);
  else if (v.is_string()) st.bind(i, v.get<std::string>());
  else if (v.is_boolean()) st.bind(i, static_cast<std::int64_t>(v.get<bool>() ? 1 : 0));
  else if (v.is_number_integer()) st.bind(i, v.get<std::int64_t>());
  else if (v.is_number()) st.bind(i, v.get<double>());
  else throw std::runtime_error("valeur non prise en charge : " + json_text(v));
}

// A value that is absent, null, false, 0 or empty ("falsy").
bool is_blank(const Json& v) {
  if (v.is_null()) return true;
  if (v.is_boolean()) return !v.get<bool>();
  if (v.is_number()) return v.get<double>() == 0.0;
  if (v.is_string()) return v.get<std::string>().empty();
  return v.empty();
}

// An id from the body: an integer, or a text holding one.
Json id_value(const Json& v) {
  if (v.is_number_integer() || is_blank(v)) return v;
  if (v.is_string()) {
    if (auto n = parse_int(v.get<std::string>())) return *n;
  }
  throw std::runtime_error("identifiant invalide : " + json_text(v));
}

double to_real(const Json& v) {
  if (v.is_number()) return v.get<double>();
  if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  if (v.is_string()) {
    const std::string text = trim(v.get<std::string>());
    char* end = nullptr;
    const double d = std::strtod(text.c_str(), &end);
    if (!text.empty() && end == text.c_str() + text.size()) return d;
  }
  throw std::runtime_error("confidence n'est pas un nombre : " + json_text(v));
}

class Routes {
 public:
  explicit Routes(ProjectRoutes cfg) : cfg_(std::move(cfg)) {}

  bool handle(const httplib::Request& req, httplib::Response& res) {
    try {
      return route(req, res);
    } catch (const RouteError& e) {
      reply_error(res, e.status, e.message);
      return true;
    }
  }

 private:
  bool wizard() const { return cfg_.flavor == ProjectFlavor::Wizard; }

  std::optional<fs::path> current() const { return cfg_.project ? cfg_.project() : std::nullopt; }

  // Wizard: the project test that comes before everything else.
  void wizard_needs_project() const {
    if (wizard() && !current()) throw RouteError{400, "No project loaded"};
  }

  // The project file to open (viewer: fails here when none is served).
  fs::path target() const {
    auto p = current();
    if (!p) {
      if (wizard()) throw RouteError{400, "No project loaded"};
      throw std::runtime_error("no twproj loaded");
    }
    return *p;
  }

  std::int64_t path_id(const std::string& seg) const {
    if (auto n = parse_int(seg)) return *n;
    if (wizard()) throw RouteError{400, "Invalid id format"};
    throw std::runtime_error("identifiant invalide : '" + seg + "'");
  }

  std::unique_lock<std::mutex> lock() const {
    return cfg_.db_lock ? std::unique_lock<std::mutex>(*cfg_.db_lock) : std::unique_lock<std::mutex>();
  }
  // GET routes take the lock in the wizard only.
  std::unique_lock<std::mutex> read_lock() const {
    return wizard() ? lock() : std::unique_lock<std::mutex>();
  }

  bool route(const httplib::Request& req, httplib::Response& res) {
    const std::string& m = req.method;
    const std::string& path = req.path;
    if (m == "GET" || m == "HEAD") {
      if (path == "/twproj") return get_twproj(res), true;
      if (path == "/twproj-info") return get_twproj_info(res), true;
      if (path == "/api/processes") return get_processes(res), true;
      return false;
    }
    if (m == "POST") {
      if (path == "/api/processes") return post_process(req, res), true;
      if (path == "/api/object-processes") return post_assignment(req, res), true;
      auto seg = path_segments(path);
      if (seg.size() == 5 && seg[0] == "api" && seg[1] == "object-processes" && seg[4] == "status")
        return post_status(seg[2], seg[3], req, res), true;
      return false;
    }
    auto seg = path_segments(path);
    if (m == "PUT" && seg.size() == 3 && seg[0] == "api" && seg[1] == "processes")
      return put_process(seg[2], req, res), true;
    if (m == "DELETE" && seg.size() == 3 && seg[0] == "api" && seg[1] == "processes")
      return delete_process(seg[2], res), true;
    if (m == "DELETE" && path == "/api/object-processes") return delete_assignment(req, res), true;
    return false;
  }

  void get_twproj(httplib::Response& res) {
    const char* missing = wizard() ? "no project loaded" : "no twproj loaded";
    auto p = current();
    std::error_code ec;
    if (!p || !fs::is_regular_file(*p, ec)) return reply_html_error(res, 404, missing);
    std::string bytes;
    {
      auto held = read_lock();
      checkpoint_project(*p);
      std::ifstream in(*p, std::ios::binary);
      if (!in) return reply_html_error(res, 404, missing);
      std::ostringstream data;
      data << in.rdbuf();
      bytes = data.str();
    }
    res.status = 200;
    res.set_header("Cache-Control", "no-store");
    res.set_content(std::move(bytes), "application/octet-stream");
  }

  void get_twproj_info(httplib::Response& res) {
    Json info = Json::object();
    if (auto p = current()) {
      std::error_code ec;
      const auto size = fs::file_size(*p, ec);
      // A project file gone from the disk has no facts to give.
      if (!ec) {
        info["name"] = p->filename().string();
        info["size"] = static_cast<std::int64_t>(size);
        info["path"] = p->string();
      }
    }
    res.status = 200;
    res.set_content(json_text_escaped(info), "application/json");
  }

  void get_processes(httplib::Response& res) {
    auto p = current();
    if (!p && wizard()) return reply_json(res, Json::array());
    auto held = read_lock();
    auto db = open_project_db(target());
    auto st = db.prepare(
        "SELECT p.id, p.name, p.description, p.color, p.display_order, "
        "(SELECT COUNT(*) FROM object_processes op WHERE op.process_id = p.id AND op.status = 'accepted'), "
        "(SELECT COUNT(*) FROM object_processes op WHERE op.process_id = p.id AND op.status = 'pending') "
        "FROM processes p ORDER BY p.display_order, p.name");
    Json rows = Json::array();
    while (st.step()) {
      Json row = Json::object();
      row["id"] = st.int64(0);
      row["name"] = st.text(1);
      row["description"] = st.is_null(2) ? Json() : Json(st.text(2));
      row["color"] = st.is_null(3) ? Json() : Json(st.text(3));
      row["display_order"] = st.is_null(4) ? Json() : Json(st.int64(4));
      row["tagged_count"] = st.int64(5);
      row["pending_count"] = st.int64(6);
      rows.push_back(std::move(row));
    }
    reply_json(res, rows);
  }

  void post_process(const httplib::Request& req, httplib::Response& res) {
    wizard_needs_project();
    Json body = read_body(req);
    const Json raw_name = body.value("name", Json());
    if (!raw_name.is_null() && !raw_name.is_string()) throw std::runtime_error("name doit etre un texte");
    const std::string name = trim(raw_name.is_string() ? raw_name.get<std::string>() : std::string());
    if (name.empty()) throw RouteError{400, "name required"};
    Json description = body.value("description", Json());
    if (is_blank(description)) description = "";
    Json color = body.value("color", Json());
    if (is_blank(color)) color = "#888888";

    auto held = lock();
    auto db = open_project_db(target());
    // "parametrage" names the same process as "Paramétrage".
    if (storage::find_process_by_name(db, name)) throw RouteError{409, "process '" + name + "' existe deja"};
    std::int64_t next = 1;
    {
      auto st = db.prepare("SELECT COALESCE(MAX(display_order), 0) FROM processes");
      if (st.step()) next = st.int64(0) + 1;
    }
    auto st = db.prepare("INSERT INTO processes (name, description, color, display_order) VALUES (?, ?, ?, ?)");
    st.bind(1, name);
    bind_json(st, 2, description);
    bind_json(st, 3, color);
    st.bind(4, next);
    try {
      st.run();
    } catch (const sql::Error& e) {
      if (std::string(e.what()).find("UNIQUE") != std::string::npos)
        throw RouteError{409, "process '" + name + "' existe deja"};
      throw;
    }
    Json out = Json::object();
    out["id"] = db.last_insert_id();
    out["name"] = name;
    out["description"] = description;
    out["color"] = color;
    reply_json(res, out);
  }

  void post_assignment(const httplib::Request& req, httplib::Response& res) {
    wizard_needs_project();
    Json body = read_body(req);
    const double confidence = body.contains("confidence") ? to_real(body["confidence"]) : 1.0;
    const Json object_id = id_value(body.value("object_id", Json()));
    const Json process_id = id_value(body.value("process_id", Json()));
    if (is_blank(object_id) || is_blank(process_id)) throw RouteError{400, "object_id and process_id required"};
    const Json source = body.value("source", Json("user"));
    const Json rationale = body.value("rationale", Json());
    const Json status = body.value("status", Json("accepted"));

    auto held = lock();
    auto db = open_project_db(target());
    auto st = db.prepare(
        "INSERT OR REPLACE INTO object_processes (object_id, process_id, source, confidence, rationale, status) "
        "VALUES (?, ?, ?, ?, ?, ?)");
    bind_json(st, 1, object_id);
    bind_json(st, 2, process_id);
    bind_json(st, 3, source);
    st.bind(4, confidence);
    bind_json(st, 5, rationale);
    bind_json(st, 6, status);
    st.run();
    reply_json(res, Json{{"ok", true}});
  }

  void post_status(const std::string& o, const std::string& p, const httplib::Request& req, httplib::Response& res) {
    wizard_needs_project();
    const std::int64_t object_id = path_id(o);
    const std::int64_t process_id = path_id(p);
    Json body = read_body(req);
    const Json status = body.value("status", Json());
    if (!is_status(status)) throw RouteError{400, "invalid status"};
    auto held = lock();
    auto db = open_project_db(target());
    auto st = db.prepare("UPDATE object_processes SET status = ? WHERE object_id = ? AND process_id = ?");
    st.bind(1, status.get<std::string>()).bind(2, object_id).bind(3, process_id);
    st.run();
    reply_json(res, Json{{"ok", true}});
  }

  void put_process(const std::string& id_text, const httplib::Request& req, httplib::Response& res) {
    wizard_needs_project();
    const std::int64_t id = path_id(id_text);
    Json body = read_body(req);
    std::vector<std::pair<std::string, Json>> fields;
    for (const char* key : {"name", "description", "color", "display_order"})
      if (body.contains(key)) fields.emplace_back(key, body[key]);
    if (fields.empty()) throw RouteError{400, "no fields to update"};
    auto held = lock();
    auto db = open_project_db(target());
    for (const auto& [key, value] : fields)
      if (key == "name" && value.is_string() && storage::find_process_by_name(db, value.get<std::string>(), id))
        throw RouteError{409, "process '" + value.get<std::string>() + "' existe deja"};
    std::string sql = "UPDATE processes SET ";
    for (size_t i = 0; i < fields.size(); ++i) sql += (i ? ", " : "") + fields[i].first + " = ?";
    sql += " WHERE id = ?";
    auto st = db.prepare(sql);
    int i = 1;
    for (const auto& f : fields) bind_json(st, i++, f.second);
    st.bind(i, id);
    st.run();
    reply_json(res, Json{{"ok", true}});
  }

  void delete_process(const std::string& id_text, httplib::Response& res) {
    wizard_needs_project();
    const std::int64_t id = path_id(id_text);
    auto held = lock();
    auto db = open_project_db(target());
    db.prepare("DELETE FROM processes WHERE id = ?").bind(1, id).run();
    reply_json(res, Json{{"ok", true}});
  }

  void delete_assignment(const httplib::Request& req, httplib::Response& res) {
    wizard_needs_project();
    auto read = [&](const char* key) -> std::int64_t {
      auto text = query_value(req, key);
      if (!text) return 0;
      if (auto n = parse_int(*text)) return *n;
      throw std::runtime_error(std::string(key) + " invalide : '" + *text + "'");
    };
    const std::int64_t object_id = read("object_id");
    const std::int64_t process_id = read("process_id");
    if (object_id == 0 || process_id == 0) throw RouteError{400, "object_id and process_id required"};
    auto held = lock();
    auto db = open_project_db(target());
    db.prepare("DELETE FROM object_processes WHERE object_id = ? AND process_id = ?")
        .bind(1, object_id)
        .bind(2, process_id)
        .run();
    reply_json(res, Json{{"ok", true}});
  }

  ProjectRoutes cfg_;
};

}  // namespace

sql::Db open_project_db(const fs::path& path) {
  sql::Db db(path.string(), /*create=*/false);
  db.exec("PRAGMA foreign_keys = ON");
  sqlite3_busy_timeout(db.handle(), 10000);
  return db;
}

void checkpoint_project(const fs::path& path) {
  try {
    auto db = open_project_db(path);
    db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  } catch (...) {
  }
}

Router make_project_router(ProjectRoutes routes) {
  auto shared = std::make_shared<Routes>(std::move(routes));
  return [shared](const httplib::Request& req, httplib::Response& res) { return shared->handle(req, res); };
}

}  // namespace tarnwick::cli::server
