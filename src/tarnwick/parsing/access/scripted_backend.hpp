#pragma once
// The scripted Access backend: a database described by a JSON script, with
// failures and delays injected on chosen calls. It drives the extraction's
// guards, retries and timers in tests and lets a whole scan run on described
// databases (TARNWICK_ACCESS_BACKEND=scripted:<folder>). The script format is
// documented in docs/scripted-backend.md.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tarnwick/common/json_text.hpp"
#include "tarnwick/parsing/access/backend.hpp"
#include "tarnwick/parsing/records.hpp"

namespace tarnwick::access {

struct ScriptState;

class ScriptedBackend : public AccessBackend {
 public:
  // Scripts in a folder: the database "<dir>/X.accdb" is described by
  // "<folder>/X.accdb.json" (the database's file name plus ".json").
  static std::unique_ptr<ScriptedBackend> from_folder(const std::string& folder);
  // One script for every database launched through this backend.
  explicit ScriptedBackend(Json script);

  std::shared_ptr<Application> launch(const LaunchContext& context) override;

  // How a scripted delay passes; by default the thread really sleeps.
  void set_delay(std::function<void(double seconds)> delay) { delay_ = std::move(delay); }

  // Every call made on the last launched application, in order, as
  // "<member>" or "<member>(<object>)", and SaveAsText as
  // "Application.SaveAsText(<type>, <name>, <path>)". Empty before a launch.
  std::vector<std::string> calls() const;
  // Names of the forms the last application still has open.
  std::vector<std::string> open_forms() const;

 private:
  ScriptedBackend() = default;
  std::optional<Json> script_;  // fixed script, or
  std::string folder_;          // folder of scripts
  std::function<void(double)> delay_;
  std::shared_ptr<ScriptState> last_;
};

// The script that describes `db_path` in a folder of scripts.
std::string scripted_script_path(const std::string& folder, const std::string& db_path);

// The schema (ODBC) result a script describes under "schema"; an empty result
// when it describes none.
SchemaExtractResult schema_result_from_script(const Json& script);

// When TARNWICK_ACCESS_BACKEND is "scripted:<folder>": the schema result that
// the database's script describes (one "open_failed_all_encodings" error when
// the database has no script). Nothing when the backend is not scripted.
std::optional<SchemaExtractResult> scripted_schema_result(const std::string& db_path);

}  // namespace tarnwick::access
