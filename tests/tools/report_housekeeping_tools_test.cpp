// prune_reports, archive_report and archive_all_reports on real folders, a
// real database and the real tar.
#include "storage/report_housekeeping.h"
#include "tools/handlers/reports.h"
#include "test_support/call_results.h"
#include "test_support/report_workspace.h"
#include "test_support/server_process.h"

#include "support/json_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace pellonex::tools::handlers::reports {
namespace {

using pellonex::testing::error_of;
using pellonex::testing::make_entry;
using pellonex::testing::text_of;

class HousekeepingToolsTest : public pellonex::testing::ReportWorkspace {
 protected:
  Json archive(const Json& args) { return handle_archive_report(config(), args); }
  Json archive_all(const Json& args) { return handle_archive_all_reports(config(), args); }
  Json prune(const Json& args) { return handle_prune_reports(config(), args); }

  // A report folder holding metrics.json (11 bytes) and deals.csv (5 bytes).
  std::string report_folder(const std::string& name) {
    const std::string folder = path_join(reports(), name);
    put(path_join(folder, "metrics.json"), R"({"a": 1.0})" "\n");
    put(path_join(folder, "deals.csv"), "x,y\n\n");
    return folder;
  }
};

TEST_F(HousekeepingToolsTest, ArchiveReportPacksTheFolderUnderItsOwnName) {
  const std::string run = report_folder("20240501_100000_Trend_EURUSD_M5_1");
  EXPECT_EQ(text_of(archive(Json{{"report_dir", run}})),
            R"({"archive_path":".pellox_history/20240501_100000_Trend_EURUSD_M5_1.tar.gz","deleted":false,"success":true})");
  EXPECT_EQ(archive_members(".pellox_history/20240501_100000_Trend_EURUSD_M5_1.tar.gz"),
            (std::vector<std::string>{"20240501_100000_Trend_EURUSD_M5_1/",
                                      "20240501_100000_Trend_EURUSD_M5_1/deals.csv",
                                      "20240501_100000_Trend_EURUSD_M5_1/metrics.json"}));
  EXPECT_TRUE(is_directory(run));

  // A trailing "/" names the same folder; the archive is replaced and the
  // folder deleted after packing. "delete_after" other than a boolean is
  // refused before anything is packed.
  EXPECT_EQ(error_of([&] { archive(Json{{"report_dir", run + "/"}, {"delete_after", "yes"}}); }),
            "delete_after must be a boolean, not a string");
  EXPECT_TRUE(is_directory(run));
  EXPECT_EQ(text_of(archive(Json{{"report_dir", run + "/"}, {"delete_after", true}})),
            R"({"archive_path":".pellox_history/20240501_100000_Trend_EURUSD_M5_1.tar.gz","deleted":true,"success":true})");
  EXPECT_FALSE(path_exists(run));
  EXPECT_EQ(archive_members(".pellox_history/20240501_100000_Trend_EURUSD_M5_1.tar.gz").size(), 3u);
  // Nothing but archives is left in the archive folder.
  EXPECT_EQ(list_dir(".pellox_history").size(), 1u);
}

TEST_F(HousekeepingToolsTest, ArchiveReportNeverLetsTarReadANameAsAnOption) {
  for (std::string name : {"-v", "--remove-files", "@list"}) {
    SCOPED_TRACE(name);
    const std::string run = report_folder(name);
    EXPECT_EQ(text_of(archive(Json{{"report_dir", run}})),
              R"({"archive_path":".pellox_history/)" + name + R"(.tar.gz","deleted":false,"success":true})");
    EXPECT_EQ(archive_members(".pellox_history/" + name + ".tar.gz"),
              (std::vector<std::string>{"./" + name + "/", "./" + name + "/deals.csv", "./" + name + "/metrics.json"}));
    EXPECT_TRUE(is_regular_file(path_join(run, "metrics.json")));
  }
}

TEST_F(HousekeepingToolsTest, AFailedPackDeletesNothingAndKeepsAnEarlierArchive) {
  const std::string run = report_folder("run");
  ASSERT_EQ(text_of(archive(Json{{"report_dir", run}, {"delete_after", true}})),
            R"({"archive_path":".pellox_history/run.tar.gz","deleted":true,"success":true})");
  // The folder is gone now: tar fails, and the archive made before survives.
  // The failure is marked isError as well as "success": false.
  EXPECT_EQ(text_of(archive(Json{{"report_dir", run}, {"delete_after", true}}), true),
            R"({"archive_path":".pellox_history/run.tar.gz","deleted":false,"success":false})");
  EXPECT_EQ(archive_members(".pellox_history/run.tar.gz").size(), 3u);
  EXPECT_EQ(list_dir(".pellox_history").size(), 1u);
}

TEST_F(HousekeepingToolsTest, ArchiveReportRefusesFoldersOutsideTheReportsFolder) {
  const std::string outside = put(path_join(dir(), "projects/keep/me.txt"), "mine");
  const std::string folder = path_join(dir(), "projects/keep");
  EXPECT_EQ(error_of([&] { archive(Json{{"report_dir", folder}, {"delete_after", true}}); }),
            "Refusing to archive " + folder + ": it is not inside the reports folder " + reports());
  // The reports folder itself, reached through "..", and the working folder.
  const std::string run = report_folder("run");
  EXPECT_EQ(error_of([&] { archive(Json{{"report_dir", reports()}, {"delete_after", true}}); }),
            "Refusing to archive " + reports() + ": it is not inside the reports folder " + reports());
  EXPECT_EQ(error_of([&] { archive(Json{{"report_dir", run + "/.."}, {"delete_after", true}}); }),
            "Cannot archive " + run + "/..: the path names no folder");
  EXPECT_EQ(error_of([&] { archive(Json{{"report_dir", "/"}}); }), "Cannot archive /: the path names no folder");
  EXPECT_EQ(error_of([&] { archive(Json{{"report_dir", ""}}); }), "Cannot archive : the path names no folder");
  EXPECT_TRUE(is_regular_file(outside));
  EXPECT_TRUE(is_directory(run));
  EXPECT_TRUE(list_dir(".pellox_history").empty());

  // A link in the reports folder is packed and removed as the link; what it
  // points at stays, also when the path ends in "/".
  ASSERT_EQ(::symlink(folder.c_str(), path_join(reports(), "linked").c_str()), 0);
  EXPECT_EQ(text_of(archive(Json{{"report_dir", path_join(reports(), "linked/")}, {"delete_after", true}})),
            R"({"archive_path":".pellox_history/linked.tar.gz","deleted":true,"success":true})");
  EXPECT_EQ(archive_members(".pellox_history/linked.tar.gz"), (std::vector<std::string>{"linked"}));
  EXPECT_TRUE(is_regular_file(outside));
  EXPECT_FALSE(path_exists(path_join(reports(), "linked")));
}

TEST_F(HousekeepingToolsTest, ArchiveReportFailures) {
  EXPECT_EQ(error_of([&] { archive(Json{{"report_dir", 5}}); }), "report_dir is required");
  EXPECT_EQ(error_of([&] { archive(nullptr); }), "report_dir is required");
  EXPECT_FALSE(path_exists(".pellox_history"));

  // A bare name is a folder of the working folder, packed from there.
  const std::string run = report_folder("bare");
  ASSERT_EQ(::chdir(reports().c_str()), 0);
  EXPECT_EQ(text_of(archive(Json{{"report_dir", "bare"}})),
            R"({"archive_path":".pellox_history/bare.tar.gz","deleted":false,"success":true})");
  EXPECT_EQ(archive_members(".pellox_history/bare.tar.gz").size(), 3u);
  ASSERT_EQ(::chdir(cwd().c_str()), 0);

  {
    pellonex::testing::ScopedEnv no_tar("PATH", path_join(dir(), "empty-path"));
    EXPECT_EQ(error_of([&] { archive(Json{{"report_dir", run}, {"delete_after", true}}); }),
              "No such file or directory (os error 2)");
    EXPECT_TRUE(is_directory(run));
  }

  const std::string other_cwd = path_join(dir(), "cwd2");
  create_dir_all(other_cwd);
  ASSERT_EQ(::chdir(other_cwd.c_str()), 0);
  write_file(".pellox_history", "a file in the way");
  EXPECT_EQ(error_of([&] { archive(Json{{"report_dir", run}}); }), "File exists (os error 17)");
  EXPECT_EQ(error_of([&] { archive_all(Json::object()); }), "File exists (os error 17)");
}

TEST_F(HousekeepingToolsTest, ArchiveAllPacksAllButTheNewestEntries) {
  // Newest first: n0 .. n3 folders, then a file, an "_opt" folder and an
  // older folder; the default keeps 10, so nothing goes.
  for (int i = 0; i < 4; ++i) set_mtime(report_folder("n" + std::to_string(i)), 2000000000 - i * 100);
  set_mtime(put(path_join(reports(), "notes.txt"), "x"), 1900000000);
  set_mtime(report_folder("job_opt"), 1800000000);
  set_mtime(report_folder("old"), 1700000000);
  EXPECT_EQ(text_of(archive_all(nullptr)), R"({"archived":0,"kept":10,"success":true})");
  EXPECT_TRUE(is_directory(".pellox_history"));

  EXPECT_EQ(text_of(archive_all(Json{{"keep_last", 2}})), R"({"archived":3,"kept":2,"success":true})");
  for (std::string kept : {"n0", "n1", "notes.txt", "job_opt"})
    EXPECT_TRUE(path_exists(path_join(reports(), kept))) << kept;
  for (std::string gone : {"n2", "n3", "old"}) {
    EXPECT_FALSE(path_exists(path_join(reports(), gone))) << gone;
    EXPECT_EQ(archive_members(".pellox_history/" + gone + ".tar.gz"),
              (std::vector<std::string>{gone + "/", gone + "/deals.csv", gone + "/metrics.json"}));
  }
  EXPECT_EQ(text_of(archive_all(Json{{"keep_last", 0}})), R"({"archived":2,"kept":0,"success":true})");
  EXPECT_TRUE(path_exists(path_join(reports(), "notes.txt")));
  EXPECT_TRUE(path_exists(path_join(reports(), "job_opt")));
}

TEST_F(HousekeepingToolsTest, ArchiveAllSortsByTheEntrysOwnTimeAndLeavesLinkTargetsAlone) {
  const std::string target = path_join(dir(), "elsewhere");
  put(path_join(target, "data.txt"), "precious");
  set_mtime(target, 2100000000);  // newer than everything, but the link's own time counts
  const std::string link = path_join(reports(), "linked");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  set_mtime(link, 1000000000);
  set_mtime(report_folder("fresh"), 2000000000);
  EXPECT_EQ(text_of(archive_all(Json{{"keep_last", 1}})), R"({"archived":1,"kept":1,"success":true})");
  EXPECT_TRUE(is_directory(path_join(reports(), "fresh")));
  EXPECT_FALSE(path_exists(link));
  EXPECT_EQ(read_file(path_join(target, "data.txt")), "precious");
  EXPECT_EQ(archive_members(".pellox_history/linked.tar.gz"), (std::vector<std::string>{"linked"}));
}

TEST_F(HousekeepingToolsTest, ArchiveAllWithoutTarOrReportsFolderArchivesNothing) {
  const std::string run = report_folder("run");
  {
    pellonex::testing::ScopedEnv no_tar("PATH", path_join(dir(), "empty-path"));
    EXPECT_EQ(text_of(archive_all(Json{{"keep_last", 0}})), R"({"archived":0,"kept":0,"success":true})");
  }
  EXPECT_TRUE(is_regular_file(path_join(run, "metrics.json")));
  remove_all(reports());
  EXPECT_EQ(text_of(archive_all(Json{{"keep_last", 0}})), R"({"archived":0,"kept":0,"success":true})");
}

TEST_F(HousekeepingToolsTest, ArchivingLeavesTheDatabaseAlone) {
  ReportDb db(db_path());
  db.init();
  ReportEntry e = make_entry("run", "2024-05-01T10:00:00+00:00");
  e.report_dir = report_folder("run");
  db.insert(e);
  EXPECT_EQ(text_of(archive_all(Json{{"keep_last", 0}})), R"({"archived":1,"kept":0,"success":true})");
  EXPECT_EQ(Json::parse(text_of(handle_list_reports(Json::object()))).at("returned"), 1);
}

// With the working folder in the reports folder (or in one of its report
// folders), the archive folder is an entry of what is being archived: it is
// never packed into itself or removed, nor is the folder that holds it.
TEST_F(HousekeepingToolsTest, ArchivingNeverTakesTheArchiveFolderAlong) {
  for (const std::string& work : {std::string("."), std::string("work")}) {
    SCOPED_TRACE(work);
    const std::string cwd = path_join(reports(), work);
    create_dir_all(cwd);
    ASSERT_EQ(::chdir(cwd.c_str()), 0);
    put(".pellox_history/earlier.tar.gz", "an archived run");
    set_mtime(report_folder("old"), 1700000000);

    EXPECT_EQ(text_of(archive_all(Json{{"keep_last", 0}})), R"({"archived":1,"kept":0,"success":true})");
    EXPECT_EQ(read_file(".pellox_history/earlier.tar.gz"), "an archived run");
    EXPECT_FALSE(path_exists(path_join(reports(), "old")));
    EXPECT_TRUE(is_regular_file(".pellox_history/old.tar.gz"));
    EXPECT_FALSE(path_exists(".pellox_history/.pellox_history.tar.gz"));
    EXPECT_FALSE(path_exists(".pellox_history/work.tar.gz"));

    const std::string holder = path_join(reports(), work == "." ? ".pellox_history" : "work");
    EXPECT_EQ(error_of([&] { archive(Json{{"report_dir", holder}, {"delete_after", true}}); }),
              "Refusing to archive " + holder + ": it holds the archive folder .pellox_history");
    EXPECT_EQ(read_file(".pellox_history/earlier.tar.gz"), "an archived run");
    ASSERT_EQ(::chdir(dir().c_str()), 0);
    remove_all(reports());
    create_dir_all(reports());
  }
}

// The archive folder may be a link to a folder elsewhere (a larger disk):
// the folder holding the link, here the working folder inside the reports
// folder, is still never packed or removed.
TEST_F(HousekeepingToolsTest, ArchivingNeverTakesALinkedArchiveFolderAlong) {
  const std::string work = path_join(reports(), "work");
  put(path_join(work, "notes.txt"), "the server's own");
  put(path_join(dir(), "history/earlier.tar.gz"), "an archived run");
  ASSERT_EQ(::symlink(path_join(dir(), "history").c_str(), path_join(work, ".pellox_history").c_str()), 0);
  ASSERT_EQ(::chdir(work.c_str()), 0);
  set_mtime(report_folder("old"), 1700000000);

  EXPECT_EQ(text_of(archive_all(Json{{"keep_last", 0}})), R"({"archived":1,"kept":0,"success":true})");
  EXPECT_EQ(read_file(path_join(work, "notes.txt")), "the server's own");
  EXPECT_EQ(read_file(".pellox_history/earlier.tar.gz"), "an archived run");
  EXPECT_TRUE(is_regular_file(".pellox_history/old.tar.gz"));
  EXPECT_FALSE(path_exists(".pellox_history/work.tar.gz"));

  EXPECT_EQ(error_of([&] { archive(Json{{"report_dir", work}, {"delete_after", true}}); }),
            "Refusing to archive " + work + ": it holds the archive folder .pellox_history");
  EXPECT_EQ(read_file(path_join(work, "notes.txt")), "the server's own");
  ASSERT_EQ(::chdir(cwd().c_str()), 0);
}

class PruneTest : public HousekeepingToolsTest {
 protected:
  // Four runs, oldest first: r0 (report and chart folder), r1 (report
  // folder gone), r2 (folders outside the program's folders), r3 (newest).
  void SetUp() override {
    HousekeepingToolsTest::SetUp();
    db_ = ReportDb(db_path());
    db_.init();
    for (int i = 0; i < 4; ++i) {
      ReportEntry e = make_entry("r" + std::to_string(i), "2024-05-0" + std::to_string(i + 1) + "T10:00:00+00:00");
      e.report_dir = path_join(reports(), e.id);
      if (i != 1) report_folder(e.id);
      runs_.push_back(e);
    }
    put(path_join(charts_root(), "r0/equity.png"), "1234");
    runs_[0].charts_dir = path_join(charts_root(), "r0");
    runs_[2].report_dir = path_join(dir(), "mine/r2");
    runs_[2].charts_dir = path_join(dir(), "mine/charts");
    put(path_join(dir(), "mine/r2/keep.txt"), "k");
    put(path_join(dir(), "mine/charts/keep.png"), "k");
    for (const auto& e : runs_) db_.insert(e);
  }

