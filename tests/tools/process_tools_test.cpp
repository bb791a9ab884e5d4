// check_mt5_status, check_mt5_process, kill_mt5_process and
// check_system_resources. Every command they run is a stand-in on a PATH
// that holds nothing else, so no real process is ever looked at or signalled.
#include "support/fs.h"
#include "support/paths.h"
#include "support/process.h"
#include "test_support/fake_commands.h"
#include "test_support/fake_prefix.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pellonex {
namespace {

using testing::call_tool;
using testing::FakeCommands;
using testing::FakePrefix;
using testing::put_file;
using testing::replace_all;
using testing::ScratchDir;

// A listing as macOS's "ps aux" prints it.
const std::string kPsHeader =
    "USER               PID  %CPU %MEM      VSZ    RSS   TT  STAT STARTED      TIME COMMAND\n";
// The command holds blanks of its own ("MetaTrader 5.app", "Program Files"), and the columns are
// parted by runs of blanks. The line therefore checks that the ten leading fields are cut off and
// the rest is kept whole as the command.
const std::string kTerminalLine =
    "trader            4242  12.5  3.1  5123456 256000   ??  S    10:00AM   1:23.45 "
    "/Applications/MetaTrader 5.app/Contents/SharedSupport/wine/bin/wine64-preloader C:\\Program "
    "Files\\MetaTrader 5\\terminal64.exe /portable\n";
// Names MetaTrader but not terminal64.exe. The listing test feeds it in and expects no entry for
// pid 777.
const std::string kMetaTraderLine =
    "trader             777   0.0  0.4  4000000  12000   ??  S     9:00AM   0:00.10 /Applications/MetaTrader\n";
// The TIME column is left out, so terminal64.exe lands in the tenth field and there is no eleventh
// to hold a command. Both the listing and the kill tests expect such a line to be passed over.
const std::string kShortLine = "trader 555 0.0 0.1 1 2 ?? S 9:00AM terminal64.exe\n";  // 10 fields
// Sets wine_server_running without adding an entry to the processes. With force, the kill tool
// stops this server by name through killall, not by its pid.
const std::string kWineServerLine =
    "trader             901   0.1  0.2  4100000  13000   ??  S     9:00AM   0:01.00 /opt/wine/bin/wineserver\n";
const std::string kOtherLine =
    "root                 1   0.0  0.0  4000000   9000   ??  Ss    8:00AM   1:00.00 /sbin/launchd\n";

// Runs the tool three times on one Config while the files around it change: first without Wine,
// then with it, then without one of the three programs. The order matters, since each step builds
// on the files left by the one before.
TEST(TerminalStatus, ReadyOnlyWithWineAndAllThreePrograms) {
  ScratchDir scratch;
  FakePrefix fake(scratch.path());
  for (const char* exe : {"terminal64.exe", "metaeditor64.exe", "metatester64.exe"}) fake.add_file(exe, "MZ");
  fake.write_common_ini("5001234", "Broker-Demo");
  Config c = fake.config();
  // Nothing exists at this path yet. The first answer must still show the configured path in
  // wine_path while wine_executable is false, so a user can see which path failed.
  c.wine_executable = scratch / "wine64";

  auto answer = call_tool("check_mt5_status", c);
  // The whole text is compared, so key order, the null version and the wording of the hint are all
  // pinned. A new key in the answer has to be added here too.
  EXPECT_EQ(answer.text,
            R"({"checks":{"metaeditor64_exe":true,"metatester64_exe":true,"mt5_dir_exists":true,)"
            R"("terminal64_exe":true,"wine_executable":false,"wine_path":")" +
                scratch / "wine64" +
                R"("},"current_account":{"login":"5001234","server":"Broker-Demo"},)"
                R"("hint":"Some components missing. Run verify_setup for detailed diagnostics.",)"
                R"("mt5_version":null,"success":false,"terminal_ready":false})");
  EXPECT_TRUE(answer.is_error);  // "success": false is a failure

  // An empty file is enough to turn wine_executable to true: the check looks for the file and does
  // not need a Wine that runs.
  put_file(scratch / "wine64", "");
  EXPECT_FALSE(call_tool("check_mt5_status", c).is_error);
  EXPECT_EQ(call_tool("check_mt5_status", c).text,
            R"({"checks":{"metaeditor64_exe":true,"metatester64_exe":true,"mt5_dir_exists":true,)"
            R"("terminal64_exe":true,"wine_executable":true,"wine_path":")" +
                scratch / "wine64" +
                R"("},"current_account":{"login":"5001234","server":"Broker-Demo"},)"
                R"("hint":"MT5 is ready for backtesting and optimization.",)"
                R"("mt5_version":"detected","success":true,"terminal_ready":true})");

  // The version needs only Wine and the terminal; readiness all three programs.
  remove_file(fake.terminal_dir() + "/metatester64.exe");
  const Json partial = Json::parse(call_tool("check_mt5_status", c).text);
  EXPECT_EQ(partial["mt5_version"], "detected");
  EXPECT_EQ(partial["terminal_ready"], false);
}

