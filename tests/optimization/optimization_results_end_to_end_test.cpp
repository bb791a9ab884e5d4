// get_optimization_results through the built server, called the way an
// assistant knows it from the catalog alone (job_id, report_file,
// dd_threshold, top_n), and with the handler's own names, on a spreadsheet
// of an optimization over symbols; the passes of zero trades the terminal
// writes with empty figures; the best pass written back as a .set file.
#include "support/fs.h"
#include "support/paths.h"
#include "test_support/fake_prefix.h"
#include "test_support/file_rewriter.h"
#include "test_support/optimization_spreadsheet.h"
#include "test_support/server_process.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace pellonex {
namespace {

using testing::initialize_line;
using testing::replace_all;
using testing::put_file;
using testing::RunOptions;
using testing::ScratchDir;
using testing::Server;
using testing::tool_call_line;
using testing::utf16le_with_bom;

class ResultsOverStdio : public ::testing::Test {
 protected:
  ResultsOverStdio() {
    std::vector<std::string> header = {"Symbol"};
    header.insert(header.end(), testing::kSpreadsheetFigures.begin(), testing::kSpreadsheetFigures.end());
    const std::string report = testing::terminal_spreadsheet(
        header, {{"EURUSD", "0", "10012.5", "12.5", "0.625", "1.35", "0.8", "0.41", "0", "1.25", "20"},
                 {"GBPUSD", "1", "9990.1", "-9.9", "-0.33", "0.91", "-0.2", "-0.12", "0", "3.5", "30"},
                 {"XAUUSD", "2", "10250", "250", "12.5", "2.4", "3.1", "1.05", "0", "4.75", "20"},
                 {"US30", "3", "10040", "40", "4", "1.8", "1.2", "0.7", "0", "0.5", "10"}});
    put_file(work / "symbols.xml", report);
    put_file(work / "prefix/drive_c/pellox_opt_report.htm.xml", report);
    put_file(work / ".pellox_jobs/opt_1.json", dump_compact(Json{{"wine_prefix", work / "prefix"}}));
  }

  // Each call's answer: "best=<pass> top=<passes> total=<n>", or the error text.
  std::vector<std::string> answers(const std::vector<Json>& calls) {
    std::vector<std::string> lines = {initialize_line(1)};
    for (size_t i = 0; i < calls.size(); ++i)
      lines.push_back(tool_call_line(static_cast<int>(i) + 2, "get_optimization_results", calls[i]));
    RunOptions options = server.options();
    options.cwd = work.path();
    const auto out = server.run(lines, options).out_lines();
    std::vector<std::string> summaries;
    for (size_t i = 1; i < out.size(); ++i) {
      const Json result = Json::parse(out[i])["result"];
      const std::string text = result["content"][0]["text"];
    if (result["isError"] == true) {
        summaries.push_back(text);
        continue;
      }
      const Json answer = Json::parse(text);
      last_text = text;
      std::string summary =
          "best=" + (answer["best"].is_null() ? "null" : dump_compact(answer["best"]["pass"])) + " top=";
      for (const Json& p : answer["top_passes"]) summary += dump_compact(p["pass"]) + ",";
      summaries.push_back(summary + " total=" + dump_compact(answer["total_passes"]));
    }
    return summaries;
  }

