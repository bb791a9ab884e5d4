/*
 * Checks how the nine run metrics are read from an HTML report and how they are written to and
 * read from JSON. The HTML cases build small reports from table rows and show a lenient reader
 * that requires just the trade count. The JSON cases show a strict reader, whose failures are
 * compared by full message, line and column. Many of them edit one shared JSON text, so its line
 * layout is part of the expected results.
 */
#include "models/metrics.h"

#include "support/error.h"

#include <gtest/gtest.h>

#include <limits>

namespace pellonex {
namespace {

// A summary row in the tester's layout: label cell, then the bold value cell.
std::string row(std::string_view label, std::string_view value) {
  return fmt::format("<tr align=\"right\">\r\n      <td nowrap colspan=\"3\">{}</td>\r\n      <td nowrap><b>{}</b></td>\r\n</tr>\r\n",
                     label, value);
}

// Covers all nine figures and leaves only the trade count to the caller. Spaces separate
// thousands, and two rows carry a percentage in parentheses after another number.
std::string summary(std::string_view total_trades) {
  return row("Total Net Profit:", "-1 234.56") + row("Gross Profit:", "3 000.10") + row("Gross Loss:", "-4 234.66") +
         row("Profit Factor:", "0.71") + row("Recovery Factor:", "-0.5") + row("Sharpe Ratio:", "1,5") +
         row("Equity Drawdown Maximal:", "1 234.56 (12.34%)") + row("Total Trades:", total_trades) +
         row("Profit Trades (% of total):", "100 (68.97%)");
}

TEST(MetricsFromHtml, ReadsTheNineFiguresWithSpaceAndCommaSeparators) {
  auto m = Metrics::from_html(summary("1 234"));
  // The result is an optional, so the test must stop here before it is dereferenced.
  ASSERT_TRUE(m);
  EXPECT_EQ(m->net_profit, -1234.56);
  EXPECT_EQ(m->gross_profit, 3000.10);
  EXPECT_EQ(m->gross_loss, -4234.66);
  EXPECT_EQ(m->profit_factor, 0.71);
  EXPECT_EQ(m->recovery_factor, -0.5);
  EXPECT_EQ(m->sharpe_ratio, 15.0);  // "," is removed, not read as a decimal point
  // The percentage in parentheses is taken, not the amount before it: "1 234.56 (12.34%)" gives
  // 12.34. The win rate comes from its row in the same way.
  EXPECT_EQ(m->max_dd_pct, 12.34);
  EXPECT_EQ(m->total_trades, 1234);
  EXPECT_EQ(m->win_rate_pct, 68.97);
}

TEST(MetricsFromHtml, WithoutAReadableTradeCountThereAreNoMetrics) {
  // 99999999999 does not fit the signed 32-bit count, whose largest value is 2147483647. A tab
  // inside the number is not removed as a space is, so "1\t2" does not read as 12.
  for (const char* trades : {"-3", "99999999999", "1\t2", "abc"})
    EXPECT_FALSE(Metrics::from_html(summary(trades))) << trades;
  EXPECT_FALSE(Metrics::from_html("<html>no summary</html>"));
  // Only the trade count is required; other figures default to zero.
  auto m = Metrics::from_html(row("Total Trades:", "7"));
  ASSERT_TRUE(m);
  // Values follow the declared order, in which the trade count is fifth.
  EXPECT_EQ(*m, (Metrics{0, 0, 0, 0, 7, 0, 0, 0, 0}));
}

TEST(MetricsFromHtml, ACountOfZeroIsARunWithoutTrades) {
  // Such a run's report has its whole summary; its figures are what it says.
  auto m = Metrics::from_html(summary("0"));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->total_trades, 0);
  EXPECT_EQ(m->net_profit, -1234.56);
  EXPECT_EQ(m->win_rate_pct, 68.97);
  // An empty optional never equals a value, so this also checks that a result came back.
  EXPECT_EQ(Metrics::from_html(row("Total Trades:", "0")), (Metrics{}));
}

TEST(MetricsFromHtml, UnicodeWhiteSpaceMatchesButDoesNotRead) {
  // A no-break space between the words matches \s; one inside the value
  // matches the class but is not removed, so the value reads 0.
  std::string text = row("Net\u00A0Profit:", "5\u00A0000.00") + row("Total Trades:", "3");
  auto m = Metrics::from_html(text);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->net_profit, 0.0);
  // An em space also matches between the words, and the label is found without "Total" in front.
  // The trade count row is needed for there to be a result to dereference.
  EXPECT_EQ(Metrics::from_html(row("Net\u2003Profit:", "12.5") + row("Total Trades:", "3"))->net_profit, 12.5);
}

