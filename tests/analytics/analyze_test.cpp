/*
 * Checks the deal analytics by feeding hand-made deal lists to one shared DealAnalyzer and
 * comparing the results with values worked out by hand. Most tests build their deals with small
 * helpers and call a single analysis. Two tests run a report through ReportExtractor first, so
 * they also depend on how extraction fills the deals. The expected values pin down rounding, tie
 * order, list order against time order, and which deals an analysis leaves out.
 */
#include "analytics/analyze.h"

#include "analytics/extract.h"
#include "support/fs.h"
#include "support/paths.h"
#include "test_support/scratch_dir.h"
#include "test_support/tester_report.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>

namespace pellonex::analytics {
namespace {

// A deal from the fields the analytics read.
Deal deal(std::string time, std::string entry, double profit, double balance = 0.0, std::string order = "",
          std::string type = "buy", std::string comment = "") {
  // Every deal built here has volume 0.1, which is why loss entries further down expect 0.1. The
  // magic field is not set; a test that needs it, or another volume, assigns it afterwards.
  Deal d;
  d.time = std::move(time);
  d.entry = std::move(entry);
  d.profit = profit;
  d.balance = balance;
  d.order = std::move(order);
  d.deal_type = std::move(type);
  d.comment = std::move(comment);
  d.volume = 0.1;
  return d;
}

// The default date lets tests about order or sign leave the time out. Deals sharing it are still
// told apart by their place in the list.
Deal closed(double profit, std::string date = "2024.01.02 10:00:00") { return deal(std::move(date), "out", profit); }

// Being const, it can only be used through const methods, so sharing it between tests carries no
// results from one to the next.
const DealAnalyzer analyzer;

// ---- the pipeline's analysis.json, byte for byte ----

TEST(DealAnalyzer, AnalysisJsonOfTheFixtureByteForByte) {
  pellonex::testing::ScratchDir dir;
  // Extraction writes its own files into the scratch folder; the analysis itself works from the
  // deals and metrics returned in memory.
  ExtractionResult extracted =
      ReportExtractor().extract(path_join(PELLONEX_FIXTURES_DIR "/extract", "report.html"), dir.path());
  AnalysisResult result = analyzer.analyze(extracted.deals, extracted.metrics);
  std::string path = dir.file("analysis.json");
  write_analysis_json(path, result);
  EXPECT_EQ(read_file(path), read_file(PELLONEX_FIXTURES_DIR "/extract/expected-analysis.json"));
}

TEST(DealAnalyzer, EmptyDealListGivesEmptyResults) {
  // Every section must still be written when there are no deals: lists as [], the direction map as
  // {}, and the two summary objects with zeros and empty strings. A reader of the JSON can then
  // rely on each key being present.
  AnalysisResult r = analyzer.analyze({});
  EXPECT_EQ(analysis_json(r),
            "{\n"
            "  \"monthly\": [],\n"
            "  \"dd_events\": [],\n"
            "  \"top_losses\": [],\n"
            "  \"loss_sequences\": [],\n"
            "  \"position_pairs\": [],\n"
            "  \"direction_bias\": {},\n"
            "  \"streak_analysis\": {\n"
            "    \"max_win_streak\": 0,\n"
            "    \"max_win_start\": \"\",\n"
            "    \"max_win_end\": \"\",\n"
            "    \"max_loss_streak\": 0,\n"
            "    \"max_loss_start\": \"\",\n"
            "    \"max_loss_end\": \"\",\n"
            "    \"current_streak\": 0,\n"
            "    \"current_streak_type\": \"\"\n"
            "  },\n"
            "  \"concurrent_peak\": {\n"
            "    \"peak_open\": 0,\n"
            "    \"peak_time\": \"\"\n"
            "  }\n"
            "}");
}

// ---- time and layer keys ----

TEST(DealAnalyzer, ParseDatetimeAcceptsTwoFormsOnly) {
  // Surrounding white space, the no-break space included, is ignored, and whatever follows the
  // seconds is dropped, so fractions and zone names do not matter. A date without a full time,
  // slashes as separators, or a day the calendar lacks, such as 30 February, gives no value.
  struct Case {
    const char* text;
    std::optional<CivilTime> expected;
  } cases[] = {
      {"  2024.01.02 10:00:00  ", CivilTime{2024, 1, 2, 10, 0, 0}},
      {"2024-01-02 10:00:00", CivilTime{2024, 1, 2, 10, 0, 0}},
      {"2024.01.02 10:00:00.250", CivilTime{2024, 1, 2, 10, 0, 0}},
      {"2024.01.02 10:00:00 GMT", CivilTime{2024, 1, 2, 10, 0, 0}},
      {"\u00A02024.01.02 10:00:00", CivilTime{2024, 1, 2, 10, 0, 0}},
      {"2024.01.02", std::nullopt},
      {"2024-01-02", std::nullopt},
      {"2024.01.02 10:00", std::nullopt},
      {"2024/01/02 10:00:00", std::nullopt},
      {"2024.02.30 10:00:00", std::nullopt},
      {"2024.01.02 10:00:0é", std::nullopt},  // the 19-byte cut falls inside é
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(DealAnalyzer::parse_datetime(c.text), c.expected) << c.text;
}

TEST(DealAnalyzer, ExtractDateAndLayer) {
  // The first ten bytes are taken and their dots become dashes. A text shorter than that, like the
  // eight-byte "2024.1.2", comes back unchanged, dots included.
  EXPECT_EQ(DealAnalyzer::extract_date("2024.01.02 10:00:00"), "2024-01-02");
  EXPECT_EQ(DealAnalyzer::extract_date("2024.1.2"), "2024.1.2");
  EXPECT_EQ(DealAnalyzer::extract_date("2024.01.0€"), "2024-01-0");  // never cuts a character
  // The word may be "Layer" or "layer" but not all capitals, and may sit inside another word, as
  // in "Player 2". A "#" must be followed directly by the digits. An occurrence without a number
  // is passed over for a later one. Only ASCII digits count, and a number too large for 32 bits
  // gives 0, the same as no layer.
  struct Case {
    const char* comment;
    std::int32_t layer;
  } cases[] = {
      {"Layer 3", 3},          {"grid layer#12", 12}, {"Layer # 3", 0},        {"LAYER 3", 0},
      {"L3", 0},               {"Player 2", 2},       {"Layer abc Layer 7", 7}, {"Layer 12345678901", 0},
      {"Layer\u00A05", 5},     {"Layer \u0663", 0},   {"layer 2147483647", 2147483647}, {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(DealAnalyzer::extract_layer(c.comment), c.layer) << c.comment;
}

// ---- monthly results ----

TEST(DealAnalyzer, MonthlyPnlTakesClosingAndEntrylessDealsWithAProfit) {
  std::vector<Deal> deals = {
      deal("2024.01.05 10:00:00", "in", 50.0),    // opening: not counted
      deal("2024.01.06 10:00:00", "out", 0.0),    // no profit: not counted
      deal("2024.01.07 10:00:00", "", 5.0),       // no entry: counted
      deal("2024.01.08 10:00:00", "out", -5.0),   // January sums to exactly 0
      deal("2024.02.01 10:00:00", "OUT", -0.004),
      deal("2024-03-01 10:00:00", "in/out", 1.005),
      deal("bad time", "out", 9.0),
      deal("", "out", 9.0),
  };
  std::vector<MonthlyPnl> months = analyzer.monthly_pnl(deals);
  // The two deals whose time cannot be read belong to no month and are dropped, although both
  // close with a profit of 9.
  ASSERT_EQ(months.size(), 3u);
  EXPECT_EQ(months[0], (MonthlyPnl{"2024-01", 0.0, 2, true}));
  EXPECT_EQ(months[1].month, "2024-02");
  // The sign bit has to be tested because -0.0 == 0.0 is true. The same fact shows that green is
  // decided on the unrounded sum: -0.0 >= 0 would make the month green, while January's exact 0 is
  // green.
  EXPECT_TRUE(std::signbit(months[1].pnl));  // -0.004 rounds to -0.0 ...
  EXPECT_FALSE(months[1].green);             // ... and the month is red
  EXPECT_EQ(months[2], (MonthlyPnl{"2024-03", 1.0, 1, true}));  // 1.005 * 100 is 100.49999...
}

// ---- drawdown episodes ----

std::vector<Deal> balances(std::initializer_list<double> values) {
  std::vector<Deal> deals;
  // Each value gets the next day of January, so the position in the list is the date in the
  // expected events. More than 31 values would produce dates that do not exist.
  int day = 1;
  for (double b : values) deals.push_back(deal(fmt::format("2024.01.{:02} 10:00:00", day++), "out", 1.0, b));
  return deals;
}

TEST(DealAnalyzer, DrawdownEpisodesOfTheBalanceCurve) {
  // The fall from 10000 to 9890 is 1.1 %. At 9950 the balance is only 0.5 % below the peak, which
  // ends the episode although the old peak has not been regained.
  auto one = analyzer.reconstruct_dd_events(balances({10000, 9890, 9950}));
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0], (DrawdownEvent{1.1, "2024-01-02", "2024-01-02", "2024-01-03", 1, 0, "unknown"}));

  // An episode needs a drawdown above 1.0 %, compared after rounding, so neither an exact 1.0 %
  // nor 1.004 % opens one.
  EXPECT_TRUE(analyzer.reconstruct_dd_events(balances({10000, 9900, 10000})).empty());     // exactly 1.0 %
  EXPECT_TRUE(analyzer.reconstruct_dd_events(balances({10000, 9899.6, 10000})).empty());   // 1.004 % rounds to 1.0
  EXPECT_TRUE(analyzer.reconstruct_dd_events(balances({0, -5, std::nan("")})).empty());   // no positive balance

  // Open at the end; the deepest point is the later of two equal ones.
  auto open = analyzer.reconstruct_dd_events(balances({10000, 9800, 9700, 9700, 9850}));
  // 9850 is still 1.5 % below the peak, so there is no end date and no day count to it. The 2 is
  // the number of days from the start on the 2nd to the deepest point on the 4th.
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0], (DrawdownEvent{3.0, "2024-01-02", "2024-01-04", std::nullopt, std::nullopt, 2, "unknown"}));

