#include "pipeline/terminal_process.h"

#include "pipeline/tester_config.h"
#include "support/error.h"
#include "support/fs.h"
#include "support/paths.h"
#include "support/process.h"
#include "test_support/fake_terminal.h"
#include "wine/wine.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace pellonex::pipeline {
namespace {

using namespace std::chrono_literals;
using testing::FakeTerminal;
using testing::FakeTerminalOptions;
using testing::ScratchDir;

const std::string kTinyReport = PELLONEX_FIXTURES_DIR "/terminal/tiny_report.htm";

// Writes the run's tester INI where the terminal is told to find it.
void write_tester_ini(const FakeTerminal& t, std::string_view report_id, bool shutdown = true) {
  // The report is named by report_id alone, so the ids used below may mention M5 although no
  // timeframe is set here. With shutdown true the INI tells the terminal to close after the test,
  // which wait_until_stopped relies on.
  BacktestParams p;
  p.expert = "MyEA";
  p.symbol = "EURUSD";
  p.from_date = "2024.01.01";
  p.to_date = "2024.01.31";
  p.shutdown = shutdown;
  write_file(tester_ini_host_path(t.prefix()), build_backtest_ini(t.config(), p, report_id));
}

// Appends to what the launch already sets. For the script launch that list is empty, and Wine's
// own variables come from the script's exports instead.
LaunchCommand with_fake_env(LaunchCommand cmd, const FakeTerminal& t) {
  auto env = t.env();
  cmd.env.insert(cmd.env.end(), env.begin(), env.end());
  return cmd;
}

TEST(Mt5ProcessPatterns, AppThenTerminal) {
  // The escaped dot matches only a real dot, since pgrep and pkill read these as regular
  // expressions: terminal64.exe matches, terminal64xexe does not.
  EXPECT_EQ(mt5_process_patterns(), (std::vector<std::string>{"MetaTrader 5\\.app", "terminal64\\.exe"}));
}

TEST(BuildWineLaunch, OtherWineIsStartedDirectly) {
  ScratchDir tmp;
  auto cmd = build_wine_launch("/opt/homebrew/bin/wine64", "/Users/me/.wine", tmp.path());
  EXPECT_EQ(cmd.program, "/opt/homebrew/bin/wine64");
  EXPECT_EQ(cmd.args, (std::vector<std::string>{"C:\\Program Files\\MetaTrader 5\\terminal64.exe",
                                                "/config:C:\\backtest_config.ini"}));
  EXPECT_EQ(cmd.env, (std::vector<std::pair<std::string, std::string>>{{"WINEPREFIX", "/Users/me/.wine"},
                                                                       {"WINEDEBUG", "-all"}}));
  // A direct launch carries its variables in the command, so no script may be left behind.
  EXPECT_FALSE(path_exists(launch_script_path(tmp.path())));
}

TEST(BuildWineLaunch, ApplicationWineGoesThroughTheScript) {
  ScratchDir tmp;
  // The Wine root is two levels above the executable: .../wine/bin/wine64 gives .../wine, from
  // which both library folders in the expected script follow.
  const std::string wine = "/Applications/MetaTrader 5.app/Contents/SharedSupport/wine/bin/wine64";
  auto cmd = build_wine_launch(wine, "/Users/me/Library/Application Support/MetaTrader 5/Bottles/mt5", tmp.path());
  const std::string script = launch_script_path(tmp.path());
  EXPECT_EQ(cmd.program, "/bin/sh");
  EXPECT_EQ(cmd.args, std::vector<std::string>{script});
  EXPECT_TRUE(cmd.env.empty());
  // The terminal is given here by its host path under drive_c, not by its C: path as in a direct
  // launch. The closing & puts Wine in the background, so the shell ends without waiting for it,
  // and the values are in single quotes because they hold blanks.
  EXPECT_EQ(read_file(script),
            "#!/bin/sh\n"
            "export DYLD_FALLBACK_LIBRARY_PATH='/Applications/MetaTrader 5.app/Contents/SharedSupport/wine/lib/external:"
            "/Applications/MetaTrader 5.app/Contents/SharedSupport/wine/lib:/usr/lib:/usr/local/lib'\n"
            "export WINEPREFIX='/Users/me/Library/Application Support/MetaTrader 5/Bottles/mt5'\n"
            "export WINEDEBUG='-all'\n"
            "'/Applications/MetaTrader 5.app/Contents/SharedSupport/wine/bin/wine64' "
            "'/Users/me/Library/Application Support/MetaTrader 5/Bottles/mt5/drive_c/Program Files/MetaTrader 5/"
            "terminal64.exe' '/config:C:\\backtest_config.ini' >/dev/null 2>&1 &\n");
  struct stat st;
  ASSERT_EQ(::lstat(script.c_str(), &st), 0);
  // The mask drops the file type and keeps all permission bits: a regular file's 0100755 becomes
  // 0755.
  EXPECT_EQ(st.st_mode & 07777, 0755u);

  try {
    // This name has no two folders above it to take a root from, so building must throw rather
    // than write a script with wrong library paths.
    build_wine_launch("MetaTrader 5.app", "/p", tmp.path());
    FAIL();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Cannot derive Wine root from wine_exe");
  }
}

TEST(BuildWineLaunch, ScriptIsWrittenAfreshNotThroughAPlantedLink) {
  ScratchDir tmp;
  const std::string victim = tmp.write("victim.txt", "precious\n");
  const std::string script = launch_script_path(tmp.path());
  ASSERT_EQ(::symlink(victim.c_str(), script.c_str()), 0);
  build_wine_launch("/Applications/MetaTrader 5.app/Contents/SharedSupport/wine/bin/wine64", "/p", tmp.path());
  EXPECT_EQ(read_file(victim), "precious\n");
  struct stat st;
  // lstat looks at the name itself. stat would follow a link still in place and report its target
  // as a regular file.
  ASSERT_EQ(::lstat(script.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST(TerminalLaunch, DirectWineWritesTheReportWhereTheIniSays) {
  FakeTerminal t;
  t.set_report_fixture(kTinyReport);
  const std::string id = "20240105_143000_MyEA_EURUSD_M5_0";
  write_tester_ini(t, id);
  auto cmd = with_fake_env(build_wine_launch(t.wine_executable(), t.prefix(), t.temp_dir()), t);
  // The returned handle is a temporary that is dropped at once, and the report must still appear.
  EXPECT_GT(start_launch(cmd).pid(), 0);

  ASSERT_TRUE(FakeTerminal::wait_for_file(t.report_path(id)));
  EXPECT_EQ(read_file(t.report_path(id)), read_file(kTinyReport));
  EXPECT_TRUE(path_exists(path_join(t.reports_dir(), id + ".png")));
  EXPECT_TRUE(path_exists(path_join(t.reports_dir(), id + "-hst.png")));
  ASSERT_TRUE(t.wait_until_stopped());  // ShutdownTerminal=1

  auto calls = t.wine_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].program, "C:\\Program Files\\MetaTrader 5\\terminal64.exe");
  EXPECT_EQ(calls[0].args, std::vector<std::string>{"/config:C:\\backtest_config.ini"});
  EXPECT_EQ(calls[0].env["WINEPREFIX"], t.prefix());
  EXPECT_EQ(calls[0].env["WINEDEBUG"], "-all");
  // The launch leaves the working folder as it was.
  EXPECT_EQ(calls[0].cwd, current_dir());
}

TEST(TerminalLaunch, ApplicationWineRunsThroughTheScriptWithHostileFolderNames) {
  // A quote, blanks, command substitution and a command separator in the
  // prefix's name must reach Wine as they are, and run nothing.
  FakeTerminalOptions options;
  options.app_wine = true;
  options.prefix_name = "it's a $(touch PWNED) ;touch PWNED; `touch PWNED`";
  FakeTerminal t(options);
  const std::string id = "20240105_143000_MyEA_EURUSD_M5_0";
  write_tester_ini(t, id);
  auto cmd = with_fake_env(build_wine_launch(t.wine_executable(), t.prefix(), t.temp_dir()), t);
  ASSERT_EQ(cmd.program, "/bin/sh");
  start_launch(cmd);

  ASSERT_TRUE(FakeTerminal::wait_for_file(t.report_path(id)));
  ASSERT_TRUE(t.wait_until_stopped());
  EXPECT_FALSE(path_exists("PWNED"));
  EXPECT_FALSE(path_exists(path_join(t.root(), "PWNED")));
  auto calls = t.wine_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].wine, t.wine_executable());
  EXPECT_EQ(calls[0].program, path_join(t.terminal_dir(), "terminal64.exe"));
  EXPECT_EQ(calls[0].env["WINEPREFIX"], t.prefix());
  EXPECT_EQ(calls[0].env["WINEDEBUG"], "-all");
  const std::string root = *path_parent(*path_parent(t.wine_executable()));
  EXPECT_EQ(calls[0].env["DYLD_FALLBACK_LIBRARY_PATH"],
            root + "/lib/external:" + root + "/lib:/usr/lib:/usr/local/lib");
}

