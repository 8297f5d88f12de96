#include "tarnwick/ai/openai_client.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <set>
#include <thread>

#include "tarnwick/common/platform.hpp"
#include "tarnwick/ai/prompts.hpp"
#include "tarnwick/common/json_error.hpp"
#include "tarnwick/common/http_client.hpp"
#include "tarnwick/common/unicode.hpp"
#include "tarnwick/common/text.hpp"

namespace tarnwick::ai {

namespace {

constexpr int ATTEMPTS = 3;
constexpr size_t ERROR_BODY_CHARS = 500;

std::string env_or(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
}

double timeout_setting(const std::optional<double>& given) {
  if (given) return *given;
  const std::string text = env_or("OPENAI_TIMEOUT", "");
  if (text.empty()) return DEFAULT_OPENAI_TIMEOUT;
  char* end = nullptr;
  const double seconds = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(seconds) || seconds <= 0 || seconds > 86400)
    throw AIError("OPENAI_TIMEOUT invalide : '" + text + "' (nombre de secondes attendu, entre 0 et 86400)");
  return seconds;
}

const std::string* header_value(const http::Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers)
    if (ascii_lower(key) == name) return &value;
  return nullptr;
}

bool retried_status(long status) {
  return status == 429 || status == 500 || status == 502 || status == 503 || status == 504;
}

std::optional<std::int64_t> to_id(const Json& v) {
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (!std::isfinite(d) || std::fabs(d) > 9e18) return std::nullopt;
    return static_cast<std::int64_t>(std::trunc(d));
  }
  if (v.is_string()) {
    const std::string s = tarnwick::strip(v.get<std::string>());
    size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
    if (i == s.size() || s.size() - i > 18) return std::nullopt;
    for (size_t k = i; k < s.size(); ++k)
      if (s[k] < '0' || s[k] > '9') return std::nullopt;
    return std::stoll(s);
  }
  return std::nullopt;
}

std::optional<double> to_real(const Json& v) {
  double d;
  if (v.is_number()) {
    d = v.get<double>();
  } else if (v.is_string()) {
    const std::string s = tarnwick::strip(v.get<std::string>());
    if (s.empty()) return std::nullopt;
    char* end = nullptr;
    d = std::strtod(s.c_str(), &end);
    if (end != s.c_str() + s.size()) return std::nullopt;
  } else {
    return std::nullopt;
  }
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

const Json* member(const Json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace

std::string chat_completions_endpoint(std::string base) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  const std::string_view tail = "/v1";
  if (base.size() >= tail.size() && ascii_lower(base.substr(base.size() - tail.size())) == tail)
    return base + "/chat/completions";
  return base + CHAT_COMPLETIONS_PATH;
}

std::optional<std::chrono::milliseconds> retry_after_pause(std::string_view value,
                                                           std::chrono::system_clock::time_point now) {
  const std::string text = tarnwick::strip(std::string(value));
  if (text.empty()) return std::nullopt;
  std::chrono::milliseconds pause{0};
  if (text.find_first_not_of("0123456789") == std::string::npos) {
    pause = text.size() > 6 ? MAX_RETRY_AFTER : std::chrono::seconds(std::stol(text));
  } else {
    // IMF-fixdate, the form servers send: "Sun, 06 Nov 1994 08:49:37 GMT".
    std::tm tm{};
    char month[4] = {};
    char zone[4] = {};
    if (std::sscanf(text.c_str(), "%*3s, %2d %3s %4d %2d:%2d:%2d %3s", &tm.tm_mday, month, &tm.tm_year,
                    &tm.tm_hour, &tm.tm_min, &tm.tm_sec, zone) != 7 || std::string_view(zone) != "GMT")
      return std::nullopt;
    static const std::string_view months = "JanFebMarAprMayJunJulAugSepOctNovDec";
    const size_t m = months.find(month);
    if (m == std::string_view::npos || m % 3 != 0) return std::nullopt;
    tm.tm_mon = static_cast<int>(m / 3);
    tm.tm_year -= 1900;
    const auto when = std::chrono::system_clock::from_time_t(platform::from_utc_time(tm));
    pause = when > now ? std::chrono::duration_cast<std::chrono::milliseconds>(when - now) : std::chrono::milliseconds(0);
  }
  return std::min<std::chrono::milliseconds>(pause, MAX_RETRY_AFTER);
}

std::string reply_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "";
  return json_text(value);
}