  // Only the last point is above the threshold.
  auto last = analyzer.reconstruct_dd_events(balances({10000, 10000, 9850}));
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0], (DrawdownEvent{1.5, "2024-01-03", "2024-01-03", std::nullopt, std::nullopt, 0, "unknown"}));
}

TEST(DealAnalyzer, TenDeepestEpisodesStablyOrdered) {
  // Twelve episodes of 2 to 12 %, two of them 5 % deep (the earlier stays first).
  std::vector<Deal> deals;
  // Each depth becomes a pair of deals in its own month: 10000 sets the peak and ends the previous
  // episode, then the balance drops by depth times 100, so 12 gives 8800. The extra deal after the
  // loop ends the December episode.
  double depths[] = {2, 5, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  for (size_t i = 0; i < std::size(depths); ++i) {
    std::string day = fmt::format("2024.{:02}.01", i + 1);
    deals.push_back(deal(day + " 10:00:00", "out", 1, 10000));
    deals.push_back(deal(day + " 11:00:00", "out", 1, 10000 - depths[i] * 100));
  }
  deals.push_back(deal("2025.01.01 10:00:00", "out", 1, 10000));
  auto events = analyzer.reconstruct_dd_events(deals);
  ASSERT_EQ(events.size(), 10u);
  EXPECT_EQ(events.front().peak_dd_pct, 12.0);
  EXPECT_EQ(events[7].peak_dd_pct, 5.0);
  EXPECT_EQ(events[7].start_date, "2024-02-01");
  EXPECT_EQ(events[8].start_date, "2024-05-01");
  EXPECT_EQ(events[9].peak_dd_pct, 4.0);  // 3 % and 2 % fall off

  // Times shorter than 10 bytes: dates are the texts, no day differences.
  std::vector<Deal> short_times = {deal("a", "out", 1, 100), deal("b", "out", 1, 90), deal("c", "out", 1, 100)};
  auto e = analyzer.reconstruct_dd_events(short_times);
  ASSERT_EQ(e.size(), 1u);
  // With dates that cannot be parsed, the day count to the end is absent, while the one to the
  // deepest point is 0.
  EXPECT_EQ(e[0], (DrawdownEvent{10.0, "b", "b", "c", std::nullopt, 0, "unknown"}));
}

// ---- losses ----

TEST(DealAnalyzer, TopLossesLargestFirstWithinTheLimit) {
  // The opening deal's loss counts too, since entry is not looked at here. A NaN profit is not a
  // loss and must stay out, also because it would break the ordering.
  std::vector<Deal> deals = {deal("2024.01.02 10:00:00", "in", -10.004, 0, "", "buy", "Layer 2"),
                             deal("2024.01.03 10:00:00", "out", 5.0), deal("2024.01.04 10:00:00", "out", -10.001),
                             deal("2024.01.05 10:00:00", "out", -30.0), deal("2024.01.06 10:00:00", "out", std::nan(""))};
  auto all = analyzer.top_losses(deals, 100);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0], (LossEntry{"2024-01-05", -30.0, "", 0, 0.1}));
  EXPECT_EQ(all[1], (LossEntry{"2024-01-02", -10.0, "Layer 2", 2, 0.1}));  // equal after rounding: list order
  EXPECT_EQ(all[2].date, "2024-01-04");
  EXPECT_EQ(analyzer.top_losses(deals, 1).size(), 1u);
  EXPECT_TRUE(analyzer.top_losses(deals, 0).empty());
}

