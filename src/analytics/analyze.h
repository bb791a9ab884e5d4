// The deal analyzer: analytics over one run's deal list, each a pure
// function of the list in report order that never fails, and analysis.json.
//
// Use from the backtest pipeline:
//
//   analytics::DealAnalyzer analyzer;
//   analytics::AnalysisResult a = analyzer.analyze(extraction.deals, extraction.metrics);
//   analytics::write_analysis_json(path_join(report_dir, "analysis.json"), a);
//
// The analysis tools call the single analytics and turn their records into
// JSON with record_json<Json>(record) (keys sorted) from models/deal.h.
#pragma once

#include "models/deal.h"
#include "models/metrics.h"
#include "support/time.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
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
  // order, in the order of the closing deals.
  std::vector<PositionPair> position_pairs(const std::vector<Deal>& deals) const;
  DirectionBias direction_bias(const std::vector<Deal>& deals) const;
  StreakAnalysis streak_analysis(const std::vector<Deal>& deals) const;
  ConcurrentPeak concurrent_peak(const std::vector<Deal>& deals) const;

  // The eight analytics of analysis.json (top_losses with limit 10). The
  // metrics are accepted for the pipeline's call and not used.
  AnalysisResult analyze(const std::vector<Deal>& deals, const Metrics& metrics) const;
  AnalysisResult analyze(const std::vector<Deal>& deals) const;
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

// analysis.json as the pipeline writes it: two-space indent, the eight keys
// and every record's fields in declared order ("buy" before "sell" inside
// direction_bias), no final line feed.
std::string analysis_json(const AnalysisResult& result);
// Writes analysis_json into `path`, replacing the file whole (a reader never
// sees half of it). Throws Error with the OS's message.
void write_analysis_json(const std::string& path, const AnalysisResult& result);

}  // namespace pellonex::analytics
