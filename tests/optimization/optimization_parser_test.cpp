// The optimization report parser and get_optimization_results: HTML tables
// and XML spreadsheets in every encoding the terminal writes, the column
// rules of a pass, the best-pass criteria and the top passes.
#include "optimization/parser.h"
#include "optimization/scoped_working_dir.h"
#include "support/error.h"
#include "support/fs.h"
#include "support/paths.h"
#include "support/text.h"
#include "support/time.h"
#include "test_support/fake_commands.h"
#include "test_support/fake_prefix.h"
#include "test_support/optimization_spreadsheet.h"
#include "tools/handlers/mod.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <numeric>

namespace pellonex {
namespace {

using optimization::OptimizationParser;
using optimization::OptimizationPass;
using testing::put_file;
using testing::optimization_html_table;
using testing::replace_all;
using testing::ScopedWorkingDir;
using testing::ScratchDir;
using testing::utf16le_with_bom;

// A figure that is no number. The ranking tests use it to fix where such a pass lands among the
// others; in the expected JSON of a pass a non-finite figure shows as null.
const double kNan = std::numeric_limits<double>::quiet_NaN();

// Comparing dumped text checks more than values: key order, the form of a number (3.0 for a
// drawdown, 3 for a pass number) and null for nan or inf all have to match. Starting from an
// array, not a default Json, makes an empty list print as [] rather than null.
std::string passes_json(const std::vector<OptimizationPass>& passes) {
  Json out = Json::array();
  for (const auto& p : passes) out.push_back(p.to_json());
  return dump_compact(out);
}

// Every pass of a report with its params.
std::vector<OptimizationPass> every_pass(const optimization::OptimizationReport& report) {
  std::vector<OptimizationPass> passes;
  for (size_t i = 0; i < report.passes().size(); ++i) passes.push_back(report.pass_with_params(i));
  return passes;
}

// Built from the little-endian bytes by swapping each pair. The mark goes on after the swap, since
// it is already in big-endian order. The bound i + 1 < size keeps the loop off the end, also for
// empty text.
std::string utf16be_with_bom(std::string_view utf8) {
  std::string le = utf8_to_utf16le(utf8);
  for (size_t i = 0; i + 1 < le.size(); i += 2) std::swap(le[i], le[i + 1]);
  return "\xFE\xFF" + le;
}

// A title row, the header row, then data rows: the row that spans two
// lines, the drawdown with a trailing remark and the short row give no
// pass; a repeated header row is passed over; "Lots" is given twice.
const std::string kHtmlReport =
    "<html><body><table>\n"
    "<tr><td colspan=\"9\">Optimization report, r\u00e9sum\u00e9</td></tr>\n"
    "<tr bgcolor=\"#E5F0FC\"><th>Pass</th><th>Profit</th><th>Total trades</th><th>Profit Factor</th>"
    "<th>Expected Payoff</th><th>Max Drawdown</th><th>Lots</th><th>Period</th><th>Lots</th></tr>\n"
    "<tr><td>1</td><td>1 234.50</td><td>10</td><td>1.5</td><td>12.3</td><td>12.5%</td>"
    "<td>0.1</td><td><b>14</b></td><td>0.2</td></tr>\n"
    "<tr><td>2</td><td> 1,234.50 </td><td>11</td><td>1.25</td><td>-2</td><td>3</td><td>0.3</td><td>20</td></tr>\n"
    "<tr><td>3</td><td>50</td><td>4</td><td>1.1</td><td>2</td><td>1234.56 (12.5%)</td><td>0.1</td><td>9</td></tr>\n"
    "<tr><td>4</td>\n<td>99</td><td>4</td><td>1.1</td><td>2</td><td>1</td><td>0.1</td><td>9</td></tr>\n"
    "<tr><th>Pass</th><th>Profit</th></tr>\n"
    "<tr><td>0</td><td>nan</td><td>5</td><td>inf</td><td>1e-7</td><td>0%</td></tr>\n"
    "<tr><td>+7</td><td>-5</td><td>1</td><td>0.5</td><td>-5</td><td>7.25</td><td>0.5</td><td>30</td></tr>\n"
    "<tr><td>8</td><td>5</td></tr>\n"
    "</table></body></html>\n";

// Four passes in report order: 1, 2, 0 and 7. "1 234.50" and " 1,234.50 " both read as 1234.5,
// "12.5%" as 12.5 and "+7" as 7. Pass 1 takes the second Lots cell, 0.2; pass 2 has no ninth cell
// and so keeps 0.3. Pass 0 stays, with nan and inf written as null and no params because its row
// ends after the six figures. The names of params are in lower case here, unlike those from the
// spreadsheets.
const std::string kHtmlPasses =
    R"([{"drawdown_pct":12.5,"expected_payoff":12.3,"params":{"lots":"0.2","period":"14"},"pass":1,)"
    R"("profit":1234.5,"profit_factor":1.5,"total_trades":10},)"
    R"({"drawdown_pct":3.0,"expected_payoff":-2.0,"params":{"lots":"0.3","period":"20"},"pass":2,)"
    R"("profit":1234.5,"profit_factor":1.25,"total_trades":11},)"
    R"({"drawdown_pct":0.0,"expected_payoff":1e-7,"params":{},"pass":0,"profit":null,"profit_factor":null,)"
    R"("total_trades":5},)"
    R"({"drawdown_pct":7.25,"expected_payoff":-5.0,"params":{"lots":"0.5","period":"30"},"pass":7,)"
    R"("profit":-5.0,"profit_factor":0.5,"total_trades":1}])";

// A header row that does not name the figures leaves the positional
// names; the pass 0 row is skipped; a cell without Data gives its own text.
const std::string kPositionalXml =
    "<?xml version=\"1.0\"?>\n"
    "<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\"\n"
    " xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\">\n"
    "<Worksheet ss:Name=\"Results\"><Table>\n"
    "<Row><Cell><Data ss:Type=\"String\">Pass</Data></Cell><Cell><Data>Result</Data></Cell></Row>\n"
    "<Row><Cell><Data>0</Data></Cell><Cell><Data>1</Data></Cell><Cell><Data>1</Data></Cell>"
    "<Cell><Data>1</Data></Cell><Cell><Data>1</Data></Cell><Cell><Data>1</Data></Cell><Cell><Data>1</Data></Cell>"
    "</Row>\n"
    "<Row><Cell><Data ss:Type=\"Number\">5</Data></Cell><Cell><Data>10100.5</Data></Cell>"
    "<Cell><Data>1,100.5</Data></Cell><Cell><Data>20</Data></Cell><Cell><Data>1.8</Data></Cell>"
    "<Cell><Data>55.025</Data></Cell><Cell><Data> 3.5% </Data></Cell><Cell><Data>2.1</Data></Cell>"
    "<Cell><Data>0.9</Data></Cell><Cell/><Cell>4</Cell><Cell><Data>2</Data></Cell><Cell><Data>x</Data></Cell>"
    "</Row>\n"
    "<Row><Cell><Data>6</Data></Cell><Cell><Data>1</Data></Cell><Cell><Data>&#45;7.5</Data></Cell>"
    "<Cell><Data>3</Data></Cell><Cell><Data>0.5</Data></Cell><Cell><Data>-2.5</Data></Cell>"
    "<Cell><Data>9</Data></Cell></Row>\n"
    "</Table></Worksheet></Workbook>\n";

// By position, the cells are pass, one that is not reported, profit, trades, profit factor,
// expected payoff and drawdown. So the first row gives 5, then 1100.5 from "1,100.5", 20, 1.8,
// 55.025 and 3.5. The cells past the seventh have no header to name them and leave params empty.
// In the second row &#45; is a minus sign, hence -7.5.
const std::string kPositionalPasses =
    R"([{"drawdown_pct":3.5,"expected_payoff":55.025,"params":{},"pass":5,"profit":1100.5,"profit_factor":1.8,)"
    R"("total_trades":20},)"
    R"({"drawdown_pct":9.0,"expected_payoff":-2.5,"params":{},"pass":6,"profit":-7.5,"profit_factor":0.5,)"
    R"("total_trades":3}])";

// The terminal's spreadsheet: a header row naming the figures in its own
// order, then the inputs.
const std::string kHeaderXml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<ss:Workbook xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\"><ss:Worksheet><ss:Table>\n"
    "<ss:Row><ss:Cell><ss:Data>Pass</ss:Data></ss:Cell><ss:Cell><ss:Data>Result</ss:Data></ss:Cell>"
    "<ss:Cell><ss:Data>Profit</ss:Data></ss:Cell><ss:Cell><ss:Data>Expected Payoff</ss:Data></ss:Cell>"
    "<ss:Cell><ss:Data>Profit Factor</ss:Data></ss:Cell><ss:Cell><ss:Data>Recovery Factor</ss:Data></ss:Cell>"
    "<ss:Cell><ss:Data>Sharpe Ratio</ss:Data></ss:Cell><ss:Cell><ss:Data>Custom</ss:Data></ss:Cell>"
    "<ss:Cell><ss:Data>Equity DD %</ss:Data></ss:Cell><ss:Cell><ss:Data>Trades</ss:Data></ss:Cell>"
    "<ss:Cell><ss:Data>InpLots</ss:Data></ss:Cell><ss:Cell><ss:Data>InpPeriod</ss:Data></ss:Cell></ss:Row>\n"
    "<ss:Row><ss:Cell><ss:Data>12</ss:Data></ss:Cell><ss:Cell><ss:Data>10006.99</ss:Data></ss:Cell>"
    "<ss:Cell><ss:Data>6.99</ss:Data></ss:Cell><ss:Cell><ss:Data>2.330000</ss:Data></ss:Cell>"
    "<ss:Cell><ss:Data>350.5</ss:Data></ss:Cell><ss:Cell><ss:Data>1.42</ss:Data></ss:Cell>"
    "<ss:Cell><ss:Data>0.95</ss:Data></ss:Cell><ss:Cell><ss:Data>0</ss:Data></ss:Cell>"
    "<ss:Cell><ss:Data>0.0491</ss:Data></ss:Cell><ss:Cell><ss:Data>3</ss:Data></ss:Cell>"
    "<ss:Cell><ss:Data>0.1</ss:Data></ss:Cell><ss:Cell><ss:Data>14</ss:Data></ss:Cell></ss:Row>\n"
    "</ss:Table></ss:Worksheet></ss:Workbook>\n";

// Fixture for tests that need a report on disk, because parse_file takes a path and not bytes.
class ReportParser : public ::testing::Test {
 protected:
  // Returns the path so that the call can sit inside parse_file. The name matters, as the
  // extension takes part in telling XML from HTML. Loops pass the same name again and count on the
  // new bytes replacing the old ones.
  std::string file(const std::string& name, std::string_view bytes) {
    put_file(scratch / name, bytes);
    return scratch / name;
  }
  // GoogleTest builds a new fixture object for each test, so the directory object is never shared
  // between tests.
  ScratchDir scratch;
};

// One report text in five byte forms has to give the same passes, so a difference can only come
// from the decoding.
TEST_F(ReportParser, HtmlRowsInEveryEncodingTheTerminalWrites) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  // ASCII text in UTF-16 is also valid UTF-8, its zero bytes being NUL characters; the "é" in the
  // title is what tips the last case, as E9 opens a three-byte sequence that 00 cannot continue.
  // The odd byte in the second-to-last little-endian case cannot form a code unit and has to be
  // dropped without losing a row.
  const std::vector<Case> cases = {
      {"utf-8", kHtmlReport},
      {"utf-16le with bom", utf16le_with_bom(kHtmlReport)},
      {"utf-16le with bom and an odd last byte", utf16le_with_bom(kHtmlReport) + "\x01"},
      {"utf-16be with bom", utf16be_with_bom(kHtmlReport)},
      // Without a byte-order mark the text must fail as UTF-8 first (the "é"
      // gives E9 00), else the bytes are taken as UTF-8.
      {"utf-16le without bom", utf8_to_utf16le(kHtmlReport)},
  };
  // The file name is the same for each case, so only c.name in the message tells which encoding
  // failed.
  for (const Case& c : cases)
    EXPECT_EQ(passes_json(OptimizationParser::parse_file(file("report.htm", c.bytes))), kHtmlPasses) << c.name;
}

// A table of passes under a header row, and the passes it gives.
struct HeaderCase {
  const char* name;
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
  std::string passes;
};

// A table whose header the reader cannot map is refused with what it lacks,
// never answered with no passes; a report without any table row has none.
TEST_F(ReportParser, TablesWhoseHeaderCannotBeMappedAreRefused) {
  const std::vector<std::vector<std::string>> rows = {{"1", "5", "1", "1", "1", "1"}};
  struct Case {
    const char* name;
    std::string file;
    std::string bytes;
    std::string error;  // empty: no error, and no passes
  };
  const std::vector<Case> cases = {
      {"an HTML header without Pass", "r.html", optimization_html_table({"Number", "Profit"}, rows),
       "Optimization report has no header row naming its Pass column"},
      {"an HTML header lacking figures", "r.html",
       optimization_html_table({"Pass", "Profit", "Trades", "Equity DD %"}, rows),
       "Optimization report's header row lacks the columns for profit_factor, expected_payoff, drawdown_pct; it "
       "reads: Pass, Profit, Trades, Equity DD %"},
      {"an HTML header lacking figures behind a Symbol", "r.html",
       optimization_html_table({"Symbol", "Pass", "Result"}, {{"EURUSD", "0", "10012.5"}}),
       "Optimization report's header row lacks the columns for profit, total_trades, profit_factor, "
       "expected_payoff, drawdown_pct; it reads: Symbol, Pass, Result"},
      {"a spreadsheet whose header lacks figures behind a Symbol", "r.xml",
       testing::terminal_spreadsheet({"Symbol", "Pass", "Result", "Profit"}, {{"EURUSD", "0", "10012.5", "12.5"}}),
       "Optimization report's header row lacks the columns for total_trades, profit_factor, expected_payoff, "
       "drawdown_pct; it reads: Symbol, Pass, Result, Profit"},
      {"HTML without table rows", "r.html", "<html><body><p>Optimization</p></body></html>", ""},
      {"an HTML header that maps, without passes", "r.html",
       optimization_html_table(
           {"Pass", "Profit", "Total trades", "Profit Factor", "Expected Payoff", "Max Drawdown"}, {}),
       ""},
      // A spreadsheet without a header row is read by position.
      {"a spreadsheet of rows without passes", "r.xml",
       testing::terminal_spreadsheet({"Number", "Profit"}, {{"x", "1"}}), ""},
  };
  for (const Case& c : cases) {
    for (bool utf16 : {false, true}) {
      const std::string path = file(c.file, utf16 ? utf16le_with_bom(c.bytes) : c.bytes);
      try {
        const auto passes = OptimizationParser::parse_file(path);
        EXPECT_EQ(c.error, "") << c.name;
        EXPECT_TRUE(passes.empty()) << c.name;
      } catch (const Error& e) {
        EXPECT_EQ(e.what(), c.error) << c.name;
      }
    }
  }
}

// Both readers take the columns by the same rule: a Symbol column standing
// among or ahead of the figures gives each pass its symbol and none of its
// params; one after the figures is an input of the expert.
TEST_F(ReportParser, TheSymbolColumnByOneRuleForHtmlAndSpreadsheets) {
  const std::vector<std::string> figures = {"Pass",       "Profit",          "Total trades",
                                            "Profit Factor", "Expected Payoff", "Max Drawdown"};
  auto header_with = [&](std::vector<std::string> before, std::vector<std::string> after) {
    before.insert(before.end(), figures.begin(), figures.end());
    before.insert(before.end(), after.begin(), after.end());
    return before;
  };
  const std::string eurusd =
      R"({"drawdown_pct":1.25,"expected_payoff":0.625,"params":{"lots":"0.1"},"pass":0,"profit":12.5,)"
      R"("profit_factor":1.35,"symbol":"EURUSD","total_trades":20})";
  const std::string gbpusd =
      R"({"drawdown_pct":3.5,"expected_payoff":-0.33,"params":{"lots":"0.2"},"pass":1,"profit":-9.9,)"
      R"("profit_factor":0.91,"symbol":"GBPUSD","total_trades":30})";
  const std::vector<HeaderCase> cases = {
      {"symbol first",
       header_with({"Symbol"}, {"lots"}),
       {{"EURUSD", "0", "12.5", "20", "1.35", "0.625", "1.25", "0.1"},
        {"GBPUSD", "1", "-9.9", "30", "0.91", "-0.33", "3.5", "0.2"}},
       "[" + eurusd + "," + gbpusd + "]"},
      {"symbol after the pass",
       {"Pass", "Symbol", "Profit", "Total trades", "Profit Factor", "Expected Payoff", "Max Drawdown", "lots"},
       {{"0", "EURUSD", "12.5", "20", "1.35", "0.625", "1.25", "0.1"},
        {"1", "GBPUSD", "-9.9", "30", "0.91", "-0.33", "3.5", "0.2"}},
       "[" + eurusd + "," + gbpusd + "]"},
      {"an input named symbol after the figures",
       header_with({}, {"lots", "symbol"}),
       {{"3", "6.99", "3", "350.5", "2.33", "0.0491", "0.1", "EURUSD"}},
       R"([{"drawdown_pct":0.0491,"expected_payoff":2.33,"params":{"lots":"0.1","symbol":"EURUSD"},"pass":3,)"
       R"("profit":6.99,"profit_factor":350.5,"total_trades":3}])"},
  };
  for (const HeaderCase& c : cases) {
    const std::string html = optimization_html_table(c.header, c.rows);
    EXPECT_EQ(passes_json(OptimizationParser::parse_file(file("report.html", html))), c.passes)
        << c.name << " in HTML";
    EXPECT_EQ(passes_json(OptimizationParser::parse_file(
                  file("report.htm.xml", testing::terminal_spreadsheet(c.header, c.rows)))),
              c.passes)
        << c.name << " in a spreadsheet";
  }
}

TEST_F(ReportParser, XmlSpreadsheetsByPositionOrByTheirHeaderRow) {
  // This header row names only Pass and Result, too little to map the columns, so the positional
  // names stay in force and the row numbered 0 is dropped.
  EXPECT_EQ(passes_json(OptimizationParser::parse_file(file("positional.xml", kPositionalXml))), kPositionalPasses);
  // Told apart from HTML by the content when the name does not say it.
  EXPECT_EQ(passes_json(OptimizationParser::parse_file(file("positional.htm", kPositionalXml))), kPositionalPasses);
  // The values show that the header decides: payoff 2.33 comes from the fourth cell and the trade
  // count 3 from the tenth. By position the fourth cell would be the trade count, and 2.330000 is
  // no whole number. Result, Recovery Factor, Sharpe Ratio and Custom are known columns and stay
  // out of params, while the inputs keep the case of their names.
  const std::string header_passes =
      R"([{"drawdown_pct":0.0491,"expected_payoff":2.33,"params":{"InpLots":"0.1","InpPeriod":"14"},"pass":12,)"
      R"("profit":6.99,"profit_factor":350.5,"total_trades":3}])";
  EXPECT_EQ(passes_json(OptimizationParser::parse_file(file("header.htm.xml", kHeaderXml))), header_passes);
  // The declaration inside still says UTF-8 although the bytes are UTF-16LE, so the byte-order
  // mark has to settle the encoding and the declaration must not undo it.
  EXPECT_EQ(passes_json(OptimizationParser::parse_file(file("header16.htm", utf16le_with_bom(kHeaderXml)))),
            header_passes);
  // Without the declaration, the Workbook element gives it away.
  std::string bare = kHeaderXml.substr(kHeaderXml.find('\n') + 1);
  // Cutting after the first line break removes exactly the declaration line. What remains starts
  // with ss:Workbook, so the content check has to accept a prefixed root element.
  EXPECT_EQ(passes_json(OptimizationParser::parse_file(file("bare.htm", bare))), header_passes);
}

// The header row maps the columns wherever its Pass cell stands, and once
// it has, a pass numbered 0 is a pass like any other (an optimization over
// symbols numbers its passes from 0 and puts the symbol first). The symbol
// is the pass's own, never one of its params.
TEST_F(ReportParser, HeaderRowsWhereverThePassCellStands) {
  std::vector<std::string> over_symbols = {"Symbol"};
  over_symbols.insert(over_symbols.end(), testing::kSpreadsheetFigures.begin(), testing::kSpreadsheetFigures.end());
  std::vector<std::string> with_inputs = testing::kSpreadsheetFigures;
  with_inputs.push_back("InpLots");
  std::vector<std::string> symbols_and_inputs = over_symbols;
  symbols_and_inputs.push_back("InpLots");
  // An input of the expert that is named like the column stays an input.
  std::vector<std::string> input_named_symbol = with_inputs;
  input_named_symbol.push_back("Symbol");
  const std::vector<HeaderCase> cases = {
      {"over symbols",
       over_symbols,
       {{"EURUSD", "0", "10012.5", "12.5", "0.625", "1.35", "0.8", "0.41", "0", "1.25", "20"},
        {"GBPUSD", "1", "9990.1", "-9.9", "-0.33", "0.91", "-0.2", "-0.12", "0", "3.5", "30"},
        {"XAUUSD", "2", "10250", "250", "12.5", "2.4", "3.1", "1.05", "0", "4.75", "20"}},
       R"([{"drawdown_pct":1.25,"expected_payoff":0.625,"params":{},"pass":0,"profit":12.5,)"
       R"("profit_factor":1.35,"symbol":"EURUSD","total_trades":20},)"
       R"({"drawdown_pct":3.5,"expected_payoff":-0.33,"params":{},"pass":1,"profit":-9.9,)"
       R"("profit_factor":0.91,"symbol":"GBPUSD","total_trades":30},)"
       R"({"drawdown_pct":4.75,"expected_payoff":12.5,"params":{},"pass":2,"profit":250.0,)"
       R"("profit_factor":2.4,"symbol":"XAUUSD","total_trades":20}])"},
      {"over symbols and an input",
       symbols_and_inputs,
       {{"EURUSD", "0", "10012.5", "12.5", "0.625", "1.35", "0.8", "0.41", "0", "1.25", "20", "0.1"},
        {"GBPUSD", "1", "9990.1", "-9.9", "-0.33", "0.91", "-0.2", "-0.12", "0", "3.5", "30", "0.2"}},
       R"([{"drawdown_pct":1.25,"expected_payoff":0.625,"params":{"InpLots":"0.1"},"pass":0,"profit":12.5,)"
       R"("profit_factor":1.35,"symbol":"EURUSD","total_trades":20},)"
       R"({"drawdown_pct":3.5,"expected_payoff":-0.33,"params":{"InpLots":"0.2"},"pass":1,"profit":-9.9,)"
       R"("profit_factor":0.91,"symbol":"GBPUSD","total_trades":30}])"},
      {"an input named Symbol after the figures",
       input_named_symbol,
       {{"3", "10006.99", "6.99", "2.33", "350.5", "1.42", "0.95", "0", "0.0491", "3", "0.1", "EURUSD"}},
       R"([{"drawdown_pct":0.0491,"expected_payoff":2.33,"params":{"InpLots":"0.1","Symbol":"EURUSD"},"pass":3,)"
       R"("profit":6.99,"profit_factor":350.5,"total_trades":3}])"},
      {"pass first, numbered from 0",
       with_inputs,
       {{"0", "10006.99", "6.99", "2.33", "350.5", "1.42", "0.95", "0", "0.0491", "3", "0.1"},
        {"Pass", "Result"},
        {"7", "9995", "-5", "-1", "0.5", "-0.5", "-0.2", "0", "0.25", "5", "0.2"}},
       R"([{"drawdown_pct":0.0491,"expected_payoff":2.33,"params":{"InpLots":"0.1"},"pass":0,"profit":6.99,)"
       R"("profit_factor":350.5,"total_trades":3},)"
       R"({"drawdown_pct":0.25,"expected_payoff":-1.0,"params":{"InpLots":"0.2"},"pass":7,"profit":-5.0,)"
       R"("profit_factor":0.5,"total_trades":5}])"},
  };
  for (const HeaderCase& c : cases) {
    const std::string path = file("report.htm.xml", testing::terminal_spreadsheet(c.header, c.rows));
    EXPECT_EQ(passes_json(OptimizationParser::parse_file(path)), c.passes) << c.name;
  }
}

TEST_F(ReportParser, BrokenXmlAndMissingFilesFail) {
  // Row is still open when Workbook closes. Such a document throws instead of giving the passes
  // read so far.
  EXPECT_THROW(OptimizationParser::parse_file(file("broken.xml", "<Workbook><Row></Workbook>")), Error);
  // The XML reader's own text, with its offset in the whole document, also
  // when every row is whole and the fault lies outside the rows.
  const std::string row = "<Row><Cell><Data>1</Data></Cell></Row>";
  // Offsets count from the start of the document. A whole row is 38 characters and
  // "<Workbook><Table>" is 17, so the closing Workbook tag begins at 55 and the mismatch is
  // reported at its name, 57. Cut off there, the text ends at 54, its last character. In the last
  // entry 10 + 38 + 11 puts the stray "<" at 59. Any change to the row text shifts these numbers.
  const std::vector<std::pair<std::string, std::string>> broken = {
      {"<Workbook><Table>" + row + "</Workbook>", "Start-end tags mismatch at offset 57"},
      {"<Workbook><Table>" + row, "Start-end tags mismatch at offset 54"},
      {"<Workbook><Row><Cell><Data>1</Data></Cel></Row></Workbook>", "Start-end tags mismatch at offset 37"},
      {"<Workbook a=1>" + row + "</Workbook>", "Error parsing element attribute at offset 12"},
      {"<Workbook>" + row + "</Workbook><", "Could not determine tag type at offset 59"},
  };
  for (const auto& [text, message] : broken) {
    try {
      OptimizationParser::parse_file(file("broken.xml", text));
      // Reached only when parse_file returns normally; without it a document that is wrongly
      // accepted would pass the test unnoticed.
      ADD_FAILURE() << text;
    } catch (const Error& e) {
      // One side is a std::string, so this compares the text. The check of the missing file below
      // has two C strings, where EXPECT_EQ would compare pointers, and so uses EXPECT_STREQ.
      EXPECT_EQ(e.what(), message) << text;
    }
  }
  try {
    OptimizationParser::parse_file(scratch / "missing.htm");
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "No such file or directory (os error 2)");
  }
}

