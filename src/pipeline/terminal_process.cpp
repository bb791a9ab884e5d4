/*
 * Finds, stops and starts the terminal by running outside commands. Finding and stopping go by
 * command-line pattern through the commands named in ProcessControl, and a command that cannot be
 * started counts as no match instead of an error. Launching takes two steps: build_wine_launch
 * turns the Wine path into a LaunchCommand, writing a script first for the application's Wine, and
 * start_launch spawns it detached. The handle that comes back is what the second is_mt5_running
 * and stop_launched work from.
 */
#include "pipeline/terminal_process.h"

#include "support/error.h"
#include "support/log.h"
#include "support/paths.h"
#include "support/process.h"
#include "support/text.h"
#include "wine/wine.h"

#include <fmt/format.h>

#include <optional>
#include <thread>

namespace pellonex::pipeline {
namespace {

constexpr std::string_view kOrigin = "pellonex::pipeline::backtest";

ProcessOptions options_for(const ProcessControl& control) {
  ProcessOptions options;
  options.env = control.env;
  return options;
}

// Runs one command to completion; none when it could not be started.
std::optional<ProcessOutput> run_if_started(const std::vector<std::string>& argv, const ProcessOptions& options) {
  try {
    return run_capture(argv, options);
  } catch (const Error&) {
    return std::nullopt;
  }
}

// Whether it could start and how it ended are the only things looked at.
bool run_ok(const std::vector<std::string>& argv, const ProcessOptions& options) {
  const auto ran = run_if_started(argv, options);
  return ran && ran->success();
}

// Whether `pgrep -f` finds a process for one of the patterns other than
// `ignored` (0 leaves none out).
bool finds_terminal(const ProcessControl& control, int ignored) {
  const ProcessOptions options = options_for(control);
  const std::string ignored_id = std::to_string(ignored);
  for (const auto& pattern : mt5_process_patterns()) {
    const auto found = run_if_started({control.pgrep, "-f", pattern}, options);
    if (!found || !found->success()) continue;
    // With nothing to leave out, pgrep's success is enough and its output is not parsed.
    if (ignored == 0) return true;
    // pgrep lists the ids it found, one a line.
    for (std::string_view line : lines(found->out)) {
      const std::string_view id = trim(line);
      // If the ended launch is 4120, output "4120" alone is no match and the next pattern is
      // tried, while "4120" and "4388" give true.
      if (!id.empty() && id != ignored_id) return true;
    }
  }
  return false;
}

}  // namespace

const std::vector<std::string>& mt5_process_patterns() {
  // The doubled backslash reaches pgrep as "\.", which matches a literal dot only.
  static const std::vector<std::string> patterns = {"MetaTrader 5\\.app", "terminal64\\.exe"};
  return patterns;
}

bool is_mt5_running(const ProcessControl& control) { return finds_terminal(control, 0); }

bool is_mt5_running(const ProcessControl& control, const DetachedChild& launched) {
  // While the launch has not ended its id is not left out, so it counts like any other match.
  return finds_terminal(control, launched.has_ended() ? launched.pid() : 0);
}

bool kill_mt5(const ProcessControl& control) {
  if (!is_mt5_running(control)) return false;
  log::info(kOrigin, "Stopping existing MT5 instance...");
  const ProcessOptions options = options_for(control);
  // Wine servers are stopped only after a terminal was found; one running alone does not get this
  // far.
  for (const auto& pattern : mt5_process_patterns()) run_ok({control.pkill, "-KILL", "-f", pattern}, options);
  run_ok({control.pkill, "-KILL", "-f", "wineserver"}, options);
  if (control.sleep)
    control.sleep(control.settle);
  else
    std::this_thread::sleep_for(control.settle);
  return true;
}

std::string launch_script_path(const std::string& temp_dir) { return path_join(temp_dir, "mt5_backtest_launch.sh"); }

LaunchCommand build_wine_launch(const std::string& wine_executable, const std::string& prefix,
                                const std::string& temp_dir) {
  const std::string config_arg = fmt::format("/config:{}", kTesterIniWindowsPath);
  if (!is_app_wine(wine_executable)) {
    // No shell reads these arguments, so the spaces in the path need no quoting.
    return LaunchCommand{
        wine_executable,
        {"C:\\Program Files\\MetaTrader 5\\terminal64.exe", config_arg},
        {{"WINEPREFIX", prefix}, {"WINEDEBUG", "-all"}},
    };
  }
  auto root = wine_root_of(wine_executable);
  if (!root) fail("Cannot derive Wine root from wine_exe");
  const std::string terminal =
      path_join(path_join(path_join(path_join(prefix, "drive_c"), "Program Files"), "MetaTrader 5"), "terminal64.exe");
  // The final "&" lets the shell exit while the terminal runs on, so the launch can have ended
  // with its terminal still alive. The library path is exported here because macOS drops DYLD_
  // variables when it starts a protected program such as /bin/sh.
  const std::string script = fmt::format(
      "#!/bin/sh\n"
      "export DYLD_FALLBACK_LIBRARY_PATH={}\n"
      "export WINEPREFIX={}\n"
      "export WINEDEBUG='-all'\n"
      "{} {} {} >/dev/null 2>&1 &\n",
      shell_quote(app_wine_library_path(*root)), shell_quote(prefix), shell_quote(wine_executable),
      shell_quote(terminal), shell_quote(config_arg));
  const std::string path = launch_script_path(temp_dir);
  write_script(path, script);
  log::info(kOrigin, "Launching MT5 via shell script: {}", path);
  return LaunchCommand{"/bin/sh", {path}, {}};
}

DetachedChild start_launch(const LaunchCommand& command) {
  std::vector<std::string> argv{command.program};
  argv.insert(argv.end(), command.args.begin(), command.args.end());
  ProcessOptions options;
  options.env = command.env;
  return DetachedChild::spawn(argv, options);
}

void stop_launched(const DetachedChild& launched) {
  log::info(kOrigin, "Stopping the terminal launched for this run (process group {})", launched.pid());
  // The group is signalled, not just the first process, since the script's shell may be gone
  // already.
  launched.kill_group();
}

}  // namespace pellonex::pipeline
