// The extended analytics: costs, efficiency, volume, profit distribution,
// time of day and week, grid layer and hold time.
#include "analytics/analyze.h"

#include <gtest/gtest.h>

#include <cmath>

namespace pellonex::analytics {
namespace {

// Every member has an initializer, so a case names only the fields it needs.
struct DealSpec {
  // The cases fill these fields by position: time, entry, profit, order, volume, commission, swap,
  // comment. Swapping two fields of the same type would still compile and would silently change
  // what the cases mean.
  std::string time{};
  std::string entry{};
  double profit = 0.0;
  std::string order{};
  // A deal that names no volume falls in the 0.1-0.5 lots bucket, whose lower bound is inclusive.
  double volume = 0.1;
  // Costs are signed as seen from the account: a negative commission or swap is a charge, a
  // positive swap a credit.
  double commission = 0.0;
  double swap = 0.0;
  std::string comment{};
};

Deal make(const DealSpec& s) {
  Deal d;
  d.time = s.time;
  d.entry = s.entry;
  d.profit = s.profit;
  d.order = s.order;
  d.volume = s.volume;
  d.commission = s.commission;
  d.swap = s.swap;
  d.comment = s.comment;
  // The direction is the same for each deal built here, so no expected value in these tests
  // depends on a mix of buys and sells.
  d.deal_type = "buy";
  return d;
}

// Keeps the order in which the specs are listed. The pairing of openings and closings depends on
// that order, and some cases list deals out of time order on purpose.
std::vector<Deal> make_all(std::initializer_list<DealSpec> specs) {
  std::vector<Deal> deals;
  for (const DealSpec& s : specs) deals.push_back(make(s));
  return deals;
}

// The order stays empty and no opening goes with it, so such a deal counts as closed but yields no
// hold time. Volume is 0.1 and costs are zero unless the test changes them.
Deal closed_at(std::string time, double profit) { return make({std::move(time), "out", profit}); }

// Comparing the written JSON checks key names, key order and rounding in one go. It also tells
// -0.0 from 0.0, which EXPECT_EQ on two doubles treats as equal.
template <typename R>
std::string text(const R& result) {
  return dump_compact(analytic_json<Json>(result));
}

// Shared by the tests. Being const, it admits only const or static member functions, so no test
// can configure it for the next.
const DealAnalyzer analyzer;

TEST(ExtendedAnalytics, EmptyDealList) {
  const std::vector<Deal> none;
  // The totals here are -0.0 while the averages and percentages are 0.0. The text comparison makes
  // that sign part of the expected output.
  EXPECT_EQ(text(analyzer.cost_analysis(none)),
            R"({"avg_commission_per_trade":0.0,"avg_swap_per_trade":0.0,"commission_pct_of_profit":0.0,)"
            R"("cost_impact_on_win_rate":0.0,"net_profit_before_costs":-0.0,"swap_pct_of_profit":0.0,)"
            R"("total_commission":-0.0,"total_swap":-0.0})");
  EXPECT_EQ(text(analyzer.efficiency_analysis(none)),
            R"({"annualized_return_pct":0.0,"avg_trade_duration_hours":0.0,"profit_per_day":0.0,)"
            R"("profit_per_hour":0.0,"profit_per_trade_hour":0.0,"trades_per_day":0.0})");
  // With no deals the bucket list itself is empty; a single deal is enough to bring out the full
  // set of six rows, empty ones included. The hold-time analysis below behaves the same way.
  EXPECT_EQ(text(analyzer.volume_analysis(none)), R"({"by_volume_bucket":[],"correlation_with_profit":0.0})");
  EXPECT_EQ(text(analyzer.profit_distribution(none)),
            R"({"buckets":[],"large_loss_pnl":0.0,"large_losses":0,"large_win_pnl":0.0,"large_wins":0,)"
            R"("medium_loss_pnl":0.0,"medium_losses":0,"medium_win_pnl":0.0,"medium_wins":0,)"
            R"("small_loss_pnl":0.0,"small_losses":0,"small_win_pnl":0.0,"small_wins":0})");
  // Hour 0 is midnight and a real answer, so -1 stands for no hour; the day uses an empty string
  // instead.
  EXPECT_EQ(text(analyzer.time_performance(none)),
            R"({"best_day":"","best_hour":-1,"by_day":[],"by_hour":[],"worst_day":"","worst_hour":-1})");
  EXPECT_EQ(text(analyzer.layer_performance(none)), "[]");
  EXPECT_EQ(text(analyzer.hold_time_analysis(none)),
            R"({"avg_hold_minutes":0.0,"buckets":[],"correlation_with_profit":0.0,"median_hold_minutes":0.0})");
}

// ---- costs ----

TEST(ExtendedAnalytics, CostsAgainstGrossProfitAndWinRate) {
  // Ten closing deals: six winners, four losers; and an opening deal whose
  // costs count in the totals but not in the per-trade divisor.
  std::vector<Deal> deals;
  deals.push_back(make({"2024.01.02 10:00:00", "in", 0.0, "1", 0.1, -3.0, 0.0}));
  // Each winner keeps 10 - 0.5 - 0.25 = 9.25 after costs, so none of the six changes sides.
  for (int i = 0; i < 6; ++i) deals.push_back(make({"2024.01.02 11:00:00", "out", 10.0, "", 0.1, -0.5, -0.25}));
  deals.push_back(make({"2024.01.02 12:00:00", "out", -1.0, "", 0.1, -2.0, 0.0}));
  // The credited swap of 1.0 cancels the commission, leaving -10. In the swap total it still adds
  // 1.0, because magnitudes are summed.
  for (int i = 0; i < 3; ++i) deals.push_back(make({"2024.01.02 13:00:00", "out", -10.0, "", 0.1, -1.0, 1.0}));

  CostAnalysis c = analyzer.cost_analysis(deals);
  EXPECT_EQ(c.total_commission, 11.0);  // 3 + 6 * 0.5 + 2 + 3 * 1
  EXPECT_EQ(c.total_swap, 4.5);         // |swap|: 6 * 0.25 + 3 * 1
  // Only the gains are summed, 6 * 10. The losses of 31 do not reduce the figure, which is also
  // the base of both percentages below.
  EXPECT_EQ(c.net_profit_before_costs, 60.0);
  EXPECT_EQ(c.commission_pct_of_profit, 18.33);  // 11 / 60
  // 4.5 / 60, with the credited swaps counted like the charged ones.
  EXPECT_EQ(c.swap_pct_of_profit, 7.5);
  EXPECT_EQ(c.avg_commission_per_trade, 1.1);  // all deals' commission over the ten closings
  EXPECT_EQ(c.avg_swap_per_trade, 0.45);
  EXPECT_EQ(c.cost_impact_on_win_rate, 0.0);  // 60 % before costs and after
}

TEST(ExtendedAnalytics, CostImpactOnWinRateTakesTheCostsOffTheProfit) {
  // A deal's profit is before its commission and swap, as the tester reports
  // it: a win after costs is profit + commission + swap > 0.
  struct Case {
    const char* name;
    std::vector<Deal> deals;
    // Win rate before costs minus win rate after costs, in percentage points. A positive value
    // means that costs removed wins, a negative one that credits added some.
    double expected;
  } cases[] = {
      {"costs turn a win into a loss",
       make_all({{"2024.01.02 10:00:00", "out", 10.0, "1", 0.1, -1.0, 0.0},
                 {"2024.01.02 11:00:00", "out", 1.0, "2", 0.1, -0.7, -0.5},
                 {"2024.01.02 12:00:00", "out", -5.0, "3", 0.1, -1.0, 0.0},
                 {"2024.01.02 13:00:00", "out", -5.0, "4", 0.1, -1.0, 0.0}}),
       25.0},  // 50 % before, 25 % after
      {"a credited swap turns a loss into a win",
       make_all({{"2024.01.02 10:00:00", "out", 10.0, "1", 0.1, -1.0, 0.0},
                 {"2024.01.02 11:00:00", "out", -0.5, "2", 0.1, 0.0, 1.5},
                 {"2024.01.02 12:00:00", "out", -5.0, "3", 0.1, -1.0, 0.0},
                 {"2024.01.02 13:00:00", "out", -5.0, "4", 0.1, -1.0, 0.0}}),
       -25.0},  // 25 % before, 50 % after
      {"a loss with a charged swap stays a loss",
       make_all({{"2024.12.26 01:00:00", "out", -1.26, "159", 0.03, 0.0, -1.51},
                 {"2024.12.27 01:00:00", "out", 6.0, "161", 0.03, 0.0, 0.0}}),
       0.0},
      {"only closing deals count",
       make_all({{"2024.01.02 10:00:00", "in", 5.0, "1", 0.1, -9.0, 0.0},
                 {"2024.01.02 11:00:00", "out", 2.0, "2", 0.1, -1.0, 0.0},
                 {"2024.01.02 12:00:00", "out", 1.0, "3", 0.1, -1.5, 0.0}}),
       50.0},
  };
  // The deals that decide the cases are 1.0 - 0.7 - 0.5 = -0.2 (a win lost), -0.5 + 1.5 = 1.0 (a
  // win gained) and -1.26 - 1.51 = -2.77 (still a loss). Using the swap's magnitude in the third
  // would give +0.25 and a false win. In the last case, counting the opening deal would give 66.67
  // instead of 50.
  for (const auto& c : cases) EXPECT_EQ(analyzer.cost_analysis(c.deals).cost_impact_on_win_rate, c.expected) << c.name;
}

TEST(ExtendedAnalytics, CostsWithoutClosingDealsOrWithoutGains) {
  CostAnalysis opening_only = analyzer.cost_analysis(make_all({
      {"2024.01.02 10:00:00", "in", 5.0, "1", 0.1, -1.25, -0.5},
  }));
  EXPECT_EQ(opening_only.total_commission, 1.25);
  EXPECT_EQ(opening_only.total_swap, 0.5);
  // 1.25 / 5: the profit on an opening deal counts in the base of the percentage, although the
  // deal is not a closing.
  EXPECT_EQ(opening_only.commission_pct_of_profit, 25.0);
  // There are no closings to divide by, so the averages are 0 rather than a division by zero.
  EXPECT_EQ(opening_only.avg_commission_per_trade, 0.0);
  EXPECT_EQ(opening_only.avg_swap_per_trade, 0.0);
  EXPECT_EQ(opening_only.cost_impact_on_win_rate, 0.0);

  CostAnalysis losing = analyzer.cost_analysis(make_all({
      {"2024.01.02 10:00:00", "out", -5.0, "1", 0.1, -1.0, 0.0},
  }));
  // This check passes for either sign of zero, so the sign needs a check of its own.
  EXPECT_EQ(losing.net_profit_before_costs, 0.0);
  EXPECT_TRUE(std::signbit(losing.net_profit_before_costs));  // a sum over no gains is -0.0
  // With no gains the base is zero, and the percentage is given as 0 instead of infinity or NaN.
  EXPECT_EQ(losing.commission_pct_of_profit, 0.0);
  EXPECT_EQ(losing.swap_pct_of_profit, 0.0);
  EXPECT_EQ(losing.avg_commission_per_trade, 1.0);
}

// ---- the hold-time pairing ----

TEST(ExtendedAnalytics, HeldPositionsPairClosingsWithTheOpenTimeOfTheirOrder) {
  struct Case {
    const char* name;
    std::vector<Deal> deals;
    // One pair for each closing that found an opening, in the order of the closings. The first
    // case gives 30 minutes and 45 seconds, which is 30 + 45 / 60 = 30.75.
    std::vector<std::pair<double, double>> expected;  // minutes, profit
  } cases[] = {
      {"a match",
       make_all({{"2024.01.02 10:00:00", "in", 0.0, "A"}, {"2024.01.02 10:30:45", "out", 12.5, "A"}}),
       {{30.75, 12.5}}},
      {"a zero-profit closing leaves the position waiting",
       make_all({{"2024.01.02 10:00:00", "in", 0.0, "A"},
                 {"2024.01.02 10:10:00", "out", 0.0, "A"},
                 {"2024.01.02 10:20:00", "out", 5.0, "A"}}),
       {{20.0, 5.0}}},
      {"a closing in the same second holds 0 minutes and uses the position up",
       make_all({{"2024.01.02 10:00:00", "in", 0.0, "A"},
                 {"2024.01.02 10:00:00", "out", 5.0, "A"},
                 {"2024.01.02 10:30:00", "out", 5.0, "A"}}),
       {{0.0, 5.0}}},
      {"a closing listed before its opening time holds a negative time",
       make_all({{"2024.01.02 10:00:00", "in", 0.0, "A"}, {"2024.01.02 09:00:00", "out", 5.0, "A"}}),
       {{-60.0, 5.0}}},
      {"a closing whose time does not parse is skipped entirely",
       make_all({{"2024.01.02 10:00:00", "in", 0.0, "A"},
                 {"not a time", "out", 5.0, "A"},
                 {"2024.01.02 10:45:00", "out", 7.0, "A"}}),
       {{45.0, 7.0}}},
      {"a second opening replaces the first",
       make_all({{"2024.01.02 10:00:00", "in", 0.0, "A"},
                 {"2024.01.02 10:20:00", "in", 0.0, "A"},
                 {"2024.01.02 10:30:00", "out", 1.0, "A"}}),
       {{10.0, 1.0}}},
      {"in/out closes and never opens; orders match exactly",
       make_all({{"2024.01.02 10:00:00", "in/out", 0.0, "A"},
                 {"2024.01.02 10:00:00", "in", 0.0, "b"},
                 {"2024.01.02 10:30:00", "in/out", 3.0, "A"},
                 {"2024.01.02 10:30:00", "out", 3.0, "B"}}),
       {}},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<double, double>> got;
    // The expected minutes can be held exactly in a double, so exact comparison works. A skipped
    // closing must leave no entry, and the size of the list checks that too. In the case with two
    // openings, 10:20 to 10:30 gives 10; keeping the first opening would give 30.
    for (const HeldPosition& p : DealAnalyzer::held_positions(c.deals)) got.emplace_back(p.minutes, p.profit);
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

// ---- efficiency ----

TEST(ExtendedAnalytics, EfficiencyCountsCalendarDaysOfAllDealTimes) {
  struct Case {
    // Having no entry and no profit, these deals can change the result only through their times,
    // which widen the span of days.
    std::vector<const char*> other_times;  // deals without entry around one closed deal on 2024.01.01
    // The profit of 100 divided by whole days, rounded down and at least 1. With no other deal the
    // span is zero, yet the divisor is 1. In the last row the span is 3.5 days, which counts as 3.
    double profit_per_day;
  } cases[] = {
      {{}, 100.0},
      {{"2024.01.02 23:00:00"}, 100.0},             // 47 hours: one day
      {{"2024.01.03 00:00:00"}, 50.0},              // 48 hours: two days
      {{"2024.01.04 00:00:00", "bad"}, 33.33},      // 72 hours: three days; unparsed times do not count
      {{"2023.12.29 00:00:00", "2024.01.01 12:00:00"}, 33.33},  // the earliest need not come first
  };
  for (const auto& c : cases) {
    // The closed deal goes in first, so in the last row an earlier time follows it and the span
    // cannot be taken from the first and last entries.
    std::vector<Deal> deals = {closed_at("2024.01.01 00:00:00", 100.0)};
    for (const char* t : c.other_times) deals.push_back(make({t, "", 0.0}));
    EXPECT_EQ(analyzer.efficiency_analysis(deals).profit_per_day, c.profit_per_day) << c.other_times.size();
  }
}

TEST(ExtendedAnalytics, EfficiencyOfHeldTimeAndTradeFrequency) {
  // Two closed deals over three days; one matched hold of 60 minutes, the
  // other closing has no opening and still counts in N.
  EfficiencyAnalysis e = analyzer.efficiency_analysis(make_all({
      {"2024.01.01 10:00:00", "in", 0.0, "A"},
      {"2024.01.01 11:00:00", "out", 90.0, "A"},
      {"2024.01.04 10:00:00", "out", -30.0, "B"},
  }));
  // (90 - 30) / 1 hour held. The unmatched closing adds its loss to the profit but no time.
  EXPECT_EQ(e.profit_per_hour, 60.0);
  // 60 / 3 days. The span starts at the opening deal: 10:00 on the 1st to 10:00 on the 4th is 72
  // hours, while counting from the first closing would give 71 hours and so two days.
  EXPECT_EQ(e.profit_per_day, 20.0);
  EXPECT_EQ(e.profit_per_trade_hour, 30.0);
  // One hour over two closed deals, although only one of them has a known hold time.
  EXPECT_EQ(e.avg_trade_duration_hours, 0.5);
  EXPECT_EQ(e.trades_per_day, 0.7);  // 2 / 3
  // The 0.002 is the 20 per day set against 10000. It is compounded over 365 days, and the result
  // is rounded to one decimal.
  EXPECT_EQ(e.annualized_return_pct, 107.4);  // 1.002 ^ 365 - 1

  // Without a matched opening there is no held time to divide by, so the hourly figures are 0,
  // while the daily ones still use the minimum of one day.
  EfficiencyAnalysis unmatched = analyzer.efficiency_analysis({closed_at("2024.01.01 10:00:00", 25.0)});
  EXPECT_EQ(unmatched.profit_per_hour, 0.0);
  EXPECT_EQ(unmatched.profit_per_trade_hour, 0.0);
  EXPECT_EQ(unmatched.avg_trade_duration_hours, 0.0);
  EXPECT_EQ(unmatched.profit_per_day, 25.0);
  EXPECT_EQ(unmatched.trades_per_day, 1.0);
}

TEST(ExtendedAnalytics, EfficiencyCountsOnlyTimeActuallyHeld) {
  // Held 60 minutes, 0 minutes (a stop-out in the opening second) and,
  // in a list out of time order, -30 minutes: 60 minutes over three deals.
  EfficiencyAnalysis e = analyzer.efficiency_analysis(make_all({
      {"2024.01.01 10:00:00", "in", 0.0, "A"},
      {"2024.01.01 11:00:00", "out", 90.0, "A"},
      {"2024.01.01 12:00:00", "in", 0.0, "B"},
      {"2024.01.01 12:00:00", "out", -30.0, "B"},
      {"2024.01.01 13:00:00", "in", 0.0, "C"},
      {"2024.01.01 12:30:00", "out", 30.0, "C"},
  }));
  // (90 - 30 + 30) / 1 hour. If the -30 minutes were added in, the time would shrink to half an
  // hour and the figure would double to 180.
  EXPECT_EQ(e.profit_per_hour, 90.0);
  EXPECT_EQ(e.avg_trade_duration_hours, 0.3);  // 1 hour / 3
}

TEST(ExtendedAnalytics, AnOverflowingAnnualReturnIsWrittenAsNull) {
  // 1e9 a day against 10000 is a daily factor of about 1e5. Raised to the power 365 it comes to
  // about 10 to the 1825th, far beyond the largest double of about 1.8e308.
  EfficiencyAnalysis e = analyzer.efficiency_analysis({closed_at("2024.01.01 10:00:00", 1e9)});
  EXPECT_TRUE(std::isinf(e.annualized_return_pct));
  // JSON has no way to write infinity. The struct keeps the infinite value, and only the written
  // text turns it into null.
  EXPECT_NE(text(e).find(R"("annualized_return_pct":null)"), std::string::npos);
}

// ---- volume ----

TEST(ExtendedAnalytics, VolumeBucketsOfASingleDeal) {
  Deal d = closed_at("2024.01.01 10:00:00", 7.5);
  // Below 0.1, so the deal lands in the first bucket. The five empty buckets are still written,
  // with a total of -0.0 and an average of 0.0, and a single point gives a correlation of 0.0.
  d.volume = 0.05;
  EXPECT_EQ(text(analyzer.volume_analysis({d})),
            R"({"by_volume_bucket":[)"
            R"({"avg_profit":7.5,"max_volume":0.1,"min_volume":0.0,"total_pnl":7.5,"trades":1,)"
            R"("volume_range":"0.0-0.1 lots"},)"
            R"({"avg_profit":0.0,"max_volume":0.5,"min_volume":0.1,"total_pnl":-0.0,"trades":0,)"
            R"("volume_range":"0.1-0.5 lots"},)"
            R"({"avg_profit":0.0,"max_volume":1.0,"min_volume":0.5,"total_pnl":-0.0,"trades":0,)"
            R"("volume_range":"0.5-1.0 lots"},)"
            R"({"avg_profit":0.0,"max_volume":2.0,"min_volume":1.0,"total_pnl":-0.0,"trades":0,)"
            R"("volume_range":"1.0-2.0 lots"},)"
            R"({"avg_profit":0.0,"max_volume":5.0,"min_volume":2.0,"total_pnl":-0.0,"trades":0,)"
            R"("volume_range":"2.0-5.0 lots"},)"
            R"({"avg_profit":0.0,"max_volume":999.0,"min_volume":5.0,"total_pnl":-0.0,"trades":0,)"
            R"("volume_range":"5.0+ lots"}],)"
            R"("correlation_with_profit":0.0})");
}

TEST(ExtendedAnalytics, VolumeBoundsAndCorrelation) {
  // Builds closed deals that differ only in volume and profit. The volume is set afterwards
  // because closed_at leaves it at the default.
  auto with_volumes = [](std::initializer_list<std::pair<double, double>> volume_profit) {
    std::vector<Deal> deals;
    for (auto [v, p] : volume_profit) {
      deals.push_back(closed_at("2024.01.01 10:00:00", p));
      deals.back().volume = v;
    }
    return deals;
  };
  // Lower bounds are inclusive and upper bounds exclusive: 0.1 belongs to 0.1-0.5 and 5.0 to the
  // last bucket, while 999.0 equals the last upper bound and drops out.
  VolumeAnalysis bounds = analyzer.volume_analysis(with_volumes({{0.1, 1.0}, {999.0, 2.0}, {-0.5, 3.0}, {5.0, 4.0}}));
  std::vector<std::int32_t> trades;
  for (const VolumeBucket& b : bounds.by_volume_bucket) trades.push_back(b.trades);
  EXPECT_EQ(trades, (std::vector<std::int32_t>{0, 1, 0, 0, 0, 1}));  // 999.0 and -0.5 fall in none

  EXPECT_EQ(analyzer.volume_analysis(with_volumes({{1, 10}, {2, 20}, {3, 30}})).correlation_with_profit, 1.0);
  // The volumes differ from their mean 2 by -1, 0, 1 and the profits from their mean 6 by 4, -4,
  // 0. The products sum to -4, and -4 / sqrt(2 * 32) = -0.5.
  EXPECT_EQ(analyzer.volume_analysis(with_volumes({{1, 10}, {2, 2}, {3, 6}})).correlation_with_profit, -0.5);
  // Equal volumes have no variance: no correlation rather than a division by zero.
  EXPECT_EQ(analyzer.volume_analysis(with_volumes({{1, 10}, {1, 20}})).correlation_with_profit, 0.0);
}

// ---- profit distribution ----

TEST(ExtendedAnalytics, ProfitDistributionBySizeAndBucket) {
  std::vector<Deal> deals;
  // One value for each of the eight buckets, so a shifted bound would show up as a changed count.
  for (double p : {10.0, -10.0, 60.0, -60.0, 250.0, -250.0, 600.0, -600.0})
    deals.push_back(closed_at("2024.01.01 10:00:00", p));
  deals.push_back(make({"2024.01.01 10:00:00", "in", 77.0}));  // not a closed deal
  // The three size classes are coarser than the buckets: large takes in both 200-500 and 500+, so
  // its total is 250 + 600 = 850. The buckets run from the largest loss to the largest win.
  EXPECT_EQ(text(analyzer.profit_distribution(deals)),
            R"({"buckets":[)"
            R"({"count":1,"max":-500.0,"min":-999999.0,"range":"Loss $500+","total_pnl":-600.0},)"
            R"({"count":1,"max":-200.0,"min":-500.0,"range":"Loss $200-500","total_pnl":-250.0},)"
            R"({"count":1,"max":-50.0,"min":-200.0,"range":"Loss $50-200","total_pnl":-60.0},)"
            R"({"count":1,"max":0.0,"min":-50.0,"range":"Loss $0-50","total_pnl":-10.0},)"
            R"({"count":1,"max":50.0,"min":0.0,"range":"Win $0-50","total_pnl":10.0},)"
            R"({"count":1,"max":200.0,"min":50.0,"range":"Win $50-200","total_pnl":60.0},)"
            R"({"count":1,"max":500.0,"min":200.0,"range":"Win $200-500","total_pnl":250.0},)"
            R"({"count":1,"max":999999.0,"min":500.0,"range":"Win $500+","total_pnl":600.0}],)"
            R"("large_loss_pnl":-850.0,"large_losses":2,"large_win_pnl":850.0,"large_wins":2,)"
            R"("medium_loss_pnl":-60.0,"medium_losses":1,"medium_win_pnl":60.0,"medium_wins":1,)"
            R"("small_loss_pnl":-10.0,"small_losses":1,"small_win_pnl":10.0,"small_wins":1})");
}

TEST(ExtendedAnalytics, ProfitClassesAndBucketsDisagreeAtTheLossBounds) {
  // The classes go by the size of the loss, so 50 and 200 reach the next class up. The buckets
  // include their lower signed bound, so -50 lies in -50 to 0 and -200 in -200 to -50. The gain of
  // 1e6 lies above the last bucket's limit of 999999.
  std::vector<Deal> deals = {closed_at("2024.01.01 10:00:00", -50.0), closed_at("2024.01.01 10:00:00", -200.0),
                             closed_at("2024.01.01 10:00:00", 1e6)};
  ProfitDistribution d = analyzer.profit_distribution(deals);
  EXPECT_EQ(d.small_losses, 0);
  EXPECT_EQ(d.medium_losses, 1);  // -50 is a medium loss ...
  EXPECT_EQ(d.large_losses, 1);   // ... and -200 a large one
  EXPECT_EQ(d.large_wins, 1);     // 1e6 is a large win in no bucket
  // Buckets without deals are left out here, unlike in the volume analysis. The size is asserted
  // because the lines below index into the list.
  ASSERT_EQ(d.buckets.size(), 2u);
  EXPECT_EQ(d.buckets[0].range, "Loss $50-200");  // holding -200
  EXPECT_EQ(d.buckets[1].range, "Loss $0-50");    // holding -50

  ProfitDistribution wins = analyzer.profit_distribution({closed_at("2024.01.01 10:00:00", 5.0)});
  ASSERT_EQ(wins.buckets.size(), 1u);  // no loss bucket at all
  EXPECT_EQ(wins.buckets[0].range, "Win $0-50");
}

// ---- time of day and week ----

TEST(ExtendedAnalytics, TimePerformanceByHourAndWeekday) {
  // 2024.01.03 is a Wednesday.
  std::vector<Deal> deals = {
      closed_at("2024.01.03 09:15:00", 10.0),
      closed_at("2024.01.03 09:59:59", -4.0),  // a loss counts in trades, not in wins
      closed_at("2024.01.03 09:30:00", 0.0),   // no profit: not a closed deal
      make({"2024.01.03 09:40:00", "in", 50.0}),
      closed_at("2024-01-07 23:00:00", 1.0),  // Sunday
      closed_at("not a time", 100.0),
  };
  // Wednesday holds 10 - 4 = 6 from two trades with one win, hence 50 %. Days are numbered from
  // Monday as 0. The dashed date is parsed like the dotted ones, and the unparsed deal would have
  // won every best place with its 100. The worst entry is simply the lowest total, so Sunday
  // qualifies with a gain of 1.
  EXPECT_EQ(text(analyzer.time_performance(deals)),
            R"({"best_day":"Wed","best_hour":9,)"
            R"("by_day":[{"day":"Wed","day_num":2,"total_pnl":6.0,"trades":2,"win_rate":50.0,"wins":1},)"
            R"({"day":"Sun","day_num":6,"total_pnl":1.0,"trades":1,"win_rate":100.0,"wins":1}],)"
            R"("by_hour":[{"hour":9,"total_pnl":6.0,"trades":2,"win_rate":50.0,"wins":1},)"
            R"({"hour":23,"total_pnl":1.0,"trades":1,"win_rate":100.0,"wins":1}],)"
            R"("worst_day":"Sun","worst_hour":23})");
}

TEST(ExtendedAnalytics, TimePerformanceTiesGoToTheLaterBestAndTheEarlierWorst) {
  // Monday 10:00 and Tuesday 14:00 with equal totals, a third hour behind both.
  TimePerformance t = analyzer.time_performance({
      closed_at("2024.01.01 10:00:00", 5.0),
      closed_at("2024.01.02 14:00:00", 5.0),
      closed_at("2024.01.03 12:00:00", 5.0),
      closed_at("2024.01.03 12:30:00", -5.0),
  });
  // Hours 10 and 14 both total 5, and the later one is taken. Hour 12 totals 5 - 5 = 0, which
  // makes it, and its Wednesday, the worst without a tie.
  EXPECT_EQ(t.best_hour, 14);
  EXPECT_EQ(t.worst_hour, 12);
  EXPECT_EQ(t.best_day, "Tue");
  EXPECT_EQ(t.worst_day, "Wed");

  // With the totals tied throughout, best and worst still name different hours: the later for
  // best, the earlier for worst.
  TimePerformance equal = analyzer.time_performance({
      closed_at("2024.01.01 10:00:00", 5.0),
      closed_at("2024.01.02 14:00:00", 5.0),
  });
  EXPECT_EQ(equal.best_hour, 14);
  EXPECT_EQ(equal.worst_hour, 10);
  EXPECT_EQ(equal.best_day, "Tue");
  EXPECT_EQ(equal.worst_day, "Mon");

  // A lone hour is both best and worst.
  TimePerformance single = analyzer.time_performance({closed_at("2024.01.01 10:00:00", 5.0)});
  EXPECT_EQ(single.best_hour, 10);
  EXPECT_EQ(single.worst_hour, 10);
}

// ---- grid layers ----

TEST(ExtendedAnalytics, LayerRowsAscendWhateverTheDealOrder) {
  // The layer number is read from the comment whatever the case of the word and with '#' as well
  // as a space before the digits. A comment without a number counts as layer 0. The two uncounted
  // deals have a volume of 9.0, which would visibly distort an average if they slipped in.
  std::vector<Deal> deals = make_all({
      {"2024.01.01 10:00:00", "out", 10.0, "", 0.1, 0, 0, "Layer 5"},
      {"2024.01.01 10:00:00", "out", -4.0, "", 0.3, 0, 0, "no layer"},
      {"2024.01.01 10:00:00", "out", 2.0, "", 0.2, 0, 0, "grid layer#2"},
      {"2024.01.01 10:00:00", "out", 3.0, "", 0.1, 0, 0, "Layer 1"},
      {"2024.01.01 10:00:00", "out", 1.0, "", 0.2, 0, 0, "Layer 1"},
      {"2024.01.01 10:00:00", "out", 0.0, "", 9.0, 0, 0, "Layer 7"},  // no profit: not counted
      {"2024.01.01 10:00:00", "in", 9.0, "", 9.0, 0, 0, "Layer 8"},   // opening: not counted
  });
  // Rows come out as 0, 1, 2, 5 from deals listed as 5, 0, 2, 1, 1. Layer 1 averages (3 + 1) / 2 =
  // 2 in profit and (0.1 + 0.2) / 2 = 0.15 in volume; layers without deals get no row.
  EXPECT_EQ(text(analyzer.layer_performance(deals)),
            R"([{"avg_profit":-4.0,"avg_volume":0.3,"layer":0,"total_pnl":-4.0,"trades":1,"win_rate":0.0,"wins":0},)"
            R"({"avg_profit":2.0,"avg_volume":0.15,"layer":1,"total_pnl":4.0,"trades":2,"win_rate":100.0,"wins":2},)"
            R"({"avg_profit":2.0,"avg_volume":0.2,"layer":2,"total_pnl":2.0,"trades":1,"win_rate":100.0,"wins":1},)"
            R"({"avg_profit":10.0,"avg_volume":0.1,"layer":5,"total_pnl":10.0,"trades":1,"win_rate":100.0,"wins":1}])");
}

// ---- hold time ----

TEST(ExtendedAnalytics, HoldTimeOfOnePosition) {
  // 10:00 to 10:30 is 30 minutes, so only the 15-60 min row is filled. The other five are still
  // written, and one position alone gives a correlation of 0.0.
  EXPECT_EQ(text(analyzer.hold_time_analysis(make_all({
                {"2024.01.02 10:00:00", "in", 0.0, "7"},
                {"2024.01.02 10:30:00", "out", 12.5, "7"},
            }))),
            R"({"avg_hold_minutes":30.0,"buckets":[)"
            R"({"avg_profit":0.0,"count":0,"max_minutes":15.0,"min_minutes":0.0,"range":"< 15 min","total_pnl":-0.0},)"
            R"({"avg_profit":12.5,"count":1,"max_minutes":60.0,"min_minutes":15.0,"range":"15-60 min",)"
            R"("total_pnl":12.5},)"
            R"({"avg_profit":0.0,"count":0,"max_minutes":240.0,"min_minutes":60.0,"range":"1-4 hours",)"
            R"("total_pnl":-0.0},)"
            R"({"avg_profit":0.0,"count":0,"max_minutes":1440.0,"min_minutes":240.0,"range":"4-24 hours",)"
            R"("total_pnl":-0.0},)"
            R"({"avg_profit":0.0,"count":0,"max_minutes":10080.0,"min_minutes":1440.0,"range":"1-7 days",)"
            R"("total_pnl":-0.0},)"
            R"({"avg_profit":0.0,"count":0,"max_minutes":999999.0,"min_minutes":10080.0,"range":"> 7 days",)"
            R"("total_pnl":-0.0}],)"
            R"("correlation_with_profit":0.0,"median_hold_minutes":30.0})");
}

TEST(ExtendedAnalytics, HoldTimeMedianAveragesBucketsAndCorrelation) {
  // Hold times 40, 15, 30 and 10 minutes (out of order), profits rising with them.
  std::vector<Deal> deals;
  // Each profit is a tenth of the minutes held, which makes the relation exactly linear and the
  // expected correlation 1.0.
  const std::pair<const char*, double> closes[] = {
      {"2024.01.02 10:40:00", 4.0},
      {"2024.01.02 10:15:00", 1.5},
      {"2024.01.02 10:30:00", 3.0},
      {"2024.01.02 10:10:00", 1.0},
  };
  int order = 0;
  for (auto [close, profit] : closes) {
    // Each position needs an order of its own. As the openings share one time but not one order,
    // none replaces another before its closing arrives.
    std::string id = std::to_string(++order);
    deals.push_back(make({"2024.01.02 10:00:00", "in", 0.0, id}));
    deals.push_back(make({close, "out", profit, id}));
  }
  HoldTimeAnalysis h = analyzer.hold_time_analysis(deals);
  EXPECT_EQ(h.avg_hold_minutes, 23.8);     // 95 / 4
  // Sorted, the times are 10, 15, 30, 40, and the entry at index 4 / 2 = 2 is taken. Without
  // sorting, index 2 would also hold 30 here, so the even-count and negative-time tests below add
  // other orders.
  EXPECT_EQ(h.median_hold_minutes, 30.0);  // the upper middle value
  EXPECT_EQ(h.correlation_with_profit, 1.0);
  ASSERT_EQ(h.buckets.size(), 6u);
  EXPECT_EQ(h.buckets[0].count, 1);  // 10
  EXPECT_EQ(h.buckets[1].count, 3);  // 15 (the lower bound is inclusive), 30, 40
  // 1.5 + 3 + 4 for the positions of 15, 30 and 40 minutes; divided by 3 and rounded to two
  // decimals this gives the 2.83 below.
  EXPECT_EQ(h.buckets[1].total_pnl, 8.5);
  EXPECT_EQ(h.buckets[1].avg_profit, 2.83);

  // 999999 minutes or more fall in no bucket but still count in the averages.
  HoldTimeAnalysis long_hold = analyzer.hold_time_analysis(make_all({
      {"2000.01.01 00:00:00", "in", 0.0, "L"},
      {"2024.01.01 00:00:00", "out", 1.0, "L"},
  }));
  int counted = 0;
  for (const HoldTimeBucket& b : long_hold.buckets) counted += b.count;
  EXPECT_EQ(counted, 0);
  // The span is 24 years with 6 leap days, 8766 days or 12623040 minutes, so the position lies far
  // above the last bucket's limit.
  EXPECT_GT(long_hold.avg_hold_minutes, 999999.0);
}

TEST(ExtendedAnalytics, HoldTimeCountsEveryMatchedPositionWhateverItsHoldTime) {
  // A stop-out in its opening second, a position held 30 minutes, a closing
  // that matches nothing and a closing listed before its opening time.
  HoldTimeAnalysis h = analyzer.hold_time_analysis(make_all({
      {"2024.01.02 10:00:00", "in", 0.0, "S"},
      {"2024.01.02 10:00:00", "out", -7.5, "S"},
      {"2024.01.02 11:00:00", "in", 0.0, "T"},
      {"2024.01.02 11:30:00", "out", 12.5, "T"},
      {"2024.01.02 12:00:00", "out", 3.0, "none"},
      {"2024.01.02 14:00:00", "in", 0.0, "E"},
      {"2024.01.02 13:00:00", "out", 1.0, "E"},
  }));
  // The negative time counts in this average, whereas the efficiency analysis leaves such times
  // out of its held hours. The closing without an opening is not among the three.
  EXPECT_EQ(h.avg_hold_minutes, -10.0);     // (0 + 30 - 60) / 3
  EXPECT_EQ(h.median_hold_minutes, 0.0);    // of -60, 0, 30
  ASSERT_EQ(h.buckets.size(), 6u);
  EXPECT_EQ(h.buckets[0].count, 1);  // "< 15 min": the stop-out
  EXPECT_EQ(h.buckets[0].total_pnl, -7.5);
  EXPECT_EQ(h.buckets[1].count, 1);  // "15-60 min"
  // Summing over the buckets shows that the third position is missing from the whole list, not
  // merely moved to another row.
  int bucketed = 0;
  for (const HoldTimeBucket& b : h.buckets) bucketed += b.count;
  EXPECT_EQ(bucketed, 2);  // a negative time falls in no bucket
}

TEST(ExtendedAnalytics, HoldTimeEvenCountTakesTheUpperMiddle) {
  std::vector<Deal> deals;
  int order = 0;
  for (const char* close :
       {"2024.01.02 10:10:00", "2024.01.02 10:20:00", "2024.01.02 10:30:00", "2024.01.02 10:40:00"}) {
    // Separate orders keep the four openings at 10:00 apart, giving hold times of 10, 20, 30 and
    // 40 minutes.
    std::string id = std::to_string(++order);
    deals.push_back(make({"2024.01.02 10:00:00", "in", 0.0, id}));
    deals.push_back(make({close, "out", 1.0, id}));
  }
  HoldTimeAnalysis h = analyzer.hold_time_analysis(deals);
  // The two middle values are 20 and 30. Averaging them would give 25, which is also the mean
  // checked next, so this case tells the two rules apart.
  EXPECT_EQ(h.median_hold_minutes, 30.0);
  EXPECT_EQ(h.avg_hold_minutes, 25.0);
  EXPECT_EQ(h.correlation_with_profit, 0.0);  // equal profits have no variance
}

}  // namespace
}  // namespace pellonex::analytics
