// One backtest at a time per terminal. Runs share the terminal's tester
// INI, its config/terminal.ini, its reports folder and the terminal process
// itself (each launch stops the running one), so two at once would stop each
// other's terminal and could take each other's report. A run therefore
// holds an exclusive lock on pellox_backtest.lock in the terminal's folder
// (see support/file_lock.h) from before it writes anything until its report
// is extracted; the lock file names the run that holds it. Another run for
// the same terminal, from the same server or another, is refused at once.
//
//   FileLock held = pipeline::lock_terminal(terminal_dir, run_id, report_dir);
//   ...                     // throws TerminalBusy when another run has it
//   if (auto run = pipeline::backtest_on_terminal(terminal_dir)) refuse(*run);
#pragma once

#include "support/error.h"
#include "support/file_lock.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace pellonex::pipeline {

// terminal_dir/pellox_backtest.lock
std::string terminal_lock_path(std::string_view terminal_dir);

// The run that holds a terminal, as its lock file names it.
struct TerminalHolder {
  std::string run_id;      // empty when the file names none
  std::string report_dir;  // empty when the file names none
};

// "Another backtest is running on this terminal: {run id}." (or, when the
// lock file names no run, that it names none).
std::string busy_message(const TerminalHolder& holder);

// A run refused because another run holds the terminal.
class TerminalBusy : public Error {
 public:
  explicit TerminalBusy(TerminalHolder holder) : Error(busy_message(holder)), holder_(std::move(holder)) {}
  const TerminalHolder& holder() const { return holder_; }

 private:
  TerminalHolder holder_;
};

// Takes the terminal for the run `run_id` whose report folder is
// `report_dir`, writing both into the lock file. Throws TerminalBusy when
// another run holds it, and Error "Cannot lock the terminal for this
// backtest ({lock file}): {why}" when the lock file cannot be used.
FileLock lock_terminal(const std::string& terminal_dir, std::string_view run_id, std::string_view report_dir);

// The backtest that holds the terminal; none when no run does.
std::optional<TerminalHolder> backtest_on_terminal(const std::string& terminal_dir);

}  // namespace pellonex::pipeline