OpenAIClient::OpenAIClient(OpenAIOptions options)
    : temperature_(options.temperature),
      max_tokens_(options.max_tokens),
      timeout_(timeout_setting(options.timeout)),
      sleep_(std::move(options.sleep)) {
  api_key_ = options.api_key && !options.api_key->empty() ? *options.api_key : env_or("OPENAI_API_KEY", "");
  if (api_key_.empty())
    throw AIError("OPENAI_API_KEY absente. Defini-la dans .env ou en variable d'environnement.");
  model_ = options.model && !options.model->empty() ? *options.model : env_or("OPENAI_MODEL", DEFAULT_OPENAI_MODEL);
  std::string base = options.base_url && !options.base_url->empty() ? *options.base_url
                                                                      : env_or("OPENAI_BASE_URL", DEFAULT_OPENAI_BASE_URL);
  endpoint_ = chat_completions_endpoint(std::move(base));
  if (!sleep_) sleep_ = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
}

std::string OpenAIClient::request_body(const std::string& system_text, const std::string& user_text) const {
  Json body;
  body["model"] = model_;
  body["messages"] = Json::array({Json{{"role", "system"}, {"content", system_text}},
                                  Json{{"role", "user"}, {"content", user_text}}});
  body["temperature"] = temperature_;
  body["max_tokens"] = max_tokens_;
  body["response_format"] = Json{{"type", "json_object"}};
  return json_text_escaped(body);
}

// The key, and credentials written into the service address
// (scheme://user:password@host), are masked.
std::string OpenAIClient::without_key(std::string text) const {
  auto mask = [&text](const std::string& secret) {
    if (secret.empty()) return;
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at))
      text.replace(at, secret.size(), "***");
  };
  mask(api_key_);
  const size_t scheme = endpoint_.find("://");
  const size_t at = endpoint_.find('@');
  const size_t slash = scheme == std::string::npos ? std::string::npos : endpoint_.find('/', scheme + 3);
  if (scheme != std::string::npos && at != std::string::npos && (slash == std::string::npos || at < slash))
    mask(endpoint_.substr(scheme + 3, at - scheme - 3));
  return text;
}

std::string OpenAIClient::read_reply(const std::string& body) {
  Json reply;
  try {
    reply = parse_json(body);
  } catch (const std::exception& e) {
    throw AIError(without_key(std::string("Reponse OpenAI illisible : ") + e.what()));
  }
  if (!reply.is_object()) throw AIError("Reponse OpenAI inattendue : objet JSON attendu");
  std::int64_t prompt = 0, completion = 0;
  if (const Json* usage = member(reply, "usage"); usage && usage->is_object()) {
    if (const Json* p = member(*usage, "prompt_tokens"); p && p->is_number()) prompt = p->get<std::int64_t>();
    if (const Json* c = member(*usage, "completion_tokens"); c && c->is_number()) completion = c->get<std::int64_t>();
  }
  {
    std::lock_guard lock(_stats_lock);
    ++total_calls_;
    total_prompt_tokens_ += prompt;
    total_completion_tokens_ += completion;
  }
  const Json* choices = member(reply, "choices");
  if (!choices || !choices->is_array() || choices->empty() || !(*choices)[0].is_object())
    throw AIError("Reponse OpenAI sans choix (\"choices\")");
  const Json* message = member((*choices)[0], "message");
  const Json* content = message && message->is_object() ? member(*message, "content") : nullptr;
  if (!content || !content->is_string()) throw AIError("Reponse OpenAI sans contenu (\"message.content\")");
  return content->get<std::string>();
}

namespace {
const char* const CANCELLED = "Requete IA annulee";
}  // namespace

std::string OpenAIClient::_call_api(const std::string& system_text, const std::string& user_text) {
  http::Request request;
  request.method = "POST";
  request.url = endpoint_;
  request.body = request_body(system_text, user_text);
  request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + api_key_}};
  const auto limit = std::chrono::milliseconds(static_cast<std::int64_t>(timeout_ * 1000.0));
  request.timeouts.connect = limit;
  request.timeouts.total = limit;
  // The prompt and the key go to the configured address only, and a reply is
  // read up to a bound.
  request.same_origin_redirects_only = true;
  request.max_body_bytes = MAX_REPLY_BYTES;
  request.cancel = cancel_;

  std::string error;
  for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
    if (cancelled()) throw AIError(CANCELLED);
    bool retry = true;
    std::optional<std::chrono::milliseconds> asked;
    try {
      http::Response response = http::perform(request);
      if (response.status < 300) return read_reply(response.body);
      const std::string* location = response.status < 400 ? header_value(response.headers, "location") : nullptr;
      error = "HTTP " + std::to_string(response.status) + " : " +
              (location ? "redirection vers une autre adresse non suivie (" +
                              tarnwick::prefix_chars(tarnwick::valid_utf8(*location), ERROR_BODY_CHARS) + ")"
                        : tarnwick::prefix_chars(tarnwick::valid_utf8(response.body), ERROR_BODY_CHARS));
      retry = retried_status(response.status);
      if (response.status == 429 || response.status == 503)
        if (const std::string* value = header_value(response.headers, "retry-after"))
          asked = retry_after_pause(*value, std::chrono::system_clock::now());
    } catch (const http::BodyTooLarge& e) {
      error = std::string("Reponse OpenAI refusee : ") + e.what();
      retry = false;
    } catch (const http::HttpError& e) {
      if (cancelled()) throw AIError(CANCELLED);
      error = std::string("Erreur reseau : ") + e.what();
    }
    if (!retry || attempt == ATTEMPTS - 1 || cancelled()) break;
    sleep_(asked ? *asked : std::chrono::milliseconds(1000LL << attempt));
  }
  throw AIError(without_key(error));
}

