#include "tarnwick/cli/wizard/state.hpp"

#include <cstdlib>
#include <utility>

#include "tarnwick/common/unicode.hpp"

namespace tarnwick::cli::wizard {

namespace {

double env_seconds(const char* name, double fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  char* end = nullptr;
  const double d = std::strtod(v, &end);
  return (end && *end == '\0' && d > 0) ? d : fallback;
}

std::string trim(std::string_view s) {
  const char* ws = " \t\r\n\f\v";
  const size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(ws) - b + 1));
}

std::string remove_all(std::string s, std::string_view what) {
  for (size_t at; (at = s.find(what)) != std::string::npos;) s.erase(at, what.size());
  return s;
}

struct PhaseLabel {
  const char* key;
  const char* label;
};
constexpr PhaseLabel PHASE_LABELS[] = {
    {"extract_schema", "Extraction du schéma (tables, colonnes, index)"},
    {"extract_com", "Extraction des objets (VBA, formulaires, états, macros)"},
    {"persist tables", "Enregistrement des tables"},
    {"persist columns", "Enregistrement des colonnes et index"},
    {"persist queries", "Enregistrement des requêtes"},
    {"persist modules", "Enregistrement des modules VBA"},
    {"persist forms", "Enregistrement des formulaires"},
    {"persist reports", "Enregistrement des états"},
    {"persist macros", "Enregistrement des macros"},
    {"persist formal relations", "Enregistrement des relations"},
    {"reconstruct implicit", "Reconstruction des relations implicites (JOIN)"},
};

}  // namespace

Json to_json(const FileRecord& f) {
  Json j = Json::object();
  j["path"] = f.path;
  j["name"] = f.name;
  j["size_mb"] = f.size_mb;
  return j;
}

void EventQueue::put(Event event) {
  {
    std::lock_guard g(mu_);
    items_.emplace_back(std::move(event));
  }
  cv_.notify_one();
}

void EventQueue::put_end() {
  {
    std::lock_guard g(mu_);
    items_.emplace_back(std::nullopt);
  }
  cv_.notify_one();
}

EventQueue::Got EventQueue::get(Event& out, std::chrono::milliseconds timeout) {
  std::unique_lock g(mu_);
  if (!cv_.wait_for(g, timeout, [&] { return !items_.empty(); })) return Got::Timeout;
  auto item = std::move(items_.front());
  items_.pop_front();
  if (!item) return Got::End;
  out = std::move(*item);
  return Got::Event;
}

Timings Timings::from_environment() {
  Timings t;
  t.heartbeat_timeout = env_seconds("TARNWICK_WIZARD_HEARTBEAT_TIMEOUT", t.heartbeat_timeout);
  t.watchdog_poll = env_seconds("TARNWICK_WIZARD_WATCHDOG_POLL", t.watchdog_poll);
  t.heartbeat_grace = env_seconds("TARNWICK_WIZARD_HEARTBEAT_GRACE", t.heartbeat_grace);
  t.keepalive = env_seconds("TARNWICK_WIZARD_KEEPALIVE", t.keepalive);
  return t;
}

double wall_clock() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

WizardState::WizardState() : last_heartbeat(wall_clock()), timings(Timings::from_environment()) {}

WizardState& state() {
  static WizardState instance;
  return instance;
}

void reset_state() {
  _end_streams();
  WizardState& s = state();
  {
    std::lock_guard g(s.lock);
    s.selected_files.clear();
    s.project_path.reset();
    s.error.reset();
    s.sse_subscribers.clear();
    s.run_reports = Json();
    s.run_progress = Json();
  }
  s.is_running = false;
  s.is_complete = false;
  s.cancel_requested = false;
  s.cancelled = false;
  s.shutdown_requested = false;
  s.last_heartbeat = wall_clock();
  s.timings = Timings::from_environment();
}

std::mutex& db_lock() {
  static std::mutex mu;
  return mu;
}

void _begin_progress(const std::vector<FileRecord>& files) {
  Json dbs = Json::array();
  int i = 0;
  for (const auto& f : files)
    dbs.push_back(Json{{"index", ++i}, {"file", f.name}, {"state", "waiting"}, {"phase", ""}, {"message", ""}, {"objects", nullptr}});
  state().run_progress = Json{{"started_at", wall_clock()}, {"ended_at", nullptr}, {"step", ""}, {"percent", 0.0},
                              {"dbs", dbs}, {"warnings", Json::array()}, {"kept", nullptr}, {"outcome", nullptr},
                              {"counts", Json{{"analysed", 0}, {"partial", 0}, {"failed", 0}, {"waiting", i}}}};
}

namespace {

void recount(Json& p) {
  int analysed = 0, partial = 0, failed = 0, waiting = 0;
  for (const auto& d : p["dbs"]) {
    const std::string st = d.value("state", "");
    if (st == "done") ++analysed;
    else if (st == "partial") ++partial;
    else if (st == "failed") ++failed;
    else ++waiting;
  }
  p["counts"] = Json{{"analysed", analysed}, {"partial", partial}, {"failed", failed}, {"waiting", waiting}};
}

}  // namespace