// With an empty Config the unknown values are null, not empty texts, and the checks are false. The
// tool still answers with its full set of keys, although the call counts as an error.
TEST(TerminalStatus, NothingConfigured) {
  auto answer = call_tool("check_mt5_status", Config{});
  EXPECT_EQ(answer.text,
            R"({"checks":{"metaeditor64_exe":false,"metatester64_exe":false,"mt5_dir_exists":false,)"
            R"("terminal64_exe":false,"wine_executable":false,"wine_path":null},"current_account":null,)"
            R"("hint":"Some components missing. Run verify_setup for detailed diagnostics.",)"
            R"("mt5_version":null,"success":false,"terminal_ready":false})");
  EXPECT_TRUE(answer.is_error);
}

TEST(TerminalProcesses, ListsTerminalLinesWithElevenFields) {
  FakeCommands commands;
  // A Wine server whose arguments mention terminal64. It must count as the server and not as a
  // terminal; as the first listing has no other wineserver line, wine_server_running can be true
  // only because of this one.
  const std::string both =
      "trader 902 0.0 0.1 1 2 ?? S 9:00AM 0:00.01 /opt/wine/bin/wineserver --for terminal64\n";
  // Here the command starts with the Windows path itself, without a Wine loader in front. Both
  // forms have to be recognised as a terminal.
  const std::string second =
      "trader 4343 1.0 2.0 1 2 ?? S 9:00AM 0:00.01 C:\\Program Files\\MetaTrader 5\\terminal64.exe\n";
  // Seven lines with two terminals among them. The entries are expected in listing order: 4242,
  // then 4343.
  commands.output("ps", kPsHeader + kTerminalLine + kOtherLine + kShortLine + kMetaTraderLine + both + second);
  auto answer = call_tool("check_mt5_process", Config{});
  EXPECT_EQ(answer.text,
            R"({"is_running":true,"processes":[{"command":"/Applications/MetaTrader 5.app/Contents/SharedSupport/)"
            R"(wine/bin/wine64-preloader C:\\Program Files\\MetaTrader 5\\terminal64.exe /portable","cpu":"12.5",)"
            R"("mem":"3.1","pid":"4242"},{"command":"C:\\Program Files\\MetaTrader 5\\terminal64.exe","cpu":"1.0",)"
            R"("mem":"2.0","pid":"4343"}],"total_instances":2,"wine_server_running":true})");
  EXPECT_FALSE(answer.is_error);
  EXPECT_EQ(commands.calls(), "ps aux\n");

  // Replaces the earlier listing. A Wine server alone leaves is_running false, since that value
  // goes by terminals and not by Wine.
  commands.output("ps", kPsHeader + kOtherLine + kWineServerLine);
  EXPECT_EQ(call_tool("check_mt5_process", Config{}).text,
            R"({"is_running":false,"processes":[],"total_instances":0,"wine_server_running":true})");
}

