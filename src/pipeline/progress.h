// progress.log of a report folder: the run's current stage, one line
// "{marker} {time}" rewritten whole at every stage, and, when a run fails,
// a last line "FAILED {time} {message}" after the marker of the stage that
// failed. get_backtest_status reads the stage back from it.
#pragma once

#include "support/time.h"

#include <optional>
#include <string>
#include <string_view>

namespace pellonex::pipeline {

inline constexpr const char* kProgressFile = "progress.log";

// Replaces the file with "{marker} {%Y-%m-%dT%H:%M:%SZ}\n". A failed write
// is ignored: progress is a courtesy to the status tool, never a reason for
// a run to stop.
void write_progress(const std::string& progress_file, std::string_view marker, SystemTime now);

// Appends "FAILED {time} {message}\n", the message on one line, so that a
// run that stopped is not reported as running for ever. Ignores a failed write.
void write_failure(const std::string& progress_file, std::string_view message, SystemTime now);

struct RunStatus {
  std::string status;
  // Why a run reads "failed" although its progress.log has no FAILED line.
  std::optional<std::string> message{};
};

// The status of the run. The status word that progress.log of the report
// folder `report_dir` gives by itself: "not_started" (no progress.log),
// "unknown" (not UTF-8 text), "failed" (last line is a FAILED line),
// "completed" (last line holds DONE), else "running" (an empty file
// included); except that a "running" run whose lock no process holds (see
// pipeline/terminal_lock.h) is the run of a process that ended before it
// could write DONE or FAILED: "failed", with a message that says so.
RunStatus run_status(const std::string& report_dir);

}  // namespace pellonex::pipeline