// The same spreadsheet with a document type declaration, which the XML
// reader passes over and the row scanner leaves to it: a reading of the
// whole document to compare the scanner's with.
std::string read_by_the_xml_reader(std::string_view spreadsheet) {
  std::string text(spreadsheet);
  // The root may be written with or without the ss: prefix. The find that fails gives npos, the
  // largest size_t, so min picks the one that matched. Text with neither root would make insert
  // throw.
  const size_t root = std::min(text.find("<Workbook"), text.find("<ss:Workbook"));
  // A document type has to stand after the XML declaration and before the root element, hence the
  // insertion right at the root. It adds nothing to the rows, so only the way the document is read
  // changes.
  return text.insert(root, "<!DOCTYPE Workbook>\r\n");
}

// Takes row markup as it is, where terminal_spreadsheet writes its own markup around plain cell
// values. Cases about odd tags, spacing or comments need this one.
std::string spreadsheet_of_rows(std::string_view rows) {
  return testing::terminal_spreadsheet_head() + std::string(rows) + testing::terminal_spreadsheet_tail();
}

// Spreadsheets read row by row off their text give what a reading of the
// whole document gives, whatever form their markup and values take; the
// forms the scanner does not take are read whole.
TEST_F(ReportParser, SpreadsheetsReadRowByRowAsTheXmlReaderReadsThem) {
  std::vector<std::string> header = testing::kSpreadsheetFigures;
  for (const char* input : {"InpLots", "InpPeriod", "InpLots"}) header.push_back(input);
  std::vector<std::string> symbols_header = {"Symbol"};
  symbols_header.insert(symbols_header.end(), header.begin(), header.end());
  const std::vector<std::string> inputs_row = {"5", "10100.5", "1 100.5", "55.025", "1.8", "2.1", "0.9",
                                               "0", "3.5",     "20",      "0.1",    "14",  "0.2"};
  const std::string terminal_rows = testing::terminal_spreadsheet(
      header, {inputs_row,
               {"0", "9990", "-10", "-1", "0.5", "-0.5", "-0.2", "0", "4.25%", "10", "true", "9"},
               {"6", "10000", "nan", "0", "inf", "0", "0", "0", "1,5", "0", "false"},
               {"7", "10001", "1,234.5", "1e-7", "1", "1", "1", "0", "0", "1", " x ", "", "y"},
               {"8", "10001"},
               {"Pass", "Result"},
               {"9", "10002", "2", "2", "2", "2", "2", "0", "2", "+2", "2", "2", "2", "extra", "cells"}});

  struct Case {
    const char* name;
    std::string spreadsheet;
    size_t passes;  // how many it holds
  };
  const std::string head_row =
      "<Row><Cell><Data>Pass</Data></Cell><Cell><Data>Profit</Data></Cell><Cell><Data>Trades</Data></Cell>"
      "<Cell><Data>Profit Factor</Data></Cell><Cell><Data>Expected Payoff</Data></Cell>"
      "<Cell><Data>Equity DD %</Data></Cell><Cell><Data>InpName</Data></Cell></Row>\r\n";
  auto row = [](std::string_view pass, std::string_view name) {
    return "<Row><Cell><Data>" + std::string(pass) +
           "</Data></Cell><Cell><Data>10</Data></Cell><Cell><Data>3</Data></Cell><Cell><Data>1.5</Data></Cell>"
           "<Cell><Data>2</Data></Cell><Cell><Data>4</Data></Cell><Cell><Data>" +
           std::string(name) + "</Data></Cell></Row>\r\n";
  };
  const std::vector<Case> cases = {
      {"the terminal's shape", terminal_rows, 5},
      {"prefixed names, quotes of both kinds, spaces in tags",
       spreadsheet_of_rows(
           head_row +
           "<ss:Row ss:Index = '2'>\r\n\t<ss:Cell ss:StyleID=\"ce2\"><ss:Data ss:Type='Number' >1</ss:Data ></ss:Cell >"
           "<Cell><Data>10</Data></Cell><Cell a=\">\"><Data>3</Data></Cell><Cell><Data>1.5</Data></Cell>"
           "<Cell><Data>2</Data></Cell><Cell><Data>4</Data></Cell><Cell>\r\n <Data>a b</Data>\r\n</Cell></ss:Row>\r\n"),
       1},
      {"cells without data, empty and of white space",
       spreadsheet_of_rows(
           head_row +
           "<Row><Cell>2</Cell><Cell> 10 </Cell><Cell><Data>3</Data></Cell><Cell><Data>1.5</Data></Cell>"
           "<Cell><Data>2</Data></Cell><Cell><Data>4</Data></Cell><Cell/></Row>\r\n" +
           "<Row><Cell><Data>3</Data></Cell><Cell><Data>10</Data></Cell><Cell><Data>3</Data></Cell>"
           "<Cell><Data>1.5</Data></Cell><Cell><Data>2</Data></Cell><Cell><Data>4</Data></Cell>"
           "<Cell> \r\n </Cell></Row>\r\n" +
           "<Row><Cell><Data>4</Data></Cell><Cell><Data>10</Data></Cell><Cell><Data>3</Data></Cell>"
           "<Cell><Data>1.5</Data></Cell><Cell><Data>2</Data></Cell><Cell><Data>4</Data></Cell>"
           "<Cell><Data/></Cell></Row>\r\n"),
       3},
      // The terminal leaves a figure it cannot compute empty: such a pass
      // is read with 0 there, while a figure cell with text that does not
      // read, or a row without a pass number, gives no pass.
      {"zero-trade passes with empty figure cells",
       testing::terminal_spreadsheet(
           testing::kSpreadsheetFigures,
           {{"1", "10000", "0", "0", "", "", "", "0", "0", "0"},
            {"2", "10000", "", "", "", "", "", "", "", ""},
            {"3", "10012.5", "12.5", "0.625", "1.35", "0.8", "0.41", "0", "1.25", "20"},
            {"4", "10000", "0", "0", "n/a", "", "", "0", "0", "0"},
            {"", "10000", "0", "0", "", "", "", "0", "0", "0"},
            {"5", "10000", "0", "0", " ", "", "", "0", "%", "0"},
            {"6", "10000", "0", "-", "", "", "", "0", "0", "0"}}),
       3},
      {"empty figure cells of other markup",
       spreadsheet_of_rows(
           head_row +
           "<Row><Cell><Data>1</Data></Cell><Cell><Data>10</Data></Cell><Cell><Data>0</Data></Cell>"
           "<Cell ss:StyleID=\"ce13\"/><Cell><Data ss:Type=\"String\"/></Cell><Cell> </Cell><Cell/></Row>\r\n" +
           "<Row><Cell><Data>2</Data></Cell><Cell><Data>10</Data></Cell><Cell><Data>0</Data></Cell>"
           "<Cell></Cell><Cell><Data> \t </Data></Cell><Cell><Data>0</Data></Cell><Cell/></Row>\r\n"),
       2},
      {"zero-trade passes over symbols",
       testing::terminal_spreadsheet(
           symbols_header,
           {{"EURUSD", "0", "10000", "0", "0", "", "", "", "0", "0", "0"},
            {"US30", "1", "10040", "40", "4", "1.8", "1.2", "0.7", "0", "0.5", "10"}}),
       2},
      // Rows of one markup around values, then one whose markup differs in
      // a single byte, then the first markup again.
      {"rows that share their markup and one that does not",
       spreadsheet_of_rows(head_row + row("1", "a") + row("2", "bb") + row("3", "") +
                           replace_all(row("4", "c"), "<Cell><Data>4</Data>", "<Cell><Data>4</Data >") + row("5", "d") +
                           replace_all(row("6", "e"), "</Row>", "<Cell><Data>more</Data></Cell></Row>") +
                           row("7", "f")),
       7},
      {"characters of every length, one beyond the basic plane",
       spreadsheet_of_rows(head_row + row("1", "\xF0\x9D\x84\x9E caf\xC3\xA9") + row("2", "\xE2\x82\xAC\xF0\x9D\x84\x9E")),
       2},
      // Values the XML reader rewrites, markup the scanner does not take:
      // the document is read whole.
      {"references", spreadsheet_of_rows(head_row + row("1", "a") + row("2", "A&amp;B &#x41;&lt;")), 2},
      {"carriage returns in a value", spreadsheet_of_rows(head_row + row("1", "a") + row("2", "x\r\ny")), 2},
      {"CDATA and comments in cells",
       spreadsheet_of_rows(head_row + row("1", "<![CDATA[<b>]]>") + row("2", "<!--c-->x") + row("3", "x<!--c-->")), 3},
      {"a row inside a row",
       spreadsheet_of_rows(head_row + replace_all(row("1", "a"), "</Row>", row("2", "b") + "</Row>")), 2},
      // A "<Row" that is no row is never read as one.
      {"rows in a comment, an instruction, an attribute and a CDATA section",
       spreadsheet_of_rows("<!-- " + row("8", "x") + " -->\r\n<?pi " + row("8", "x") + "?>\r\n<Names a=\"" +
                           replace_all(row("8", "x"), "\"", "'") + "\" b='<Row>'/>\r\n" + head_row + row("1", "a") +
                           "<![CDATA[" + row("8", "x") + "]]>"),
       1},
      // The XML reader stops at a NUL byte, and so nothing after it counts.
      {"a row after a NUL byte", spreadsheet_of_rows(head_row + row("1", "a")) + std::string(1, '\0') + row("2", "b"),
       1},
      {"rows outside the table and after the workbook",
       replace_all(spreadsheet_of_rows(row("2", "a")), "<Worksheet", head_row + row("1", "b") + "<Worksheet") +
           row("3", "after"),
       3},
  };
  for (const Case& c : cases)
    for (bool utf16 : {false, true}) {
      auto bytes = [&](const std::string& text) { return utf16 ? utf16le_with_bom(text) : text; };
      const std::string rows_path = file("rows.xml", bytes(c.spreadsheet));
      const auto by_rows = OptimizationParser::parse_file(rows_path);
      EXPECT_EQ(by_rows.size(), c.passes) << c.name;
      const auto whole =
          OptimizationParser::parse_file(file("whole.xml", bytes(read_by_the_xml_reader(c.spreadsheet))));
      EXPECT_EQ(passes_json(by_rows), passes_json(whole)) << c.name << (utf16 ? " in utf-16le" : "");
      // Read a piece at a time, whatever the pieces' size: a piece may end
      // inside a row, a tag, a value, a character or a UTF-16 unit.
      for (size_t piece : {1, 2, 3, 5, 8, 13, 64, 500})
        EXPECT_EQ(passes_json(every_pass(optimization::OptimizationReport::of_file(rows_path, piece))),
                  passes_json(whole))
            << c.name << (utf16 ? " in utf-16le" : "") << ", pieces of " << piece;
    }
}

