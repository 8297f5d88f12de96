#pragma once
// The estate run: fingerprints every scanned database, groups them into
// application families, maps the links between files, reads the evidence
// of use and suggests what to do with each family. Reads the project's base
// tables and the files beside the scanned databases (file times, lock
// files; never the databases), and replaces the rows of app_families,
// source_families, db_links and source_usage in one transaction.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tarnwick/estate/families.hpp"

namespace tarnwick::estate {

inline constexpr int DEFAULT_DORMANT_MONTHS = 24;

struct EstateOptions {
  int dormant_months = DEFAULT_DORMANT_MONTHS;
  std::string today;  // YYYY-MM-DD; empty: the current UTC date
  FamilyOptions families;
};

// TARNWICK_DORMANT_MONTHS when it holds a positive whole number, else the default.
int dormant_months_setting();

struct FamilySummary {
  std::int64_t id = 0;
  std::string name;
  std::vector<std::string> members;  // display names, master first
  std::string disposition;
  std::optional<int> wave;
  std::vector<std::string> reasons;
};

struct EstateSummary {
  size_t databases = 0;
  std::vector<FamilySummary> families;
  std::map<std::string, size_t> links_by_status;  // resolved, stale_path, missing, external
  std::map<std::string, size_t> links_by_kind;
  std::vector<std::string> unlinked_back_ends;  // tables only, linked by no scanned database
  std::vector<std::string> missing_back_ends;   // "front end (file, ...)" for Access links not found
  std::vector<std::string> link_lines;  // "front -> back [status] : n liaison(s)", servers
  size_t dormant = 0;
  size_t locked = 0;  // databases with a lock file holding entries
};

EstateSummary run_estate(const std::filesystem::path& project, const EstateOptions& options);

}  // namespace tarnwick::estate
