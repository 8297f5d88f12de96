#include "tarnwick/cli/wizard/wizard.hpp"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "tarnwick/common/platform.hpp"
#include "tarnwick/cli/server/desktop.hpp"
#include "tarnwick/cli/server/local_server.hpp"
#include "tarnwick/cli/wizard/routes.hpp"
#include "tarnwick/cli/wizard/state.hpp"
#include "tarnwick/common/console.hpp"
#include "tarnwick/entry.hpp"

namespace tarnwick::cli::wizard {

namespace {

volatile std::sig_atomic_t interrupted = 0;
void on_interrupt(int) { interrupted = 1; }

std::string seconds_text(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", s);
  return buf;
}

// Sleeps `seconds`, waking early on Ctrl+C.
void nap(double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!interrupted && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// The private page that took the address to the browser (desktop.hpp).
std::optional<fs::path> opening_page;

[[noreturn]] void watchdog(server::LocalServer& srv, Console& console) {
  const Timings t = state().timings;
  const double startup = wall_clock();
  // A run in progress holds the process: ending it would leave a half-written
  // project file. The time-out counts again from the run's end.
  double busy_until = startup;
  while (true) {
    nap(t.watchdog_poll);
    if (interrupted) {
      console.out("");
      console.out("Arret du serveur.");
      break;
    }
    if (state().shutdown_requested) {
      console.out("");
      console.out("Arret demande par l'utilisateur.");
      break;
    }
    const double now = wall_clock();
    if (state().is_running) {
      busy_until = now;
      continue;
    }
    if (now - startup < t.heartbeat_grace) continue;
    if (now - std::max<double>(state().last_heartbeat, busy_until) > t.heartbeat_timeout) {
      console.out("");
      console.out("Aucune activite depuis " + seconds_text(t.heartbeat_timeout) + "s, arret automatique du serveur.");
      break;
    }
  }
  try {
    srv.stop_accepting();
  } catch (...) {
  }
  server::remove_private_page(opening_page);
  std::fflush(nullptr);
  // Ends at once: connection threads end with it (a run under way only on
  // Ctrl+C or the user's own request to quit).
  std::_Exit(0);
}

}  // namespace

int wizard_main(const Args&) {
  platform::prepare_process();
  Console& console = process_console();
  WizardState& s = state();  // last_heartbeat counts from here
  (void)s;

  const fs::path ui = server::_ui_root();
  std::error_code ec;
  if (!fs::is_directory(ui, ec)) {
    console.err("ERREUR: ui/ directory not found at " + ui.string());
    return 1;
  }
  const fs::path page = ui / "wizard.html";
  if (!fs::is_regular_file(page, ec)) {
    console.err("ERREUR: wizard.html not found at " + page.string());
    return 1;
  }
  const int port = server::_pick_free_port();

  // Lives until the process ends.
  auto* srv = new server::LocalServer(ui);
  install_routes(*srv, ui);
  srv->bind(port);
  // The address carries this start's access token (local_server.hpp).
  const std::string url = srv->entry_url();
  console.out("Tarnwick AI Wizard : " + url);
  console.out("Ctrl+C pour quitter");
  console.out("");

  platform::on_interrupt(on_interrupt);

  srv->start();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // The browser gets the address through a page only this user can read:
  // a command line is visible to every user of the machine.
  if (!server::browser_disabled()) {
    opening_page = server::open_private_address(url);
    if (!opening_page) console.out("Impossible d'ouvrir le navigateur. Ouvrez manuellement: " + url);
  }
  // Hiding the console window concerns Windows only.
  watchdog(*srv, console);
}

namespace {
const Registration registration("wizard", &wizard_main);
}

}  // namespace tarnwick::cli::wizard
