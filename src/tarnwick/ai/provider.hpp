#pragma once
// Builds the AI client of a run from the environment (after load_dotenv):
// the lineage synthesis, the enrich command and the wizard all go through
// here. Only the provider "openai" exists.
#include <memory>
#include <string>

#include "tarnwick/ai/client.hpp"

namespace tarnwick::ai {

// Throws AIError "Provider inconnu : {provider}" for another provider, and
// the client's own error when it cannot be built (no key).
std::unique_ptr<AIClient> make_ai_client(const std::string& provider = "openai");

}  // namespace tarnwick::ai
