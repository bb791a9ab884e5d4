// The built server, driven over stdio from a scratch working folder: launch
// an optimization with the fake wine, follow it until it ends, rank the
// passes of its report and write the best one back as a .set file; handle a
// .set file in the terminal's own form; refuse a second launch in the same
// second.
#include "optimization/terminal_set_fixture.h"
#include "support/fs.h"
#include "support/paths.h"
#include "test_support/fake_prefix.h"
#include "test_support/server_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace pellonex {
namespace {

using testing::FakePrefix;
using testing::initialize_line;
using testing::kTerminalForm;
using testing::kTerminalParameters;
using testing::kTerminalText;
using testing::put_file;
using testing::replace_all;
using testing::ScratchDir;
using testing::Server;
using testing::ServerSession;
using testing::tool_call_line;
using testing::utf16le_with_bom;

// The fixture's constructor writes this path into the server's configuration as wine_executable,
// so launches run the fake.
const std::string kFakeWine = std::string(PELLONEX_FAKES_DIR) + "/optimization/wine";

// Two passes, chosen so that profit and drawdown disagree: pass 3 has profit 10 and drawdown 2.5,
// pass 8 has profit 42 and drawdown 4. Lots and Period, the last two columns, come back from the
// server as each pass's params.
const std::string kReport =
    "<?xml version=\"1.0\"?>\n<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\"><Worksheet><Table>\n"
    "<Row><Cell><Data>Pass</Data></Cell><Cell><Data>Result</Data></Cell><Cell><Data>Profit</Data></Cell>"
    "<Cell><Data>Expected Payoff</Data></Cell><Cell><Data>Profit Factor</Data></Cell>"
    "<Cell><Data>Recovery Factor</Data></Cell><Cell><Data>Sharpe Ratio</Data></Cell><Cell><Data>Custom</Data></Cell>"
    "<Cell><Data>Equity DD %</Data></Cell><Cell><Data>Trades</Data></Cell><Cell><Data>Lots</Data></Cell>"
    "<Cell><Data>Period</Data></Cell></Row>\n"
    "<Row><Cell><Data>3</Data></Cell><Cell><Data>10010</Data></Cell><Cell><Data>10</Data></Cell>"
    "<Cell><Data>1</Data></Cell><Cell><Data>1.5</Data></Cell><Cell><Data>1</Data></Cell><Cell><Data>0.5</Data></Cell>"
    "<Cell><Data>0</Data></Cell><Cell><Data>2.5</Data></Cell><Cell><Data>10</Data></Cell>"
    "<Cell><Data>0.1</Data></Cell><Cell><Data>12</Data></Cell></Row>\n"
    "<Row><Cell><Data>8</Data></Cell><Cell><Data>10042</Data></Cell><Cell><Data>42</Data></Cell>"
    "<Cell><Data>3.5</Data></Cell><Cell><Data>2.1</Data></Cell><Cell><Data>3</Data></Cell><Cell><Data>1.2</Data></Cell>"
    "<Cell><Data>0</Data></Cell><Cell><Data>4</Data></Cell><Cell><Data>12</Data></Cell>"
    "<Cell><Data>0.3</Data></Cell><Cell><Data>18</Data></Cell></Row>\n"
    "</Table></Worksheet></Workbook>\n";

// One server session per test, over a scratch prefix and a scratch working folder. Tests call
// tool() or ok(), which send a request and read one answer; a test that sends several requests at
// once calls answer() once for each of them, in order.
class OptimizationOverStdio : public ::testing::Test {
 protected:
  OptimizationOverStdio() {
    // The configuration has to be on disk before the session below starts the server with it.
    server.home().write("config/pellonex.yaml", "wine_executable: " + kFakeWine + "\nterminal_dir: " +
                                                    fake.terminal_dir() + "\ntester_profiles_dir: " + tester() + "\n");
    testing::RunOptions options = server.options();
    // Relative names in the tests, such as "ea.set" or "best.set", resolve against this folder.
    options.cwd = work.path();
    // The launched process stays alive until this file exists, which lets a test decide when a job
    // ends.
    options.env.emplace_back("PELLONEX_FAKE_WINE_RELEASE", work / "release");
    options.env.emplace_back("PELLONEX_FAKE_WINE_RECORD", work / "wine_calls.txt");
    session = std::make_unique<ServerSession>(testing::server_binary(), options);
    session->send(initialize_line(1));
    // The answer to initialize is taken off the stream here; otherwise the first tool call would
    // read it as its own.
    EXPECT_TRUE(session->read_line());
  }
  // Lets the fake Wine end even when a test stopped early at a failed assertion. The body runs
  // before the members are destroyed, so the working folder still exists.
  ~OptimizationOverStdio() override { put_file(work / "release"); }