TEST(MetricsJson, PrettyInDeclaredOrder) {
  // Whole numbers keep a ".0" and negative zero keeps its sign, while infinity, which JSON cannot
  // express, becomes null.
  Metrics m{1234.0, 1.5, 0.0, -0.0, 12, 1e16, 1.5e-7, std::numeric_limits<double>::infinity(), -3.25};
  EXPECT_EQ(m.to_pretty_json(),
            "{\n"
            "  \"net_profit\": 1234.0,\n"
            "  \"profit_factor\": 1.5,\n"
            "  \"max_dd_pct\": 0.0,\n"
            "  \"sharpe_ratio\": -0.0,\n"
            "  \"total_trades\": 12,\n"
            "  \"recovery_factor\": 1e+16,\n"
            "  \"win_rate_pct\": 1.5e-7,\n"
            "  \"gross_profit\": null,\n"
            "  \"gross_loss\": -3.25\n"
            "}");
}

// Returning a fixed text on success makes an input that was wrongly accepted fail as an ordinary
// text mismatch. Exceptions of other types are not caught and fail the test.
std::string reader_error(std::string_view text) {
  try {
    Metrics::from_json(text);
  } catch (const Error& e) {
    return e.what();
  }
  return "no error";
}

constexpr const char* kFull =
    "{\n  \"net_profit\": 100,\n  \"profit_factor\": 1.5,\n  \"max_dd_pct\": 2.0,\n  \"sharpe_ratio\": 0.5,\n"
    "  \"total_trades\": 12,\n  \"recovery_factor\": 3.0,\n  \"win_rate_pct\": 50.0,\n  \"gross_profit\": 200.0,\n"
    "  \"gross_loss\": -100.0\n}";

TEST(MetricsJson, StrictReaderAcceptsTheFileFormsAndRoundTrips) {
  Metrics m = Metrics::from_json(kFull);
  EXPECT_EQ(m, (Metrics{100.0, 1.5, 2.0, 0.5, 12, 3.0, 50.0, 200.0, -100.0}));
  Metrics back = Metrics::from_json(m.to_pretty_json());
  EXPECT_EQ(back, m);
  // Extra keys are ignored (even nested ones), the array form is accepted.
  std::string extra = std::string(kFull).insert(1, "\"expert\": {\"a\": [1, null, \"x\"]},");
  EXPECT_EQ(Metrics::from_json(extra), m);
  EXPECT_EQ(Metrics::from_json("[100, 1.5, 2.0, 0.5, 12, 3.0, 50.0, 200.0, -100.0]"), m);
  EXPECT_EQ(Metrics::from_json(Metrics{}.to_pretty_json()), Metrics{});
  // A number too small for a double reads as zero.
  std::string tiny = kFull;
  // Three characters are replaced, so the comma that was searched for stays. It makes the match
  // unique, since the other 100 is followed by ".0".
  tiny.replace(tiny.find("100,"), 3, "1e-400");
  EXPECT_EQ(Metrics::from_json(tiny).net_profit, 0.0);
}

TEST(MetricsJson, IgnoredMembersKeepTheNestingLimit) {
  // The record's own brace counts as one level: 126 brackets make 127 levels and pass, while 127
  // make 128 and fail. The brackets start at column 7, so the 127th stands at column 133, where
  // the error is reported.
  auto with_member = [](int depth) {
    return std::string(kFull).insert(1, "\"x\": " + std::string(depth, '[') + std::string(depth, ']') + ",");
  };
  EXPECT_EQ(Metrics::from_json(with_member(126)).total_trades, 12);
  EXPECT_EQ(reader_error(with_member(127)), "recursion limit exceeded at line 1 column 133");
}

