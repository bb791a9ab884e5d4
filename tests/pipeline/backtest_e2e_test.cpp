// run_backtest, get_backtest_status, clean_cache and cache_status through the
// built server, driven over standard input as a client does, with a fake
// terminal under a fake Wine: the stand-ins of tests/fakes first on PATH,
// PELLOX_HOME, HOME and TMPDIR in scratch folders, and the pipeline's waits
// shortened by PELLONEX_TIME_SCALE.
#include "support/fs.h"
#include "support/paths.h"
#include "support/text.h"
#include "test_support/fake_terminal.h"
#include "test_support/scratch_dir.h"
#include "test_support/server_process.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <thread>

namespace pellonex::testing {
namespace {

// A hundredth of real time: the 20 s wait after the launch takes 0.2 s, the
// 30 s grace period 0.3 s, a 900 s time-out 9 s.
constexpr const char* kTimeScale = "0.01";

std::string fixture(std::string_view name) { return path_join(PELLONEX_TESTS_DIR "/fixtures/backtest", name); }

std::string read(const std::string& path) { return read_file(path); }

// One row of reports.db, by the sqlite3 C API, as column name -> text (or
// "NULL").
std::map<std::string, std::string> db_row(const std::string& db, const std::string& id) {
  std::map<std::string, std::string> row;
  sqlite3* conn = nullptr;
  if (sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(conn);
    return row;
  }
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(conn, "SELECT * FROM reports WHERE id = ?1", -1, &stmt, nullptr) == SQLITE_OK) {
    sqlite3_bind_text(stmt, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(stmt) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        const unsigned char* v = sqlite3_column_text(stmt, i);
        row[sqlite3_column_name(stmt, i)] =
            sqlite3_column_type(stmt, i) == SQLITE_NULL ? "NULL" : reinterpret_cast<const char*>(v);
      }
    }
  }
  sqlite3_finalize(stmt);
  sqlite3_close(conn);
  return row;
}

int db_count(const std::string& db) {
  sqlite3* conn = nullptr;
  int n = -1;
  if (sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(conn, "SELECT COUNT(*) FROM reports", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW)
      n = sqlite3_column_int(stmt, 0);
    sqlite3_finalize(stmt);
  }
  sqlite3_close(conn);
  return n;
}

class BacktestEndToEnd : public ::testing::Test {
 protected:
  BacktestEndToEnd() : expert(unique_name("E2eEA")) {
    term.set_report_fixture(fixture("tester_report.htm"));
  }
  ~BacktestEndToEnd() override {
    term.stop_all();
    remove_all("/tmp/mt5_compile_" + expert);  // the compiler's fixed staging place
  }

  // The configuration file the server reads at start-up.
  void write_config(const std::string& extra = "") {
    Config c = term.config();
    std::string text = "wine_executable: " + *c.wine_executable + "\nterminal_dir: " + *c.terminal_dir +
                       "\nexperts_dir: " + *c.experts_dir + "\ntester_profiles_dir: " + *c.tester_profiles_dir +
                       "\ntester_cache_dir: " + *c.tester_cache_dir + "\n" + extra;
    server.home().write("config/pellonex.yaml", text);
  }

  RunOptions options() const {
    RunOptions o = server.options();
    const char* path = std::getenv("PATH");
    o.env.emplace_back("PATH", fakes_dir() + ":" + (path ? path : "/usr/bin:/bin"));
    o.env.emplace_back("HOME", home / "");
    o.env.emplace_back("TMPDIR", term.temp_dir());
    o.env.emplace_back("PELLONEX_TIME_SCALE", kTimeScale);
    for (const auto& kv : term.env()) o.env.push_back(kv);
    o.cwd = work.path();
    o.timeout = std::chrono::seconds(60);
    return o;
  }

  // The tool's result object of one call in a fresh session.
  Json call(std::string_view tool, const Json& args) {
    ProcessResult r = server.run({initialize_line(1), tool_call_line(2, tool, args)}, options());
    last_log = r.err;
    std::vector<std::string> lines = r.out_lines();
    if (lines.size() != 2) {
      ADD_FAILURE() << "no answer; stderr:\n" << r.err;
      return Json::object();
    }
    return Json::parse(lines[1])["result"];
  }
  static Json inner(const Json& result) { return Json::parse(result["content"][0]["text"].get<std::string>()); }
  static std::string text(const Json& result) { return result["content"][0]["text"].get<std::string>(); }