TEST(DealAnalyzer, LossSequencesOverClosedDealsOnly) {
  // The opening deal is ignored and the zero result neither ends the run nor adds to its length,
  // so -5 and -3 form a run of 2 with -8. The last -2 stands alone and is not reported. Runs
  // follow list order, not time: -4 carries an earlier date than the -1 before it.
  std::vector<Deal> deals = {closed(-5, "2024.01.01 10:00:00"), deal("2024.01.01 11:00:00", "in", -100),
                             closed(0.0),                       closed(-3, "2024.01.02 10:00:00"),
                             closed(2),                         closed(-1, "2024.01.03 10:00:00"),
                             closed(-4),                        closed(-6, "2024.01.09 10:00:00"),
                             closed(7),                         closed(-2)};
  auto runs = analyzer.loss_sequences(deals);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0], (LossSequence{3, -11.0, "2024-01-03", "2024-01-09"}));
  EXPECT_EQ(runs[1], (LossSequence{2, -8.0, "2024-01-01", "2024-01-02"}));

  // A run still open at the end counts; at most five, worst first.
  std::vector<Deal> many;
  // Each round adds a run totalling -2 * i, from -2 to -14. No win follows the seventh, so it is
  // open at the end. The worst five are -14, -12, -10, -8 and -6.
  for (int i = 1; i <= 7; ++i) {
    many.push_back(closed(-i));
    many.push_back(closed(-i));
    if (i < 7) many.push_back(closed(1));
  }
  auto worst = analyzer.loss_sequences(many);
  ASSERT_EQ(worst.size(), 5u);
  EXPECT_EQ(worst[0].total_loss, -14.0);
  EXPECT_EQ(worst[4].total_loss, -6.0);
}