  // One call per case in one session, each answered as the case says.
  struct Case {
    Json args;
    std::string answer;
  };
  void expect_answers(const std::vector<Case>& cases) {
    std::vector<Json> calls;
    for (const Case& c : cases) calls.push_back(c.args);
    const auto got = answers(calls);
    ASSERT_EQ(got.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(got[i], cases[i].answer) << dump_compact(cases[i].args);
  }

  Server server;
  ScratchDir work;
  std::string last_text;  // of the last answer that was no error
};

TEST_F(ResultsOverStdio, CallsMadeByTheSchema) {
  const std::vector<Case> cases = {
      {{{"report_file", "symbols.xml"}}, "best=2 top=2,3,0,1, total=4"},
      {{{"report_file", "symbols.xml"}, {"top_n", 2}}, "best=2 top=2,3, total=4"},
      {{{"report_file", "symbols.xml"}, {"top_n", 0}}, "best=2 top= total=4"},
      // A drawdown above the threshold leaves the pass out of the ranking,
      // one at the threshold keeps it; every pass read is still counted.
      {{{"report_file", "symbols.xml"}, {"dd_threshold", 2}}, "best=3 top=3,0, total=4"},
      {{{"report_file", "symbols.xml"}, {"dd_threshold", 4.75}}, "best=2 top=2,3,0,1, total=4"},
      {{{"report_file", "symbols.xml"}, {"dd_threshold", 0.1}}, "best=null top= total=4"},
      {{{"job_id", "opt_1"}, {"top_n", 1}, {"dd_threshold", 1.5}}, "best=3 top=3, total=4"},
      {{{"report_file", "missing.xml"}}, "Tool execution failed: No such file or directory (os error 2)"},
      {Json::object(), "Tool execution failed: Either job_id or file is required"},
  };
  expect_answers(cases);

  answers({{{"report_file", "symbols.xml"}, {"top_n", 1}}});
  EXPECT_EQ(
      last_text,
      R"({"best":{"drawdown_pct":4.75,"expected_payoff":12.5,"params":{},"pass":2,"profit":250.0,)"
      R"("profit_factor":2.4,"symbol":"XAUUSD","total_trades":20},"sort_by":"profit","top_passes":[{"drawdown_pct":4.75,)"
      R"("expected_payoff":12.5,"params":{},"pass":2,"profit":250.0,"profit_factor":2.4,"symbol":"XAUUSD",)"
      R"("total_trades":20}],"total_passes":4})");
}

TEST_F(ResultsOverStdio, TheHandlersOwnNamesStillWorkAndWinOverTheSchemas) {
  const std::vector<Case> cases = {
      {{{"file", "symbols.xml"}, {"top", 1}, {"sort", "drawdown"}}, "best=3 top=2, total=4"},
      {{{"file", "symbols.xml"}, {"report_file", "missing.xml"}}, "best=2 top=2,3,0,1, total=4"},
      {{{"report_file", "symbols.xml"}, {"top", 1}, {"top_n", 3}}, "best=2 top=2, total=4"},
      // A value of another type counts as absent, so the other name is used.
      {{{"file", 7}, {"report_file", "symbols.xml"}, {"top", "1"}, {"top_n", 3}}, "best=2 top=2,3,0, total=4"},
      {{{"report_file", "symbols.xml"}, {"dd_threshold", "2"}}, "best=2 top=2,3,0,1, total=4"},
      {{{"job_id", "opt_1"}, {"file", "missing.xml"}, {"top", 2}}, "best=2 top=2,3, total=4"},
  };
  expect_answers(cases);
}

// The tool results of calls made one after another in one session.
std::vector<Json> session_results(const Server& server, const std::string& cwd,
                                  const std::vector<std::pair<std::string, Json>>& calls) {
  std::vector<std::string> lines = {initialize_line(1)};
  for (size_t i = 0; i < calls.size(); ++i)
    lines.push_back(tool_call_line(static_cast<int>(i) + 2, calls[i].first, calls[i].second));
  RunOptions options = server.options();
  options.cwd = cwd;
  const auto out = server.run(lines, options).out_lines();
  std::vector<Json> results;
  for (size_t i = 1; i < out.size(); ++i) results.push_back(Json::parse(out[i])["result"]);
  return results;
}

// A spreadsheet as the terminal saves it on a machine that writes UTF-16:
// its mark, CRLF line ends, the terminal's header and styles.
std::string utf16_spreadsheet(const std::vector<std::string>& header,
                              const std::vector<std::vector<std::string>>& rows) {
  return utf16le_with_bom(replace_all(testing::terminal_spreadsheet(header, rows), "encoding=\"UTF-8\"",
                                      "encoding=\"UTF-16\""));
}

// The terminal cannot compute the profit factor, recovery factor or Sharpe
// ratio of a pass without trades and leaves those cells empty: such passes
// are passes with 0 there, counted, ranked and shown like any other. A cell
// with text that does not read as a number still leaves its row out.
TEST(ZeroTradePasses, AreCountedRankedAndShown) {
  std::vector<std::string> header = testing::kSpreadsheetFigures;
  header.push_back("InpPeriod");
  ScratchDir work;
  put_file(work / "zero.htm.xml",
           utf16_spreadsheet(header, {{"1", "10000", "0", "0", "", "", "", "0", "0", "0", "5"},
                                      {"2", "10040", "40", "4", "1.8", "1.2", "0.7", "0", "0.5", "10", "10"},
                                      {"3", "10000", "0", "0", "", "", "", "0", "0", "0", "15"},
                                      {"4", "9990", "-10", "-1", "0.5", "-0.5", "-0.2", "0", "1.5", "10", "20"},
                                      {"5", "10000", "0", "0", "n/a", "", "", "0", "0", "0", "25"}}));
  Server server;
  const auto results = session_results(
      server, work.path(),
      {{"get_optimization_results", {{"file", "zero.htm.xml"}}},
       {"get_optimization_results", {{"file", "zero.htm.xml"}, {"sort", "drawdown"}, {"top", 0}}}});
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0]["isError"], false);
  EXPECT_EQ(results[0]["content"][0]["text"],
            R"({"best":{"drawdown_pct":0.5,"expected_payoff":4.0,"params":{"InpPeriod":"10"},"pass":2,"profit":40.0,)"
            R"("profit_factor":1.8,"total_trades":10},"sort_by":"profit","top_passes":[)"
            R"({"drawdown_pct":0.5,"expected_payoff":4.0,"params":{"InpPeriod":"10"},"pass":2,"profit":40.0,)"
            R"("profit_factor":1.8,"total_trades":10},)"
            R"({"drawdown_pct":0.0,"expected_payoff":0.0,"params":{"InpPeriod":"5"},"pass":1,"profit":0.0,)"
            R"("profit_factor":0.0,"total_trades":0},)"
            R"({"drawdown_pct":0.0,"expected_payoff":0.0,"params":{"InpPeriod":"15"},"pass":3,"profit":0.0,)"
            R"("profit_factor":0.0,"total_trades":0},)"
            R"({"drawdown_pct":1.5,"expected_payoff":-1.0,"params":{"InpPeriod":"20"},"pass":4,"profit":-10.0,)"
            R"("profit_factor":0.5,"total_trades":10}],"total_passes":4})");
  // The smallest drawdown: the first zero-trade pass.
  EXPECT_EQ(Json::parse(results[1]["content"][0]["text"].get<std::string>())["best"]["pass"], 1);
}

