// The extended analytics of the deal analyzer: costs, efficiency, volume,
// profit distribution, time of day and week, grid layer and hold time. Each
// runs in one pass over the deals (a sort only for the median), so a report
// of 100,000 deals costs no more than reading it.
//
// Several sums start from -0.0 on purpose: over no values they stay -0.0,
// which the answers show as such (a bucket without deals has total -0.0).
#include "analytics/analyze.h"

#include "analytics/position_matching.h"
#include "support/numbers.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace pellonex::analytics {
namespace {

constexpr double kNegativeZero = -0.0;

// Pearson correlation of the pairs (x(e), y(e)); 0.0 for fewer than two
// pairs or when the variances' product is not positive.
template <typename E, typename X, typename Y>
double pearson(const std::vector<E>& elements, X x, Y y) {
  double sx = 0.0, sy = 0.0, sxy = 0.0, sxx = 0.0, syy = 0.0;
  for (const E& e : elements) {
    const double a = x(e), b = y(e);
    sx += a;
    sy += b;
    sxy += a * b;
    sxx += a * a;
    syy += b * b;
  }
  const double n = static_cast<double>(elements.size());
  const double q = (n * sxx - sx * sx) * (n * syy - sy * sy);
  if (elements.size() < 2 || !(q > 0.0)) return 0.0;
  return (n * sxy - sx * sy) / std::sqrt(q);
}

// Percentage of wins with one decimal.
double win_rate(std::int32_t wins, std::int32_t trades) {
  if (trades <= 0) return 0.0;
  return std::round(static_cast<double>(wins) / trades * 1000.0) / 10.0;
}

struct Range {
  const char* label;
  double min;  // inclusive
  double max;  // exclusive
  bool holds(double v) const { return min <= v && v < max; }
};

constexpr std::array<Range, 6> kVolumeRanges = {{
    {"0.0-0.1 lots", 0.0, 0.1},
    {"0.1-0.5 lots", 0.1, 0.5},
    {"0.5-1.0 lots", 0.5, 1.0},
    {"1.0-2.0 lots", 1.0, 2.0},
    {"2.0-5.0 lots", 2.0, 5.0},
    {"5.0+ lots", 5.0, 999.0},
}};

constexpr std::array<Range, 8> kProfitRanges = {{
    {"Loss $500+", -999999.0, -500.0},
    {"Loss $200-500", -500.0, -200.0},
    {"Loss $50-200", -200.0, -50.0},
    {"Loss $0-50", -50.0, 0.0},
    {"Win $0-50", 0.0, 50.0},
    {"Win $50-200", 50.0, 200.0},
    {"Win $200-500", 200.0, 500.0},
    {"Win $500+", 500.0, 999999.0},
}};

constexpr std::array<Range, 6> kHoldRanges = {{
    {"< 15 min", 0.0, 15.0},
    {"15-60 min", 15.0, 60.0},
    {"1-4 hours", 60.0, 240.0},
    {"4-24 hours", 240.0, 1440.0},
    {"1-7 days", 1440.0, 10080.0},
    {"> 7 days", 10080.0, 999999.0},
}};

constexpr std::array<const char*, 7> kDayNames = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

// Deals falling into each range of a table: how many and their profit.
template <size_t N>
struct RangeTally {
  explicit RangeTally(const std::array<Range, N>& ranges) : ranges(ranges) { totals.fill(kNegativeZero); }
  void add(double key, double profit) {
    for (size_t i = 0; i < N; ++i) {
      if (!ranges[i].holds(key)) continue;
      ++counts[i];
      totals[i] += profit;
      return;  // the ranges do not overlap
    }
  }
  const std::array<Range, N>& ranges;
  std::array<std::int32_t, N> counts{};
  std::array<double, N> totals{};
};

// The mean of a tally's profits, 0.0 over none.
double average(double total, std::int32_t count) { return count > 0 ? round2(total / count) : 0.0; }

struct Tally {
  std::int32_t trades = 0;
  std::int32_t wins = 0;
  double total = 0.0;
  void add(double profit) {
    ++trades;
    total += profit;
    if (profit > 0.0) ++wins;
  }
};

// Index of the greatest value, the last of equals; of the smallest, the first.
template <typename R>
std::pair<size_t, size_t> best_and_worst(const std::vector<R>& rows) {
  size_t best = 0, worst = 0;
  for (size_t i = 1; i < rows.size(); ++i) {
    if (rows[i].total_pnl >= rows[best].total_pnl) best = i;
    if (rows[i].total_pnl < rows[worst].total_pnl) worst = i;
  }
  return {best, worst};
}

}  // namespace

// ---- the hold-time pairing ----

std::vector<HeldPosition> DealAnalyzer::held_positions(const std::vector<Deal>& deals) {
  std::vector<HeldPosition> out;
  for (const MatchedPosition& m : match_positions(deals, PairingTimes::kReadable))
    out.push_back({static_cast<double>(*m.closed_at - *m.opened_at) / 60.0, m.closing->profit});
  return out;
}

// ---- costs ----

