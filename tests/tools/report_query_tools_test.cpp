// The search, detail, ranking, summary, comparable-runs and annotation
// tools against a real database: answers byte for byte.
#include "tools/handlers/reports.h"

#include "storage/registry_fixture.h"
#include "storage/report_db.h"
#include "support/fs.h"
#include "support/paths.h"
#include "test_support/call_results.h"

#include <gtest/gtest.h>

#include <functional>

namespace pellonex::tools::handlers::reports {
namespace {

using pellonex::testing::insert_all;
using pellonex::testing::make_entry;

using pellonex::testing::error_of;
using pellonex::testing::text_of;

// Rows of the two runs of `register_two_runs` for each tool's key set.
constexpr const char* kTagsRowA =
    R"({"created_at":"2024-05-01T10:00:00+00:00","expert":"TrendRider","from_date":"2024.01.01","id":"a",)"
    R"("max_dd_pct":12.0,"net_profit":250.5,"notes":"n\"1","profit_factor":1.8,"set_file":"/s/a.set",)"
    R"("symbol":"EURUSD","tags":["x","y"],"timeframe":"M5","to_date":"2024.03.31","total_trades":80,)"
    R"("verdict":"pass","win_rate_pct":55.0})";
// Values that run "b" lacks are printed as null instead of being left out, so a row has the same
// keys whatever the run holds. Tags are the exception: without any they print as an empty array.
constexpr const char* kTagsRowB =
    R"({"created_at":"2024-05-02T10:00:00+00:00","expert":"Grid","from_date":"2024.01.01","id":"b",)"
    R"("max_dd_pct":null,"net_profit":null,"notes":null,"profit_factor":null,"set_file":null,"symbol":"GBPUSD",)"
    R"("tags":[],"timeframe":"H1","to_date":"2024.03.31","total_trades":null,"verdict":null,"win_rate_pct":null})";
// This key set has both "set_file_original" and "set_snapshot_path", where the other list rows
// carry a single "set_file". The notes are not part of it.
constexpr const char* kSetFileRowA =
    R"({"created_at":"2024-05-01T10:00:00+00:00","expert":"TrendRider","from_date":"2024.01.01","id":"a",)"
    R"("max_dd_pct":12.0,"net_profit":250.5,"profit_factor":1.8,"set_file_original":"/s/a.set",)"
    R"("set_snapshot_path":"/data/reports/a/set_snapshot.set","symbol":"EURUSD","tags":["x","y"],"timeframe":"M5",)"
    R"("to_date":"2024.03.31","total_trades":80,"verdict":"pass","win_rate_pct":55.0})";
// The key set of the tags row without "notes".
constexpr const char* kDateRowA =
    R"({"created_at":"2024-05-01T10:00:00+00:00","expert":"TrendRider","from_date":"2024.01.01","id":"a",)"
    R"("max_dd_pct":12.0,"net_profit":250.5,"profit_factor":1.8,"set_file":"/s/a.set","symbol":"EURUSD",)"
    R"("tags":["x","y"],"timeframe":"M5","to_date":"2024.03.31","total_trades":80,"verdict":"pass",)"
    R"("win_rate_pct":55.0})";
constexpr const char* kDateRowB =
    R"({"created_at":"2024-05-02T10:00:00+00:00","expert":"Grid","from_date":"2024.01.01","id":"b",)"
    R"("max_dd_pct":null,"net_profit":null,"profit_factor":null,"set_file":null,"symbol":"GBPUSD","tags":[],)"
    R"("timeframe":"H1","to_date":"2024.03.31","total_trades":null,"verdict":null,"win_rate_pct":null})";
// The only list row with "sharpe_ratio", one of the columns this tool can rank by.
constexpr const char* kBestRowA =
    R"({"created_at":"2024-05-01T10:00:00+00:00","expert":"TrendRider","from_date":"2024.01.01","id":"a",)"
    R"("max_dd_pct":12.0,"net_profit":250.5,"profit_factor":1.8,"set_file":"/s/a.set","sharpe_ratio":1.1,)"
    R"("symbol":"EURUSD","tags":["x","y"],"timeframe":"M5","to_date":"2024.03.31","total_trades":80,)"
    R"("verdict":"pass","win_rate_pct":55.0})";
// Equal to kDateRowA today, but held apart so that the key set of one tool can change without
// touching the expectations of the other.
constexpr const char* kComparableRowA =
    R"({"created_at":"2024-05-01T10:00:00+00:00","expert":"TrendRider","from_date":"2024.01.01","id":"a",)"
    R"("max_dd_pct":12.0,"net_profit":250.5,"profit_factor":1.8,"set_file":"/s/a.set","symbol":"EURUSD",)"
    R"("tags":["x","y"],"timeframe":"M5","to_date":"2024.03.31","total_trades":80,"verdict":"pass",)"
    R"("win_rate_pct":55.0})";
// Every column but model; the chart key goes in between.
constexpr const char* kReportAHead =
    R"({"charts_dir":"/c/a","created_at":"2024-05-01T10:00:00+00:00","currency":"USD","deposit":10000.0,)"
    R"("duration_seconds":42,)";
// The split falls here because keys are printed in alphabetical order, and "equity_chart_..."
// sorts after "duration_seconds" and before "expert". The closing brace ends the report object
// only; each test adds the rest of the answer.
constexpr const char* kReportATail =
    R"("expert":"TrendRider","from_date":"2024.01.01","id":"a","leverage":100,"max_dd_pct":12.0,)"
    R"("net_profit":250.5,"notes":"n\"1","profit_factor":1.8,"recovery_factor":2.5,"report_dir":"/data/reports/a",)"
    R"("set_file_original":"/s/a.set","set_snapshot_path":"/data/reports/a/set_snapshot.set","sharpe_ratio":1.1,)"
    R"("symbol":"EURUSD","tags":["x","y"],"timeframe":"M5","to_date":"2024.03.31","total_trades":80,)"
    R"("verdict":"pass","win_rate_pct":55.0})";
