#include "tarnwick/parsing/isolated_extractor.hpp"

#include <chrono>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "tarnwick/common/child_process.hpp"
#include "tarnwick/common/json_text.hpp"
#include "tarnwick/common/platform.hpp"
#include "tarnwick/common/unicode.hpp"
#include "tarnwick/parsing/com_layer.hpp"
#include "tarnwick/parsing/extract_child.hpp"
#include "tarnwick/parsing/records_json.hpp"

namespace tarnwick {

namespace {

constexpr size_t KEPT_DIAGNOSTICS = 3;
constexpr const char* INTERRUPTED = "Extraction interrompue : ";

std::string seconds_text(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", s);
  return buf;
}

std::string threshold_text(double seconds) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", seconds);
  return buf;
}

std::string resolve_executable(const std::string& path) {
  if (path != "/proc/self/exe") return path;
  const std::string exe = platform::utf8_path(platform::executable_path());
  return exe.empty() ? path : exe;
}

}  // namespace

// One extraction child, run to its end on a thread of its own. Its channel
// messages queue up until they are taken, by one call or by two calls in
// turn (the schema, then the objects, of one database).
class IsolatedExtractor::Session {
 public:
  struct Message {
    std::string key;
    Json value;
  };

  Session(const IsolatedExtractorOptions& options, const std::vector<std::string>& args) {
    child_.argv = {options.executable, EXTRACT_CHILD_WORD};
    child_.argv.insert(child_.argv.end(), args.begin(), args.end());
    child_.env = options.env;
    child_.env.emplace_back("TARNWICK_NO_UPDATE_CHECK", "1");
    child_.timeout_seconds = options.timeout_seconds.value_or(extract_timeout_setting());
    child_.channel_fd = EXTRACT_CHANNEL_FD;
    child_.cancel = &cancel_;
    thread_ = std::thread([this] { run(); });
    // The caller's cancellation stops the child as this session's own does.
    if (options.cancel)
      watcher_ = std::thread([this, outside = options.cancel] {
        while (!cancel_ && !child_done_) {
          if (outside->load()) {
            cancel_ = true;
            break;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
      });
  }
  ~Session() {
    cancel_ = true;  // a child nobody waits for any more is stopped
    thread_.join();
    if (watcher_.joinable()) watcher_.join();
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The next message other than a console line; console lines met on the
  // way are written to `console`. Nothing once the child has ended and every
  // message was taken.
  std::optional<Message> next(Console& console) {
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return !queue_.empty() || ended_; });
      if (queue_.empty()) return std::nullopt;
      Message m = std::move(queue_.front());
      queue_.pop_front();
      if ((m.key == "out" || m.key == "err") && m.value.is_string()) {
        lock.unlock();
        if (m.key == "out") console.out(m.value.get<std::string>());
        else console.err(m.value.get<std::string>());
        lock.lock();
        continue;
      }
      return m;
    }
  }

  // Once next() gave nothing: why the child ended without a result. The
  // cause is the problem without its "Extraction interrompue : " lead.
  struct Ending {
    std::string problem;
    std::string cause;
    double elapsed_s = 0.0;
  };
  // The memory ceiling the child ran under (its environment's setting).
  long long child_memory_mb() const {
    for (const auto& [name, value] : child_.env)
      if (name == "TARNWICK_EXTRACT_MEMORY_MB") return extract_memory_setting(value.c_str());
    return extract_memory_setting();
  }