  Json base_args() const {
    return {{"expert", expert}, {"symbol", "EURUSD"}, {"from_date", "2024.01.01"}, {"to_date", "2024.01.31"}};
  }
  std::string reports_dir() const { return server.home().path() + "/reports"; }
  std::vector<std::string> report_folders() const {
    std::vector<std::string> out;
    if (!is_directory(reports_dir())) return out;
    for (const DirEntry& e : list_dir(reports_dir())) out.push_back(e.path);
    return out;
  }

  FakeTerminal term;
  Server server;
  ScratchDir home{"e2e-home"};
  ScratchDir work{"e2e-cwd"};
  std::string expert;
  std::string last_log;
};

TEST_F(BacktestEndToEnd, FailuresAreReportedAndMarkedInProgressLog) {
  write_config();
  struct Case {
    const char* name;
    std::string source;
    const char* mode;
    Json extra;
    std::string error;
    const char* stage;  // the marker before the FAILED line
  } cases[] = {
      {"compile error", "// FAKE_COMPILE_ERROR\n", "report", Json::object(),
       "Tool execution failed: Compilation failed: " + expert + ".mq5(12,5) : error 256: 'undefined_thing' - "
           "undeclared identifier; " + expert + ".mq5(20,1) : error 149: '}' - unexpected token; Result: 2 errors, 0 "
           "warnings, 61 msec elapsed",
       "COMPILE"},
      {"no report", "// fine\n", "no_report", Json::object(),
       "Tool execution failed: MT5 exited without producing a report. The backtest may have been stopped "
       "mid-way or failed to start.",
       "BACKTEST"},
      {"time-out", "// fine\n", "hang", Json{{"timeout", 45}},
       "Tool execution failed: Timeout: no report after 45 seconds", "BACKTEST"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    term.set_mode(c.mode).set("FAKE_MT5_HANG_SECONDS", "20");
    term.add_expert(expert, c.source);
    std::vector<std::string> before = report_folders();
    Json args = base_args();
    for (auto& [k, v] : c.extra.items()) args[k] = v;
    Json result = call("run_backtest", args);
    EXPECT_EQ(result["isError"], true);
    EXPECT_EQ(text(result), c.error);
    std::vector<std::string> after = report_folders();
    ASSERT_EQ(after.size(), before.size() + 1);
    std::string dir;
    for (const std::string& f : after)
      if (std::find(before.begin(), before.end(), f) == before.end()) dir = f;
    const std::string log = read(dir + "/progress.log");
    std::vector<std::string_view> progress = lines(log);
    ASSERT_EQ(progress.size(), 2u) << log;
    EXPECT_TRUE(starts_with(progress[0], std::string(c.stage) + " "));
    EXPECT_TRUE(starts_with(progress[1], "FAILED "));
    EXPECT_TRUE(ends_with(progress[1], c.error.substr(std::string("Tool execution failed: ").size())));
    EXPECT_EQ(inner(call("get_backtest_status", {{"report_dir", dir}}))["status"], "failed");
    term.stop_all();
    // One second apart, so the next run gets a report folder of its own.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  }
  EXPECT_EQ(db_count(server.home().path() + "/reports.db"), -1) << "no run was registered";
}

TEST_F(BacktestEndToEnd, CacheToolsOverTheTestersCacheFolder) {
  write_config();
  const std::string cache = *term.config().tester_cache_dir;
  create_dir_all(cache + "/EURUSD/2024");
  write_file(cache + "/EURUSD/a.tst", std::string(300, 'x'));
  write_file(cache + "/EURUSD/2024/b.tst", std::string(40, 'x'));
  write_file(cache + "/keep.log", std::string(5, 'x'));

  Json status = inner(call("cache_status", Json::object()));
  EXPECT_EQ(status["cache_dir"], cache);
  EXPECT_EQ(status["total_bytes"], 305);
  EXPECT_EQ(status["symbols"], (Json{*path_file_name(cache), "EURUSD", "2024"}));

  EXPECT_EQ(inner(call("clean_cache", {{"dry_run", true}})),
            (Json{{"bytes_freed", 340}, {"dry_run", true}, {"success", true}}));
  EXPECT_TRUE(path_exists(cache + "/EURUSD/2024/b.tst"));
  EXPECT_EQ(inner(call("clean_cache", Json::object())),
            (Json{{"bytes_freed", 340}, {"dry_run", false}, {"success", true}}));
  EXPECT_FALSE(path_exists(cache + "/EURUSD/a.tst"));
  EXPECT_FALSE(path_exists(cache + "/EURUSD/2024/b.tst"));
  EXPECT_TRUE(path_exists(cache + "/keep.log"));
  EXPECT_EQ(inner(call("cache_status", Json::object()))["total_bytes"], 5);
}

}  // namespace
}  // namespace pellonex::testing
