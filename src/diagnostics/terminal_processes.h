// The terminal's processes as "ps aux" lists them: which run, whether a Wine
// server runs, and stopping the terminal and MetaEditor with kill (and
// killall for the Wine server).
// Processes are only ever signalled through those commands.
#pragma once

#include "support/json.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellonex::diagnostics {

struct TerminalProcess {
  std::string pid, cpu, mem, command;
};

struct ProcessReport {
  std::vector<TerminalProcess> processes;
  bool wine_server_running = false;
};

ProcessReport check_terminal_processes();
Json to_json(const ProcessReport& report);

struct KillReport {
  std::vector<std::string> killed;  // process ids kill was run for
  std::vector<std::string> failed;  // "{pid}: {why kill could not start}"
  bool force = false;
};

// Whether the command of a listing line (fields 11 onward) runs the
// terminal or MetaEditor itself: terminal64.exe or metaeditor64.exe, by
// itself or under a Wine loader, or the MetaTrader 5 application. A command
// that only names one of them in its arguments (an editor, tail, grep) does
// not.
bool runs_terminal_program(const std::vector<std::string_view>& command);
// The same for the terminal alone: terminal64.exe, by itself or under a
// Wine loader. check_terminal_processes lists these processes only.
bool runs_terminal(const std::vector<std::string_view>& command);

// Sends SIGTERM (SIGKILL with `force`) through kill to the process running
// the terminal or MetaEditor whose process id is `pid` (every such process
// without one), then, with `force`, runs killall wineserver. A kill that
// cannot start or that fails is reported under `failed`.
KillReport kill_terminal_processes(const std::optional<std::string>& pid, bool force);
Json to_json(const KillReport& report);

}  // namespace pellonex::diagnostics