TEST(TerminalProcesses, OneTerminalOnAMacIsOneInstance) {
  // What "ps aux" shows on a Mac while the application runs one terminal:
  // the application, its Wine server, Wine's Windows services, the
  // terminal, and the user's grep for it.
  FakeCommands commands;
  // This folder name contains "MetaTrader 5", so a match on that text alone would count the Wine
  // server and both Windows services started from it as terminals.
  const std::string wine = "/Applications/MetaTrader 5.app/Contents/SharedSupport/wine/bin/";
  commands.output(
      "ps", kPsHeader +
                "trader  30230   0.5  0.3  4000000  12000   ??  S    10:03AM   0:00.50 "
                "/Applications/MetaTrader 5.app/Contents/MacOS/MetaTrader 5\n"
                "trader  30231   0.1  0.2  4100000  13000   ??  S    10:03AM   0:01.00 " + wine + "wineserver\n"
                "trader  30232   0.0  0.1  4100000  13000   ??  S    10:03AM   0:00.20 " + wine +
                "wine64-preloader C:\\windows\\system32\\services.exe\n"
                "trader  30233   0.0  0.1  4100000  13000   ??  S    10:03AM   0:00.20 " + wine +
                "wine64-preloader C:\\windows\\system32\\winedevice.exe\n"
                "trader  30234   0.0  0.1  4100000  13000   ??  S    10:03AM   0:00.20 C:\\windows\\system32\\explorer.exe "
                "/desktop\n"
                "trader  30240   9.0  2.0  5123456 256000   ??  S    10:04AM   1:23.45 " + wine +
                "wine64-preloader C:\\Program Files\\MetaTrader 5\\terminal64.exe\n"
                "trader   4102   0.0  0.1  4000000   9000 s002  S+   10:06AM   0:00.01 grep terminal64\n");
  const Json answer = Json::parse(call_tool("check_mt5_process", Config{}).text);
  EXPECT_EQ(answer["total_instances"], 1);
  EXPECT_EQ(answer["is_running"], true);
  ASSERT_EQ(answer["processes"].size(), 1u);
  // The application itself (30230) is not an instance here, although the kill tool does stop such
  // a process. The two tools select by different rules, so a change to one selection must not be
  // copied blindly to the other.
  EXPECT_EQ(answer["processes"][0]["pid"], "30240");
  EXPECT_EQ(answer["wine_server_running"], true);
}

TEST(TerminalProcesses, WithoutPsTheAnswerStaysEmpty) {
  FakeCommands nothing({});
  EXPECT_EQ(call_tool("check_mt5_process", Config{}).text,
            R"({"is_running":false,"processes":[],"total_instances":0,"wine_server_running":false})");
  // With force the tool would also run killall, which is missing here as well. That leaves no
  // entry in failed and does not make the call an error, unlike a kill that cannot start for a
  // listed process.
  const auto killed = call_tool("kill_mt5_process", Config{}, {{"force", true}});
  EXPECT_EQ(killed.text, R"({"failed":[],"force":true,"killed":[],"message":"No MT5 processes found to kill"})");
  EXPECT_FALSE(killed.is_error);
}

// A listing as a Mac running the terminal prints it: the terminal, a
// second terminal under the application's Wine loader, MetaEditor and the
// application itself, beside programs that merely name the terminal (an
// editor, tail, grep, the Wine server).
const std::string kRunningTerminals =
    kPsHeader +
    "trader            3019   9.0  2.0  5123456 256000   ??  S    10:00AM   1:23.45 "
    "C:\\Program Files\\MetaTrader 5\\terminal64.exe /portable\n"
    "trader           30191   8.0  2.0  5123456 256000   ??  S    10:01AM   1:00.00 "
    "/Applications/MetaTrader 5.app/Contents/SharedSupport/wine/bin/wine64-preloader "
    "C:\\Program Files\\MetaTrader 5\\terminal64.exe /config:C:\\backtest_config.ini\n"
    "trader           30192   1.0  0.5  4000000  12000   ??  S    10:02AM   0:01.00 "
    "C:\\Program Files\\MetaTrader 5\\MetaEditor64.exe /compile:C:\\mt5_compile\\MyEA.mq5 /log\n"
    "trader           30230   0.5  0.3  4000000  12000   ??  S    10:03AM   0:00.50 "
    "/Applications/MetaTrader 5.app/Contents/MacOS/MetaTrader 5\n"
    "trader            4100   0.0  0.1  4000000   9000 s000  S+   10:04AM   0:00.02 "
    "/usr/bin/vim C:\\Program Files\\MetaTrader 5\\MQL5\\Experts\\MyEA.mq5\n"
    "trader            4101   0.0  0.1  4000000   9000 s001  S+   10:05AM   0:00.01 "
    "tail -f /Users/trader/Library/Application Support/MetaTrader 5/logs/20240102.log\n"
    "trader            4102   0.0  0.1  4000000   9000 s002  S+   10:06AM   0:00.01 grep terminal64\n"
    "trader            4103   0.1  0.2  4100000  13000   ??  S    10:00AM   0:01.00 "
    "/Applications/MetaTrader 5.app/Contents/SharedSupport/wine/bin/wineserver\n" +
    kOtherLine;

