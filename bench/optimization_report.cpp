// get_optimization_results on long genetic optimizations, measured the way a
// client meets it: the built server started afresh, answering initialize and
// one tools/call on a spreadsheet in the terminal's shape (UTF-8 Excel 2003
// XML, CRLF, a header row naming the figures, ten result columns and 22
// inputs, about 1.7 KB per pass), for 2,634 and 26,340 passes.
//
// Each spreadsheet is written by a child process of its own, so this process
// stays small: a program started with posix_spawn inherits the starter's
// resident high-water mark, and the server's peak would otherwise include
// the generator's. Times are wall-clock from spawn to exit, best and median
// of five runs; the peak is the server's maximum resident size, also given
// above that of a server that only starts and answers initialize.
//
//   build/bench/optimization_report                 both sizes
//   build/bench/optimization_report 100000          other sizes
//   build/bench/optimization_report --utf16         the same text as UTF-16LE with a byte-order mark
//   build/bench/optimization_report --server PATH   another server binary
#include "models/os_info.h"
#include "support/fs.h"
#include "support/json.h"
#include "support/paths.h"
#include "support/process.h"
#include "support/text.h"

#include "../tests/test_support/optimization_spreadsheet.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

using namespace pellonex;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kInputs = 22;

// One pass's cells as the terminal prints them, from a fixed pseudo-random
// sequence: two decimals for money, six for ratios, four for the drawdown,
// whole numbers and true/false for the inputs.
std::vector<std::string> pass_cells(std::uint64_t& seed, size_t pass) {
  auto next = [&] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(seed >> 33);
  };
  const double profit = (static_cast<double>(next() % 200000) - 60000.0) / 100.0;
  const unsigned trades = next() % 400;
  std::vector<std::string> cells = {std::to_string(pass),
                                    fmt::format("{:.2f}", 10000.0 + profit),
                                    fmt::format("{:.2f}", profit),
                                    fmt::format("{:.6f}", trades ? profit / trades : 0.0),
                                    fmt::format("{:.6f}", (next() % 4000) / 1000.0),
                                    fmt::format("{:.6f}", (static_cast<double>(next() % 6000) - 1000.0) / 1000.0),
                                    fmt::format("{:.6f}", (static_cast<double>(next() % 4000) - 1500.0) / 1000.0),
                                    "0",
                                    fmt::format("{:.4f}", (next() % 300000) / 10000.0),
                                    std::to_string(trades)};
  for (int k = 0; k < kInputs; ++k) {
    if (k % 5 == 4)
      cells.push_back(next() % 2 ? "true" : "false");
    else if (k == 7)
      cells.push_back(fmt::format("{:.1f}", (next() % 10 + 1) / 10.0));
    else
      cells.push_back(std::to_string(next() % 500));
  }
  return cells;
}

void write_spreadsheet(size_t passes, bool utf16, const std::string& path) {
  std::vector<std::string> header = testing::kSpreadsheetFigures;
  for (int k = 0; k < kInputs; ++k) header.push_back(fmt::format("InpSetting{}", k + 1));
  std::string out = testing::terminal_spreadsheet_head();
  out += "<Row>\r\n";
  for (const std::string& name : header) testing::append_spreadsheet_cell(out, name, {});
  out += "</Row>\r\n";
  std::uint64_t seed = 0x9E3779B97F4A7C15ULL;
  // Genetic passes come in no particular order of their numbers.
  for (size_t i = 0; i < passes; ++i)
    testing::append_spreadsheet_row(out, header, pass_cells(seed, (i * 7919) % (passes * 2)));
  out += testing::terminal_spreadsheet_tail();
  write_file(path, utf16 ? encode_with_bom(out, TextEncoding::utf16le) : out);
}

struct Run {
  double seconds = 0;
  double peak_mb = 0;
  std::string out;
};

// The server from spawn to exit with `input_path` as its standard input.
Run run_server(const std::string& server, const std::string& home, const std::string& input_path,
               const std::string& output_path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> env_storage = {"PELLOX_HOME=" + home, "NO_COLOR=1"};
  for (char** e = environ; *e; ++e)
    if (std::string_view(*e).substr(0, 12) != "PELLOX_HOME=") env_storage.emplace_back(*e);
  std::vector<char*> env;
  for (std::string& e : env_storage) env.push_back(e.data());
  env.push_back(nullptr);
  std::string program = server;
  char* argv[] = {program.data(), nullptr};

  const auto start = Clock::now();
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, env.data()) != 0) {
    std::perror("posix_spawn");
    std::exit(1);
  }
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  Run run;
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
#ifdef __APPLE__
  run.peak_mb = usage.ru_maxrss / 1048576.0;  // bytes there