ClassifyResult parse_classification_reply(const std::string& reply, const std::vector<ObjectContext>& batch) {
  Json data;
  try {
    data = parse_json(reply);
  } catch (const JsonSyntaxError& e) {
    throw AIError(std::string("OpenAI a retourne du JSON invalide : ") + e.parser_message() + "\n---\n" +
                  tarnwick::prefix_chars(reply, 500));
  }
  if (!data.is_object()) throw AIError("OpenAI a retourne un JSON qui n'est pas un objet");

  std::set<std::int64_t> valid;
  for (const auto& o : batch) valid.insert(o.object_id);
  auto valid_id = [&](const Json& element) -> std::optional<std::int64_t> {
    if (!element.is_object()) return std::nullopt;
    const Json* raw = member(element, "object_id");
    if (!raw) return std::nullopt;
    auto id = to_id(*raw);
    if (!id || !valid.count(*id)) return std::nullopt;
    return id;
  };

  ClassifyResult result;
  if (const Json* list = member(data, "descriptions"); list && list->is_array()) {
    for (const Json& d : *list) {
      auto id = valid_id(d);
      if (!id) continue;
      const Json* text = member(d, "description");
      std::string description = tarnwick::strip(text ? reply_text(*text) : "");
      if (utf8_length(description) > MAX_DESCRIPTION_CHARS)
        description = tarnwick::strip(tarnwick::prefix_chars(description, MAX_DESCRIPTION_CHARS));
      if (!description.empty()) result.descriptions.push_back({*id, std::move(description)});
    }
  }
  if (const Json* list = member(data, "suggestions"); list && list->is_array()) {
    for (const Json& s : *list) {
      auto id = valid_id(s);
      if (!id) continue;
      const Json* name = member(s, "process_name");
      const Json* confidence = member(s, "confidence");
      if (!name || name->is_null() || !confidence) continue;
      std::string process = tarnwick::strip(reply_text(*name));
      auto value = to_real(*confidence);
      // A nameless process would be created as such, one with a name past
      // the bound would fill the reports: the element is dropped.
      if (process.empty() || utf8_length(process) > MAX_PROCESS_NAME_CHARS || !value) continue;
      const Json* rationale = member(s, "rationale");
      std::string why = tarnwick::strip(rationale ? reply_text(*rationale) : "");
      if (utf8_length(why) > MAX_RATIONALE_CHARS) why = tarnwick::strip(tarnwick::prefix_chars(why, MAX_RATIONALE_CHARS));
      result.suggestions.push_back({*id, std::move(process), *value, std::move(why)});
    }
  }
  return result;
}

ClassifyResult OpenAIClient::classify_batch(const std::vector<ObjectContext>& batch, const Taxonomy& taxonomy) {
  if (batch.empty()) return {};
  auto [system_text, user_text] = build_classification_prompt(batch, taxonomy);
  return parse_classification_reply(_call_api(system_text, user_text), batch);
}

UsageTotals OpenAIClient::totals() const {
  std::lock_guard lock(_stats_lock);
  return {total_calls_, total_prompt_tokens_, total_completion_tokens_};
}

std::optional<std::string> OpenAIClient::usage_report() const {
  const UsageTotals t = totals();
  const double cost = t.prompt_tokens * 0.15 / 1'000'000 + t.completion_tokens * 0.6 / 1'000'000;
  char money[64];
  std::snprintf(money, sizeof money, "%.4f", cost);
  return "OpenAI " + model_ + " : " + std::to_string(t.calls) + " appels, " + std::to_string(t.prompt_tokens) +
         " tokens in + " + std::to_string(t.completion_tokens) + " tokens out, ~$" + money;
}

}  // namespace tarnwick::ai