// The params of the passes an answer shows come from the file as it was
// read for their figures: a file replaced since (renamed over) still gives
// the old rows, and one written over in place fails rather than give the
// params of another optimization.
TEST_F(ReportParser, ParamsComeFromTheFileAsItWasRead) {
  std::vector<std::string> header = testing::kSpreadsheetFigures;
  header.push_back("InpLots");
  auto spreadsheet = [&](const std::string& lots) {
    return testing::terminal_spreadsheet(header, {{"1", "10010", "10", "1", "1.5", "1", "1", "0", "2", "4", lots}});
  };
  const std::string path = file("report.xml", spreadsheet("0.1"));
  {
    const auto report = optimization::OptimizationReport::of_file(path);
    put_file(scratch / "next.xml", spreadsheet("0.7"));
    rename_path(scratch / "next.xml", path);
    EXPECT_EQ(report.pass_with_params(0).params.at("InpLots"), "0.1");
  }
  const auto report = optimization::OptimizationReport::of_file(path);
  const std::string other = spreadsheet("0.25");
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, other.data(), other.size()), static_cast<ssize_t>(other.size()));
  ::close(fd);
  testing::set_mtime(path, 1700000000);
  try {
    report.pass_with_params(0);
    ADD_FAILURE() << "params of a file written over";
  } catch (const Error& e) {
    EXPECT_EQ(e.what(), path + " changed while it was being read");
  }
}

