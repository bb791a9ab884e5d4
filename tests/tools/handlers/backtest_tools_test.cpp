// get_backtest_status, clean_cache and cache_status through the router, over
// report and cache folders made in a temporary folder.
#include "pipeline/progress.h"
#include "pipeline/terminal_lock.h"
#include "support/fs.h"
#include "support/paths.h"
#include "test_support/scoped_env.h"
#include "test_support/scratch_dir.h"
#include "tools/handlers/mod.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

namespace pellonex::tools::handlers {
namespace {

using Scratch = testing::ScratchDir;

// The inner object of a tool result that must not be an error.
Json answer_of(const Json& result) {
  // EXPECT is used here because gtest's ASSERT macros need a function that returns void. A result
  // marked as an error is recorded with its whole text and then still parsed.
  EXPECT_EQ(result["isError"], false) << dump_compact(result);
  return Json::parse(result["content"][0]["text"].get<std::string>());
}

// Without a config argument the handler gets a default-built Config, whose tester_cache_dir is
// unset; the cache tests pass their own.
Json call(const std::string& tool, const Json& args, const Config& config = {}) {
  return answer_of(ToolHandler::handle(tool, args, config));
}

TEST(GetBacktestStatus, ReadsTheStageFromTheLastLineOfProgressLog) {
  Scratch dir;
  testing::ScopedEnv home("HOME", dir / "home");  // where runs take the user's backtest lock
  struct Case {
    const char* content;  // nullptr: no progress.log
    const char* status;
  } cases[] = {
      {nullptr, "not_started"},
      {"", "running"},
      {"START 2024-01-05T14:30:00Z\n", "running"},
      {"EXTRACT 2024-01-05T14:30:12Z\n", "running"},
      {"DONE 2024-01-05T14:31:00Z\n", "completed"},
      {"DONE 2024-01-05T14:31:00Z\r\n", "completed"},
      {"DONE 2024-01-05T14:31:00Z\n\n", "running"},  // the empty last line counts
      {"START x\nDONE y", "completed"},
      {"BACKTEST 2024-01-05T14:30:12Z\nFAILED 2024-01-05T14:45:12Z Timeout: no report after 900 seconds\n",
       "failed"},
      // A run whose metadata could not be written after DONE has failed too.
      {"DONE 2024-01-05T14:31:00Z\nFAILED 2024-01-05T14:31:00Z Permission denied (os error 13)\n", "failed"},
      {"DONE \xff\xfe\n", "unknown"},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string report = dir / ("r" + std::to_string(n++));
    create_dir_all(report);
    if (c.content) write_file(path_join(report, "progress.log"), c.content);
    // The run of that folder is in progress: it holds its own lock.
    FileLock held = pipeline::lock_run(report);
    Json a = call("get_backtest_status", {{"report_dir", report}});
    EXPECT_EQ(a, (Json{{"report_dir", report}, {"status", c.status}, {"success", true}}))
        << (c.content ? c.content : "(none)");
  }
}

TEST(GetBacktestStatus, ARunWhoseOwnLockNoProcessHoldsEndedBeforeItFinished) {
  Scratch dir;
  testing::ScopedEnv home("HOME", dir / "home");
  const std::string report = dir / "20240105_143000_EA_EURUSD_M5_0";
  const std::string run_lock = path_join(report, "run.lock");
  create_dir_all(report);
  const std::string stopped_at = "The run ended before it finished: no process runs it any more, and its progress.log "
                                 "stops at the BACKTEST stage.";
  const Json failed_at_backtest = {{"message", stopped_at}, {"status", "failed"}};
  struct Case {
    const char* holder;
    std::function<FileLock()> hold;
    const char* content;
    Json answer;
  } cases[] = {
      {"nobody: a killed run's lock file is left", [&] { write_file(run_lock, ""); return FileLock(); },
       "BACKTEST 2024-01-05T14:30:12Z\n", failed_at_backtest},
      {"nobody, and no lock file", [] { return FileLock(); }, "",
       {{"message", "The run ended before it finished: no process runs it any more."}, {"status", "failed"}}},
      // The user's backtest lock says nothing of the run: a reader with
      // another HOME could not see it, and it may name a run long dead.
      {"the user's backtest lock, naming this very run",
       [&] { return pipeline::lock_for_backtest(*path_file_name(report), report); },
       "BACKTEST 2024-01-05T14:30:12Z\n", failed_at_backtest},
      {"the user's backtest lock, held by another run",
       [&] { return pipeline::lock_for_backtest("20240105_150000_EA_EURUSD_M5_0", dir / "other"); },
       "BACKTEST 2024-01-05T14:30:12Z\n", failed_at_backtest},
      {"an optimization launch", [] { return pipeline::lock_for_optimization("EA"); },
       "BACKTEST 2024-01-05T14:30:12Z\n", failed_at_backtest},
      {"the run, in its own folder", [&] { return pipeline::lock_run(report); }, "BACKTEST 2024-01-05T14:30:12Z\n",
       {{"status", "running"}}},
      // What progress.log settles needs no lock.
      {"nobody", [] { return FileLock(); }, "DONE 2024-01-05T14:31:00Z\n", {{"status", "completed"}}},
      {"nobody", [] { return FileLock(); }, "BACKTEST x\nFAILED y Timeout: no report after 900 seconds\n",
       {{"status", "failed"}}},
  };
  for (const Case& c : cases) {
    write_file(path_join(report, "progress.log"), c.content);
    if (path_exists(run_lock)) remove_file(run_lock);
    FileLock held = c.hold();
    Json expected = c.answer;
    expected["report_dir"] = report;
    expected["success"] = true;
    EXPECT_EQ(call("get_backtest_status", {{"report_dir", report}}), expected) << c.holder << ": " << c.content;
  }
}

TEST(GetBacktestStatus, WithoutAFolderReadsLatestUnderTheWorkingFolder) {
  // No argument, a number where text is expected, and an array in place of the argument object
  // must all lead to the same default.
  for (const Json& args : {Json::object(), Json{{"report_dir", 7}}, Json::array()}) {
    Json a = call("get_backtest_status", args);
    // This holds as long as the working folder of the test run has no latest/progress.log.
    EXPECT_EQ(a, (Json{{"report_dir", "latest"}, {"status", "not_started"}, {"success", true}}));
  }
}

TEST(CleanCache, RemovesTstFilesAtEveryDepthAndCountsTheirBytes) {
  Scratch dir;
  dir.write("cache/a.tst", std::string(100, 'x'));
  dir.write("cache/EURUSD/2024/b.tst", std::string(20, 'x'));
  dir.write("cache/EURUSD/keep.TST", std::string(7, 'x'));
  dir.write("cache/EURUSD/keep.dat", std::string(9, 'x'));
  dir.write("cache/tst", "no extension");
  dir.write("outside/c.tst", std::string(50, 'x'));
  ::symlink((dir / "outside").c_str(), (dir / "cache/link").c_str());
  Config config;
  config.tester_cache_dir = (dir / "cache");

  // A dry run measures exactly what the real run then frees.
  Json dry = call("clean_cache", {{"dry_run", true}}, config);
  EXPECT_EQ(dry, (Json{{"bytes_freed", 120}, {"dry_run", true}, {"success", true}}));
  EXPECT_TRUE(path_exists((dir / "cache/a.tst")));

  // A flag of another type is refused, not taken for a real run.
  for (const Json& flag : {Json("true"), Json(1), Json(nullptr)}) {
    const Json refused = run_tool_call([&] { return ToolHandler::handle("clean_cache", {{"dry_run", flag}}, config); });
    EXPECT_EQ(refused["isError"], true);
    EXPECT_EQ(refused["content"][0]["text"], "Tool execution failed: dry_run must be a boolean, not " + json_kind(flag));
  }
  EXPECT_TRUE(path_exists((dir / "cache/a.tst")));

  Json real = call("clean_cache", {{"dry_run", false}}, config);
  EXPECT_EQ(real, (Json{{"bytes_freed", 120}, {"dry_run", false}, {"success", true}}));
  EXPECT_FALSE(path_exists((dir / "cache/a.tst")));
  EXPECT_FALSE(path_exists((dir / "cache/EURUSD/2024/b.tst")));
  EXPECT_TRUE(is_directory((dir / "cache/EURUSD/2024")));
  EXPECT_TRUE(path_exists((dir / "cache/EURUSD/keep.TST")));
  EXPECT_TRUE(path_exists((dir / "cache/EURUSD/keep.dat")));
  EXPECT_TRUE(path_exists((dir / "cache/tst")));
  EXPECT_TRUE(path_exists((dir / "outside/c.tst"))) << "a linked folder is not entered";

  EXPECT_EQ(call("clean_cache", Json::object(), config)["bytes_freed"], 0);
}

TEST(CleanCache, AnUnsetOrMissingFolderFreesNothing) {
  Config missing;
  missing.tester_cache_dir = "/nonexistent/pellonex/cache";
  // An unset folder and one that does not exist are both a success with 0 bytes, not an error.
  for (const Config& config : {Config{}, missing})
    EXPECT_EQ(call("clean_cache", Json::object(), config),
              (Json{{"bytes_freed", 0}, {"dry_run", false}, {"success", true}}));
}

TEST(CacheStatus, ListsFoldersInWalkOrderAndCountsFilesDownToTwoLevels) {
  Scratch dir;
  dir.write("cache/top.bin", std::string(1, 'x'));
  dir.write("cache/EURUSD/e.tst", std::string(10, 'x'));
  dir.write("cache/XAUUSD/x.tst", std::string(100, 'x'));
  dir.write("cache/XAUUSD/2024/deep.tst", std::string(1000, 'x'));  // third level: not counted
  Config config;
  config.tester_cache_dir = (dir / "cache");

  Json a = call("cache_status", Json::object(), config);
  EXPECT_EQ(a["cache_dir"], (dir / "cache"));
  EXPECT_EQ(a["success"], true);
  // The files on the first two levels give 1 + 10 + 100 = 111. The extension plays no part here,
  // since top.bin is counted. deep.tst would make it 1111.
  EXPECT_EQ(a["total_bytes"], 111);
  std::vector<std::string> names = a["symbols"].get<std::vector<std::string>>();
  // The four names are the cache folder itself, EURUSD, XAUUSD and 2024: a folder is listed even
  // when its files lie too deep to be counted. ASSERT stops the test before names[0] is read from
  // an empty list.
  ASSERT_EQ(names.size(), 4u);
  EXPECT_EQ(names[0], "cache");
  // Siblings come in the file system's order; a folder's contents follow it.
  auto xau = std::find(names.begin(), names.end(), "XAUUSD");
  ASSERT_NE(xau, names.end());
  // Guards the dereference below, in case XAUUSD is the last entry.
  ASSERT_NE(xau + 1, names.end());
  EXPECT_EQ(*(xau + 1), "2024");
  EXPECT_NE(std::find(names.begin(), names.end(), "EURUSD"), names.end());
}

// cache_dir is empty in both cases: a configured folder that does not exist is not echoed back.
TEST(CacheStatus, AnUnsetOrMissingFolderGivesAnEmptyAnswer) {
  Config missing;
  missing.tester_cache_dir = "/nonexistent/pellonex/cache";
  for (const Config& config : {Config{}, missing})
    EXPECT_EQ(call("cache_status", Json::object(), config),
              (Json{{"cache_dir", ""}, {"success", true}, {"symbols", Json::array()}, {"total_bytes", 0}}));
}

TEST(PastCompleteMonth, IsThePreviousCalendarMonth) {
  // Builds noon on the given date, so that the cases differ in their date alone.
  auto at = [](int y, int m, int d) {
    return SystemTime(std::chrono::seconds(civil_to_unix(CivilTime{y, m, d, 12, 0, 0})));
  };
  EXPECT_EQ(past_complete_month(at(2026, 3, 15)), std::make_pair(std::string("2026.02.01"), std::string("2026.02.28")));
  // January steps back into December of the year before.
  EXPECT_EQ(past_complete_month(at(2026, 1, 5)), std::make_pair(std::string("2025.12.01"), std::string("2025.12.31")));
  // 2024 is a leap year, so February ends on the 29th.
  EXPECT_EQ(past_complete_month(at(2024, 3, 1)), std::make_pair(std::string("2024.02.01"), std::string("2024.02.29")));
  // April has no 31st, so the day of the month must not be carried over when stepping back from 31
  // May.
  EXPECT_EQ(past_complete_month(at(2024, 5, 31)), std::make_pair(std::string("2024.04.01"), std::string("2024.04.30")));
}

}  // namespace
}  // namespace pellonex::tools::handlers
