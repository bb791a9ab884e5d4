// The tools that replace a file of the user's (.set files, the baseline,
// analysis.json, a .set template) through the built server: a write that
// fails half-way (here past the file-size limit, as on a full disk) leaves
// the old file whole and nothing beside it, fails the call with an error
// that names the file beside the system's text, and leaves the server
// serving; a file reached through a symbolic link keeps the link, and a
// replaced file its permission bits.
#include "support/fs.h"
#include "support/paths.h"
#include "test_support/scratch_dir.h"
#include "test_support/server_process.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace pellonex::testing {
namespace {

constexpr std::uint64_t kFileSizeLimit = 4096;

// An expert source with many inputs, so that its template runs long.
std::string expert_source(int inputs) {
  std::string text;
  for (int i = 0; i < inputs; ++i) text += fmt::format("input double Input{:03} = {}.5; // input number {}\n", i, i, i);
  return text;
}

// deals.csv of `positions` closed positions spread over months, whose
// analysis runs to several kilobytes.
std::string deals_csv(int positions) {
  std::string text = "time,deal,symbol,type,entry,volume,price,order,commission,swap,profit,balance,comment\n";
  double balance = 10000;
  for (int i = 0; i < positions; ++i) {
    const int month = 1 + i % 12, day = 1 + i % 27;
    const double profit = (i % 3 == 0) ? -40.0 - i : 25.0 + i;
    balance += profit;
    text += fmt::format("2024.{:02}.{:02} 09:00:00,{},EURUSD,buy,in,0.1,1.1,{},0,0,0,{},\"Layer {}\"\n", month, day,
                        2 * i + 1, 100 + i, balance - profit, i % 4);
    text += fmt::format("2024.{:02}.{:02} 17:30:00,{},EURUSD,sell,out,0.1,1.1,{},0,0,{},{},\"Layer {} tp\"\n", month,
                        day, 2 * i + 2, 100 + i, profit, balance, i % 4);
  }
  return text;
}

mode_t mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

class ReplacingWrites : public ::testing::Test {
 protected:
  ReplacingWrites() {
    create_dir_all(work / "config");
    work.write("run/deals.csv", deals_csv(60));
    // metrics.json as the extractor writes it, padded past the limit.
    work.write("run/metrics.json", "{\n" + std::string(5000, ' ') +
                                       "\"net_profit\": 100.0,\n  \"profit_factor\": 1.5,\n  \"max_dd_pct\": 4.0,\n"
                                       "  \"sharpe_ratio\": 1.0,\n  \"total_trades\": 60,\n  \"recovery_factor\": 2.0,\n"
                                       "  \"win_rate_pct\": 66.7,\n  \"gross_profit\": 300.0,\n  \"gross_loss\": -200.0\n}");
    // Not "EA": its template EA.set and ea.set below would be one file where
    // names are compared without regard to case, as on APFS.
    work.write("Scalper.mq5", expert_source(200));
    work.write("big.set", std::string(6000, 'b'));
  }

  void start(std::optional<std::uint64_t> file_size_limit) {
    RunOptions options = server.options();
    options.cwd = work.path();
    options.file_size_limit = file_size_limit;
    session = std::make_unique<ServerSession>(server_binary(), options);
    session->send(initialize_line(1));
    ASSERT_TRUE(session->read_line());
  }
  // The tool result's text and whether it is an error.
  std::pair<std::string, bool> call(const std::string& tool, const Json& args) {
    session->send(tool_call_line(++id, tool, args));
    auto line = session->read_line();
    if (!line) {
      ADD_FAILURE() << tool << ": no answer; stderr:\n" << session->err();
      return {"", true};
    }
    const Json result = Json::parse(*line)["result"];
    return {result["content"][0]["text"].get<std::string>(), result["isError"].get<bool>()};
  }