// ---- positions ----

TEST(DealAnalyzer, PositionPairsMatchOpeningAndClosingByOrder) {
  std::vector<Deal> deals = {
      deal("2024.01.02 09:00:00", "in", 0, 0, "1"),
      deal("2024.01.02 10:00:00", "in", 0, 0, "1", "buy", "Layer 2"),  // replaces the first
      deal("2024.01.02 10:10:00", "out", 0.0, 0, "1"),                 // no profit: keeps waiting
      deal("2024.01.02 10:30:45", "out", 12.5, 0, "1", "sell", "grid layer 4"),
      deal("2024.01.02 11:00:00", "out", 3.0, 0, "2"),     // nothing open under order 2
      deal("2024.01.02 11:00:00", "in/out", 0, 0, "3"),    // in/out never opens
      deal("2024.01.02 11:05:00", "out", 1.0, 0, "3"),
      deal("bad", "in", 0, 0, "4"),
      deal("2024.01.02 12:00:00", "out", 1.0, 0, "4"),      // unreadable opening time: dropped
      deal("2024.01.02 13:00:00", "out", 1.0, 0, "4"),      // ... and the opening is gone
      deal("2024.01.03 13:00:00", "in", 0, 0, "5"),
      deal("2024.01.03 12:00:00", "out", -1.0, 0, "5"),     // closes before it opens
  };
  // Index 3 is the deal that closes order 1. The expected pair takes its magic and volume from
  // here, which shows that they come from the closing deal.
  deals[3].magic = "42";
  deals[3].volume = 0.3;
  auto pairs = analyzer.position_pairs(deals);
  ASSERT_EQ(pairs.size(), 2u);
  // Held from 10:00:00 to 10:30:45, which is 30.75 minutes and rounds to 30.8. The 09:00 opening
  // would have given 90.8. Type, comment and layer are the closing deal's: layer 4, not the
  // opening's 2.
  EXPECT_EQ(pairs[0], (PositionPair{"2024.01.02 10:30:45", "sell", 12.5, 0.3, 4, 30.8, "grid layer 4", "42", "1"}));
  // A closing earlier than its opening is kept with a negative hold time rather than dropped.
  EXPECT_EQ(pairs[1].hold_minutes, -60.0);
  EXPECT_EQ(pairs[1].magic, "");
}

