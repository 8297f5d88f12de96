#pragma once
// One wizard run: scan the selected databases into a new project file beside
// the first one, migrate it, store the user's processes, run the optional
// steps (findings, lineage, AI enrichment), write the three reports, fetch
// the viewer's front-end files, and tell the page through events.
//
// Each step is a hook, so that tests can replace the heavy work and so that a
// step whose module is not in this build fails with a clear message (which
// the run turns into the step's warning event, as any other step failure).
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tarnwick/common/console.hpp"
#include "tarnwick/common/json_text.hpp"
#include "tarnwick/parsing/extractor.hpp"

namespace tarnwick::cli::wizard {

namespace fs = std::filesystem;

struct PipelineHooks {
  // The extraction used by every scan of the run.
  std::function<std::unique_ptr<Extractor>()> make_extractor;
  // The estate run (families, links, use), right after the scan; throws on failure.
  std::function<void(const fs::path&, Console&)> estate;
  // Optional steps; each gets the project file and a sink.
  std::function<void(const fs::path&, Console&)> detect;
  std::function<void(const fs::path&, Console&)> lineage;
  std::function<void(const fs::path&, Console&)> enrich;
  // Reports: the written file, or none when nothing was written.
  using Export = std::function<std::optional<fs::path>(const fs::path& project, const fs::path& out_dir, Console&)>;
  Export export_word;
  Export export_pptx;
  Export export_xlsx;
  // Makes the viewer's front-end files available (failures are ignored).
  std::function<void(Console&)> bootstrap_vendor;
  // Migration assessment for a target (sqlserver, postgresql); throws on failure.
  std::function<void(const fs::path&, const std::string& target, Console&)> assess;
  // Data profile for the same target, before the assessment; throws on failure.
  std::function<void(const fs::path&, const std::string& target, Console&)> profile;
};

// The hooks of this build (the real steps).
PipelineHooks default_hooks();
// The hooks runs use; tests replace them.
PipelineHooks& pipeline_hooks();

// The project file's base name: spaces become "_", "audit" when empty,
// then "/", "\" and control characters become "_" (POST /api/run already
// refuses such names); plus ".twproj".
std::string project_file_name(const std::string& project_name);

// The run itself (the pipeline thread's body).
void _run_pipeline(const std::string& project_name, const Json& processes, const Json& actions);

}  // namespace tarnwick::cli::wizard
