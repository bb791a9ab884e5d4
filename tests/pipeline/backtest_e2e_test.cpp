// run_backtest, get_backtest_status, clean_cache and cache_status through the
// built server, driven over standard input as a client does, with a fake
// terminal under a fake Wine: the stand-ins of tests/fakes first on PATH,
// PELLOX_HOME, HOME and TMPDIR in scratch folders, and the pipeline's waits
// shortened by PELLONEX_TIME_SCALE.
#include "storage/report_db.h"
#include "support/file_lock.h"
#include "support/fs.h"
#include "support/paths.h"
#include "support/text.h"
#include "support/time.h"
#include "test_support/fake_terminal.h"
#include "test_support/scratch_dir.h"
#include "test_support/server_process.h"
#include "test_support/tcp_session.h"
#include "test_support/tester_report.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <atomic>
#include <thread>
#include <variant>

namespace pellonex::testing {
namespace {

// A fiftieth of real time: the 20 s wait after the launch takes 0.4 s, the
// 30 s grace period 0.6 s (time enough for the fake terminal to show up on a
// busy machine), a 900 s time-out 18 s.
constexpr const char* kTimeScale = "0.02";
// The time-out of a run whose terminal waits at its gate: a minute of real
// time at that scale, far more than a test takes to open the gate.
constexpr int kGatedTimeout = 3000;

std::string fixture(std::string_view name) { return path_join(PELLONEX_TESTS_DIR "/fixtures/backtest", name); }

std::string read(const std::string& path) { return read_file(path); }

// One row of reports.db, by the sqlite3 C API, as column name -> text (or
// "NULL").
std::map<std::string, std::string> db_row(const std::string& db, const std::string& id) {
  // An empty map stands for a database that cannot be opened, a query that fails or an id that is
  // not there, so callers that index it should first check that it is not empty. Opening read-only
  // keeps the check from creating a database.
  std::map<std::string, std::string> row;
  sqlite3* conn = nullptr;
  if (sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // SQLite usually hands out a connection even when opening fails, and it still has to be
    // closed.
    sqlite3_close(conn);
    return row;
  }
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(conn, "SELECT * FROM reports WHERE id = ?1", -1, &stmt, nullptr) == SQLITE_OK) {
    sqlite3_bind_text(stmt, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(stmt) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        const unsigned char* v = sqlite3_column_text(stmt, i);
        // A NULL column gives a null pointer, from which no std::string may be built, so it is
        // stored as the word NULL. A column holding that very text would look the same.
        row[sqlite3_column_name(stmt, i)] =
            sqlite3_column_type(stmt, i) == SQLITE_NULL ? "NULL" : reinterpret_cast<const char*>(v);
      }
    }
  }
  // The statement goes before the connection, since sqlite3_close refuses to close one that still
  // has statements. Finalizing a null statement does nothing, which covers a failed prepare.
  sqlite3_finalize(stmt);
  sqlite3_close(conn);
  return row;
}

