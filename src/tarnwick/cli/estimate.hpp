#pragma once
// The `estimate` command: before a scan, what each Access file of a folder
// holds (size, format, password, object counts read from its catalogues),
// the scan time to expect and the cost of the AI enrichment.
#include <cstddef>

#include "tarnwick/cli/registry.hpp"
#include "tarnwick/common/console.hpp"

namespace tarnwick::cli {

// Scan time model, fitted by bench/scan_rate.cpp (bench_scan_rate) on runs
// of `tarnwick scan` with one job over whole folders and over single
// databases of the shared fixtures: a fixed start-up, then seconds per
// database and per object stored. With several jobs, w = min(jobs,
// databases, processors) workers share those parts as 1 + (w - 1) x
// SCAN_PARALLEL_EFFICIENCY workers would (the objects are stored by one
// thread, and the children compete for the disk).
inline constexpr double SCAN_SECONDS_FIXED = 0.035;
inline constexpr double SCAN_SECONDS_PER_DATABASE = 0.030;
inline constexpr double SCAN_SECONDS_PER_OBJECT = 0.000095;
inline constexpr double SCAN_PARALLEL_EFFICIENCY = 0.4;

// The model's figure for a folder.
double estimated_scan_seconds(size_t databases, long long objects, size_t jobs, size_t processors);

// Internal command: the catalogue estimate of one file, in a child process
// (a damaged file that crashes the reader costs one line, not the listing).
//   tarnwick __catalog <database>
// One JSON line on descriptor 3 (standard output when it is not open):
// {"estimate": {...}}.
inline constexpr const char* CATALOG_CHILD_WORD = "__catalog";

int estimate_command(const Args& args, Console& console);
int estimate_main(const Args& args);

}  // namespace tarnwick::cli
