// get_backtest_crash_info over report folders built by the test, compared
// byte for byte with hand-written answers.
#include "support/fs.h"
#include "support/paths.h"
#include "test_support/fake_commands.h"
#include "test_support/fake_prefix.h"
#include "test_support/scoped_env.h"


#include <gtest/gtest.h>

#include <optional>
#include <utility>

namespace pellonex {
namespace {

using testing::call_tool;
using testing::make_dirs;
using testing::now_seconds;
using testing::put_file;
using testing::replace_all;
using testing::ScratchDir;
using testing::set_mtime;

class CrashInfo : public ::testing::Test {
 protected:
  void SetUp() override {
    config.reports_dir = scratch / "reports";
    make_dirs(scratch / "reports");
  }
  // A report folder modified `age` seconds ago, holding the given files.
  std::string add_run(const std::string& name, std::int64_t age, std::initializer_list<std::string> files) {
    const std::string dir = scratch / ("reports/" + name);
    make_dirs(dir);
    for (const std::string& f : files) put_file(path_join(dir, f), f == "deals.csv" ? std::string(200, 'd') : "");
    set_mtime(dir, now_seconds() - age);
    return dir;
  }
  testing::ToolAnswer crash_info(const Json& args) const {
    auto answer = call_tool("get_backtest_crash_info", config, args);
    EXPECT_FALSE(answer.is_error);
    return answer;
  }

  ScratchDir scratch;
  Config config;
};

TEST_F(CrashInfo, InterruptedRunWithAnErrorLogAndNoDeals) {
  const std::string run = add_run("20240102_100000_MyEA_XAUUSD_M5_0", 60, {".incomplete"});
  std::string log;
  for (int i = 1; i <= 30; ++i) log += "error line " + std::to_string(i) + "\r\n";
  put_file(run + "/error.log", log);
  std::string first20;
  for (int i = 1; i <= 20; ++i) first20 += (i > 1 ? "\\n" : "") + std::string("error line ") + std::to_string(i);

  EXPECT_EQ(crash_info({{"report_dir", run}, {"check_recent", false}}).text,
            replace_all(R"({"common_patterns":["Missing deals.csv suggests MT5 crashed during backtest",)"
                        R"("Incomplete markers indicate interruptions - check system resources"],"crashes_found":[)"
                        R"({"reason":"Backtest was interrupted or timed out","report_dir":"@R@","type":"incomplete"},)"
                        R"({"content":")" +
                            first20 +
                            R"(","report_dir":"@R@","type":"error_log"},)"
                            R"({"reason":"deals.csv not found - backtest likely failed","report_dir":"@R@",)"
                            R"("type":"missing_deals"}],"recent_failures":0})",
                        "@R@", run));
}

TEST_F(CrashInfo, NearlyEmptyDealsBelowOneHundredBytes) {
  const std::string run = add_run("run", 60, {});
  put_file(run + "/deals.csv", std::string(99, 'x'));
  EXPECT_EQ(crash_info({{"report_dir", run}, {"check_recent", false}}).text,
            R"({"common_patterns":[],"crashes_found":[{"reason":"deals.csv is nearly empty - no trades were made",)"
            R"("report_dir":")" +
                run + R"(","type":"empty_deals"}],"recent_failures":0})");
  put_file(run + "/deals.csv", std::string(100, 'x'));
  EXPECT_EQ(crash_info({{"report_dir", run}, {"check_recent", false}}).text,
            R"({"common_patterns":[],"crashes_found":[],"recent_failures":0})");
  // An error.log that is not UTF-8 adds nothing; a short one is taken whole.
  put_file(run + "/error.log", "bad \xFF\n");
  EXPECT_EQ(crash_info({{"report_dir", run}, {"check_recent", false}}).text,
            R"({"common_patterns":[],"crashes_found":[],"recent_failures":0})");
  put_file(run + "/error.log", "only line\n");
  EXPECT_EQ(Json::parse(crash_info({{"report_dir", run}, {"check_recent", false}}).text)["crashes_found"][0]["content"],
            "only line");
}