// Hands row_to_pass a ready map from column name to cell text, which tests the rules for a single
// row without any document or header around it.
TEST(PassColumns, RowToPassRules) {
  struct Case {
    const char* name;
    optimization::RowMap row;
    std::optional<std::string> json;  // none: the row gives no pass
  };
  // A complete row under the first-choice names. Each case changes or removes a few entries, so a
  // refusal can be put down to that change alone.
  const optimization::RowMap base = {{"pass", "3"},          {"profit", "10"},        {"total_trades", "4"},
                                     {"profit_factor", "1.5"}, {"expected_payoff", "2.5"}, {"drawdown_pct", "7"}};
  // Works on a copy of base, removing first and setting afterwards, so a key that is in both lists
  // ends up with the new value.
  auto with = [&](std::initializer_list<std::pair<const std::string, std::string>> changes,
                  std::initializer_list<const char*> removed = {}) {
    optimization::RowMap row = base;
    for (const char* key : removed) row.erase(key);
    for (const auto& [k, v] : changes) row[k] = v;
    return row;
  };
  // The tail of the expected JSON. Keys come out in alphabetical order, so drawdown, payoff and
  // params stand before it. It fits only those cases that leave pass 3, profit 10, factor 1.5 and
  // 4 trades as they are.
  const std::string figures = R"("pass":3,"profit":10.0,"profit_factor":1.5,"total_trades":4})";
  // A fallback name counts only if the first name is absent: with pass "x" and "#" 3 there is no
  // pass. The fallbacks "#", total_net_profit and trades show up in params as well, max_drawdown
  // does not. Spaces go out of a profit ("1 0" is 10), but a factor of " 1.5" is refused.
  // 4294967296 is 2^32, one more than an unsigned 32-bit pass number holds, and "4.0" is no whole
  // trade count.
  const std::vector<Case> cases = {
      {"all six", base, R"({"drawdown_pct":7.0,"expected_payoff":2.5,"params":{},)" + figures},
      {"fallback keys", with({{"#", "3"}, {"total_net_profit", "1 0"}, {"trades", "4"}, {"max_drawdown", "7 %%"}},
                             {"pass", "profit", "total_trades", "drawdown_pct"}),
       R"({"drawdown_pct":7.0,"expected_payoff":2.5,"params":{"#":"3","total_net_profit":"1 0","trades":"4"},)" +
           figures},
      {"fallback only when absent", with({{"#", "3"}, {"pass", "x"}}), std::nullopt},
      {"pass with plus", with({{"pass", "+3"}}), R"({"drawdown_pct":7.0,"expected_payoff":2.5,"params":{},)" + figures},
      {"pass overflow", with({{"pass", "4294967296"}}), std::nullopt},
      {"fractional trades", with({{"total_trades", "4.0"}}), std::nullopt},
      {"padded factor", with({{"profit_factor", " 1.5"}}), std::nullopt},
      {"drawdown with remark", with({{"drawdown_pct", "1234.56 (12.5%)"}}), std::nullopt},
      {"missing payoff", with({}, {"expected_payoff"}), std::nullopt},
      // An empty cell under a figure is a figure the terminal could not
      // compute (a pass without trades): 0. Text that does not read is no
      // figure, and without a pass number there is no pass.
      {"empty figures",
       with({{"profit", ""}, {"total_trades", ""}, {"profit_factor", ""}, {"expected_payoff", ""},
             {"drawdown_pct", ""}, {"sharpe_ratio", ""}}),
       R"({"drawdown_pct":0.0,"expected_payoff":0.0,"params":{},"pass":3,"profit":0.0,"profit_factor":0.0,)"
       R"("total_trades":0})"},
      {"empty fallback figures", with({{"total_net_profit", ""}, {"trades", ""}, {"max_drawdown", ""}},
                                      {"profit", "total_trades", "drawdown_pct"}),
       R"({"drawdown_pct":0.0,"expected_payoff":2.5,"params":{"total_net_profit":"","trades":""},"pass":3,)"
       R"("profit":0.0,"profit_factor":1.5,"total_trades":0})"},
      {"empty pass", with({{"pass", ""}}), std::nullopt},
      {"text under a figure", with({{"profit_factor", "n/a"}}), std::nullopt},
      {"drawdown of a percent sign alone", with({{"drawdown_pct", "%"}}), std::nullopt},
      {"inputs and known columns", with({{"InpLots", "0.1"}, {"sharpe_ratio", "2"}, {"recovery_factor", "1"}}),
       R"({"drawdown_pct":7.0,"expected_payoff":2.5,"params":{"InpLots":"0.1"},)" + figures},
  };
  for (const Case& c : cases) {
    auto pass = OptimizationParser::row_to_pass(c.row);
    if (!c.json) {
      EXPECT_FALSE(pass) << c.name;
      continue;
    }
    // ASSERT and not EXPECT, because the next line dereferences the optional. It ends the test at
    // once, so later cases are not run.
    ASSERT_TRUE(pass) << c.name;
    EXPECT_EQ(dump_compact(pass->to_json()), *c.json) << c.name;
  }
}

