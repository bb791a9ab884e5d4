#include "pipeline/terminal_lock.h"

#include "models/config.h"
#include "support/fs.h"
#include "support/paths.h"

#include <fmt/format.h>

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

FileLock take(std::string_view note, std::string_view what) {
  const std::string path = backtest_lock_path();
  try {
    if (auto folder = path_parent(path); folder && !folder->empty()) create_dir_all(*folder);
    auto taken = FileLock::try_lock(path);
    if (auto* busy = std::get_if<FileLock::Busy>(&taken)) throw TerminalBusy(parse_note(busy->note));
    FileLock lock = std::move(std::get<FileLock>(taken));
    lock.write_note(note);
    return lock;
  } catch (const TerminalBusy&) {
    throw;
  } catch (const Error& e) {
    fail("Cannot lock the terminal for this {} ({}): {}", what, path, e.what());
  }
}

// The last component of a folder path, trailing slashes aside.
std::string folder_name(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path_file_name(path).value_or("");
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

std::optional<TerminalHolder> terminal_holder() {
  auto busy = FileLock::holder_of(backtest_lock_path());
  if (!busy) return std::nullopt;
  return parse_note(busy->note);
}

bool backtest_holds_lock(const std::string& report_dir) {
  auto holder = terminal_holder();
  if (!holder || holder->optimization) return false;
  if (!holder->report_dir.empty() && same_file(holder->report_dir, report_dir)) return true;
  return !holder->run_id.empty() && holder->run_id == folder_name(report_dir);
}

}  // namespace pellonex::pipeline