  std::string tester() const { return work / "Tester"; }
  // Where a launch leaves the terminal its parameters. The name comes from the expert and not from
  // the source file: launching Trend with first.set gives Trend.set, so two launches of one expert
  // share this path.
  std::string set_copy(const std::string& expert) const {
    return fake.terminal_dir() + "/MQL5/Profiles/Tester/" + expert + ".set";
  }

  // The result of one tool call: its parsed text and whether it is an error.
  std::pair<Json, bool> tool(const std::string& name, const Json& args) {
    session->send(tool_call_line(++id, name, args));
    return answer(name);
  }
  // The next answer on the session.
  std::pair<Json, bool> answer(const std::string& name) {
    // Answers are matched to requests by order alone; the id in the answer is not compared.
    auto line = session->read_line();
    if (!line) {
      ADD_FAILURE() << "no answer to " << name;
      // A missing answer is recorded as a failure and returned as an error, so the caller goes on
      // with a null value.
      return {nullptr, true};
    }
    Json result = Json::parse(*line)["result"];
    const std::string text = result["content"][0]["text"];
    const bool is_error = result["isError"];
    // The text of an error is a plain sentence, not JSON, so it is wrapped as a JSON string
    // instead of parsed; tests can then compare it with a string directly.
    return {is_error ? Json(text) : Json::parse(text), is_error};
  }
  Json ok(const std::string& name, const Json& args) {
    auto [value, is_error] = tool(name, args);
    EXPECT_FALSE(is_error) << name << ": " << dump_compact(value);
    return value;
  }

