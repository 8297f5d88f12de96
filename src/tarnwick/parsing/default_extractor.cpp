#include "tarnwick/parsing/default_extractor.hpp"

#include <filesystem>
#include <system_error>

#include "tarnwick/common/platform.hpp"
#include "tarnwick/parsing/extract_child.hpp"
#include "tarnwick/parsing/access/scripted_backend.hpp"
#include "tarnwick/parsing/com_layer.hpp"
#include "tarnwick/parsing/isolated_extractor.hpp"
#include "tarnwick/parsing/schema.hpp"

namespace tarnwick {

namespace {

// Both extractions in this process, for programs that cannot serve as the
// extraction child. The schema comes from the database's script when the
// Access backend is scripted.
class InProcessExtractor : public Extractor {
 public:
  SchemaExtractResult extract_schema(const std::string& db_path, Console&) override {
    if (auto scripted = access::scripted_schema_result(db_path)) return *scripted;
    return tarnwick::extract_schema(db_path);
  }
  ComExtractResult extract_com(const std::string& db_path, double timeout_seconds, Console& console) override {
    return tarnwick::extract_com(db_path, timeout_seconds, console);
  }
};

}  // namespace

std::string extract_child_executable(const std::string& program) {
  const std::filesystem::path self = platform::path_from_utf8(program);
  std::filesystem::path beside = self.parent_path() / platform::path_from_utf8(EXTRACT_CHILD_PROGRAM);
  beside += self.extension();
  std::error_code ec;
  return std::filesystem::is_regular_file(beside, ec) ? platform::utf8_path(beside) : program;
}

// The program itself runs each extraction in a child process, so that a
// reader crashing or hanging on a damaged file costs one recorded error.
std::unique_ptr<Extractor> make_default_extractor(const std::atomic<bool>* cancel) {
  if (const std::string* program = extract_program()) {
    IsolatedExtractorOptions options;
    options.executable = extract_child_executable(*program);
    options.cancel = cancel;
    return std::make_unique<IsolatedExtractor>(options);
  }
  return std::make_unique<InProcessExtractor>();
}

}  // namespace tarnwick
