#include "tarnwick/parsing/default_extractor.hpp"


namespace tarnwick {

namespace {

class InProcessExtractor : public Extractor {
 public:
  SchemaExtractResult extract_schema(const std::string&, Console&) override {
    return empty_schema_result();
  }
  ComExtractResult extract_com(const std::string&, double, Console&) override { return empty_com_result(); }
};

}  // namespace

std::unique_ptr<Extractor> make_default_extractor() { return std::make_unique<InProcessExtractor>(); }

}  // namespace tarnwick