// The best pass of an optimization over symbols, with and without inputs of
// the expert, handed to set_from_optimization: the symbol is the pass's own
// member, and the .set file gets the inputs alone (the terminal would ignore
// a Symbol line).
TEST(PassesOverSymbols, GiveASetFileOfTheInputsAlone) {
  std::vector<std::string> symbols_only = {"Symbol"};
  symbols_only.insert(symbols_only.end(), testing::kSpreadsheetFigures.begin(), testing::kSpreadsheetFigures.end());
  std::vector<std::string> with_inputs = symbols_only;
  with_inputs.push_back("InpLots");
  ScratchDir work;
  put_file(work / "symbols.xml",
           utf16_spreadsheet(symbols_only, {{"EURUSD", "0", "10012.5", "12.5", "0.625", "1.35", "0.8", "0.41", "0",
                                             "1.25", "20"},
                                            {"USDPLN", "1", "10250", "250", "12.5", "2.4", "3.1", "1.05", "0", "4.75",
                                             "20"},
                                            {"US30", "2", "10000", "0", "0", "", "", "", "0", "0", "0"}}));
  put_file(work / "inputs.xml",
           utf16_spreadsheet(with_inputs, {{"EURUSD", "0", "10012.5", "12.5", "0.625", "1.35", "0.8", "0.41", "0",
                                            "1.25", "20", "0.1"},
                                           {"USDPLN", "1", "10250", "250", "12.5", "2.4", "3.1", "1.05", "0", "4.75",
                                            "20", "0.2"}}));
  Server server;
  const auto found = session_results(server, work.path(),
                                     {{"get_optimization_results", {{"file", "symbols.xml"}, {"top", 0}}},
                                      {"get_optimization_results", {{"file", "inputs.xml"}, {"top", 0}}}});
  ASSERT_EQ(found.size(), 2u);
  const Json alone = Json::parse(found[0]["content"][0]["text"].get<std::string>());
  const Json inputs = Json::parse(found[1]["content"][0]["text"].get<std::string>());
  EXPECT_EQ(dump_compact(alone["best"]),
            R"({"drawdown_pct":4.75,"expected_payoff":12.5,"params":{},"pass":1,"profit":250.0,"profit_factor":2.4,)"
            R"("symbol":"USDPLN","total_trades":20})");
  EXPECT_EQ(alone["total_passes"], 3);
  EXPECT_EQ(dump_compact(inputs["best"]["params"]), R"({"InpLots":"0.2"})");
  EXPECT_EQ(inputs["best"]["symbol"], "USDPLN");

  const auto written = session_results(
      server, work.path(),
      {{"set_from_optimization", {{"path", "alone.set"}, {"params", alone["best"]["params"]}}},
       {"set_from_optimization", {{"path", "inputs.set"}, {"params", inputs["best"]["params"]}}}});
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(Json::parse(written[0]["content"][0]["text"].get<std::string>())["parameters_written"], 0);
  EXPECT_EQ(read_file(work / "alone.set"), "");
  EXPECT_EQ(Json::parse(written[1]["content"][0]["text"].get<std::string>())["parameters_written"], 1);
  EXPECT_EQ(read_file(work / "inputs.set"), "InpLots=0.2");
}

