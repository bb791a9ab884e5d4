/*
 * Turns a file lock and the short note inside it into the one-run-per-terminal rule. lock_terminal
 * writes the note that parse_note later reads back, either for a refused run or for
 * backtest_on_terminal, so both must keep the same two-line layout. The returned FileLock belongs
 * to the caller.
 */
#include "pipeline/terminal_lock.h"

#include "support/paths.h"

#include <fmt/format.h>

#include <variant>

namespace pellonex::pipeline {
namespace {

// The note is the run id, then the report folder, a line each.
TerminalHolder parse_note(std::string_view note) {
  TerminalHolder holder;
  const size_t end = note.find('\n');
  // Without a newline, end is npos and the whole note becomes the run id, leaving report_dir
  // empty.
  holder.run_id = std::string(note.substr(0, end));
  if (end != std::string_view::npos) {
    std::string_view rest = note.substr(end + 1);
    if (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
    holder.report_dir = std::string(rest);
  }
  return holder;
}

}  // namespace

std::string terminal_lock_path(std::string_view terminal_dir) {
  return path_join(terminal_dir, "pellox_backtest.lock");
}

std::string busy_message(const TerminalHolder& holder) {
  if (holder.run_id.empty()) return "Another backtest is running on this terminal (its lock file names no run).";
  return fmt::format("Another backtest is running on this terminal: {}.", holder.run_id);
}

FileLock lock_terminal(const std::string& terminal_dir, std::string_view run_id, std::string_view report_dir) {
  const std::string path = terminal_lock_path(terminal_dir);
  try {
    auto taken = FileLock::try_lock(path);
    if (auto* busy = std::get_if<FileLock::Busy>(&taken)) throw TerminalBusy(parse_note(busy->note));
    // From here the lock is a local, so an Error from write_note destroys it on the way out.
    FileLock lock = std::move(std::get<FileLock>(taken));
    lock.write_note(fmt::format("{}\n{}\n", run_id, report_dir));
    return lock;
  } catch (const TerminalBusy&) {
    // TerminalBusy is itself an Error; without this clause the next one would catch it and the
    // caller would lose the holder.
    throw;
  } catch (const Error& e) {
    fail("Cannot lock the terminal for this backtest ({}): {}", path, e.what());
  }
}

std::optional<TerminalHolder> backtest_on_terminal(const std::string& terminal_dir) {
  auto busy = FileLock::holder_of(terminal_lock_path(terminal_dir));
  if (!busy) return std::nullopt;
  return parse_note(busy->note);
}

}  // namespace pellonex::pipeline
