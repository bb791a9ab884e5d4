// One backtest at a time per user. A run's stop step stops every terminal
// and Wine server of the user, whatever terminal folder it was configured
// for, and runs share the tester INI, config/terminal.ini and the reports
// folder of their terminal; two at once would stop each other's terminal
// and could take each other's report. A run therefore holds an exclusive
// lock (see support/file_lock.h) on pellox_backtest.lock in the per-user
// folder (~/.config/pellonex, from HOME, else the account's home), which
// every server of the user finds whatever its configuration, from before it
// writes anything until it has written its last stage marker; the lock
// file names the run that holds it. Another run, from the same server or
// another, is refused at once, and so is an optimization launch; a refusal
// names a backtest only while that run is alive (its own lock in its report
// folder, pipeline/progress.h, is held), never one whose server was killed
// and left its note behind. Nobody takes or tests this lock to learn how a
// run is doing. A launch
// holds the same lock from its check to its Job file, so no backtest starts
// (and stops its terminal) in between.
//
//   FileLock held = pipeline::lock_for_backtest(run_id, report_dir);
//   ...                     // throws TerminalBusy when another holds it
#pragma once

#include "support/error.h"
#include "support/file_lock.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace pellonex::pipeline {

// <per-user folder>/pellox_backtest.lock
std::string backtest_lock_path();

// Who holds the lock, as its lock file names it.
struct TerminalHolder {
  std::string run_id;      // the backtest's run id, or the expert being optimized; empty when the file names none
  std::string report_dir;  // the backtest's report folder; empty for an optimization launch
  bool optimization = false;  // an optimization launch rather than a backtest
};

// Why a backtest cannot start now: "Another backtest is running: {run id}.",
// or that an optimization is being launched, or that the lock file names no run.
std::string busy_message(const TerminalHolder& holder);

// A run or launch refused because someone else holds the lock.
class TerminalBusy : public Error {
 public:
  explicit TerminalBusy(TerminalHolder holder) : Error(busy_message(holder)), holder_(std::move(holder)) {}
  const TerminalHolder& holder() const { return holder_; }

 private:
  TerminalHolder holder_;
};

// Takes the lock for the backtest `run_id` whose report folder is
// `report_dir`, writing both into the lock file. Throws TerminalBusy when
// someone else holds it, and Error "Cannot lock the terminal for this
// backtest ({lock file}): {why}" when the lock file cannot be used.
FileLock lock_for_backtest(std::string_view run_id, std::string_view report_dir);

// The same for the launch of an optimization of `expert` ("... for this
// optimization ...").
FileLock lock_for_optimization(std::string_view expert);

}  // namespace pellonex::pipeline
