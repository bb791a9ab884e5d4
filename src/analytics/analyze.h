// The deal analyzer: analytics over one run's deal list, each a pure
// function of the list in report order that never fails, and analysis.json.
//
// Use from the backtest pipeline:
//
//   analytics::DealAnalyzer analyzer;
//   analytics::AnalysisResult a = analyzer.analyze(extraction.deals, extraction.metrics);
//   analytics::write_analysis_json(path_join(report_dir, "analysis.json"), a);
//
// The analysis tools call the single analytics and turn their results into
// JSON with analytic_json<Json>(result) (keys sorted, nested records too).
// The extended analytics (costs, efficiency, volume, profit distribution,
// time, layer, hold time) live in analyze_extended.cpp.
#pragma once

#include "models/deal.h"
#include "models/metrics.h"
#include "support/time.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace pellonex::analytics {

struct LossEntry {
  std::string date;      // extract_date of the deal's time
  double loss_usd = 0.0;  // round2 of the (negative) profit
  std::string comment;
  std::int32_t grid_depth_at_close = 0;  // extract_layer of the comment
  double volume = 0.0;
  bool operator==(const LossEntry&) const = default;
};

struct DirectionStats {
  std::int32_t trades = 0;
  double win_rate = 0.0;  // percent with one decimal
  double total_pnl = 0.0;
  double avg_pnl = 0.0;
  bool operator==(const DirectionStats&) const = default;
};

struct StreakAnalysis {
  std::int32_t max_win_streak = 0;
  std::string max_win_start;
  std::string max_win_end;
  std::int32_t max_loss_streak = 0;
  std::string max_loss_start;
  std::string max_loss_end;
  std::int32_t current_streak = 0;
  std::string current_streak_type;  // "win", "loss", or "" without closed deals
  bool operator==(const StreakAnalysis&) const = default;
};

struct ConcurrentPeak {
  std::int32_t peak_open = 0;
  std::string peak_time;  // time text of the deal that first reached the peak
  bool operator==(const ConcurrentPeak&) const = default;
};

// Deal type ("buy", "sell") to its closed-deal results; a type without
// closed deals is absent.
using DirectionBias = std::map<std::string, DirectionStats>;

// The eight analytics stored as analysis.json for every analysed run.
struct AnalysisResult {
  std::vector<MonthlyPnl> monthly;
  std::vector<DrawdownEvent> dd_events;
  std::vector<LossEntry> top_losses;
  std::vector<LossSequence> loss_sequences;
  std::vector<PositionPair> position_pairs;
  DirectionBias direction_bias;
  StreakAnalysis streak_analysis;
  ConcurrentPeak concurrent_peak;
};

// ---- records of the extended analytics (tools only, not in analysis.json) ----

struct CostAnalysis {
  double total_commission = 0.0;  // sum of |commission| over all deals
  double total_swap = 0.0;        // sum of |swap| over all deals
  double commission_pct_of_profit = 0.0;
  double swap_pct_of_profit = 0.0;
  double avg_commission_per_trade = 0.0;  // per closing deal
  double avg_swap_per_trade = 0.0;
  double net_profit_before_costs = 0.0;  // gross profit
  double cost_impact_on_win_rate = 0.0;  // percentage points; negative when credited swaps won trades
  bool operator==(const CostAnalysis&) const = default;
};

struct EfficiencyAnalysis {
  double profit_per_hour = 0.0;
  double profit_per_day = 0.0;
  double profit_per_trade_hour = 0.0;
  double avg_trade_duration_hours = 0.0;
  double annualized_return_pct = 0.0;  // daily profit on a fixed 10000, compounded
  double trades_per_day = 0.0;
  bool operator==(const EfficiencyAnalysis&) const = default;
};

struct VolumeBucket {
  std::string volume_range;
  double min_volume = 0.0;  // inclusive
  double max_volume = 0.0;  // exclusive
  std::int32_t trades = 0;
  double avg_profit = 0.0;
  double total_pnl = 0.0;
  bool operator==(const VolumeBucket&) const = default;
};

struct VolumeAnalysis {
  double correlation_with_profit = 0.0;
  std::vector<VolumeBucket> by_volume_bucket;  // the six buckets, or none without closed deals
  bool operator==(const VolumeAnalysis&) const = default;
};

struct ProfitBucket {
  std::string range;
  double min = 0.0;  // inclusive
  double max = 0.0;  // exclusive
  std::int32_t count = 0;
  double total_pnl = 0.0;
  bool operator==(const ProfitBucket&) const = default;
};