constexpr const char* kReportBHead =
    R"({"charts_dir":null,"created_at":"2024-05-02T10:00:00+00:00","currency":"USD","deposit":10000.0,)"
    R"("duration_seconds":42,)";
// Leverage is set here, like currency, deposit and duration in the head: register_two_runs clears
// only the metrics, not the account settings that make_entry fills in.
constexpr const char* kReportBTail =
    R"("expert":"Grid","from_date":"2024.01.01","id":"b","leverage":100,"max_dd_pct":null,"net_profit":null,)"
    R"("notes":null,"profit_factor":null,"recovery_factor":null,"report_dir":"/data/reports/b",)"
    R"("set_file_original":null,"set_snapshot_path":null,"sharpe_ratio":null,"symbol":"GBPUSD","tags":[],)"
    R"("timeframe":"H1","to_date":"2024.03.31","total_trades":null,"verdict":null,"win_rate_pct":null})";

// Runs each test against a database under a temporary home. The handlers are given no database
// handle, so a test and the tool it calls meet only through the home directory: rows must be
// inserted before the call, and a set_home in a test redirects the calls after it.
class ReportQueryToolsTest : public pellonex::testing::TempHome {
 protected:
  // Builds a new ReportDb on each call, so a check made after a tool call does not depend on an
  // object that was opened before it.
  ReportDb db() const { return ReportDb(db_path()); }

  // "a": annotated, every optional value present; "b": newer, registered
  // without metrics or .set file.
  void register_two_runs() {
    // Only the differences from make_entry are set. The metrics in the expected rows, such as net
    // profit 250.5 and profit factor 1.8, are its defaults, as are TrendRider, EURUSD and M5.
    ReportEntry a = make_entry("a", "2024-05-01T10:00:00+00:00");
    a.set_file_original = "/s/a.set";
    a.set_snapshot_path = "/data/reports/a/set_snapshot.set";
    a.charts_dir = "/c/a";
    a.tags = {"x", "y"};
    // The quote inside the notes must come out escaped in the answers, and it doubles as the
    // search text for the notes tool.
    a.notes = "n\"1";
    a.verdict = "pass";
    // Created one day after "a", so a newest-first list shows "b" before "a", the reverse of the
    // insertion order.
    ReportEntry b = make_entry("b", "2024-05-02T10:00:00+00:00", "Grid", "GBPUSD", "H1");
    // The assignments run from right to left, each copying the empty optional. These columns must
    // then be null in the database, not zero, which matters for ranking and averages.
    b.net_profit = b.profit_factor = b.max_dd_pct = b.sharpe_ratio = b.win_rate_pct = b.recovery_factor = std::nullopt;
    b.total_trades = std::nullopt;
    insert({a, b});
  }
  // Can be called more than once in a test: BestReportsRankByOneColumn inserts again after
  // register_two_runs and still counts three rows. So init() has to keep the rows of a database
  // that already exists.
  void insert(const std::vector<ReportEntry>& entries) const {
    ReportDb d = db();
    d.init();
    insert_all(d, entries);
  }
  // The ids of the rows of a result's array, in order.
  static std::vector<std::string> ids(const Json& result, const char* key = "reports") {
    std::vector<std::string> out;
    // Needs a name, because the loop walks a reference into it. With the parse written in the loop
    // header, the temporary would be destroyed before the first row is read, under the rules
    // before C++23.
    const Json parsed = Json::parse(text_of(result));
    for (const Json& row : parsed.at(key)) out.push_back(row.at("id").get<std::string>());
    return out;
  }
  // Turns the first literal into a std::string so that the row constants can be joined with +; two
  // character pointers cannot be added.
  static std::string s(const std::string& v) { return v; }
};

