// progress.log of a report folder: the run's current stage, one line
// "{marker} {time}" rewritten whole at every stage, and, when a run fails,
// a last line "FAILED {time} {message}" after the marker of the stage that
// failed. get_backtest_status reads the stage back from it.
#pragma once

#include "support/file_lock.h"
#include "support/time.h"

#include <optional>
#include <string>
#include <string_view>

namespace pellonex::pipeline {

inline constexpr const char* kProgressFile = "progress.log";
// The run's own lock in its report folder: the run holds it (see
// support/file_lock.h) from before its START marker until it has written
// DONE or FAILED, and then removes the file. Whoever can read the folder
// tells from it whether the run is alive, whatever its HOME or its
// configuration, without touching the user's backtest lock; once the
// run's process has ended, however it ended, nobody holds it.
inline constexpr const char* kRunLockFile = "run.lock";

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
// included); except that a "running" run that is not alive (run_alive) is
// the run of a process that ended before it
// could write DONE or FAILED: "failed", with a message that says so.
RunStatus run_status(const std::string& report_dir);

// Takes the run's lock in its new report folder. Throws Error with the OS's
// text when it cannot.
FileLock lock_run(const std::string& report_dir);
// Lets it go at the run's end, its file removed first (a run that has
// written DONE or FAILED says what became of it by itself).
void unlock_run(FileLock& lock, const std::string& report_dir);
// Whether the run of `report_dir` is alive: its lock is held, or cannot be
// tested (a folder whose lock another account may not open is not taken
// for a dead run). A run.lock nobody holds, or none at all, is no live run.
bool run_alive(const std::string& report_dir);

}  // namespace pellonex::pipeline