TEST(TerminalLaunch, ApplicationWineStartsWhereNohupRefusesToRun) {
  // Outside a desktop session macOS's nohup runs nothing; the stand-in
  // first on PATH does the same. The terminal must start all the same,
  // with what the script exports.
  FakeTerminalOptions options;
  options.app_wine = true;
  FakeTerminal t(options);
  const std::string id = "20240105_143000_MyEA_EURUSD_M5_0";
  write_tester_ini(t, id);
  auto cmd = with_fake_env(build_wine_launch(t.wine_executable(), t.prefix(), t.temp_dir()), t);
  const char* path = std::getenv("PATH");
  cmd.env.emplace_back("PATH", std::string(PELLONEX_FAKES_DIR "/host:") + (path ? path : "/usr/bin:/bin"));
  start_launch(cmd);

  ASSERT_TRUE(FakeTerminal::wait_for_file(t.report_path(id))) << read_file(launch_script_path(t.temp_dir()));
  ASSERT_TRUE(t.wait_until_stopped());
  auto calls = t.wine_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].env["WINEPREFIX"], t.prefix());
  EXPECT_EQ(calls[0].env["WINEDEBUG"], "-all");
  EXPECT_NE(calls[0].env["DYLD_FALLBACK_LIBRARY_PATH"], "<unset>");
}

