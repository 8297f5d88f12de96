#include "tarnwick/parsing/default_extractor.hpp"

#include "tarnwick/parsing/access/scripted_backend.hpp"
#include "tarnwick/parsing/com_layer.hpp"

namespace tarnwick {

namespace {

// Both extractions in this process. The schema comes from the database's
// script when the Access backend is scripted; otherwise the empty result
// stands in for it.
class InProcessExtractor : public Extractor {
 public:
  SchemaExtractResult extract_schema(const std::string& db_path, Console&) override {
    if (auto scripted = access::scripted_schema_result(db_path)) return *scripted;
    return empty_schema_result();
  }
  ComExtractResult extract_com(const std::string& db_path, double timeout_seconds, Console& console) override {
    return tarnwick::extract_com(db_path, timeout_seconds, console);
  }
};

}  // namespace

std::unique_ptr<Extractor> make_default_extractor() { return std::make_unique<InProcessExtractor>(); }

}  // namespace tarnwick