// GoogleTest builds a new fixture object for each test, so a listing, status or error text set in
// one test does not carry over into the next.
class KillTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // The stand-ins must be what the tool finds: nothing real is on PATH.
    ASSERT_EQ(find_program("kill"), FakeCommands::path_of("kill"));
    ASSERT_EQ(find_program("killall"), FakeCommands::path_of("killall"));
    // The default listing. A test that needs another one calls output("ps", ...) again, which
    // replaces it.
    commands.output("ps", kRunningTerminals);
  }
  FakeCommands commands;
};

TEST_F(KillTool, StopsTheTerminalsAndMetaEditorButNothingThatOnlyNamesThem) {
  const auto answer = call_tool("kill_mt5_process", Config{});
  // The raw strings use "~" as delimiter because the message holds "process(es)" followed by a
  // quote; with a plain R"(...)" that pair of characters would end the literal early.
  EXPECT_EQ(answer.text, R"~({"failed":[],"force":false,"killed":["3019","30191","30192","30230"],)~"
                         R"~("message":"Killed 4 MT5 process(es)"})~");
  EXPECT_FALSE(answer.is_error);
  // One kill per process, in listing order, with signal 15 (SIGTERM), which a program can handle
  // before it ends. Without force there is no killall, so the Wine server is left running.
  EXPECT_EQ(commands.calls(), "ps aux\nkill -15 3019\nkill -15 30191\nkill -15 30192\nkill -15 30230\n");
}

// A pid narrows the set of terminal processes and never widens it: the id must match exactly and
// the line must also be one the tool would stop anyway.
TEST_F(KillTool, APidSelectsTheProcessWithThatId) {
  // Each row pairs the argument with the ids that must be signalled. "03019" and " 3019" would
  // match 3019 if the text were parsed or trimmed first. Negative numbers and 0 matter because
  // kill takes them as process groups, not as single processes.
  const std::vector<std::pair<Json, std::vector<std::string>>> cases = {
      // Text and integer alike; 3019 is part of 30191 and 30192 but not their id.
      {"3019", {"3019"}},
      {30230, {"30230"}},
      {"30192", {"30192"}},
      // An editor, tail or grep is never a target, nor the Wine server.
      {"4100", {}},
      {4101, {}},
      {"4102", {}},
      {"4103", {}},
      // Ids that no line has, and numbers that are no process id.
      {"999", {}},
      {"03019", {}},
      {" 3019", {}},
      {-3019, {}},
      {3019.5, {}},
      {0, {}},
      // The empty text means no pid: every terminal process.
      {"", {"3019", "30191", "30192", "30230"}},
  };
  for (const auto& [pid, killed] : cases) {
    // The listing is read in every case, even for a pid that cannot match. For "999" the whole log
    // is "ps aux" alone; for "3019" one kill line follows it.
    std::string expected_calls = "ps aux\n";
    for (const std::string& target : killed) expected_calls += "kill -15 " + target + "\n";
    FakeCommands fresh;
    fresh.output("ps", kRunningTerminals);
    const auto answer = call_tool("kill_mt5_process", Config{}, {{"pid", pid}, {"force", false}});
    EXPECT_EQ(Json::parse(answer.text)["killed"], Json(killed)) << pid;
    // A pid that matches nothing is a normal answer with an empty killed list, not an error.
    EXPECT_FALSE(answer.is_error) << pid;
    EXPECT_EQ(fresh.calls(), expected_calls) << pid;
  }
}

// Taken for absent, a pid of another type would stop every terminal and a
// force of another type would be no force: both are refused before any
// process is listed or signalled.
TEST_F(KillTool, ArgumentsOfAnotherTypeAreRefusedBeforeAnythingIsSignalled) {
  // The last row has a valid pid beside the wrong force, so it shows that both arguments are
  // checked before the pid is acted on.
  const std::pair<Json, std::string> cases[] = {
      {{{"pid", nullptr}}, "pid must be a string or a number, not null"},
      {{{"pid", true}}, "pid must be a string or a number, not a boolean"},
      {{{"pid", Json::array({3019})}}, "pid must be a string or a number, not an array"},
      {{{"pid", "3019"}, {"force", "yes"}}, "force must be a boolean, not a string"},
  };
  for (const auto& [args, message] : cases) {
    FakeCommands fresh;
    fresh.output("ps", kRunningTerminals);
    const auto answer = call_tool("kill_mt5_process", Config{}, args);
    EXPECT_EQ(answer.text, "Tool execution failed: " + message);
    EXPECT_TRUE(answer.is_error);
    // An empty log means that not even ps was started.
    EXPECT_EQ(fresh.calls(), "") << dump_compact(args);
  }
}

