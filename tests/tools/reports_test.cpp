/*
 * Checks the report listing, search and history handlers against real SQLite registries, comparing
 * most answers as exact JSON text and the larger result sets by their counts. The first tests call
 * the handlers in-process on a temporary home: rows go in through a ReportDb, and the handlers
 * then read the same registry. The later ones send JSON-RPC lines to the built server, which shows
 * how a handler's failure looks once wrapped for a client. Each test sets up its home and registry
 * before the first call, because the handlers find the database through that home.
 */
#include "tools/handlers/reports.h"

#include "storage/registry_fixture.h"
#include "storage/report_db.h"
#include "support/fs.h"
#include "support/json_reader.h"
#include "support/paths.h"
#include "support/process.h"
#include "support/text.h"
#include "test_support/call_results.h"
#include "test_support/server_process.h"
#include "tools/handlers/mod.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <limits>

namespace pellonex::tools::handlers::reports {
namespace {

using pellonex::testing::insert_all;
using pellonex::testing::make_entry;

using pellonex::testing::error_of;
using pellonex::testing::text_of;

// Shared ground for the in-process tests. The registry starts out absent, so a test that needs
// rows must call init() and insert them itself, or use register_two_runs().
class ReportToolsTest : public pellonex::testing::TempHome {
 protected:
  // Builds a new handle on each call, so a test that inserts several rows keeps one in a local
  // variable.
  ReportDb db() const { return ReportDb(db_path()); }

  // "a": annotated, every optional value present; "b": newer, registered
  // without metrics or .set file.
  void register_two_runs() {
    ReportEntry a = make_entry("a", "2024-05-01T10:00:00+00:00");
    a.set_file_original = "/s/a.set";
    a.set_snapshot_path = "/data/reports/a/set_snapshot.set";
    a.charts_dir = "/c/a";
    // JSON has no infinity, so the expected rows for "a" show profit_factor as null, the same as
    // the missing value of "b".
    a.profit_factor = std::numeric_limits<double>::infinity();
    a.tags = {"x", "y"};
    // The embedded quote makes the exact comparison cover escaping: it must come out as n\"1
    // inside the JSON string.
    a.notes = "n\"1";
    a.verdict = "pass";
    ReportEntry b = make_entry("b", "2024-05-02T10:00:00+00:00", "Grid", "GBPUSD", "H1");
    b.net_profit = b.profit_factor = b.max_dd_pct = b.sharpe_ratio = b.win_rate_pct = b.recovery_factor = std::nullopt;
    b.total_trades = std::nullopt;
    ReportDb d = db();
    d.init();
    d.insert(a);
    d.insert(b);
  }
};

// Expected rows are spelled out whole, with keys in alphabetical order, so a renamed, added or
// dropped key fails the comparison. A list row carries report_dir and win_rate_pct but no
// set_snapshot. Missing values appear as null and missing tags as an empty array; no key is left
// out.
constexpr const char* kListRowB =
    R"({"charts_dir":null,"created_at":"2024-05-02T10:00:00+00:00","expert":"Grid","from_date":"2024.01.01",)"
    R"("id":"b","max_dd_pct":null,"net_profit":null,"notes":null,"profit_factor":null,)"
    R"("report_dir":"/data/reports/b","set_file":null,"symbol":"GBPUSD","tags":[],"timeframe":"H1",)"
    R"("to_date":"2024.03.31","total_trades":null,"verdict":null,"win_rate_pct":null})";
constexpr const char* kListRowA =
    R"({"charts_dir":"/c/a","created_at":"2024-05-01T10:00:00+00:00","expert":"TrendRider","from_date":"2024.01.01",)"
    R"("id":"a","max_dd_pct":12.0,"net_profit":250.5,"notes":"n\"1","profit_factor":null,)"
    R"("report_dir":"/data/reports/a","set_file":"/s/a.set","symbol":"EURUSD","tags":["x","y"],"timeframe":"M5",)"
    R"("to_date":"2024.03.31","total_trades":80,"verdict":"pass","win_rate_pct":55.0})";
// A search row is the list row plus set_snapshot.
constexpr const char* kSearchRowA =
    R"({"charts_dir":"/c/a","created_at":"2024-05-01T10:00:00+00:00","expert":"TrendRider","from_date":"2024.01.01",)"
    R"("id":"a","max_dd_pct":12.0,"net_profit":250.5,"notes":"n\"1","profit_factor":null,)"
    R"("report_dir":"/data/reports/a","set_file":"/s/a.set","set_snapshot":"/data/reports/a/set_snapshot.set",)"
    R"("symbol":"EURUSD","tags":["x","y"],"timeframe":"M5","to_date":"2024.03.31","total_trades":80,)"
    R"("verdict":"pass","win_rate_pct":55.0})";
