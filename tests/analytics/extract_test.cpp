#include "analytics/extract.h"

#include "analytics/analyze.h"
#include "analytics/table_scan.h"
#include "models/report_data.h"
#include "support/error.h"
#include "support/fs.h"
#include "support/paths.h"
#include "support/text.h"
#include "support/unicode_regex.h"
#include "test_support/file_rewriter.h"
#include "test_support/scratch_dir.h"
#include "test_support/tester_report.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <sys/stat.h>

#include <random>

namespace pellonex::analytics {
namespace {

using pellonex::testing::ScratchDir;

std::string fixture(std::string_view name) { return path_join(PELLONEX_FIXTURES_DIR "/extract", name); }

std::string extract_error(const std::string& report, const std::string& out) {
  try {
    ReportExtractor().extract(report, out);
  } catch (const Error& e) {
    return e.what();
  }
  return "no error";
}

// A deal row on one line, cells as given.
std::string html_row(std::initializer_list<std::string_view> cells) {
  std::string row = "<tr bgcolor=\"#FFFFFF\" align=right>";
  for (auto c : cells) row += fmt::format("<td>{}</td>", c);
  return row + "</tr>\n";
}

constexpr std::string_view kOneLineHeader =
    "<tr><td>Time</td><td>Deal</td><td>Symbol</td><td>Type</td><td>Direction</td><td>Volume</td><td>Price</td>"
    "<td>Order</td><td>Commission</td><td>Swap</td><td>Profit</td><td>Balance</td><td>Comment</td></tr>";

// ---- the report folder files of one report, byte for byte ----

TEST(ReportExtractor, WritesTheThreeFilesOfTheFixtureByteForByte) {
  ScratchDir dir;
  std::string out = dir.file("runs/one");  // parents are created too
  ExtractionResult r = ReportExtractor().extract(fixture("report.html"), out);
  EXPECT_EQ(r.metrics_path, out + "/metrics.json");
  EXPECT_EQ(r.csv_path, out + "/deals.csv");
  EXPECT_EQ(r.json_path, out + "/deals.json");
  EXPECT_EQ(read_file(r.metrics_path), read_file(fixture("expected-metrics.json")));
  EXPECT_EQ(read_file(r.json_path), read_file(fixture("expected-deals.json")));
  EXPECT_EQ(read_file(r.csv_path), read_file(fixture("expected-deals.csv")));
  EXPECT_EQ(r.deals.size(), 10u);
  EXPECT_EQ(r.metrics.total_trades, 5);

  // What the tools read back is what extraction returned (comments keep the
  // quotes deals.csv gives them).
  ReportData back = load_report_data(out);
  ASSERT_EQ(back.deals.size(), r.deals.size());
  EXPECT_EQ(back.metrics, r.metrics);
  EXPECT_EQ(back.deals[1].balance, 9890.0);
  EXPECT_EQ(back.deals[1].comment, "\"sl \"\"hit\"\"\"");
}

// ---- choosing the reader ----

TEST(ReportExtractor, ChoosesTheReaderByNameThenByTheFirstBytes) {
  ScratchDir dir;
  std::string html = std::string(kOneLineHeader) + "<td>Total Trades:</td><td><b>3</b></td>";
  // An XML reader never fails for lack of metrics; the HTML reader does.
  auto outcome = [&](std::string_view name, const std::string& content) {
    std::string path = dir.write(name, content);
    return extract_error(path, dir.file(std::string(name) + ".out"));
  };
  std::string no_summary = "<html><body>nothing</body></html>";
  EXPECT_EQ(outcome("report.xml", no_summary), "no error");
  EXPECT_EQ(outcome("report.XML", no_summary), "No metrics found in HTML report");
  EXPECT_EQ(outcome("a.htm", "<?xml version=\"1.0\"?>" + no_summary), "no error");
  EXPECT_EQ(outcome("b.htm", "<Workbook>"), "no error");
  EXPECT_EQ(outcome("c.htm", "<?xm"), "No metrics found in HTML report");  // under 5 bytes
  EXPECT_EQ(outcome("d.htm", std::string(600, ' ') + "Workbook"), "No metrics found in HTML report");
  // UTF-16 hides "<?xml" from the byte test: only the name tells.
  EXPECT_EQ(outcome("e.htm", "\xFF\xFE" + utf8_to_utf16le("<?xml version=\"1.0\"?>")),
            "No metrics found in HTML report");
  EXPECT_EQ(outcome("f.html", html), "no error");
}

TEST(ReportExtractor, FailuresWriteNothing) {
  ScratchDir dir;
  std::string out = dir.file("out");
  EXPECT_EQ(extract_error(dir.file("missing.html"), out), "No such file or directory (os error 2)");
  EXPECT_EQ(extract_error(dir.file("missing.xml"), out), "No such file or directory (os error 2)");
  std::string unreadable = dir.write("unreadable.html", "<td>Total Trades:</td><td><b>-</b></td>");
  EXPECT_EQ(extract_error(unreadable, out), "No metrics found in HTML report");
  // What is not a regular file is refused at once, never waited on or read without end.
  const std::string fifo = dir.file("report.htm");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(extract_error(fifo, out), fifo + " is not a regular file");
  EXPECT_EQ(extract_error("/dev/zero", out), "/dev/zero is not a regular file");
  EXPECT_FALSE(path_exists(out));
}

// The terminal writes every report of a run at its path; a report cut and
// written again while it is read is read in one whole state or fails the
// extraction, and never ends the process.
TEST(ReportExtractor, AReportRewrittenWhileItIsReadIsReadInOneStateOrFails) {
  ScratchDir dir;
  std::vector<pellonex::testing::ReportRow> rows;
  constexpr size_t kDeals = 2000;
  for (size_t i = 0; i < kDeals; ++i)
    rows.push_back({"2024.01.08 04:30:00", std::to_string(i + 2), "XAUUSD", i % 2 ? "buy" : "sell", i % 2 ? "out" : "in",
                    "0.03", "2042.46", std::to_string(i / 2 + 2), "0.00", "0.00", i % 2 ? "12.50" : "0.00", "3 000.00",
                    ""});
  const std::string bytes = pellonex::testing::real_shape_bytes(pellonex::testing::tester_report_html({}, rows));
  const std::string report = dir.write("report.htm", bytes);

  const pellonex::testing::FileRewriter rewriter(report, bytes);
  for (int i = 0; i < 100; ++i) {
    try {
      const ExtractionResult r = ReportExtractor().extract(report, dir.file("out"));
      EXPECT_LE(r.deals.size(), kDeals);
    } catch (const Error&) {
      // A cut report has no metrics yet, or changed while it was read.
    }
  }
}

TEST(ReportExtractor, ReportWithoutDealTableWritesEmptyLists) {
  ScratchDir dir;
  std::string report = dir.write("r.html", "<td>Total Trades:</td>\n<td nowrap><b>4</b></td>");
  ExtractionResult r = ReportExtractor().extract(report, dir.file("out"));
  EXPECT_TRUE(r.deals.empty());
  EXPECT_EQ(read_file(r.json_path), "[]");
  EXPECT_EQ(read_file(r.csv_path), std::string(kDealsCsvHeader));
  EXPECT_EQ(r.metrics, (Metrics{0, 0, 0, 0, 4, 0, 0, 0, 0}));
}

TEST(ReportExtractor, ARunWithoutTradesIsExtractedWithZeroFigures) {
  // The terminal's report of a test that placed no trades: the whole
  // summary with Total Trades 0, the deal table holding the balance row only.
  ScratchDir dir;
  ExtractionResult r =
      ReportExtractor().extract(PELLONEX_FIXTURES_DIR "/backtest/no_trades_report.htm", dir.file("out"));
  EXPECT_EQ(r.metrics, Metrics{});
  EXPECT_TRUE(r.deals.empty());
  EXPECT_EQ(read_file(r.json_path), "[]");
  EXPECT_EQ(read_file(r.csv_path), std::string(kDealsCsvHeader));
  EXPECT_EQ(Metrics::from_json(read_file(r.metrics_path)), Metrics{});
}

// A terminal set to another language prints the same two tables with its
// own labels: the extraction says so rather than "No metrics found". Only a
// report with the tester's tables, a deal row among them and none of the
// English labels is taken for one; anything else fails as before.
TEST(ReportExtractor, AReportOfATerminalInAnotherLanguageSaysSo) {
  using pellonex::testing::in_japanese;
  using pellonex::testing::real_shape_bytes;
  using pellonex::testing::ReportRow;
  using pellonex::testing::tester_report_html;
  const std::vector<ReportRow> rows = pellonex::testing::japanese_deal_rows();
  const std::string english = tester_report_html({}, rows);
  const std::string japanese = in_japanese(english);
  ASSERT_EQ(japanese.find("Total Trades"), std::string::npos);
  // Where the orders and deals table begins.
  auto second_table = [](const std::string& html) { return html.find("<table", html.find("<table") + 1); };
  const std::string not_english =
      "Tester report is not in English: none of its labels are the English ones the server reads. The terminal's "
      "language must be English for the server to read its reports: switch the terminal to English and run the "
      "backtest again";
  const std::string no_metrics = "No metrics found in HTML report";
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"in Japanese, in the real shape", real_shape_bytes(japanese), not_english},
      {"in Japanese, UTF-8", japanese, not_english},
      {"in Japanese, without trades", real_shape_bytes(in_japanese(tester_report_html({}, {rows[0]}))), not_english},
      // One English label is enough to take the report for an English one.
      {"in Japanese but one English label",
       real_shape_bytes(std::string(japanese).replace(japanese.find("<td nowrap colspan=\"3\">"), 0,
                                                      "<td>Gross Loss</td>")),
       no_metrics},
      {"the English deal table under a summary in Japanese",
       real_shape_bytes(japanese.substr(0, second_table(japanese)) + english.substr(second_table(english))),
       no_metrics},
      {"an English report whose trade count does not read",
       real_shape_bytes(tester_report_html({.total_trades = "-"}, rows)), no_metrics},
      {"the summary table alone", real_shape_bytes(japanese.substr(0, second_table(japanese))), no_metrics},
      {"two tables without a deal row",
       "<html><body><table><tr><td>\u7d50\u679c</td></tr></table><table><tr><td>2024.01.01 00:00:00</td>"
       "<td>1</td></tr></table></body></html>",
       no_metrics},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    const std::string out = dir.file(std::string("out of ") + c.name);
    EXPECT_EQ(extract_error(dir.write("report.htm", c.bytes), out), c.error) << c.name;
    EXPECT_FALSE(path_exists(out)) << c.name;
  }
}