TEST_F(ReportQueryToolsTest, SearchToolsAnswerByteForByte) {
  register_two_runs();
  // The number and the null are dropped from the list and from the echo. "X" finds the tag "x", so
  // case does not count, and "zzz" matching nothing does no harm: one matching tag is enough. The
  // echo keeps the "X" as sent.
  EXPECT_EQ(text_of(handle_search_reports_by_tags(Json{{"tags", {1, "X", nullptr, "zzz"}}})),
            s(R"({"matched":1,"reports":[)") + kTagsRowA + R"(],"tags":["X","zzz"]})");
  // An empty list filters nothing, so both runs come back, newest first.
  EXPECT_EQ(text_of(handle_search_reports_by_tags(Json{{"tags", Json::array()}})),
            s(R"({"matched":2,"reports":[)") + kTagsRowB + "," + kTagsRowA + R"(],"tags":[]})");
  // Once 5 and false are dropped the list is empty and again filters nothing. The limit keeps the
  // newer run, and "matched" counts the rows returned, 1, not the 2 that qualify.
  EXPECT_EQ(text_of(handle_search_reports_by_tags(Json{{"tags", {5, false}}, {"limit", 1}})),
            s(R"({"matched":1,"reports":[)") + kTagsRowB + R"(],"tags":[]})");

  EXPECT_EQ(text_of(handle_search_reports_by_notes(Json{{"query", "\""}})),
            s(R"({"matched":1,"query":"\"","reports":[)") + kTagsRowA + "]}");
  // The empty query matches every run that has notes.
  EXPECT_EQ(text_of(handle_search_reports_by_notes(Json{{"query", ""}})),
            s(R"({"matched":1,"query":"","reports":[)") + kTagsRowA + "]}");

  // "set_snapshot" occurs in the snapshot path of "a" but not in its original path "/s/a.set", so
  // this passes only if the tool searches the snapshot path too.
  EXPECT_EQ(text_of(handle_get_reports_by_set_file(Json{{"set_file", "set_snapshot"}})),
            s(R"({"matched":1,"reports":[)") + kSetFileRowA + R"(],"set_file":"set_snapshot"})");

  EXPECT_EQ(text_of(handle_search_reports_by_date_range(Json::object())),
            s(R"({"from_end":null,"from_start":null,"matched":2,"reports":[)") + kDateRowB + "," + kDateRowA +
                R"(],"to_end":null,"to_start":null})");
  // Both bounds are inclusive: the runs start exactly on 2024.01.01 and end exactly on 2024.03.31.
  // The number given as "from_end" counts as absent and is echoed as null.
  EXPECT_EQ(text_of(handle_search_reports_by_date_range(
                Json{{"from_start", "2024.01.01"}, {"to_end", "2024.03.31"}, {"from_end", 7}, {"limit", 1}})),
            s(R"({"from_end":null,"from_start":"2024.01.01","matched":1,"reports":[)") + kDateRowB +
                R"(],"to_end":"2024.03.31","to_start":null})");
  // Bounds compare as text in the tester's dotted form; a date written with
  // dashes is read in that form and echoed as sent.
  EXPECT_EQ(text_of(handle_search_reports_by_date_range(Json{{"from_start", "2024.06.01"}})),
            R"({"from_end":null,"from_start":"2024.06.01","matched":0,"reports":[],"to_end":null,"to_start":null})");
  // Without the conversion this would match both runs: '.' sorts after '-', so the text
  // "2024.01.01" is greater than "2024-06-01" at the fifth character, although January comes
  // before June.
  EXPECT_EQ(text_of(handle_search_reports_by_date_range(Json{{"from_start", "2024-06-01"}})),
            R"({"from_end":null,"from_start":"2024-06-01","matched":0,"reports":[],"to_end":null,"to_start":null})");
  // The same effect at the upper end: unconverted, "2024.03.31" would sort after
  // "2024-03-31T00:00:00" and no run would match. The time of day is accepted in a bound and stays
  // in the echo.
  EXPECT_EQ(text_of(handle_search_reports_by_date_range(
                Json{{"from_start", "2024-01-01"}, {"to_end", "2024-03-31T00:00:00"}, {"limit", 1}})),
            s(R"({"from_end":null,"from_start":"2024-01-01","matched":1,"reports":[)") + kDateRowB +
                R"(],"to_end":"2024-03-31T00:00:00","to_start":null})");
}

TEST_F(ReportQueryToolsTest, SearchToolsRequireTheirArgumentBeforeTouchingTheDatabase) {
  // The folder is named but not created, so that its absence at the end proves that none of the
  // calls opened a database.
  std::string home = path_join(dir(), "fresh");
  set_home(home);
  // A value of the wrong type gets the same message as a missing one, and arguments that are not
  // an object at all, an array or null, are handled the same way. The calls are stored unexecuted
  // because error_of has to run them itself.
  const std::pair<std::function<Json()>, std::string> cases[] = {
      {[] { return handle_search_reports_by_tags(Json{{"tags", "alpha"}}); }, "tags array is required"},
      {[] { return handle_search_reports_by_tags(Json::array()); }, "tags array is required"},
      {[] { return handle_search_reports_by_notes(Json{{"query", 5}}); }, "query is required"},
      {[] { return handle_get_reports_by_set_file(nullptr); }, "set_file is required"},
      {[] { return handle_get_report_by_id(Config{}, Json{{"id", 42}}); }, "id is required"},
      {[] { return handle_annotate_history(Json{{"history_id", 5}, {"report_name", "a"}}); },
       "history_id is required"},
  };
  for (const auto& [call, message] : cases) EXPECT_EQ(error_of(call), message);
  // Checked once after all the calls; a single one that created the home directory would fail it.
  EXPECT_FALSE(path_exists(home));
}