// A history row has set_snapshot but neither report_dir nor win_rate_pct, so the three row shapes
// can't share one constant.
constexpr const char* kHistoryRowA =
    R"({"charts_dir":"/c/a","created_at":"2024-05-01T10:00:00+00:00","expert":"TrendRider","from_date":"2024.01.01",)"
    R"("id":"a","max_dd_pct":12.0,"net_profit":250.5,"notes":"n\"1","profit_factor":null,)"
    R"("set_file":"/s/a.set","set_snapshot":"/data/reports/a/set_snapshot.set",)"
    R"("symbol":"EURUSD","tags":["x","y"],"timeframe":"M5","to_date":"2024.03.31","total_trades":80,)"
    R"("verdict":"pass"})";
constexpr const char* kHistoryRowB =
    R"({"charts_dir":null,"created_at":"2024-05-02T10:00:00+00:00","expert":"Grid","from_date":"2024.01.01",)"
    R"("id":"b","max_dd_pct":null,"net_profit":null,"notes":null,"profit_factor":null,)"
    R"("set_file":null,"set_snapshot":null,"symbol":"GBPUSD","tags":[],"timeframe":"H1",)"
    R"("to_date":"2024.03.31","total_trades":null,"verdict":null})";

TEST_F(ReportToolsTest, ListReportsOnAMachineWithoutDatabaseCreatesIt) {
  // Two folder levels are missing here. SQLite creates a database file but no directories, so the
  // handler has to make both before it opens the registry.
  std::string home = path_join(dir(), "fresh/home");
  set_home(home);
  EXPECT_EQ(text_of(handle_list_reports(Json::object())), R"({"reports":[],"returned":0,"total":0})");
  EXPECT_TRUE(is_regular_file(path_join(home, "reports.db")));
  EXPECT_EQ(text_of(handle_search_reports(Json::object())), R"({"matched":0,"reports":[]})");
  // Null in place of the whole argument object is answered like an empty object.
  EXPECT_EQ(text_of(handle_get_history(nullptr)), R"({"history":[],"returned":0,"total":0})");
}

TEST_F(ReportToolsTest, AnswersByteForByte) {
  register_two_runs();
  // Newest first: "b" of May 2 precedes "a" of May 1, although "a" was inserted first.
  EXPECT_EQ(text_of(handle_list_reports(Json::object())),
            std::string(R"({"reports":[)") + kListRowB + "," + kListRowA + R"(],"returned":2,"total":2})");
  // The expert filter matches part of the name and ignores case: "rider" finds "TrendRider" but
  // not "Grid".
  EXPECT_EQ(text_of(handle_search_reports(Json{{"expert", "rider"}})),
            std::string(R"({"matched":1,"reports":[)") + kSearchRowA + "]}");
  EXPECT_EQ(text_of(handle_get_history(Json{{"limit", 5}})),
            std::string(R"({"history":[)") + kHistoryRowB + "," + kHistoryRowA + R"(],"returned":2,"total":2})");
  // The filters narrow the list, never the total.
  EXPECT_EQ(text_of(handle_get_history(Json{{"ea", "Trend"}, {"symbol", "EURUSD"}, {"verdict", "pass"}})),
            std::string(R"({"history":[)") + kHistoryRowA + R"(],"returned":1,"total":2})");
}

