#include "pipeline/progress.h"

#include "support/error.h"
#include "support/fs.h"
#include "support/paths.h"
#include "support/text.h"

#include <fmt/format.h>

#include <variant>

namespace pellonex::pipeline {
namespace {

constexpr std::string_view kFailedPrefix = "FAILED ";

std::string stamp(SystemTime now) { return format_utc(now, "%Y-%m-%dT%H:%M:%SZ"); }

// A multi-line error (a compile log's tail) would hide the FAILED line behind
// its own last line; the status reader looks at the last line only.
std::string one_line(std::string_view message) {
  std::string out;
  out.reserve(message.size());
  for (char c : message) out += (c == '\n' || c == '\r') ? ' ' : c;
  return out;
}

struct Progress {
  std::string status;
  std::string stage{};  // the marker of the last line, when the run is "running"
};

Progress read_progress(const std::string& report_dir) {
  const std::string file = path_join(report_dir, kProgressFile);
  if (!path_exists(file)) return {"not_started"};
  std::string text;
  try {
    text = read_utf8_file(file, SizeChange::accept);  // the run may be appending to it
  } catch (const Error&) {
    return {"unknown"};
  }
  auto all = lines(text);
  if (all.empty()) return {"running"};
  std::string_view last = all.back();
  if (starts_with(last, kFailedPrefix)) return {"failed"};
  if (contains(last, "DONE")) return {"completed"};
  return {"running", std::string(last.substr(0, last.find(' ')))};
}

}  // namespace

void write_progress(const std::string& progress_file, std::string_view marker, SystemTime now) {
  try {
    write_file(progress_file, std::string(marker) + " " + stamp(now) + "\n");
  } catch (const Error&) {
  }
}

void write_failure(const std::string& progress_file, std::string_view message, SystemTime now) {
  try {
    append_file(progress_file, std::string(kFailedPrefix) + stamp(now) + " " + one_line(message) + "\n");
  } catch (const Error&) {
  }
}

FileLock lock_run(const std::string& report_dir) {
  auto taken = FileLock::try_lock(path_join(report_dir, kRunLockFile));
  // The folder is the run's own, just made: nobody else takes its lock.
  if (std::holds_alternative<FileLock::Busy>(taken)) fail("{} is taken by another run", report_dir);
  return std::move(std::get<FileLock>(taken));
}

void unlock_run(FileLock& lock, const std::string& report_dir) {
  if (!lock.held()) return;
  try {
    remove_file(path_join(report_dir, kRunLockFile));
  } catch (const Error&) {
  }
  lock.release();
}

bool run_alive(const std::string& report_dir) {
  const FileLock::State state = FileLock::state_of(path_join(report_dir, kRunLockFile));
  return state == FileLock::State::held || state == FileLock::State::unknown;
}

RunStatus run_status(const std::string& report_dir) {
  const Progress first = read_progress(report_dir);
  if (first.status != "running" || run_alive(report_dir)) return {first.status};
  // The run writes DONE or FAILED before it lets go of its lock, so a file
  // read after the lock was found free says whether it got that far.
  const Progress now = read_progress(report_dir);
  if (now.status != "running") return {now.status};
  std::string message = "The run ended before it finished: no process runs it any more";
  if (!now.stage.empty()) message += fmt::format(", and its progress.log stops at the {} stage", now.stage);
  return {"failed", message + "."};
}

}  // namespace pellonex::pipeline