// Whatever leaves error.log may write it as the terminal writes its logs:
// UTF-16LE with a mark and CRLF line ends. Every encoding a mark tells reads
// as the same lines; without a mark the file must be UTF-8.
TEST_F(CrashInfo, AnErrorLogReadsInEveryEncodingItsMarkTells) {
  const std::string run = add_run("run", 60, {"deals.csv"});
  const std::string log = "2024.01.02 10:00:01 tester stopped: access violation\r\nr\u00e9sum\u00e9 \u4e2d\r\n";
  auto big_endian = [](std::string bytes) {
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
    return bytes;
  };
  const std::vector<std::pair<const char*, std::string>> encodings = {
      {"UTF-16LE with a mark", testing::utf16le_with_bom(log)},
      {"UTF-16BE with a mark", big_endian(testing::utf16le_with_bom(log))},
      {"UTF-8 with a mark", "\xEF\xBB\xBF" + log},
      {"UTF-8", log},
  };
  for (const auto& [name, bytes] : encodings) {
    put_file(run + "/error.log", bytes);
    EXPECT_EQ(crash_info({{"report_dir", run}, {"check_recent", false}}).text,
              "{\"common_patterns\":[],\"crashes_found\":[{\"content\":\"2024.01.02 10:00:01 tester stopped: "
              "access violation\\nr\u00e9sum\u00e9 \u4e2d\",\"report_dir\":\"" +
                  run + R"(","type":"error_log"}],"recent_failures":0})")
        << name;
  }
}

TEST_F(CrashInfo, RecentFailuresCountFoldersWithoutDealsOrInterrupted) {
  add_run("recent_ok", 60, {"deals.csv"});
  add_run("recent_running", 60, {"progress.log"});
  add_run("recent_interrupted", 60, {"deals.csv", ".incomplete"});
  add_run("old_failed", 7 * 3600, {});
  put_file(scratch / "reports/stray.txt");
  set_mtime(scratch / "reports/stray.txt", now_seconds());

  // report_dir of another type: nothing is inspected, the scan still runs.
  EXPECT_EQ(crash_info({{"report_dir", 5}}).text, R"({"common_patterns":[],"crashes_found":[],"recent_failures":2})");
  EXPECT_EQ(Json::parse(crash_info({{"hours_back", 8}}).text)["recent_failures"], 3);
  EXPECT_EQ(Json::parse(crash_info({{"hours_back", 18446744073709551615ull}}).text)["recent_failures"], 3);
  EXPECT_EQ(Json::parse(crash_info({{"hours_back", -8}, {"check_recent", "no"}}).text)["recent_failures"], 2);
  EXPECT_EQ(Json::parse(crash_info({{"check_recent", false}}).text)["recent_failures"], 0);
  // A report_dir that does not exist adds nothing.
  EXPECT_EQ(crash_info({{"report_dir", scratch / "reports/nowhere"}, {"check_recent", false}}).text,
            R"({"common_patterns":[],"crashes_found":[],"recent_failures":0})");
}

TEST_F(CrashInfo, TheScannedFolderIsTheReportsFolderEveryToolUses) {
  // The data folder's reports folder holds one recent failed run; the
  // working folder's "reports" holds two that belong to nobody.
  testing::ScopedEnv home("PELLOX_HOME", scratch / "data");
  for (const char* dir : {"data/reports/20240102_100000_MyEA_XAUUSD_M5_0", "work/reports/a", "work/reports/b"}) {
    make_dirs(scratch / dir);
    set_mtime(scratch / dir, now_seconds() - 60);
  }
  add_run("absolute_failed", 60, {});
  add_run("absolute_ok", 60, {"deals.csv"});
  testing::ScopedCwd cwd(scratch / "work");

  const std::vector<std::pair<std::optional<std::string>, int>> cases = {
      {std::nullopt, 1},               // the data folder's "reports"
      {"reports", 1},                  // a relative setting is ignored, as everywhere
      {"elsewhere", 1},
      {scratch / "reports", 1},         // an absolute one is the folder itself
      {scratch / "nowhere", 0},
  };
  for (const auto& [setting, failures] : cases) {
    config.reports_dir = setting;
    EXPECT_EQ(crash_info(Json::object()).text,
              R"({"common_patterns":[],"crashes_found":[],"recent_failures":)" + std::to_string(failures) + "}")
        << setting.value_or("unset");
  }

  // The folder to inspect is still taken as given, against the working folder.
  config.reports_dir = std::nullopt;
  EXPECT_EQ(crash_info({{"report_dir", "reports/a"}}).text,
            R"({"common_patterns":["Missing deals.csv suggests MT5 crashed during backtest"],)"
            R"("crashes_found":[{"reason":"deals.csv not found - backtest likely failed",)"
            R"("report_dir":"reports/a","type":"missing_deals"}],"recent_failures":1})");
}

}  // namespace
}  // namespace pellonex
