#include "tarnwick/ai/openai_client.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <thread>

#include "tarnwick/ai/prompts.hpp"
#include "tarnwick/common/http_client.hpp"
#include "tarnwick/lineage/text.hpp"

namespace tarnwick::ai {

namespace {

constexpr int ATTEMPTS = 3;
constexpr size_t ERROR_BODY_CHARS = 500;

std::string env_or(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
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
    const std::string s = lineage::strip(v.get<std::string>());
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
    const std::string s = lineage::strip(v.get<std::string>());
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

std::string reply_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "";
  return json_text(value);
}

OpenAIClient::OpenAIClient(OpenAIOptions options)
    : temperature_(options.temperature),
      max_tokens_(options.max_tokens),
      timeout_(options.timeout),
      sleep_(std::move(options.sleep)) {
  api_key_ = options.api_key && !options.api_key->empty() ? *options.api_key : env_or("OPENAI_API_KEY", "");
  if (api_key_.empty())
    throw AIError("OPENAI_API_KEY absente. Defini-la dans .env ou en variable d'environnement.");
  model_ = options.model && !options.model->empty() ? *options.model : env_or("OPENAI_MODEL", DEFAULT_OPENAI_MODEL);
  std::string base = options.base_url && !options.base_url->empty() ? *options.base_url
                                                                      : env_or("OPENAI_BASE_URL", DEFAULT_OPENAI_BASE_URL);
  while (!base.empty() && base.back() == '/') base.pop_back();
  endpoint_ = base + CHAT_COMPLETIONS_PATH;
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

std::string OpenAIClient::without_key(std::string text) const {
  for (size_t at = text.find(api_key_); at != std::string::npos; at = text.find(api_key_, at))
    text.replace(at, api_key_.size(), "***");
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

std::string OpenAIClient::_call_api(const std::string& system_text, const std::string& user_text) {
  http::Request request;
  request.method = "POST";
  request.url = endpoint_;
  request.body = request_body(system_text, user_text);
  request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + api_key_}};
  const auto limit = std::chrono::milliseconds(static_cast<std::int64_t>(timeout_ * 1000.0));
  request.timeouts.connect = limit;
  request.timeouts.total = limit;

  std::string error;
  for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
    bool retry = true;
    try {
      http::Response response = http::perform(request);
      if (response.status < 400) return read_reply(response.body);
      error = "HTTP " + std::to_string(response.status) + " : " +
              lineage::prefix_chars(lineage::valid_utf8(response.body), ERROR_BODY_CHARS);
      retry = retried_status(response.status);
    } catch (const http::HttpError& e) {
      error = std::string("Erreur reseau : ") + e.what();
    }
    if (!retry || attempt == ATTEMPTS - 1) break;
    sleep_(std::chrono::milliseconds(1000LL << attempt));
  }
  throw AIError(without_key(error));
}

ClassifyResult parse_classification_reply(const std::string& reply, const std::vector<ObjectContext>& batch) {
  Json data;
  try {
    data = parse_json(reply);
  } catch (const std::exception& e) {
    throw AIError(std::string("OpenAI a retourne du JSON invalide : ") + e.what() + "\n---\n" +
                  lineage::prefix_chars(reply, 500));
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
      std::string description = lineage::strip(text ? reply_text(*text) : "");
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
      std::string process = lineage::strip(reply_text(*name));
      auto value = to_real(*confidence);
      // A nameless process would be created as such: the element is dropped.
      if (process.empty() || !value) continue;
      const Json* rationale = member(s, "rationale");
      result.suggestions.push_back({*id, std::move(process), *value, lineage::strip(rationale ? reply_text(*rationale) : "")});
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