CostAnalysis DealAnalyzer::cost_analysis(const std::vector<Deal>& deals) const {
  double commission = kNegativeZero, swap = kNegativeZero, gross = kNegativeZero;
  std::int64_t closing = 0, wins_before_costs = 0, wins_after_costs = 0;
  for (const Deal& d : deals) {
    commission += std::fabs(d.commission);
    swap += std::fabs(d.swap);
    if (d.profit > 0.0) gross += d.profit;
    if (!is_closing_deal(d)) continue;
    ++closing;
    // A deal's profit leaves its commission and swap out (the balance moves
    // by all three), so the costs come off the profit, with their signs: a
    // credited swap can turn a loss into a win.
    if (d.profit > 0.0) ++wins_before_costs;
    if (d.profit + d.commission + d.swap > 0.0) ++wins_after_costs;
  }

  CostAnalysis r;
  r.total_commission = round2(commission);
  r.total_swap = round2(swap);
  r.net_profit_before_costs = round2(gross);
  if (gross > 0.0) {
    r.commission_pct_of_profit = std::round(commission / gross * 10000.0) / 100.0;
    r.swap_pct_of_profit = std::round(swap / gross * 10000.0) / 100.0;
  }
  if (closing > 0) {
    const double k = static_cast<double>(closing);
    r.avg_commission_per_trade = round2(commission / k);
    r.avg_swap_per_trade = round2(swap / k);
    const double before = static_cast<double>(wins_before_costs) / k * 100.0;
    const double after = static_cast<double>(wins_after_costs) / k * 100.0;
    r.cost_impact_on_win_rate = round2(before - after);
  }
  return r;
}

// ---- efficiency ----

EfficiencyAnalysis DealAnalyzer::efficiency_analysis(const std::vector<Deal>& deals) const {
  std::int64_t closed = 0;
  double profit = kNegativeZero;
  std::optional<std::int64_t> earliest, latest;
  std::int64_t parsed_times = 0;
  for (const Deal& d : deals) {
    if (is_closed_deal(d)) {
      ++closed;
      profit += d.profit;
    }
    auto t = parse_datetime(d.time);
    if (!t) continue;
    const std::int64_t at = civil_to_unix(*t);
    ++parsed_times;
    earliest = earliest ? std::min(*earliest, at) : at;
    latest = latest ? std::max(*latest, at) : at;
  }
  EfficiencyAnalysis r;
  if (closed == 0) return r;

  // Only time actually held counts: a position closed in its opening second
  // adds nothing, and one closed before it opened (a list out of time
  // order) takes nothing away.
  double held_minutes = 0.0;
  for (const HeldPosition& p : held_positions(deals))
    if (p.minutes > 0.0) held_minutes += p.minutes;

  // The calendar span in whole days; a run shorter than two days counts as one.
  double days = 1.0;
  if (parsed_times >= 2) {
    const std::int64_t whole_days = (*latest - *earliest) / 86400;
    if (whole_days >= 2) days = static_cast<double>(whole_days);
  }

  const double n = static_cast<double>(closed);
  const double hours = held_minutes / 60.0;
  if (hours > 0.0) {
    r.profit_per_hour = round2(profit / hours);
    r.profit_per_trade_hour = round2(profit / hours / n);
  }
  r.profit_per_day = round2(profit / days);
  r.avg_trade_duration_hours = round1(held_minutes / n / 60.0);
  r.annualized_return_pct = round1((std::pow(1.0 + profit / 10000.0 / days, 365.0) - 1.0) * 100.0);
  r.trades_per_day = round1(n / days);
  return r;
}

// ---- volume ----

VolumeAnalysis DealAnalyzer::volume_analysis(const std::vector<Deal>& deals) const {
  std::vector<const Deal*> closed;
  for (const Deal& d : deals)
    if (is_closed_deal(d)) closed.push_back(&d);
  VolumeAnalysis r;
  if (closed.empty()) return r;

  r.correlation_with_profit = round3(
      pearson(closed, [](const Deal* d) { return d->volume; }, [](const Deal* d) { return d->profit; }));
  RangeTally tally(kVolumeRanges);
  for (const Deal* d : closed) tally.add(d->volume, d->profit);
  for (size_t i = 0; i < kVolumeRanges.size(); ++i) {
    const Range& range = kVolumeRanges[i];
    r.by_volume_bucket.push_back({range.label, range.min, range.max, tally.counts[i],
                                  average(tally.totals[i], tally.counts[i]), round2(tally.totals[i])});
  }
  return r;
}

// ---- profit distribution ----