struct ProfitDistribution {
  std::int32_t small_wins = 0, medium_wins = 0, large_wins = 0;
  std::int32_t small_losses = 0, medium_losses = 0, large_losses = 0;
  double small_win_pnl = 0.0, medium_win_pnl = 0.0, large_win_pnl = 0.0;
  double small_loss_pnl = 0.0, medium_loss_pnl = 0.0, large_loss_pnl = 0.0;
  std::vector<ProfitBucket> buckets;  // non-empty buckets only, in bucket order
  bool operator==(const ProfitDistribution&) const = default;
};

struct HourPerformance {
  std::int32_t hour = 0;
  std::int32_t trades = 0;
  std::int32_t wins = 0;
  double total_pnl = 0.0;
  double win_rate = 0.0;
  bool operator==(const HourPerformance&) const = default;
};

struct DayPerformance {
  std::string day;  // "Mon" .. "Sun"
  std::int32_t day_num = 0;  // 0 = Monday
  std::int32_t trades = 0;
  std::int32_t wins = 0;
  double total_pnl = 0.0;
  double win_rate = 0.0;
  bool operator==(const DayPerformance&) const = default;
};

struct TimePerformance {
  std::vector<HourPerformance> by_hour;  // hours that occurred, ascending
  std::vector<DayPerformance> by_day;    // days that occurred, Monday first
  std::int32_t best_hour = -1;
  std::int32_t worst_hour = -1;
  std::string best_day;
  std::string worst_day;
  bool operator==(const TimePerformance&) const = default;
};

struct LayerPerformance {
  std::int32_t layer = 0;
  std::int32_t trades = 0;
  std::int32_t wins = 0;
  double total_pnl = 0.0;
  double win_rate = 0.0;
  double avg_volume = 0.0;
  double avg_profit = 0.0;
  bool operator==(const LayerPerformance&) const = default;
};

struct HoldTimeBucket {
  std::string range;
  double min_minutes = 0.0;  // inclusive
  double max_minutes = 0.0;  // exclusive
  std::int32_t count = 0;
  double avg_profit = 0.0;
  double total_pnl = 0.0;
  bool operator==(const HoldTimeBucket&) const = default;
};

struct HoldTimeAnalysis {
  double avg_hold_minutes = 0.0;
  double median_hold_minutes = 0.0;
  std::vector<HoldTimeBucket> buckets;  // the six buckets, or none without a held position
  double correlation_with_profit = 0.0;
  bool operator==(const HoldTimeAnalysis&) const = default;
};

// One closing deal matched with the opening deal of its position: how long
// the position was held (0 when closed in its opening second; below 0 only
// when the list is out of time order) and what the closing deal made.
struct HeldPosition {
  double minutes = 0.0;
  double profit = 0.0;
};

// A point of the balance curve (working data of reconstruct_dd_events).
struct BalancePoint {
  std::string_view time;
  double balance = 0.0;
  double drawdown_pct = 0.0;
  double profit = 0.0;
  std::string_view comment;
};

class DealAnalyzer {
 public:
  // ---- time and layer keys ----

  // The trimmed text's first 19 bytes as "%Y.%m.%d %H:%M:%S" or
  // "%Y-%m-%d %H:%M:%S" (no time zone); none for any other form.
  static std::optional<CivilTime> parse_datetime(std::string_view text);
  // The same time as seconds since the epoch, read as UTC.
  static std::optional<std::int64_t> parse_seconds(std::string_view text);
  // "2024.01.02 10:00:00" -> "2024-01-02": the first 10 bytes with "." as
  // "-"; a shorter text unchanged.
  static std::string extract_date(std::string_view text);
  // The number after "Layer"/"layer" (optional white space and "#") in a
  // comment; 0 when there is none or it does not fit a signed 32-bit value.
  static std::int32_t extract_layer(std::string_view comment);

  // ---- the analytics ----

  // Profit per calendar month of the closing deals (and deals without an
  // entry) with a profit and a readable time, ascending by month.
  std::vector<MonthlyPnl> monthly_pnl(const std::vector<Deal>& deals) const;
  // Drawdown episodes of the balance curve deeper than 1 %, deepest first, at most 10.
  std::vector<DrawdownEvent> reconstruct_dd_events(const std::vector<Deal>& deals) const;
  DrawdownEvent build_dd_event(const std::vector<BalancePoint>& points, size_t start, size_t peak, bool recovered,
                               size_t recovery) const;
  // Losing deals, largest loss first, at most `limit`.
  std::vector<LossEntry> top_losses(const std::vector<Deal>& deals, std::uint64_t limit) const;
  // Runs of two or more consecutive losing closed deals, worst first, at most 5.
  std::vector<LossSequence> loss_sequences(const std::vector<Deal>& deals) const;
  // Each closing deal with a profit matched with the opening deal of its
  // position (match_positions), in the order of the closing deals.
  std::vector<PositionPair> position_pairs(const std::vector<Deal>& deals) const;
  DirectionBias direction_bias(const std::vector<Deal>& deals) const;
  StreakAnalysis streak_analysis(const std::vector<Deal>& deals) const;
  ConcurrentPeak concurrent_peak(const std::vector<Deal>& deals) const;

