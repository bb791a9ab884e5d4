/*
 * Checks how a report folder is loaded back into deals and metrics, from rows and files written by
 * hand and from files made by the CSV writer. deals.csv is required and metrics.json is optional,
 * but a metrics file that is present must be complete. The CSV reader is looser than the writer:
 * it splits at every comma and keeps quotes as they stand, so a round trip does not restore each
 * comment exactly.
 */
#include "models/report_data.h"

#include "support/error.h"
#include "test_support/scratch_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <utility>
#include <vector>

namespace pellonex {
namespace {

using testing::ScratchDir;

constexpr std::string_view kHeader =
    "time,deal,symbol,type,entry,volume,price,order,commission,swap,profit,balance,comment\n";

// The fixed text returned on success makes a load that should have failed show up as a mismatch.
std::string load_error(const std::string& dir) {
  try {
    load_report_data(dir);
  } catch (const Error& e) {
    return e.what();
  }
  return "no error";
}

TEST(LoadReportData, MissingFilesAndMalformedMetrics) {
  ScratchDir dir;
  EXPECT_EQ(load_error(dir.path()), "deals.csv not found in " + dir.path());
  EXPECT_THAT(load_error("reports/x"), "deals.csv not found in reports/x");

  dir.write("deals.csv", std::string(kHeader));
  ReportData data = load_report_data(dir.path());
  EXPECT_TRUE(data.deals.empty());
  EXPECT_FALSE(data.metrics);

  dir.write("metrics.json", "{\"net_profit\": 1}");
  // The first absent field in declared order is named, at the closing brace in column 17.
  EXPECT_EQ(load_error(dir.path()), "missing field `profit_factor` at line 1 column 17");
  dir.write("metrics.json", Metrics{1, 2, 3, 4, 5, 6, 7, 8, 9}.to_pretty_json());
  EXPECT_EQ(load_report_data(dir.path()).metrics, (Metrics{1, 2, 3, 4, 5, 6, 7, 8, 9}));

  // The byte FF cannot occur in UTF-8. The metrics file is valid by now, so the error can come
  // only from the deals.
  dir.write("deals.csv", std::string(kHeader) + "\xFF\n");
  EXPECT_EQ(load_error(dir.path()), "stream did not contain valid UTF-8");
}

TEST(LoadReportData, FieldCountsLineEndsAndNumbers) {
  ScratchDir dir;
  // A row needs at least 12 fields. The 13th is the comment, the 14th the magic value, and later
  // ones are ignored. Quotes do not protect a comma, so the last row splits into 14 fields and
  // half of its comment lands in magic.
  dir.write("deals.csv", std::string(kHeader) +
                             "t1,1,EURUSD,buy,in,0.10,1.1,7,0,0,0,100\n"              // 12 fields
                             "t2,2,EURUSD,sell,out, 0.10,1.1,7,0,0,-5,95,\"a\"\"b\"\r\n"  // 13, CRLF
                             "t3,3,EURUSD,sell,out,abc,NaN,8,0,0,inf,95,\"c\",42\n"   // 14
                             "t4,4,EURUSD,sell,out,1,1,9,0,0,1,96,\"d\",43,extra\n"   // 15
                             "t5,5,EURUSD,sell,out,1,1,9,0,0,1\n"                     // 11: skipped
                             "\n"
                             "t6,6,X,buy,in,+1.5,1e3,10,0,0,0,1,\"Grid, L2\"");      // comma in comment, no LF
  ReportData data = load_report_data(dir.path());
  ASSERT_EQ(data.deals.size(), 5u);
  const auto& d = data.deals;
  EXPECT_EQ(d[0].comment, "");
  EXPECT_FALSE(d[0].magic);
  EXPECT_EQ(d[0].volume, 0.1);
  EXPECT_EQ(d[1].volume, 0.0);  // leading space does not read
  // The carriage return before the line feed is dropped and does not end up in the comment.
  EXPECT_EQ(d[1].comment, "\"a\"\"b\"");
  EXPECT_EQ(d[1].balance, 95.0);
  // Text that is not a number reads as zero and the row is kept.
  EXPECT_EQ(d[2].volume, 0.0);
  EXPECT_TRUE(std::isnan(d[2].price));
  EXPECT_TRUE(std::isinf(d[2].profit));
  EXPECT_EQ(d[2].magic, "42");
  EXPECT_EQ(d[3].magic, "43");
  EXPECT_EQ(d[4].time, "t6");
  EXPECT_EQ(d[4].volume, 1.5);
  EXPECT_EQ(d[4].price, 1000.0);
  EXPECT_EQ(d[4].comment, "\"Grid");
  EXPECT_EQ(d[4].magic, " L2\"");
}

TEST(LoadReportData, FirstLineIsAlwaysTheHeader) {
  // This line would be a valid deal, but as the first line it is skipped without being looked at.
  EXPECT_TRUE(parse_deals_csv("t,1,S,buy,in,1,1,1,0,0,0,1,\"\"").empty());
  EXPECT_TRUE(parse_deals_csv("").empty());
  EXPECT_EQ(parse_deals_csv("anything\nt,1,S,buy,in,1,1,1,0,0,0,1\n").size(), 1u);
}

TEST(LoadReportData, WhatTheExtractorWritesComesBack) {
  Deal d;
  d.time = "2024.01.02 10:00:00";
  d.deal = "2";
  d.deal_type = "buy";
  d.entry = "in/out";
  d.volume = 0.1;
  d.price = 1e16;
  d.commission = -0.0;
  d.swap = 1e-7;
  d.profit = std::nan("");
  d.balance = -std::numeric_limits<double>::infinity();
  d.comment = "a\"b";
  d.magic = "7";
  ScratchDir dir;
  write_deals_csv(dir.file("deals.csv"), {d});
  // Throws if the row was lost, which fails the test.
  Deal back = load_report_data(dir.path()).deals.at(0);
  EXPECT_EQ(back.comment, "\"a\"\"b\"");  // quotes stay as written
  EXPECT_FALSE(back.magic);              // deals.csv has no magic column
  EXPECT_EQ(back.price, d.price);
  // -0.0 equals 0.0, so only the sign bit shows that the minus survived; NaN needs its own check
  // because it does not equal itself.
  EXPECT_TRUE(std::signbit(back.commission));
  EXPECT_EQ(back.swap, d.swap);
  EXPECT_TRUE(std::isnan(back.profit));
  EXPECT_EQ(back.balance, d.balance);
  EXPECT_EQ(back.entry, "in/out");
}

// Only a field of exactly two quote characters loads as empty. A comment of one quote is doubled
// and wrapped when written, giving four, and all four come back.
TEST(LoadReportData, TheEmptyCommentComesBackEmpty) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},                   // written as two quote characters
      {"\"", "\"\"\"\""},          // a comment of one quote character is not empty
      {"tp hit", "\"tp hit\""},    // other comments keep the quotes written around them
      {"\"\"", "\"\"\"\"\"\""},
  };
  std::vector<Deal> deals;
  for (auto [comment, loaded] : cases) {
    Deal d;
    d.entry = "out";
    d.comment = comment;
    deals.push_back(d);
  }
  ScratchDir dir;
  write_deals_csv(dir.file("deals.csv"), deals);
  const std::vector<Deal> back = load_report_data(dir.path()).deals;
  // Stops before the loop if the counts differ, since it uses one index for both lists.
  ASSERT_EQ(back.size(), std::size(cases));
  for (size_t i = 0; i < back.size(); ++i) EXPECT_EQ(back[i].comment, cases[i].second) << cases[i].first;
}

}  // namespace
}  // namespace pellonex