// Sets only the pass number and what the criteria rank by; the other fields keep their defaults.
// The Sharpe figure goes to sharpe_rank, which has no key in the JSON these tests expect.
OptimizationPass make_pass(std::uint32_t n, double profit, double dd, double factor, double sharpe) {
  OptimizationPass p;
  p.pass = n;
  p.profit = profit;
  p.drawdown_pct = dd;
  p.profit_factor = factor;
  p.sharpe_rank = sharpe;
  return p;
}

// The leading `top` passes by profit among all of them, as the results tool
// ranks a whole report.
std::vector<OptimizationPass> top_by_profit(const std::vector<OptimizationPass>& passes, size_t top) {
  std::vector<size_t> every(passes.size());
  std::iota(every.begin(), every.end(), size_t{0});
  std::vector<OptimizationPass> kept;
  for (size_t i : OptimizationParser::top_indices_by_profit(passes, every, top)) kept.push_back(passes[i]);
  return kept;
}

TEST(BestPass, CriteriaTiesAndValuesThatAreNotNumbers) {
  const std::vector<OptimizationPass> passes = {
      make_pass(1, kNan, kNan, kNan, kNan), make_pass(2, 50, 5, 2, 1),  make_pass(3, 50, 3, 2, 1),
      make_pass(4, 10, 3, 1, 0.5),          make_pass(5, kNan, kNan, kNan, kNan),
  };
  struct Case {
    const char* criterion;
    std::uint32_t pass;
  };
  const std::vector<Case> cases = {
      {"profit", 3}, {"drawdown", 3}, {"profit_factor", 3}, {"sharpe", 3}, {"Drawdown", 3}, {"anything", 3}};
  for (const Case& c : cases) EXPECT_EQ(OptimizationParser::find_best_pass(passes, c.criterion)->pass, c.pass);

  const std::vector<OptimizationPass> by_drawdown = {make_pass(1, 1, kNan, 0, 0), make_pass(2, 9, 4, 0, 0),
                                                     make_pass(3, 5, 2, 0, 0), make_pass(4, 7, 2, 0, 0)};
  EXPECT_EQ(OptimizationParser::find_best_pass(by_drawdown, "drawdown")->pass, 3u);
  EXPECT_EQ(OptimizationParser::find_best_pass(by_drawdown, "Drawdown")->pass, 2u);
  const std::vector<OptimizationPass> only_nan = {make_pass(1, kNan, kNan, 0, 0), make_pass(2, kNan, kNan, 0, 0)};
  EXPECT_EQ(OptimizationParser::find_best_pass(only_nan, "profit")->pass, 2u);
  EXPECT_EQ(OptimizationParser::find_best_pass(only_nan, "drawdown")->pass, 1u);
  EXPECT_EQ(OptimizationParser::find_best_pass({}, "profit"), nullptr);

  std::string order;
  for (const auto& p : top_by_profit(passes, 4)) order += std::to_string(p.pass);
  EXPECT_EQ(order, "2341");

  // Only the leading passes are put in order, and the cut may fall inside
  // a run of equal profits: those keep their report order all the same.
  const std::vector<OptimizationPass> ties = {make_pass(1, 5, 0, 0, 0),    make_pass(2, kNan, 0, 0, 0),
                                              make_pass(3, 5, 0, 0, 0),    make_pass(4, 7, 0, 0, 0),
                                              make_pass(5, -0.0, 0, 0, 0), make_pass(6, 5, 0, 0, 0),
                                              make_pass(7, 0.0, 0, 0, 0),  make_pass(8, kNan, 0, 0, 0)};
  const std::vector<std::pair<size_t, std::string>> cuts = {
      {0, ""},      {1, "4"},      {2, "41"},      {3, "413"},      {4, "4136"},
      {5, "41365"}, {6, "413657"}, {7, "4136572"}, {8, "41365728"}, {100, "41365728"}};
  for (const auto& [top, expected] : cuts) {
    std::string kept;
    for (const auto& p : top_by_profit(ties, top)) kept += std::to_string(p.pass);
    EXPECT_EQ(kept, expected) << "top " << top;
  }
  // Among some of the passes only.
  std::string some;
  for (size_t i : OptimizationParser::top_indices_by_profit(ties, {1, 2, 5, 7}, 3))
    some += std::to_string(ties[i].pass);
  EXPECT_EQ(some, "362");
  EXPECT_EQ(OptimizationParser::best_pass_index(ties, {0, 2, 4}, "profit"), 2u);
  EXPECT_EQ(OptimizationParser::best_pass_index(ties, {}, "profit"), std::nullopt);
}