// ---- text decoding and cells ----

TEST(ReportExtractor, ReadTextDecodesByByteOrderMark) {
  ScratchDir dir;
  std::string text = "<td>Gewinn €</td>\r\n😀";
  std::string be;
  for (size_t i = 0; i + 1 < utf8_to_utf16le(text).size(); i += 2) {
    std::string le = utf8_to_utf16le(text);
    be += le[i + 1];
    be += le[i];
  }
  std::string with_bom = "\xEF\xBB\xBF" + text;
  EXPECT_EQ(ReportExtractor::read_text(dir.write("le", "\xFF\xFE" + utf8_to_utf16le(text))), with_bom);
  EXPECT_EQ(ReportExtractor::read_text(dir.write("be", "\xFE\xFF" + be)), with_bom);
  EXPECT_EQ(ReportExtractor::read_text(dir.write("u8", text)), text);
  EXPECT_EQ(ReportExtractor::read_text(dir.write("ff", "\xFF")), "\uFFFD");
  EXPECT_EQ(ReportExtractor::read_text(dir.write("empty", "")), "");
  // An odd last byte is dropped; an unpaired surrogate is U+FFFD.
  EXPECT_EQ(ReportExtractor::read_text(dir.write("odd", std::string("\xFF\xFE" "A\0B", 5))), "\uFEFFA");
  EXPECT_EQ(ReportExtractor::read_text(dir.write("lone", std::string("\xFF\xFE\x00\xD8" "A\0", 6))),
            "\uFEFF\uFFFDA");
  EXPECT_EQ(ReportExtractor::read_text(dir.write("bad", "a\xE2\x82" "A")), "a\uFFFDA");
  EXPECT_THROW(ReportExtractor::read_text(dir.file("nope")), Error);
}

