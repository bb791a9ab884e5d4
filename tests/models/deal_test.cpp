/*
 * Pins down how deals are classified by their entry text and how deals and drawdown records turn
 * into CSV and JSON, mostly by comparing whole expected strings. One sample deal feeds the CSV,
 * JSON and file cases, so changing it shifts several expected texts at once. The file case
 * compares written files with the in-memory renderers, so it relies on the cases before it to fix
 * the format itself.
 */
#include "models/deal.h"

#include "support/fs.h"
#include "support/paths.h"
#include "test_support/scratch_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace pellonex {
namespace {

Deal with_entry(std::string entry, double profit = 1.0) {
  Deal d;
  d.entry = std::move(entry);
  d.profit = profit;
  return d;
}

// Closing needs "out" somewhere in the entry, in either letter case; closed also needs a profit
// that is not equal to zero. -0.0 compares equal to 0.0, so that deal is not closed, while NaN
// compares unequal to everything and counts as closed. "In/Out" contains both words but is not
// opening.
TEST(ClosingDealRule, EntryContainingOutClosesAndClosedNeedsAProfit) {
  struct Case {
    const char* entry;
    double profit;
    bool closing, closed, opening;
  } cases[] = {
      {"out", 5.0, true, true, false},       {"OUT", 5.0, true, true, false},
      {"In/Out", 5.0, true, true, false},    {"out by", -1.0, true, true, false},
      {"in", 5.0, false, false, true},       {"IN", 5.0, false, false, true},
      {"", 5.0, false, false, false},        {"out", 0.0, true, false, false},
      {"out", -0.0, true, false, false},     {"out", std::nan(""), true, true, false},
      {"ÖUT", 5.0, false, false, false},  // Ö lower-cases to ö, not o
  };
  for (const auto& c : cases) {
    Deal d = with_entry(c.entry, c.profit);
    EXPECT_EQ(is_closing_deal(d), c.closing) << c.entry;
    EXPECT_EQ(is_closed_deal(d), c.closed) << c.entry << " " << c.profit;
    EXPECT_EQ(is_opening_deal(d), c.opening) << c.entry;
  }
  EXPECT_TRUE(lower_contains("ÉOUT", "out"));
}

// The two formats write these numbers differently: 1e16, -0.0 and 1e-7 become 10000000000000000,
// -0 and 0.0000001 in CSV, but 1e+16, -0.0 and 1e-7 in JSON.
Deal sample_deal() {
  Deal d;
  d.time = "2024.01.02 10:00:00";
  d.deal = "7";
  d.symbol = "EURUSD";
  d.deal_type = "sell";
  d.entry = "out";
  d.volume = 0.1;
  d.price = 1e16;
  d.order = "6";
  d.commission = -0.0;
  d.swap = 1e-7;
  d.profit = -12.5;
  d.balance = 100.0;
  d.comment = "Grid \"L2\"";
  d.magic = "42";
  return d;
}

TEST(DealsCsv, LineLayoutQuotesTheCommentAndWritesTextFloats) {
  std::string line;
  // The magic value "42" has no CSV column and is dropped. Quotes inside the comment are doubled.
  append_deal_csv_line(line, sample_deal());
  EXPECT_EQ(line,
            "2024.01.02 10:00:00,7,EURUSD,sell,out,0.1,10000000000000000,6,-0,0.0000001,-12.5,100,"
            "\"Grid \"\"L2\"\"\"\n");

  Deal odd;
  odd.volume = std::nan("");
  odd.price = std::numeric_limits<double>::infinity();
  odd.profit = -std::numeric_limits<double>::infinity();
  // The function appends, so without this the first line would still stand in front of the second.
  line.clear();
  append_deal_csv_line(line, odd);
  // An empty comment still gets its pair of quotes, while the other empty texts leave nothing
  // between the commas.
  EXPECT_EQ(line, ",,,,,NaN,inf,,0,0,-inf,0,\"\"\n");

  EXPECT_EQ(deals_csv({}), "time,deal,symbol,type,entry,volume,price,order,commission,swap,profit,balance,comment\n");
  // 73 letters, 12 commas and the line feed.
  EXPECT_EQ(kDealsCsvHeader.size(), 86u);
}

TEST(DealsJson, PrettyObjectsInDeclaredOrderWithMagicAsStringOrNull) {
  EXPECT_EQ(deals_json({}), "[]");
  Deal d = sample_deal();
  Deal no_magic;
  no_magic.deal_type = "buy";
  // JSON has no infinity, so null is written in its place.
  no_magic.swap = std::numeric_limits<double>::infinity();
  EXPECT_EQ(deals_json({d, no_magic}),
            "[\n"
            "  {\n"
            "    \"time\": \"2024.01.02 10:00:00\",\n"
            "    \"deal\": \"7\",\n"
            "    \"symbol\": \"EURUSD\",\n"
            "    \"type\": \"sell\",\n"
            "    \"entry\": \"out\",\n"
            "    \"volume\": 0.1,\n"
            "    \"price\": 1e+16,\n"
            "    \"order\": \"6\",\n"
            "    \"commission\": -0.0,\n"
            "    \"swap\": 1e-7,\n"
            "    \"profit\": -12.5,\n"
            "    \"balance\": 100.0,\n"
            "    \"comment\": \"Grid \\\"L2\\\"\",\n"
            "    \"magic\": \"42\"\n"
            "  },\n"
            "  {\n"
            "    \"time\": \"\",\n"
            "    \"deal\": \"\",\n"
            "    \"symbol\": \"\",\n"
            "    \"type\": \"buy\",\n"
            "    \"entry\": \"\",\n"
            "    \"volume\": 0.0,\n"
            "    \"price\": 0.0,\n"
            "    \"order\": \"\",\n"
            "    \"commission\": 0.0,\n"
            "    \"swap\": null,\n"
            "    \"profit\": 0.0,\n"
            "    \"balance\": 0.0,\n"
            "    \"comment\": \"\",\n"
            "    \"magic\": null\n"
            "  }\n"
            "]");
}

TEST(DealsFiles, StreamedFilesEqualTheTextsAcrossFlushes) {
  // Enough deals that both files are written in several pieces.
  std::vector<Deal> deals(5000, sample_deal());
  // Distinct numbers make a lost, repeated or swapped piece show up in the comparison.
  for (size_t i = 0; i < deals.size(); ++i) deals[i].deal = std::to_string(i);
  testing::ScratchDir dir;
  write_deals_json(dir.file("deals.json"), deals);
  write_deals_csv(dir.file("deals.csv"), deals);
  EXPECT_EQ(read_file(dir.file("deals.json")), deals_json(deals));
  EXPECT_EQ(read_file(dir.file("deals.csv")), deals_csv(deals));
}

TEST(RecordJson, SortedOrDeclaredKeysAndNullForAbsentOptionals) {
  DrawdownEvent e;
  e.peak_dd_pct = 1.5;
  e.start_date = "2024-01-02";
  e.end_date = "2024-01-03";
  e.duration_days = 1;
  // Json sorts the keys and OrderedJson keeps the declared order; an absent optional stays in the
  // output as null with both.
  EXPECT_EQ(dump_compact(record_json<Json>(e)),
            "{\"cause\":\"unknown\",\"duration_days\":1,\"end_date\":\"2024-01-03\",\"peak_dd_pct\":1.5,"
            "\"recovery_date\":null,\"recovery_days\":null,\"start_date\":\"2024-01-02\"}");
  e.recovery_date = "2024-01-05";
  e.recovery_days = 3;
  EXPECT_EQ(dump_compact(record_json<OrderedJson>(e)),
            "{\"peak_dd_pct\":1.5,\"start_date\":\"2024-01-02\",\"end_date\":\"2024-01-03\","
            "\"recovery_date\":\"2024-01-05\",\"recovery_days\":3,\"duration_days\":1,\"cause\":\"unknown\"}");
}

}  // namespace
}  // namespace pellonex