  Ending ending() {
    std::lock_guard lock(mu_);
    Ending e;
    e.elapsed_s = outcome_.elapsed_s;
    if (!outcome_.started) {
      e.problem = "Extraction impossible : le processus d'extraction n'a pas pu etre lance (" + outcome_.start_error + ")";
      e.cause = e.problem;
    } else {
      if (outcome_.timed_out) {
        e.cause = "delai de " + seconds_text(child_.timeout_seconds) + " s depasse, processus d'extraction arrete";
      } else if (outcome_.exited && outcome_.exit_code == EXTRACT_MEMORY_EXIT) {
        e.cause = "plafond memoire de " + std::to_string(child_memory_mb()) +
                  " Mo atteint (TARNWICK_EXTRACT_MEMORY_MB), processus d'extraction arrete";
      } else if (!outcome_.exited) {
        e.cause = "le processus d'extraction s'est arrete sur le signal " + signal_name(outcome_.signal) + " (" +
                  std::to_string(outcome_.signal) + ")";
      } else if (unreadable_) {
        e.cause = "resultat illisible du processus d'extraction (" + *unreadable_ + ")";
      } else {
        e.cause = "le processus d'extraction s'est termine (code " + std::to_string(outcome_.exit_code) + ") sans resultat";
      }
      e.problem = INTERRUPTED + e.cause;
    }
    if (!diagnostics_.empty()) {
      const std::string last = " ; dernier diagnostic : " + _mask_passwords(diagnostics_.back());
      e.problem += last;
      e.cause += last;
    }
    return e;
  }

 private:
  void run() {
    const ChildOutcome outcome = run_child(child_, [&](ChildStream stream, std::string_view line) {
      std::lock_guard lock(mu_);
      if (stream != ChildStream::Channel) {
        // Library diagnostics: kept aside, never printed as they are.
        if (line.empty()) return;
        diagnostics_.emplace_back(line);
        if (diagnostics_.size() > KEPT_DIAGNOSTICS) diagnostics_.pop_front();
        return;
      }
      if (unreadable_) return;  // nothing more is taken from a child that sent garbage
      try {
        Json message = parse_json(line);
        if (!message.is_object() || message.size() != 1) throw std::runtime_error("message inattendu");
        queue_.push_back({message.begin().key(), std::move(message.begin().value())});
      } catch (const std::exception& e) {
        unreadable_ = e.what();
        return;
      }
      cv_.notify_all();
    });
    std::lock_guard lock(mu_);
    outcome_ = outcome;
    ended_ = true;
    child_done_ = true;
    cv_.notify_all();
  }

  ChildOptions child_;
  std::atomic<bool> cancel_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Message> queue_;
  std::deque<std::string> diagnostics_;
  std::optional<std::string> unreadable_;
  ChildOutcome outcome_;
  bool ended_ = false;
  std::atomic<bool> child_done_{false};
  std::thread thread_;
  std::thread watcher_;
};

double extract_timeout_setting() {
  const char* v = std::getenv("TARNWICK_EXTRACT_TIMEOUT");
  if (!v || !*v) return DEFAULT_EXTRACT_TIMEOUT_S;
  char* end = nullptr;
  const double s = std::strtod(v, &end);
  if (end == v || *end != '\0' || !(s > 0.0) || !std::isfinite(s)) return DEFAULT_EXTRACT_TIMEOUT_S;
  return s;
}

std::string _mask_passwords(const std::string& text) {
  const std::string lower = to_lower_utf8(text);
  if (lower.size() != text.size()) return text;  // lower-casing changed lengths: no safe mapping
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    size_t key_len = 0;
    const bool at_item = i == 0 || text[i - 1] == ';' || text[i - 1] == ' ' || text[i - 1] == '\t' || text[i - 1] == '"' ||
                         text[i - 1] == '\'' || text[i - 1] == '(';
    if (at_item) {
      for (const char* key : {"pwd", "password"}) {
        const size_t k = std::char_traits<char>::length(key);
        size_t j = i + k;
        if (lower.compare(i, k, key) != 0) continue;
        while (j < text.size() && text[j] == ' ') ++j;
        if (j < text.size() && text[j] == '=') key_len = j + 1 - i;
      }
    }
    if (key_len == 0) {
      out += text[i++];
      continue;
    }
    out.append(text, i, key_len);
    i += key_len;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;  // blanks before a brace
    if (i < text.size() && text[i] == '{') {
      // A braced value may hold ';' ("}}" stands for '}').
      size_t j = i + 1;
      while (j < text.size()) {
        if (text[j] == '}') {
          if (j + 1 < text.size() && text[j + 1] == '}') {
            j += 2;
            continue;
          }
          ++j;
          break;
        }
        ++j;
      }
      i = j;
    } else {
      while (i < text.size() && text[i] != ';') ++i;
    }
    out += "***";
  }
  return out;
}