  ReportDb db_{""};
  std::vector<ReportEntry> runs_;
};

TEST_F(PruneTest, DryRunCountsAndDeletesNothing) {
  EXPECT_EQ(text_of(prune(Json{{"keep_last", 1}, {"dry_run", true}})),
            R"({"dry_run":true,"freed_bytes":0,"kept":1,"pruned":0,"success":true,"would_prune":3})");
  EXPECT_EQ(text_of(prune(Json{{"dry_run", true}})),
            R"({"dry_run":true,"freed_bytes":0,"kept":20,"pruned":0,"success":true,"would_prune":0})");
  EXPECT_EQ(text_of(prune(Json{{"keep_last", 4}})),
            R"({"dry_run":false,"freed_bytes":0,"kept":4,"pruned":0,"success":true,"would_prune":0})");
  EXPECT_EQ(db_.count(), 4u);
  EXPECT_TRUE(is_directory(path_join(reports(), "r0")));
}

TEST_F(PruneTest, ArgumentsOfAnotherTypeAreRefusedAndNothingIsPruned) {
  // Read leniently, "dry_run" as text would be a real run and "keep_last"
  // as text would keep 20.
  const std::pair<Json, std::string> cases[] = {
      {{{"keep_last", "1"}}, "keep_last must be a non-negative integer, not a string"},
      {{{"keep_last", -1}}, "keep_last must be a non-negative integer, not the number -1"},
      {{{"keep_last", 1.0}}, "keep_last must be a non-negative integer, not the number 1.0"},
      {{{"keep_last", nullptr}}, "keep_last must be a non-negative integer, not null"},
      {{{"keep_last", 1}, {"dry_run", "true"}}, "dry_run must be a boolean, not a string"},
      {{{"keep_last", 1}, {"dry_run", 0}}, "dry_run must be a boolean, not the number 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of([&] { prune(c.first); }), c.second);
  EXPECT_EQ(error_of([&] { prune(Json("keep_last=1")); }), "arguments must be an object, not a string");
  EXPECT_EQ(db_.count(), 4u);
  EXPECT_TRUE(is_directory(path_join(reports(), "r0")));
  EXPECT_TRUE(is_directory(path_join(charts_root(), "r0")));
}

TEST_F(PruneTest, DeletesTheOldRunsButNothingOutsideTheProgramsFolders) {
  // r0: 16 bytes of report folder and 4 of charts; r1: nothing left to
  // measure; r2: left where it is.
  EXPECT_EQ(text_of(prune(Json{{"keep_last", 1}, {"dry_run", false}})),
            R"({"dry_run":false,"freed_bytes":20,"kept":1,"pruned":3,"success":true,"would_prune":3})");
  EXPECT_FALSE(path_exists(path_join(reports(), "r0")));
  EXPECT_FALSE(path_exists(path_join(charts_root(), "r0")));
  EXPECT_TRUE(is_regular_file(path_join(dir(), "mine/r2/keep.txt")));
  EXPECT_TRUE(is_regular_file(path_join(dir(), "mine/charts/keep.png")));
  EXPECT_TRUE(is_directory(path_join(reports(), "r3")));
  // Every pruned row is gone, also those whose folders stayed.
  EXPECT_EQ(db_.count(), 1u);
  EXPECT_TRUE(db_.get_by_id("r3"));
}

TEST_F(PruneTest, AReportDirEndingInSlashOverALinkRemovesOnlyTheLink) {
  const std::string target = path_join(dir(), "mine/r2");
  const std::string link = path_join(reports(), "link");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  ReportEntry e = make_entry("old", "2020-01-01T00:00:00+00:00");
  e.report_dir = link + "/";
  db_.insert(e);
  EXPECT_EQ(text_of(prune(Json{{"keep_last", 4}})),
            R"({"dry_run":false,"freed_bytes":1,"kept":4,"pruned":1,"success":true,"would_prune":1})");
  EXPECT_FALSE(path_exists(link));
  EXPECT_TRUE(is_regular_file(path_join(target, "keep.txt")));
}

TEST_F(PruneTest, AReportDirMayOnlyBeInTheReportsFolder) {
  // A chart folder may also sit in the reports folder, a report folder
  // never in the chart folder.
  ReportEntry e = make_entry("old", "2020-01-01T00:00:00+00:00");
  e.report_dir = path_join(charts_root(), "looks-like-a-report");
  e.charts_dir = path_join(reports(), "old-charts");
  put(path_join(e.report_dir, "a.txt"), "aa");
  put(path_join(*e.charts_dir, "equity.png"), "ppp");
  db_.insert(e);
  EXPECT_EQ(text_of(prune(Json{{"keep_last", 4}})),
            R"({"dry_run":false,"freed_bytes":3,"kept":4,"pruned":1,"success":true,"would_prune":1})");
  EXPECT_TRUE(is_regular_file(path_join(e.report_dir, "a.txt")));
  EXPECT_FALSE(path_exists(*e.charts_dir));
}

// An old row may name the folders of a run that stays (a chart folder that
// is a kept run's report folder, a report folder that holds one): those
// folders stay, the pruned row's own go, and the row is deleted.
TEST_F(PruneTest, NeverRemovesTheFoldersOfARunThatIsKept) {
  const std::string kept_report = path_join(reports(), "r3");
  runs_[3].charts_dir = path_join(charts_root(), "group/r3");
  put(path_join(*runs_[3].charts_dir, "equity.png"), "png");
  db_.insert(runs_[3]);
  struct Case {
    const char* name;
    std::string report_dir;
    std::optional<std::string> charts_dir;
    std::uint64_t freed;
  };
  const std::string own = path_join(reports(), "own");
  const Case cases[] = {
      {"charts_dir is a kept report folder", own, kept_report, 16},
      {"charts_dir is it with a trailing slash", own, kept_report + "/", 16},
      {"report_dir is a kept report folder", kept_report, std::nullopt, 0},
      {"charts_dir is a kept chart folder", own, runs_[3].charts_dir, 16},
      {"charts_dir holds a kept chart folder", own, path_join(charts_root(), "group"), 16},
      {"report_dir's name only begins a kept folder's name", path_join(reports(), "r"), std::nullopt, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    report_folder("own");
    report_folder("r");
    ReportEntry old = make_entry("old", "2020-01-01T00:00:00+00:00");
    old.report_dir = c.report_dir;
    old.charts_dir = c.charts_dir;
    db_.insert(old);
    EXPECT_EQ(Json::parse(text_of(prune(Json{{"keep_last", 4}}))).at("freed_bytes"), c.freed);
    EXPECT_EQ(read_file(path_join(kept_report, "metrics.json")), R"({"a": 1.0})" "\n");
    EXPECT_EQ(read_file(path_join(*runs_[3].charts_dir, "equity.png")), "png");
    EXPECT_FALSE(db_.get_by_id("old"));
    EXPECT_EQ(db_.count(), 4u);
    if (c.report_dir != kept_report) {
      EXPECT_FALSE(path_exists(c.report_dir));
    }
  }
}

TEST_F(PruneTest, FailsWhenTheDatabaseCannotBeOpened) {
  write_file(path_join(dir(), "plainfile"), "x");
  set_home(path_join(dir(), "plainfile/home"));
  EXPECT_EQ(error_of([&] { prune(Json::object()); }), "Not a directory (os error 20)");
}

// As a client meets the two faults: the server working inside its reports
// folder, and an old row whose chart folder is a kept run's report folder.
TEST(HousekeepingEndToEnd, ArchiveAllAndPruneKeepWhatStays) {
  pellonex::testing::Server server;
  const std::string reports = path_join(server.home().path(), "reports");
  server.home().write("reports/.pellox_history/earlier.tar.gz", "an archived run");
  server.home().write("reports/20240101_100000_E_EURUSD_M5_1/metrics.json", "{}");
  const std::string kept = *path_parent(server.home().write("reports/20240601_100000_E_EURUSD_M5_1/metrics.json", "{}"));
  const std::string pruned = *path_parent(server.home().write("reports/20240501_100000_E_EURUSD_M5_1/deals.csv", "12345"));
  ReportDb registry(path_join(server.home().path(), "reports.db"));
  registry.init();
  ReportEntry old = make_entry("20240501_100000_E_EURUSD_M5_1", "2024-05-01T10:00:00+00:00");
  old.report_dir = pruned;
  old.charts_dir = kept;
  ReportEntry newest = make_entry("20240601_100000_E_EURUSD_M5_1", "2024-06-01T10:00:00+00:00");
  newest.report_dir = kept;
  registry.insert(old);
  registry.insert(newest);

  // Newest first: the kept run, the January run, the archive folder.
  auto set_mtime = [](const std::string& path, time_t seconds) {
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
  };
  set_mtime(kept, 2000000000);
  set_mtime(path_join(reports, "20240101_100000_E_EURUSD_M5_1"), 1700000000);
  set_mtime(path_join(reports, ".pellox_history"), 1600000000);

  pellonex::testing::RunOptions options = server.options();
  options.cwd = reports;
  auto r = server.run({pellonex::testing::initialize_line(1),
                       pellonex::testing::tool_call_line(2, "prune_reports", Json{{"keep_last", 1}}),
                       pellonex::testing::tool_call_line(3, "archive_all_reports", Json{{"keep_last", 1}})},
                      options);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto out = r.out_lines();
  ASSERT_EQ(out.size(), 3u) << r.out;
  auto text = [&](size_t i) { return read_json(out[i]).at("result").at("content").at(0).at("text").get<std::string>(); };
  EXPECT_EQ(text(1), R"({"dry_run":false,"freed_bytes":5,"kept":1,"pruned":1,"success":true,"would_prune":1})");
  EXPECT_TRUE(is_regular_file(path_join(kept, "metrics.json")));
  EXPECT_FALSE(path_exists(pruned));
  EXPECT_EQ(registry.count(), 1u);
  // The newest entry by time stays; the January run is archived; the archive
  // folder and what it held stay as they were.
  EXPECT_EQ(text(2), R"({"archived":1,"kept":1,"success":true})");
  EXPECT_EQ(read_file(path_join(reports, ".pellox_history/earlier.tar.gz")), "an archived run");
  EXPECT_TRUE(is_regular_file(path_join(reports, ".pellox_history/20240101_100000_E_EURUSD_M5_1.tar.gz")));
  EXPECT_FALSE(path_exists(path_join(reports, "20240101_100000_E_EURUSD_M5_1")));
}

}  // namespace
}  // namespace pellonex::tools::handlers::reports
