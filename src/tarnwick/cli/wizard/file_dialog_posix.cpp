// The file dialog on Linux: zenity or kdialog, whichever the desktop has.
#include <cstdlib>
#include <string_view>

#include "tarnwick/cli/wizard/routes.hpp"
#include "tarnwick/common/child_process.hpp"
#include "tarnwick/common/platform.hpp"

namespace tarnwick::cli::wizard {

namespace {

std::string trim(std::string_view s) {
  const char* ws = " \t\r\n\f\v";
  const size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(ws) - b + 1));
}

bool has_display() {
  for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY"})
    if (const char* d = std::getenv(v); d && *d) return true;
  return false;
}

bool on_path(const std::string& program) { return platform::program_on_path(program); }

}  // namespace

std::vector<std::string> open_file_dialog(const std::string& title, const std::vector<DialogFilter>& filters,
                                          bool multiple) {
  ChildOptions options;
  if (const char* custom = std::getenv("TARNWICK_FILE_DIALOG"); custom && *custom) {
    options.argv = {"/bin/sh", "-c", custom};
    options.env = {{"TARNWICK_DIALOG_TITLE", title}, {"TARNWICK_DIALOG_MULTIPLE", multiple ? "1" : "0"}};
  } else if (has_display() && on_path("zenity")) {
    options.argv = {"zenity", "--file-selection", "--title=" + title, "--separator=\n"};
    if (multiple) options.argv.push_back("--multiple");
    for (const auto& f : filters) {
      std::string arg = "--file-filter=" + f.label + " |";
      for (const auto& pat : f.patterns) arg += " " + (pat == "*.*" ? std::string("*") : pat);
      options.argv.push_back(arg);
    }
  } else if (has_display() && on_path("kdialog")) {
    std::string filter;
    for (const auto& f : filters) {
      if (!filter.empty()) filter += "\n";
      for (size_t i = 0; i < f.patterns.size(); ++i) filter += (i ? " " : "") + f.patterns[i];
      filter += "|" + f.label;
    }
    options.argv = {"kdialog", "--title", title, "--getopenfilename", ".", filter};
    if (multiple) options.argv.insert(options.argv.begin() + 3, {"--multiple", "--separate-output"});
  } else {
    throw DialogUnavailable(
        "Aucune fenêtre de choix de fichiers n'est disponible sur ce poste : "
        "saisissez ou collez les chemins dans la page.");
  }
  std::vector<std::string> chosen;
  ChildOutcome outcome = run_child(options, [&](ChildStream stream, std::string_view line) {
    if (stream != ChildStream::Stdout) return;
    std::string path = trim(line);
    if (!path.empty()) chosen.push_back(path);
  });
  if (!outcome.started) throw DialogUnavailable("Fenêtre de choix de fichiers indisponible : " + outcome.start_error);
  // A cancelled dialog ends with a non-zero status and chooses nothing.
  if (!outcome.exited || outcome.exit_code != 0) return {};
  if (!multiple && chosen.size() > 1) chosen.resize(1);
  return chosen;
}

}  // namespace tarnwick::cli::wizard