TEST_F(ReportToolsTest, ArgumentsOfOtherTypesTakeTheDefaults) {
  ReportDb d = db();
  d.init();
  std::vector<ReportEntry> runs;
  // Sixty rows exceed both default limits, 30 and 50, so falling back to a default is visible in
  // the count. Ids and times rise together, one minute apart, which makes r59 the newest.
  for (int i = 0; i < 60; ++i) {
    ReportEntry e = make_entry(fmt::format("r{:02}", i), fmt::format("2024-05-01T10:{:02}:00+00:00", i));
    e.net_profit = i * 10.0;
    e.max_dd_pct = i;
    // Odd rows lose their profit, leaving 30 rows that a profit filter can match.
    if (i % 2) e.net_profit.reset();
    runs.push_back(e);
  }
  insert_all(d, runs);
  auto count = [](const Json& result, const char* key) { return Json::parse(text_of(result)).at(key).get<int>(); };
  // A string, a negative number, a fraction, a boolean and null each count as no limit given, even
  // "10", which could be parsed as a number.
  for (const Json& limit : {Json("10"), Json(-3), Json(2.5), Json(true), Json(nullptr)}) {
    SCOPED_TRACE(limit.dump());
    EXPECT_EQ(count(handle_list_reports(Json{{"limit", limit}}), "returned"), 30);
    EXPECT_EQ(count(handle_search_reports(Json{{"limit", limit}}), "matched"), 50);
    EXPECT_EQ(count(handle_get_history(Json{{"limit", limit}}), "returned"), 50);
  }
  // Zero is a valid limit and doesn't trigger the default. The total still counts the whole
  // registry, while "matched" of a search counts just the rows it hands back.
  EXPECT_EQ(text_of(handle_list_reports(Json{{"limit", 0}})), R"({"reports":[],"returned":0,"total":60})");
  EXPECT_EQ(text_of(handle_search_reports(Json{{"limit", 0}})), R"({"matched":0,"reports":[]})");
  EXPECT_EQ(text_of(handle_get_history(Json{{"limit", 0}})), R"({"history":[],"returned":0,"total":60})");
  // This value doesn't fit a signed 64-bit integer. It must still act as a very large limit: 60
  // rows come back, not the default 30.
  EXPECT_EQ(count(handle_list_reports(Json{{"limit", std::numeric_limits<std::uint64_t>::max()}}), "returned"), 60);
  // The bound is inclusive: r00 has a profit of exactly 0.0 and is one of the 30 even rows. Rows
  // without a profit don't pass, even with a minimum of 0.
  EXPECT_EQ(count(handle_search_reports(Json{{"limit", std::numeric_limits<std::uint64_t>::max()},
                                             {"min_profit", 0}}),
                  "matched"),
            30);

  // "expert" is not an argument of get_history.
  EXPECT_EQ(count(handle_get_history(Json{{"expert", "nothing"}, {"limit", 100}}), "returned"), 60);
  // A filter that matches nothing leaves the total at 60.
  EXPECT_EQ(count(handle_get_history(Json{{"ea", "nothing"}}), "total"), 60);

  // min_profit 100 keeps even rows with i >= 10 (odd rows have no profit):
  // within the newest 200 rows, i = 10, 12, ..., 58.
  EXPECT_EQ(count(handle_search_reports(Json{{"min_profit", 100}, {"limit", 50}}), "matched"), 25);
  EXPECT_EQ(count(handle_search_reports(Json{{"min_profit", 100.0}, {"limit", 50}}), "matched"), 25);
  // A bound given as text is ignored, so the default limit of 50 decides the count.
  EXPECT_EQ(count(handle_search_reports(Json{{"max_dd", "20"}}), "matched"), 50);
  // Drawdown equals i, so an inclusive bound of 20 keeps r00 to r20, which is 21 rows.
  EXPECT_EQ(count(handle_search_reports(Json{{"max_dd", 20}, {"limit", 100}}), "matched"), 21);
  EXPECT_EQ(count(handle_search_reports(Json{{"expert", 5}, {"symbol", true}, {"after", 1}, {"limit", 100}}),
                  "matched"),
            60);
  // The shortened timestamp works as a lower bound: in text order "2024-05-01T10:55:00+00:00"
  // sorts after its own prefix, so r55 to r59 remain.
  EXPECT_EQ(count(handle_search_reports(Json{{"after", "2024-05-01T10:55"}, {"timeframe", "M5"}}), "matched"), 5);
}

