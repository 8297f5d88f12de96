#pragma once
// The figures of the management deck, each read by one query from the
// project file. Optional analysis tables that are missing read as empty.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tarnwick/common/sqlite.hpp"

namespace tarnwick::reports::pptx {

struct DeckProcess {
  std::int64_t id = 0;
  std::string name, description, color;
  std::int64_t attached = 0;                      // accepted objects
  std::map<std::string, std::int64_t> by_kind;    // accepted objects per kind
  std::int64_t inputs = 0, input_mechanisms = 0;  // object_io rows of those objects
  std::int64_t outputs = 0, output_mechanisms = 0;
  std::string flow_summary;  // empty when there is none
};

struct DeckFinding {
  std::string detector, severity, title, detail;
};

struct DeckFigures {
  std::string project_name;
  std::string client;  // "" when absent
  std::int64_t all_objects = 0;  // every row of objects, columns and indexes included (the console's count)
  std::int64_t total_objects = 0, sources = 0, inputs = 0, outputs = 0, descriptions = 0, syntheses = 0;
  std::map<std::string, std::int64_t> by_kind;
  std::vector<DeckProcess> processes;
  std::vector<DeckFinding> findings;  // severity rank, detector, newest first
  std::int64_t errors = 0, warnings = 0, infos = 0;
};

DeckFigures read_deck_figures(const sql::Db& db, const std::filesystem::path& twproj_path);

// The flow summary of a process's flow text: the first three lines that are
// neither empty nor headings, joined by blanks, cut to 247 characters and
// "..." beyond 250.
std::string flow_summary(const std::string& flow_md);

}  // namespace tarnwick::reports::pptx