namespace {

using Session = IsolatedExtractor::Session;

// The collections a child handed over before it stopped, and the one it was
// reading.
struct ComParts {
  ComExtractResult read;               // completed collections, in order
  std::optional<std::string> current;  // begun and not completed
  size_t completed = 0;
  // A collection was begun: the database opened.
  bool begun() const { return current.has_value() || completed > 0; }
};

template <class T>
void append(std::vector<T>& to, std::vector<T>& from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

void add_part(ComParts& parts, const Json& value) {
  ComExtractResult part = com_result_from_json(value);
  append(parts.read.tabledefs, part.tabledefs);
  append(parts.read.queries, part.queries);
  append(parts.read.relations, part.relations);
  append(parts.read.modules, part.modules);
  append(parts.read.vba_references, part.vba_references);
  append(parts.read.forms, part.forms);
  append(parts.read.reports, part.reports);
  append(parts.read.macros, part.macros);
  append(parts.read.errors, part.errors);
  parts.current.reset();
  ++parts.completed;
}

// The database opened and the child stopped while reading it: the collections
// read are kept; the one under way and those not reached are recorded as
// failed collections.
ComExtractResult partial_result(ComParts parts, const Session::Ending& ending) {
  ComExtractResult r = std::move(parts.read);
  r.com_time_s = std::round(ending.elapsed_s * 1000.0) / 1000.0;
  if (parts.completed >= std::size(COM_COLLECTIONS)) return r;  // stopped while closing Access: all was read
  const std::string during = parts.current ? *parts.current : std::string(COM_COLLECTIONS[parts.completed].name);
  bool first = true;
  for (size_t i = parts.completed; i < std::size(COM_COLLECTIONS); ++i) {
    std::string message = first ? "Extraction interrompue pendant la lecture de " + during + " : " + ending.cause
                                : "Collection non lue : extraction interrompue pendant la lecture de " + during;
    r.errors.push_back({COM_COLLECTIONS[i].failure_kind, std::move(message), std::nullopt, std::nullopt});
    first = false;
  }
  return r;
}

// The child's last message with the collections it handed over before put
// back in: a collection is in one or the other, never in both. The last
// message's errors are the whole list.
ComExtractResult whole_result(ComParts parts, ComExtractResult last) {
  ComExtractResult r = std::move(parts.read);
  append(r.tabledefs, last.tabledefs);
  append(r.queries, last.queries);
  append(r.relations, last.relations);
  append(r.modules, last.modules);
  append(r.vba_references, last.vba_references);
  append(r.forms, last.forms);
  append(r.reports, last.reports);
  append(r.macros, last.macros);
  r.errors = std::move(last.errors);
  r.com_time_s = last.com_time_s;
  if (last.catalogue) r.catalogue = std::move(last.catalogue);
  return r;
}

std::string unreadable_result(const std::exception& e) {
  return std::string("resultat illisible du processus d'extraction (") + e.what() + ")";
}

}  // namespace

IsolatedExtractor::IsolatedExtractor(IsolatedExtractorOptions options) : options_(std::move(options)) {
  options_.executable = resolve_executable(options_.executable);
}

IsolatedExtractor::~IsolatedExtractor() = default;

void IsolatedExtractor::expect(const std::string& db_path, double timeout_seconds) {
  std::unique_ptr<Session> abandoned;  // a child this thread no longer waits for, stopped outside the lock
  std::lock_guard lock(mu_);
  Pending& p = pending_[std::this_thread::get_id()];
  abandoned = std::move(p.session);
  p.db_path = db_path;
  p.timeout_seconds = timeout_seconds;
}

std::unique_ptr<Session> IsolatedExtractor::take_session(const std::string& db_path) {
  std::lock_guard lock(mu_);
  auto it = pending_.find(std::this_thread::get_id());
  if (it == pending_.end() || it->second.db_path != db_path) return nullptr;
  std::unique_ptr<Session> session = std::move(it->second.session);
  pending_.erase(it);
  return session;
}

SchemaExtractResult IsolatedExtractor::extract_schema(const std::string& db_path, Console& console) {
  // When both extractions of this database were announced, one child reads
  // the schema and then the objects; the objects wait for extract_com.
  std::optional<double> both;
  {
    std::lock_guard lock(mu_);
    auto it = pending_.find(std::this_thread::get_id());
    if (it != pending_.end() && it->second.db_path == db_path && !it->second.session)
      both = it->second.timeout_seconds;
  }
  auto session = std::make_unique<Session>(
      options_, both ? std::vector<std::string>{"both", db_path, threshold_text(*both)}
                     : std::vector<std::string>{"schema", db_path});
  std::string problem;
  for (;;) {
    std::optional<Session::Message> m = session->next(console);
    if (!m) break;
    if (m->key == "failure" || m->key == "schema_failure") {
      if (!m->value.is_string()) continue;
      if (both) keep_session(db_path, std::move(session));
      throw std::runtime_error(m->value.get<std::string>());
    }
    if (m->key != "schema") continue;
    try {
      SchemaExtractResult r = schema_result_from_json(m->value);
      if (both) keep_session(db_path, std::move(session));
      return r;
    } catch (const std::exception& e) {
      problem = INTERRUPTED + unreadable_result(e);
      break;
    }
  }
  // No schema: the objects, if announced, are read by a child of their own.
  if (problem.empty()) problem = session->ending().problem;
  session.reset();
  SchemaExtractResult r = empty_schema_result();
  r.errors.push_back({"open_failed_all_encodings", problem, std::nullopt, std::nullopt});
  r.schema_time_s = 0.0;  // the extraction produced no result
  return r;
}

void IsolatedExtractor::keep_session(const std::string& db_path, std::unique_ptr<Session> session) {
  std::lock_guard lock(mu_);
  Pending& p = pending_[std::this_thread::get_id()];
  p.db_path = db_path;
  p.session = std::move(session);
}

ComExtractResult IsolatedExtractor::extract_com(const std::string& db_path, double timeout_seconds, Console& console) {
  std::unique_ptr<Session> session = take_session(db_path);
  if (!session) session = std::make_unique<Session>(options_, std::vector<std::string>{"com", db_path, threshold_text(timeout_seconds)});

  ComParts parts;
  std::optional<std::string> unreadable;
  for (;;) {
    std::optional<Session::Message> m = session->next(console);
    if (!m) break;
    if (m->key == "failure" && m->value.is_string()) throw std::runtime_error(m->value.get<std::string>());
    try {
      if (m->key == "com") return whole_result(std::move(parts), com_result_from_json(m->value));
      if (m->key == "com_begin" && m->value.is_string() && parts.completed < std::size(COM_COLLECTIONS)) {
        parts.current = m->value.get<std::string>();
      } else if (m->key == "com_catalogue") {
        parts.read.catalogue = catalogue_from_json(m->value);
      } else if (m->key == "com_part" && parts.completed < std::size(COM_COLLECTIONS)) {
        add_part(parts, m->value);
      }
    } catch (const std::exception& e) {
      unreadable = unreadable_result(e);
      break;
    }
  }
  Session::Ending ending = session->ending();
  if (unreadable) {
    ending.cause = *unreadable;
    ending.problem = INTERRUPTED + *unreadable;
  }
  if (parts.begun()) return partial_result(std::move(parts), ending);
  ComExtractResult r = empty_com_result();
  r.com_time_s.reset();  // the database was not read
  r.errors.push_back({"open_failed", ending.problem, std::nullopt, std::nullopt});
  return r;
}

}  // namespace tarnwick