  // The eight analytics of analysis.json (top_losses with limit 10). The
  // metrics are accepted for the pipeline's call and not used.
  AnalysisResult analyze(const std::vector<Deal>& deals, const Metrics& metrics) const;
  AnalysisResult analyze(const std::vector<Deal>& deals) const;

  // ---- extended analytics ----

  // Commission and swap against gross profit, and how much they lower the
  // win rate (a deal's profit is before its costs, as the tester reports it).
  CostAnalysis cost_analysis(const std::vector<Deal>& deals) const;
  // Profit per hour held and per calendar day, trade frequency and a
  // compounded annual return.
  EfficiencyAnalysis efficiency_analysis(const std::vector<Deal>& deals) const;
  // Volume against profit of the closed deals, in six lot-size buckets.
  VolumeAnalysis volume_analysis(const std::vector<Deal>& deals) const;
  // Wins and losses of the closed deals by size, and eight profit buckets.
  ProfitDistribution profit_distribution(const std::vector<Deal>& deals) const;
  // Closed deals by hour of day and day of week (times as written).
  TimePerformance time_performance(const std::vector<Deal>& deals) const;
  // Closed deals per grid layer of their comment, ascending by layer (0:
  // none named).
  std::vector<LayerPerformance> layer_performance(const std::vector<Deal>& deals) const;
  // How long positions were held, in six buckets, and how that relates to profit.
  HoldTimeAnalysis hold_time_analysis(const std::vector<Deal>& deals) const;

  // The held positions of efficiency_analysis and hold_time_analysis, in
  // the order of the closing deals: the pairing of position_pairs over the
  // deals whose time parses (the others take no part at all), whatever the
  // time held (a stop-out in the opening second holds 0 minutes).
  static std::vector<HeldPosition> held_positions(const std::vector<Deal>& deals);
};

// ---- JSON ----

template <typename F>
void visit_fields(const LossEntry& r, F&& f) {
  f("date", r.date);
  f("loss_usd", r.loss_usd);
  f("comment", r.comment);
  f("grid_depth_at_close", r.grid_depth_at_close);
  f("volume", r.volume);
}

template <typename F>
void visit_fields(const DirectionStats& r, F&& f) {
  f("trades", r.trades);
  f("win_rate", r.win_rate);
  f("total_pnl", r.total_pnl);
  f("avg_pnl", r.avg_pnl);
}

template <typename F>
void visit_fields(const StreakAnalysis& r, F&& f) {
  f("max_win_streak", r.max_win_streak);
  f("max_win_start", r.max_win_start);
  f("max_win_end", r.max_win_end);
  f("max_loss_streak", r.max_loss_streak);
  f("max_loss_start", r.max_loss_start);
  f("max_loss_end", r.max_loss_end);
  f("current_streak", r.current_streak);
  f("current_streak_type", r.current_streak_type);
}

template <typename F>
void visit_fields(const ConcurrentPeak& r, F&& f) {
  f("peak_open", r.peak_open);
  f("peak_time", r.peak_time);
}

template <typename F>
void visit_fields(const CostAnalysis& r, F&& f) {
  f("total_commission", r.total_commission);
  f("total_swap", r.total_swap);
  f("commission_pct_of_profit", r.commission_pct_of_profit);
  f("swap_pct_of_profit", r.swap_pct_of_profit);
  f("avg_commission_per_trade", r.avg_commission_per_trade);
  f("avg_swap_per_trade", r.avg_swap_per_trade);
  f("net_profit_before_costs", r.net_profit_before_costs);
  f("cost_impact_on_win_rate", r.cost_impact_on_win_rate);
}

template <typename F>
void visit_fields(const EfficiencyAnalysis& r, F&& f) {
  f("profit_per_hour", r.profit_per_hour);
  f("profit_per_day", r.profit_per_day);
  f("profit_per_trade_hour", r.profit_per_trade_hour);
  f("avg_trade_duration_hours", r.avg_trade_duration_hours);
  f("annualized_return_pct", r.annualized_return_pct);
  f("trades_per_day", r.trades_per_day);
}

template <typename F>
void visit_fields(const VolumeBucket& r, F&& f) {
  f("volume_range", r.volume_range);
  f("min_volume", r.min_volume);
  f("max_volume", r.max_volume);
  f("trades", r.trades);
  f("avg_profit", r.avg_profit);
  f("total_pnl", r.total_pnl);
}

template <typename F>
void visit_fields(const VolumeAnalysis& r, F&& f) {
  f("correlation_with_profit", r.correlation_with_profit);
  f("by_volume_bucket", r.by_volume_bucket);
}