// The real report: an Excel 2003 spreadsheet of 39 passes whose header row
// puts Expected Payoff fourth and Trades tenth, then 22 inputs.
TEST(RealOptimizationReport, ThirtyNinePassesWithTheirInputs) {
  const std::string path = std::string(PELLONEX_REAL_FIXTURES_DIR) + "/optimization-39-passes.xml";
  if (!path_exists(path)) GTEST_SKIP() << "no real fixtures at " << PELLONEX_REAL_FIXTURES_DIR;
  const auto passes = OptimizationParser::parse_file(path);
  ASSERT_EQ(passes.size(), 39u);
  EXPECT_EQ(dump_compact(passes.front().to_json()),
            R"({"drawdown_pct":0.0491,"expected_payoff":2.33,"params":{"InpAdxPeriod":"117","InpAdxThreshold":"23",)"
            R"("InpBreakoutLookbackBars":"10","InpBreakoutOffsetPoints":"10","InpEntryMethod":"0",)"
            R"("InpEntryTimeframe":"1","InpFastEMA_Period":"11","InpRiskPercent":"0.1","InpSlow1EMA_Period":"10",)"
            R"("InpSlow2EMA_Period":"55","InpStopLossPoints":"250","InpTakeProfit1_Points":"300",)"
            R"("InpTakeProfit2_Points":"400","InpTrailingStartPoints":"400","InpTrailingStopPoints":"100",)"
            R"("InpTrendTimeframe":"30","InpUseAdxFilter":"true","InpUseDailyFilter":"false",)"
            R"("InpUseDiCrossover":"false","InpUseLossLimit":"true","InpUseSessionFilter":"true",)"
            R"("InpUseTrailingSL":"false"},"pass":612,"profit":6.99,"profit_factor":350.5,"total_trades":3})");
  EXPECT_EQ(passes.back().pass, 714u);
  EXPECT_EQ(passes.back().total_trades, 9u);
  EXPECT_EQ(passes.back().params.at("InpTrendTimeframe"), "16385");

  EXPECT_EQ(OptimizationParser::find_best_pass(passes, "profit")->pass, 1212u);
  EXPECT_EQ(OptimizationParser::find_best_pass(passes, "drawdown")->pass, 740u);
  EXPECT_EQ(OptimizationParser::find_best_pass(passes, "profit_factor")->pass, 612u);
  EXPECT_EQ(OptimizationParser::find_best_pass(passes, "sharpe")->pass, 256u);
  std::string top;
  for (const auto& p : top_by_profit(passes, 5)) top += std::to_string(p.pass) + " ";
  EXPECT_EQ(top, "1212 1297 1877 589 1395 ");
}