TEST(ReportExtractor, CellCleaningRemovesTagsTrimsAndDropsCommas) {
  struct Case {
    const char* cell;
    const char* text;
  } cases[] = {
      {"<b>-12.50</b>", "-12.50"},
      {"  <b\nclass=x>1,000.00</b>\r\n", "1000.00"},
      {"&nbsp;", "&nbsp;"},
      {"a,b", "ab"},
      {"\u00A0 x \u3000", "x"},
      {"a <> b", "a <> b"},  // "<>" is not a tag
      {"<<b>x", "x"},
      {"1 000.00", "1 000.00"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReportExtractor::clean_cell(c.cell), c.text) << c.cell;
  EXPECT_EQ(ReportExtractor::strip_tags(" a,<i>b</i> "), "a,b");
}

// ---- the HTML deal table ----

TEST(ReportExtractor, RealShapedReportGivesEveryDealWithSpaceSeparatedAmounts) {
  std::vector<pellonex::testing::ReportRow> rows = {
      {"2024.01.01 00:00:00", "1", "", "balance", "", "", "", "", "0.00", "0.00", "3 000.00", "3 000.00", ""},
      {"2024.01.08 04:30:00", "2", "XAUUSD", "sell", "in", "0.03", "2042.46", "2", "0.00", "0.00", "0.00",
       "3 000.00", "DTE 1"},
      {"2024.01.08 05:02:38", "3", "XAUUSD", "buy", "out", "0.03", "2040.46", "2", "0.00", "-1.25", "1 206.00",
       "4 204.75", ""},
  };
  ScratchDir dir;
  std::string text = ReportExtractor::read_text(
      dir.write("report.htm", pellonex::testing::real_shape_bytes(pellonex::testing::tester_report_html({}, rows))));
  ASSERT_NE(text.find("<td nowrap><b>Deal</b></td>\r\n"), std::string::npos);  // header cells on their own lines

  std::vector<Deal> deals = ReportExtractor::parse_deals_html(text);
  ASSERT_EQ(deals.size(), 2u);  // the balance row and the totals row are skipped
  EXPECT_EQ(deals[0].balance, 3000.0);
  EXPECT_EQ(deals[1].profit, 1206.0);
  EXPECT_EQ(deals[1].balance, 4204.75);
  EXPECT_EQ(deals[1].swap, -1.25);
  EXPECT_EQ(deals[1].time, "2024.01.08 05:02:38");  // texts keep their spaces
  EXPECT_EQ(deals[0].comment, "DTE 1");
  EXPECT_EQ(deals[1].entry, "out");
  EXPECT_FALSE(deals[1].magic);
}

TEST(ReportExtractor, SingleLineTableAndTheSkipRules) {
  std::string text = std::string(kOneLineHeader) +
                     html_row({"2024.01.01 00:00:00", "1", "", " Balance ", "", "", "", "", "0", "0", "100", "100", ""}) +
                     html_row({"2024.01.01 00:00:01", "2", "", "", "CREDIT"}) +
                     html_row({"", "3", "X", "buy"}) +                  // empty first cell
                     html_row({"t4", "4"}) +                            // two cells
                     html_row({"t5", "5", "X"}) +                       // three cells: a deal
                     html_row({"t6", "6", "X", "buy", "in", "1,000.00", "1 000.00", "9", "- 5", "x", "<b>-12.50</b>",
                               "1 000 000.00", "&nbsp;", "77", "extra"}) +
                     "<tr><td>t7</td>\n<td>7</td>\n<td>Y</td>\n<td>sell</td>\n<td>out</td></tr>";
  std::vector<Deal> deals = ReportExtractor::parse_deals_html(text);
  ASSERT_EQ(deals.size(), 3u);
  EXPECT_EQ(deals[0].time, "t5");
  EXPECT_EQ(deals[0].deal_type, "");
  EXPECT_EQ(deals[0].volume, 0.0);
  EXPECT_FALSE(deals[0].magic);
  const Deal& d = deals[1];
  EXPECT_EQ(d.volume, 1000.0);
  EXPECT_EQ(d.price, 1000.0);
  EXPECT_EQ(d.commission, 0.0);  // "- 5": the space is not between digits
  EXPECT_EQ(d.swap, 0.0);
  EXPECT_EQ(d.profit, -12.5);
  EXPECT_EQ(d.balance, 1000000.0);
  EXPECT_EQ(d.comment, "&nbsp;");
  EXPECT_EQ(d.magic, "77");
  EXPECT_EQ(deals[2].entry, "out");  // a row spanning lines
}

TEST(ReportExtractor, WithoutTheDealHeaderThereAreNoDeals) {
  // A header whose cells only contain the words is not the deal header, and
  // rows too short for the tester's deal rows make no deal table.
  std::string near_miss = "<tr><td>Times</td><td>Deals</td><td>Type</td><td>Direction</td></tr>" +
                          html_row({"t", "2", "X", "buy", "in"});
  EXPECT_TRUE(ReportExtractor::parse_deals_html(near_miss).empty());
  // The Orders header has Time and Type but neither Deal nor Direction: the
  // deal header below it is the one read.
  std::string orders =
      "<tr>\n<td><b>Open Time</b></td>\n<td>Order</td>\n<td>Type</td>\n<td>Time</td>\n</tr>\n" +
      html_row({"2024.01.01 00:00:00", "2", "X", "buy", "in", "1", "1", "2", "0", "0", "0", "100", ""});
  EXPECT_EQ(ReportExtractor::parse_deals_html(orders + std::string(kOneLineHeader) + html_row({"t", "2", "X"})).size(),
            1u);
  // Without it, the deal row stands under the Orders header, which does not
  // name the deal columns.
  try {
    ReportExtractor::parse_deals_html(orders);
    ADD_FAILURE() << "a deal row under the Orders header was read";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()),
              "Tester report's deal table lacks the columns Deal, Symbol, Direction, Volume, Price, Commission, Swap, "
              "Profit, Balance, Comment; its header row reads: Open Time, Order, Type, Time");
  }
}

