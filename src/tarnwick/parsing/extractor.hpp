#pragma once
// How a scan obtains the two extractions of one database. The scan takes an
// Extractor so it can be driven by the real readers (isolated in a child
// process), by scripted databases, or by a test double.
#include <memory>
#include <string>

#include "tarnwick/common/console.hpp"
#include "tarnwick/parsing/records.hpp"

namespace tarnwick {

class Extractor {
 public:
  virtual ~Extractor() = default;
  // Announces that this thread's next calls are extract_schema then
  // extract_com of `db_path` with this slow-object threshold, so that an
  // extractor may read both at once. Calls without it stay valid.
  virtual void expect(const std::string& /*db_path*/, double /*timeout_seconds*/) {}
  // Schema, row counts and indexes (ODBC). Problems with the database are
  // recorded in the result's errors; only unexpected failures throw.
  virtual SchemaExtractResult extract_schema(const std::string& db_path, Console& console) = 0;
  // Objects through the Access automation interface. Progress and warning
  // lines go to `console`.
  virtual ComExtractResult extract_com(const std::string& db_path, double timeout_seconds, Console& console) = 0;
  // True when several databases may be extracted at once from different
  // threads. In-process readers keep library state that is not made for it.
  virtual bool parallel_safe() const { return false; }
};

}  // namespace tarnwick