TEST_F(KillTool, AKillThatFailsIsReportedAsFailed) {
  // The process ended between the listing and the signal: kill says so and
  // exits with an error status.
  commands.status("kill", 1);
  // The error text ends in a newline that must be gone from the answer. The tool puts the pid in
  // front, hence "3019: kill: 3019: No such process".
  commands.error_output("kill", "kill: 3019: No such process\n");
  auto answer = call_tool("kill_mt5_process", Config{}, {{"pid", "3019"}});
  EXPECT_EQ(answer.text, R"~({"failed":["3019: kill: 3019: No such process"],"force":false,"killed":[],)~"
                         R"~("message":"No MT5 processes found to kill"})~");
  EXPECT_TRUE(answer.is_error);

  // The exit status stays 1 but kill now prints nothing, so the reason has to be built from the
  // status: "kill exited with status 1".
  commands.error_output("kill", "");
  answer = call_tool("kill_mt5_process", Config{}, {{"pid", 30230}, {"force", true}});
  EXPECT_EQ(answer.text, R"~({"failed":["30230: kill exited with status 1"],"force":true,"killed":[],)~"
                         R"~("message":"No MT5 processes found to kill"})~");
  EXPECT_TRUE(answer.is_error);
}

// Force does two separate things: it signals the terminal processes found, then runs killall for
// the Wine server. The second step must not depend on the first having found anything, and the
// server does not appear under killed.
TEST_F(KillTool, ForceWithoutTerminalProcessesStillStopsTheWineServer) {
  commands.output("ps", kPsHeader + kOtherLine + kWineServerLine);
  const auto answer = call_tool("kill_mt5_process", Config{}, {{"force", true}});
  EXPECT_EQ(answer.text, R"({"failed":[],"force":true,"killed":[],"message":"No MT5 processes found to kill"})");
  EXPECT_FALSE(answer.is_error);
  EXPECT_EQ(commands.calls(), "ps aux\nkillall wineserver\n");
}

TEST_F(KillTool, ALineWhoseSecondFieldIsNoProcessIdIsNeverSignalled) {
  // A user name holding a blank shifts the columns: "-1" would reach every process.
  commands.output("ps", kPsHeader + "odd -1 0.0 0.1 1 2 ?? S 9:00AM 0:00.01 terminal64.exe\n" +
                            "x 0 0.0 0.1 1 2 ?? S 9:00AM 0:00.01 terminal64.exe\nterminal64\n" + kTerminalLine);
  // Three bad lines come first: second field "-1", second field "0", and a single word with no
  // second field. The scan must skip them and go on, so that 4242 behind them is still stopped.
  EXPECT_EQ(Json::parse(call_tool("kill_mt5_process", Config{}).text)["killed"], Json::array({"4242"}));
  EXPECT_EQ(commands.calls(), "ps aux\nkill -15 4242\n");
  // Nor is one too short to show its command.
  commands.output("ps", kPsHeader + kShortLine);
  // Asking for 555 by id does not help: the short line is dropped before the pid is compared, or
  // at least never becomes a target.
  EXPECT_EQ(Json::parse(call_tool("kill_mt5_process", Config{}, {{"pid", "555"}}).text)["killed"], Json::array());
}

TEST(KillWithoutKill, AKillThatCannotStartIsAFailure) {
  FakeCommands only_ps({"ps"});
  // Checked first because the test means nothing if some kill can still be found on PATH.
  ASSERT_EQ(find_program("kill"), std::nullopt);
  // Two targets, so the test also shows that a failure on the first does not end the loop: both
  // ids appear under failed, in listing order (4242 before 777) and not sorted.
  only_ps.output("ps", kPsHeader + kTerminalLine + "trader 777 0.0 0.4 1 2 ?? S 9:00AM 0:00.10 "
                                                   "C:\\MT5\\MetaEditor64.exe\n");
  const auto answer = call_tool("kill_mt5_process", Config{});
  EXPECT_EQ(answer.text,
            R"~({"failed":["4242: No such file or directory (os error 2)",)~"
            R"~("777: No such file or directory (os error 2)"],)~"
            R"("force":false,"killed":[],"message":"No MT5 processes found to kill"})");
  EXPECT_TRUE(answer.is_error);
}