// The deal rows of a real shape with every figure apart, so that a column
// read into the wrong field shows.
std::vector<pellonex::testing::ReportRow> costly_deal_rows() {
  return {
      {"2024.01.01 00:00:00", "1", "", "balance", "", "", "", "", "0.00", "0.00", "3 000.00", "3 000.00", ""},
      {"2024.01.08 04:30:00", "2", "XAUUSD", "sell", "in", "0.03", "2042.46", "2", "-0.45", "0.00", "0.00",
       "2 999.55", "DTE 1"},
      {"2024.01.08 05:02:38", "3", "XAUUSD", "buy", "out", "0.03", "2040.46", "3", "-0.45", "-1.25", "1 206.00",
       "4 203.85", "tp"},
  };
}

// The deal table is read by the names in its header row: other columns
// among the tester's (an account history's Cost and Fee) are passed over,
// and the columns may stand in any order.
TEST(ReportExtractor, DealColumnsAreReadByTheirHeaderNames) {
  using pellonex::testing::kTesterDealColumns;
  using pellonex::testing::real_shape_bytes;
  using pellonex::testing::tester_report_html;
  const std::vector<std::string> account_history = {"Time", "Deal", "Symbol", "Type", "Direction", "Volume",
                                                    "Price", "Order", "Cost", "Commission", "Fee", "Swap",
                                                    "Profit", "Balance", "Comment"};
  const std::vector<std::string> reordered = {"Deal", "Time", "Type", "Symbol", "Direction", "Order", "Volume",
                                              "Price", "Profit", "Swap", "Commission", "Comment", "Balance"};
  ScratchDir dir;
  for (const auto& columns : {kTesterDealColumns, account_history, reordered}) {
    const std::string report = dir.write(
        "report.htm", real_shape_bytes(tester_report_html({.total_trades = "1"}, costly_deal_rows(), columns)));
    const ExtractionResult r = ReportExtractor().extract(report, dir.file("out"));
    std::string layout;
    for (const std::string& c : columns) layout += c + ",";
    ASSERT_EQ(r.deals.size(), 2u) << layout;
    const Deal& in = r.deals[0];
    const Deal& out = r.deals[1];
    EXPECT_EQ(in.time, "2024.01.08 04:30:00") << layout;
    EXPECT_EQ(in.deal, "2") << layout;
    EXPECT_EQ(in.comment, "DTE 1") << layout;
    EXPECT_EQ(out.symbol, "XAUUSD") << layout;
    EXPECT_EQ(out.deal_type, "buy") << layout;
    EXPECT_EQ(out.entry, "out") << layout;
    EXPECT_EQ(out.volume, 0.03) << layout;
    EXPECT_EQ(out.price, 2040.46) << layout;
    EXPECT_EQ(out.order, "3") << layout;
    EXPECT_EQ(out.commission, -0.45) << layout;
    EXPECT_EQ(out.swap, -1.25) << layout;
    EXPECT_EQ(out.profit, 1206.0) << layout;
    EXPECT_EQ(out.balance, 4203.85) << layout;
    EXPECT_EQ(out.comment, "tp") << layout;
    EXPECT_FALSE(out.magic) << layout;
    EXPECT_EQ(lines(read_file(r.csv_path))[2], "2024.01.08 05:02:38,3,XAUUSD,buy,out,0.03,2040.46,3,-0.45,-1.25,1206,"
                                               "4203.85,\"tp\"")
        << layout;
  }
}