// get_optimization_results through the router.
class OptimizationResultsTool : public ::testing::Test {
 protected:
  // The tool's answer is JSON written as text inside the first content item, so it has to be
  // parsed a second time. A failing tool throws out of handle, which would fail the calling test;
  // failure() is there for those cases.
  Json call(const Json& args) {
    Json result = tools::handlers::ToolHandler::handle("get_optimization_results", args, Config{});
    EXPECT_EQ(result["isError"], false);
    return Json::parse(result["content"][0]["text"].get<std::string>());
  }
  // Catches std::exception and not just Error, so the message is returned whatever standard type
  // was thrown. If nothing is thrown, the returned "no failure" matches none of the expected
  // messages and the comparison shows it.
  std::string failure(const Json& args) {
    try {
      tools::handlers::ToolHandler::handle("get_optimization_results", args, Config{});
    } catch (const std::exception& e) {
      return e.what();
    }
    return "no failure";
  }
  // A job's metadata is a file named after its id in .pellox_jobs under the working directory,
  // which cwd sets to the scratch directory. The JSON is taken as text so that a test can write a
  // broken one.
  void write_job(const std::string& id, const std::string& json) { put_file(scratch / (".pellox_jobs/" + id + ".json"), json); }

  ScratchDir scratch;
  // Must stay declared after scratch, whose path it takes. Members are destroyed in reverse order,
  // so cwd is gone before the directory object is.
  ScopedWorkingDir cwd{scratch.path()};
};