TEST(MetricsJson, StrictReaderFailuresNameTheProblemAndItsPosition) {
  std::string full = kFull;
  std::string no_gross_loss = full.substr(0, full.find(",\n  \"gross_loss\"")) + "\n}";
  struct Case {
    std::string text;
    const char* message;
  } cases[] = {
      {no_gross_loss, "missing field `gross_loss` at line 10 column 1"},
      {"{\"net_profit\": 1, \"net_profit\": 2}", "duplicate field `net_profit` at line 1 column 30"},
      {std::string(kFull).replace(full.find("12"), 2, "12.0"),
       "invalid type: floating point `12.0`, expected i32 at line 6 column 22"},
      {std::string(kFull).replace(full.find("12"), 2, "3000000000"),
       "invalid value: integer `3000000000`, expected i32 at line 6 column 28"},
      {std::string(kFull).replace(full.find("100,"), 3, "null"), "invalid type: null, expected f64 at line 2 column 20"},
      {std::string(kFull).replace(full.find("100,"), 3, "\"x\""),
       "invalid type: string \"x\", expected f64 at line 2 column 19"},
      {"[1, 2, 3]", "invalid length 3, expected struct Metrics with 9 elements at line 1 column 9"},
      {"5", "invalid type: integer `5`, expected struct Metrics at line 1 column 1"},
      {full + " x", "trailing characters at line 11 column 3"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\"net_profit\": 1,}", "trailing comma at line 1 column 18"},
      {"{\"net_profit\" 1}", "expected `:` at line 1 column 15"},
      // The array form: every other length, and a wrong element type.
      {"[1, 2, 3, 4, 5, 6, 7, 8, 9, 10]", "invalid length 10, expected struct Metrics with 9 elements at line 1 column 31"},
      {"[1, 2, 3, 4, 5, 6, 7, 8, 9, [10]]",
       "invalid length 10, expected struct Metrics with 9 elements at line 1 column 33"},
      {"[1, 2, 3, 4, \"5\", 6, 7, 8, 9]", "invalid type: string \"5\", expected i32 at line 1 column 16"},
      {"[1, 2, 3, 4, 5.5, 6, 7, 8, 9]", "invalid type: floating point `5.5`, expected i32 at line 1 column 16"},
      // Neither object nor array.
      {"true", "invalid type: boolean `true`, expected struct Metrics at line 1 column 4"},
      {"\"m\"", "invalid type: string \"m\", expected struct Metrics at line 1 column 3"},
      // total_trades: the signed 32-bit range on both sides, and integers only.
      {"{\"total_trades\": 2147483648}", "invalid value: integer `2147483648`, expected i32 at line 1 column 27"},
      {"{\"total_trades\": -2147483649}", "invalid value: integer `-2147483649`, expected i32 at line 1 column 28"},
      {"{\"total_trades\": 1e2}", "invalid type: floating point `100.0`, expected i32 at line 1 column 20"},
      {"{\"total_trades\": -0}", "invalid type: floating point `-0.0`, expected i32 at line 1 column 19"},
      // The float fields take numbers only.
      {"{\"net_profit\": [1]}", "invalid type: sequence, expected f64 at line 1 column 15"},
      {"{\"net_profit\": {}}", "invalid type: map, expected f64 at line 1 column 15"},
      {"{\"net_profit\": false}", "invalid type: boolean `false`, expected f64 at line 1 column 20"},
      {"{\"net_profit\": 1e400}", "number out of range at line 1 column 20"},
      // Syntax, inside the record and inside an ignored member.
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\": 1 \"b\": 2}", "expected `,` or `}` at line 1 column 9"},
      {"{1: 2}", "key must be a string at line 1 column 2"},
      {"{\"x\": \"\\q\"}", "invalid escape at line 1 column 9"},
      {"{\"x\": \"a\nb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"[nul]", "expected ident at line 1 column 5"},
  };
  // Every case runs even after a mismatch, and the input is printed to tell them apart.
  for (const auto& c : cases) EXPECT_EQ(reader_error(c.text), c.message) << c.text;
}

}  // namespace
}  // namespace pellonex