// A deal table whose header lacks a column that a deal needs is refused,
// naming what it lacks, and nothing is written; so is one whose header is
// in another language under an English summary. A report without any deal
// row has no deal table, and that is no failure.
TEST(ReportExtractor, ADealTableWithoutTheNeededColumnsIsRefused) {
  using pellonex::testing::in_japanese;
  using pellonex::testing::kTesterDealColumns;
  using pellonex::testing::real_shape_bytes;
  using pellonex::testing::tester_report_html;
  const std::vector<pellonex::testing::ReportRow> rows = costly_deal_rows();
  const std::string english = tester_report_html({.total_trades = "1"}, rows);
  // The deal header alone in Japanese.
  const size_t deals_title = english.find("<b>Deals</b>");
  const size_t first_deal = english.find("<tr bgcolor", deals_title);
  const std::string japanese_header = english.substr(0, deals_title) +
                                      in_japanese(english.substr(deals_title, first_deal - deals_title)) +
                                      english.substr(first_deal);
  std::vector<std::string> without_costs;
  for (const std::string& c : kTesterDealColumns)
    if (c != "Commission" && c != "Swap") without_costs.push_back(c);
  // The deal rows without their header row, under the Orders table.
  const std::string headless = english.substr(0, english.find("   <tr align=\"center\" bgcolor", deals_title)) +
                               english.substr(first_deal);

  struct Case {
    const char* name;
    std::string html;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"without Commission and Swap", tester_report_html({.total_trades = "1"}, rows, without_costs),
       "Tester report's deal table lacks the columns Commission, Swap; its header row reads: Time, Deal, Symbol, "
       "Type, Direction, Volume, Price, Order, Profit, Balance, Comment"},
      {"without Comment", tester_report_html({.total_trades = "1"}, rows,
                                             std::vector<std::string>(kTesterDealColumns.begin(),
                                                                      kTesterDealColumns.end() - 1)),
       "Tester report's deal table lacks the column Comment; its header row reads: Time, Deal, Symbol, Type, "
       "Direction, Volume, Price, Order, Commission, Swap, Profit, Balance"},
      {"its header in Japanese", japanese_header,
       "Tester report's deal table lacks the columns Time, Deal, Symbol, Type, Direction, Volume, Price, Order, "
       "Commission, Swap, Profit, Balance, Comment; its header row reads: \u6642\u523b, \u7d04\u5b9a, "
       "\u9298\u67c4, \u30bf\u30a4\u30d7, \u65b9\u5411, \u6570\u91cf, \u4fa1\u683c, \u6ce8\u6587, "
       "\u624b\u6570\u6599, \u30b9\u30ef\u30c3\u30d7, \u640d\u76ca, \u6b8b\u9ad8, "
       "\u30b3\u30e1\u30f3\u30c8"},
      {"without its header row", headless,
       "Tester report's deal table lacks the columns Time, Deal, Symbol, Type, Direction, Volume, Price, Order, "
       "Commission, Swap, Profit, Balance, Comment; it has no header row"},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    const std::string out = dir.file(std::string("out of ") + c.name);
    for (const std::string& bytes : {c.html, real_shape_bytes(c.html)}) {
      EXPECT_EQ(extract_error(dir.write("report.htm", bytes), out), c.error) << c.name;
      EXPECT_FALSE(path_exists(out)) << c.name;
    }
  }
}