TEST(ProcessControl, NothingRunningMeansNoStopAndNoPause) {
  FakeTerminal t;
  int pauses = 0;
  auto control = t.process_control(3000ms);
  // Counts pauses instead of waiting, so a stray one shows up without costing three seconds.
  control.sleep = [&](std::chrono::milliseconds) { ++pauses; };
  EXPECT_FALSE(is_mt5_running(control));
  EXPECT_FALSE(kill_mt5(control));
  EXPECT_EQ(pauses, 0);
  EXPECT_TRUE(t.tool_calls("pkill").empty());
  // Two rounds of two patterns: one from is_mt5_running, one from kill_mt5, which looks first and
  // returns false without calling pkill when neither matches.
  EXPECT_EQ(t.tool_calls("pgrep"),
            (std::vector<std::string>{"pgrep -f MetaTrader 5\\.app", "pgrep -f terminal64\\.exe",
                                      "pgrep -f MetaTrader 5\\.app", "pgrep -f terminal64\\.exe"}));

  auto missing = control;
  // A lister that cannot be started reads as nothing running, not as an error.
  missing.pgrep = "/no/such/pgrep";
  EXPECT_FALSE(is_mt5_running(missing));
}

TEST(ProcessControl, StopsARunningTerminalAndEveryWineServer) {
  FakeTerminal t;
  t.set_mode("hang");
  write_tester_ini(t, "20240105_143000_MyEA_EURUSD_M5_0", /*shutdown=*/false);
  int pid = start_launch(with_fake_env(build_wine_launch(t.wine_executable(), t.prefix(), t.temp_dir()), t)).pid();

  // An unusual length, so that the pause recorded below can only be the one configured here.
  auto control = t.process_control(1234ms);
  std::vector<std::chrono::milliseconds> pauses;
  control.sleep = [&](std::chrono::milliseconds d) { pauses.push_back(d); };
  // The start returns before the terminal need be visible to pgrep, hence the polling. It sleeps
  // for real, as control.sleep now only records.
  auto until = std::chrono::steady_clock::now() + 10s;
  while (!is_mt5_running(control) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(is_mt5_running(control));
  // The same pid shows that a direct launch leaves no extra process between the run and Wine.
  EXPECT_EQ(t.running_terminals(), std::vector<int>{pid});

  EXPECT_TRUE(kill_mt5(control));
  // Only the terminal64.exe pattern matches this Wine; both pattern stops
  // and the Wine server stop run all the same.
  EXPECT_EQ(t.tool_calls("pkill"), (std::vector<std::string>{"pkill -KILL -f MetaTrader 5\\.app",
                                                             "pkill -KILL -f terminal64\\.exe",
                                                             "pkill -KILL -f wineserver"}));
  EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>{1234ms});
  EXPECT_TRUE(t.wait_until_stopped());
  EXPECT_FALSE(is_mt5_running(control));
}

