// Optimization jobs through the built server with the stand-in terminal
// under the stand-in Wine (tests/fakes/wine, whose cmd.exe records the
// environment it was started with and whose terminal writes the
// optimization's report): the launch in the configured terminal's prefix,
// "completed" only for a job that ended with its report, jobs told apart
// from other processes given their pid, and a running job respected by the
// backtests of every server of the user, whatever its working folder.
#include "optimization/job_process.h"
#include "support/fs.h"
#include "support/paths.h"
#include "support/time.h"
#include "test_support/fake_terminal.h"
#include "test_support/scratch_dir.h"
#include "test_support/server_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace pellonex::testing {
namespace {

// The pipeline's waits at a fiftieth of real time, as in the backtest tests.
constexpr const char* kTimeScale = "0.02";

std::string backtest_report() { return path_join(PELLONEX_TESTS_DIR "/fixtures/backtest", "tester_report.htm"); }

// One server of the user: its own configuration, naming `term`, and its own
// working folder. Every server of a test has the same HOME, as the servers
// of one user have.
struct UserServer {
  UserServer(const FakeTerminal& term, const std::string& home) : term(term), home(home) {
    const Config c = term.config();
    server.home().write("config/pellonex.yaml", "wine_executable: " + *c.wine_executable +
                                                    "\nterminal_dir: " + *c.terminal_dir +
                                                    "\nexperts_dir: " + *c.experts_dir +
                                                    "\ntester_profiles_dir: " + *c.tester_profiles_dir + "\n");
  }

  RunOptions options() const {
    RunOptions o = server.options();
    const char* path = std::getenv("PATH");
    std::erase_if(o.env, [](const auto& kv) { return kv.first == "HOME"; });
    o.env.emplace_back("HOME", home);
    o.env.emplace_back("PATH", fakes_dir() + ":" + (path ? path : "/usr/bin:/bin"));
    o.env.emplace_back("TMPDIR", term.temp_dir());
    o.env.emplace_back("PELLONEX_TIME_SCALE", kTimeScale);
    for (const auto& kv : term.env()) o.env.push_back(kv);
    // Whatever Wine gets, the server gives it.
    o.unset_env = {"WINEPREFIX", "WINEDEBUG", "DYLD_FALLBACK_LIBRARY_PATH"};
    o.cwd = work.path();
    o.timeout = std::chrono::seconds(60);
    return o;
  }

  // The result object of one call in a session of its own.
  Json call(std::string_view tool, const Json& args) const {
    ProcessResult r = server.run({initialize_line(1), tool_call_line(2, tool, args)}, options());
    const std::vector<std::string> lines = r.out_lines();
    if (lines.size() != 2) {
      ADD_FAILURE() << tool << ": no answer; stderr:\n" << r.err;
      return Json::object();
    }
    return Json::parse(lines[1])["result"];
  }
  static std::string text(const Json& result) { return result["content"][0]["text"].get<std::string>(); }
  Json answer(std::string_view tool, const Json& args) const {
    const Json result = call(tool, args);
    EXPECT_EQ(result["isError"], false) << tool << ": " << dump_compact(result);
    return Json::parse(text(result));
  }

  std::string launch(const std::string& expert) const {
    const std::string set_file = work.write("sweep.set", "Lots=0.1||0.1||0.1||0.2||Y\nPeriod=12||6||6||18||Y\n");
    const Json launched = answer("run_optimization", {{"expert", expert},
                                                      {"set_file", set_file},
                                                      {"from_date", "2024.01.01"},
                                                      {"to_date", "2024.03.31"},
                                                      {"symbol", "EURUSD"}});
    return launched.value("job_id", std::string());
  }
  std::string status(const std::string& job_id) const {
    return answer("get_optimization_status", {{"job_id", job_id}}).value("status", std::string());
  }
  // The status once the job no longer runs (the stand-in ends within
  // moments unless it waits at its gate).
  std::string status_once_ended(const std::string& job_id) const {
    std::string s = status(job_id);
    for (int i = 0; i < 200 && s == "running"; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      s = status(job_id);
    }
    return s;
  }
  Json backtest(const std::string& expert) const {
    return call("run_backtest", {{"expert", expert},
                                 {"symbol", "EURUSD"},
                                 {"from_date", "2024.01.01"},
                                 {"to_date", "2024.01.31"},
                                 {"skip_compile", true},
                                 {"timeout", 600}});
  }