// ---- the XML deal table ----

std::string xml_row(std::initializer_list<std::string_view> cells) {
  std::string row = "<Row>";
  for (auto c : cells) row += fmt::format("<Cell><Data ss:Type=\"String\">{}</Data></Cell>", c);
  return row + "</Row>\n";
}

TEST(ReportExtractor, XmlColumnsComeFromTheHeaderWithDirectionAsEntry) {
  std::string text =
      "<?xml version=\"1.0\"?>\n<Workbook>\n" + xml_row({"early", "x"}) +
      xml_row({"Time", "Deal", "Symbol", "Type", "Direction", "Volume", "Price", "Order", "Commission", "Swap",
               "Profit", "Balance", "Comment"}) +
      xml_row({"2024.01.02 10:00:00", "2", "EURUSD", "buy", "in", "0.10", "1.1", "2", "0", "0", "0", "3 000.00",
               "open"}) +
      xml_row({"2024.01.02 11:00:00", "3", "EURUSD", "sell", "out", "0.10", "1.2", "2", "-0.5", "0", "1,000.00",
               "4 000.00", "a,b"}) +
      xml_row({"2024.01.02 12:00:00", "4", "", "balance", "", "", "", "", "", "", "5", "4 005.00", ""}) +
      xml_row({"", "5"}) +
      "<Row>\n<Cell><Data>multi-line</Data></Cell>\n</Row>\n</Workbook>";
  std::vector<Deal> deals = ReportExtractor::parse_deals_xml(text);
  ASSERT_EQ(deals.size(), 4u);
  EXPECT_EQ(deals[0], Deal{});  // before the header: no columns yet
  EXPECT_EQ(deals[1].entry, "in");
  EXPECT_EQ(deals[1].balance, 3000.0);
  EXPECT_EQ(deals[2].entry, "out");
  EXPECT_EQ(deals[2].profit, 1000.0);
  EXPECT_EQ(deals[2].comment, "ab");
  EXPECT_EQ(deals[3].deal_type, "balance");  // not skipped in XML
  EXPECT_FALSE(deals[2].magic);

  // The entry column makes XML deals close positions.
  EXPECT_EQ(DealAnalyzer().position_pairs(deals).size(), 1u);
}

