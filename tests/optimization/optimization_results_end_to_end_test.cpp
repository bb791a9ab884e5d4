// get_optimization_results through the built server, called the way an
// assistant knows it from the catalog alone (job_id, report_file,
// dd_threshold, top_n), and with the handler's own names, on a spreadsheet
// of an optimization over symbols.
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
using testing::put_file;
using testing::RunOptions;
using testing::ScratchDir;
using testing::Server;
using testing::tool_call_line;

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
      R"({"best":{"drawdown_pct":4.75,"expected_payoff":12.5,"params":{"Symbol":"XAUUSD"},"pass":2,"profit":250.0,)"
      R"("profit_factor":2.4,"total_trades":20},"sort_by":"profit","top_passes":[{"drawdown_pct":4.75,)"
      R"("expected_payoff":12.5,"params":{"Symbol":"XAUUSD"},"pass":2,"profit":250.0,"profit_factor":2.4,)"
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