// A tester report in the real shape, where every deal has its own order
// ticket: a hedge closed before its main position, two positions of one
// symbol closed in the same second (the one of equal volume first), a
// position on a second symbol, and a breakeven closing.
std::vector<pellonex::testing::ReportRow> own_ticket_rows() {
  using Row = pellonex::testing::ReportRow;
  // The ticket fills both the deal and the order column, so an opening and its closing never share
  // an order number and must be paired by other fields.
  auto row = [](const char* time, const char* ticket, const char* symbol, const char* type, const char* entry,
                const char* volume, const char* profit, const char* comment) {
    return Row{time, ticket, symbol, type, entry, volume, "1.08000", ticket, "0.00", "0.00", profit, "10 000.00",
               comment};
  };
  return {
      {"2024.03.04 00:00:00", "1", "", "balance", "", "", "", "", "0.00", "0.00", "10 000.00", "10 000.00", ""},
      row("2024.03.04 09:00:00", "2", "EURUSD", "sell", "in", "0.10", "0.00", "Layer 1"),
      row("2024.03.04 09:30:00", "3", "EURUSD", "buy", "in", "0.05", "0.00", "Layer 1H"),
      row("2024.03.04 09:45:30", "4", "EURUSD", "sell", "out", "0.05", "2.50", ""),
      row("2024.03.04 11:00:00", "5", "EURUSD", "buy", "out", "0.10", "-12.00", "sl"),
      row("2024.03.05 10:00:00", "6", "EURUSD", "sell", "in", "0.10", "0.00", "Layer 2"),
      row("2024.03.05 10:00:00", "7", "GBPUSD", "buy", "in", "0.10", "0.00", ""),
      row("2024.03.05 14:00:00", "8", "EURUSD", "sell", "in", "0.20", "0.00", "Layer 3"),
      row("2024.03.05 16:30:00", "9", "EURUSD", "buy", "out", "0.20", "30.00", "tp"),
      row("2024.03.05 16:30:00", "10", "EURUSD", "buy", "out", "0.10", "-5.00", ""),
      row("2024.03.06 10:00:00", "11", "GBPUSD", "sell", "out", "0.10", "8.00", ""),
      row("2024.03.07 09:00:00", "12", "EURUSD", "buy", "in", "0.20", "0.00", ""),
      row("2024.03.07 09:10:00", "13", "EURUSD", "sell", "out", "0.20", "0.00", "breakeven"),
      row("2024.03.07 10:00:00", "14", "EURUSD", "buy", "in", "0.20", "0.00", ""),
      row("2024.03.07 10:05:00", "15", "EURUSD", "sell", "out", "0.20", "4.00", ""),
  };
}