TEST(ReportExtractor, XmlCellWithoutDataTakesTheNextCellsData) {
  std::string text = xml_row({"Time", "Type", "Volume"}) +
                     "<Row><Cell ss:Index=\"1\"/><Cell><Data>buy</Data></Cell><Cell><Data>0.5</Data></Cell></Row>";
  std::vector<Deal> deals = ReportExtractor::parse_deals_xml(text);
  ASSERT_EQ(deals.size(), 1u);
  EXPECT_EQ(deals[0].time, "buy");
  EXPECT_EQ(deals[0].deal_type, "0.5");
  EXPECT_EQ(deals[0].volume, 0.0);
}

// ---- the scanners find what the patterns find ----

std::vector<std::pair<std::string, std::string>> regex_matches(const char* pattern, std::string_view text) {
  RE2 re(pattern, report_regex_options());
  EXPECT_TRUE(re.ok()) << re.error();
  std::vector<std::pair<std::string, std::string>> out;
  re2::StringPiece all(text.data(), text.size()), m[2];
  size_t pos = 0;
  while (pos <= text.size() && re.Match(all, pos, all.size(), RE2::UNANCHORED, m, 2)) {
    out.emplace_back(std::string(m[0].data(), m[0].size()), std::string(m[1].data(), m[1].size()));
    size_t end = static_cast<size_t>(m[0].data() - text.data()) + m[0].size();
    pos = end > pos ? end : pos + 1;
  }
  return out;
}

template <typename Scanner>
std::vector<std::pair<std::string, std::string>> scanned(Scanner scanner) {
  std::vector<std::pair<std::string, std::string>> out;
  while (auto e = scanner.next()) out.emplace_back(std::string(e->match), std::string(e->body));
  return out;
}

