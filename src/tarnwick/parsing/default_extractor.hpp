#pragma once
// The extraction a scan uses by default.
#include <memory>

#include "tarnwick/parsing/extractor.hpp"

namespace tarnwick {

// Schema: the scripted database's schema when the Access backend is
// scripted, else the empty result (no error). Objects: the object extraction
// over the configured Access backend.
std::unique_ptr<Extractor> make_default_extractor();

}  // namespace tarnwick