  // Each tool that replaces a file, the file, and arguments that give it
  // more than the file-size limit.
  struct Case {
    const char* tool;
    std::string file;  // relative to the working folder
    Json args;
    std::string named;  // the file as the tool's error names it
  };
  std::vector<Case> cases() const {
    Json parameters = Json::object(), params = Json::object();
    for (int i = 0; i < 300; ++i) {
      parameters[fmt::format("Parameter{:03}", i)] = {{"value", "0.25"}};
      params[fmt::format("Parameter{:03}", i)] = "0.25";
    }
    return {
        {"write_set_file", "ea.set", {{"path", "ea.set"}, {"parameters", parameters}}, "ea.set"},
        {"patch_set_file", "ea.set", {{"path", "ea.set"}, {"patches", {{"Added", std::string(5000, 'p')}}}}, "ea.set"},
        {"set_from_optimization", "ea.set", {{"path", "ea.set"}, {"params", params}}, "ea.set"},
        {"clone_set_file", "ea.set", {{"source", "big.set"}, {"destination", "ea.set"}}, "ea.set"},
        {"create_set_template", "Scalper.set", {{"ea", work / "Scalper.mq5"}}, work / "Scalper.set"},
        {"promote_to_baseline", "config/baseline.json", {{"report_dir", "run"}}, "config/baseline.json"},
        {"analyze_report", "run/analysis.json", {{"report_dir", "run"}}, "run/analysis.json"},
    };
  }

  Server server;
  ScratchDir work{"replacing-writes"};
  std::unique_ptr<ServerSession> session;
  int id = 1;
};

TEST_F(ReplacingWrites, AWriteThatFailsHalfWayLeavesTheOldFileWholeAndTheServerServing) {
  start(kFileSizeLimit);
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.tool);
    const std::string path = work / c.file;
    const std::string old_text = "Kept=1\n" + std::string(1000, 'k') + "\n";
    write_file(path, old_text);
    const std::string folder = *path_parent(path);
    const std::vector<std::string> before = names_in(folder);

    auto [text, is_error] = call(c.tool, c.args);
    EXPECT_TRUE(is_error);
    // The error names the file, as the tool was given it or made it.
    EXPECT_EQ(text, "Tool execution failed: Cannot write " + c.named + ": File too large (os error 27)");
    EXPECT_EQ(read_file(path), old_text);
    EXPECT_EQ(names_in(folder), before);
  }
  // Still serving: the old .set reads as it was.
  auto [text, is_error] = call("read_set_file", {{"path", "ea.set"}});
  EXPECT_FALSE(is_error);
  EXPECT_EQ(text, R"({"parameters":{"Kept":{"optimize":false,"value":"1"}},"path":"ea.set"})");
  ProcessResult end = session->finish();
  EXPECT_EQ(end.exit_code, 0) << end.err;
}

TEST_F(ReplacingWrites, AFileReachedThroughALinkIsReplacedAndTheLinkAndBitsStay) {
  start(std::nullopt);
  create_dir_all(work / "elsewhere");
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.tool);
    const std::string path = work / c.file;
    const std::string target = work / ("elsewhere/" + std::string(c.tool));
    write_file(target, "Kept=1\n");
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    if (path_exists(path) || link_text(path) != "(not a link)") remove_file(path);
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    const std::vector<std::string> before = names_in(*path_parent(path));

    auto [text, is_error] = call(c.tool, c.args);
    EXPECT_FALSE(is_error) << text;
    EXPECT_EQ(link_text(path), target);
    EXPECT_NE(read_file(target), "Kept=1\n");
    // A copy takes its source's bits; every other write keeps the file's own.
    const bool copy = std::string(c.tool) == "clone_set_file" || std::string(c.tool) == "promote_to_baseline";
    const std::string source = std::string(c.tool) == "clone_set_file" ? work / "big.set" : work / "run/metrics.json";
    EXPECT_EQ(mode_of(target), copy ? mode_of(source) : 0640u);
    EXPECT_EQ(names_in(*path_parent(path)), before);
    remove_file(path);
  }
  EXPECT_EQ(names_in(work / "elsewhere").size(), cases().size());
}

}  // namespace
}  // namespace pellonex::testing