TEST_F(ReportToolsTest, AnswersWhenTheDatabaseCannotBeOpened) {
  // A regular file stands where a parent folder is needed, so creating the home below it fails
  // with "Not a directory".
  write_file(path_join(dir(), "plainfile"), "x");
  set_home(path_join(dir(), "plainfile/home"));
  // Listing turns the failure into an error result with its own "DB error: " prefix. Search and
  // history let the error leave the handler, which is why error_of is given the function and its
  // arguments instead of a result.
  EXPECT_EQ(text_of(handle_list_reports(Json::object()), true), "DB error: Not a directory (os error 20)");
  EXPECT_EQ(error_of(handle_search_reports, Json::object()), "Not a directory (os error 20)");
  EXPECT_EQ(error_of(handle_get_history, Json::object()), "Not a directory (os error 20)");

  // A data folder holding something that is not a database.
  std::string home = path_join(dir(), "junk");
  create_dir_all(home);
  // The content must not be empty: SQLite accepts a zero-length file as a new database, whereas
  // 2048 bytes without its header are rejected.
  write_file(path_join(home, "reports.db"), std::string(2048, 'j'));
  set_home(home);
  EXPECT_EQ(text_of(handle_list_reports(Json::object()), true), "DB error: file is not a database");
  EXPECT_EQ(error_of(handle_search_reports, Json::object()), "file is not a database");
  EXPECT_EQ(error_of(handle_get_history, Json::object()), "file is not a database");
}

TEST_F(ReportToolsTest, UnreadableRowsAreLeftOutButCounted) {
  register_two_runs();
  // A row whose leverage was written as a fraction cannot be mapped.
  storage::Connection(db_path(), SQLITE_OPEN_READWRITE).execute_batch(
      "UPDATE reports SET leverage = 0.5 WHERE id = 'b'");
  // One unmappable row costs just that row: "b" is missing from the list and from "returned" (1),
  // yet "total" stays 2.
  EXPECT_EQ(text_of(handle_list_reports(Json::object())),
            std::string(R"({"reports":[)") + kListRowA + R"(],"returned":1,"total":2})");
}

// Through the built server, as a client sees the answers.
TEST_F(ReportToolsTest, EndToEndThroughTheServer) {
  write_file(path_join(dir(), "plainfile"), "x");
  std::string input = path_join(dir(), "requests.jsonl");
  write_file(input,
             R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"
             "\n"
             R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"list_reports","arguments":{}}})"
             "\n"
             R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"get_history","arguments":{}}})"
             "\n");
  // Runs one server session on the given home and returns its parsed answers in order, so index 0
  // is the initialize answer and index 1 the listing.
  auto run = [&](const std::string& home) {
    ProcessOptions options;
    options.env = {{"PELLOX_HOME", home}};
    options.timeout = std::chrono::seconds(20);
    // The binary and input path are passed as $0 and $1, so spaces in them need no extra quoting.
    // With exec the server replaces the shell, and the exit status seen here is its own.
    ProcessOutput out = run_capture({"/bin/sh", "-c", "exec \"$0\" < \"$1\"", PELLONEX_BINARY, input}, options);
    EXPECT_TRUE(out.success()) << out.err;
    std::vector<Json> responses;
    for (auto line : lines(out.out))
      if (!line.empty()) responses.push_back(Json::parse(line));
    // ASSERT macros need a function returning void, so the lambda can only EXPECT. The callers
    // assert the size again before indexing.
    EXPECT_EQ(responses.size(), 3u) << out.out;
    return responses;
  };
  auto ok = run(path_join(dir(), "home"));
  ASSERT_EQ(ok.size(), 3u);
  EXPECT_EQ(text_of(ok[1].at("result")), R"({"reports":[],"returned":0,"total":0})");
  EXPECT_TRUE(is_regular_file(path_join(dir(), "home/reports.db")));

  auto failing = run(path_join(dir(), "plainfile/home"));
  ASSERT_EQ(failing.size(), 3u);
  EXPECT_EQ(text_of(failing[1].at("result"), true), "DB error: Not a directory (os error 20)");
  // The server adds "Tool execution failed: " to an error that left the handler, as with history,
  // while the listing's own message above passes unchanged.
  EXPECT_EQ(text_of(failing[2].at("result"), true), "Tool execution failed: Not a directory (os error 20)");
}