TEST(ProcessControl, TheRunsOwnLaunchCountsOnlyWhileItRuns) {
  // The system's pgrep, looking only at this test's own children: it lists
  // a child that has ended but is not reaped yet by its name, and a launch
  // stays unreaped until the run drops it. A Wine started directly bears
  // the name of the program it runs, as this stand-in does.
  ScratchDir dir;
  const std::string launcher = dir / "terminal64.exe";
  ASSERT_EQ(::symlink(find_program("sleep").value().c_str(), launcher.c_str()), 0);
  // Adds the parent filter to whatever arguments is_mt5_running passes, so a terminal elsewhere on
  // the machine cannot change the result.
  const std::string pgrep = dir.write("pgrep", "#!/bin/sh\nexec pgrep -P \"$TEST_PARENT\" \"$@\"\n");
  ASSERT_EQ(::chmod(pgrep.c_str(), 0755), 0);
  ProcessControl control;
  control.pgrep = pgrep;
  control.env = {{"TEST_PARENT", std::to_string(::getpid())}};

  DetachedChild ended = start_launch(LaunchCommand{launcher, {"0"}, {}});
  auto until = std::chrono::steady_clock::now() + 10s;
  while (!ended.has_ended() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(ended.has_ended());
  // pgrep may still list this child, so its handle is passed along to have it discounted.
  EXPECT_FALSE(is_mt5_running(control, ended));

  DetachedChild running = start_launch(LaunchCommand{launcher, {"30"}, {}});
  EXPECT_FALSE(running.has_ended());
  EXPECT_TRUE(is_mt5_running(control, running));
  // Another terminal than the ended launch still counts.
  EXPECT_TRUE(is_mt5_running(control, ended));
  // Ends the 30 second sleep now; the wait below allows for the signal taking effect.
  EXPECT_TRUE(running.kill_group());
  until = std::chrono::steady_clock::now() + 10s;
  while (!running.has_ended() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(running.has_ended());
  // A handle that never held a launch counts as ended.
  EXPECT_TRUE(DetachedChild().has_ended());
}

TEST(FakeTerminalStandIn, ModesAndReportNames) {
  struct Case {
    const char* mode;
    const char* ext;
    bool report;
  };
  for (const Case& c : {Case{"report", ".htm.xml", true}, Case{"no_report", ".htm", false},
                        Case{"late", ".html", true}}) {
    FakeTerminal t;
    // No charts, so that the report is the only file the folder can hold and the count below is
    // exactly 1 or 0.
    t.set_mode(c.mode).set_report_extension(c.ext).set_charts("");
    if (std::string_view(c.mode) == "late") t.set_delay_seconds(1);
    const std::string id = "20240105_143000_Fake_EURUSD_M5_0";
    write_tester_ini(t, id);
    ProcessOptions options;
    options.env = t.env();
    // build_wine_launch is not used here, so the prefix it would set is given by hand.
    options.env.emplace_back("WINEPREFIX", t.prefix());
    auto r = run_capture({t.wine_executable(), "C:\\Program Files\\MetaTrader 5\\terminal64.exe",
                          "/config:C:\\backtest_config.ini"},
                         options);
    EXPECT_TRUE(r.success()) << c.mode << ": " << r.err;
    EXPECT_EQ(path_exists(t.report_path(id, c.ext)), c.report) << c.mode;
    EXPECT_EQ(list_dir(t.reports_dir()).size(), c.report ? 1u : 0u) << c.mode;
    EXPECT_TRUE(t.running_terminals().empty());
  }
}

}  // namespace
}  // namespace pellonex::pipeline