TEST_F(ReportQueryToolsTest, LimitsOfOtherTypesTakeTheDefault) {
  std::vector<ReportEntry> runs;
  // Sixty runs exceed the largest default, 50, so each count below shows the limit at work and not
  // the end of the data. The index is also the minute of the creation time, so it has to stay
  // below 60.
  for (int i = 0; i < 60; ++i) {
    ReportEntry e = make_entry(fmt::format("r{:02}", i), fmt::format("2024-05-01T10:{:02}:00+00:00", i));
    e.notes = "note";
    e.set_file_original = "/s/x.set";
    runs.push_back(e);
  }
  insert(runs);
  auto matched = [](const Json& result) { return Json::parse(text_of(result)).at("matched").get<int>(); };
  // A numeric string, a negative number, a fraction and a boolean: none is cut, rounded or
  // converted to a usable limit. The -3 in particular gives the default, not zero rows.
  for (const Json& limit : {Json("10"), Json(-3), Json(2.5), Json(true)}) {
    SCOPED_TRACE(limit.dump());
    EXPECT_EQ(matched(handle_search_reports_by_tags(Json{{"tags", Json::array()}, {"limit", limit}})), 50);
    EXPECT_EQ(matched(handle_search_reports_by_notes(Json{{"query", "no"}, {"limit", limit}})), 50);
    EXPECT_EQ(matched(handle_get_reports_by_set_file(Json{{"set_file", "x"}, {"limit", limit}})), 50);
    EXPECT_EQ(matched(handle_search_reports_by_date_range(Json{{"limit", limit}})), 50);
    EXPECT_EQ(matched(handle_get_best_reports(Json{{"limit", limit}})), 10);
    // The reference run r00 is left out of its own list, which leaves 59 candidates, still more
    // than the default of 20.
    EXPECT_EQ(matched(handle_get_comparable_reports(Json{{"report_id", "r00"}, {"limit", limit}})), 20);
  }
  // Zero is a valid limit and not a request for the default: the answer is a success with no rows.
  EXPECT_EQ(text_of(handle_search_reports_by_notes(Json{{"query", "no"}, {"limit", 0}})),
            R"({"matched":0,"query":"no","reports":[]})");
  // A limit above the default is honoured and returns all 60 runs, so 50 is not an upper bound.
  EXPECT_EQ(matched(handle_search_reports_by_date_range(Json{{"limit", 100}})), 60);
}