// A registry with one page overwritten, as a client sees it: the listing
// that reaches the page answers a database error instead of the rows before
// it with the full "total".
TEST(ReportToolsEndToEnd, ADamagedRegistryAnswersADatabaseErrorNotAPartialList) {
  pellonex::testing::Server server;
  ReportDb registry(path_join(server.home().path(), "reports.db"));
  registry.init();
  std::vector<ReportEntry> runs;
  // The rows have to spread over many pages so that a middle one can be damaged. Times rise by a
  // second per row: run2999 is stamped 00:49:59 and is the newest.
  for (int i = 0; i < 3000; ++i)
    runs.push_back(make_entry(fmt::format("run{:04}", i),
                              fmt::format("2024-06-01T{:02}:{:02}:{:02}+00:00", i / 3600, i / 60 % 60, i % 60)));
  insert_all(registry, runs);
  pellonex::testing::damage_reports_page(registry.path(), pellonex::testing::ReportsLeaf::middle);

  // A limit of 5000 exceeds the 3000 rows, so both listings must read through the damaged page.
  // The latest-report call needs just the newest run and should still succeed in the same session.
  auto r = server.run({pellonex::testing::initialize_line(1),
                       pellonex::testing::tool_call_line(2, "list_reports", Json{{"limit", 5000}}),
                       pellonex::testing::tool_call_line(3, "get_history", Json{{"limit", 5000}}),
                       pellonex::testing::tool_call_line(4, "get_latest_report", Json{{"include_chart", false}})});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto out = r.out_lines();
  ASSERT_EQ(out.size(), 4u) << r.out;
  auto result = [&](size_t i) { return read_json(out[i]).at("result"); };
  EXPECT_EQ(text_of(result(1), true), "DB error: database disk image is malformed");
  EXPECT_EQ(text_of(result(2), true), "Tool execution failed: database disk image is malformed");
  // The newest run does not sit on the damaged page.
  EXPECT_EQ(read_json(text_of(result(3))).at("report").at("id"), "run2999");
}

// A run as the pipeline registers it from a real tester report: its chart
// folder holds the tester's "<id>.png" and "<id>-hst.png", no "equity.png".
TEST(ReportToolsEndToEnd, TheTestersImageIsTheEquityChart) {
  pellonex::testing::Server server;
  const std::string id = "20240503_100000_Grid_EURUSD_M5_1";
  // write() gives back the path of the new file, and its parent is the chart folder to register.
  const std::string charts = *path_parent(server.home().write("charts/" + id + "/" + id + ".png", "PNG"));
  server.home().write("charts/" + id + "/" + id + "-hst.png", "HST");
  ReportDb registry(path_join(server.home().path(), "reports.db"));
  registry.init();
  ReportEntry e = make_entry(id, "2024-05-03T10:00:00+00:00");
  e.charts_dir = charts;
  registry.insert(e);

  auto r = server.run({pellonex::testing::initialize_line(1),
                       pellonex::testing::tool_call_line(2, "get_latest_report"),
                       pellonex::testing::tool_call_line(3, "get_report_by_id", Json{{"id", id}})});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto out = r.out_lines();
  ASSERT_EQ(out.size(), 3u) << r.out;
  // Both lookups, by newest and by id, must choose the same image. Answer 0 belongs to initialize
  // and is skipped.
  for (size_t i : {1u, 2u}) {
    // Parsed twice because the tool's JSON travels as a text string inside the JSON-RPC answer.
    const Json report = read_json(text_of(read_json(out[i]).at("result"))).at("report");
    // "UE5H" is base64 for the bytes "PNG", which proves that "<id>.png" was read; the "-hst" file
    // holding "HST" would give "SFNU".
    EXPECT_EQ(report.at("equity_chart_base64"), "UE5H");
    EXPECT_EQ(report.at("equity_chart_format"), "png");
    EXPECT_FALSE(report.contains("equity_chart_error"));
  }
}

}  // namespace
}  // namespace pellonex::tools::handlers::reports