void _record_progress(const Event& e) {
  Json& p = state().run_progress;
  if (!p.is_object() || !e.is_object()) return;
  const std::string type = e.value("type", "");
  Json* db = nullptr;
  if (e.contains("index") && e["index"].is_number_integer()) {
    const long long i = e["index"].get<long long>();
    if (i >= 1 && static_cast<size_t>(i) <= p["dbs"].size()) db = &p["dbs"][static_cast<size_t>(i - 1)];
  }
  if (type == "status") p["step"] = e.value("message", "");
  else if (type == "progress") p["percent"] = e.value("percent", 0.0);
  else if (type == "scan_start" && db) { (*db)["state"] = "running"; (*db)["phase"] = "Ouverture..."; }
  else if (type == "scan_phase" && db) (*db)["phase"] = e.value("phase", "");
  else if (type == "scan_complete" && db) {
    const std::string st = e.value("status", "ok");
    (*db)["state"] = st == "ok" ? "done" : st == "failed" ? "failed" : "partial";
    (*db)["objects"] = e.value("objects", 0LL);
    (*db)["message"] = e.value("message", "");
    recount(p);
  } else if (type == "scan_error" && db) {
    (*db)["state"] = "failed";
    (*db)["message"] = e.value("error", "");
    recount(p);
  } else if (type == "scan_warning") {
    if (p["warnings"].size() < 500)
      p["warnings"].push_back((e.contains("file") && e["file"].is_string() ? e["file"].get<std::string>() + " : " : std::string()) + e.value("message", ""));
  } else if (type == "project_kept") p["kept"] = e.value("message", "");
  else if (type == "complete" || type == "cancelled" || type == "error") {
    p["outcome"] = type;
    p["ended_at"] = wall_clock();
    if (type == "complete") p["total_objects"] = e.value("total_objects", 0LL);
    if (type != "complete") p["message"] = e.value("message", "");
    // Databases never reached stay waiting.
    for (auto& d : p["dbs"])
      if (d.value("state", "") == "running") d["state"] = "waiting";
    recount(p);
  }
}

void _broadcast(const Event& event) {
  std::vector<std::shared_ptr<EventQueue>> queues;
  {
    std::lock_guard g(state().lock);
    try {
      _record_progress(event);
    } catch (...) {
      // The record is for the page; the event still goes out.
    }
    queues = state().sse_subscribers;
  }
  for (auto& q : queues) {
    try {
      q->put(event);
    } catch (...) {
      // A queue that cannot take the event is skipped.
    }
  }
}

void _end_streams() {
  std::vector<std::shared_ptr<EventQueue>> queues;
  {
    std::lock_guard g(state().lock);
    queues = state().sse_subscribers;
  }
  for (auto& q : queues) {
    try {
      q->put_end();
    } catch (...) {
    }
  }
}

std::string _friendly_phase(std::string_view raw) {
  const std::string lower = to_lower_utf8(raw);
  for (const auto& p : PHASE_LABELS)
    if (lower.find(p.key) != std::string::npos) return p.label;
  return std::string(raw);
}

_StreamInterceptor::_StreamInterceptor(std::string file_name, int file_index, int total_files, Console* errors)
    : file_(std::move(file_name)), index_(file_index), total_(total_files), errors_(errors) {}

size_t _StreamInterceptor::write(std::string_view text) {
  std::vector<std::string> lines;
  {
    std::lock_guard g(mu_);
    buffer_.append(text);
    for (size_t nl; (nl = buffer_.find('\n')) != std::string::npos;) {
      lines.push_back(buffer_.substr(0, nl));
      buffer_.erase(0, nl + 1);
    }
  }
  for (const auto& l : lines) line(l);
  return text.size();
}

void _StreamInterceptor::out(std::string_view text) {
  std::string with_end(text);
  with_end += '\n';
  write(with_end);
}

void _StreamInterceptor::err(std::string_view text) {
  if (errors_) errors_->err(text);
}

void _StreamInterceptor::line(std::string_view raw) {
  const std::string text = trim(raw);
  if (text.empty()) return;
  if (text.rfind("> phase:", 0) == 0) {
    const std::string phase = trim(remove_all(text, "> phase:"));
    _broadcast(Event{{"type", "scan_phase"},
                     {"file", file_},
                     {"index", index_},
                     {"total", total_},
                     {"phase", _friendly_phase(phase)}});
  } else if (text.find("erreur(s)") != std::string::npos) {
    _broadcast(Event{{"type", "scan_warning"}, {"file", file_}, {"message", trim(remove_all(text, "~"))}});
  }
}

}  // namespace tarnwick::cli::wizard