  const FakeTerminal& term;
  std::string home;
  Server server;
  ScratchDir work{"opt-jobs-cwd"};
};

class JobsOverTheServer : public ::testing::Test {
 protected:
  JobsOverTheServer() {
    term.set_report_fixture(backtest_report());
    term.add_expert(expert, "// fine\n");
  }
  ~JobsOverTheServer() override { term.stop_all(); }

  std::string opt_report(std::string_view ext) const {
    return term.prefix() + "/drive_c/pellox_opt_report" + std::string(ext);
  }

  FakeTerminal term;
  ScratchDir home{"opt-jobs-home"};
  std::string expert = unique_name("OptEA");
  UserServer first{term, home.path()};
};

TEST_F(JobsOverTheServer, TheLaunchRunsInTheTerminalsPrefixWithTheWineItNeeds) {
  for (const bool app_wine : {false, true}) {
    SCOPED_TRACE(app_wine ? "the application's Wine" : "another Wine");
    FakeTerminal t({.app_wine = app_wine});
    UserServer user(t, home.path());
    const std::string job_id = user.launch(expert);
    ASSERT_FALSE(job_id.empty());
    EXPECT_EQ(user.status_once_ended(job_id), "completed");

    const std::vector<WineCall> calls = t.wine_calls();
    ASSERT_EQ(calls.size(), 2u) << "no Wine ran in the prefix";
    const WineCall& cmd = calls[0];
    EXPECT_EQ(cmd.program, "cmd.exe");
    EXPECT_EQ(cmd.args, (std::vector<std::string>{"/c", "C:\\pellox_run.bat"}));
    EXPECT_EQ(cmd.env.at("WINEPREFIX"), t.prefix());
    EXPECT_EQ(cmd.env.at("WINEDEBUG"), "-all");
    const std::string wine_root = t.root() + "/MetaTrader 5.app/Contents/SharedSupport/wine";
    EXPECT_EQ(cmd.env.at("DYLD_FALLBACK_LIBRARY_PATH"),
              app_wine ? wine_root + "/lib/external:" + wine_root + "/lib:/usr/lib:/usr/local/lib" : "<unset>");
    EXPECT_EQ(cmd.cwd, user.work.path());
    // The batch file then started the terminal on the optimization's INI.
    EXPECT_EQ(calls[1].program, "C:\\Program Files\\MetaTrader 5\\terminal64.exe");
    EXPECT_EQ(calls[1].args, std::vector<std::string>{"/config:C:\\pellox_backtest.ini"});
  }
}

TEST_F(JobsOverTheServer, AJobCompletesOnlyWhenItEndedLeavingItsWholeReport) {
  struct Case {
    const char* name;
    const char* mode;
    bool stale_report;  // a whole report of an earlier job lies in the prefix
    const char* status;
  };
  const Case cases[] = {
      {"report written, then the terminal closed", "report", false, "completed"},
      {"ended without a report", "no_report", false, "stopped"},
      {"ended with half a report", "half_and_exit", false, "stopped"},
      {"ended without a report of its own", "no_report", true, "stopped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    remove_all(opt_report(".xml"));
    if (c.stale_report) {
      const std::string stale = opt_report(".htm");
      write_file(stale, "<html><table><tr><td>Pass</td></tr></table></html>\n");
      const struct timeval an_hour_ago[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
      ASSERT_EQ(::utimes(stale.c_str(), an_hour_ago), 0);
    }
    term.set_mode(c.mode);
    UserServer user(term, home.path());
    const std::string job_id = user.launch(expert);
    ASSERT_FALSE(job_id.empty());
    EXPECT_EQ(user.status_once_ended(job_id), c.status);

    // The results of the job are those of the report its status found.
    const Json results = user.call("get_optimization_results", {{"job_id", job_id}});
    if (std::string_view(c.status) == "completed") {
      ASSERT_EQ(results["isError"], false) << dump_compact(results);
      const Json passes = Json::parse(UserServer::text(results));
      EXPECT_EQ(passes["total_passes"], 2);
      EXPECT_EQ(passes["best"]["pass"], 2);
      EXPECT_EQ(passes["best"]["params"], (Json{{"Lots", "0.2"}, {"Period", "18"}}));
    } else {
      EXPECT_EQ(results["isError"], true);
      EXPECT_TRUE(starts_with(UserServer::text(results), "Tool execution failed: Optimization report not found."))
          << UserServer::text(results);
    }
    remove_all(opt_report(".htm"));
  }
}

// A process of the test's own, stopped and reaped at the end of the scope;
// or, as a zombie, ended but reaped only then.
struct OwnProcess {
  explicit OwnProcess(bool zombie) {
    pid = ::fork();
    if (pid == 0) {
      if (!zombie) ::pause();
      ::_exit(0);
    }
    siginfo_t info{};
    if (zombie) ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
  }
  ~OwnProcess() {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  std::string id() const { return std::to_string(pid); }
  pid_t pid = -1;
};

TEST_F(JobsOverTheServer, AJobFileNamingAnotherProcessRefusesNoBacktest) {
  const OwnProcess live(false), zombie(true);
  const std::optional<std::string> zombie_start = optimization::process_start_time(zombie.pid);
  ASSERT_TRUE(zombie_start);
  const std::string yesterday = rfc3339_utc(std::chrono::system_clock::now() - std::chrono::hours(24));
  struct Case {
    const char* job_id;
    Json job;
  };
  const Case cases[] = {
      // A job of yesterday whose pid has passed to a live process since.
      {"opt_reused", {{"pid", live.pid}, {"pid_started_at", yesterday}, {"started_at", yesterday}}},
      // Written by a launch that did not record its process's start.
      {"opt_unrecorded", {{"pid", live.pid}, {"started_at", yesterday}}},
      // Its process has ended; its parent has not reaped it yet.
      {"opt_zombie", {{"pid", zombie.pid}, {"pid_started_at", *zombie_start}}},
  };
  for (const Case& c : cases) {
    Json job = c.job;
    job["job_id"] = c.job_id;
    job["expert"] = expert;
    first.work.write(std::string(".pellox_jobs/") + c.job_id + ".json", dump_pretty(job));
  }
  for (const Case& c : cases) EXPECT_EQ(first.status(c.job_id), "stopped") << c.job_id;

  const Json ran = first.backtest(expert);
  EXPECT_EQ(ran["isError"], false) << dump_compact(ran);
}

TEST_F(JobsOverTheServer, ABacktestFromAnotherWorkingFolderIsRefusedWhileAJobRuns) {
  UserServer second(term, home.path());
  // The optimization's terminal waits at the gate: its job runs until the
  // gate opens.
  term.close_gate();
  const std::string job_id = first.launch(expert);
  ASSERT_FALSE(job_id.empty());
  for (int i = 0; i < 500 && term.running_terminals().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(term.running_terminals().empty());
  ASSERT_EQ(first.status(job_id), "running");

  const Json refused = second.backtest(expert);
  EXPECT_EQ(refused["isError"], true);
  EXPECT_EQ(UserServer::text(refused),
            dump_compact(Json{{"error", "Optimization job " + job_id +
                                            " is running: a backtest would stop its terminal. Start the backtest once "
                                            "the job has ended."},
                              {"hint", "Follow the job with get_optimization_status; a backtest can run once it is "
                                       "no longer running."},
                              {"pre_check", "optimization_running"},
                              {"running_job_id", job_id}}));
  // Nothing was stopped; the job reads running from its own server.
  EXPECT_TRUE(term.tool_calls("pkill").empty());
  EXPECT_FALSE(term.running_terminals().empty());
  EXPECT_EQ(first.status(job_id), "running");
  // The job tools keep to their own folder.
  EXPECT_EQ(dump_compact(second.answer("list_jobs", Json::object())), R"({"jobs":[]})");

  // Once the job has ended, the other server's backtests run.
  term.open_gate();
  EXPECT_EQ(first.status_once_ended(job_id), "completed");
  const Json ran = second.backtest(expert);
  EXPECT_EQ(ran["isError"], false) << dump_compact(ran);
}

}  // namespace
}  // namespace pellonex::testing