TEST(DealAnalyzer, PositionsOfATesterReportWhereEveryDealHasItsOwnTicket) {
  pellonex::testing::ScratchDir dir;
  const std::string report = dir.file("report.html");
  write_file(report, pellonex::testing::real_shape_bytes(pellonex::testing::tester_report_html({}, own_ticket_rows())));
  const ExtractionResult extracted = ReportExtractor().extract(report, dir.file("out"));

  // What the pipeline writes into analysis.json.
  const auto pairs = analyzer.analyze(extracted.deals, extracted.metrics).position_pairs;
  // Volume decides between the two closings at 16:30: 0.20 belongs to the 14:00 opening, 150
  // minutes, and 0.10 to the one at 10:00, 390 minutes. The breakeven closing yields no pair, and
  // the last pair is measured from 10:00, not from the 09:00 opening. Layers are 0 because only
  // the opening comments name one.
  EXPECT_EQ(pairs, (std::vector<PositionPair>{
                       {"2024.03.04 09:45:30", "sell", 2.5, 0.05, 0, 15.5, "", "", "4"},
                       {"2024.03.04 11:00:00", "buy", -12.0, 0.1, 0, 120.0, "sl", "", "5"},
                       {"2024.03.05 16:30:00", "buy", 30.0, 0.2, 0, 150.0, "tp", "", "9"},
                       {"2024.03.05 16:30:00", "buy", -5.0, 0.1, 0, 390.0, "", "", "10"},
                       {"2024.03.06 10:00:00", "sell", 8.0, 0.1, 0, 1440.0, "", "", "11"},
                       {"2024.03.07 10:05:00", "sell", 4.0, 0.2, 0, 5.0, "", "", "15"},
                   }));

  // The hold-time analytics pair the same way.
  const HoldTimeAnalysis held = analyzer.hold_time_analysis(extracted.deals);
  EXPECT_EQ(held.avg_hold_minutes, 353.4);  // 2120.5 / 6
  // With an even count the upper middle value is taken, not the mean: 5, 15.5, 120, 150, 390, 1440
  // gives 150, where averaging would give 135.
  EXPECT_EQ(held.median_hold_minutes, 150.0);
  std::vector<std::int32_t> counts;
  for (const HoldTimeBucket& b : held.buckets) counts.push_back(b.count);
  ASSERT_EQ(counts, (std::vector<std::int32_t>{1, 1, 2, 1, 1, 0}));
  // The third bucket holds the 120 and 150 minute positions: -12 + 30.
  EXPECT_EQ(held.buckets[2].total_pnl, 18.0);
  const EfficiencyAnalysis efficiency = analyzer.efficiency_analysis(extracted.deals);
  EXPECT_EQ(efficiency.avg_trade_duration_hours, 5.9);  // 2120.5 minutes over 6 closed deals
  EXPECT_EQ(efficiency.profit_per_hour, 0.78);           // 27.5 over 35.34 hours
}