  Server server;
  // Declared before fake, which is built from its path. Members are destroyed in reverse, so the
  // session goes first, ahead of the folders it works in.
  ScratchDir prefix_root;
  FakePrefix fake{prefix_root.path()};
  ScratchDir work;
  std::unique_ptr<ServerSession> session;
  // The last request id used. The constructor's initialize took 1, so the first tool call sends 2.
  int id = 1;
};

TEST_F(OptimizationOverStdio, LaunchFollowRankAndWriteBack) {
  // The fields are value, start, step, stop and the sweep flag. Lots runs from 0.1 to 0.5 by 0.1,
  // five values; Period runs from 12 to 18 by 6, two values; together the 10 combinations expected
  // below.
  put_file(work / "ea.set", "Lots=0.1||0.1||0.1||0.5||Y\nPeriod=12||12||6||18||Y\n");
  const Json launched = ok("run_optimization", {{"expert", "Trend"},
                                                {"set_file", "ea.set"},
                                                {"from_date", "2024.01.01"},
                                                {"to_date", "2024.03.31"},
                                                {"symbol", "EURUSD"}});
  EXPECT_EQ(launched["combinations"], 10);
  const std::string job_id = launched["job_id"];
  // The Job file lands in the server's working folder.
  EXPECT_TRUE(is_regular_file(work / (".pellox_jobs/" + job_id + ".json")));
  EXPECT_TRUE(is_regular_file(fake.prefix() + "/drive_c/pellox_backtest.ini"));
  EXPECT_EQ(ok("get_optimization_status", {{"job_id", job_id}})["status"], "running");
  const Json listed = ok("list_jobs", Json::object());
  ASSERT_EQ(listed["jobs"].size(), 1u);
  EXPECT_EQ(listed["jobs"][0]["status"], "running");

  // Asked before any report exists, the tool must fail and name both paths it looked for, .htm and
  // .htm.xml.
  auto [early, early_error] = tool("get_optimization_results", {{"job_id", job_id}});
  EXPECT_TRUE(early_error);
  EXPECT_EQ(early, "Tool execution failed: Optimization report not found. Expected: " + fake.prefix() +
                       "/drive_c/pellox_opt_report.htm or " + fake.prefix() +
                       "/drive_c/pellox_opt_report.htm.xml\nIs MT5 optimization still running?");

  // The terminal finishes: the report is there and its process ends.
  put_file(fake.prefix() + "/drive_c/pellox_opt_report.htm.xml", kReport);
  // A report alone does not complete the job: its process has not been released yet.
  EXPECT_EQ(ok("get_optimization_status", {{"job_id", job_id}})["status"], "running");
  put_file(work / "release");
  std::string status;
  // The process ends some time after the release file appears, so the status is polled, up to 200
  // times with 25 ms between tries, about five seconds plus the calls themselves.
  for (int i = 0; i < 200 && status != "completed"; ++i) {
    status = ok("get_optimization_status", {{"job_id", job_id}})["status"];
    if (status != "completed") std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_EQ(status, "completed");
  // For the same finished job the list says "stopped" where get_optimization_status says
  // "completed".
  EXPECT_EQ(ok("list_jobs", Json::object())["jobs"][0]["status"], "stopped");

  // With this sort, best is pass 3, the one with the smaller drawdown, while top_passes starts
  // with pass 8. The write-back below takes top_passes[0], hence Lots=0.3 and Period=18.
  const Json results = ok("get_optimization_results", {{"job_id", job_id}, {"sort", "drawdown"}});
  EXPECT_EQ(dump_compact(results),
            R"({"best":{"drawdown_pct":2.5,"expected_payoff":1.0,"params":{"Lots":"0.1","Period":"12"},"pass":3,)"
            R"("profit":10.0,"profit_factor":1.5,"total_trades":10},"sort_by":"drawdown","top_passes":[)"
            R"({"drawdown_pct":4.0,"expected_payoff":3.5,"params":{"Lots":"0.3","Period":"18"},"pass":8,)"
            R"("profit":42.0,"profit_factor":2.1,"total_trades":12},)"
            R"({"drawdown_pct":2.5,"expected_payoff":1.0,"params":{"Lots":"0.1","Period":"12"},"pass":3,)"
            R"("profit":10.0,"profit_factor":1.5,"total_trades":10}],"total_passes":2})");

  EXPECT_EQ(ok("set_from_optimization", {{"path", "best.set"}, {"params", results["top_passes"][0]["params"]}})
                ["parameters_written"],
            2);
  EXPECT_EQ(read_file(work / "best.set"), "Lots=0.3\nPeriod=18");
}

TEST_F(OptimizationOverStdio, TheTerminalsOwnFileReadPatchedWrittenBackAndLaunched) {
  const std::string path = tester() + "/TrendEA.set";
  // Works on a copy, since the patch below rewrites the file in place; the untouched fixture later
  // serves as the other side of the diff.
  put_file(path, read_file(kTerminalForm));
  // The terminal's settings, as it saves them.
  fake.add_file("terminal.ini", utf16le_with_bom("[Common]\r\nOptMode=1\r\nLastOptimization=2\r\nLogin=5001\r\n"));

  EXPECT_EQ(dump_compact(ok("read_set_file", {{"path", path}})["parameters"]), kTerminalParameters);
  EXPECT_EQ(dump_compact(ok("list_set_files", Json::object())),
            R"({"set_files":[{"name":"TrendEA","param_count":6,"path":")" + path + R"(","sweep_count":2}]})");
  EXPECT_EQ(dump_compact(ok("describe_sweep", {{"path", path}})["sweep_params"]),
            R"({"InpPeriod":{"from":"10","step":2.0,"to":"20"},"InpRisk":{"from":"0.1","step":0.1,"to":"0.3"}})");

  // The patch keeps the file as the terminal wrote it: UTF-16LE with its
  // mark, CRLF, the comments, and the ranges of the patched inputs; an input
  // it adds is a line the terminal loads, in the file's own form.
  EXPECT_EQ(ok("patch_set_file",
               {{"path", path}, {"patches", {{"InpLots", 0.25}, {"InpPeriod", 16}, {"InpTrail", 1.5}}}})
                ["parameters_patched"],
            3);
  const std::string patched =
      replace_all(replace_all(kTerminalText, "InpLots=0.1||", "InpLots=0.25||"), "InpPeriod=14||", "InpPeriod=16||") +
      "InpTrail=1.5\r\n";
  EXPECT_EQ(read_file(path), utf16le_with_bom(patched));
  const Json parameters = ok("read_set_file", {{"path", path}})["parameters"];
  EXPECT_EQ(parameters["InpPeriod"],
            (Json{{"from", "10"}, {"optimize", true}, {"step", "2"}, {"to", "20"}, {"value", "16"}}));
  // An added input has no range, so from, step and to are absent instead of empty.
  EXPECT_EQ(parameters["InpTrail"], (Json{{"optimize", false}, {"value", "1.5"}}));
  EXPECT_EQ(dump_compact(ok("diff_set_files", {{"file_a", kTerminalForm}, {"file_b", path}})["differences"]),
            R"([{"file_a":"InpLots=0.1||0.1||0.01||1||N","file_b":"InpLots=0.25||0.1||0.01||1||N","line":4},)"
            R"({"file_a":"InpPeriod=14||10||2||20||Y","file_b":"InpPeriod=16||10||2||20||Y","line":5},)"
            R"({"file_a":null,"file_b":"InpTrail=1.5","line":10}])");

  // What read_set_file gives, written and read again, is the same.
  EXPECT_EQ(ok("write_set_file", {{"path", "copy.set"}, {"parameters", parameters}})["parameters_written"], 7);
  EXPECT_EQ(ok("read_set_file", {{"path", "copy.set"}})["parameters"], parameters);

  // The launch counts 6 x 3 combinations and hands the terminal the file
  // with exactly one byte-order mark.
  const Json launched = ok("run_optimization",
                           {{"expert", "TrendEA"}, {"set_file", path}, {"from_date", "2024.01.01"}, {"to_date", "2024.03.31"}});
  EXPECT_EQ(launched["combinations"], 18);
  EXPECT_EQ(read_file(set_copy("TrendEA")), utf16le_with_bom(patched));
  // The launch sets OptMode to 0, drops LastOptimization and keeps Login; the encoding stays
  // UTF-16LE, while the line ends become LF.
  EXPECT_EQ(read_file(fake.terminal_dir() + "/terminal.ini"), utf16le_with_bom("[Common]\nOptMode=0\nLogin=5001"));
}

TEST_F(OptimizationOverStdio, ALaunchInTheSameSecondIsRefusedAndLeavesTheEarlierJobAlone) {
  // The two launches differ in file content and symbol but share the expert, so anything the
  // second one overwrote would show in the checks below.
  put_file(work / "first.set", "Lots=0.1||0.1||0.1||0.5||Y\n");
  put_file(work / "second.set", "Lots=0.2\n");
  const Json first_args = {{"expert", "Trend"}, {"set_file", "first.set"}, {"from_date", "2024.01.01"},
                           {"to_date", "2024.03.31"}, {"symbol", "EURUSD"}};
  Json second_args = first_args;
  second_args["set_file"] = "second.set";
  second_args["symbol"] = "GBPUSD";

  // Job ids have one-second resolution. Both calls go out in one write just
  // after a second begins; a machine too slow to answer both within that
  // second gets another try.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Each try starts without the job files of the one before.
    remove_all(work / ".pellox_jobs");
    // At 12.3 s this rounds up to 13 s, and the sleep ends at about 13.02 s, leaving some 980 ms
    // for both launches.
    const auto next_second = std::chrono::ceil<std::chrono::seconds>(std::chrono::system_clock::now());
    std::this_thread::sleep_until(next_second + std::chrono::milliseconds(20));
    // Both ids are taken up front because the two requests leave in a single send, joined by a
    // newline.
    const int first_id = ++id;
    const int second_id = ++id;
    session->send(tool_call_line(first_id, "run_optimization", first_args) + "\n" +
                  tool_call_line(second_id, "run_optimization", second_args));
    auto [first, first_error] = answer("the first launch");
    auto [second, second_error] = answer("the second launch");
    ASSERT_FALSE(first_error) << dump_compact(first);
    const std::string job_id = first["job_id"];
    // Two successes mean the launches fell into different seconds. That is acceptable only if
    // their ids differ, and it proves nothing about the refusal, so the loop tries again.
    if (!second_error) {
      ASSERT_NE(second["job_id"], job_id) << "two launches answered success under one job id";
      continue;
    }
    EXPECT_EQ(second, "Tool execution failed: Optimization job " + job_id +
                          " already exists: another optimization was launched in the same second. "
                          "Start again a second later.");
    // The earlier job's files are as its launch left them.
    EXPECT_EQ(read_file(set_copy("Trend")), utf16le_with_bom("Lots=0.1||0.1||0.1||0.5||Y\n"));
    // The newlines on both sides make this match the whole line and not part of another setting.
    EXPECT_NE(read_file(fake.prefix() + "/drive_c/pellox_backtest.ini").find("\nSymbol=EURUSD\n"), std::string::npos);
    const Json job = Json::parse(read_file(work / (".pellox_jobs/" + job_id + ".json")));
    EXPECT_EQ(job["pid"], first["pid"]);
    EXPECT_EQ(job["set_file"], "first.set");
    EXPECT_EQ(job["symbol"], "EURUSD");
    // Asks the server as well as the file, so the record it reads for this id is also shown to be
    // the first launch's.
    EXPECT_EQ(ok("get_optimization_status", {{"job_id", job_id}})["symbol"], "EURUSD");
    return;
  }
  // Reached only when all three tries ended with two separate jobs; the refusal was then never
  // exercised, which must not count as a pass.
  FAIL() << "no two launches landed in the same second";
}

}  // namespace
}  // namespace pellonex