// df as macOS 11 and later prints it for a folder of the Data volume.
std::string df_output(const std::string& use) {
  // The fifth column, Capacity, is the one that varies. The listing also has a second percentage,
  // "1%" for inodes, which must not be taken for the use of the disk.
  return "Filesystem     Size   Used  Avail Capacity iused ifree %iused  Mounted on\n"
         "/dev/disk3s5   460Gi  400Gi   60Gi    " +
         use + "  404k  2.1G    1%   /System/Volumes/Data\n";
}

// The page counts of a vm_stat listing.
struct Pages {
  // The counts are text and go into the listing as they are. At 4096 bytes a page, 256 pages make
  // one MB.
  std::string free;
  std::string inactive = "262144";
  std::string speculative = "99999";
  std::string purgeable = "0";
};

// vm_stat as macOS prints it; an Intel Mac names 4096-byte pages, Apple
// silicon 16384. "Pages purged" counts pages purged since start-up, not
// pages that can be.
std::string vm_stat_output(const Pages& pages,
                           const std::string& header = "Mach Virtual Memory Statistics: (page size of 4096 bytes)") {
  // Active pages are fixed at 262144 (1024 MB) and enter the total only, which is free plus active
  // plus inactive. Wired, throttled and compressor pages stay out of all three figures. Were
  // "Pages purged" read as purgeable, its 2498302 pages would add about 9758 MB to what is
  // available.
  return header + "\n"
         "Pages free:                               " + pages.free + ".\n"
         "Pages active:                              262144.\n"
         "Pages inactive:                            " + pages.inactive + ".\n"
         "Pages speculative:                         " + pages.speculative + ".\n"
         "Pages throttled:                                0.\n"
         "Pages wired down:                          123456.\n"
         "Pages purgeable:                           " + pages.purgeable + ".\n"
         "\"Translation faults\":                  1044364734.\n"
         "Pages copy-on-write:                     38349127.\n"
         "Pages purged:                             2498302.\n"
         "File-backed pages:                         129620.\n"
         "Pages stored in compressor:                450383.\n"
         "Pages occupied by compressor:              145040.\n";
}

TEST(SystemResources, DiskMemoryAndProcessors) {
  FakeCommands commands;
  testing::ScopedEnv env("HOME", "/Users/ana");
  commands.output("df", df_output("91%"));
  // Free plus inactive is 524287 pages, one short of 2048 MB. That rounds down to 2047 and brings
  // the low-memory advice.
  commands.output("vm_stat", vm_stat_output({"262143", "262144", "0", "0"}));
  // The blank and the newline around the number must be trimmed before it is parsed.
  commands.output("sysctl", " 10\n");
  const auto answer = call_tool("check_system_resources", Config{});
  EXPECT_EQ(answer.text,
            R"({"cpu_cores":10,"disk_space":{"available":"60Gi","filesystem":"/dev/disk3s5","size":"460Gi",)"
            R"("use_percent":"91%","used":"400Gi"},"memory":{"available_mb":2047,"free_mb":1023,"total_mb":3071,)"
            R"("unit":"MB"},"recommendations":["Disk space critically low. Clean MT5 cache with clean_cache.",)"
            R"("Low memory available. MT5 may crash during large optimizations."]})");
  EXPECT_FALSE(answer.is_error);
  // Without a terminal folder the disk is looked up by HOME. The "--" ends the options, so df
  // takes what follows as a path even if it starts with a dash.
  EXPECT_EQ(commands.calls(), "df -h -- /Users/ana\nvm_stat\nsysctl -n hw.ncpu\n");
}

TEST(SystemResources, DiskSpaceOfTheVolumeThatHoldsTheWinePrefix) {
  // On macOS 11 and later "/" is the sealed system volume; the prefix, its
  // terminal and the reports are on the Data volume.
  FakeCommands commands({"df"});
  testing::ScopedEnv env("HOME", "/Users/ana");
  commands.output("df", df_output("97%"));
  const std::string prefix = "/Users/ana/Library/Application Support/net.metaquotes.wine.metatrader5";
  // The folder given to df is the one above drive_c, so the prefix is found from the terminal path
  // and not from a fixed place. Without a terminal folder it is HOME.
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {prefix + "/drive_c/Program Files/MetaTrader 5", prefix},
      {"/Volumes/Trading/.wine/drive_c/Program Files/MetaTrader 5", "/Volumes/Trading/.wine"},
      {"/mt5", "/mt5"},  // no prefix above it: the terminal folder itself
      {std::nullopt, "/Users/ana"},
  };
  for (const auto& [terminal_dir, folder] : cases) {
    Config c;
    c.terminal_dir = terminal_dir;
    const std::string before = commands.calls();
    const Json answer = Json::parse(call_tool("check_system_resources", c).text);
    EXPECT_EQ(commands.calls().substr(before.size()), "df -h -- " + folder + "\n") << folder;
    EXPECT_EQ(answer["disk_space"]["use_percent"], "97%");
    // vm_stat is missing here, and unknown memory must not be reported as low memory: the disk
    // advice stands alone.
    EXPECT_EQ(answer["recommendations"], Json::array({"Disk space critically low. Clean MT5 cache with clean_cache."}));
  }
}

