#pragma once
// The records exchanged with an AI back end and the interface every back end
// offers. One client is shared by the worker threads of a run: back ends keep
// their mutable state (counters) under their own lock.
#include <atomic>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick::ai {

// What the AI is told about one object.
struct ObjectContext {
  std::int64_t object_id = 0;
  std::string name;
  std::string kind;  // table, query, form, report, module or macro
  std::string source_name;
  std::vector<std::string> columns;     // tables: column names
  std::string snippet;                  // start of the content
  std::vector<std::string> references;  // names of the objects it depends on
};

struct Description {
  std::int64_t object_id = 0;
  std::string description;
};

struct Suggestion {
  std::int64_t object_id = 0;
  std::string process_name;
  double confidence = 0.0;
  std::string rationale;
};

struct ClassifyResult {
  std::vector<Description> descriptions;
  std::vector<Suggestion> suggestions;
};

// (process name, process description) pairs, in display order.
using Taxonomy = std::vector<std::pair<std::string, std::string>>;

// A failed exchange with the AI service or an unusable reply; the text is
// the one shown to users and never holds the key.
class AIError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class AIClient {
 public:
  virtual ~AIClient() = default;

  // Short back-end name ("openai").
  virtual std::string name() const = 0;
  // At most one description per object and zero to two suggestions each.
  virtual ClassifyResult classify_batch(const std::vector<ObjectContext>& batch, const Taxonomy& taxonomy) = 0;

  // Members a back end may lack.
  virtual std::optional<std::string> model() const { return std::nullopt; }
  // The cost line printed at the end of a run.
  virtual std::optional<std::string> usage_report() const { return std::nullopt; }
  // One raw exchange: system and user texts in, reply text out.
  virtual bool has_call_api() const { return false; }
  virtual std::string _call_api(const std::string& system_text, const std::string& user_text);

  // When given and set (from another thread), the exchange under way and
  // every later one give up at once with AIError (a user's cancellation).
  void set_cancel(const std::atomic<bool>* flag) { cancel_ = flag; }
  bool cancelled() const { return cancel_ && cancel_->load(); }

 protected:
  const std::atomic<bool>* cancel_ = nullptr;
};

// The model name stored with generated texts: the client's model, else its
// name, else "unknown".
std::string model_name(const AIClient& client);

}  // namespace tarnwick::ai