TEST_F(OptimizationResultsTool, FromAFileWithSortAndTop) {
  put_file(scratch / "report.htm", kHtmlReport);
  // A relative name, which is found because the working directory is the scratch directory. The
  // call with the sort gives the full path instead.
  Json all = call({{"file", "report.htm"}});
  EXPECT_EQ(all["total_passes"], 4);
  EXPECT_EQ(all["sort_by"], "profit");
  EXPECT_EQ(all["best"]["pass"], 2);  // the last of the two largest profits
  std::string order;
  for (const Json& p : all["top_passes"]) order += std::to_string(p["pass"].get<int>());
  EXPECT_EQ(order, "1270");  // stable among equals, the profit that is no number last

  // Pass 0 has a drawdown of "0%", the lowest, and wins although its profit is no number. The
  // limit shortens top_passes only.
  Json by_drawdown = call({{"file", scratch / "report.htm"}, {"sort", "drawdown"}, {"top", 1}});
  EXPECT_EQ(by_drawdown["best"]["pass"], 0);
  EXPECT_EQ(by_drawdown["top_passes"].size(), 1u);

  // A sort that is no string falls back to profit instead of failing. A top of 0 is a real limit
  // and gives an empty list, while total_passes still counts the whole report.
  Json none = call({{"file", "report.htm"}, {"top", 0}, {"sort", 3}});
  EXPECT_EQ(dump_compact(none["top_passes"]), "[]");
  EXPECT_EQ(none["sort_by"], "profit");
  EXPECT_EQ(none["total_passes"], 4);

  put_file(scratch / "empty.htm", "<table></table>");
  // A report without passes is a normal answer with a null best, not a failure.
  EXPECT_EQ(dump_compact(call({{"file", "empty.htm"}})),
            R"({"best":null,"sort_by":"profit","top_passes":[],"total_passes":0})");
}

TEST_F(OptimizationResultsTool, FromAJobsReportInItsWinePrefix) {
  const std::string prefix = scratch / "prefix";
  write_job("opt_1", dump_compact(Json{{"wine_prefix", prefix}}));
  const std::string not_found = "Optimization report not found. Expected: " + prefix +
                                "/drive_c/pellox_opt_report.htm or " + prefix +
                                "/drive_c/pellox_opt_report.htm.xml\nIs MT5 optimization still running?";
  EXPECT_EQ(failure({{"job_id", "opt_1"}}), not_found);

  // Of the four names the terminal may give its report, the first that
  // holds a whole one.
  put_file(prefix + "/drive_c/pellox_opt_report.xml", kPositionalXml);
  EXPECT_EQ(call({{"job_id", "opt_1"}})["total_passes"], 2);
  put_file(prefix + "/drive_c/pellox_opt_report.html", kHtmlReport);
  EXPECT_EQ(call({{"job_id", "opt_1"}})["total_passes"], 4);
  // One the terminal is still writing is passed over.
  put_file(prefix + "/drive_c/pellox_opt_report.htm.xml", kPositionalXml.substr(0, kPositionalXml.size() / 2));
  EXPECT_EQ(call({{"job_id", "opt_1"}})["total_passes"], 4);
  put_file(prefix + "/drive_c/pellox_opt_report.htm.xml", kPositionalXml);
  EXPECT_EQ(call({{"job_id", "opt_1"}})["total_passes"], 2);
  put_file(prefix + "/drive_c/pellox_opt_report.htm", "<html><table></table></html>");
  // The job wins over a file given as well.
  EXPECT_EQ(call({{"job_id", "opt_1"}, {"file", prefix + "/drive_c/pellox_opt_report.html"}})["total_passes"], 0);

  // Reports written before a job was launched are an earlier job's.
  const std::string later = rfc3339_utc(std::chrono::system_clock::now() + std::chrono::hours(1));
  write_job("opt_2", dump_compact(Json{{"wine_prefix", prefix}, {"started_at", later}}));
  EXPECT_EQ(failure({{"job_id", "opt_2"}}), not_found);
  write_job("opt_3", dump_compact(Json{{"wine_prefix", prefix}, {"pid_started_at", later}, {"started_at", "t"}}));
  EXPECT_EQ(failure({{"job_id", "opt_3"}}), not_found);
}

TEST_F(OptimizationResultsTool, Failures) {
  write_job("no_prefix", R"({"wine_prefix": 5})");
  write_job("broken", R"({"wine_prefix": )");
  // Lies just above the job folder and is valid metadata. If "../outside" were followed as a path
  // it would be found and the message would be a different one.
  put_file(scratch / "outside.json", R"({"wine_prefix": "/"})");
  // A file that is a number and a null job_id both count as not given, so the complaint is about
  // missing arguments, not about their types.
  EXPECT_EQ(failure({{"file", 1}, {"job_id", nullptr}}), "Either job_id or file is required");
  EXPECT_EQ(failure({{"job_id", "opt_none"}}), "Job not found: opt_none. Check .pellox_jobs/");
  // A wine_prefix that is a number is treated like one that is absent.
  EXPECT_EQ(failure({{"job_id", "no_prefix"}}), "wine_prefix not in job metadata");
  EXPECT_NE(failure({{"job_id", "broken"}}).find("line 1"), std::string::npos);  // the JSON reader's own text
  // A job id is a file name inside the job folder, never a path out of it.
  EXPECT_EQ(failure({{"job_id", "../outside"}}), "Job not found: ../outside. Check .pellox_jobs/");
}

}  // namespace
}  // namespace pellonex