TEST(DealAnalyzer, DirectionBiasPerDealTypeOfClosedDeals) {
  // Type names are grouped without regard to case. The sells leave no entry at all, one having no
  // profit and the other being an opening, and a balance row is no direction. For buy, 2 wins of 3
  // give 66.7, and 6.5 / 3 gives 2.17.
  std::vector<Deal> deals = {deal("t", "out", 10, 0, "", "buy"), deal("t", "out", -4, 0, "", "Buy"),
                             deal("t", "out", 0.5, 0, "", "BUY"), deal("t", "out", 0.0, 0, "", "sell"),
                             deal("t", "in", 9.0, 0, "", "sell"), deal("t", "out", 9.0, 0, "", "balance")};
  DirectionBias bias = analyzer.direction_bias(deals);
  ASSERT_EQ(bias.size(), 1u);
  EXPECT_EQ(bias.at("buy"), (DirectionStats{3, 66.7, 6.5, 2.17}));

  // 23 wins of 80: 28.75 rounds up to 28.8 the way the formula is written.
  std::vector<Deal> sells;
  for (int i = 0; i < 80; ++i) sells.push_back(deal("t", "out", i < 23 ? 1.0 : -1.0, 0, "", "sell"));
  EXPECT_EQ(analyzer.direction_bias(sells).at("sell").win_rate, 28.8);
}

TEST(DealAnalyzer, StreaksReportTheFirstLongestRunAndTheCurrentOne) {
  // Two winning runs of length 2 tie, and the earlier keeps the title, while the later one is the
  // current streak. The opening deal between them touches neither.
  std::vector<Deal> deals = {closed(1, "2024.01.01 10:00:00"), closed(2, "2024.01.02 10:00:00"),
                             closed(-1, "2024.01.03 10:00:00"), deal("2024.01.03 11:00:00", "in", 5),
                             closed(3, "2024.01.04 10:00:00"), closed(4, "2024.01.05 10:00:00")};
  EXPECT_EQ(analyzer.streak_analysis(deals),
            (StreakAnalysis{2, "2024-01-01", "2024-01-02", 1, "2024-01-03", "2024-01-03", 2, "win"}));
  deals.push_back(closed(std::nan(""), "2024.01.06 10:00:00"));  // NaN counts as a loss
  StreakAnalysis s = analyzer.streak_analysis(deals);
  EXPECT_EQ(s.current_streak, 1);
  EXPECT_EQ(s.current_streak_type, "loss");
}

TEST(DealAnalyzer, ConcurrentPeakCountsOpenPositionsOverTime) {
  // Deals are taken in time order: the count goes 0, 1, 2, 1, 2, 1. Letting the 09:00 closing push
  // it to -1 would lower the peak to 1, and counting both 10:05 openings before the closing would
  // raise it to 3. The opening with an unreadable time is left out.
  std::vector<Deal> deals = {deal("2024.01.02 10:10:00", "out", 1), deal("2024.01.02 10:00:00", "in", 0),
                             deal("2024.01.02 09:00:00", "out", 1),  // before any opening: stays at 0
                             deal("2024.01.02 10:05:00", "in", 0),   deal("bad", "in", 0),
                             deal("2024.01.02 10:05:00", "out", 1),  // same second: list order
                             deal("2024.01.02 10:05:00", "in", 0)};
  EXPECT_EQ(analyzer.concurrent_peak(deals), (ConcurrentPeak{2, "2024.01.02 10:05:00"}));
  EXPECT_EQ(analyzer.concurrent_peak({deal("2024.01.02 10:00:00", "in", 0)}),
            (ConcurrentPeak{1, "2024.01.02 10:00:00"}));
}

}  // namespace
}  // namespace pellonex::analytics