TEST_F(ReportQueryToolsTest, DetailToolsShowEveryColumnButModel) {
  register_two_runs();
  const Config config;
  // "b" is the newest and has no chart folder.
  EXPECT_EQ(text_of(handle_get_latest_report(config, Json::object())),
            s(R"({"report":)") + kReportBHead + R"("equity_chart_error":"No charts_dir available for this report",)" +
                kReportBTail + R"(,"success":true})");
  // The tools differ for a run without a chart folder: the latest-report tool explains the missing
  // chart in "equity_chart_error", while this one adds no chart key at all.
  EXPECT_EQ(text_of(handle_get_report_by_id(config, Json{{"id", "b"}})),
            s(R"({"report":)") + kReportBHead + kReportBTail + R"(,"success":true})");
  EXPECT_EQ(text_of(handle_get_latest_report(config, Json{{"include_chart", false}})),
            s(R"({"report":)") + kReportBHead + kReportBTail + R"(,"success":true})");
  // "/c/a" does not exist; "include_chart" that is not a boolean is true.
  EXPECT_EQ(text_of(handle_get_report_by_id(config, Json{{"id", "a"}, {"include_chart", "no"}})),
            s(R"({"report":)") + kReportAHead + R"("equity_chart_error":"equity.png not found in charts_dir",)" +
                kReportATail + R"(,"success":true})");
  // With the chart switched off the folder is not reported on, even though "a" names one that does
  // not exist.
  EXPECT_EQ(text_of(handle_get_report_by_id(config, Json{{"id", "a"}, {"include_chart", false}})),
            s(R"({"report":)") + kReportAHead + kReportATail + R"(,"success":true})");

  // The quote in the id must reach the lookup as plain data. The answer is then an ordinary "not
  // found", marked as a failure, and not an SQL syntax error.
  EXPECT_EQ(text_of(handle_get_report_by_id(config, Json{{"id", "it's"}}), true),
            R"({"error":"Report with id 'it's' not found","success":false})");
}

TEST_F(ReportQueryToolsTest, DetailToolsAttachTheEquityChart) {
  const std::string charts = path_join(dir(), "charts");
  create_dir_all(charts);
  ReportEntry e = make_entry("c", "2024-05-03T10:00:00+00:00");
  e.charts_dir = charts;
  insert({e});
  // The return type is deduced as a value, so the "report" object is copied out before the parsed
  // temporary it belongs to is destroyed.
  auto report = [&](const Json& args) { return Json::parse(text_of(handle_get_report_by_id(Config{}, args))).at("report"); };
  // Collects whichever chart keys are present, so each comparison also proves that the others are
  // absent: an image never comes with an error, nor an error with an image.
  auto chart_keys = [](const Json& r) {
    Json out = Json::object();
    for (const char* k : {"equity_chart_base64", "equity_chart_format", "equity_chart_error"})
      if (r.contains(k)) out[k] = r[k];
    return out;
  };

  // One byte, 0x41, is 01000001. Split into six-bit groups and filled with zeros it gives 010000
  // 010000, twice the letter Q, and two padding signs complete the group of four.
  write_file(path_join(charts, "equity.png"), "A");
  EXPECT_EQ(dump_compact(chart_keys(report(Json{{"id", "c"}}))),
            R"({"equity_chart_base64":"QQ==","equity_chart_format":"png"})");
  // The eight-byte PNG signature holds a byte above 0x7F, a CR LF pair and a lone LF, so it
  // survives only if the file is read as raw bytes. Eight bytes are two groups of three and one of
  // two, hence 12 characters with one padding sign.
  write_file(path_join(charts, "equity.png"), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(dump_compact(chart_keys(report(Json{{"id", "c"}}))),
            R"({"equity_chart_base64":"iVBORw0KGgo=","equity_chart_format":"png"})");
  // An empty file is still a chart: it gives empty base64 text with the format, not an error.
  write_file(path_join(charts, "equity.png"), "");
  EXPECT_EQ(dump_compact(chart_keys(report(Json{{"id", "c"}}))),
            R"({"equity_chart_base64":"","equity_chart_format":"png"})");
  // The 25 columns and the two image keys; with the chart switched off the 25 columns remain.
  EXPECT_EQ(report(Json{{"id", "c"}}).size(), 27u);
  EXPECT_EQ(report(Json{{"id", "c"}, {"include_chart", false}}).size(), 25u);

  // The file must go first, since a directory cannot be created under a name in use. A directory
  // called equity.png exists but cannot be read, which leads to the read error instead of "not
  // found".
  remove_file(path_join(charts, "equity.png"));
  create_dir_all(path_join(charts, "equity.png"));
  EXPECT_EQ(dump_compact(chart_keys(report(Json{{"id", "c"}}))),
            R"j({"equity_chart_error":"Failed to read chart: Is a directory (os error 21)"})j");

  // Through the latest report as well, and never beside "success".
  const Json latest = Json::parse(text_of(handle_get_latest_report(Config{}, nullptr)));
  // The answer has just "report" and "success"; a chart that cannot be read is noted inside the
  // report and does not fail the call.
  EXPECT_EQ(latest.size(), 2u);
  EXPECT_EQ(latest.at("report").at("equity_chart_error"), "Failed to read chart: Is a directory (os error 21)");
}

// The pipeline moves the tester's own images of a run, "<id>.png" and
// "<id>-hst.png", into its chart folder; that first one is the equity chart
// when no "equity.png" is there.
TEST_F(ReportQueryToolsTest, DetailToolsShowTheTestersImageOfTheRun) {
  const std::string id = "20240503_100000_Grid_EURUSD_M5_1";
  const std::string charts = path_join(dir(), "tmp/pellonex/charts/" + id);
  ReportEntry e = make_entry(id, "2024-05-03T10:00:00+00:00");
  e.charts_dir = charts;
  // Shares the chart folder but is a day older, so the latest-report tool keeps choosing the first
  // run.
  ReportEntry slash = make_entry("sub/run", "2024-05-02T10:00:00+00:00");
  slash.charts_dir = charts;
  insert({e, slash});
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::string run;
    std::string chart_keys;
  };
  // The file contents tell which image was served: "A" encodes to QQ== and "eq" to ZXE=. In the
  // last case the file sub/run.png really exists below the folder and must still not be found,
  // because an id containing a slash is not used as a file name.
  const Case cases[] = {
      {"the tester's images", {{id + ".png", "A"}, {id + "-hst.png", "hst"}}, id,
       R"({"equity_chart_base64":"QQ==","equity_chart_format":"png"})"},
      {"equity.png first", {{"equity.png", "eq"}, {id + ".png", "A"}}, id,
       R"({"equity_chart_base64":"ZXE=","equity_chart_format":"png"})"},
      {"only the history image", {{id + "-hst.png", "hst"}}, id,
       R"({"equity_chart_error":"equity.png not found in charts_dir"})"},
      {"an id that is no file name", {{"sub/run.png", "A"}}, "sub/run",
       R"({"equity_chart_error":"equity.png not found in charts_dir"})"},
  };
  auto chart_keys = [](const Json& result) {
    Json report = Json::parse(text_of(result)).at("report");
    Json out = Json::object();
    for (const char* k : {"equity_chart_base64", "equity_chart_format", "equity_chart_error"})
      if (report.contains(k)) out[k] = report[k];
    return dump_compact(out);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with an empty folder. An "<id>.png" left over from an earlier case would
    // otherwise be served in the case that has only the history image.
    remove_all(charts);
    create_dir_all(charts);
    for (const auto& [name, content] : c.files) {
      // The name "sub/run.png" lies in a subfolder that must exist before the file can be written.
      if (auto parent = path_parent(path_join(charts, name))) create_dir_all(*parent);
      write_file(path_join(charts, name), content);
    }
    EXPECT_EQ(chart_keys(handle_get_report_by_id(Config{}, Json{{"id", c.run}})), c.chart_keys);
    // The latest run is the one called id in every case, so the check through the other tool makes
    // sense only for the cases about that run.
    if (c.run == id) {
      EXPECT_EQ(chart_keys(handle_get_latest_report(Config{}, Json::object())), c.chart_keys);
    }
  }
}

TEST_F(ReportQueryToolsTest, DetailToolsOnAnEmptyOrUnopenableDatabase) {
  EXPECT_EQ(text_of(handle_get_latest_report(Config{}, Json::object()), true),
            R"({"error":"No reports found in database","success":false})");
  // A regular file stands where a directory is needed, so the home below it can be neither created
  // nor opened. Error 20 is the system's ENOTDIR.
  write_file(path_join(dir(), "plainfile"), "x");
  set_home(path_join(dir(), "plainfile/home"));
  // This tool turns the failure into a result of its own, plain text with the prefix "DB error: "
  // and not JSON. The tools below pass the bare message on, which is why they go through error_of.
  EXPECT_EQ(text_of(handle_get_latest_report(Config{}, Json::object()), true),
            "DB error: Not a directory (os error 20)");
  EXPECT_EQ(error_of([] { return handle_get_report_by_id(Config{}, Json{{"id", "a"}}); }),
            "Not a directory (os error 20)");
  EXPECT_EQ(error_of([] { return handle_get_best_reports(Json::object()); }), "Not a directory (os error 20)");
  // The arguments are empty too, yet the database error comes first: this tool opens the database
  // before it checks what it was given, unlike the search tools.
  EXPECT_EQ(error_of([] { return handle_get_comparable_reports(Json::object()); }), "Not a directory (os error 20)");
  // A valid tags array is needed here, or the argument check would answer before the database is
  // reached.
  EXPECT_EQ(error_of([] { return handle_search_reports_by_tags(Json{{"tags", Json::array()}}); }),
            "Not a directory (os error 20)");
}

TEST_F(ReportQueryToolsTest, BestReportsRankByOneColumn) {
  register_two_runs();
  // Lowest by profit factor but highest by Sharpe ratio, so changing the sort column visibly
  // reverses the order.
  ReportEntry low = make_entry("low", "2024-05-03T10:00:00+00:00");
  low.profit_factor = 0.7;
  low.sharpe_ratio = 3.0;
  insert({low});

  // Both "a" and "low" are EURUSD runs; the limit keeps the one with the higher profit factor, 1.8
  // against 0.7.
  EXPECT_EQ(text_of(handle_get_best_reports(Json{{"symbol", "EURUSD"}, {"limit", 1}})),
            s(R"({"matched":1,"order":"desc","reports":[)") + kBestRowA + R"(],"sort_by":"profit_factor"})");
  // Run "b" is missing because its profit factor is null. A run without a value in the sort column
  // is not ranked, in either direction.
  EXPECT_EQ(ids(handle_get_best_reports(Json::object())), (std::vector<std::string>{"a", "low"}));
  EXPECT_EQ(ids(handle_get_best_reports(Json{{"order", "asc"}})), (std::vector<std::string>{"low", "a"}));
  // Only "asc" itself ranks lowest first; the echo is not normalised.
  const Json upper = Json::parse(text_of(handle_get_best_reports(Json{{"order", "ASC"}})));
  EXPECT_EQ(upper.at("order"), "ASC");
  EXPECT_EQ(upper.at("reports").at(0).at("id"), "a");
  EXPECT_EQ(ids(handle_get_best_reports(Json{{"sort_by", "sharpe_ratio"}})), (std::vector<std::string>{"low", "a"}));
  // Run "b" returns here, since it does have a creation time.
  EXPECT_EQ(ids(handle_get_best_reports(Json{{"sort_by", "created_at"}})),
            (std::vector<std::string>{"low", "b", "a"}));
  // The filters combine, and the expert matches on a part of its name: "rend" is found in
  // "TrendRider". The run "low" has the same expert and is left out by the verdict.
  EXPECT_EQ(ids(handle_get_best_reports(Json{{"verdict", "pass"}, {"expert", "rend"}})),
            (std::vector<std::string>{"a"}));

  // "model" is refused although it is a column of the report; only certain columns can be ranked
  // by.
  EXPECT_EQ(error_of([] { return handle_get_best_reports(Json{{"sort_by", "model"}}); }), "Invalid sort column: model");
  EXPECT_EQ(error_of([] { return handle_get_best_reports(Json{{"sort_by", "id; DROP TABLE reports"}}); }),
            "Invalid sort column: id; DROP TABLE reports");
  // The two runs and "low" are still there, so the refused sort text was not executed as SQL.
  EXPECT_EQ(ReportDb(db_path()).count(), 3u);
}

TEST_F(ReportQueryToolsTest, SummaryCountsAveragesAndRates) {
  // With no runs there is nothing to average, so the averages are null, while the counts are 0 and
  // the rates 0.0 instead of a division by zero.
  EXPECT_EQ(text_of(handle_get_reports_summary(Json::object())),
            R"({"avg_max_dd_pct":null,"avg_net_profit":null,"avg_profit_factor":null,"avg_sharpe_ratio":null,)"
            R"("avg_win_rate_pct":null,"fail_verdict_count":0,"marginal_verdict_count":0,"pass_rate":0.0,)"
            R"("pass_verdict_count":0,"profitable_count":0,"profitable_rate":0.0,"total_count":0})");
  // Two profitable runs of three, one of them passed.
  ReportEntry a = make_entry("a", "2024-05-01T10:00:00+00:00");
  a.verdict = "pass";
  ReportEntry b = make_entry("b", "2024-05-02T10:00:00+00:00");
  b.net_profit = 100.0;
  b.verdict = "marginal";
  ReportEntry c = make_entry("c", "2024-05-03T10:00:00+00:00", "Grid");
  c.net_profit = -50.0;
  // Not counted as passed, since verdicts are compared with their case. That gives one pass of
  // three, 33.3 %, printed as 33.0.
  c.verdict = "Pass";
  insert({a, b, c});
  // The numeric verdict is ignored as a filter, so all three runs count. The average profit is
  // (250.5 + 100 - 50) / 3 = 100.1666..., and two profitable runs of three are 66.7 %, rounded to
  // 67.0. Averages keep their decimals; rates are whole percentages.
  EXPECT_EQ(text_of(handle_get_reports_summary(Json{{"verdict", 1}})),
            R"({"avg_max_dd_pct":12.0,"avg_net_profit":100.16666666666667,"avg_profit_factor":1.8,)"
            R"("avg_sharpe_ratio":1.1,"avg_win_rate_pct":55.0,"fail_verdict_count":0,"marginal_verdict_count":1,)"
            R"("pass_rate":33.0,"pass_verdict_count":1,"profitable_count":2,"profitable_rate":67.0,"total_count":3})");
  const Json trend = Json::parse(text_of(handle_get_reports_summary(Json{{"expert", "trend"}})));
  EXPECT_EQ(trend.at("total_count"), 2);
  // Compared as printed text, because a numeric comparison would also accept the integer 100 where
  // the answer must show a decimal number.
  EXPECT_EQ(dump_compact(trend.at("profitable_rate")), "100.0");

  // One of eight is 12.5 %, rounded half away from zero.
  std::vector<ReportEntry> more;
  // Only m0 makes a profit. The other four end at exactly 0.0, which does not count as profitable.
  for (int i = 0; i < 5; ++i) {
    ReportEntry e = make_entry("m" + std::to_string(i), "2024-06-01T10:00:00+00:00", "Eight");
    e.net_profit = i == 0 ? 1.0 : 0.0;
    more.push_back(e);
  }
  ReportEntry none = make_entry("none", "2024-06-01T10:00:00+00:00", "Eight");
  // A run without a net profit is not profitable but still counts in the total that the rate is
  // divided by.
  none.net_profit = std::nullopt;
  more.push_back(none);
  more.push_back(make_entry("z1", "2024-06-01T10:00:00+00:00", "Eight", "X"));
  more.push_back(make_entry("z2", "2024-06-01T10:00:00+00:00", "Eight", "X"));
  // Turns z1 and z2 into losing runs, which completes the eight: five around zero, one without a
  // value and two below it.
  for (auto& e : more)
    if (e.symbol == "X") e.net_profit = -1.0;
  insert(more);
  const Json eight = Json::parse(text_of(handle_get_reports_summary(Json{{"expert", "Eight"}})));
  EXPECT_EQ(eight.at("total_count"), 8);
  // Rounding half to even would give 12.0 here, so this value tells the two rules apart.
  EXPECT_EQ(dump_compact(eight.at("profitable_rate")), "13.0");
}

TEST_F(ReportQueryToolsTest, ComparableRunsOfAReferenceOrOfGivenValues) {
  register_two_runs();
  // Shares expert, symbol and timeframe with "a". The run "a3" after it differs in the timeframe
  // alone, which is enough to keep it out of the lists below.
  ReportEntry a2 = make_entry("a2", "2024-05-05T10:00:00+00:00");
  ReportEntry other_tf = make_entry("a3", "2024-05-06T10:00:00+00:00", "TrendRider", "EURUSD", "H1");
  insert({a2, other_tf});

  EXPECT_EQ(ids(handle_get_comparable_reports(Json{{"report_id", "a2"}})), (std::vector<std::string>{"a"}));
  // With a report id the values come from that run and the given expert is ignored: the answer
  // names TrendRider, not Grid.
  EXPECT_EQ(text_of(handle_get_comparable_reports(Json{{"report_id", "a2"}, {"expert", "Grid"}})),
            s(R"({"exclude_id":"a2","expert":"TrendRider","matched":1,"reports":[)") + kComparableRowA +
                R"(],"symbol":"EURUSD","timeframe":"M5"})");
  // The reference is excluded only by default. An explicit empty "exclude_id" excludes nothing, so
  // "a2" appears in its own list.
  EXPECT_EQ(ids(handle_get_comparable_reports(Json{{"report_id", "a2"}, {"exclude_id", ""}})),
            (std::vector<std::string>{"a2", "a"}));
  // A given id replaces the default exclusion and does not add to it: "a" goes and the reference
  // itself comes back.
  EXPECT_EQ(ids(handle_get_comparable_reports(Json{{"report_id", "a2"}, {"exclude_id", "a"}})),
            (std::vector<std::string>{"a2"}));
  const Json by_values = Json::parse(text_of(
      handle_get_comparable_reports(Json{{"expert", "TrendRider"}, {"symbol", "EURUSD"}, {"timeframe", "M5"}})));
  // Without a reference the excluded id is the empty text, not null, and both M5 runs match.
  EXPECT_EQ(by_values.at("exclude_id"), "");
  EXPECT_EQ(by_values.at("matched"), 2);
  // Exact matches only.
  EXPECT_EQ(ids(handle_get_comparable_reports(Json{{"expert", "trendrider"}, {"symbol", "EURUSD"}, {"timeframe", "M5"}})),
            std::vector<std::string>{});

  // An unknown reference is a failure even when all three values are given as well; the tool does
  // not fall back on them.
  EXPECT_EQ(text_of(handle_get_comparable_reports(
                        Json{{"report_id", "zz"}, {"expert", "TrendRider"}, {"symbol", "EURUSD"}, {"timeframe", "M5"}}),
                    true),
            R"({"error":"Report with id 'zz' not found","success":false})");
  // A report id that is not text counts as absent. The values are then checked in the order
  // expert, symbol, timeframe, and the message names the first one missing.
  EXPECT_EQ(error_of([] { return handle_get_comparable_reports(Json{{"report_id", 7}}); }),
            "expert or report_id is required");
  EXPECT_EQ(error_of([] { return handle_get_comparable_reports(Json{{"expert", "E"}, {"timeframe", "M5"}}); }),
            "symbol or report_id is required");
  EXPECT_EQ(error_of([] { return handle_get_comparable_reports(Json{{"expert", "E"}, {"symbol", "S"}}); }),
            "timeframe or report_id is required");
}

TEST_F(ReportQueryToolsTest, AnnotateHistorySetsOnlyWhatIsGiven) {
  register_two_runs();
  // Nothing to change, or no run with the id: "success" false, a failure.
  EXPECT_EQ(text_of(handle_annotate_history(Json{{"history_id", "a"}}), true),
            R"({"id":"a","notes":null,"success":false,"verdict":null})");
  EXPECT_EQ(text_of(handle_annotate_history(Json{{"history_id", "nope"}, {"notes", "x"}}), true),
            R"({"id":"nope","notes":"x","success":false,"verdict":null})");

  // "report_name" serves as the id when "history_id" is not given. The answer repeats the notes
  // and the verdict but not the tags, so those have to be read back from the database.
  EXPECT_EQ(text_of(handle_annotate_history(Json{{"report_name", "b"}, {"notes", "ok"}, {"verdict", "fail"},
                                                 {"tags", {"t1", "t2"}}})),
            R"({"id":"b","notes":"ok","success":true,"verdict":"fail"})");
  auto b = db().get_by_id("b");
  // Stops the test here if the run is gone, because the lines below dereference it.
  ASSERT_TRUE(b);
  EXPECT_EQ(b->notes, "ok");
  EXPECT_EQ(b->verdict, "fail");
  EXPECT_EQ(b->tags, (std::vector<std::string>{"t1", "t2"}));

  // What is given replaces what the run had: a value of another type is
  // refused and changes nothing.
  const std::pair<Json, std::string> refused[] = {
      {{{"tags", "x"}, {"verdict", ""}}, "tags must be an array of strings, not a string"},
      {{{"tags", {"t1", 2}}}, "tags must be an array of strings, not an array"},
      {{{"notes", 5}}, "notes must be a string, not the number 5"},
      {{{"verdict", nullptr}}, "verdict must be a string, not null"},
  };
  // Here a wrong type is an error, unlike in the search tools, and an explicit null is refused too
  // instead of counting as not given. The checks after the loop rely on "a" still having its tags
  // and notes.
  for (const auto& [extra, message] : refused) {
    Json args = {{"history_id", "a"}};
    args.update(extra);
    EXPECT_EQ(error_of([&] { return handle_annotate_history(args); }), message);
  }
  // An empty array clears the tags; the empty text is stored as text.
  EXPECT_EQ(text_of(handle_annotate_history(Json{{"history_id", "a"}, {"verdict", ""}})),
            R"({"id":"a","notes":null,"success":true,"verdict":""})");
  // The call above set only the verdict, so the tags remain as registered, also after the refused
  // calls that tried to replace them.
  EXPECT_EQ(db().get_by_id("a")->tags, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(db().get_by_id("a")->verdict, "");
  // The verdict in the answer is what this call was given, hence null, although the run now has
  // the empty text stored. The answer is not a view of the row.
  EXPECT_EQ(text_of(handle_annotate_history(Json{{"history_id", "a"}, {"tags", Json::array()}})),
            R"({"id":"a","notes":null,"success":true,"verdict":null})");
  EXPECT_TRUE(db().get_by_id("a")->tags.empty());
  // The original notes have outlasted the refused number and both successful calls that did not
  // mention them.
  EXPECT_EQ(db().get_by_id("a")->notes, "n\"1");

  // The message names "history_id" even when it was "report_name" that had the wrong type.
  EXPECT_EQ(error_of([] { return handle_annotate_history(Json{{"report_name", 3}}); }), "history_id is required");
  EXPECT_EQ(error_of([] { return handle_annotate_history(Json::object()); }), "history_id is required");
}

}  // namespace
}  // namespace pellonex::tools::handlers::reports
