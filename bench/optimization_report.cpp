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
// of the runs; the peak is the server's maximum resident size, also given
// above that of a server that only starts and answers initialize.
//
//   build/bench/optimization_report                 both sizes
//   build/bench/optimization_report 100000          other sizes
//   build/bench/optimization_report --utf16         the same text as UTF-16LE with a byte-order mark
//   build/bench/optimization_report --server PATH   another server binary
//   build/bench/optimization_report --compare PATH  another server alongside: runs alternate between
//                                                   the two, and each size gives both medians, the
//                                                   range of times and the ratio of the medians
//   build/bench/optimization_report --runs N        N runs of each (5)
#include "models/os_info.h"
#include "support/fs.h"
#include "support/json.h"
#include "support/paths.h"
#include "support/process.h"
#include "support/text.h"

#include "../tests/test_support/optimization_spreadsheet.h"
#include "server_run.h"

#include <fmt/format.h>


#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace pellonex;

namespace {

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

// Times of the runs in milliseconds, and the largest peak.
struct Figures {
  std::vector<double> ms;
  double peak_mb = 0;
  std::string out;

  void add(bench::ServerRun run) {
    ms.push_back(run.seconds * 1000);
    peak_mb = std::max(peak_mb, run.peak_mib);
    out = std::move(run.out);
  }
  double best() const { return *std::min_element(ms.begin(), ms.end()); }
  double worst() const { return *std::max_element(ms.begin(), ms.end()); }
  double median() const {
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    const size_t n = sorted.size();
    return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
  }
};

Figures measure(const std::string& server, const std::string& home, const std::string& input_path,
                const std::string& output_path, int runs) {
  Figures f;
  for (int i = 0; i < runs; ++i) f.add(bench::run_server(server, home, input_path, output_path));
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--write") {
    write_spreadsheet(std::strtoull(argv[2], nullptr, 10), std::string(argv[3]) == "utf16", argv[4]);
    return 0;
  }
  const std::string self = executable_path().value_or(argv[0]);
  std::string server = path_join(path_parent(path_parent(self).value_or(".")).value_or("."), "pellonex");
  std::string other;  // a server measured alongside, --compare
  std::vector<size_t> sizes;
  bool utf16 = false;
  int runs = 5;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--server" && i + 1 < argc)
      server = argv[++i];
    else if (arg == "--compare" && i + 1 < argc)
      other = argv[++i];
    else if (arg == "--runs" && i + 1 < argc)
      runs = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--utf16")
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
  write_file(init_only, bench::client_lines("get_optimization_results", {}));
  const Figures start = measure(server, home, init_only, output, runs);
  std::printf("server start and initialize alone: best %.1f ms, median %.1f ms, peak %.1f MiB\n\n", start.best(),
              start.median(), start.peak_mb);

  if (other.empty())
    std::printf("%8s %8s %9s %11s %8s %9s %8s %12s\n", "passes", "file MiB", "best ms", "median ms", "MiB/s",
                "peak MiB", "x file", "above start");
  else
    std::printf("%8s %8s %-8s %11s %17s %9s %14s\n", "passes", "file MiB", "server", "median ms", "range ms",
                "peak MiB", "x other median");
  for (size_t n : sizes) {
    const std::string report = path_join(dir, fmt::format("report-{}.htm.xml", n));
    ProcessOutput written = run_capture({self, "--write", std::to_string(n), utf16 ? "utf16" : "utf8", report});
    if (!written.success()) {
      std::fprintf(stderr, "writing the spreadsheet failed: %s\n", written.err.c_str());
      return 1;
    }
    const std::string request = path_join(dir, fmt::format("request-{}.jsonl", n));
    write_file(request, bench::client_lines("get_optimization_results", {{{"report_file", report}}}));
    // With a second server the runs alternate, and which goes first alternates
    // too, so both meet the machine's load alike.
    Figures f, g;
    for (int i = 0; i < runs; ++i) {
      const bool this_first = other.empty() || i % 2 == 0;
      if (this_first) f.add(bench::run_server(server, home, request, output));
      if (!other.empty()) g.add(bench::run_server(other, home, request, output));
      if (!this_first) f.add(bench::run_server(server, home, request, output));
    }
    const std::string expected = fmt::format("\\\"total_passes\\\":{}}}", n);
    for (const Figures* figures : {&f, &g}) {
      if (!figures->ms.empty() && figures->out.find(expected) == std::string::npos) {
        std::fprintf(stderr, "unexpected answer: %s\n", figures->out.substr(0, 400).c_str());
        return 1;
      }
    }
    const double mb = static_cast<double>(*file_size(report)) / 1048576.0;
    if (other.empty()) {
      std::printf("%8zu %8.1f %9.1f %11.1f %8.0f %9.1f %8.2f %12.2f\n", n, mb, f.best(), f.median(),
                  mb / (f.median() / 1000.0), f.peak_mb, f.peak_mb / mb, (f.peak_mb - start.peak_mb) / mb);
    } else {
      std::printf("%8zu %8.1f %-8s %11.1f %8.1f-%-8.1f %9.1f %14.2f\n", n, mb, "this", f.median(), f.best(),
                  f.worst(), f.peak_mb, f.median() / g.median());
      std::printf("%8s %8s %-8s %11.1f %8.1f-%-8.1f %9.1f\n", "", "", "other", g.median(), g.best(), g.worst(),
                  g.peak_mb);
    }
    std::fflush(stdout);
  }
  remove_all(dir);
  return 0;
}
