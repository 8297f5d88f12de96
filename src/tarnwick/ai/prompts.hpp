#pragma once
// The French classification prompts: a fixed system text and a user text
// made of the taxonomy, the batch's objects and the expected reply shape.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tarnwick/ai/client.hpp"

namespace tarnwick::ai {

extern const std::string_view CLASSIFICATION_SYSTEM_PROMPT;

// "- {name} : {description}" per pair, joined by line feeds.
std::string format_taxonomy(const Taxonomy& taxonomy);
// One block per object (header, columns, references, extract), blocks
// separated by an empty line.
std::string format_objects(const std::vector<ObjectContext>& objects);
// (system text, user text).
std::pair<std::string, std::string> build_classification_prompt(const std::vector<ObjectContext>& objects,
                                                                const Taxonomy& taxonomy);

}  // namespace tarnwick::ai
