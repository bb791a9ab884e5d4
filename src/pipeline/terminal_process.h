// Finding, stopping and launching the MetaTrader 5 terminal.
//
// A terminal is found and stopped by command-line pattern with pgrep and
// pkill (no process ids are kept), so stopping reaches every matching
// process of the user, terminals started by hand included, and every Wine
// server. The terminal is launched detached: the Wine inside the MetaTrader
// 5 application through the generated script mt5_backtest_launch.sh (it
// needs DYLD_FALLBACK_LIBRARY_PATH), any other Wine directly.
//
// Typical use by the backtest pipeline:
//
//   pipeline::kill_mt5();  // waits 3 s after stopping one
//   auto cmd = pipeline::build_wine_launch(*config.wine_executable, prefix);
//   pipeline::start_launch(cmd);
//   ... poll for the report, asking pipeline::is_mt5_running() ...
#pragma once

#include "models/config.h"
#include "support/process.h"

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace pellonex::pipeline {

// Extended regular expressions for `pgrep -f` / `pkill -f`, in the order
// they are tried: "MetaTrader 5\.app", then "terminal64\.exe".
const std::vector<std::string>& mt5_process_patterns();

// How processes are found and stopped. The defaults are the system's
// commands and the 3 s pause after a stop; tests point the commands at
// stand-ins and make the pause short.
struct ProcessControl {
  std::string pgrep = "pgrep";
  std::string pkill = "pkill";
  // Added to the environment of pgrep and pkill (a PATH here is also where
  // they are looked up).
  std::vector<std::pair<std::string, std::string>> env;
  // Pause after stopping a terminal, so that it and its Wine server are gone
  // before the next launch.
  std::chrono::milliseconds settle{3000};
  // How the pause is taken; empty means the calling thread sleeps.
  std::function<void(std::chrono::milliseconds)> sleep;
};

// True when `pgrep -f` finds a process for one of the patterns. A pgrep
// that is missing or fails counts as "not found" for that pattern.
bool is_mt5_running(const ProcessControl& control = {});
// The same, leaving out the run's own launch once it has ended. The launch
// stays unreaped until the run drops it, and pgrep goes on listing an ended
// process by its name: a Wine started directly bears the name of the program
// it ran ("terminal64.exe" on Linux), so it would count as a terminal still
// running.
bool is_mt5_running(const ProcessControl& control, const DetachedChild& launched);

// When a terminal runs: logs "Stopping existing MT5 instance...", runs
// `pkill -KILL -f` with each pattern and with "wineserver" (outcomes
// ignored) and pauses for `settle`. Does nothing, with no pause, when none
// runs. Never fails; returns whether a terminal was found.
bool kill_mt5(const ProcessControl& control = {});

// A command ready to start: the program, its arguments, and variables
// added to the server's environment.
struct LaunchCommand {
  std::string program;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
};

// temp_dir/mt5_backtest_launch.sh.
std::string launch_script_path(const std::string& temp_dir);

// The launch of terminal64.exe with "/config:C:\backtest_config.ini".
// - The application's Wine: writes the launch script in temp_dir (fresh,
//   mode 0755, every value single-quoted), logs "Launching MT5 via shell
//   script: {}" and returns "/bin/sh <script>"; the script exports
//   DYLD_FALLBACK_LIBRARY_PATH, WINEPREFIX and WINEDEBUG and starts Wine
//   in the background. Not under nohup: the script already runs in a
//   session of its own, and macOS's nohup refuses to run anything where it
//   cannot detach from the console (tmux, launchd, ssh). Errors: "Cannot
//   derive Wine root from wine_exe", the file system's error.
// - Any other Wine: the Wine executable with the Windows terminal path and
//   the /config: argument, WINEPREFIX = prefix and WINEDEBUG = "-all".
LaunchCommand build_wine_launch(const std::string& wine_executable, const std::string& prefix,
                                const std::string& temp_dir = Config::temp_dir());

// Starts the command detached, with null standard input, output and error,
// in the server's working folder; it is never waited for. The handle keeps
// its process group stoppable until it is dropped. Throws Error with the
// OS's text when it cannot be started.
DetachedChild start_launch(const LaunchCommand& command);

// Stops what start_launch started: the launched program and everything in
// its process group (the terminal itself when the launch script put it in
// the background). Logs that it does; never fails.
void stop_launched(const DetachedChild& launched);

}  // namespace pellonex::pipeline
