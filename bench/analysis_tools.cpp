// Speed of the twenty analysis and deal tools on a report folder of
// generated deals (default 100,000): each tool is called through the router
// as the dispatcher calls it, so every figure includes reading deals.csv
// and writing the answer text. Timings are the best of three calls; they
// come out as the rows of a Markdown table, as the README shows them.
//
//   build/bench/analysis_tools            100,000 deals
//   build/bench/analysis_tools 250000     another size
#include "models/config.h"
#include "models/deal.h"
#include "models/metrics.h"
#include "support/fs.h"
#include "support/json.h"
#include "support/paths.h"
#include "support/time.h"
#include "tools/handlers/mod.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

using namespace pellonex;

namespace {

std::string format_time(std::int64_t unix_seconds) {
  CivilTime t = unix_to_civil(unix_seconds);
  return fmt::format("{:04}.{:02}.{:02} {:02}:{:02}:{:02}", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

// Positions opened and closed in turn, in grid layers, with commissions,
// swaps and profits from a fixed pseudo-random walk. As in the tester's
// reports every deal has its own order ticket and a position is closed by a
// deal of the opposite type and the same volume.
std::vector<Deal> generate_deals(size_t n) {
  std::vector<Deal> deals;
  deals.reserve(n);
  double balance = 100000.0;
  double volume = 0.0;  // of the position open
  std::int64_t t = civil_to_unix({2020, 1, 2, 0, 0, 0});
  std::uint64_t seed = 0x9E3779B97F4A7C15ULL;
  auto next = [&] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(seed >> 33);
  };
  for (size_t i = 0; i < n; ++i) {
    const bool opening = i % 2 == 0;
    t += opening ? 600 + next() % 7200 : 60 + next() % 3600;
    const bool buy_position = (i / 2) % 2 == 0;
    Deal d;
    d.time = format_time(t);
    d.deal = std::to_string(i + 2);
    d.symbol = "XAUUSD";
    d.deal_type = buy_position == opening ? "buy" : "sell";
    d.entry = opening ? "in" : "out";
    if (opening) volume = 0.01 * (1 + next() % 300);
    d.volume = volume;
    d.price = 1800.0 + (next() % 80000) / 100.0;
    d.order = d.deal;
    d.commission = -0.35;
    d.swap = opening ? 0.0 : -0.1 * (next() % 5);
    d.profit = opening ? 0.0 : (static_cast<double>(next() % 80000) - 39000.0) / 100.0;
    balance += d.profit;
    d.balance = balance;
    d.comment = fmt::format("Grid Layer {} {}", next() % 7 + 1, next() % 2 ? "sl" : "tp");
    deals.push_back(std::move(d));
  }
  return deals;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
  const std::string dir = path_join(Config::temp_dir(), fmt::format("pellonex-bench-analysis-{}", ::getpid()));
  create_dir_all(dir);
  write_deals_csv(path_join(dir, "deals.csv"), generate_deals(n));
  write_file(path_join(dir, "metrics.json"), Metrics{}.to_pretty_json());

  const std::vector<std::pair<std::string, Json>> calls = {
      {"analyze_report", {}},
      {"analyze_monthly_pnl", {}},
      {"analyze_drawdown_events", {}},
      {"analyze_top_losses", {{"limit", 100}}},
      {"analyze_loss_sequences", {}},
      {"analyze_position_pairs", {}},
      {"analyze_direction_bias", {}},
      {"analyze_streaks", {}},
      {"analyze_concurrent_peak", {}},
      {"list_deals", {{"limit", 1000}}},
      {"list_deals", {{"deal_type", "sell"}, {"min_profit", 0}, {"start_date", "2021"}, {"limit", 100}}},
      {"search_deals_by_comment", {{"query", "LAYER 3"}}},
      {"search_deals_by_magic", {{"magic", "1"}}},
      {"analyze_profit_distribution", {}},
      {"analyze_time_performance", {}},
      {"analyze_hold_time_distribution", {}},
      {"analyze_layer_performance", {}},
      {"analyze_volume_vs_profit", {}},
      {"analyze_costs", {}},
      {"analyze_efficiency", {}},
  };
  std::printf("%zu deals in %s (deals.csv %.1f MB)\n\n", n, dir.c_str(),
              static_cast<double>(file_size(path_join(dir, "deals.csv")).value_or(0)) / 1e6);
  std::printf("| tool | arguments | ms | answer bytes |\n|---|---|---:|---:|\n");
  const Config config;
  int status = 0;
  for (const auto& [tool, extra] : calls) {
    Json args = extra.is_object() ? extra : Json::object();
    args["report_dir"] = dir;
    double best = 1e9;
    size_t bytes = 0;
    for (int run = 0; run < 3; ++run) {
      auto start = std::chrono::steady_clock::now();
      Json result = tools::handlers::ToolHandler::handle(tool, args, config);
      const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
      best = std::min(best, took.count());
      bytes = result.at("content").at(0).at("text").get_ref<const std::string&>().size();
      if (result.at("isError").get<bool>()) status = 1;
    }
    std::printf("| %s | %s | %.1f | %zu |\n", tool.c_str(), extra.is_object() ? dump_compact(extra).c_str() : "",
                best, bytes);
  }
  remove_all(dir);
  return status;
}