TEST(SystemResources, AdviceThresholds) {
  FakeCommands commands;
  // Exactly 524288 available pages, or 2048 MB, which is just enough to keep the memory advice out
  // of the lists compared below.
  commands.output("vm_stat", vm_stat_output({"262144", "262144", "0", "0"}));
  // Both limits are exclusive: 91 is critical while 90 is only low, and 81 is low while 80 brings
  // nothing. The odd rows pin the parsing: repeated percent signs are dropped, a plus sign is
  // accepted, a missing percent sign does no harm, and "full" gives no advice.
  const std::vector<std::pair<std::string, Json>> cases = {
      {"91%", {"Disk space critically low. Clean MT5 cache with clean_cache."}},
      {"100%%", {"Disk space critically low. Clean MT5 cache with clean_cache."}},
      {"90%", {"Disk space getting low. Consider cleaning cache."}},
      {"+81%", {"Disk space getting low. Consider cleaning cache."}},
      {"80%", Json::array()},
      {"5", Json::array()},
      {"full", Json::array()},
  };
  for (const auto& [use, advice] : cases) {
    commands.output("df", df_output(use));
    const Json answer = Json::parse(call_tool("check_system_resources", Config{}).text);
    EXPECT_EQ(answer["recommendations"], advice) << use;
    // The text from df is passed on unchanged, even "100%%" or "full"; the parsed number serves
    // the advice alone.
    EXPECT_EQ(answer["disk_space"]["use_percent"], use) << use;
    EXPECT_EQ(answer["memory"], Json({{"available_mb", 2048}, {"free_mb", 1024}, {"total_mb", 3072}, {"unit", "MB"}}))
        << use;
  }
}

TEST(SystemResources, AvailableMemoryCountsThePagesMacOsGivesBack) {
  // macOS keeps few pages free: inactive, speculative and purgeable pages
  // are caches it hands out on demand. 524,288 pages of 4096 bytes are 2048 MB.
  FakeCommands commands({"vm_stat"});
  const std::string low = "Low memory available. MT5 may crash during large optimizations.";
  struct Case {
    Pages pages;
    std::uint64_t available_mb, free_mb;
    bool advice;
  };
  // Rows come in pairs around the limit. 1000 + 262144 + 261143 is 524287 pages, so 2047 MB and
  // advice; one purgeable page more gives 2048 MB and none. In the last row 199207 pages make 778
  // MB; rounding each count before adding would give 776, so the pages must be summed first.
  const Case cases[] = {
      {{"524287", "0", "0", "0"}, 2047, 2047, true},
      {{"524288", "0", "0", "0"}, 2048, 2048, false},
      {{"1000", "262144", "261143", "0"}, 2047, 3, true},
      {{"1000", "262144", "261143", "1"}, 2048, 3, false},
      {{"1000", "0", "0", "523288"}, 2048, 3, false},
      {{"3925", "183718", "1520", "10044"}, 778, 15, true},
  };
  for (const Case& c : cases) {
    commands.output("vm_stat", vm_stat_output(c.pages));
    const Json answer = Json::parse(call_tool("check_system_resources", Config{}).text);
    const std::string label = c.pages.free + "/" + c.pages.inactive + "/" + c.pages.speculative + "/" + c.pages.purgeable;
    EXPECT_EQ(answer["memory"]["available_mb"], c.available_mb) << label;
    EXPECT_EQ(answer["memory"]["free_mb"], c.free_mb) << label;
    EXPECT_EQ(answer["recommendations"], c.advice ? Json::array({low}) : Json::array()) << label;
  }

  // The same counts of an Apple silicon Mac in use: 3112 MB available of
  // 16 KiB pages, though only 61 MB are free.
  commands.output("vm_stat", vm_stat_output({"3925", "183718", "1520", "10044"},
                                            "Mach Virtual Memory Statistics: (page size of 16384 bytes)"));
  const Json answer = Json::parse(call_tool("check_system_resources", Config{}).text);
  // The total is (3925 + 262144 + 183718) / 64 = 7027 MB. Speculative and purgeable pages count as
  // available but are not added to the total; with the 1520 speculative pages it would be 7051.
  EXPECT_EQ(answer["memory"], Json({{"available_mb", 3112}, {"free_mb", 61}, {"total_mb", 7027}, {"unit", "MB"}}));
  EXPECT_EQ(answer["recommendations"], Json::array());
}

