#pragma once
// The chat-completions back end: one POST per exchange to
// {OPENAI_BASE_URL}/v1/chat/completions (or {OPENAI_BASE_URL}/chat/completions
// when the base already ends in /v1, as SDKs and local model servers write
// it), three attempts, token and call
// counters shared by the worker threads under one lock. The key is sent in
// the Authorization header only: it never appears in an error text, a log
// line or the project file.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "tarnwick/ai/client.hpp"
#include "tarnwick/common/json_text.hpp"

namespace tarnwick::ai {

inline constexpr const char* DEFAULT_OPENAI_BASE_URL = "https://api.openai.com";
inline constexpr const char* DEFAULT_OPENAI_MODEL = "gpt-4o-mini";
inline constexpr const char* CHAT_COMPLETIONS_PATH = "/v1/chat/completions";
inline constexpr double DEFAULT_OPENAI_TIMEOUT = 60.0;
// Bounds on what a reply may hold: its body, and the texts taken from it (a
// longer process name drops its suggestion, longer texts are cut).
inline constexpr std::uint64_t MAX_REPLY_BYTES = 4 * 1024 * 1024;
inline constexpr size_t MAX_PROCESS_NAME_CHARS = 100;
inline constexpr size_t MAX_DESCRIPTION_CHARS = 2000;
inline constexpr size_t MAX_RATIONALE_CHARS = 500;
// Longest pause a Retry-After header may ask for.
inline constexpr std::chrono::seconds MAX_RETRY_AFTER{60};

// The full chat-completions address for a base address: the path is appended
// to a host address, and only its last part to a base ending in /v1.
std::string chat_completions_endpoint(std::string base);

// The pause a Retry-After header value asks for (delay in seconds or an
// HTTP date, against `now`), capped at MAX_RETRY_AFTER; nothing when the
// value is neither.
std::optional<std::chrono::milliseconds> retry_after_pause(std::string_view value,
                                                           std::chrono::system_clock::time_point now);

struct OpenAIOptions {
  std::optional<std::string> api_key;  // else OPENAI_API_KEY
  std::optional<std::string> model;    // else OPENAI_MODEL, else gpt-4o-mini
  double temperature = 0.1;
  int max_tokens = 2000;
  // Seconds for each HTTP attempt; else OPENAI_TIMEOUT, else 60.
  std::optional<double> timeout;
  std::optional<std::string> base_url;  // else OPENAI_BASE_URL, else the public API host
  // Pause between attempts (1 s, then 2 s, or what a 429/503 reply's
  // Retry-After asks, at most 60 s); tests replace it.
  std::function<void(std::chrono::milliseconds)> sleep;
};

struct UsageTotals {
  std::int64_t calls = 0;
  std::int64_t prompt_tokens = 0;
  std::int64_t completion_tokens = 0;
};

class OpenAIClient : public AIClient {
 public:
  // Throws AIError "OPENAI_API_KEY absente. ..." without a key.
  explicit OpenAIClient(OpenAIOptions options = {});

  std::string name() const override { return "openai"; }
  std::optional<std::string> model() const override { return model_; }
  std::optional<std::string> usage_report() const override;
  bool has_call_api() const override { return true; }
  std::string _call_api(const std::string& system_text, const std::string& user_text) override;
  ClassifyResult classify_batch(const std::vector<ObjectContext>& batch, const Taxonomy& taxonomy) override;

  double temperature() const { return temperature_; }
  int max_tokens() const { return max_tokens_; }
  double timeout() const { return timeout_; }
  const std::string& endpoint() const { return endpoint_; }
  UsageTotals totals() const;

 private:
  std::string request_body(const std::string& system_text, const std::string& user_text) const;
  std::string read_reply(const std::string& body);
  std::string without_key(std::string text) const;

  std::string api_key_;
  std::string model_;
  double temperature_;
  int max_tokens_;
  double timeout_;
  std::string endpoint_;
  std::function<void(std::chrono::milliseconds)> sleep_;

  mutable std::mutex _stats_lock;
  std::int64_t total_prompt_tokens_ = 0;
  std::int64_t total_completion_tokens_ = 0;
  std::int64_t total_calls_ = 0;
};

// Reads one batch reply (a JSON object with "descriptions" and
// "suggestions") against the batch's ids; elements of the wrong shape are
// dropped one by one. Throws AIError when the text is not JSON or not an
// object.
ClassifyResult parse_classification_reply(const std::string& reply, const std::vector<ObjectContext>& batch);

// How a reply member that should be text is read: strings as they are,
// null as "", any other value as its JSON text.
std::string reply_text(const Json& value);

}  // namespace tarnwick::ai
