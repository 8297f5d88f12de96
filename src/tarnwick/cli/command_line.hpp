#pragma once
// Shared handling of a command's CLI11 parse: help to standard output with
// status 0, usage and reason to standard error with status 2.
#include <CLI/CLI.hpp>

#include <optional>
#include <sstream>
#include <string>

#include "tarnwick/cli/registry.hpp"
#include "tarnwick/common/console.hpp"
#include "tarnwick/parsing/extraction_queue.hpp"

namespace tarnwick::cli {

inline void print_lines(Console& console, const std::string& text, bool to_err) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) to_err ? console.err(line) : console.out(line);
}

// Parses `args`; returns an exit status when the command must stop there.
inline std::optional<int> parse_command_line(CLI::App& app, const Args& args, Console& console) {
  app.set_help_flag("-h,--help", "Affiche cette aide et quitte");
  // The same words on every system: CLI11 would read "/x" as an option on
  // Windows, and a path such as /data/base.accdb with it.
  app.allow_windows_style_options(false);
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    print_lines(console, app.help(), false);
    return 0;
  } catch (const CLI::ParseError& e) {
    print_lines(console, app.help(), true);
    console.err(app.get_name() + ": erreur : " + e.what());
    return 2;
  }
  return std::nullopt;
}

// The --jobs option of the commands that scan or plan a scan: databases
// extracted at once, 1 to MAX_SCAN_JOBS.
inline CLI::Option* add_jobs_option(CLI::App& app, std::optional<size_t>& jobs) {
  return app
      .add_option("--jobs", jobs, "Nombre de bases extraites en parallele, de 1 a 64 (defaut : un par processeur, un par 256 Mo de memoire disponible au plus)")
      ->type_name("N")
      ->check(CLI::Validator(
          [](std::string& value) -> std::string {
            if (parse_scan_jobs(value)) return std::string();
            return "nombre entier de 1 a " + std::to_string(MAX_SCAN_JOBS) + " attendu : " + value;
          },
          "", "jobs"));
}

}  // namespace tarnwick::cli
