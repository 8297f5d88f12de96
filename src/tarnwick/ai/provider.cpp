#include "tarnwick/ai/provider.hpp"

#include "tarnwick/ai/openai_client.hpp"

namespace tarnwick::ai {

std::unique_ptr<AIClient> make_ai_client(const std::string& provider) {
  if (provider != "openai") throw AIError("Provider inconnu : " + provider);
  return std::make_unique<OpenAIClient>();
}

}  // namespace tarnwick::ai
