/*
 * Turns a deal list into the eight record sets of AnalysisResult and prints them as one JSON
 * document. The analytics each scan the same list and read nothing of one another's results, so
 * analyze could call them in another order. The helpers at the top supply shared keys: parsed
 * times group deals by month and order events, while extract_date only cuts text for display and
 * day counts. List order carries meaning: the drawdown, loss-run and streak scans take the deals
 * as they come, whereas concurrent_peak first puts its events in time order.
 */
#include "analytics/analyze.h"

#include "analytics/position_matching.h"
#include "support/fs.h"
#include "support/json_stream.h"
#include "support/numbers.h"
#include "support/text.h"
#include "support/unicode_regex.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>

namespace pellonex::analytics {
namespace {

constexpr double kDrawdownThresholdPct = 1.0;
constexpr size_t kMaxDrawdownEvents = 10;
constexpr size_t kMaxLossSequences = 5;
constexpr std::uint64_t kAnalysisTopLosses = 10;

const RE2& layer_regex() {
  // White space may stand before the "#" but not after it: "Layer #3" and "layer3" match, "Layer #
  // 3" does not.
  static const RE2 re(unicode_pattern("[Ll]ayer\\s*#?(\\d+)"), report_regex_options());
  return re;
}

// Whole days from one "%Y-%m-%d" date text to another; none when either
// does not parse.
std::optional<std::int32_t> day_difference(std::string_view from, std::string_view to) {
  auto a = parse_civil(from, "%Y-%m-%d");
  auto b = parse_civil(to, "%Y-%m-%d");
  if (!a || !b) return std::nullopt;
  // Subtracting day numbers takes care of month ends and leap years: 2024-02-28 to 2024-03-01 is
  // 2. The result is negative when `to` is the earlier date.
  return static_cast<std::int32_t>(days_from_civil(b->year, b->month, b->day) -
                                   days_from_civil(a->year, a->month, a->day));
}

}  // namespace

// ---- time and layer keys ----

std::optional<CivilTime> DealAnalyzer::parse_datetime(std::string_view text) {
  std::string_view kept = trim(text);
  // Both formats fill exactly 19 characters, so this drops a tail such as fractions of a second; a
  // shorter text stays whole.
  kept = kept.substr(0, 19);
  if (auto t = parse_civil(kept, "%Y.%m.%d %H:%M:%S")) return t;
  return parse_civil(kept, "%Y-%m-%d %H:%M:%S");
}

std::optional<std::int64_t> DealAnalyzer::parse_seconds(std::string_view text) {
  auto t = parse_datetime(text);
  if (!t) return std::nullopt;
  return civil_to_unix(*t);
}

std::string DealAnalyzer::extract_date(std::string_view text) {
  // Returns before the replacement below, so a short "2024.1.2" keeps its dots.
  if (text.size() < 10) return std::string(text);
  // A cut inside a character keeps the text valid UTF-8 by stopping before it.
  std::string date(truncate_utf8(text, 10));
  std::replace(date.begin(), date.end(), '.', '-');
  return date;
}

std::int32_t DealAnalyzer::extract_layer(std::string_view comment) {
  // Most comments name no layer; skip the search for them.
  if (comment.find("ayer") == std::string_view::npos) return 0;
  re2::StringPiece digits;
  if (!RE2::PartialMatch(re2::StringPiece(comment.data(), comment.size()), layer_regex(), &digits)) return 0;
  return parse_i32(std::string_view(digits.data(), digits.size())).value_or(0);
}

// ---- monthly results ----

std::vector<MonthlyPnl> DealAnalyzer::monthly_pnl(const std::vector<Deal>& deals) const {
  struct Month {
    double sum = 0.0;
    std::int32_t trades = 0;
  };
  // Keyed by year * 100 + month, which orders like the "%Y-%m" text.
  std::map<int, Month> months;
  for (const Deal& d : deals) {
    // Deals with zero profit are left out of the trade count too, so a month holding only such
    // deals gets no row.
    if (!(d.entry.empty() || is_closing_deal(d)) || d.profit == 0.0 || d.time.empty()) continue;
    auto t = parse_datetime(d.time);
    if (!t) continue;
    Month& m = months[t->year * 100 + t->month];
    m.sum += d.profit;
    ++m.trades;
  }
  std::vector<MonthlyPnl> out;
  out.reserve(months.size());
  // The key splits back into its parts: 202403 / 100 is 2024 and 202403 % 100 is 3, giving
  // "2024-03". The last field tests the unrounded sum, so a sum of -0.001 is still marked false.
  for (const auto& [key, m] : months)
    out.push_back({fmt::format("{:04}-{:02}", key / 100, key % 100), round2(m.sum), m.trades, m.sum >= 0.0});
  return out;
}

// ---- drawdown episodes ----

std::vector<DrawdownEvent> DealAnalyzer::reconstruct_dd_events(const std::vector<Deal>& deals) const {
  // The points borrow their time and comment text from `deals` and must not outlive it.
  std::vector<BalancePoint> points;
  double peak = 0.0;
  for (const Deal& d : deals) {
    // Only positive balances enter the curve, which keeps `peak` above zero for the division
    // below.
    if (!(d.balance > 0.0)) continue;
    // Raised before the drawdown is taken, so a new high has drawdown 0 and none is negative. With
    // a peak of 10000, a balance of 9700 gives 3.0.
    peak = std::max(peak, d.balance);
    points.push_back({d.time, d.balance, (peak - d.balance) / peak * 100.0, d.profit, d.comment});
  }

  std::vector<DrawdownEvent> events;
  auto keep = [&](DrawdownEvent e) {
    // Tests the depth after build_dd_event has rounded it: an episode 1.004 deep opens in the
    // scan, rounds to 1.00 and is dropped here.
    if (e.peak_dd_pct > kDrawdownThresholdPct) events.push_back(std::move(e));
  };
  bool inside = false;
  // Indexes into `points`, meaningful only while `inside` is true.
  size_t start = 0, deepest = 0;
  // The empty case is split off because size() - 1 would wrap around.
  const size_t last = points.empty() ? 0 : points.size() - 1;
  for (size_t i = 0; i < points.size(); ++i) {
    double dd = points[i].drawdown_pct;
    if (!inside) {
      if (!(dd > kDrawdownThresholdPct)) continue;
      inside = true;
      start = deepest = i;
      // An episode that opens on the final point must be stored now, as no later pass will do it.
      if (i == last) keep(build_dd_event(points, start, deepest, false, 0));
      continue;
    }
    // Both comparisons are strict, so a drawdown of exactly 1.0 neither opens nor ends an episode.
    // Recovery means falling below the threshold, not regaining the old high.
    if (dd < kDrawdownThresholdPct) {
      keep(build_dd_event(points, start, deepest, true, i));
      inside = false;
      continue;
    }
    // The deepest point so far; the later one wins a tie.
    if (dd >= points[deepest].drawdown_pct) deepest = i;
    // Still under water at the end of the list: the episode is stored as unrecovered, and the 0
    // passed as recovery index is not read.
    if (i == last) keep(build_dd_event(points, start, deepest, false, 0));
  }

  std::stable_sort(events.begin(), events.end(),
                   [](const DrawdownEvent& a, const DrawdownEvent& b) { return a.peak_dd_pct > b.peak_dd_pct; });
  if (events.size() > kMaxDrawdownEvents) events.resize(kMaxDrawdownEvents);
  return events;
}

// `peak` is the index of the deepest drawdown, not of the balance high, and `recovery` is read
// only when `recovered` is set. Duration runs to the deepest point: start on January 2, deepest on
// the 5th and recovery on the 9th give duration_days 3 and recovery_days 7.
DrawdownEvent DealAnalyzer::build_dd_event(const std::vector<BalancePoint>& points, size_t start, size_t peak,
                                           bool recovered, size_t recovery) const {
  DrawdownEvent e;
  e.start_date = extract_date(points[start].time);
  e.end_date = extract_date(points[peak].time);
  e.peak_dd_pct = round2(points[peak].drawdown_pct);
  if (recovered) {
    e.recovery_date = extract_date(points[recovery].time);
    e.recovery_days = day_difference(e.start_date, *e.recovery_date);
  }
  // Unreadable dates give 0 here, while recovery_days stays without a value.
  e.duration_days = day_difference(e.start_date, e.end_date).value_or(0);
  return e;
}

// ---- losses ----

std::vector<LossEntry> DealAnalyzer::top_losses(const std::vector<Deal>& deals, std::uint64_t limit) const {
  std::vector<LossEntry> out;
  if (limit == 0) return out;
  // Rank (rounded loss, deal) pairs and build entries for the kept ones only.
  std::vector<std::pair<double, const Deal*>> losses;
  for (const Deal& d : deals)
    if (d.profit < 0.0) losses.emplace_back(round2(d.profit), &d);
  // Losses are negative, so ascending order puts -50 before -20. Deals equal after rounding keep
  // their list order.
  std::stable_sort(losses.begin(), losses.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  if (losses.size() > limit) losses.resize(static_cast<size_t>(limit));
  out.reserve(losses.size());
  for (const auto& [loss, d] : losses)
    out.push_back({extract_date(d->time), loss, d->comment, extract_layer(d->comment), d->volume});
  return out;
}

std::vector<LossSequence> DealAnalyzer::loss_sequences(const std::vector<Deal>& deals) const {
  std::vector<LossSequence> out;
  const Deal* first = nullptr;
  const Deal* previous = nullptr;
  std::int32_t length = 0;
  double sum = 0.0;
  // Ends the current run, storing it only from two losses up. The deal pointers need no reset,
  // since the next run sets both before they are read again.
  auto close_run = [&] {
    if (length >= 2) out.push_back({length, round2(sum), extract_date(first->time), extract_date(previous->time)});
    length = 0;
    sum = 0.0;
  };
  for (const Deal& d : deals) {
    // Skipped deals do not interrupt a run; only a closed deal without a loss does.
    if (!is_closed_deal(d)) continue;
    if (d.profit < 0.0) {
      if (length == 0) first = &d;
      ++length;
      sum += d.profit;
      previous = &d;
    } else {
      // A closed deal with zero profit ends the run here, whereas streak_analysis counts it
      // towards a loss streak. Profits -5, -3, 4, -2 leave one sequence of length 2 and total -8.
      close_run();
    }
  }
  // A run that reaches the end of the list has no later deal to close it.
  close_run();
  std::stable_sort(out.begin(), out.end(),
                   [](const LossSequence& a, const LossSequence& b) { return a.total_loss < b.total_loss; });
  if (out.size() > kMaxLossSequences) out.resize(kMaxLossSequences);
  return out;
}

// ---- positions ----

std::vector<PositionPair> DealAnalyzer::position_pairs(const std::vector<Deal>& deals) const {
  std::vector<PositionPair> out;
  for (const MatchedPosition& m : match_positions(deals, PairingTimes::kAny)) {
    // Without both times there is no holding time to report.
    if (!m.opened_at || !m.closed_at) continue;
    const Deal& d = *m.closing;
    // Apart from the minutes held, every value comes from the closing deal, including the layer. A
    // gap of 90 seconds becomes 1.5 minutes.
    out.push_back({d.time, d.deal_type, d.profit, d.volume, extract_layer(d.comment),
                   round1(static_cast<double>(*m.closed_at - *m.opened_at) / 60.0), d.comment, d.magic.value_or(""),
                   d.order});
  }
  return out;
}

DirectionBias DealAnalyzer::direction_bias(const std::vector<Deal>& deals) const {
  struct Counter {
    std::int32_t trades = 0, wins = 0;
    double sum = 0.0;
  };
  Counter buy, sell;
  for (const Deal& d : deals) {
    if (!is_closed_deal(d)) continue;
    Counter* c = lower_equals(d.deal_type, "buy") ? &buy : lower_equals(d.deal_type, "sell") ? &sell : nullptr;
    // Deals of another type count for neither side.
    if (!c) continue;
    ++c->trades;
    c->sum += d.profit;
    if (d.profit > 0.0) ++c->wins;
  }
  DirectionBias out;
  for (auto [name, c] : {std::pair{"buy", buy}, std::pair{"sell", sell}}) {
    // Leaves a side without trades out of the map and keeps the divisions below from dividing by
    // zero.
    if (c.trades <= 0) continue;
    // Scaling by 1000 and dividing by 10 keeps one decimal: 2 wins in 3 trades give 666.67,
    // rounded to 667, so 66.7. Zero-profit trades count in the divisor but not as wins.
    out[name] = {c.trades, std::round(static_cast<double>(c.wins) / c.trades * 1000.0) / 10.0, round2(c.sum),
                 round2(c.sum / c.trades)};
  }
  return out;
}

StreakAnalysis DealAnalyzer::streak_analysis(const std::vector<Deal>& deals) const {
  StreakAnalysis s;
  std::int32_t win_run = 0, loss_run = 0;
  // The deals that began the current runs; dates are made only when shown.
  const Deal* win_began = nullptr;
  const Deal* loss_began = nullptr;
  const Deal* last = nullptr;
  for (const Deal& d : deals) {
    if (!is_closed_deal(d)) continue;
    last = &d;
    if (d.profit > 0.0) {
      if (win_run == 0) win_began = &d;
      ++win_run;
      // Strictly greater, so the earliest of several equally long streaks keeps its dates. The end
      // date moves on with each deal that extends the record.
      if (win_run > s.max_win_streak) {
        s.max_win_streak = win_run;
        s.max_win_start = extract_date(win_began->time);
        s.max_win_end = extract_date(d.time);
      }
      // Each branch clears the other's counter, so at most one run is above zero at a time.
      loss_run = 0;
    } else {
      if (loss_run == 0) loss_began = &d;
      ++loss_run;
      if (loss_run > s.max_loss_streak) {
        s.max_loss_streak = loss_run;
        s.max_loss_start = extract_date(loss_began->time);
        s.max_loss_end = extract_date(d.time);
      }
      win_run = 0;
    }
  }
  if (!last) return s;
  // The last closed deal tells which counter is still running; the test must match the one in the
  // loop, where zero profit falls on the loss side.
  if (last->profit > 0.0) {
    s.current_streak = win_run;
    s.current_streak_type = "win";
  } else {
    s.current_streak = loss_run;
    s.current_streak_type = "loss";
  }
  return s;
}

ConcurrentPeak DealAnalyzer::concurrent_peak(const std::vector<Deal>& deals) const {
  struct Event {
    std::int64_t at;
    int step;
    const Deal* deal;
  };
  std::vector<Event> events;
  for (const Deal& d : deals) {
    // Closing is tested first, so a deal that passes both tests counts as -1.
    int step = is_closing_deal(d) ? -1 : is_opening_deal(d) ? 1 : 0;
    if (step == 0) continue;
    auto at = parse_seconds(d.time);
    if (!at) continue;
    events.push_back({*at, step, &d});
  }
  // Compares times only; with the stable sort, deals of the same second keep their list order, and
  // that order decides whether a close frees its place before an open takes one.
  auto earlier = [](const Event& a, const Event& b) { return a.at < b.at; };
  if (!std::is_sorted(events.begin(), events.end(), earlier))  // report order usually is time order
    std::stable_sort(events.begin(), events.end(), earlier);
  ConcurrentPeak peak;
  std::int32_t open = 0;
  for (const Event& e : events) {
    std::int32_t n = open + e.step;
    // A close whose opening was not counted must not push the level below zero and hide later
    // opens: steps -1, +1, +1 reach 2, not 1.
    open = std::max(n, 0);
    // Strictly greater, so the time stays that of the first deal to reach the peak.
    if (n > peak.peak_open) {
      peak.peak_open = n;
      peak.peak_time = e.deal->time;
    }
  }
  return peak;
}

AnalysisResult DealAnalyzer::analyze(const std::vector<Deal>& deals, const Metrics&) const { return analyze(deals); }

AnalysisResult DealAnalyzer::analyze(const std::vector<Deal>& deals) const {
  AnalysisResult r;
  r.monthly = monthly_pnl(deals);
  r.dd_events = reconstruct_dd_events(deals);
  r.top_losses = top_losses(deals, kAnalysisTopLosses);
  r.loss_sequences = loss_sequences(deals);
  r.position_pairs = position_pairs(deals);
  r.direction_bias = direction_bias(deals);
  r.streak_analysis = streak_analysis(deals);
  r.concurrent_peak = concurrent_peak(deals);
  return r;
}

// ---- analysis.json ----

namespace {

// An empty list still writes its key, with an empty array.
template <typename R>
void write_list(PrettyJsonStream& w, std::string_view key, const std::vector<R>& records) {
  w.key(key);
  w.begin_array();
  for (const R& r : records) write_record(w, r);
  w.end_array();
}

}  // namespace

// Keys appear in the order of the calls below, so moving a call changes the layout of the file.
std::string analysis_json(const AnalysisResult& r) {
  std::string out;
  PrettyJsonStream w(out);
  w.begin_object();
  write_list(w, "monthly", r.monthly);
  write_list(w, "dd_events", r.dd_events);
  write_list(w, "top_losses", r.top_losses);
  write_list(w, "loss_sequences", r.loss_sequences);
  write_list(w, "position_pairs", r.position_pairs);
  w.key("direction_bias");
  // A map rather than a list, so each deal type becomes a key; without closed buy or sell deals
  // the object is empty.
  w.begin_object();
  for (const auto& [type, stats] : r.direction_bias) {
    w.key(type);
    write_record(w, stats);
  }
  w.end_object();
  w.key("streak_analysis");
  write_record(w, r.streak_analysis);
  w.key("concurrent_peak");
  write_record(w, r.concurrent_peak);
  w.end_object();
  return out;
}

void write_analysis_json(const std::string& path, const AnalysisResult& result) {
  // The whole text is built before the writer is called, so a failure while building it leaves the
  // file untouched.
  write_file_atomic(path, analysis_json(result));
}

}  // namespace pellonex::analytics