TEST(SystemResources, PagesCountTheSizeVmStatNames) {
  FakeCommands commands({"vm_stat"});
  // 131072 free pages, 393216 available and 655360 in all.
  const std::vector<std::pair<std::string, Json>> cases = {
      {"Mach Virtual Memory Statistics: (page size of 16384 bytes)",
       {{"available_mb", 6144}, {"free_mb", 2048}, {"total_mb", 10240}}},
      {"Mach Virtual Memory Statistics: (page size of 4096 bytes)",
       {{"available_mb", 1536}, {"free_mb", 512}, {"total_mb", 2560}}},
      {"Mach Virtual Memory Statistics: (page size of 65536 bytes)",
       {{"available_mb", 24576}, {"free_mb", 8192}, {"total_mb", 40960}}},
      // Without a readable page size, pages of 4096 bytes.
      {"Mach Virtual Memory Statistics:", {{"available_mb", 1536}, {"free_mb", 512}, {"total_mb", 2560}}},
      {"Mach Virtual Memory Statistics: (page size of many bytes)",
       {{"available_mb", 1536}, {"free_mb", 512}, {"total_mb", 2560}}},
      {"Mach Virtual Memory Statistics: (page size of 0 bytes)",
       {{"available_mb", 1536}, {"free_mb", 512}, {"total_mb", 2560}}},
  };
  for (const auto& [header, mb] : cases) {
    // The counts stay the same while the header changes, so the page size alone moves the figures:
    // 393216 available pages are 6144 MB at 64 pages a MB and 1536 MB at 256. A size of 0 must
    // fall back to 4096 like an unreadable one, or every figure would be 0.
    commands.output("vm_stat", vm_stat_output({"131072", "262144", "0", "0"}, header));
    // The rows leave out the unit, which is the same for all; it is added to a copy because the
    // table is const.
    Json memory = mb;
    memory["unit"] = "MB";
    const Json answer = Json::parse(call_tool("check_system_resources", Config{}).text);
    EXPECT_EQ(answer["memory"], memory) << header;
    // 6144 MB available on 16 KiB pages is enough; 1536 MB on 4 KiB pages is not.
    EXPECT_EQ(answer["recommendations"].size(), mb["available_mb"] < 2048 ? 1u : 0u) << header;
  }
}

TEST(SystemResources, OddOutputsAndMissingCommands) {
  FakeCommands commands({"df", "vm_stat"});
  // A header only, and short lines: no disk facts. Unreadable page counts are 0.
  commands.output("df", "Filesystem Size Used Avail Capacity\n/dev/x 1 2 3\n");
  // vm_stat did run, so memory is an object of zeros and not null, and 0 MB brings the low-memory
  // advice. Compare the last call of this test, where the command is missing.
  commands.output("vm_stat", "Pages free: lots\nPages active:\n");
  EXPECT_EQ(call_tool("check_system_resources", Config{}).text,
            R"({"cpu_cores":0,"disk_space":null,"memory":{"available_mb":0,"free_mb":0,"total_mb":0,"unit":"MB"},)"
            R"("recommendations":["Low memory available. MT5 may crash during large optimizations."]})");

  // With no command at all, memory and disk are null and no advice is given: a fact that could not
  // be read is not treated as a bad one.
  FakeCommands nothing({});
  EXPECT_EQ(call_tool("check_system_resources", Config{}).text,
            R"({"cpu_cores":0,"disk_space":null,"memory":null,"recommendations":[]})");
}

TEST(SystemResources, ProcessorCountThatDoesNotParse) {
  FakeCommands commands({"sysctl"});
  // An error text in place of the number gives 0 processors, the same value as a missing sysctl,
  // and the call still answers with JSON.
  commands.output("sysctl", "sysctl: unknown oid 'hw.ncpu'\n");
  EXPECT_EQ(Json::parse(call_tool("check_system_resources", Config{}).text)["cpu_cores"], 0);
}

}  // namespace
}  // namespace pellonex
