#pragma once
// A local OpenAI-compatible chat-completions server on 127.0.0.1 (ephemeral
// port) for the AI tests and the throughput benchmark. Each request gets a
// scripted reply (queued replies first, then the handler's answer to the
// request); a reply may be delayed, carry an error status, drop the
// connection half-way or hang until the client gives up.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tarnwick/common/json_text.hpp"

namespace tarnwick::testing {

struct ChatReply {
  enum class Fault { none, drop, hang };
  int status = 200;
  std::string content;  // the message content of a 200 reply
  std::string body;     // when set: the whole raw body instead
  bool usage = true;
  int prompt_tokens = 100;
  int completion_tokens = 20;
  std::chrono::milliseconds delay{0};
  Fault fault = Fault::none;
  std::vector<std::pair<std::string, std::string>> headers;  // extra reply headers
};

using ChatHandler = std::function<ChatReply(const Json& request)>;

// Answers like a well-behaved model, from the request alone:
// - classification requests: one description per "[id=N] kind "name"" line
//   and one suggestion chosen by the id: id % 3 == 0 "Facturation client"
//   at 0.95, id % 3 == 1 "Gestion de projet" at 0.6, id % 3 == 2 the new
//   process "Processus decouvert" at 0.91;
// - synthesis requests: four sections naming the process of the brief.
inline ChatReply auto_reply(const Json& request) {
  const std::string system = request["messages"][0]["content"].get<std::string>();
  const std::string user = request["messages"][1]["content"].get<std::string>();
  ChatReply r;
  r.prompt_tokens = static_cast<int>(user.size() / 4);
  if (system.rfind("Tu es un analyste metier specialise dans la\n", 0) == 0) {
    std::smatch m;
    std::string name = std::regex_search(user, m, std::regex("^# PROCESS : (.*)$", std::regex::multiline))
                           ? m[1].str() : "?";
    r.content = json_text(Json{{"inputs_md", "- Entrees du process " + name},
                               {"outputs_md", "- Sorties du process " + name},
                               {"rules_md", "- Regles du process " + name},
                               {"flow_md", "1. Etape du process " + name}});
    return r;
  }
  Json descriptions = Json::array(), suggestions = Json::array();
  static const std::regex header(R"re(^\[id=(\d+)\] (\w+) "(.*)" \(base: (.*)\)$)re", std::regex::multiline);
  for (auto it = std::sregex_iterator(user.begin(), user.end(), header); it != std::sregex_iterator(); ++it) {
    const long long id = std::stoll((*it)[1].str());
    descriptions.push_back({{"object_id", id}, {"description", "Objet " + (*it)[3].str() + " de la base " + (*it)[4].str() + "."}});
    const char* process = id % 3 == 0 ? "Facturation client" : id % 3 == 1 ? "Gestion de projet" : "Processus decouvert";
    const double confidence = id % 3 == 0 ? 0.95 : id % 3 == 1 ? 0.6 : 0.91;
    suggestions.push_back({{"object_id", id}, {"process_name", process}, {"confidence", confidence},
                           {"rationale", "Rattachement de test."}});
  }
  r.content = json_text(Json{{"descriptions", descriptions}, {"suggestions", suggestions}});
  r.completion_tokens = static_cast<int>(descriptions.size()) * 20;
  return r;
}

class ChatServer {
 public:
  explicit ChatServer(ChatHandler handler = auto_reply) : handler_(std::move(handler)) {
    server_.new_task_queue = [] { return new httplib::ThreadPool(24); };
    server_.Post("/v1/chat/completions", [this](const httplib::Request& req, httplib::Response& res) {
      serve(req, res);
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~ChatServer() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    wake_.notify_all();
    server_.stop();
    thread_.join();
  }
  ChatServer(const ChatServer&) = delete;
  ChatServer& operator=(const ChatServer&) = delete;

  // Base address for OPENAI_BASE_URL.
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Replies given, in order, before the handler answers again.
  void script(std::vector<ChatReply> replies) {
    std::lock_guard lock(mu_);
    for (auto& r : replies) queue_.push_back(std::move(r));
  }
  void set_handler(ChatHandler handler) {
    std::lock_guard lock(mu_);
    handler_ = std::move(handler);
  }
  // Delay added to every handler reply.
  void set_delay(std::chrono::milliseconds d) {
    std::lock_guard lock(mu_);
    delay_ = d;
  }

  std::vector<Json> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  std::vector<std::string> raw_bodies() const {
    std::lock_guard lock(mu_);
    return bodies_;
  }
  std::vector<std::string> authorizations() const {
    std::lock_guard lock(mu_);
    return authorizations_;
  }
  std::vector<std::string> content_types() const {
    std::lock_guard lock(mu_);
    return content_types_;
  }
  int request_count() const {
    std::lock_guard lock(mu_);
    return static_cast<int>(requests_.size());
  }
  int max_in_flight() const { return max_in_flight_.load(); }

 private:
  void serve(const httplib::Request& req, httplib::Response& res) {
    const int now = ++in_flight_;
    for (int seen = max_in_flight_.load(); now > seen && !max_in_flight_.compare_exchange_weak(seen, now);) {
    }
    ChatReply reply;
    {
      Json request;
      try {
        request = parse_json(req.body);
      } catch (...) {
      }
      std::unique_lock lock(mu_);
      requests_.push_back(request);
      bodies_.push_back(req.body);
      authorizations_.push_back(req.get_header_value("Authorization"));
      content_types_.push_back(req.get_header_value("Content-Type"));
      if (!queue_.empty()) {
        reply = std::move(queue_.front());
        queue_.pop_front();
      } else {
        ChatHandler handler = handler_;
        const auto delay = delay_;
        lock.unlock();
        reply = handler(request);
        reply.delay += delay;
      }
    }
    auto pause = [this](std::chrono::milliseconds d) {
      std::unique_lock lock(mu_);
      wake_.wait_for(lock, d, [this] { return stopping_; });
    };
    if (reply.fault == ChatReply::Fault::hang) reply.delay = std::chrono::seconds(30);
    if (reply.delay.count() > 0) pause(reply.delay);
    --in_flight_;

    std::string body = reply.body;
    if (body.empty() && reply.status == 200) {
      Json payload{{"id", "chatcmpl-test"}, {"object", "chat.completion"},
                   {"choices", Json::array({Json{{"index", 0},
                                                 {"message", {{"role", "assistant"}, {"content", reply.content}}},
                                                 {"finish_reason", "stop"}}})}};
      if (reply.usage)
        payload["usage"] = {{"prompt_tokens", reply.prompt_tokens},
                            {"completion_tokens", reply.completion_tokens},
                            {"total_tokens", reply.prompt_tokens + reply.completion_tokens}};
      body = json_text_escaped(payload);
    }
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) res.set_header(name, value);
    if (reply.fault == ChatReply::Fault::drop) {
      // Announces a body and closes the connection after half of it.
      const size_t half = body.size() / 2;
      res.set_content_provider(body.size(), "application/json",
                               [body, half](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset >= half) return false;
                                 sink.write(body.data(), half);
                                 return true;
                               });
      return;
    }
    res.set_content(body, "application/json");
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  bool stopping_ = false;
  ChatHandler handler_;
  std::chrono::milliseconds delay_{0};
  std::deque<ChatReply> queue_;
  std::vector<Json> requests_;
  std::vector<std::string> bodies_;
  std::vector<std::string> authorizations_;
  std::vector<std::string> content_types_;
  std::atomic<int> in_flight_{0};
  std::atomic<int> max_in_flight_{0};
};

}  // namespace tarnwick::testing