ProfitDistribution DealAnalyzer::profit_distribution(const std::vector<Deal>& deals) const {
  ProfitDistribution r;
  // Sums of the six size classes.
  double small_win = 0.0, medium_win = 0.0, large_win = 0.0;
  double small_loss = 0.0, medium_loss = 0.0, large_loss = 0.0;
  RangeTally tally(kProfitRanges);
  for (const Deal& d : deals) {
    if (!is_closed_deal(d)) continue;
    const double p = d.profit;
    if (p > 0.0) {
      if (p < 50.0) {
        ++r.small_wins;
        small_win += p;
      } else if (p < 200.0) {
        ++r.medium_wins;
        medium_win += p;
      } else {
        ++r.large_wins;
        large_win += p;
      }
    } else {
      const double size = std::fabs(p);
      if (size < 50.0) {
        ++r.small_losses;
        small_loss += p;
      } else if (size < 200.0) {
        ++r.medium_losses;
        medium_loss += p;
      } else {
        ++r.large_losses;
        large_loss += p;
      }
    }
    tally.add(p, p);
  }
  r.small_win_pnl = round2(small_win);
  r.medium_win_pnl = round2(medium_win);
  r.large_win_pnl = round2(large_win);
  r.small_loss_pnl = round2(small_loss);
  r.medium_loss_pnl = round2(medium_loss);
  r.large_loss_pnl = round2(large_loss);
  for (size_t i = 0; i < kProfitRanges.size(); ++i) {
    if (tally.counts[i] == 0) continue;
    const Range& range = kProfitRanges[i];
    r.buckets.push_back({range.label, range.min, range.max, tally.counts[i], round2(tally.totals[i])});
  }
  return r;
}

// ---- time of day and week ----

TimePerformance DealAnalyzer::time_performance(const std::vector<Deal>& deals) const {
  std::array<Tally, 24> hours{};
  std::array<Tally, 7> days{};
  for (const Deal& d : deals) {
    if (!is_closed_deal(d)) continue;
    auto t = parse_datetime(d.time);
    if (!t) continue;
    hours[static_cast<size_t>(t->hour)].add(d.profit);
    days[static_cast<size_t>(weekday_monday0(t->year, t->month, t->day))].add(d.profit);
  }

  TimePerformance r;
  for (size_t h = 0; h < hours.size(); ++h) {
    const Tally& t = hours[h];
    if (t.trades == 0) continue;
    r.by_hour.push_back({static_cast<std::int32_t>(h), t.trades, t.wins, round2(t.total), win_rate(t.wins, t.trades)});
  }
  for (size_t day = 0; day < days.size(); ++day) {
    const Tally& t = days[day];
    if (t.trades == 0) continue;
    r.by_day.push_back({kDayNames[day], static_cast<std::int32_t>(day), t.trades, t.wins, round2(t.total),
                        win_rate(t.wins, t.trades)});
  }
  if (!r.by_hour.empty()) {
    auto [best, worst] = best_and_worst(r.by_hour);
    r.best_hour = r.by_hour[best].hour;
    r.worst_hour = r.by_hour[worst].hour;
  }
  if (!r.by_day.empty()) {
    auto [best, worst] = best_and_worst(r.by_day);
    r.best_day = r.by_day[best].day;
    r.worst_day = r.by_day[worst].day;
  }
  return r;
}

// ---- grid layers ----

std::vector<LayerPerformance> DealAnalyzer::layer_performance(const std::vector<Deal>& deals) const {
  struct LayerTally {
    Tally deals;
    double volume = 0.0;
  };
  std::map<std::int32_t, LayerTally> layers;  // ascending by layer
  for (const Deal& d : deals) {
    if (!is_closed_deal(d)) continue;
    LayerTally& t = layers[extract_layer(d.comment)];
    t.deals.add(d.profit);
    t.volume += d.volume;
  }
  std::vector<LayerPerformance> out;
  out.reserve(layers.size());
  for (const auto& [layer, t] : layers) {
    const std::int32_t n = t.deals.trades;
    out.push_back({layer, n, t.deals.wins, round2(t.deals.total), win_rate(t.deals.wins, n),
                   n > 0 ? round4(t.volume / n) : 0.0, n > 0 ? round2(t.deals.total / n) : 0.0});
  }
  return out;
}

// ---- hold time ----

HoldTimeAnalysis DealAnalyzer::hold_time_analysis(const std::vector<Deal>& deals) const {
  const std::vector<HeldPosition> held = held_positions(deals);
  HoldTimeAnalysis r;
  if (held.empty()) return r;

  std::vector<double> minutes;
  minutes.reserve(held.size());
  double sum = 0.0;
  for (const HeldPosition& p : held) {
    minutes.push_back(p.minutes);
    sum += p.minutes;
  }
  const size_t n = held.size();
  r.avg_hold_minutes = round1(sum / static_cast<double>(n));
  // For an even count this is the upper of the two middle values.
  std::nth_element(minutes.begin(), minutes.begin() + static_cast<std::ptrdiff_t>(n / 2), minutes.end());
  r.median_hold_minutes = round1(minutes[n / 2]);
  r.correlation_with_profit = round3(
      pearson(held, [](const HeldPosition& p) { return p.minutes; }, [](const HeldPosition& p) { return p.profit; }));

  RangeTally tally(kHoldRanges);
  for (const HeldPosition& p : held) tally.add(p.minutes, p.profit);
  for (size_t i = 0; i < kHoldRanges.size(); ++i) {
    const Range& range = kHoldRanges[i];
    r.buckets.push_back({range.label, range.min, range.max, tally.counts[i], average(tally.totals[i], tally.counts[i]),
                         round2(tally.totals[i])});
  }
  return r;
}

}  // namespace pellonex::analytics
