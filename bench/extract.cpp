// Extraction and analysis speed on generated reports in the real shape
// (UTF-16LE with BOM, CRLF, Orders and Deals tables, multi-line header row,
// space thousands separators), for 1,000, 10,000 and 100,000 deals.
//
// Each size runs in a fresh child process (this program re-executed with
// --child), so its peak resident memory belongs to that one extraction and
// analysis; the figure is the peak minus what the child held at its start.
// Timings are the best of three runs; "analyze" includes writing analysis.json.
// The figures come out as the rows of a Markdown table, as the README shows them.
//
//   build/bench/extract            all sizes
//   build/bench/extract 250000     other sizes
#include "models/os_info.h"
#include "analytics/analyze.h"
#include "analytics/extract.h"
#include "support/fs.h"
#include "support/paths.h"
#include "support/process.h"
#include "support/time.h"

#include "../tests/test_support/tester_report.h"

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>

using namespace pellonex;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Peak resident memory of this process in KiB. On Linux the high-water mark
// of /proc/self/status, because ru_maxrss survives execve and would still
// hold the parent's peak from generating the report.
long max_rss_kb() {
  if (auto status = try_read_file("/proc/self/status")) {
    size_t at = status->find("VmHWM:");
    if (at != std::string::npos) return std::strtol(status->c_str() + at + 6, nullptr, 10);
  }
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
#ifdef __APPLE__
  return usage.ru_maxrss / 1024;  // bytes there
#else
  return usage.ru_maxrss;
#endif
}

std::string format_time(std::int64_t unix_seconds) {
  CivilTime t = unix_to_civil(unix_seconds);
  return fmt::format("{:04}.{:02}.{:02} {:02}:{:02}:{:02}", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

// N deals after the opening balance row: positions opened and closed in
// turn, some of them in grid layers, profits from a fixed pseudo-random walk.
// As in the tester's reports every deal has its own order ticket and a
// position is closed by a deal of the opposite type, so the analysis pairs
// them by symbol and direction rather than by order text.
std::vector<testing::ReportRow> generate_rows(size_t n) {
  std::vector<testing::ReportRow> rows;
  rows.reserve(n + 1);
  double balance = 100000.0;
  std::int64_t t = civil_to_unix({2020, 1, 2, 0, 0, 0});
  rows.push_back({format_time(t), "1", "", "balance", "", "", "", "", "0.00", "0.00",
                  testing::spaced_amount(balance), testing::spaced_amount(balance), ""});
  std::uint64_t seed = 0x9E3779B97F4A7C15ULL;
  auto next = [&] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(seed >> 33);
  };
  for (size_t i = 0; i < n; ++i) {
    bool opening = i % 2 == 0;
    t += opening ? 600 + next() % 7200 : 60 + next() % 3600;
    std::string ticket = std::to_string(i + 2);
    double price = 1800.0 + (next() % 80000) / 100.0;
    double profit = opening ? 0.0 : (static_cast<double>(next() % 80000) - 39000.0) / 100.0;
    balance += profit;
    std::string comment = opening ? fmt::format("Grid Layer {}", next() % 7 + 1) : (next() % 2 ? "sl" : "tp");
    const bool buy_position = (i / 2) % 2 == 0;
    rows.push_back({format_time(t), ticket, "XAUUSD", buy_position == opening ? "buy" : "sell",
                    opening ? "in" : "out", "0.10", fmt::format("{:.2f}", price), ticket, "0.00",
                    opening ? "0.00" : "-0.35", testing::spaced_amount(profit), testing::spaced_amount(balance),
                    comment});
  }
  return rows;
}

int run_child(size_t deals_expected, const std::string& report, const std::string& out_dir) {
  long baseline = max_rss_kb();
  analytics::ReportExtractor extractor;
  analytics::DealAnalyzer analyzer;
  auto start = std::chrono::steady_clock::now();
  analytics::ExtractionResult extracted = extractor.extract(report, out_dir);
  double extract_s = seconds_since(start);
  start = std::chrono::steady_clock::now();
  analytics::AnalysisResult analysis = analyzer.analyze(extracted.deals, extracted.metrics);
  analytics::write_analysis_json(path_join(out_dir, "analysis.json"), analysis);
  double analyze_s = seconds_since(start);
  if (extracted.deals.size() != deals_expected) {
    std::fprintf(stderr, "expected %zu deals, extracted %zu\n", deals_expected, extracted.deals.size());
    return 1;
  }
  // Every closing deal with a profit ends one position.
  size_t closed = 0;
  for (const Deal& d : extracted.deals) closed += is_closed_deal(d);
  if (analysis.position_pairs.size() != closed) {
    std::fprintf(stderr, "expected %zu position pairs, analysed %zu\n", closed, analysis.position_pairs.size());
    return 1;
  }
  std::printf("%.6f %.6f %ld %ld\n", extract_s, analyze_s, max_rss_kb(), baseline);
  return 0;
}

// 100000 -> "100,000".
std::string with_commas(size_t n) {
  std::string digits = std::to_string(n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--child")
    return run_child(std::strtoull(argv[2], nullptr, 10), argv[3], argv[4]);

  std::vector<size_t> sizes = {1000, 10000, 100000};
  if (argc > 1) {
    sizes.clear();
    for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoull(argv[i], nullptr, 10));
  }
  std::string self = executable_path().value_or(argv[0]);
  char tmpl[] = "/tmp/pellonex-bench-XXXXXX";
  std::string dir = ::mkdtemp(tmpl);

  std::printf("| deals | report MB | extract s | analyze s | total s | MB/s | peak RSS MB | × report |\n");
  std::printf("|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  for (size_t n : sizes) {
    std::string report = path_join(dir, fmt::format("report-{}.html", n));
    {
      std::string bytes = testing::real_shape_bytes(testing::tester_report_html({}, generate_rows(n)));
      write_file(report, bytes);
    }
    double mb = static_cast<double>(*file_size(report)) / 1e6;
    double best_extract = 1e9, best_analyze = 1e9, peak_mb = 0;
    for (int run = 0; run < 3; ++run) {
      ProcessOutput out = run_capture({self, "--child", std::to_string(n), report, path_join(dir, "out")});
      if (!out.success()) {
        std::fprintf(stderr, "child failed: %s\n", out.err.c_str());
        return 1;
      }
      std::istringstream fields(out.out);
      double extract_s = 0, analyze_s = 0;
      long rss = 0, baseline = 0;
      fields >> extract_s >> analyze_s >> rss >> baseline;
      best_extract = std::min(best_extract, extract_s);
      best_analyze = std::min(best_analyze, analyze_s);
      peak_mb = std::max(peak_mb, static_cast<double>(rss - baseline) / 1024.0 * 1.048576);
    }
    std::printf("| %s | %.1f | %.3f | %.3f | %.3f | %.0f | %.1f | %.2f |\n", with_commas(n).c_str(), mb, best_extract,
                best_analyze, best_extract + best_analyze, mb / best_extract, peak_mb, peak_mb / mb);
    std::fflush(stdout);
  }
  remove_all(dir);
  return 0;
}
