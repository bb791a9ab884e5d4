// Fills a report database with 100,000 registered runs and times each
// listing tool's answer (init, query, count and the JSON text), as a client
// would see it. Usage: build/bench/registry [rows]
#include "storage/report_db.h"
#include "support/fs.h"
#include "support/paths.h"
#include "tools/handlers/reports.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

using namespace pellonex;
namespace reports = pellonex::tools::handlers::reports;
using Clock = std::chrono::steady_clock;

namespace {

std::vector<ReportEntry> make_runs(int rows) {
  static const char* experts[] = {"TrendRider", "GridMaster", "Scalper", "MeanRevert", "Breakout",
                                  "NightOwl",   "Carry",      "Momentum", "Hedger",    "Pyramid"};
  static const char* symbols[] = {"EURUSD", "GBPUSD", "USDJPY", "XAUUSD", "AUDUSD", "USDCHF", "EURJPY", "US30"};
  static const char* timeframes[] = {"M1", "M5", "M15", "H1", "H4", "D1"};
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> profit(-5000.0, 8000.0), dd(1.0, 60.0), pf(0.5, 3.0), win(20.0, 80.0);
  std::vector<ReportEntry> runs;
  runs.reserve(static_cast<size_t>(rows));
  for (int i = 0; i < rows; ++i) {
    ReportEntry e;
    // Each expert comes in a few versions: 40 distinct names in all.
    e.expert = fmt::format("{}_v{}", experts[rng() % 10], rng() % 4);
    // Most research happens on one instrument.
    e.symbol = rng() % 2 ? "EURUSD" : symbols[rng() % 8];
    e.timeframe = timeframes[rng() % 6];
    e.model = static_cast<std::int64_t>(rng() % 3);
    // One run every two minutes from 2024-01-01 on.
    std::int64_t t = 1704067200 + std::int64_t{i} * 120;
    std::int64_t days = t / 86400, secs = t % 86400;
    // Civil date from days since the epoch (Howard Hinnant's algorithm).
    std::int64_t z = days + 719468, era = z / 146097, doe = z - era * 146097;
    std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365, doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    std::int64_t mp = (5 * doy + 2) / 153, d = doy - (153 * mp + 2) / 5 + 1, m = mp < 10 ? mp + 3 : mp - 9;
    std::int64_t y = yoe + era * 400 + (m <= 2);
    e.created_at = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}+00:00", y, m, d, secs / 3600, secs / 60 % 60,
                               secs % 60);
    e.id = fmt::format("{:04}{:02}{:02}_{:02}{:02}{:02}_{}_{}_{}_{}", y, m, d, secs / 3600, secs / 60 % 60, secs % 60,
                       e.expert, e.symbol, e.timeframe, e.model);
    e.from_date = "2023.01.01";
    e.to_date = "2023.12.31";
    e.report_dir = "/Users/trader/pellonex/reports/" + e.id;
    if (rng() % 3 == 0) {
      e.set_file_original = "/Users/trader/sets/" + e.expert + ".set";
      e.set_snapshot_path = e.report_dir + "/set_snapshot.set";
    }
    if (rng() % 2) e.charts_dir = "/tmp/pellonex/charts/" + e.id;
    if (rng() % 20) {  // a few runs failed before their metrics
      e.net_profit = profit(rng);
      e.profit_factor = pf(rng);
      e.max_dd_pct = dd(rng);
      e.sharpe_ratio = pf(rng) - 1.0;
      e.total_trades = static_cast<std::int64_t>(rng() % 2000);
      e.win_rate_pct = win(rng);
      e.recovery_factor = pf(rng) * 2;
    }
    e.deposit = 10000.0;
    e.currency = "USD";
    e.leverage = 500;
    e.duration_seconds = static_cast<std::int64_t>(60 + rng() % 900);
    // One run in 50 is reviewed.
    if (rng() % 50 == 0) {
      static const char* verdicts[] = {"pass", "fail", "marginal"};
      e.verdict = verdicts[rng() % 3];
      e.notes = "reviewed";
      e.tags = {"reviewed", e.symbol};
    }
    runs.push_back(std::move(e));
  }
  return runs;
}

struct Timing {
  double median_ms, max_ms;
  size_t bytes;
};

