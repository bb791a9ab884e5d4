// The nine headline figures of a tester report and their metrics.json form.
#pragma once

#include "support/json.h"

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace pellonex {

struct Metrics {
  double net_profit = 0.0;
  double profit_factor = 0.0;
  double max_dd_pct = 0.0;  // the percentage of the Equity Drawdown Maximal row
  double sharpe_ratio = 0.0;
  std::int32_t total_trades = 0;
  double recovery_factor = 0.0;
  double win_rate_pct = 0.0;  // the percentage of the Profit Trades (% of total) row
  double gross_profit = 0.0;
  double gross_loss = 0.0;  // with the sign the report shows

  bool operator==(const Metrics&) const = default;

  // The summary table of a report's text; none when it holds no usable trade
  // count (no Total Trades row, or a count that is negative or unreadable).
  // A count of 0 is a run that placed no trades: its figures as read.
  // Other figures that are missing or unreadable are 0.0.
  static std::optional<Metrics> from_html(std::string_view report_text);

  // metrics.json: pretty, keys in declared order, no final line feed.
  std::string to_pretty_json() const;

  // The strict reader of metrics.json. Throws Error with the reader's
  // message and position ("missing field `gross_loss` at line 10 column 1").
  // Accepts an object with all nine keys (others ignored) or an array of
  // nine values in declared order.
  static Metrics from_json(std::string_view text);
};

// Each field with its metrics.json key, in declared order; the record may be
// const (writing) or not (reading).
template <typename M, typename F>
  requires std::same_as<std::remove_const_t<M>, Metrics>
void visit_fields(M& m, F&& f) {
  f("net_profit", m.net_profit);
  f("profit_factor", m.profit_factor);
  f("max_dd_pct", m.max_dd_pct);
  f("sharpe_ratio", m.sharpe_ratio);
  f("total_trades", m.total_trades);
  f("recovery_factor", m.recovery_factor);
  f("win_rate_pct", m.win_rate_pct);
  f("gross_profit", m.gross_profit);
  f("gross_loss", m.gross_loss);
}

}  // namespace pellonex
