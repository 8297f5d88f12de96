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
// databases of the shared fixtures (apps, format, wild: 30 runs a fit): a
// fixed start-up, then seconds per database and per object stored. The
// figures are the middle of eight fits on a 15-processor machine under a
// load of 3 to 7 (fixed 0.012-0.021 s, 3-5 ms per database, 28-45 us per
// object). With several jobs, w = min(jobs, databases, processors) workers
// share the part beyond the start-up as 1 + (w - 1) x
// SCAN_PARALLEL_EFFICIENCY workers would (the objects are stored by one
// thread, and the children compete for the disk); the same runs measured
// 0.31 to 0.62 with the default jobs (7 to 13 workers).
inline constexpr double SCAN_SECONDS_FIXED = 0.013;
inline constexpr double SCAN_SECONDS_PER_DATABASE = 0.004;
inline constexpr double SCAN_SECONDS_PER_OBJECT = 0.000038;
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