Timing time_tool(Json (*handler)(const Json&), const Json& args) {
  constexpr int kRuns = 15;
  std::vector<double> ms;
  size_t bytes = 0;
  handler(args);  // warm the page cache and the statement paths
  for (int i = 0; i < kRuns; ++i) {
    auto start = Clock::now();
    Json result = handler(args);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    bytes = result.at("content").at(0).at("text").get_ref<const std::string&>().size();
    if (result.at("isError").get<bool>()) {
      fmt::print(stderr, "error answer: {}\n", result.at("content").at(0).at("text").get<std::string>());
      std::exit(1);
    }
  }
  std::sort(ms.begin(), ms.end());
  return {ms[kRuns / 2], ms.back(), bytes};
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
  std::string pattern = "/tmp/pellonex-bench-registry-XXXXXX";
  if (!::mkdtemp(pattern.data())) return 1;
  const std::string home = pattern;
  ::setenv("PELLOX_HOME", home.c_str(), 1);

  ReportDb db(ReportDb::default_path());
  db.init();
  auto runs = make_runs(rows);
  auto fill_start = Clock::now();
  db.insert_all(runs);
  double fill_s = std::chrono::duration<double>(Clock::now() - fill_start).count();
  fmt::print("registry: {} rows inserted in {:.2f} s; database {:.1f} MB\n", db.count(), fill_s,
             static_cast<double>(file_size(db.path()).value_or(0) + file_size(db.path() + "-wal").value_or(0)) / 1e6);

  struct Case {
    const char* label;
    Json (*handler)(const Json&);
    Json args;
  };
  const Case cases[] = {
      {"list_reports (limit 30)", reports::handle_list_reports, Json::object()},
      {"list_reports limit 500", reports::handle_list_reports, Json{{"limit", 500}}},
      {"search_reports (no filter, limit 50)", reports::handle_search_reports, Json::object()},
      {"search_reports expert \"rider\"", reports::handle_search_reports, Json{{"expert", "rider"}}},
      {"search_reports expert \"Scalper_v2\"", reports::handle_search_reports, Json{{"expert", "Scalper_v2"}}},
      {"search_reports expert matching none", reports::handle_search_reports, Json{{"expert", "NoSuchEA"}}},
      {"search_reports symbol (56% of runs)", reports::handle_search_reports, Json{{"symbol", "EURUSD"}}},
      {"search_reports symbol (6% of runs)", reports::handle_search_reports, Json{{"symbol", "XAUUSD"}}},
      {"search_reports symbol matching none", reports::handle_search_reports, Json{{"symbol", "BTCUSD"}}},
      {"search_reports timeframe", reports::handle_search_reports, Json{{"timeframe", "H4"}}},
      {"search_reports timeframe matching none", reports::handle_search_reports, Json{{"timeframe", "W1"}}},
      {"search_reports verdict \"pass\"", reports::handle_search_reports, Json{{"verdict", "pass"}}},
      {"search_reports verdict matching none", reports::handle_search_reports, Json{{"verdict", "great"}}},
      {"search_reports after (last week)", reports::handle_search_reports, Json{{"after", "2024-05-12"}}},
      {"search_reports min_profit 5000", reports::handle_search_reports, Json{{"min_profit", 5000}}},
      {"search_reports max_dd 5", reports::handle_search_reports, Json{{"max_dd", 5}}},
      {"search_reports expert+symbol+timeframe+min_profit", reports::handle_search_reports,
       Json{{"expert", "Trend"}, {"symbol", "EURUSD"}, {"timeframe", "H1"}, {"min_profit", 0}}},
      {"get_history (no filter)", reports::handle_get_history, Json::object()},
      {"get_history ea", reports::handle_get_history, Json{{"ea", "Breakout"}}},
      {"get_history ea matching none", reports::handle_get_history, Json{{"ea", "NoSuchEA"}}},
      {"get_history symbol+verdict", reports::handle_get_history, Json{{"symbol", "EURUSD"}, {"verdict", "fail"}}},
  };
  fmt::print("{:<52} {:>10} {:>10} {:>10}\n", "tool and arguments", "median ms", "max ms", "text bytes");
  bool all_fast = true;
  for (const auto& c : cases) {
    Timing t = time_tool(c.handler, c.args);
    all_fast = all_fast && t.max_ms < 50.0;
    fmt::print("{:<52} {:>10.2f} {:>10.2f} {:>10}\n", c.label, t.median_ms, t.max_ms, t.bytes);
  }
  fmt::print("every answer under 50 ms: {}\n", all_fast ? "yes" : "NO");
  if (std::getenv("PELLONEX_BENCH_KEEP"))
    fmt::print("kept: {}\n", db.path());
  else
    remove_all(home);
  return 0;
}