template <typename F>
void visit_fields(const ProfitBucket& r, F&& f) {
  f("range", r.range);
  f("min", r.min);
  f("max", r.max);
  f("count", r.count);
  f("total_pnl", r.total_pnl);
}

template <typename F>
void visit_fields(const ProfitDistribution& r, F&& f) {
  f("small_wins", r.small_wins);
  f("medium_wins", r.medium_wins);
  f("large_wins", r.large_wins);
  f("small_losses", r.small_losses);
  f("medium_losses", r.medium_losses);
  f("large_losses", r.large_losses);
  f("small_win_pnl", r.small_win_pnl);
  f("medium_win_pnl", r.medium_win_pnl);
  f("large_win_pnl", r.large_win_pnl);
  f("small_loss_pnl", r.small_loss_pnl);
  f("medium_loss_pnl", r.medium_loss_pnl);
  f("large_loss_pnl", r.large_loss_pnl);
  f("buckets", r.buckets);
}

template <typename F>
void visit_fields(const HourPerformance& r, F&& f) {
  f("hour", r.hour);
  f("trades", r.trades);
  f("wins", r.wins);
  f("total_pnl", r.total_pnl);
  f("win_rate", r.win_rate);
}

template <typename F>
void visit_fields(const DayPerformance& r, F&& f) {
  f("day", r.day);
  f("day_num", r.day_num);
  f("trades", r.trades);
  f("wins", r.wins);
  f("total_pnl", r.total_pnl);
  f("win_rate", r.win_rate);
}

template <typename F>
void visit_fields(const TimePerformance& r, F&& f) {
  f("by_hour", r.by_hour);
  f("by_day", r.by_day);
  f("best_hour", r.best_hour);
  f("worst_hour", r.worst_hour);
  f("best_day", r.best_day);
  f("worst_day", r.worst_day);
}

template <typename F>
void visit_fields(const LayerPerformance& r, F&& f) {
  f("layer", r.layer);
  f("trades", r.trades);
  f("wins", r.wins);
  f("total_pnl", r.total_pnl);
  f("win_rate", r.win_rate);
  f("avg_volume", r.avg_volume);
  f("avg_profit", r.avg_profit);
}

template <typename F>
void visit_fields(const HoldTimeBucket& r, F&& f) {
  f("range", r.range);
  f("min_minutes", r.min_minutes);
  f("max_minutes", r.max_minutes);
  f("count", r.count);
  f("avg_profit", r.avg_profit);
  f("total_pnl", r.total_pnl);
}

template <typename F>
void visit_fields(const HoldTimeAnalysis& r, F&& f) {
  f("avg_hold_minutes", r.avg_hold_minutes);
  f("median_hold_minutes", r.median_hold_minutes);
  f("buckets", r.buckets);
  f("correlation_with_profit", r.correlation_with_profit);
}

namespace detail {

struct AnyField {
  template <typename V>
  void operator()(const char*, const V&) const {}
};

template <typename T>
concept Visitable = requires(const T& r) { visit_fields(r, AnyField{}); };

template <typename T>
struct IsVector : std::false_type {};
template <typename T, typename A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template <typename T>
struct IsMap : std::false_type {};
template <typename K, typename V, typename C, typename A>
struct IsMap<std::map<K, V, C, A>> : std::true_type {};

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

}  // namespace detail

// An analytic's result as a JSON value, nested records and lists included:
// `Json` (keys sorted, for tool answers) or `OrderedJson` (declared order).
// A map of records becomes an object; an absent optional value null.
template <typename J, typename T>
J analytic_json(const T& value) {
  if constexpr (detail::IsVector<T>::value) {
    J out = J::array();
    for (const auto& element : value) out.push_back(analytic_json<J>(element));
    return out;
  } else if constexpr (detail::IsMap<T>::value) {
    J out = J::object();
    for (const auto& [key, element] : value) out[key] = analytic_json<J>(element);
    return out;
  } else if constexpr (detail::IsOptional<T>::value) {
    return value ? analytic_json<J>(*value) : J(nullptr);
  } else if constexpr (detail::Visitable<T>) {
    J out = J::object();
    visit_fields(value, [&](const char* key, const auto& field) { out[key] = analytic_json<J>(field); });
    return out;
  } else {
    return J(value);
  }
}

// analysis.json as the pipeline writes it: two-space indent, the eight keys
// and every record's fields in declared order ("buy" before "sell" inside
// direction_bias), no final line feed.
std::string analysis_json(const AnalysisResult& result);
// Writes analysis_json into `path`, replacing the file whole (a reader never
// sees half of it). Throws Error with the OS's message.
void write_analysis_json(const std::string& path, const AnalysisResult& result);

}  // namespace pellonex::analytics
