#include "diagnostics/terminal_processes.h"

#include "diagnostics/commands.h"
#include "support/text.h"

#include <fmt/format.h>

namespace pellonex::diagnostics {
namespace {

// "ps aux" columns: USER PID %CPU %MEM VSZ RSS TT STAT STARTED TIME COMMAND...
constexpr size_t kPidField = 2, kCpuField = 3, kMemField = 4, kCommandField = 11;

std::optional<std::vector<std::string>> process_listing() {
  auto run = run_command({"ps", "aux"});
  if (!run) return std::nullopt;
  return output_lines(*run);
}

std::string join_from(const std::vector<std::string_view>& parts, size_t first) {
  std::string out;
  for (size_t i = first - 1; i < parts.size(); ++i) {
    if (!out.empty()) out += ' ';
    out.append(parts[i]);
  }
  return out;
}

// A process id as ps prints it. Anything else (a listing whose columns are
// shifted) must never reach kill, where "-1" would mean every process.
bool is_process_id(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return text.find_first_not_of('0') != std::string_view::npos;
}

bool is_wine_loader(std::string_view lowered_word) {
  const std::string_view name = lowered_word.substr(lowered_word.find_last_of('/') + 1);
  return name == "wine" || name == "wine64" || name == "wine-preloader" || name == "wine64-preloader" ||
         name == "wineloader";
}

// A word that begins a path of its own: "/..." or a drive ("C:\...").
bool starts_path(std::string_view word) {
  if (starts_with(word, "/")) return true;
  return word.size() >= 2 && ((word[0] >= 'a' && word[0] <= 'z') || (word[0] >= 'A' && word[0] <= 'Z')) &&
         word[1] == ':' && (word.size() == 2 || word[2] == '\\' || word[2] == '/');
}

// The programs a command may run: the terminal alone, or the terminal,
// MetaEditor and the MetaTrader 5 application.
enum class Programs { terminal, terminal_and_editor };

bool names_program(std::string_view lowered_path, std::string_view program) {
  if (lowered_path == program) return true;
  if (!ends_with(lowered_path, program)) return false;
  const char before = lowered_path[lowered_path.size() - program.size() - 1];
  return before == '\\' || before == '/';
}

bool names_terminal_program(std::string_view lowered_path, Programs programs) {
  if (names_program(lowered_path, "terminal64.exe")) return true;
  if (programs == Programs::terminal) return false;
  return names_program(lowered_path, "metaeditor64.exe") || contains(lowered_path, "metatrader 5.app/contents/macos/");
}

bool runs_program(const std::vector<std::string_view>& command, Programs programs) {
  // ps joins the arguments with blanks, so a path that holds blanks
  // ("C:\Program Files\MetaTrader 5\terminal64.exe") spans several words.
  // The command starts with the program's path, or with a Wine loader's
  // path and then the program's; a path runs on until it names the program
  // (or the loader), and a word that starts another path or an option ends
  // it first.
  std::string path;
  bool after_loader = false;
  for (std::string_view original : command) {
    const std::string word = to_lower(original);
    if (path.empty() ? !starts_path(word) && !names_terminal_program(word, programs) &&
                           (after_loader || !is_wine_loader(word))
                     : starts_path(word) || starts_with(word, "-"))
      return false;
    if (!path.empty()) path += ' ';
    path += word;
    if (names_terminal_program(path, programs)) return true;
    if (!after_loader && is_wine_loader(path)) {
      after_loader = true;
      path.clear();
    }
  }
  return false;
}

std::string kill_failure(const ProcessOutput& run) {
  std::string said(trim(utf8_lossy(run.err)));
  if (!said.empty()) return said;
  if (run.exit_code) return fmt::format("kill exited with status {}", *run.exit_code);
  return fmt::format("kill ended by signal {}", run.signal.value_or(0));
}

}  // namespace

bool runs_terminal_program(const std::vector<std::string_view>& command) {
  return runs_program(command, Programs::terminal_and_editor);
}

bool runs_terminal(const std::vector<std::string_view>& command) { return runs_program(command, Programs::terminal); }

ProcessReport check_terminal_processes() {
  ProcessReport report;
  const auto listing = process_listing();
  if (!listing) return report;
  for (const std::string& line : *listing) {
    // One terminal is one instance: the application, its Wine server and
    // Wine's own Windows services around it (and a grep of the user's)
    // name the terminal or the application too, and are not counted.
    const auto parts = fields(line);
    if (parts.size() >= kCommandField && runs_terminal({parts.begin() + (kCommandField - 1), parts.end()}))
      report.processes.push_back({std::string(parts[kPidField - 1]), std::string(parts[kCpuField - 1]),
                                  std::string(parts[kMemField - 1]), join_from(parts, kCommandField)});
    if (contains(to_lower(line), "wineserver")) report.wine_server_running = true;
  }
  return report;
}

Json to_json(const ProcessReport& report) {
  Json processes = Json::array();
  for (const TerminalProcess& p : report.processes)
    processes.push_back({{"command", p.command}, {"cpu", p.cpu}, {"mem", p.mem}, {"pid", p.pid}});
  return Json{
      {"is_running", !report.processes.empty()},
      {"processes", std::move(processes)},
      {"total_instances", report.processes.size()},
      {"wine_server_running", report.wine_server_running},
  };
}

KillReport kill_terminal_processes(const std::optional<std::string>& pid, bool force) {
  KillReport report;
  report.force = force;
  if (const auto listing = process_listing()) {
    for (const std::string& line : *listing) {
      const auto parts = fields(line);
      if (parts.size() < kCommandField || !is_process_id(parts[kPidField - 1])) continue;
      const std::string target(parts[kPidField - 1]);
      if (pid && target != *pid) continue;
      if (!runs_terminal_program({parts.begin() + (kCommandField - 1), parts.end()})) continue;
      std::string why;
      const auto run = run_command({"kill", force ? "-9" : "-15", target}, &why);
      if (run && run->success())
        report.killed.push_back(target);
      else
        report.failed.push_back(fmt::format("{}: {}", target, run ? kill_failure(*run) : why));
    }
  }
  if (force) run_command({"killall", "wineserver"});
  return report;
}

Json to_json(const KillReport& report) {
  const std::string message = report.killed.empty()
                                  ? std::string("No MT5 processes found to kill")
                                  : fmt::format("Killed {} MT5 process(es)", report.killed.size());
  return Json{
      {"failed", report.failed},
      {"force", report.force},
      {"killed", report.killed},
      {"message", message},
  };
}

}  // namespace pellonex::diagnostics
