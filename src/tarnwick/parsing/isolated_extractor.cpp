#include "tarnwick/parsing/isolated_extractor.hpp"

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <deque>
#include <functional>
#include <iterator>
#include <limits.h>
#include <stdexcept>

#include "tarnwick/parsing/extract_child.hpp"
#include "tarnwick/common/child_process.hpp"
#include "tarnwick/common/json_text.hpp"
#include "tarnwick/common/unicode.hpp"
#include "tarnwick/parsing/com_layer.hpp"
#include "tarnwick/parsing/records_json.hpp"

namespace tarnwick {

namespace {

constexpr size_t KEPT_DIAGNOSTICS = 3;

std::string seconds_text(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", s);
  return buf;
}

// What one child run gave.
struct ChildRun {
  std::optional<Json> result;     // the member named by the result word
  std::optional<std::string> failure;  // the extraction failed outright
  std::string problem;            // why there is no result (French), when there is none
  std::string cause;              // the same without its "Extraction interrompue : " lead
  double elapsed_s = 0.0;
};

constexpr const char* INTERRUPTED = "Extraction interrompue : ";

// Messages beyond the common ones; gives false for a message it does not know.
using MessageHandler = std::function<bool(const std::string& key, const Json& value)>;

ChildRun run_extraction_child(const IsolatedExtractorOptions& options, const std::vector<std::string>& args,
                              const char* result_word, Console& console, const MessageHandler& on_message = {}) {
  ChildOptions child;
  child.argv = {options.executable, EXTRACT_CHILD_WORD};
  child.argv.insert(child.argv.end(), args.begin(), args.end());
  child.env = options.env;
  child.env.emplace_back("TARNWICK_NO_UPDATE_CHECK", "1");
  child.timeout_seconds = options.timeout_seconds.value_or(extract_timeout_setting());
  child.channel_fd = EXTRACT_CHANNEL_FD;

  ChildRun run;
  std::optional<std::string> unreadable;
  std::deque<std::string> diagnostics;
  const ChildOutcome outcome = run_child(child, [&](ChildStream stream, std::string_view line) {
    if (stream != ChildStream::Channel) {
      // Library diagnostics: kept aside, never printed as they are.
      if (line.empty()) return;
      diagnostics.emplace_back(line);
      if (diagnostics.size() > KEPT_DIAGNOSTICS) diagnostics.pop_front();
      return;
    }
    Json message;
    try {
      message = parse_json(line);
      if (!message.is_object() || message.size() != 1) throw std::runtime_error("message inattendu");
    } catch (const std::exception& e) {
      unreadable = e.what();
      return;
    }
    const std::string key = message.begin().key();
    const Json& value = message.begin().value();
    if (key == "out" && value.is_string()) {
      console.out(value.get<std::string>());
    } else if (key == "err" && value.is_string()) {
      console.err(value.get<std::string>());
    } else if (key == result_word) {
      run.result = value;
    } else if (key == "failure" && value.is_string()) {
      run.failure = value.get<std::string>();
    } else if (on_message && on_message(key, value)) {
      // taken by the caller
    } else {
      unreadable = "message inattendu : " + key;
    }
  });
  run.elapsed_s = outcome.elapsed_s;

  std::string problem;
  std::string cause;
  if (!outcome.started) {
    problem = "Extraction impossible : le processus d'extraction n'a pas pu etre lance (" + outcome.start_error + ")";
    cause = problem;
  } else if (run.result || run.failure) {
    return run;  // what ends the child after its result does not matter
  } else {
    if (outcome.timed_out) {
      cause = "delai de " + seconds_text(child.timeout_seconds) + " s depasse, processus d'extraction arrete";
    } else if (!outcome.exited) {
      cause = "le processus d'extraction s'est arrete sur le signal " + signal_name(outcome.signal) + " (" +
              std::to_string(outcome.signal) + ")";
    } else if (unreadable) {
      cause = "resultat illisible du processus d'extraction (" + *unreadable + ")";
    } else {
      cause = "le processus d'extraction s'est termine (code " + std::to_string(outcome.exit_code) + ") sans resultat";
    }
    problem = INTERRUPTED + cause;
  }
  if (!diagnostics.empty()) {
    const std::string last = " ; dernier diagnostic : " + _mask_passwords(diagnostics.back());
    problem += last;
    cause += last;
  }
  run.result.reset();
  run.problem = problem;
  run.cause = cause;
  return run;
}

std::string resolve_executable(const std::string& path) {
  if (path != "/proc/self/exe") return path;
  char buf[PATH_MAX];
  const ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
  if (n <= 0) return path;
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace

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

IsolatedExtractor::IsolatedExtractor(IsolatedExtractorOptions options) : options_(std::move(options)) {
  options_.executable = resolve_executable(options_.executable);
}

SchemaExtractResult IsolatedExtractor::extract_schema(const std::string& db_path, Console& console) {
  ChildRun run = run_extraction_child(options_, {"schema", db_path}, "schema", console);
  if (run.failure) throw std::runtime_error(*run.failure);
  if (run.result) {
    try {
      return schema_result_from_json(*run.result);
    } catch (const std::exception& e) {
      run.problem = std::string("Extraction interrompue : resultat illisible du processus d'extraction (") + e.what() + ")";
    }
  }
  SchemaExtractResult r = empty_schema_result();
  r.errors.push_back({"open_failed_all_encodings", run.problem, std::nullopt, std::nullopt});
  r.schema_time_s = 0.0;  // the extraction produced no result
  return r;
}

namespace {

// The collections a child handed over before it stopped, and the one it was
// reading.
struct ComParts {
  ComExtractResult read;                 // completed collections, in order
  std::optional<std::string> current;    // begun and not completed
  size_t completed = 0;
  bool begun = false;                    // the database opened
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
ComExtractResult partial_result(ComParts parts, const ChildRun& run) {
  ComExtractResult r = std::move(parts.read);
  r.com_time_s = std::round(run.elapsed_s * 1000.0) / 1000.0;
  if (parts.completed >= std::size(COM_COLLECTIONS)) return r;  // stopped while closing Access: all was read
  const std::string during = parts.current ? *parts.current : std::string(COM_COLLECTIONS[parts.completed].name);
  bool first = true;
  for (size_t i = parts.completed; i < std::size(COM_COLLECTIONS); ++i) {
    std::string message = first ? std::string("Extraction interrompue pendant la lecture de ") + during + " : " + run.cause
                                : std::string("Collection non lue : extraction interrompue pendant la lecture de ") +
                                      during;
    r.errors.push_back({COM_COLLECTIONS[i].failure_kind, std::move(message), std::nullopt, std::nullopt});
    first = false;
  }
  return r;
}

}  // namespace

ComExtractResult IsolatedExtractor::extract_com(const std::string& db_path, double timeout_seconds, Console& console) {
  char slow[64];
  std::snprintf(slow, sizeof slow, "%.17g", timeout_seconds);
  ComParts parts;
  std::optional<std::string> unreadable_part;
  ChildRun run = run_extraction_child(
      options_, {"com", db_path, slow}, "com", console, [&](const std::string& key, const Json& value) {
        if (unreadable_part) return true;  // nothing more is taken from a child that sent garbage
        try {
          if (key == "com_begin" && value.is_string() && parts.completed < std::size(COM_COLLECTIONS)) {
            parts.begun = true;
            parts.current = value.get<std::string>();
          } else if (key == "com_part" && parts.completed < std::size(COM_COLLECTIONS)) {
            add_part(parts, value);
          } else {
            return false;
          }
        } catch (const std::exception& e) {
          unreadable_part = e.what();
        }
        return true;
      });
  if (run.failure) throw std::runtime_error(*run.failure);
  if (run.result) {
    try {
      return com_result_from_json(*run.result);
    } catch (const std::exception& e) {
      run.cause = std::string("resultat illisible du processus d'extraction (") + e.what() + ")";
      run.problem = INTERRUPTED + run.cause;
    }
  } else if (unreadable_part) {
    run.cause = "resultat illisible du processus d'extraction (" + *unreadable_part + ")";
    run.problem = INTERRUPTED + run.cause;
  }
  if (parts.begun && !unreadable_part) return partial_result(std::move(parts), run);
  ComExtractResult r = empty_com_result();
  r.com_time_s.reset();  // the database was not read
  r.errors.push_back({"open_failed", run.problem, std::nullopt, std::nullopt});
  return r;
}

}  // namespace tarnwick
