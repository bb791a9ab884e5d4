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

}  // namespace

bool is_terminal_process_line(const std::string& lowered_line) {
  return contains(lowered_line, "terminal64") || contains(lowered_line, "metatrader");
}

ProcessReport check_terminal_processes() {
  ProcessReport report;
  const auto listing = process_listing();
  if (!listing) return report;
  for (const std::string& line : *listing) {
    const std::string lower = to_lower(line);
    if (is_terminal_process_line(lower)) {
      const auto parts = fields(line);
      if (parts.size() >= kCommandField)
        report.processes.push_back({std::string(parts[kPidField - 1]), std::string(parts[kCpuField - 1]),
                                    std::string(parts[kMemField - 1]), join_from(parts, kCommandField)});
    }
    if (contains(lower, "wineserver")) report.wine_server_running = true;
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
      if (pid && !contains(line, *pid)) continue;
      if (!is_terminal_process_line(to_lower(line))) continue;
      const auto parts = fields(line);
      if (parts.size() < kPidField || !is_process_id(parts[kPidField - 1])) continue;
      const std::string target(parts[kPidField - 1]);
      std::string why;
      if (run_command({"kill", force ? "-9" : "-15", target}, &why))
        report.killed.push_back(target);
      else
        report.failed.push_back(fmt::format("{}: {}", target, why));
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
