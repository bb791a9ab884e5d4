// The terminal's processes as "ps aux" lists them: which run, whether a Wine
// server runs, and stopping them with kill (and killall for the Wine server).
// Processes are only ever signalled through those commands.
#pragma once

#include "support/json.h"

#include <optional>
#include <string>
#include <vector>

namespace pellonex::diagnostics {

// A listing line whose lower-cased text names terminal64 or metatrader.
bool is_terminal_process_line(const std::string& lowered_line);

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

// Sends SIGTERM (SIGKILL with `force`) through kill to every terminal
// process whose listing line contains `pid` (all of them without one), then,
// with `force`, runs killall wineserver.
KillReport kill_terminal_processes(const std::optional<std::string>& pid, bool force);
Json to_json(const KillReport& report);

}  // namespace pellonex::diagnostics