#else
  run.peak_mb = usage.ru_maxrss / 1024.0;
#endif
  run.out = read_file(output_path);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "server failed: %s\n", run.out.c_str());
    std::exit(1);
  }
  return run;
}

// Best and median of five runs, and the largest peak.
struct Figures {
  double best_ms, median_ms, peak_mb;
  std::string out;
};

Figures measure(const std::string& server, const std::string& home, const std::string& input_path,
                const std::string& output_path) {
  std::vector<double> times;
  Figures f{0, 0, 0, {}};
  for (int i = 0; i < 5; ++i) {
    Run run = run_server(server, home, input_path, output_path);
    times.push_back(run.seconds * 1000);
    f.peak_mb = std::max(f.peak_mb, run.peak_mb);
    f.out = std::move(run.out);
  }
  std::sort(times.begin(), times.end());
  f.best_ms = times.front();
  f.median_ms = times[times.size() / 2];
  return f;
}

// The lines a client writes: initialize, then the calls given.
std::string client_lines(const std::vector<Json>& calls) {
  std::string lines = dump_compact(Json{{"jsonrpc", "2.0"},
                                        {"id", 1},
                                        {"method", "initialize"},
                                        {"params",
                                         {{"protocolVersion", "2024-11-05"},
                                          {"capabilities", Json::object()},
                                          {"clientInfo", {{"name", "bench"}, {"version", "1"}}}}}}) +
                      "\n";
  int id = 2;
  for (const Json& arguments : calls)
    lines += dump_compact(Json{{"jsonrpc", "2.0"},
                               {"id", id++},
                               {"method", "tools/call"},
                               {"params", {{"name", "get_optimization_results"}, {"arguments", arguments}}}}) +
             "\n";
  return lines;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--write") {
    write_spreadsheet(std::strtoull(argv[2], nullptr, 10), std::string(argv[3]) == "utf16", argv[4]);
    return 0;
  }
  const std::string self = executable_path().value_or(argv[0]);
  std::string server = path_join(path_parent(path_parent(self).value_or(".")).value_or("."), "pellonex");
  std::vector<size_t> sizes;
  bool utf16 = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--server" && i + 1 < argc)
      server = argv[++i];
    else if (std::string(argv[i]) == "--utf16")
      utf16 = true;
    else
      sizes.push_back(std::strtoull(argv[i], nullptr, 10));
  }
  if (sizes.empty()) sizes = {2634, 26340};

  char tmpl[] = "/tmp/pellonex-bench-opt-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  const std::string home = path_join(dir, "home");
  create_dir_all(path_join(home, "config"));
  write_file(path_join(home, "config/pellonex.yaml"), "");
  const std::string output = path_join(dir, "out.jsonl");

  const std::string init_only = path_join(dir, "init.jsonl");
  write_file(init_only, client_lines({}));
  const Figures start = measure(server, home, init_only, output);
  std::printf("server start and initialize alone: best %.1f ms, median %.1f ms, peak %.1f MiB\n\n", start.best_ms,
              start.median_ms, start.peak_mb);

  std::printf("%8s %8s %9s %11s %8s %9s %8s %12s\n", "passes", "file MiB", "best ms", "median ms", "MiB/s", "peak MiB",
              "x file", "above start");
  for (size_t n : sizes) {
    const std::string report = path_join(dir, fmt::format("report-{}.htm.xml", n));
    ProcessOutput written = run_capture({self, "--write", std::to_string(n), utf16 ? "utf16" : "utf8", report});
    if (!written.success()) {
      std::fprintf(stderr, "writing the spreadsheet failed: %s\n", written.err.c_str());
      return 1;
    }
    const std::string request = path_join(dir, fmt::format("request-{}.jsonl", n));
    write_file(request, client_lines({{{"report_file", report}}}));
    const Figures f = measure(server, home, request, output);
    const std::string expected = fmt::format("\\\"total_passes\\\":{}}}", n);
    if (f.out.find(expected) == std::string::npos) {
      std::fprintf(stderr, "unexpected answer: %s\n", f.out.substr(0, 400).c_str());
      return 1;
    }
    const double mb = static_cast<double>(*file_size(report)) / 1048576.0;
    std::printf("%8zu %8.1f %9.1f %11.1f %8.0f %9.1f %8.2f %12.2f\n", n, mb, f.best_ms, f.median_ms,
                mb / (f.median_ms / 1000.0), f.peak_mb, f.peak_mb / mb, (f.peak_mb - start.peak_mb) / mb);
    std::fflush(stdout);
  }
  remove_all(dir);
  return 0;
}
