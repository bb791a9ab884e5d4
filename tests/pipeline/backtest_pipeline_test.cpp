// The pieces of a backtest run that need no running terminal: the report
// id, the metadata file, the source search, where the compiled expert goes,
// the compile stage's refusal of names, the fallback report, the clock and
// the removal of the .set copies that runs killed outright left.
#include "models/report.h"
#include "pipeline/backtest.h"
#include "pipeline/progress.h"
#include "pipeline/tester_set_file.h"
#include "support/error.h"
#include "support/fs.h"
#include "support/paths.h"
#include "support/text.h"
#include "test_support/fake_terminal.h"
#include "test_support/scoped_env.h"
#include "test_support/scratch_dir.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <vector>

namespace pellonex::pipeline {
namespace {

using testing::put_file;
using testing::ScratchDir;

// Adds the nanoseconds before converting to the clock's own tick. duration_cast cuts towards zero,
// so where that tick is coarser than a nanosecond the finer part of the time is lost.
SystemTime at_unix(std::int64_t secs, std::int64_t nanos = 0) {
  return SystemTime(
      std::chrono::duration_cast<SystemTime::duration>(std::chrono::seconds(secs) + std::chrono::nanoseconds(nanos)));
}

// The launch time, taken as UTC, comes first and the parameters follow, joined by underscores. The
// first call passes 999999999 nanoseconds to show that a fraction of a second is cut and not
// rounded up: the id still says 143000 and not 143001.
TEST(ReportId, TimeExpertSymbolTimeframeAndModel) {
  BacktestParams p;
  p.expert = "MyEA";
  p.symbol = "EURUSD";
  p.timeframe = "M5";
  p.model = 2;
  // 2024-01-05 14:30:00 UTC
  EXPECT_EQ(BacktestPipeline::generate_report_id(p, at_unix(1704465000, 999999999)),
            "20240105_143000_MyEA_EURUSD_M5_2");
  // An empty field keeps its separators, so the id has two underscores in a row between the symbol
  // and the model.
  p.timeframe = "";
  EXPECT_EQ(BacktestPipeline::generate_report_id(p, at_unix(1704465000)), "20240105_143000_MyEA_EURUSD__2");
}

TEST(PipelineMetadata, KeysInDeclaredOrderTwoSpaceIndentNoFinalLineFeed) {
  PipelineMetadata m;
  m.expert = "MyEA";
  m.symbol = "EURUSD";
  m.timeframe = "H1";
  m.from_date = "2024.01.01";
  m.to_date = "2024.01.31";
  // A whole deposit must still be printed with a decimal point, as 10000.0, while model and
  // leverage are printed as plain integers.
  m.deposit = 10000;
  m.currency = "USD";
  m.model = 1;
  m.leverage = 500;
  m.report_dir = "/r/20240105_143000_MyEA_EURUSD_H1_1";
  m.duration_seconds = 42;
  // The four file paths are derived from report_dir, so it has to be set before this call.
  m.files = FilePaths::in_report_dir(m.report_dir);
  EXPECT_EQ(m.to_pretty_json(), R"({
  "expert": "MyEA",
  "symbol": "EURUSD",
  "timeframe": "H1",
  "from_date": "2024.01.01",
  "to_date": "2024.01.31",
  "deposit": 10000.0,
  "currency": "USD",
  "model": 1,
  "leverage": 500,
  "set_file": null,
  "report_dir": "/r/20240105_143000_MyEA_EURUSD_H1_1",
  "duration_seconds": 42,
  "files": {
    "metrics": "/r/20240105_143000_MyEA_EURUSD_H1_1/metrics.json",
    "analysis": "/r/20240105_143000_MyEA_EURUSD_H1_1/analysis.json",
    "deals_csv": "/r/20240105_143000_MyEA_EURUSD_H1_1/deals.csv",
    "deals_json": "/r/20240105_143000_MyEA_EURUSD_H1_1/deals.json"
  }
})");
  // The value in memory is C:\sets\a.set with single backslashes, and JSON needs each of them
  // doubled. While set_file was unset the key was still written, with null as its value.
  m.set_file = "C:\\sets\\a.set";
  EXPECT_NE(m.to_pretty_json().find(R"("set_file": "C:\\sets\\a.set",)"), std::string::npos);
}

TEST(SourceSearch, ProjectFolderBeforeTheTerminalsExpertsFolder) {
  ScratchDir dir;
  Config config;
  config.project_dir = dir / "project";
  config.experts_dir = dir / "Experts";
  const std::string name = testing::unique_name("SearchEA");
  BacktestPipeline pipeline(config);
  EXPECT_EQ(pipeline.find_source(name), std::nullopt);

  // From last to first: each new file takes precedence over those before it.
  const char* order[] = {"Experts/{}.mq5", "Experts/{}/{}.mq5", "project/{}.mq5", "project/src/{}.mq5",
                         "project/src/experts/{}.mq5"};
  // No file is removed between passes, so by the last one all five exist and the search must
  // choose project/src/experts. Reversing the order of the patterns would make the checks fail
  // from the second pass on.
  for (const char* pattern : order) {
    // fmt::runtime is needed because the pattern is not known at compile time. The name is passed
    // twice for the pattern with two placeholders; the patterns with one ignore the extra
    // argument.
    std::string rel = fmt::format(fmt::runtime(pattern), name, name);
    std::string path = dir.write(rel, "// source");
    EXPECT_EQ(pipeline.find_source(name), path) << rel;
  }

  // With neither folder configured the answer is empty, not an error.
  Config no_experts;
  EXPECT_EQ(BacktestPipeline(no_experts).find_source(name), std::nullopt);
}

// The place is worked out from what the experts folder holds, before any .ex5 exists. Flat has no
// folder of its own and goes directly into Experts, whereas Own has its source in Experts/Own and
// its compiled file goes beside it.
TEST(CompiledExpert, GoesWhereTheTesterIniLooksForIt) {
  ScratchDir dir;
  Config config;
  config.experts_dir = dir / "Experts";
  BacktestPipeline pipeline(config);
  EXPECT_EQ(pipeline.installed_expert_path("Flat"), dir / "Experts/Flat.ex5");
  dir.write("Experts/Own/Own.mq5", "");
  EXPECT_EQ(pipeline.installed_expert_path("Own"), dir / "Experts/Own/Own.ex5");
  EXPECT_EQ(BacktestPipeline(Config{}).installed_expert_path("Own"), std::nullopt);
}

TEST(CompileStage, AnExpertNamedDotDotIsRefusedBeforeStaging) {
  // The tool refuses such names itself; the compile stage does not rely on it.
  testing::FakeTerminal terminal;
  ScratchDir dir;
  Config config = terminal.config();
  config.project_dir = dir / "project";
  config.reports_dir = dir / "reports";
  dir.write("project/...mq5", "// found as <project>/<expert>.mq5\n");
  testing::ScopedEnv home("HOME", dir / "home");  // the run takes the user's backtest lock there
  BacktestParams params;
  params.expert = "..";
  params.symbol = "EURUSD";
  try {
    BacktestPipeline(config).run(params);
    ADD_FAILURE() << "the run went on";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Invalid source file name");
  }
  EXPECT_FALSE(path_exists("/tmp/mt5_compile_.."));
  EXPECT_TRUE(terminal.wine_calls().empty());
  const std::vector<DirEntry> runs = list_dir(dir / "reports");
  ASSERT_EQ(runs.size(), 1u);
  const std::string progress = read_file(path_join(runs[0].path, "progress.log"));
  EXPECT_TRUE(starts_with(progress, "COMPILE ")) << progress;
  EXPECT_TRUE(ends_with(progress, " Invalid source file name\n")) << progress;
}

TEST(LeftCopies, OnlyTheCopiesOfRunsThatAreNotAliveGo) {
  ScratchDir dir;
  const std::string profiles = dir / "Tester", reports = dir / "reports";
  create_dir_all(profiles);
  const std::string dead = "20240105_143000_EA_EURUSD_M5_0";
  const std::string done = "20240105_150000_EA_EURUSD_M5_0";
  const std::string live = "20240105_160000_EA_EURUSD_M5_0";
  // A killed run's folder: its lock file left, nobody holding it.
  put_file(path_join(reports, dead + "/progress.log"), "BACKTEST 2024-01-05T14:30:12Z\n");
  put_file(path_join(reports, dead + "/run.lock"));
  put_file(path_join(reports, done + "/progress.log"), "DONE 2024-01-05T15:01:00Z\n");
  put_file(path_join(reports, live + "/progress.log"), "BACKTEST 2024-01-05T16:00:12Z\n");
  const FileLock alive = lock_run(path_join(reports, live));
  const struct {
    std::string name;
    bool removed;
  } cases[] = {
      {"pellox_" + dead + ".set", true},
      {"pellox_" + dead + "_2.set", true},  // a second name the run took
      {"pellox_" + done + ".set", true},    // a finished run's copy that could not be removed then
      {"pellox_" + live + ".set", false},
      {"pellox_20240105_170000_EA_EURUSD_M5_0.set", false},  // its run's folder is not in this reports folder
      {"pellox_" + dead + "_x.set", false},
      {"pellox_mine.set", false},
      {dead + ".set", false},
      {"pellox_" + dead + ".set.bak", false},
  };
  for (const auto& c : cases) put_file(path_join(profiles, c.name), "Lots=0.1\n");
  // A link bearing a dead run's copy's name is not the run's file.
  const std::string outside = dir.write("outside.set", "Lots=0.2\n");
  ASSERT_EQ(::symlink(outside.c_str(), path_join(profiles, "pellox_" + dead + "_3.set").c_str()), 0);

  TesterSetFile::remove_left_copies(profiles, reports);
  for (const auto& c : cases) EXPECT_EQ(!path_exists(path_join(profiles, c.name)), c.removed) << c.name;
  EXPECT_TRUE(path_exists(path_join(profiles, "pellox_" + dead + "_3.set")));
  EXPECT_TRUE(path_exists(outside));
  TesterSetFile::remove_left_copies(dir / "no such folder", reports);  // nothing to do, no failure
}

TEST(FallbackReport, NewestHtmlHtmOrXmlModifiedSinceTheLaunch) {
  ScratchDir dir;
  // Sets access and modification time to the same given moment, so the tests do not depend on when
  // the files were really written.
  auto put = [&](const char* name, std::int64_t secs, std::int64_t nanos = 0) {
    std::string p = dir.write(name, "x");
    struct timespec times[2] = {{secs, nanos}, {secs, nanos}};
    ::utimensat(AT_FDCWD, p.c_str(), times, 0);
    return p;
  };
  const std::int64_t launch = 1704465000;
  // One nanosecond before the launch is already too old. The two files after it are recent enough
  // but are passed over for their extension.
  put("old.htm", launch - 1, 999999999);
  put("new.png", launch + 50);
  put("noext", launch + 50);
  EXPECT_EQ(BacktestPipeline::find_newest_report(dir.path(), at_unix(launch)), std::nullopt);

  std::string exact = put("exact.HTM", launch, 0);  // at the launch time counts
  EXPECT_EQ(BacktestPipeline::find_newest_report(dir.path(), at_unix(launch)), exact);
  // The two files differ by one nanosecond, so the comparison has to use the full file time and
  // not whole seconds.
  put("a.xml", launch + 10, 1);
  std::string newest = put("b.Html", launch + 10, 2);
  EXPECT_EQ(BacktestPipeline::find_newest_report(dir.path(), at_unix(launch)), newest);
  EXPECT_EQ(BacktestPipeline::find_newest_report(dir / "missing", at_unix(launch)), std::nullopt);
}

// With a factor of 0.001 a sleep of 20 s takes about 20 ms, yet instant() must advance by at least
// the 20 s asked for. The bound of 2 s on real time leaves room for a slow machine.
TEST(PipelineClock, AScaledClockShortensWaitsButNotWhatTheRunSees) {
  Clock fast(0.001);
  auto real_start = std::chrono::steady_clock::now();
  auto seen_start = fast.instant();
  fast.sleep(std::chrono::seconds(20));
  auto real = std::chrono::steady_clock::now() - real_start;
  auto seen = fast.instant() - seen_start;
  EXPECT_LT(real, std::chrono::seconds(2));
  EXPECT_GE(seen, std::chrono::seconds(20));
  // The wall clock stays real: it is compared with the terminal's file times.
  EXPECT_LT(std::chrono::abs(fast.now() - std::chrono::system_clock::now()), std::chrono::seconds(1));
  // Limits that a child process's own clock enforces are scaled the same way.
  EXPECT_EQ(fast.real(std::chrono::seconds(900)), std::chrono::milliseconds(900));
  EXPECT_EQ(Clock().real(std::chrono::seconds(300)), std::chrono::seconds(300));
}

}  // namespace
}  // namespace pellonex::pipeline
