#pragma once
// Runs each extraction of a database in a child process of the program (the
// internal command of extract_child.hpp), so that a reader that crashes
// or hangs on a damaged file costs one recorded error instead of the whole
// program. Console lines of the child are forwarded as they come; what its
// libraries print on their own streams is kept out of the output.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "tarnwick/parsing/extractor.hpp"

namespace tarnwick {

inline constexpr double DEFAULT_EXTRACT_TIMEOUT_S = 600.0;

// The time limit of one extraction child: TARNWICK_EXTRACT_TIMEOUT seconds
// when set to a positive number, DEFAULT_EXTRACT_TIMEOUT_S otherwise.
double extract_timeout_setting();

struct IsolatedExtractorOptions {
  std::string executable = "/proc/self/exe";  // the program to run as the child
  std::optional<double> timeout_seconds;      // absent: extract_timeout_setting()
  std::vector<std::pair<std::string, std::string>> env;  // added to the child's environment
  // When given and set (from another thread), every child under way is
  // stopped within a tenth of a second, as at its time limit (a user's
  // cancellation).
  const std::atomic<bool>* cancel = nullptr;
};

// A database announced with expect() is read by one child, schema then
// objects, whose time limit covers both; otherwise each call runs a child of
// its own. When the shared child gives no schema, the objects are read by a
// new child, as if nothing had been announced.
class IsolatedExtractor : public Extractor {
 public:
  explicit IsolatedExtractor(IsolatedExtractorOptions options = {});
  ~IsolatedExtractor() override;
  void expect(const std::string& db_path, double timeout_seconds) override;
  SchemaExtractResult extract_schema(const std::string& db_path, Console& console) override;
  ComExtractResult extract_com(const std::string& db_path, double timeout_seconds, Console& console) override;
  // Calls on different threads run their own children and share nothing.
  bool parallel_safe() const override { return true; }

  class Session;

 private:
  // The database announced on one thread, and its child once the schema
  // has been taken from it.
  struct Pending {
    std::string db_path;
    double timeout_seconds = 30.0;
    std::unique_ptr<Session> session;
  };
  std::unique_ptr<Session> take_session(const std::string& db_path);
  void keep_session(const std::string& db_path, std::unique_ptr<Session> session);

  IsolatedExtractorOptions options_;
  std::mutex mu_;
  std::map<std::thread::id, Pending> pending_;
};

// Connect-string items whose key names a password (PWD, PASSWORD) with their
// value replaced by "***".
std::string _mask_passwords(const std::string& text);

}  // namespace tarnwick
