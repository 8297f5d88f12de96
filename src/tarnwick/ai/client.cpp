#include "tarnwick/ai/client.hpp"

namespace tarnwick::ai {

std::string AIClient::_call_api(const std::string&, const std::string&) {
  throw AIError("le client IA '" + name() + "' ne sait pas envoyer de message libre");
}

std::string model_name(const AIClient& client) {
  if (auto m = client.model(); m && !m->empty()) return *m;
  std::string n = client.name();
  return n.empty() ? "unknown" : n;
}

}  // namespace tarnwick::ai