TEST(TableScan, ScannersMatchExactlyWhatTheRegexEngineMatches) {
  const char* pieces[] = {"<tr", "<tr a=\"1\">", ">", "</tr>", "\n", "x", "<td>", "<td", "</td>", "<",
                          "/",   "<Row>",        "<Row", "</Row>", "<Cell>", "<Cell/>", "<Data>", "<Data",
                          "</Data>", "</Cell>", " "};
  std::mt19937 rng(12345);
  std::uniform_int_distribution<size_t> pick(0, std::size(pieces) - 1), len(0, 40);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (size_t n = len(rng); n > 0; --n) text += pieces[pick(rng)];
    using detail::ElementScanner;
    EXPECT_EQ(scanned(ElementScanner(text, "<tr", "</tr>", true, true)),
              regex_matches(detail::kHtmlRowPattern, text)) << text;
    EXPECT_EQ(scanned(ElementScanner(text, "<td", "</td>", true, false)),
              regex_matches(detail::kHtmlCellPattern, text)) << text;
    EXPECT_EQ(scanned(ElementScanner(text, "<Row", "</Row>", false, true)),
              regex_matches(detail::kXmlRowPattern, text)) << text;
    // The XML cell pattern is only used on one row's text, which holds no line feed.
    std::string line = text;
    std::erase(line, '\n');
    EXPECT_EQ(scanned(detail::XmlCellScanner(line)), regex_matches(detail::kXmlCellPattern, line)) << line;
  }
}

TEST(UnicodePattern, RewritesDigitAndSpaceClassesForRe2) {
  EXPECT_EQ(unicode_pattern("a\\d+"), "a\\p{Nd}+");
  EXPECT_EQ(unicode_pattern("[-\\d.]"), "[-\\p{Nd}.]");
  EXPECT_EQ(unicode_pattern("\\(x\\)"), "\\(x\\)");
  RE2 space(unicode_pattern("^a\\s+b$"), report_regex_options());
  RE2 klass(unicode_pattern("^[\\s\\d]+$"), report_regex_options());
  RE2 bracket(unicode_pattern("^[]\\s]+$"), report_regex_options());
  ASSERT_TRUE(space.ok() && klass.ok() && bracket.ok());
  EXPECT_TRUE(RE2::FullMatch("a\u00A0\u2003\u3000b", space));
  EXPECT_TRUE(RE2::FullMatch("a \t\r\nb", space));
  EXPECT_FALSE(RE2::FullMatch("a\u200Bb", space));  // zero width space is not white space
  EXPECT_TRUE(RE2::FullMatch("\u0663\u00A01", klass));  // Arabic-Indic three
  EXPECT_TRUE(RE2::FullMatch("] ]", bracket));
}

// ---- the real reports, when present ----

std::string real_report(const char* name) {
  std::string path = path_join(PELLONEX_REAL_FIXTURES_DIR, name);
  return path_exists(path) ? path : std::string();
}

struct RealReportCase {
  const char* file;
  Metrics printed;  // the summary as the report prints it
  size_t deals;     // Total Deals as printed: every deal row but the balance row
  double deposit;
};

TEST(RealReports, MetricsAndDealsAsPrintedInTheReport) {
  const RealReportCase cases[] = {
      {"report-14-deals.html", {4.18, 1.05, 6.38, 0.05, 7, 0.06, 57.14, 96.73, -92.55}, 14, 1000.0},
      {"report-290-deals.html", {12.48, 1.02, 5.84, 0.91, 145, 0.07, 68.97, 579.94, -567.46}, 290, 3000.0},
  };
  bool any = false;
  for (const auto& c : cases) {
    std::string path = real_report(c.file);
    if (path.empty()) continue;
    any = true;
    ScratchDir dir;
    ExtractionResult r = ReportExtractor().extract(path, dir.path());
    EXPECT_EQ(r.metrics, c.printed) << c.file;
    ASSERT_EQ(r.deals.size(), c.deals) << c.file;
    // Every closed trade is one closing deal, and the balances add up to
    // the printed net profit on top of the deposit.
    size_t closing = 0;
    double profit = 0, costs = 0;
    for (const Deal& d : r.deals) {
      closing += is_closing_deal(d);
      profit += d.profit;
      costs += d.commission + d.swap;
    }
    EXPECT_EQ(closing, static_cast<size_t>(c.printed.total_trades)) << c.file;
    EXPECT_NEAR(profit + costs, c.printed.net_profit, 1e-9) << c.file;
    EXPECT_NEAR(r.deals.back().balance, c.deposit + c.printed.net_profit, 1e-9) << c.file;
    EXPECT_EQ(read_file(r.csv_path).substr(0, kDealsCsvHeader.size()), kDealsCsvHeader);
  }
  if (!any) GTEST_SKIP() << "real tester reports not present in " << PELLONEX_REAL_FIXTURES_DIR;
}

}  // namespace
}  // namespace pellonex::analytics
