#include "pipeline/terminal_lock.h"

#include "models/config.h"
#include "pipeline/progress.h"
#include "support/fs.h"
#include "support/paths.h"

#include <fmt/format.h>

#include <chrono>
#include <thread>
#include <variant>

namespace pellonex::pipeline {
namespace {

// The third line of an optimization launch's note.
constexpr std::string_view kOptimizationMark = "optimization";

// The note is the run id, then the report folder, a line each; an
// optimization launch writes the expert, an empty line and the mark.
TerminalHolder parse_note(std::string_view note) {
  TerminalHolder holder;
  std::string_view lines[3];
  for (std::string_view& line : lines) {
    const size_t end = note.find('\n');
    line = note.substr(0, end);
    note = end == std::string_view::npos ? std::string_view() : note.substr(end + 1);
  }
  holder.run_id = std::string(lines[0]);
  holder.report_dir = std::string(lines[1]);
  holder.optimization = lines[2] == kOptimizationMark;
  return holder;
}

// A note that names a backtest whose run is not alive was left by a run
// whose process was killed: the holder now is one that took the lock a
// moment ago and has not written its own note yet. Looked at again a few
// times; a holder that still names nobody alive is refused without a name.
constexpr int kStaleNoteLooks = 20;
constexpr auto kBetweenStaleNoteLooks = std::chrono::milliseconds(5);

// A run that has written its START marker holds its own lock until it is
// done; one that has not got that far yet is taken for the holder.
bool names_a_dead_run(const TerminalHolder& holder) {
  return !holder.optimization && !holder.report_dir.empty() &&
         path_exists(path_join(holder.report_dir, kProgressFile)) && !run_alive(holder.report_dir);
}

FileLock take(std::string_view note, std::string_view what) {
  const std::string path = backtest_lock_path();
  try {
    if (auto folder = path_parent(path); folder && !folder->empty()) create_dir_all(*folder);
    auto taken = FileLock::try_lock(path);
    for (int look = 1; std::holds_alternative<FileLock::Busy>(taken); ++look) {
      TerminalHolder holder = parse_note(std::get<FileLock::Busy>(taken).note);
      if (!names_a_dead_run(holder)) throw TerminalBusy(std::move(holder));
      if (look == kStaleNoteLooks) throw TerminalBusy(TerminalHolder{});
      std::this_thread::sleep_for(kBetweenStaleNoteLooks);
      taken = FileLock::try_lock(path);
    }
    FileLock lock = std::move(std::get<FileLock>(taken));
    lock.write_note(note);
    return lock;
  } catch (const TerminalBusy&) {
    throw;
  } catch (const Error& e) {
    fail("Cannot lock the terminal for this {} ({}): {}", what, path, e.what());
  }
}

}  // namespace

std::string backtest_lock_path() { return path_join(Config::standard_config_dir(), "pellox_backtest.lock"); }

std::string busy_message(const TerminalHolder& holder) {
  if (holder.optimization)
    return fmt::format("An optimization of {} is being launched: a backtest now would stop its terminal.",
                       holder.run_id);
  if (holder.run_id.empty()) return "Another backtest is running (its lock file names no run).";
  return fmt::format("Another backtest is running: {}.", holder.run_id);
}

FileLock lock_for_backtest(std::string_view run_id, std::string_view report_dir) {
  return take(fmt::format("{}\n{}\n", run_id, report_dir), "backtest");
}

FileLock lock_for_optimization(std::string_view expert) {
  // The launch refuses a line break in the expert only later; the note
  // keeps its lines all the same.
  std::string name(expert);
  for (char& c : name)
    if (c == '\n' || c == '\r') c = ' ';
  return take(fmt::format("{}\n\n{}\n", name, kOptimizationMark), "optimization");
}

}  // namespace pellonex::pipeline