int db_count(const std::string& db) {
  sqlite3* conn = nullptr;
  // Stays -1 when the database cannot be opened or has no reports table. Tests rely on the
  // difference from 0, which means that the registry exists and holds no run.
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
  BacktestEndToEnd() : expert(unique_name("E2eEA")), staging(expert) {
    term.set_report_fixture(fixture("tester_report.htm"));
  }
  ~BacktestEndToEnd() override { term.stop_all(); }

  // The configuration file the server reads at start-up.
  void write_config(const std::string& extra = "") { write_config_of(server, term, extra); }
  static void write_config_of(const Server& to, const FakeTerminal& of, const std::string& extra = "") {
    Config c = of.config();
    std::string text = "wine_executable: " + *c.wine_executable + "\nterminal_dir: " + *c.terminal_dir +
                       "\nexperts_dir: " + *c.experts_dir + "\ntester_profiles_dir: " + *c.tester_profiles_dir +
                       "\ntester_cache_dir: " + *c.tester_cache_dir + "\n" + extra;
    to.home().write("config/pellonex.yaml", text);
  }

  RunOptions options() const { return options_of(server, term); }
  // The options of a server with its own configuration for its own
  // terminal, run by the same user as every other server of the test.
  RunOptions options_of(const Server& of, const FakeTerminal& with) const {
    RunOptions o = of.options();
    const char* path = std::getenv("PATH");
    o.env.emplace_back("PATH", fakes_dir() + ":" + (path ? path : "/usr/bin:/bin"));
    // Every server of the test is one user: one HOME, in place of the one
    // of server.options() (a child given both would see the first).
    std::erase_if(o.env, [](const auto& kv) { return kv.first == "HOME"; });
    o.env.emplace_back("HOME", home / "");
    o.env.emplace_back("TMPDIR", with.temp_dir());
    o.env.emplace_back("PELLONEX_TIME_SCALE", time_scale);
    for (const auto& kv : with.env()) o.env.push_back(kv);
    for (const auto& kv : extra_env) o.env.push_back(kv);
    o.cwd = work.path();
    o.timeout = std::chrono::seconds(60);
    return o;
  }

  // The tool's result object of one call in a fresh session.
  Json call(std::string_view tool, const Json& args) { return call_on(server, options(), tool, args); }
  Json call_on(const Server& on, const RunOptions& with, std::string_view tool, const Json& args) {
    ProcessResult r = on.run({initialize_line(1), tool_call_line(2, tool, args)}, with);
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
  // run_backtest without compiling, under a time-out that a terminal waiting
  // at its gate never reaches.
  Json gated_args() const {
    Json args = base_args();
    args["skip_compile"] = true;
    args["timeout"] = kGatedTimeout;
    return args;
  }
  // run_optimization of the expert with the sweep `set_file`.
  Json optimization_args(const std::string& set_file) const {
    return {{"expert", expert}, {"set_file", set_file}, {"from_date", "2024.01.01"}, {"to_date", "2024.03.31"}};
  }
  // The result of run_backtest without compiling, with `extra` arguments.
  Json run_uncompiled(const Json& extra) {
    Json args = base_args();
    args["skip_compile"] = true;
    for (const auto& [key, value] : extra.items()) args[key] = value;
    return call("run_backtest", args);
  }
  std::string reports_dir() const { return server.home().path() + "/reports"; }
  std::string db_path() const { return server.home().path() + "/reports.db"; }

  // A report in the real shape with `trades` trades (twice as many deals
  // and the balance row), long enough that half of it holds the summary and
  // some deals.
  std::string long_report(int trades = 120) const {
    std::vector<ReportRow> rows = {{"2024.01.02 00:00:00", "1", "", "balance", "", "", "", "", "0.00", "0.00",
                                    "10 000.00", "10 000.00", ""}};
    for (int i = 0; i < trades; ++i) {
      const std::string n = std::to_string(2 + 2 * i), m = std::to_string(3 + 2 * i);
      rows.push_back({"2024.01.03 10:00:00", n, "EURUSD", "buy", "in", "0.10", "1.10000", n, "0.00", "0.00", "0.00",
                      "10 000.00", ""});
      rows.push_back({"2024.01.03 11:00:00", m, "EURUSD", "sell", "out", "0.10", "1.10100", m, "0.00", "0.00",
                      "10.00", "10 010.00", ""});
    }
    ReportSummary summary;
    summary.total_trades = std::to_string(trades);
    return work.write(fmt::format("long_report_{}.htm", trades), real_shape_bytes(tester_report_html(summary, rows)));
  }

  // A session of its own whose run_backtest has been sent; its answer is
  // read with read_line.
  std::unique_ptr<ServerSession> start_run(const Json& args) {
    auto session = std::make_unique<ServerSession>(server_binary(), options());
    EXPECT_TRUE(session->send(initialize_line(1)));
    EXPECT_TRUE(session->read_line());
    EXPECT_TRUE(session->send(tool_call_line(2, "run_backtest", args)));
    return session;
  }
  // Until a fake terminal of this prefix runs: the run that launched it is
  // then polling for its report, holding the terminal.
  bool wait_for_running_terminal() const {
    for (int i = 0; i < 1000; ++i) {
      if (!term.running_terminals().empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  size_t terminal_launches() const {
    size_t n = 0;
    for (const WineCall& c : term.wine_calls()) n += c.program.find("terminal64.exe") != std::string::npos;
    return n;
  }
  static Json answer_of(ServerSession& session) {
    std::optional<std::string> line = session.read_line(std::chrono::seconds(60));
    if (!line) {
      ADD_FAILURE() << "no answer; stderr:\n" << session.err();
      return Json::object();
    }
    return Json::parse(*line)["result"];
  }
  // The user's backtest lock, in the per-user folder of the servers' HOME.
  std::string lock_path() const { return home / ".config/pellonex/pellox_backtest.lock"; }
  // The pre-check answer of a run refused while another holds the lock.
  static Json busy_answer(const std::string& running_id, const std::string& running_dir) {
    return {{"error", "Another backtest is running: " + running_id + "."},
            {"hint",
             "One backtest runs at a time for a user: each one stops every terminal of the user before it launches "
             "its own. Follow the running one with get_backtest_status and start this one once it has ended."},
            {"pre_check", "terminal_busy"},
            {"running_report_dir", running_dir}};
  }
  // The report folder of the run with this model (each run of a test gets
  // a model of its own), once it exists; empty after a while without.
  std::string run_dir(int model) const {
    for (int i = 0; i < 1000; ++i) {
      for (const std::string& f : report_folders())
        if (ends_with(f, "_M5_" + std::to_string(model))) return f;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
  }
  // The runs' .set copies in the tester profiles folder.
  std::vector<std::string> set_copies() const {
    std::vector<std::string> out;
    for (const std::string& name : names_in_or_none(*term.config().tester_profiles_dir))
      if (starts_with(name, "pellox_") && name != "pellox_mine.set") out.push_back(name);
    return out;
  }
  static std::vector<std::string> names_in_or_none(const std::string& folder) {
    return is_directory(folder) ? names_in(folder) : std::vector<std::string>{};
  }
  // Until `done` holds, for at most about ten seconds.
  static bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 1000; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
  }
  // A process that has ended (a zombie no one reaps counts as ended).
  static bool process_gone(int pid) {
    if (::kill(pid, 0) != 0) return true;
    RunOptions o;
    o.args = {"-o", "stat=", "-p", std::to_string(pid)};
    const ProcessResult ps = run_process("/bin/ps", o);
    return trim(ps.out).empty() || trim(ps.out)[0] == 'Z';
  }
  // A report folder as a run whose server was killed at the BACKTEST stage
  // leaves it: its progress.log at that marker, its own lock left unheld.
  std::string dead_run_folder(const std::string& id) const {
    const std::string dir = path_join(reports_dir(), id);
    create_dir_all(dir);
    write_file(dir + "/progress.log", "BACKTEST 2024-01-05T14:30:12Z\n");
    write_file(dir + "/run.lock", "");
    return dir;
  }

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
  CompileStaging staging;  // what a run's compile leaves if it does not remove it
  std::string last_log;
  std::string time_scale = kTimeScale;
  Env extra_env;  // added to every server's environment
};

TEST_F(BacktestEndToEnd, ACompleteRunLeavesItsFilesItsRowAndCleansUp) {
  write_config("backtest_currency: EUR\n");
  term.add_expert(expert, "// a clean expert\n");
  const std::string stale = path_join(term.experts_dir(), expert + ".ex5");
  write_file(stale, "STALE BUILD");
  const std::string set_file = work.write("params.set", "Lots=0.1\nTP=50||10||10||100||Y\n");
  const std::string cache_file = term.root() + "/prefix/drive_c/Program Files/MetaTrader 5/Tester/cache/EURUSD.tst";
  create_dir_all(*path_parent(cache_file));
  write_file(cache_file, "cache");
  const std::string tester_set = path_join(*term.config().tester_profiles_dir, expert + ".set");
  create_dir_all(*path_parent(tester_set));
  write_file(tester_set, "old");

  Json args = base_args();
  args["set_file"] = set_file;
  args["deposit"] = 5000;
  args["leverage"] = 100;
  Json result = call("run_backtest", args);
  ASSERT_EQ(result["isError"], false) << dump_compact(result) << "\n" << last_log;
  Json answer = inner(result);
  EXPECT_EQ(answer["message"], "Backtest completed successfully");
  EXPECT_EQ(answer["success"], true);
  EXPECT_TRUE(answer["duration_seconds"].is_number_integer());
  const std::string dir = answer["report_dir"];
  const std::string id = *path_file_name(dir);
  EXPECT_EQ(dir, reports_dir() + "/" + id);
  EXPECT_TRUE(ends_with(id, "_" + expert + "_EURUSD_M5_0")) << id;

  // The report folder.
  EXPECT_TRUE(starts_with(read(dir + "/progress.log"), "DONE ")) << read(dir + "/progress.log");
  for (const char* f : {"metrics.json", "deals.json", "deals.csv", "analysis.json", "pipeline_metadata.json"})
    EXPECT_TRUE(is_regular_file(dir + "/" + f)) << f;
  EXPECT_EQ(read(dir + "/set_snapshot.set"), read(set_file));
  Json metrics = Json::parse(read(dir + "/metrics.json"));
  EXPECT_EQ(metrics["total_trades"], 3);
  Json meta = OrderedJson::parse(read(dir + "/pipeline_metadata.json"));
  EXPECT_EQ(meta["expert"], expert);
  EXPECT_EQ(meta["deposit"], 5000.0);
  EXPECT_EQ(meta["leverage"], 100);
  EXPECT_EQ(meta["currency"], "EUR");
  EXPECT_EQ(meta["set_file"], set_file);
  EXPECT_EQ(meta["files"]["analysis"], dir + "/analysis.json");
  Json analysis = OrderedJson::parse(read(dir + "/analysis.json"));
  EXPECT_TRUE(analysis.contains("monthly") && analysis.contains("concurrent_peak"));

  // The registry row.
  auto row = db_row(server.home().path() + "/reports.db", id);
  ASSERT_FALSE(row.empty()) << last_log;
  EXPECT_EQ(row["expert"], expert);
  EXPECT_EQ(row["symbol"], "EURUSD");
  EXPECT_EQ(row["from_date"], "2024.01.01");
  EXPECT_EQ(row["report_dir"], dir);
  EXPECT_EQ(row["set_file_original"], set_file);
  EXPECT_EQ(row["set_snapshot_path"], dir + "/set_snapshot.set");
  EXPECT_EQ(row["total_trades"], "3");
  EXPECT_EQ(row["currency"], "EUR");
  EXPECT_EQ(row["leverage"], "100");
  EXPECT_EQ(row["notes"], "NULL");

  // The charts moved to the chart folder, the tester report gone.
  const std::string charts = term.temp_dir() + "/pellonex/charts/" + id;
  EXPECT_EQ(row["charts_dir"], charts);
  EXPECT_TRUE(is_regular_file(charts + "/" + id + ".png"));
  EXPECT_TRUE(is_regular_file(charts + "/" + id + "-hst.png"));
  EXPECT_FALSE(path_exists(term.report_path(id)));
  EXPECT_FALSE(path_exists(term.reports_dir() + "/" + id + ".png"));

  // The terminal's side: the fresh build installed where the tester looks,
  // the cache and the tester's old .set gone, the INI naming this run.
  EXPECT_TRUE(starts_with(read(stale), "FAKE-EX5 " + expert)) << read(stale);
  EXPECT_TRUE(staging.roots().empty()) << "the run's compile staging is removed once the build is installed";
  EXPECT_FALSE(path_exists(cache_file));
  EXPECT_FALSE(path_exists(tester_set));
  std::string ini = read(term.tester_ini_path());
  EXPECT_NE(ini.find("Report=reports\\" + id + ".htm\n"), std::string::npos) << ini;
  // The .set went to the tester as a copy of the run's own, gone with the run.
  EXPECT_NE(ini.find("ExpertParameters=pellox_" + id + ".set\n"), std::string::npos) << ini;
  EXPECT_EQ(term.loaded_set_file(), utf16le_with_bom(read(set_file)));
  EXPECT_TRUE(names_in(*term.config().tester_profiles_dir).empty());

  Json status = inner(call("get_backtest_status", {{"report_dir", dir}}));
  EXPECT_EQ(status["status"], "completed");
}

TEST_F(BacktestEndToEnd, SkipFlagsDropCompileCleanAndAnalysis) {
  write_config();
  // Compiling this source would make the run fail, so a successful run already shows that the
  // compile step was left out.
  term.add_expert(expert, "// FAKE_COMPILE_ERROR would fail if it were compiled\n");
  const std::string cache_file = *term.config().tester_cache_dir + "/EURUSD.tst";
  create_dir_all(*path_parent(cache_file));
  write_file(cache_file, "cache");
  Json args = base_args();
  args["skip_compile"] = true;
  args["skip_clean"] = true;
  args["skip_analyze"] = true;
  Json result = call("run_backtest", args);
  ASSERT_EQ(result["isError"], false) << dump_compact(result) << "\n" << last_log;
  const std::string dir = inner(result)["report_dir"];
  EXPECT_FALSE(path_exists(dir + "/analysis.json"));
  EXPECT_TRUE(path_exists(dir + "/metrics.json"));
  // The metadata lists the path of the analysis even when that step was skipped and the file does
  // not exist.
  EXPECT_EQ(Json::parse(read(dir + "/pipeline_metadata.json"))["files"]["analysis"], dir + "/analysis.json");
  EXPECT_TRUE(path_exists(cache_file));
  // No compiler was started at all, which is stronger than a compile whose result was ignored.
  for (const WineCall& c : term.wine_calls()) EXPECT_EQ(c.program.find("MetaEditor"), std::string::npos);
  EXPECT_EQ(db_count(server.home().path() + "/reports.db"), 1);
  // Without a currency setting the metadata says USD and the row none.
  EXPECT_EQ(Json::parse(read(dir + "/pipeline_metadata.json"))["currency"], "USD");
  EXPECT_EQ(db_row(server.home().path() + "/reports.db", *path_file_name(dir))["currency"], "NULL");
}

TEST_F(BacktestEndToEnd, StatusWhileTheTerminalRunsAndAfterwards) {
  write_config();
  term.add_expert(expert, "// fine\n");
  // The delayed report keeps the run going long enough for a second server to be asked about it.
  term.set_mode("late").set_delay_seconds(2);
  // The session is kept open by hand because call() returns only after the server has answered.
  // The status questions below go to other server processes meanwhile.
  ServerSession running(server_binary(), options());
  ASSERT_TRUE(running.send(initialize_line(1)));
  ASSERT_TRUE(running.read_line());
  Json args = base_args();
  args["skip_compile"] = true;
  ASSERT_TRUE(running.send(tool_call_line(2, "run_backtest", args)));

  // The run's folder appears at once; the terminal takes its time.
  std::string dir;
  // The folder's name holds a time stamp that the test cannot know, so it is taken from the
  // listing. The loop looks up to 200 times, 10 ms apart, which is about two seconds.
  for (int i = 0; i < 200 && dir.empty(); ++i) {
    std::vector<std::string> folders = report_folders();
    if (!folders.empty()) dir = folders.front();
    else std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(dir.empty());
  // The whole object is compared, so a running backtest is reported with these three members and
  // no others.
  EXPECT_EQ(inner(call("get_backtest_status", {{"report_dir", dir}})),
            (Json{{"report_dir", dir}, {"status", "running"}, {"success", true}}));

  std::optional<std::string> answer = running.read_line(std::chrono::seconds(60));
  ASSERT_TRUE(answer) << running.err();
  Json result = Json::parse(*answer)["result"];
  EXPECT_EQ(result["isError"], false) << *answer;
  // The finished run must name the folder that was already there while it was running.
  EXPECT_EQ(inner(result)["report_dir"], dir);
  EXPECT_EQ(inner(call("get_backtest_status", {{"report_dir", dir}}))["status"], "completed");
}

TEST_F(BacktestEndToEnd, AFallbackReportIsTakenOnceTheTerminalHasGone) {
  write_config();
  // A registry that cannot be opened costs the run only a warning.
  create_dir_all(server.home().path() + "/reports.db");
  term.add_expert(expert, "// fine\n");
  // The terminal writes its report under another name and exits: after the
  // grace period the newest report file since the launch is taken.
  term.set_report_extension("_renamed.htm");
  Json result = call("run_backtest", base_args());
  ASSERT_EQ(result["isError"], false) << dump_compact(result) << "\n" << last_log;
  const std::string dir = inner(result)["report_dir"];
  const std::string id = *path_file_name(dir);
  // The log line shows that the report was found by the fallback and not under its expected name,
  // which the check of the metrics alone could not tell.
  EXPECT_NE(last_log.find("poll: MT5 exited, found fallback report"), std::string::npos) << last_log;
  EXPECT_EQ(Json::parse(read(dir + "/metrics.json"))["total_trades"], 3);
  // A fallback report is treated like an expected one: it is removed after extraction, and its
  // charts go to the folder named after the run's id.
  EXPECT_FALSE(path_exists(term.reports_dir() + "/" + id + "_renamed.htm"));
  EXPECT_TRUE(is_regular_file(term.temp_dir() + "/pellonex/charts/" + id + "/" + id + ".png"));
  EXPECT_NE(last_log.find("Failed to init report DB: "), std::string::npos) << last_log;
  EXPECT_TRUE(starts_with(inner(result)["warning"].get<std::string>(),
                          "The run was not registered in the report database: "))
      << dump_compact(result);
}

TEST_F(BacktestEndToEnd, FailuresAreReportedAndMarkedInProgressLog) {
  write_config();
  // The report of a terminal set to Japanese, in the real shape.
  const std::string japanese = work.write(
      "japanese.htm", real_shape_bytes(in_japanese(tester_report_html({}, pellonex::testing::japanese_deal_rows()))));
  std::vector<std::string> columns = kTesterDealColumns;
  columns.erase(std::find(columns.begin(), columns.end(), "Swap"));
  const std::string without_swap = work.write(
      "without_swap.htm", real_shape_bytes(tester_report_html({}, pellonex::testing::japanese_deal_rows(), columns)));
  struct Case {
    const char* name;
    std::string source;
    const char* mode;
    Json extra;
    std::string error;
    const char* stage;  // the marker before the FAILED line
    std::string report = fixture("tester_report.htm");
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
      // Not compiled: MetaEditor's share of the 900 ms would make the case
      // depend on how loaded the machine is.
      {"time-out", "// fine\n", "hang", Json{{"timeout", 45}, {"skip_compile", true}},
       "Tool execution failed: Timeout: no report after 45 seconds", "BACKTEST"},
      // MetaEditor gets the run's time-out too (45 s of run time is 900 ms
      // at this scale).
      {"compile time-out", "// FAKE_COMPILE_HANG\n", "report", Json{{"timeout", 45}},
       "Tool execution failed: Compilation timed out: MetaEditor did not finish within 900 ms and was stopped",
       "COMPILE"},
      {"a deal table without its Swap column", "// fine\n", "report", Json::object(),
       "Tool execution failed: Tester report's deal table lacks the column Swap; its header row reads: Time, Deal, "
       "Symbol, Type, Direction, Volume, Price, Order, Commission, Profit, Balance, Comment",
       "EXTRACT", without_swap},
      {"a report in Japanese", "// fine\n", "report", Json::object(),
       "Tool execution failed: Tester report is not in English: none of its labels are the English ones the server "
       "reads. The terminal's language must be English for the server to read its reports: switch the terminal to "
       "English and run the backtest again",
       "EXTRACT", japanese},
  };
  int model = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    term.set_mode(c.mode).set("FAKE_MT5_HANG_SECONDS", "20").set_report_fixture(c.report);
    term.add_expert(expert, c.source);
    std::vector<std::string> before = report_folders();
    Json args = base_args();
    args["model"] = model++;  // a report folder of its own, within the same second too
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
    // No run leaves its terminal running: a timed-out one stops what it launched.
    EXPECT_TRUE(term.wait_until_stopped(std::chrono::seconds(5)));
    term.stop_all();
  }
  EXPECT_EQ(db_count(server.home().path() + "/reports.db"), -1) << "no run was registered";
}

TEST_F(BacktestEndToEnd, ARunThatCannotBeRegisteredSucceedsWithAWarning) {
  write_config();
  term.add_expert(expert, "// fine\n");
  // A registry that opens but refuses every new row.
  const std::string db = server.home().path() + "/reports.db";
  // The table has to exist before a trigger can be put on it, so the schema is created first
  // through the server's own class.
  ReportDb(db).init();
  sqlite3* conn = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &conn), SQLITE_OK);
  // The trigger aborts every INSERT while opening and reading still work. This makes the run fail
  // at the insert itself, later than a registry that cannot even be opened.
  ASSERT_EQ(sqlite3_exec(conn,
                         "CREATE TRIGGER refuse BEFORE INSERT ON reports BEGIN "
                         "SELECT RAISE(ABORT, 'the registry takes no new rows'); END;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(conn);

  Json result = call("run_backtest", base_args());
  ASSERT_EQ(result["isError"], false) << dump_compact(result) << "\n" << last_log;
  Json answer = inner(result);
  EXPECT_EQ(answer["success"], true);
  EXPECT_EQ(answer["message"], "Backtest completed successfully");
  const std::string warning = answer["warning"];
  EXPECT_TRUE(starts_with(warning, "The run was not registered in the report database: ")) << warning;
  EXPECT_NE(warning.find("the registry takes no new rows"), std::string::npos) << warning;
  EXPECT_NE(last_log.find("Failed to register report in DB: "), std::string::npos) << last_log;
  // The run's files are all there.
  const std::string dir = answer["report_dir"];
  for (const char* f : {"metrics.json", "deals.json", "deals.csv", "analysis.json", "pipeline_metadata.json"})
    EXPECT_TRUE(is_regular_file(dir + "/" + f)) << f;
  // The count is 0 and not -1: the table is there, and the refused row is not in it.
  EXPECT_EQ(db_count(db), 0);

  // A run that is registered answers without a warning.
  ASSERT_EQ(sqlite3_open(db.c_str(), &conn), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(conn, "DROP TRIGGER refuse", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(conn);
  Json args = base_args();
  // Another model gives the second run its own id, even if it starts within the same second as the
  // first.
  args["model"] = 1;
  Json registered = inner(call("run_backtest", args));
  EXPECT_EQ(registered["success"], true) << dump_compact(registered);
  EXPECT_FALSE(registered.contains("warning")) << dump_compact(registered);
  EXPECT_EQ(db_count(db), 1);
}

TEST_F(BacktestEndToEnd, ARunWhoseReportFolderExistsIsRefusedAndChangesNothing) {
  write_config();
  term.add_expert(expert, "// fine\n");
  // Earlier runs of the same expert, symbol, timeframe and model own the
  // folder of every id this call can be given.
  const auto now = std::chrono::system_clock::now();
  std::vector<std::string> taken;
  // The id holds the second in which the run starts, which the test cannot fix in advance. The
  // loop makes 33 folders, from two seconds before now to thirty after, so the server may take up
  // to half a minute to get there and still meet a taken name.
  for (int s = -2; s <= 30; ++s) {
    const std::string id = format_utc(now + std::chrono::seconds(s), "%Y%m%d_%H%M%S") + "_" + expert + "_EURUSD_M5_0";
    const std::string dir = reports_dir() + "/" + id;
    create_dir_all(dir);
    write_file(dir + "/progress.log", "DONE 2024-01-05T14:30:12Z\n");
    write_file(dir + "/metrics.json", "the earlier run's metrics");
    taken.push_back(dir);
  }

  Json result = call("run_backtest", base_args());
  EXPECT_EQ(result["isError"], true);
  const std::string error = text(result);
  const std::string prefix = "Tool execution failed: Report folder ";
  const std::string suffix =
      " already exists: a run of the same expert, symbol, timeframe and model started in the same second. Start "
      "the run again a second later.";
  // Both ends must match before the cut below, because the length is computed by subtraction and
  // would wrap around on a shorter message.
  ASSERT_TRUE(starts_with(error, prefix) && ends_with(error, suffix)) << error;
  const std::string named = error.substr(prefix.size(), error.size() - prefix.size() - suffix.size());
  EXPECT_NE(std::find(taken.begin(), taken.end(), named), taken.end()) << named;

  for (const std::string& dir : taken) {
    // Exactly the two files written above, so the refused run neither added a file nor changed
    // one.
    EXPECT_EQ(list_dir(dir).size(), 2u) << dir;
    EXPECT_EQ(read(dir + "/progress.log"), "DONE 2024-01-05T14:30:12Z\n");
    EXPECT_EQ(read(dir + "/metrics.json"), "the earlier run's metrics");
  }
  EXPECT_EQ(report_folders().size(), taken.size());
  // The refusal comes before any program is started under Wine, so neither the expert's build nor
  // the terminal is touched.
  EXPECT_TRUE(term.wine_calls().empty()) << "nothing compiled or launched";
  EXPECT_EQ(db_count(server.home().path() + "/reports.db"), -1) << "nothing registered";
}

TEST_F(BacktestEndToEnd, AReportIsTakenOnlyOnceTheTerminalHasWrittenAllOfIt) {
  // Polls a fifth of real time apart (0.4 s), while the terminal writes its
  // report in place over several seconds, a piece every 0.05 s: the first
  // poll lands in the middle of the writing.
  time_scale = "0.2";
  write_config();
  term.add_expert(expert, "// fine\n");
  const std::string report = long_report();
  // 160 pieces with 0.05 s between them take about 8 seconds, some twenty polls at 0.4 s each.
  term.set_report_fixture(report).set("FAKE_MT5_WRITE_CHUNKS", "160").set("FAKE_MT5_WRITE_PAUSE", "0.05");
  Json args = base_args();
  args["skip_compile"] = true;
  Json result = call("run_backtest", args);
  ASSERT_EQ(result["isError"], false) << dump_compact(result) << "\n" << last_log;
  const std::string dir = inner(result)["report_dir"];
  // All deals of the 120 trades, two for each. The balance row is in the report but is not counted
  // as a deal, so it is 240 and not 241; a report taken halfway would give fewer.
  EXPECT_EQ(Json::parse(read(dir + "/deals.json")).size(), 240u);
  EXPECT_EQ(Json::parse(read(dir + "/metrics.json"))["total_trades"], 120);
  // Shows that a poll really did meet the unfinished file. Without it the test would also pass if
  // the writing had ended before the first look.
  EXPECT_NE(last_log.find("is still being written"), std::string::npos) << last_log;
}

TEST_F(BacktestEndToEnd, ARunWithoutTradesIsACompletedRun) {
  write_config();
  term.add_expert(expert, "// an expert that never trades\n");
  term.set_report_fixture(fixture("no_trades_report.htm"));
  Json result = call("run_backtest", base_args());
  ASSERT_EQ(result["isError"], false) << dump_compact(result) << "\n" << last_log;
  Json answer = inner(result);
  EXPECT_EQ(answer["message"], "Backtest completed successfully");
  EXPECT_FALSE(answer.contains("warning"));
  const std::string dir = answer["report_dir"];
  const std::string id = *path_file_name(dir);

  // The whole object is compared: without trades each figure is a plain zero, and none is missing
  // or null.
  EXPECT_EQ(Json::parse(read(dir + "/metrics.json")),
            (Json{{"net_profit", 0.0}, {"profit_factor", 0.0}, {"max_dd_pct", 0.0}, {"sharpe_ratio", 0.0},
                  {"total_trades", 0}, {"recovery_factor", 0.0}, {"win_rate_pct", 0.0}, {"gross_profit", 0.0},
                  {"gross_loss", 0.0}}));
  // An empty list and a header line, not missing files, so readers of the folder need no special
  // case for such a run.
  EXPECT_EQ(read(dir + "/deals.json"), "[]");
  EXPECT_EQ(lines(read(dir + "/deals.csv")).size(), 1u) << "the header alone";
  Json analysis = OrderedJson::parse(read(dir + "/analysis.json"));
  EXPECT_TRUE(analysis.contains("monthly") && analysis.contains("concurrent_peak"));
  EXPECT_EQ(Json::parse(read(dir + "/pipeline_metadata.json"))["expert"], expert);

  const std::string db = server.home().path() + "/reports.db";
  EXPECT_EQ(db_count(db), 1);
  auto row = db_row(db, id);
  EXPECT_EQ(row["total_trades"], "0");
  // The profit is stored as a floating-point number, which SQLite gives as the text 0.0, while the
  // trade count is an integer and reads 0.
  EXPECT_EQ(row["net_profit"], "0.0");
  EXPECT_EQ(row["report_dir"], dir);
  EXPECT_FALSE(path_exists(term.report_path(id)));
  EXPECT_EQ(inner(call("get_backtest_status", {{"report_dir", dir}}))["status"], "completed");
}

// Deal rows of one trade in the real shape: the balance row, an opening and
// a closing deal with its commission, swap and profit.
std::vector<ReportRow> one_trade_rows(const std::string& symbol, const std::string& profit,
                                      const std::string& balance) {
  return {{"2024.01.02 00:00:00", "1", "", "balance", "", "", "", "", "0.00", "0.00", "10 000.00", "10 000.00", ""},
          {"2024.01.03 10:00:00", "2", symbol, "buy", "in", "0.10", "1.10000", "2", "-0.70", "0.00", "0.00",
           "9 999.30", ""},
          {"2024.01.03 11:00:00", "3", symbol, "sell", "out", "0.10", "1.10100", "3", "-0.70", "-1.20", profit,
           balance, "tp"}};
}

// Two runs of two experts with drawdowns far apart, compared and listed
// from their report folders alone.
TEST_F(BacktestEndToEnd, TwoRunsAreComparedAndListedByWhatThePipelineWrote) {
  write_config();
  const std::string second = expert + "_v2";
  term.add_expert(expert, "// fine\n");
  term.add_expert(second, "// fine\n");
  ReportSummary shallow;
  shallow.net_profit = "150.00";
  shallow.total_trades = "1";
  shallow.equity_dd_maximal = "2 200.00 (22.00%)";
  shallow.profit_trades = "1 (100.00%)";
  ReportSummary deep = shallow;
  deep.net_profit = "300.00";
  deep.equity_dd_maximal = "9 400.00 (94.00%)";

  term.set_report_fixture(work.write(
      "shallow.htm", real_shape_bytes(tester_report_html(shallow, one_trade_rows("EURUSD", "151.40", "10 150.00")))));
  Json first = call("run_backtest", base_args());
  ASSERT_EQ(first["isError"], false) << dump_compact(first) << "\n" << last_log;
  const std::string first_dir = inner(first)["report_dir"];
  // The next run's report id falls in a later second.
  const auto first_second = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  while (std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) == first_second)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

  term.set_report_fixture(work.write(
      "deep.htm", real_shape_bytes(tester_report_html(deep, one_trade_rows("XAUUSD", "301.40", "10 300.00")))));
  Json args = base_args();
  args["expert"] = second;
  args["symbol"] = "XAUUSD";
  args["timeframe"] = "H1";
  Json later = call("run_backtest", args);
  ASSERT_EQ(later["isError"], false) << dump_compact(later) << "\n" << last_log;
  const std::string second_dir = inner(later)["report_dir"];

  const Json compared = inner(call("compare_backtests", {{"report_dirs", {first_dir, second_dir}}}));
  EXPECT_EQ(compared["comparisons"][0]["drawdown_pct"], 22.0);
  EXPECT_EQ(compared["comparisons"][0]["win_rate"], 100.0);
  EXPECT_EQ(compared["comparisons"][0]["expert"], expert);
  EXPECT_EQ(compared["comparisons"][0]["symbol"], "EURUSD");
  EXPECT_EQ(compared["comparisons"][1]["drawdown_pct"], 94.0);
  EXPECT_EQ(compared["comparisons"][1]["expert"], second);
  EXPECT_EQ(compared["analysis"][0]["drawdown_diff"], 72.0);
  EXPECT_EQ(compared["analysis"][0]["profit_diff"], 150.0);
  EXPECT_EQ(compared["analysis"][0]["verdict"], "mixed") << "more profit for a deeper drawdown";
  EXPECT_EQ(compared["verdict"], "Best: " + second_dir);

  // The history: newest first, dated by the runs' report ids.
  auto id_time = [](const std::string& dir) {
    const std::string id = *path_file_name(dir);
    return id.substr(0, 4) + "-" + id.substr(4, 2) + "-" + id.substr(6, 2) + "T" + id.substr(9, 2) + ":" +
           id.substr(11, 2) + ":" + id.substr(13, 2) + "Z";
  };
  const Json history = inner(call("get_backtest_history", Json::object()));
  ASSERT_EQ(history["count"], 2) << dump_compact(history);
  EXPECT_EQ(history["history"][0]["report_dir"], *path_file_name(second_dir));
  EXPECT_EQ(history["history"][0]["date"], id_time(second_dir));
  EXPECT_EQ(history["history"][0]["period"], "H1");
  EXPECT_EQ(history["history"][0]["drawdown_pct"], 94.0);
  EXPECT_EQ(history["history"][1]["report_dir"], *path_file_name(first_dir));
  EXPECT_EQ(history["history"][1]["date"], id_time(first_dir));
  EXPECT_EQ(history["history"][1]["symbol"], "EURUSD");
  EXPECT_EQ(history["history"][1]["period"], "M5");
  // The filters see the runs' experts and symbols.
  auto listed = [&](const Json& filters) {
    std::vector<std::string> names;
    const Json answer = inner(call("get_backtest_history", filters));
    for (const Json& item : answer["history"]) names.push_back(item["report_dir"]);
    return names;
  };
  EXPECT_EQ(listed({{"expert", second}}), std::vector<std::string>{*path_file_name(second_dir)});
  EXPECT_EQ(listed({{"expert", expert}}),
            (std::vector<std::string>{*path_file_name(second_dir), *path_file_name(first_dir)}));
  EXPECT_EQ(listed({{"symbol", "EURUSD"}}), std::vector<std::string>{*path_file_name(first_dir)});

  // The Markdown export names the run's expert.
  inner(call("export_report", {{"report_dir", first_dir}, {"format", "md"}}));
  EXPECT_TRUE(starts_with(read(first_dir + "/report.md"), "# Backtest Report: " + expert + "\n"))
      << read(first_dir + "/report.md");
}

// An account history's deal table holds Cost and Fee beside the tester's
// columns: the run reads every deal's figures from their own columns.
TEST_F(BacktestEndToEnd, ADealTableWithCostAndFeeColumnsIsReadByItsHeader) {
  write_config();
  term.add_expert(expert, "// fine\n");
  const std::vector<std::string> columns = {"Time",  "Deal", "Symbol",     "Type", "Direction", "Volume",
                                            "Price", "Order", "Cost",      "Commission", "Fee",  "Swap",
                                            "Profit", "Balance", "Comment"};
  ReportSummary summary;
  summary.total_trades = "1";
  term.set_report_fixture(work.write(
      "account.htm", real_shape_bytes(tester_report_html(summary, one_trade_rows("EURUSD", "151.40", "10 150.00"),
                                                         columns))));
  Json result = call("run_backtest", base_args());
  ASSERT_EQ(result["isError"], false) << dump_compact(result) << "\n" << last_log;
  const std::string dir = inner(result)["report_dir"];
  EXPECT_EQ(lines(read(dir + "/deals.csv"))[2],
            "2024.01.03 11:00:00,3,EURUSD,sell,out,0.1,1.101,3,-0.7,-1.2,151.4,10150,\"tp\"");
  const Json deals = inner(call("list_deals", {{"report_dir", dir}}));
  ASSERT_EQ(deals["deals"].size(), 1u) << dump_compact(deals);
  EXPECT_EQ(deals["deals"][0]["profit"], 151.4);
  EXPECT_EQ(deals["deals"][0]["commission"], -0.7);
  EXPECT_EQ(deals["deals"][0]["swap"], -1.2);
  EXPECT_EQ(deals["deals"][0]["magic"], nullptr);
  EXPECT_EQ(db_count(db_path()), 1);
}

// The terminal's own settings file, as the terminal keeps it (UTF-16LE with
// FF FE, CRLF), long enough to pass a small file-size limit.
std::string large_terminal_ini() {
  std::string text = "[Common]\r\nLogin=51234567\r\n[Tester]\r\nOptMode=-1\r\nLastOptimization=1\r\nSymbol=XAUUSD\r\n";
  // Each line is about 41 characters, so the 400 lines come to some 16,000 characters, or about
  // 32,000 bytes in UTF-16, twice the limit of 16384 that the test sets.
  for (int i = 0; i < 400; ++i) text += "Setting" + std::to_string(i) + "=some value of the terminal's\r\n";
  text += "[Charts]\r\nMaxBars=100000\r\n";
  return utf16le_with_bom(text);
}

TEST_F(BacktestEndToEnd, TheTerminalsIniIsReplacedWholeOrNotAtAll) {
  write_config();
  term.add_expert(expert, "// fine\n");
  const std::string ini = term.terminal_dir() + "/config/terminal.ini";
  const std::string old_ini = large_terminal_ini();
  write_file(ini, old_ini);
  const std::vector<std::string> before = names_in(term.terminal_dir() + "/config");
  // Both rewrites of the file, the clean stage's and the tester section's,
  // fail past the limit, as on a full disk.
  for (bool skip_clean : {false, true}) {
    SCOPED_TRACE(skip_clean ? "tester section" : "clean stage");
    Json args = base_args();
    args["skip_compile"] = true;
    args["skip_clean"] = skip_clean;
    args["model"] = skip_clean ? 1 : 0;  // a report folder of its own
    RunOptions o = options();
    o.file_size_limit = 16384;
    ProcessResult r = server.run({initialize_line(1), tool_call_line(2, "run_backtest", args)}, o);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    ASSERT_EQ(r.out_lines().size(), 2u) << r.err;
    Json result = Json::parse(r.out_lines()[1])["result"];
    EXPECT_EQ(result["isError"], true);
    EXPECT_EQ(text(result), "Tool execution failed: Cannot write " + ini + ": File too large (os error 27)");
    EXPECT_EQ(read(ini), old_ini);
    EXPECT_EQ(names_in(term.terminal_dir() + "/config"), before);
  }
  EXPECT_TRUE(term.running_terminals().empty()) << "no terminal was launched";
}

TEST_F(BacktestEndToEnd, TheTerminalsFilesKeepTheirLinksAndPermissionBits) {
  write_config();
  term.add_expert(expert, "// fine\n");
  // A terminal.ini kept elsewhere and linked into the terminal's folder.
  const std::string kept = term.root() + "/kept/terminal.ini";
  put_file(kept, utf16le_with_bom("[Tester]\r\nSymbol=XAUUSD\r\n"));
  // Neither 0600 nor the 0640 below is the usual mode of a new file, so replacing a file without
  // carrying over its bits would show.
  ASSERT_EQ(::chmod(kept.c_str(), 0600), 0);
  const std::string ini = term.terminal_dir() + "/config/terminal.ini";
  ASSERT_EQ(::symlink(kept.c_str(), ini.c_str()), 0);
  write_file(term.tester_ini_path(), "[Tester]\n");
  ASSERT_EQ(::chmod(term.tester_ini_path().c_str(), 0640), 0);

  Json args = base_args();
  args["skip_compile"] = true;
  Json result = call("run_backtest", args);
  ASSERT_EQ(result["isError"], false) << dump_compact(result) << "\n" << last_log;
  struct stat st {};
  // lstat looks at the link itself. Had the new file been moved over the link's own path, this
  // would be a regular file and the linked original would be out of date.
  ASSERT_EQ(::lstat(ini.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  // Read with decoding, because the file began as UTF-16. The old XAUUSD line shows that the
  // section had content to replace.
  EXPECT_NE(try_read_text_file(kept).value_or("").find("Symbol=EURUSD\n"), std::string::npos);
  // Nothing but the file itself is left in the folder where it is really kept.
  EXPECT_EQ(names_in(term.root() + "/kept"), std::vector<std::string>{"terminal.ini"});
  ASSERT_EQ(::stat(kept.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_NE(read(term.tester_ini_path()).find("Symbol=EURUSD\n"), std::string::npos);
  ASSERT_EQ(::stat(term.tester_ini_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(BacktestEndToEnd, AServerStartedWithSigchldIgnoredStillReadsPgrepsAnswer) {
  write_config();
  term.add_expert(expert, "// fine\n");
  // No terminal runs before the launch, so pgrep finds none and none is
  // stopped; the terminal then exits without a report, and the run ends
  // after the grace period instead of at its time-out.
  term.set_mode("no_report");
  Json args = base_args();
  args["skip_compile"] = true;
  RunOptions o = options();
  // An ignored SIGCHLD is inherited through exec. The system then discards the exit status of
  // children, and waiting for one fails with ECHILD, so a server that left it so could not learn
  // what pgrep had answered.
  o.sigchld_ignored = true;
  ProcessResult r = server.run({initialize_line(1), tool_call_line(2, "run_backtest", args)}, o);
  ASSERT_EQ(r.out_lines().size(), 2u) << r.err;
  Json result = Json::parse(r.out_lines()[1])["result"];
  EXPECT_EQ(text(result),
            "Tool execution failed: MT5 exited without producing a report. The backtest may have been stopped "
            "mid-way or failed to start.");
  // Reading a lost status as "found" would show up here as an attempt to stop a terminal that does
  // not exist, and in the message above as a wait until the time-out.
  EXPECT_FALSE(contains(r.err, "Stopping existing MT5 instance")) << r.err;
  EXPECT_TRUE(term.tool_calls("pkill").empty());
  // pgrep was really asked, so the missing pkill is the outcome of its answer and not of a check
  // that never ran.
  EXPECT_FALSE(term.tool_calls("pgrep").empty());
}

TEST_F(BacktestEndToEnd, CompileEaStopsAHangingMetaEditor) {
  // compile_ea's 300 s limit, on the pipeline's clock: 300 ms at this scale.
  time_scale = "0.001";
  write_config();
  // The source lies outside the experts folder and is named by its full path, as compile_ea takes
  // it.
  const std::string source = work.write(expert + ".mq5", "// FAKE_COMPILE_HANG\n");
  Json result = call("compile_ea", {{"expert_path", source}});
  // This tool puts its failure into a JSON text with "success" false, unlike run_backtest, whose
  // failures are plain messages.
  EXPECT_EQ(result["isError"], true);
  EXPECT_EQ(text(result),
            R"({"error":"Compilation failed: Compilation timed out: MetaEditor did not finish within 300 ms and was )"
            R"(stopped","success":false})");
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
  // 300 bytes of a.tst and 5 of keep.log. The 40 bytes of b.tst, two folders down, are not in this
  // total, although its folder is named among the symbols below.
  EXPECT_EQ(status["total_bytes"], 305);
  EXPECT_EQ(status["symbols"], (Json{*path_file_name(cache), "EURUSD", "2024"}));

  // Only the .tst files count, at any depth: 300 + 40 = 340. A dry run gives the number that the
  // real run then frees and deletes nothing.
  EXPECT_EQ(inner(call("clean_cache", {{"dry_run", true}})),
            (Json{{"bytes_freed", 340}, {"dry_run", true}, {"success", true}}));
  EXPECT_TRUE(path_exists(cache + "/EURUSD/2024/b.tst"));
  EXPECT_EQ(inner(call("clean_cache", Json::object())),
            (Json{{"bytes_freed", 340}, {"dry_run", false}, {"success", true}}));
  EXPECT_FALSE(path_exists(cache + "/EURUSD/a.tst"));
  EXPECT_FALSE(path_exists(cache + "/EURUSD/2024/b.tst"));
  EXPECT_TRUE(path_exists(cache + "/keep.log"));
  // What is left is keep.log, which the cleaning passed over because it is not a .tst file.
  EXPECT_EQ(inner(call("cache_status", Json::object()))["total_bytes"], 5);
}

TEST_F(BacktestEndToEnd, AReportWhoseWritingPausesIsWaitedForUntilItIsWhole) {
  write_config();
  term.add_expert(expert, "// fine\n");
  term.set_report_fixture(long_report());
  int model = 0;
  for (const char* mode : {"half_pause_rest", "empty_then_fill"}) {
    SCOPED_TRACE(mode);
    term.set_mode(mode).close_gate();
    Json args = gated_args();
    args["model"] = model++;
    auto session = start_run(args);
    // The writing pauses at the gate for as many polls as it takes: a size
    // that holds still over several of them does not make the report whole.
    EXPECT_TRUE(session->wait_for_err("is still being written", std::chrono::seconds(20), 4)) << session->err();
    term.open_gate();
    Json result = answer_of(*session);
    ASSERT_EQ(result["isError"], false) << dump_compact(result) << "\n" << session->err();
    const std::string dir = inner(result)["report_dir"];
    EXPECT_EQ(Json::parse(read(dir + "/deals.json")).size(), 240u);
    EXPECT_EQ(Json::parse(read(dir + "/metrics.json"))["total_trades"], 120);
    term.stop_all();
  }
}

TEST_F(BacktestEndToEnd, AReportWrittenAgainAfterItWasWholeIsTakenFromOneWholeReading) {
  write_config();
  term.add_expert(expert, "// fine\n");
  // The terminal cuts its whole report and writes it again, over and over,
  // until the gate opens: a poll that finds it whole then reads it cut or
  // changing under the read.
  constexpr int kTrades = 2000;
  term.set_report_fixture(long_report(kTrades)).set_mode("rewrite_until_gate").close_gate();
  Json args = gated_args();
  auto session = start_run(args);
  // The polls go back to waiting, within the run's time-out, unless one
  // happens to read the report whole and unchanged between two rewrites.
  std::optional<std::string> early;
  for (int polls = 0; polls < 60 && !early; ++polls) {
    if (!session->wait_for_err("is still being written", std::chrono::milliseconds(500), polls + 1))
      early = session->read_line(std::chrono::milliseconds(0));
  }
  term.open_gate();
  Json result = early ? Json::parse(*early)["result"] : answer_of(*session);
  ASSERT_EQ(result["isError"], false) << dump_compact(result) << "\n" << session->err();
  const std::string dir = inner(result)["report_dir"];
  // All of its deals, never a part of them.
  EXPECT_EQ(Json::parse(read(dir + "/deals.json")).size(), 2u * kTrades);
  EXPECT_EQ(Json::parse(read(dir + "/metrics.json"))["total_trades"], kTrades);
  EXPECT_EQ(db_row(db_path(), *path_file_name(dir))["total_trades"], std::to_string(kTrades));
  EXPECT_EQ(inner(call("get_backtest_status", {{"report_dir", dir}}))["status"], "completed");
}

TEST_F(BacktestEndToEnd, AReportLeftIncompleteFailsTheRunAndStaysWhereItIs) {
  write_config();
  term.add_expert(expert, "// fine\n");
  const std::string report = long_report();
  const std::string whole = read(report);
  term.set_report_fixture(report);
  struct Case {
    const char* what;
    const char* mode;
    const char* ext;
    Json extra;
    // Chooses between the two messages: true if the deadline ends the run, false if the terminal
    // has gone and left the report unfinished.
    bool timeout;
  } cases[] = {
      {"half written, then the terminal exits", "half_and_exit", ".htm", Json::object(), false},
      {"the same under another name, found as the newest report", "half_and_exit", "_renamed.htm", Json::object(),
       false},
      // 3 s of real time at this scale, for the terminal to have written its half.
      {"the terminal still writing at the deadline", "half_pause_rest", ".htm", Json{{"timeout", 150}}, true},
  };
  int model = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The gate stays shut throughout. The terminal that pauses at it can therefore never finish,
    // and the deadline is what ends that case.
    term.set_mode(c.mode).set_report_extension(c.ext).close_gate();
    std::vector<std::string> before = report_folders();
    Json args = base_args();
    args["skip_compile"] = true;
    args["model"] = model++;
    for (auto& [k, v] : c.extra.items()) args[k] = v;
    Json result = call("run_backtest", args);
    EXPECT_EQ(result["isError"], true);
    std::string dir;
    for (const std::string& f : report_folders())
      if (std::find(before.begin(), before.end(), f) == before.end()) dir = f;
    ASSERT_FALSE(dir.empty());
    const std::string id = *path_file_name(dir);
    const std::string file = term.report_path(id, c.ext);
    const std::string error =
        c.timeout ? "Timeout: the report " + file + " was still incomplete after 150 seconds"
                  : "Tester report " + file +
                        " is incomplete: it does not end with </html> or </Workbook>, and no terminal is writing it "
                        "any more. The file was left in place.";
    EXPECT_EQ(text(result), "Tool execution failed: " + error) << last_log;
    // The half report stays for the user to look at; nothing was extracted.
    EXPECT_EQ(read(file), whole.substr(0, whole.size() / 4 * 2));
    // The failure comes before extraction, so an incomplete report never yields figures that could
    // be taken for a result.
    EXPECT_FALSE(path_exists(dir + "/metrics.json"));
    const std::string log = read(dir + "/progress.log");
    std::vector<std::string_view> progress = lines(log);
    ASSERT_EQ(progress.size(), 2u) << log;
    EXPECT_TRUE(starts_with(progress[0], "BACKTEST ")) << log;
    EXPECT_TRUE(starts_with(progress[1], "FAILED ") && ends_with(progress[1], error)) << progress[1];
    EXPECT_EQ(inner(call("get_backtest_status", {{"report_dir", dir}}))["status"], "failed");
    EXPECT_TRUE(term.wait_until_stopped(std::chrono::seconds(5)));
    term.stop_all();
    // The server leaves the file in place on purpose, so the test clears it away for the next
    // case.
    remove_file(file);
  }
  EXPECT_EQ(db_count(db_path()), -1) << "no run was registered";
}

TEST_F(BacktestEndToEnd, TheSetFileMadeByCreateSetTemplateIsLoadedKeptAndSnapshotted) {
  write_config();
  term.add_expert(expert, "input double Lots = 0.1; // Lot size\ninput int TakeProfit = 50;\n");
  Json made = inner(call("create_set_template", {{"ea", expert}}));
  const std::string profiles = *term.config().tester_profiles_dir;
  const std::string set_file = made["set_file"];
  ASSERT_EQ(set_file, profiles + "/" + expert + ".set") << dump_compact(made);
  Json patched = inner(call("patch_set_file", {{"path", set_file}, {"patches", {{"Lots", 0.2}}}}));
  ASSERT_EQ(patched["success"], true) << dump_compact(patched);
  const std::string content = read(set_file);
  ASSERT_NE(content.find("Lots=0.2"), std::string::npos) << content;

  // The same file, spelled the ways a client may give it.
  ASSERT_EQ(::symlink(profiles.c_str(), (work / "profiles").c_str()), 0);
  struct Case {
    const char* what;
    std::string set_file;
  } cases[] = {
      {"as create_set_template named it", set_file},
      {"relative to the working folder", std::filesystem::path(set_file).lexically_relative(work.path()).string()},
      {"through a link", work / ("profiles/" + expert + ".set")},
      {"with a detour through ..", profiles + "/../Tester/" + expert + ".set"},
  };
  int model = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Json result = run_uncompiled({{"model", model++}, {"set_file", c.set_file}});
    ASSERT_EQ(result["isError"], false) << dump_compact(result) << "\n" << last_log;
    const std::string dir = inner(result)["report_dir"];
    EXPECT_EQ(try_read_file(set_file), content) << "the run's own .set is kept";
    EXPECT_EQ(term.loaded_set_file(), content) << "and the terminal loaded it";
    // Named where it lies, by its name in the tester's folder.
    EXPECT_NE(read(term.tester_ini_path()).find("ExpertParameters=" + expert + ".set\n"), std::string::npos);
    EXPECT_EQ(names_in(profiles), std::vector<std::string>{expert + ".set"}) << "nothing copied beside it";
    EXPECT_EQ(try_read_file(dir + "/set_snapshot.set"), content);
    EXPECT_EQ(Json::parse(read(dir + "/pipeline_metadata.json"))["set_file"], c.set_file);
    auto row = db_row(db_path(), *path_file_name(dir));
    EXPECT_EQ(row["set_file_original"], c.set_file);
    EXPECT_EQ(row["set_snapshot_path"], dir + "/set_snapshot.set");
  }
}

TEST_F(BacktestEndToEnd, TheRunsSetFileReachesTheTesterWhereverItLies) {
  write_config();
  term.add_expert(expert, "// fine\n");
  const std::string profiles = *term.config().tester_profiles_dir;
  const std::string inputs = "Lots=0.25\nTP=50||10||10||100||Y\n";
  const std::string saved_by_terminal = utf16le_with_bom("Lots=0.5\r\nSL=20\r\n");
  put_file(profiles + "/mine/tuned.set", "Lots=0.75\n");
  put_file(profiles + "/" + expert + "_user.set", "a file of the user's\n");
  struct Case {
    const char* what;
    std::string set_file;          // as the call gives it
    std::string bytes;             // the file's content
    std::string tester_name;       // what ExpertParameters names; empty: the run's own copy
    std::string loaded;            // what the tester loads
  } cases[] = {
      {"a host path elsewhere", work / "sets/host.set", inputs, "", utf16le_with_bom(inputs)},
      {"relative to the server's working folder", "sets/relative.set", inputs, "", utf16le_with_bom(inputs)},
      {"as the terminal saves .set files", work / "sets/saved.set", saved_by_terminal, "",
       utf16le_with_bom("Lots=0.5\r\nSL=20\r\n")},
      {"in a folder of the tester's own folder", profiles + "/mine/tuned.set", "Lots=0.75\n", "mine\\tuned.set",
       "Lots=0.75\n"},
  };
  int model = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string source = is_absolute(c.set_file) ? c.set_file : work / c.set_file;
    if (!starts_with(source, profiles)) put_file(source, c.bytes);
    const std::vector<std::string> before = names_in(profiles);
    Json result = run_uncompiled({{"model", model++}, {"set_file", c.set_file}});
    ASSERT_EQ(result["isError"], false) << dump_compact(result) << "\n" << last_log;
    const std::string dir = inner(result)["report_dir"];
    const std::string id = *path_file_name(dir);
    const std::string name = c.tester_name.empty() ? "pellox_" + id + ".set" : c.tester_name;
    EXPECT_NE(read(term.tester_ini_path()).find("ExpertParameters=" + name + "\n"), std::string::npos)
        << read(term.tester_ini_path());
    EXPECT_TRUE(ends_with(*try_read_text_file(term.terminal_dir() + "/config/terminal.ini"),
                          "ExpertParameters=" + name + "\n"));
    EXPECT_EQ(term.loaded_set_file(), c.loaded) << "the tester loaded the run's inputs";
    // The copy went with the run; the user's files are as they were.
    EXPECT_EQ(names_in(profiles), before);
    EXPECT_EQ(read(profiles + "/" + expert + "_user.set"), "a file of the user's\n");
    EXPECT_EQ(read(source), c.bytes);
    // The run's record keeps the file as the call named it.
    EXPECT_EQ(try_read_file(dir + "/set_snapshot.set"), c.bytes);
    EXPECT_EQ(Json::parse(read(dir + "/pipeline_metadata.json"))["set_file"], c.set_file);
    auto row = db_row(db_path(), id);
    EXPECT_EQ(row["set_file_original"], c.set_file);
    EXPECT_EQ(row["set_snapshot_path"], dir + "/set_snapshot.set");
  }

  // A run that fails removes its copy too, and a .set that is not there
  // fails the run before the terminal starts rather than run the defaults.
  const std::vector<std::string> before = names_in(profiles);
  term.set_mode("no_report");
  Json failed = run_uncompiled({{"model", model++}, {"set_file", work / "sets/host.set"}});
  EXPECT_EQ(text(failed),
            "Tool execution failed: MT5 exited without producing a report. The backtest may have been stopped "
            "mid-way or failed to start.");
  EXPECT_EQ(term.loaded_set_file(), utf16le_with_bom(inputs));
  EXPECT_EQ(names_in(profiles), before);
  const size_t launches = terminal_launches();
  Json missing = run_uncompiled({{"model", model++}, {"set_file", work / "sets/missing.set"}});
  EXPECT_EQ(text(missing), "Tool execution failed: Set file not found: " + work / "sets/missing.set");
  EXPECT_EQ(terminal_launches(), launches);
  EXPECT_EQ(names_in(profiles), before);
}

TEST_F(BacktestEndToEnd, OneBacktestRunsOnATerminalAtATime) {
  write_config();
  term.add_expert(expert, "// fine\n");
  term.close_gate();
  const std::string set_file = work.write("sweep.set", "Lots=0.1||0.1||0.1||0.3||Y\n");

  // The first run, on a connection of a server serving a TCP port, held at
  // the gate while its terminal runs.
  const RunOptions o = options();
  const int port = free_loopback_port();
  ServerProcess tcp({"--port", std::to_string(port)}, Env(o.env.begin(), o.env.end()), home / "tcp.log", work.path());
  ASSERT_TRUE(tcp.wait_for_log("Listening on 127.0.0.1:" + std::to_string(port))) << tcp.log();
  auto connect = [&](LineClient& client) {
    ASSERT_TRUE(client.connect(port));
    client.send_line(initialize_line(1));
    ASSERT_TRUE(client.read_line());
  };
  LineClient first;
  connect(first);
  Json args = gated_args();
  first.send_line(tool_call_line(2, "run_backtest", args));
  ASSERT_TRUE(wait_for_running_terminal()) << tcp.log();
  ASSERT_EQ(report_folders().size(), 1u);
  const std::string running_dir = report_folders().front();
  const std::string running_id = *path_file_name(running_dir);

  // Another run_backtest and a run_optimization for the same terminal are
  // refused at once, naming the run in progress, and leave nothing behind.
  Json other_args = base_args();
  other_args["skip_compile"] = true;
  other_args["model"] = 1;
  const Json optimization = optimization_args(set_file);
  const Json refused = busy_answer(running_id, running_dir);
  const std::string optimization_refused =
      "Tool execution failed: A backtest is running: " + running_id + ". Start the optimization once it has ended.";
  const Json no_answer = {{"content", {{{"type", "text"}, {"text", "no answer"}}}}, {"isError", nullptr}};
  auto result_of = [&](const std::optional<std::string>& line) {
    return line ? Json::parse(*line)["result"] : no_answer;
  };
  struct Case {
    const char* from;
    std::function<std::pair<Json, Json>()> ask;  // the two answers
  } cases[] = {
      {"another connection of the same server",
       [&] {
         LineClient other;
         connect(other);
         other.send_line(tool_call_line(2, "run_backtest", other_args));
         Json backtest = result_of(other.read_line());
         other.send_line(tool_call_line(3, "run_optimization", optimization));
         return std::pair(backtest, result_of(other.read_line()));
       }},
      {"another server",
       [&] {
         ProcessResult r = server.run({initialize_line(1), tool_call_line(2, "run_backtest", other_args),
                                       tool_call_line(3, "run_optimization", optimization)},
                                      options());
         std::vector<std::string> lines = r.out_lines();
         if (lines.size() != 3) return std::pair(no_answer, no_answer);
         return std::pair(Json::parse(lines[1])["result"], Json::parse(lines[2])["result"]);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    auto [backtest, optimization] = c.ask();
    EXPECT_EQ(backtest["isError"], true);
    EXPECT_EQ(text(backtest), dump_compact(refused));
    EXPECT_EQ(optimization["isError"], true);
    EXPECT_EQ(text(optimization), optimization_refused);
  }
  EXPECT_EQ(report_folders().size(), 1u);
  EXPECT_EQ(terminal_launches(), 1u);
  EXPECT_TRUE(term.tool_calls("pkill").empty()) << "the running terminal was not stopped";
  EXPECT_FALSE(path_exists(work / ".pellox_jobs"));
  EXPECT_FALSE(term.running_terminals().empty());

  // The first run ends as usual; then the terminal is free again.
  term.open_gate();
  std::optional<std::string> line = first.read_line(std::chrono::seconds(60));
  ASSERT_TRUE(line) << tcp.log();
  Json done = result_of(line);
  ASSERT_EQ(done["isError"], false) << *line;
  EXPECT_EQ(inner(done)["report_dir"], running_dir);
  Json next = call("run_backtest", other_args);
  EXPECT_EQ(next["isError"], false) << dump_compact(next) << "\n" << last_log;
  EXPECT_EQ(try_read_file(lock_path()), "") << "no run is named once none runs";
}

TEST_F(BacktestEndToEnd, ARunWhoseServerWasKilledLeavesTheTerminalFree) {
  write_config();
  term.add_expert(expert, "// fine\n");
  term.close_gate();
  Json args = gated_args();
  auto session = start_run(args);
  ASSERT_TRUE(wait_for_running_terminal()) << session->err();
  const std::string id = *path_file_name(report_folders().front());
  const std::string note = try_read_file(lock_path()).value_or("");
  EXPECT_TRUE(starts_with(note, id + "\n")) << note;

  ASSERT_EQ(::kill(session->pid(), SIGKILL), 0);
  session->finish();
  term.open_gate();
  // The killed run's note is still in the file, but its lock went with it.
  args["model"] = 1;
  Json result = call("run_backtest", args);
  EXPECT_EQ(result["isError"], false) << dump_compact(result) << "\n" << last_log;
}

TEST_F(BacktestEndToEnd, TwoServersForTwoTerminalsRunOneBacktestAtATime) {
  // Each run's stop step stops every terminal of the user, so a server
  // configured for another terminal (another broker's) is refused as well.
  write_config();
  term.add_expert(expert, "// fine\n");
  term.close_gate();
  FakeTerminal other_term;
  other_term.set_report_fixture(fixture("tester_report.htm"));
  other_term.add_expert(expert, "// fine\n");
  Server other_server;
  write_config_of(other_server, other_term);
  const RunOptions other = options_of(other_server, other_term);

  Json args = gated_args();
  auto session = start_run(args);
  ASSERT_TRUE(wait_for_running_terminal()) << session->err();
  const std::string running_dir = report_folders().front();

  Json refused = call_on(other_server, other, "run_backtest", args);
  EXPECT_EQ(refused["isError"], true);
  EXPECT_EQ(text(refused), dump_compact(busy_answer(*path_file_name(running_dir), running_dir))) << last_log;
  EXPECT_TRUE(other_term.wine_calls().empty()) << "the other terminal was launched";
  EXPECT_TRUE(other_term.tool_calls("pgrep").empty()) << "the refused run looked for terminals to stop";
  EXPECT_FALSE(path_exists(other_server.home().path() + "/reports"));
  EXPECT_FALSE(term.running_terminals().empty());

  // The first run ends as usual; then the other server's run goes.
  term.open_gate();
  Json done = answer_of(*session);
  EXPECT_EQ(done["isError"], false) << dump_compact(done);
  Json next = call_on(other_server, other, "run_backtest", args);
  EXPECT_EQ(next["isError"], false) << dump_compact(next) << "\n" << last_log;
}

TEST_F(BacktestEndToEnd, ABacktestIsRefusedWhileAnOptimizationJobRuns) {
  write_config();
  term.add_expert(expert, "// fine\n");
  const std::string set_file = work.write("sweep.set", "Lots=0.1||0.1||0.1||0.3||Y\n");
  // The optimization's terminal waits at the gate: its job runs until the
  // gate opens.
  term.close_gate();
  Json launched = call("run_optimization", optimization_args(set_file));
  ASSERT_EQ(launched["isError"], false) << dump_compact(launched) << "\n" << last_log;
  const std::string job_id = inner(launched)["job_id"];
  ASSERT_TRUE(wait_for_running_terminal()) << last_log;
  auto job_status = [&] { return inner(call("get_optimization_status", {{"job_id", job_id}}))["status"]; };
  ASSERT_EQ(job_status(), "running");
  const std::string loaded = path_join(*term.config().tester_profiles_dir, expert + ".set");
  ASSERT_TRUE(is_regular_file(loaded));

  Json args = base_args();
  // Ample for MetaEditor's compile on a loaded machine (12 s at this scale).
  args["timeout"] = 600;
  Json refused = call("run_backtest", args);
  EXPECT_EQ(refused["isError"], true);
  EXPECT_EQ(text(refused),
            dump_compact(Json{{"error", "Optimization job " + job_id +
                                            " is running: a backtest would stop its terminal. Start the backtest once "
                                            "the job has ended."},
                              {"hint", "Follow the job with get_optimization_status; a backtest can run once it is "
                                       "no longer running."},
                              {"pre_check", "optimization_running"},
                              {"running_job_id", job_id}}))
      << last_log;
  // Nothing of the refused run was written, stopped or removed.
  EXPECT_TRUE(report_folders().empty());
  EXPECT_TRUE(term.tool_calls("pkill").empty());
  EXPECT_TRUE(is_regular_file(loaded)) << "the .set the job loaded was removed";
  EXPECT_EQ(job_status(), "running");

  // Once the job has ended, backtests run again.
  term.open_gate();
  ASSERT_TRUE(term.wait_until_stopped());
  for (int i = 0; i < 100 && job_status() == "running"; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_NE(job_status(), "running");
  Json next = call("run_backtest", args);
  EXPECT_EQ(next["isError"], false) << dump_compact(next) << "\n" << last_log;
}

TEST_F(BacktestEndToEnd, ALiveRunReadsRunningAndAKilledOneFailedFromServersOfEveryHome) {
  write_config();
  term.add_expert(expert, "// fine\n");
  // A server that shares the reports folder but not HOME (another account's
  // client, or one that passes a HOME of its own): another user's backtest
  // lock, which says nothing of this run.
  ScratchDir other_home("e2e-other-home");
  RunOptions elsewhere = options();
  std::erase_if(elsewhere.env, [](const auto& kv) { return kv.first == "HOME"; });
  elsewhere.env.emplace_back("HOME", other_home.path());
  const struct {
    const char* name;
    RunOptions options;
  } readers[] = {{"a server with the run's HOME", options()}, {"a server with another HOME", elsewhere}};

  term.close_gate();
  Json args = gated_args();
  auto session = start_run(args);
  ASSERT_TRUE(wait_for_running_terminal()) << session->err();
  const std::string dir = run_dir(0);
  ASSERT_FALSE(dir.empty());
  for (const auto& reader : readers) {
    SCOPED_TRACE(reader.name);
    EXPECT_EQ(inner(call_on(server, reader.options, "get_backtest_status", {{"report_dir", dir}})),
              (Json{{"report_dir", dir}, {"status", "running"}, {"success", true}}));
  }

  // Killed outright, the run writes no last line.
  ASSERT_EQ(::kill(session->pid(), SIGKILL), 0);
  session->finish();
  term.stop_all();
  ASSERT_TRUE(term.wait_until_stopped());
  EXPECT_TRUE(starts_with(read(dir + "/progress.log"), "BACKTEST ")) << "the run wrote no last line";
  for (const auto& reader : readers) {
    SCOPED_TRACE(reader.name);
    EXPECT_EQ(inner(call_on(server, reader.options, "get_backtest_status", {{"report_dir", dir}})),
              (Json{{"message", "The run ended before it finished: no process runs it any more, and its progress.log "
                                "stops at the BACKTEST stage."},
                    {"report_dir", dir},
                    {"status", "failed"},
                    {"success", true}}));
  }
}

TEST_F(BacktestEndToEnd, AServerAskedToStopEndsItsRunAsAFailureAndLeavesNothingOfIt) {
  write_config();
  const std::string set_file = work.write("params.set", "Lots=0.1\n");
  const struct {
    const char* name;
    int signal;
    const char* signal_name;
    bool compiling;  // stopped while MetaEditor compiles, else while the terminal runs
  } cases[] = {
      {"SIGTERM while the terminal runs", SIGTERM, "SIGTERM", false},
      {"SIGINT while the terminal runs", SIGINT, "SIGINT", false},
      {"SIGHUP while the terminal runs", SIGHUP, "SIGHUP", false},
      {"SIGTERM while MetaEditor compiles", SIGTERM, "SIGTERM", true},
      {"SIGINT while MetaEditor compiles", SIGINT, "SIGINT", true},
  };
  int model = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    term.close_gate();
    term.add_expert(expert, c.compiling ? "// FAKE_COMPILE_WAIT\n" : "// fine\n");
    const size_t metaeditors = term.metaeditor_pids().size();
    Json args = base_args();
    args["skip_compile"] = !c.compiling;
    args["timeout"] = kGatedTimeout;
    args["model"] = model;
    args["set_file"] = set_file;
    auto session = start_run(args);
    const std::string dir = run_dir(model++);
    ASSERT_FALSE(dir.empty()) << session->err();
    // The run is under way and has made what it makes at that stage.
    if (c.compiling) {
      ASSERT_TRUE(eventually([&] { return term.metaeditor_pids().size() > metaeditors; })) << session->err();
      ASSERT_EQ(staging.roots().size(), 1u);
    } else {
      ASSERT_TRUE(wait_for_running_terminal()) << session->err();
      ASSERT_EQ(set_copies().size(), 1u);
    }

    ASSERT_EQ(::kill(session->pid(), c.signal), 0);
    const ProcessResult ended = session->finish();
    EXPECT_EQ(ended.signal, c.signal) << "the server ends by the signal, as without a handler\n" << ended.err;

    // What the run started is stopped, what it made is gone.
    EXPECT_TRUE(term.running_terminals().empty()) << "the terminal it launched still runs";
    if (c.compiling) {
      const int metaeditor = term.metaeditor_pids().back();
      EXPECT_TRUE(eventually([&] { return process_gone(metaeditor); })) << "MetaEditor still runs";
    }
    EXPECT_TRUE(staging.roots().empty());
    EXPECT_TRUE(set_copies().empty());
    EXPECT_FALSE(path_exists(dir + "/run.lock"));

    // The run ended as a failure that says why, and the terminal is free.
    const std::string log = read(dir + "/progress.log");
    const std::vector<std::string_view> progress = lines(log);
    ASSERT_EQ(progress.size(), 2u) << log;
    EXPECT_TRUE(starts_with(progress[0], c.compiling ? "COMPILE " : "BACKTEST ")) << progress[0];
    EXPECT_TRUE(starts_with(progress[1], "FAILED ")) << progress[1];
    EXPECT_TRUE(ends_with(progress[1],
                          fmt::format(" The run was stopped: the server was asked to stop ({})", c.signal_name)))
        << progress[1];
    EXPECT_EQ(inner(call("get_backtest_status", {{"report_dir", dir}})),
              (Json{{"report_dir", dir}, {"status", "failed"}, {"success", true}}));
    EXPECT_EQ(try_read_file(lock_path()), "") << "the lock names no run any more";
    EXPECT_EQ(FileLock::state_of(lock_path()), FileLock::State::free);
    term.open_gate();
  }
}

TEST_F(BacktestEndToEnd, AServerWithNoRunInProgressEndsAtOnceWhenAskedToStop) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    ServerSession idle(server_binary(), options());
    ASSERT_TRUE(idle.send(initialize_line(1)));
    ASSERT_TRUE(idle.read_line());
    ASSERT_EQ(::kill(idle.pid(), signal), 0);
    // Its input still open, the signal alone ends it (its output with it).
    EXPECT_EQ(idle.read_line(std::chrono::seconds(10)), std::nullopt);
    const ProcessResult ended = idle.finish();
    EXPECT_EQ(ended.signal, signal) << "exit status " << ended.exit_code.value_or(-1) << "\n" << ended.err;
    EXPECT_FALSE(ended.timed_out);
  }
}

TEST_F(BacktestEndToEnd, WhatARunKilledOutrightLeftIsRemovedWhenTheNextRunStarts) {
  write_config();
  const std::string set_file = work.write("params.set", "Lots=0.1\n");
  const std::string profiles = *term.config().tester_profiles_dir;
  // What is not a dead run's stays: the user's own .set files, and the
  // staging folder compile_ea keeps for the .ex5 its answer named.
  const std::string mine = path_join(profiles, "pellox_mine.set");
  const std::string inputs = path_join(profiles, "MyInputs.set");
  put_file(mine, "Lots=0.2\n");
  put_file(inputs, "Lots=0.3\n");
  const std::string other = unique_name("PlxKept");
  const CompileStaging kept(other);
  const Json compiled = inner(call("compile_ea", {{"expert_path", work.write(other + ".mq5", "// fine\n")}}));
  ASSERT_EQ(compiled["success"], true) << dump_compact(compiled);
  ASSERT_EQ(kept.roots().size(), 1u);

  // Killed while MetaEditor compiles, a run leaves its staging folder.
  term.close_gate();
  term.add_expert(expert, "// FAKE_COMPILE_WAIT\n");
  Json args = base_args();
  args["timeout"] = kGatedTimeout;
  args["model"] = 0;
  {
    auto session = start_run(args);
    ASSERT_FALSE(run_dir(0).empty()) << session->err();
    ASSERT_TRUE(eventually([&] { return !term.metaeditor_pids().empty(); })) << session->err();
    ASSERT_EQ(::kill(session->pid(), SIGKILL), 0);
    session->finish();
    // MetaEditor goes on to its end by itself.
    term.open_gate();
    const int metaeditor = term.metaeditor_pids().back();
    ASSERT_TRUE(eventually([&] { return process_gone(metaeditor); }));
  }
  // (A run of another test, starting meanwhile, may have removed it already.)
  ASSERT_LE(staging.roots().size(), 1u);

  // The next run removes it as it starts; killed while the terminal runs,
  // that one leaves its .set copy.
  term.close_gate();
  args["model"] = 1;
  args["skip_compile"] = true;
  args["set_file"] = set_file;
  {
    auto session = start_run(args);
    ASSERT_TRUE(wait_for_running_terminal()) << session->err();
    EXPECT_TRUE(staging.roots().empty());
    ASSERT_EQ(::kill(session->pid(), SIGKILL), 0);
    session->finish();
    term.stop_all();
    ASSERT_TRUE(term.wait_until_stopped());
    term.open_gate();
  }
  ASSERT_EQ(set_copies().size(), 1u);

  // And the run after it, which names no .set, removes that.
  args = base_args();
  args["skip_compile"] = true;
  args["model"] = 2;
  const Json next = call("run_backtest", args);
  ASSERT_EQ(next["isError"], false) << dump_compact(next) << "\n" << last_log;
  EXPECT_TRUE(set_copies().empty());
  EXPECT_EQ(names_in(profiles), (std::vector<std::string>{"MyInputs.set", "pellox_mine.set"}));
  EXPECT_EQ(kept.roots().size(), 1u) << "compile_ea's folder went";
}

TEST_F(BacktestEndToEnd, ARefusalNamesARunOnlyWhileItIsAlive) {
  write_config();
  term.add_expert(expert, "// fine\n");
  const std::string set_file = work.write("sweep.set", "Lots=0.1||0.1||0.1||0.3||Y\n");
  // A run killed outright left its note in the lock file. Someone has just
  // taken the lock and not yet written a note of its own.
  const std::string dead_id = "20240105_143000_" + expert + "_EURUSD_M5_0";
  const std::string dead = dead_run_folder(dead_id);
  create_dir_all(*path_parent(lock_path()));
  write_file(lock_path(), dead_id + "\n" + dead + "\n");
  auto taken = FileLock::try_lock(lock_path());
  ASSERT_TRUE(std::holds_alternative<FileLock>(taken));

  Json args = base_args();
  args["skip_compile"] = true;
  ProcessResult r = server.run({initialize_line(1), tool_call_line(2, "run_backtest", args),
                                tool_call_line(3, "run_optimization", optimization_args(set_file))},
                               options());
  const std::vector<std::string> out = r.out_lines();
  ASSERT_EQ(out.size(), 3u) << r.err;
  EXPECT_EQ(text(Json::parse(out[1])["result"]),
            dump_compact(Json{{"error", "Another backtest is running (its lock file names no run)."},
                              {"hint", busy_answer("", "")["hint"]},
                              {"pre_check", "terminal_busy"}}));
  EXPECT_EQ(text(Json::parse(out[2])["result"]),
            "Tool execution failed: A backtest is running. Start the optimization once it has ended.");

  // Once let go, the dead run's note holds nothing up.
  std::get<FileLock>(taken) = FileLock();
  const Json result = call("run_backtest", args);
  EXPECT_EQ(result["isError"], false) << dump_compact(result) << "\n" << last_log;
}

TEST_F(BacktestEndToEnd, StatusPollsBesideRepeatedStartsRefuseNoRun) {
  // Runs of a few tenths of a second, so that many start while a client polls.
  time_scale = "0.005";
  write_config();
  term.add_expert(expert, "// fine\n");
  const std::string dead_id = "20240105_143000_" + expert + "_EURUSD_M5_0";
  const std::string dead = dead_run_folder(dead_id);
  create_dir_all(*path_parent(lock_path()));
  write_file(lock_path(), dead_id + "\n" + dead + "\n");

  std::atomic<bool> polling{true};
  std::atomic<int> polls{0}, wrong{0};
  std::thread poller([&] {
    ServerSession session(server_binary(), options());
    if (!session.send(initialize_line(1)) || !session.read_line()) return;
    for (int id = 2; polling; ++id) {
      if (!session.send(tool_call_line(id, "get_backtest_status", {{"report_dir", dead}}))) return;
      std::optional<std::string> line = session.read_line();
      if (!line) return;
      ++polls;
      if (inner(Json::parse(*line)["result"])["status"] != "failed") ++wrong;
    }
  });
  ServerSession starts(server_binary(), options());
  ASSERT_TRUE(starts.send(initialize_line(1)));
  ASSERT_TRUE(starts.read_line());
  for (int model = 1; model <= 15; ++model) {
    SCOPED_TRACE(model);
    Json args = base_args();
    args["skip_compile"] = true;
    args["skip_analyze"] = true;
    args["model"] = model;
    ASSERT_TRUE(starts.send(tool_call_line(model + 1, "run_backtest", args)));
    const Json result = answer_of(starts);
    EXPECT_EQ(result["isError"], false) << dump_compact(result);
  }
  polling = false;
  poller.join();
  EXPECT_GT(polls, 0);
  EXPECT_EQ(wrong, 0);
}

TEST_F(BacktestEndToEnd, ALockFileThatIsNotARegularFileRefusesBacktestsAndOptimizations) {
  write_config();
  term.add_expert(expert, "// fine\n");
  const std::string set_file = work.write("sweep.set", "Lots=0.1||0.1||0.1||0.3||Y\n");
  const std::string lock = lock_path();
  create_dir_all(*path_parent(lock));
  const struct {
    const char* kind;
    std::function<void()> make;
    std::string why;
  } cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }, lock + " is not a regular file"},
      {"a folder", [&] { create_dir_all(lock); }, "Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    c.make();
    ProcessResult r = server.run({initialize_line(1), tool_call_line(2, "run_backtest", base_args()),
                                  tool_call_line(3, "run_optimization", optimization_args(set_file))},
                                 options());
    const std::vector<std::string> lines = r.out_lines();
    ASSERT_EQ(lines.size(), 3u) << r.err;
    const Json backtest = Json::parse(lines[1])["result"];
    const Json optimization = Json::parse(lines[2])["result"];
    EXPECT_EQ(backtest["isError"], true);
    EXPECT_EQ(text(backtest), "Tool execution failed: Cannot lock the terminal for this backtest (" + lock + "): " + c.why);
    EXPECT_EQ(optimization["isError"], true);
    EXPECT_EQ(text(optimization),
              "Tool execution failed: Cannot lock the terminal for this optimization (" + lock + "): " + c.why);
    remove_all(lock);
  }
  EXPECT_TRUE(report_folders().empty());
  EXPECT_FALSE(path_exists(work / ".pellox_jobs"));
  EXPECT_TRUE(term.wine_calls().empty());
}

}  // namespace
}  // namespace pellonex::testing
