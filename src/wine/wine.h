// How the terminal's Windows programs are reached under Wine: the Wine
// prefix of a terminal folder, the Wine inside the MetaTrader 5 macOS
// application (which needs its own library path and is therefore driven
// through a generated /bin/sh script), and the quoting of every value such
// a script holds.
//
// These rules sit in a folder of their own, on support/ alone, because the
// compiler driver, the backtest pipeline, the optimizer and the diagnostics
// all reach the terminal's folders through them: any of those folders can
// include this one, and this one includes none of them. The one launch rule
// of a Windows program in the background (the terminal of a backtest, the
// cmd.exe of an optimization) is here for the same reason.
#pragma once

#include "support/process.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pellonex {

// The Windows path of the tester INI, C:\ being the prefix's drive_c.
inline constexpr std::string_view kTesterIniWindowsPath = "C:\\backtest_config.ini";
// The same file on the host: prefix/drive_c/backtest_config.ini.
std::string tester_ini_host_path(std::string_view prefix);

// True for the Wine inside the MetaTrader 5 application (its path holds
// "MetaTrader 5.app", case-sensitive).
bool is_app_wine(std::string_view wine_executable);

// The prefix three levels above terminal_dir (prefix/drive_c/Program
// Files/MetaTrader 5); none when terminal_dir has fewer parents.
std::optional<std::string> wine_prefix_of(std::string_view terminal_dir);

// The Wine root two levels above the Wine executable
// (.../SharedSupport/wine for .../SharedSupport/wine/bin/wine64).
std::optional<std::string> wine_root_of(std::string_view wine_executable);

// DYLD_FALLBACK_LIBRARY_PATH for the application's Wine:
// "<root>/lib/external:<root>/lib:/usr/lib:/usr/local/lib".
std::string app_wine_library_path(std::string_view wine_root);

// A value as one single-quoted /bin/sh word: an embedded single quote is
// written as '\'' so the shell reads the value unchanged, whatever it holds.
std::string shell_quote(std::string_view value);

// Writes a generated script afresh (never through a link planted at its
// name) with mode 0755. Throws Error with the OS's text.
void write_script(const std::string& path, std::string_view text);

// A command ready to start: the program, its arguments, and variables
// added to the server's environment.
struct WineCommand {
  std::string program;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
};

// A Windows program for Wine to run, as each kind of Wine is given it.
struct WineProgram {
  std::string direct;     // given to Wine directly: a Windows path, or a program of Wine's own such as cmd.exe
  std::string in_script;  // the same as the launch script gives it (the terminal by its host path)
  std::vector<std::string> args;
};

// The start of a Windows program in the background under Wine, the same for
// a backtest's terminal and an optimization's cmd.exe:
// - The application's Wine: writes the launch script at `script_path`
//   (fresh, mode 0755, every value single-quoted) and returns "/bin/sh
//   <script>"; the script exports DYLD_FALLBACK_LIBRARY_PATH, WINEPREFIX and
//   WINEDEBUG and starts Wine in the background, in the process group of
//   the script. Not under nohup: the script already runs in a session of its
//   own, and macOS's nohup refuses to run anything where it cannot detach
//   from the console (tmux, launchd, ssh). Errors: "Cannot derive Wine root
//   from wine_exe", the file system's error.
// - Any other Wine: the Wine executable with the program and its
//   arguments, WINEPREFIX = prefix and WINEDEBUG = "-all".
WineCommand wine_launch(const std::string& wine_executable, const std::string& prefix, const WineProgram& program,
                        const std::string& script_path);

// Starts the command detached (a session and process group of its own),
// with null standard input, output and error, in the server's working
// folder; it is never waited for. Throws Error with the OS's text when it
// cannot be started.
DetachedChild start_wine_command(const WineCommand& command);

}  // namespace pellonex