// The same optimization over symbols saved as an HTML table, in UTF-16 with
// CRLF as the terminal writes: the passes carry their symbols as in the
// spreadsheet. A table whose header does not name the figures is refused.
TEST(HtmlPassesOverSymbols, CarryTheirSymbolsAndAnUnreadableHeaderIsRefused) {
  auto table = [](const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows) {
    return utf16le_with_bom(testing::optimization_html_table(header, rows, "\r\n"));
  };
  ScratchDir work;
  put_file(work / "symbols.html",
           table({"Symbol", "Pass", "Profit", "Total trades", "Profit Factor", "Expected Payoff", "Max Drawdown",
                  "InpLots"},
                 {{"EURUSD", "0", "12.5", "20", "1.35", "0.625", "1.25", "0.1"},
                  {"USDPLN", "1", "250", "20", "2.4", "12.5", "4.75", "0.2"},
                  {"US30", "2", "0", "0", "0", "0", "0", "0.1"}}));
  put_file(work / "unreadable.html", table({"Symbol", "Pass", "Result"}, {{"EURUSD", "0", "10012.5"}}));
  Server server;
  const auto results = session_results(server, work.path(),
                                       {{"get_optimization_results", {{"file", "symbols.html"}, {"top", 1}}},
                                        {"get_optimization_results", {{"file", "unreadable.html"}}}});
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0]["isError"], false);
  EXPECT_EQ(results[0]["content"][0]["text"],
            R"({"best":{"drawdown_pct":4.75,"expected_payoff":12.5,"params":{"inplots":"0.2"},"pass":1,)"
            R"("profit":250.0,"profit_factor":2.4,"symbol":"USDPLN","total_trades":20},"sort_by":"profit",)"
            R"("top_passes":[{"drawdown_pct":4.75,"expected_payoff":12.5,"params":{"inplots":"0.2"},"pass":1,)"
            R"("profit":250.0,"profit_factor":2.4,"symbol":"USDPLN","total_trades":20}],"total_passes":3})");
  EXPECT_EQ(results[1]["isError"], true);
  EXPECT_EQ(results[1]["content"][0]["text"],
            "Tool execution failed: Optimization report's header row lacks the columns for profit, total_trades, "
            "profit_factor, expected_payoff, drawdown_pct; it reads: Symbol, Pass, Result");
}

// Every optimization writes its report to the same path, so a client may ask
// for one job's results while the next job's terminal rewrites the file.
// Each call answers the results of the whole file or fails, and the server
// goes on to the next call.
TEST(ResultsOfAReportBeingRewritten, EveryCallIsAnsweredWhileAnotherWriterRewritesTheFile) {
  ScratchDir work;
  std::vector<std::string> header = testing::kSpreadsheetFigures;
  header.insert(header.end(), {"Lots", "Period"});
  constexpr int kPasses = 2000;
  std::vector<std::vector<std::string>> rows;
  for (int i = 0; i < kPasses; ++i)
    rows.push_back({std::to_string(i + 1), "10012.5", std::to_string(i % 97) + ".5", "0.625", "1.35", "0.8", "0.41",
                    "0", "1.25", "20", "0.1", std::to_string(10 + i % 30)});
  const std::string report = testing::terminal_spreadsheet(header, rows);
  const std::string path = work / "report.xml";
  put_file(path, report);

  // How the calls fall on the file's states is left to chance: every state
  // is answered soundly.
  std::optional<testing::FileRewriter> rewriter(std::in_place, path, report);
  constexpr int kCalls = 100;
  std::vector<std::string> lines = {initialize_line(1)};
  for (int i = 0; i < kCalls; ++i)
    lines.push_back(tool_call_line(i + 2, "get_optimization_results", Json{{"file", path}, {"top", 2}}));
  Server server;
  RunOptions options = server.options();
  options.timeout = std::chrono::seconds(120);
  const auto run = server.run(lines, options);
  rewriter.reset();  // stopped before the answers are looked at

  ASSERT_FALSE(run.signal) << "the server ended by signal " << *run.signal;
  EXPECT_EQ(run.exit_code, 0);
  const auto out = run.out_lines();
  ASSERT_EQ(out.size(), kCalls + 1u);
  for (int i = 0; i < kCalls; ++i) {
    const Json response = Json::parse(out[i + 1]);
    EXPECT_EQ(response["id"], i + 2);
    const Json& result = response["result"];
    const std::string text = result["content"][0]["text"];
    if (result["isError"] == true) {
      EXPECT_TRUE(text.rfind("Tool execution failed: ", 0) == 0) << text;
      continue;
    }
    // Only the whole spreadsheet is a well-formed document.
    const Json answer = Json::parse(text);
    EXPECT_EQ(answer["total_passes"], kPasses);
    EXPECT_EQ(answer["top_passes"].size(), 2u);
  }
}

}  // namespace
}  // namespace pellonex
