// Optimization jobs in-process: the launch with a fake wine, the files it
// leaves for the terminal, the Job file, and the status and list tools.
// Every test runs in a scratch working folder, where ".pellox_jobs" lands.
#include "optimization/job_process.h"
#include "optimization/optimizer.h"
#include "optimization/scoped_working_dir.h"
#include "support/error.h"
#include "support/fs.h"
#include "support/paths.h"
#include "support/process.h"
#include "support/text.h"
#include "test_support/fake_prefix.h"
#include "tools/handlers/mod.h"

#include <re2/re2.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>
#include <thread>

namespace pellonex {
namespace {

using optimization::OptimizationRunner;
using testing::FakePrefix;
using testing::make_dirs;
using testing::put_file;
using testing::ScopedEnv;
using testing::ScopedWorkingDir;
using testing::ScratchDir;
using testing::utf16le_with_bom;

// PELLONEX_FAKES_DIR has to reach the compiler as a string. The program serves two uses: config()
// names it as the Wine executable, and start_lingering_process() runs it directly.
const std::string kFakeWine = std::string(PELLONEX_FAKES_DIR) + "/optimization/wine";

// Polls every 20 ms and stops at the first success. The condition is tried once more after the
// deadline, so a change during the last sleep still counts and a limit of zero still makes one
// check. The steady clock keeps the wait independent of changes to the system time.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

// Keeps the permission bits and drops the file type. If stat fails the zeroed struct gives mode 0,
// which matches none of the modes expected here, so a missing file fails the comparison.
mode_t mode_of(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// Gives a test its own folder, environment, fake prefix and working directory. Whatever a test
// starts has to be entered in `started` or `zombies`, because the destructor waits only for the
// processes listed there.
class OptimizationJobs : public ::testing::Test {
 protected:
  // The members are already built when this body runs, so the working folder is the scratch one by
  // now. The variables are set before any launch because a child process inherits the environment
  // as it is when it starts.
  OptimizationJobs() {
    env.set("PELLONEX_FAKE_WINE_RECORD", scratch / "wine_calls.txt");
    env.set("PELLONEX_FAKE_WINE_RELEASE", scratch / "release");
    // The launch sets these for Wine itself; none comes from the test's own environment.
    env.unset("WINEPREFIX");
    env.unset("WINEDEBUG");
    env.unset("DYLD_FALLBACK_LIBRARY_PATH");
    // A launch takes the user's backtest lock, in the per-user folder.
    env.set("HOME", scratch / "home");
  }
  // Every fake wine a test started ends by itself once released; the
  // scratch folder goes only after them, so none is left waiting on it.
  ~OptimizationJobs() override {
    // These children have already ended, so waitpid returns at once. The release file then lets
    // the fake wines go, and the poll gives them up to ten seconds to disappear before the members
    // are destroyed.
    for (pid_t pid : zombies) ::waitpid(pid, nullptr, 0);
    put_file(scratch / "release");
    eventually([&] {
      return std::none_of(started.begin(), started.end(), OptimizationRunner::is_process_running);
    });
  }

  // A fresh value at each call, so a test can drop or replace a field for one case without
  // touching the others.
  Config config() const {
    Config c = fake.config();
    c.wine_executable = kFakeWine;
    return c;
  }
  // Holds just the four required arguments, so optional ones take their defaults unless a test
  // adds them. "ea.set" is relative to the scratch working folder, and a test has to write it
  // before a launch can succeed.
  Json launch_args(const std::string& expert = "MyEA") const {
    return {{"expert", expert}, {"set_file", "ea.set"}, {"from_date", "2024.01.01"}, {"to_date", "2024.06.30"}};
  }
  // Goes through the tool handler, as a client's request would, and unpacks the JSON held as text
  // in the first content item. The check is EXPECT because a fatal gtest assertion cannot be used
  // in a function that returns a value. The pid of a launch goes into `started`, so the destructor
  // waits for it.
  Json call(const std::string& tool, const Json& args, const Config& c) {
    Json result = tools::handlers::ToolHandler::handle(tool, args, c);
    EXPECT_EQ(result["isError"], false) << tool;
    Json answer = Json::parse(result["content"][0]["text"].get<std::string>());
    if (tool == "run_optimization") started.push_back(answer["pid"]);
    return answer;
  }
  Json call(const std::string& tool, const Json& args) { return call(tool, args, config()); }
  // Returns the text of the exception. If the tool answers instead, the "answered" prefix makes
  // the comparison fail and shows the answer. Unlike call(), this does not enter a pid in
  // `started`: a test whose launch fails after Wine has started must add the pid itself.
  std::string failure(const std::string& tool, const Json& args, const Config& c) {
    try {
      Json result = tools::handlers::ToolHandler::handle(tool, args, c);
      return "answered " + dump_compact(result);
    } catch (const std::exception& e) {
      return e.what();
    }
  }
  std::string status_of(const std::string& job_id) {
    return call("get_optimization_status", {{"job_id", job_id}})["status"].get<std::string>();
  }
  std::string drive_c(const std::string& rel) const { return fake.prefix() + "/drive_c/" + rel; }
  // The copy is named after the expert, not after the set file: "ea.set" launched for "MyEA"
  // becomes "MyEA.set". Two launches for one expert therefore write the same path.
  std::string set_copy(const std::string& expert) const {
    return drive_c("Program Files/MetaTrader 5/MQL5/Profiles/Tester/" + expert + ".set");
  }
  // The user's record of a job, in the per-user folder of the test's HOME.
  std::string user_record(const std::string& job_id, std::uint32_t pid) const {
    // The pid is part of the name because this folder is shared by all working folders of the
    // user, and two launches in the same second have the same job id.
    return scratch / ("home/.config/pellonex/optimization_jobs/" + job_id + "_" + std::to_string(pid) + ".json");
  }
  // Takes the whole file name, suffix included, so that tests can also place files which are not
  // valid jobs.
  void write_job(const std::string& name, const std::string& text) { put_file(scratch / (".pellox_jobs/" + name), text); }
  // Launches within one second share a job id, and a taken one is refused:
  // tests that launch again at once start from no earlier job.
  void forget_jobs() { remove_all(scratch / ".pellox_jobs"); }
  // A process of the test's own that lives until the fixture releases it.
  std::uint32_t start_lingering_process() {
    // Entered in `started` straight away, so the process is waited for even if the test stops at a
    // failed assertion.
    started.push_back(static_cast<std::uint32_t>(spawn_detached({kFakeWine, "linger"})));
    return started.back();
  }
  // A child of the test's that has ended and that the fixture reaps only
  // when it ends: until then `kill -0` still finds it.
  std::uint32_t start_zombie() {
    // The child leaves with _exit, not exit: it must not flush the test program's buffered output
    // a second time or run its exit handlers.
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    zombies.push_back(pid);
    // Once it has ended it shows as a zombie; waitid with WNOWAIT leaves it so.
    siginfo_t info{};
    ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
    return static_cast<std::uint32_t>(pid);
  }

  // The order of these members matters. The scratch folder comes first because the fake prefix and
  // the working directory are built from its path. Destruction runs the other way, so the scratch
  // folder is the last of them to go.
  ScratchDir scratch;
  ScopedEnv env;
  FakePrefix fake{scratch.path()};
  ScopedWorkingDir cwd{scratch.path()};
  // Held as unsigned 32-bit values, the form in which the tools report a pid and in which
  // is_process_running is handed each element by none_of.
  std::vector<std::uint32_t> started;
  // Kept apart from `started` because these are direct children of the test and have to be reaped
  // with waitpid; the release file has no effect on them.
  std::vector<pid_t> zombies;
};

// Follows one job from launch to end and compares each file and answer as exact text, so a change
// to a key, its order or a line ending shows up here.
TEST_F(OptimizationJobs, LaunchPreparesTheTerminalStartsWineAndRecordsTheJob) {
  // Lots runs from 0.1 to 0.5 by 0.1, which is 5 values, and Period from 10 to 20 by 2, which is
  // 6, so 30 combinations; the Name line adds no factor. The text mixes CRLF and LF and holds an
  // emoji outside the 16-bit range, which takes a surrogate pair in UTF-16.
  const std::string set_text = "Lots=0.1||0.1||0.1||0.5||Y\r\nPeriod=14||10||2||20||Y\nName=caf\u00e9 \U0001F600\n";
  put_file(scratch / "ea.set", set_text);
  fake.add_file("terminal.ini", "[Common]\r\nOptMode=1\r\n\r\nLastOptimization=1\r\nX=2\r\n");
  Json args = launch_args();
  args["deposit"] = 2500;
  args["leverage"] = 100;
  args["currency"] = "EUR";
  args["symbol"] = "EURUSD";

  const Json result = call("run_optimization", args);
  const std::string job_id = result["job_id"];
  std::string stamp;
  // Fatal on a mismatch, since the captured stamp is used below to build the expected log file
  // name.
  ASSERT_TRUE(RE2::FullMatch(job_id, R"(opt_(\d{8}_\d{6}))", &stamp)) << job_id;
  const std::uint32_t pid = result["pid"];
  EXPECT_GT(pid, 0u);
  EXPECT_EQ(dump_compact(result),
            R"({"combinations":30,"job_id":")" + job_id + R"(","log_file":"/tmp/mt5opt_)" + stamp +
                R"(.log","message":"Optimization launched (pid: )" + std::to_string(pid) +
                R"(). Runs for 2-6 hours. Do NOT kill this process.","pid":)" + std::to_string(pid) +
                R"(,"success":true})");

  // The four optional values come from the arguments, and ExpertParameters names the copy in the
  // tester profiles folder rather than the caller's "ea.set".
  EXPECT_EQ(read_file(drive_c("pellox_backtest.ini")),
            "[Tester]\nExpert=MyEA\nSymbol=EURUSD\nPeriod=M5\nDeposit=2500\nCurrency=EUR\nLeverage=100\nModel=0\n"
            "FromDate=2024.01.01\nToDate=2024.06.30\nReport=C:\\pellox_opt_report\nOptimization=2\n"
            "ExpertParameters=MyEA.set\nShutdownTerminal=1\n");
  const std::string batch = read_file(drive_c("pellox_run.bat"));
  EXPECT_EQ(batch, "@echo off\n\"C:\\Program Files\\MetaTrader 5\\terminal64.exe\" /config:C:\\pellox_backtest.ini\n");
  // The first line takes 10 bytes and the second 78, line feeds included, so there is no room for
  // a carriage return or a byte order mark.
  EXPECT_EQ(batch.size(), 88u);
  // The encoding changes but the line ends do not: the CRLF and the LF of the source both survive
  // in the copy.
  EXPECT_EQ(read_file(set_copy("MyEA")), utf16le_with_bom(set_text));
  EXPECT_EQ(mode_of(set_copy("MyEA")), 0444u);
  // OptMode goes to 0 while the LastOptimization line and the blank line disappear. The remaining
  // lines are joined with LF, and none follows the last one.
  EXPECT_EQ(read_file(fake.terminal_dir() + "/terminal.ini"), "[Common]\nOptMode=0\nX=2");

  // The Job file: pretty JSON, keys in order, no final line feed.
  const std::string job_text = read_file(scratch / (".pellox_jobs/" + job_id + ".json"));
  std::string started_at;
  // The opening quote in the pattern keeps it from matching inside "pid_started_at", which comes
  // earlier in the file. The raw string needs its own delimiter because the pattern itself
  // contains a parenthesis followed by a quote.
  ASSERT_TRUE(RE2::PartialMatch(job_text, R"re("started_at": "([^"]+)")re", &started_at));
  // The fraction of a second may be absent or have three, six or nine digits, but the offset has
  // to be written as +00:00, not as Z.
  EXPECT_TRUE(RE2::FullMatch(started_at, R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)"))
      << started_at;
  // What tells the job's process from a later one given its id: its start.
  const std::optional<std::string> pid_started_at = optimization::process_start_time(pid);
  // The fake wine is still waiting for the release file, so its start time can be read here. The
  // check is fatal because the optional is dereferenced next.
  ASSERT_TRUE(pid_started_at);
  EXPECT_TRUE(RE2::FullMatch(*pid_started_at, R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+00:00)")) << *pid_started_at;
  // Keys are in alphabetical order. set_file is stored as the caller gave it, and wine_prefix is
  // the folder derived from the terminal's path.
  EXPECT_EQ(job_text, "{\n  \"combinations\": 30,\n  \"expert\": \"MyEA\",\n  \"from_date\": \"2024.01.01\",\n"
                      "  \"job_id\": \"" + job_id + "\",\n  \"log_file\": \"/tmp/mt5opt_" + stamp + ".log\",\n"
                      "  \"pid\": " + std::to_string(pid) + ",\n  \"pid_started_at\": \"" + *pid_started_at +
                      "\",\n  \"set_file\": \"ea.set\",\n"
                      "  \"started_at\": \"" + started_at + "\",\n  \"symbol\": \"EURUSD\",\n"
                      "  \"to_date\": \"2024.06.30\",\n  \"wine_prefix\": \"" + fake.prefix() + "\"\n}");

  // Wine ran cmd.exe on the batch file from the server's working folder,
  // with its streams on /dev/null, in the terminal's prefix.
  ASSERT_TRUE(eventually([&] { return contains(try_read_file(scratch / "wine_calls.txt").value_or(""), "end"); }));
  // The wait above is for "end", the last line of the record, so the file is not read half
  // written. The line about the streams is expected only where /proc/self/fd/0 exists. WINEPREFIX
  // must come from the launch, since the fixture removed it from the environment.
  std::string expected_call =
      "cwd=" + scratch.path() + "\narg=cmd.exe\narg=/c\narg=C:\\pellox_run.bat\n" +
      (path_exists("/proc/self/fd/0") ? "stdin=/dev/null stdout=/dev/null stderr=/dev/null\n" : "") +
      "WINEPREFIX=" + fake.prefix() + "\nWINEDEBUG=-all\nDYLD_FALLBACK_LIBRARY_PATH=unset\nend\n";
  EXPECT_EQ(read_file(scratch / "wine_calls.txt"), expected_call);

  // The status repeats the stored expert, symbol, start, pid and log file and leaves out the
  // dates, the set file and the combinations.
  EXPECT_EQ(dump_compact(call("get_optimization_status", {{"job_id", job_id}})),
            R"({"expert":"MyEA","job_id":")" + job_id + R"(","log_file":"/tmp/mt5opt_)" + stamp + R"(.log","pid":)" +
                std::to_string(pid) + R"(,"started_at":")" + started_at +
                R"(","status":"running","symbol":"EURUSD"})");
  // A list entry is shorter still: it has no pid, log file or symbol.
  EXPECT_EQ(dump_compact(call("list_jobs", Json::object())),
            R"({"jobs":[{"expert":"MyEA","job_id":")" + job_id + R"(","started_at":")" + started_at +
                R"(","status":"running"}]})");

  // The user's record of the job, for servers in other working folders.
  Json record = Json::parse(job_text);
  // The record equals the Job file plus the path of that file. Both sides are compared as parsed
  // JSON, so the layout of the record is left open.
  record["job_file"] = scratch / (".pellox_jobs/" + job_id + ".json");
  EXPECT_EQ(Json::parse(read_file(user_record(job_id, pid))), record);

  // Until this file exists the fake wine keeps running, which is what made the "running" answers
  // above certain. Its exit takes a moment, so the status is polled.
  put_file(scratch / "release");
  EXPECT_TRUE(eventually([&] { return status_of(job_id) == "stopped"; }));
}

TEST_F(OptimizationJobs, OptionalArgumentsTakeTheirDefaultsWhenAbsentAndAreRefusedOfAnotherType) {
  put_file(scratch / "ea.set", "Lots=0.1\n");
  struct Case {
    Json extra;
    std::string lines;  // the INI lines from Symbol= to Leverage=
  };
  // An empty string is a value and is written as it stands, and so is a leverage of 0; defaults
  // are for absent keys. A deposit keeps its low 32 bits: 4294967296 + 7 is written as 7.
  const std::vector<Case> cases = {
      {Json::object(), "Symbol=XAUUSD\nPeriod=M5\nDeposit=10000\nCurrency=USD\nLeverage=500"},
      {{{"symbol", ""}, {"currency", ""}}, "Symbol=\nPeriod=M5\nDeposit=10000\nCurrency=\nLeverage=500"},
      {{{"deposit", 4294967296ull + 7}, {"leverage", 0}},
       "Symbol=XAUUSD\nPeriod=M5\nDeposit=7\nCurrency=USD\nLeverage=0"},
  };
  for (const Case& c : cases) {
    forget_jobs();
    Json args = launch_args();
    args.update(c.extra);
    EXPECT_EQ(call("run_optimization", args)["combinations"], 1);
    const std::string ini = read_file(drive_c("pellox_backtest.ini"));
    // The line feeds on both sides make the match cover whole lines, so "Leverage=0" cannot pass
    // as the beginning of a longer value.
    EXPECT_NE(ini.find("\n" + c.lines + "\n"), std::string::npos) << dump_compact(c.extra) << "\n" << ini;
  }

  // The launch replaces the terminal's tester files: a value of another type
  // is refused before any of them is written, not taken for the default.
  forget_jobs();
  // The launches above left this file behind. With it gone, its absence at the end shows that no
  // refused launch reached the writing step.
  remove_file(drive_c("pellox_backtest.ini"));
  // A key that is present with null is refused like any other wrong type; it does not count as
  // absent. A fraction is refused too, not rounded.
  const std::pair<Json, std::string> refused[] = {
      {{{"deposit", 2500.5}}, "deposit must be a non-negative integer, not the number 2500.5"},
      {{{"deposit", "5000"}}, "deposit must be a non-negative integer, not a string"},
      {{{"leverage", -1}}, "leverage must be a non-negative integer, not the number -1"},
      {{{"symbol", 5}}, "symbol must be a string, not the number 5"},
      {{{"currency", false}}, "currency must be a string, not a boolean"},
      {{{"symbol", nullptr}}, "symbol must be a string, not null"},
  };
  for (const auto& [extra, message] : refused) {
    Json args = launch_args();
    args.update(extra);
    EXPECT_EQ(failure("run_optimization", args, config()), message);
  }
  EXPECT_FALSE(path_exists(drive_c("pellox_backtest.ini")));
}

// The first launch leaves the copy with mode 0444, which an ordinary user cannot open for writing,
// so the second launch has to replace the file rather than write into it.
TEST_F(OptimizationJobs, ALaterLaunchForTheSameExpertReplacesTheReadOnlyCopy) {
  put_file(scratch / "ea.set", "Lots=0.1\n");
  call("run_optimization", launch_args());
  forget_jobs();
  put_file(scratch / "ea.set", "Lots=0.2||0.1||0.1||0.5||Y\n");
  // The sweep of 0.1 to 0.5 by 0.1 gives 5. The current value 0.2 in front of it plays no part in
  // the count.
  EXPECT_EQ(call("run_optimization", launch_args())["combinations"], 5);
  EXPECT_EQ(read_file(set_copy("MyEA")), utf16le_with_bom("Lots=0.2||0.1||0.1||0.5||Y\n"));
  EXPECT_EQ(mode_of(set_copy("MyEA")), 0444u);
}

// The folders a launch creates take the permissions the user's umask
// leaves, as every folder of an ordinary program does.
TEST_F(OptimizationJobs, FoldersALaunchCreatesFollowTheUmask) {
  put_file(scratch / "ea.set", "Lots=0.1\n");
  // Contains no MQL5 folder, so the launch itself has to create all three levels checked below.
  const std::string bare_terminal = scratch / "bare/drive_c/Program Files/MetaTrader 5";
  make_dirs(bare_terminal);
  Config c = config();
  c.terminal_dir = bare_terminal;
  // With this umask a folder requested as 0777 ends up as 0775. A launch that asked for fixed,
  // narrower permissions would give another mode.
  const mode_t saved = ::umask(002);
  Json result;
  // The umask belongs to the whole process, so it has to be restored on an exception as well, or
  // the tests that follow would create their files under it.
  try {
    result = call("run_optimization", launch_args(), c);
  } catch (...) {
    ::umask(saved);
    throw;
  }
  ::umask(saved);
  ASSERT_TRUE(result.is_object());
  for (const char* folder : {"/MQL5", "/MQL5/Profiles", "/MQL5/Profiles/Tester"})
    EXPECT_EQ(mode_of(bare_terminal + folder), 0775u) << folder;
  EXPECT_EQ(mode_of(scratch / ".pellox_jobs"), 0775u);
}

// Most cases differ from a good launch in one respect. Those with two defects show which check
// comes first.
TEST_F(OptimizationJobs, LaunchFailuresInTheirOrder) {
  put_file(scratch / "ea.set", "Lots=0.1\n");
  // The byte E9 announces a three-byte UTF-8 sequence, but a line feed follows, so the file cannot
  // be read as UTF-8.
  put_file(scratch / "latin1.set", "Name=caf\xE9\n");
  Config no_terminal = config();
  // Lacks the Wine executable too, so the message it gets shows that the terminal folder is
  // checked before Wine.
  no_terminal.terminal_dir.reset();
  no_terminal.wine_executable.reset();
  Config no_wine = config();
  no_wine.wine_executable.reset();
  Config shallow = config();
  // A relative path of two components: there is no third folder above it to serve as the prefix.
  shallow.terminal_dir = "Program Files/MetaTrader 5";
  // Applies changes to the standard arguments. A null value removes the key, which is how the "is
  // required" cases drop an argument; a null can therefore not be sent as a value through this
  // helper.
  auto with = [&](Json changes) {
    Json args = launch_args();
    for (auto& [k, v] : changes.items()) {
      if (v.is_null())
        args.erase(k);
      else
        args[k] = v;
    }
    return args;
  };
  struct Case {
    Json args;
    Config config;
    std::string message;
  };
  // Presence and type are checked for the required arguments before emptiness. With an empty
  // expert and no set_file the complaint is about set_file, while an empty expert alone is
  // reported as missing. The strings with a NUL are built with an explicit length, because a plain
  // literal would end at the NUL.
  const std::vector<Case> cases = {
      {Json::object(), config(), "expert is required"},
      {with({{"expert", 5}}), config(), "expert is required"},
      {with({{"expert", ""}, {"set_file", nullptr}}), config(), "set_file is required"},
      {with({{"expert", ""}}), config(), "expert is required"},
      {with({{"from_date", nullptr}}), config(), "from_date is required"},
      {with({{"to_date", 20240630}}), config(), "to_date is required"},
      {with({{"set_file", ""}}), config(), "set_file is required"},
      {with({{"to_date", ""}}), config(), "to_date is required"},
      {with({{"set_file", "missing.set"}}), config(), "Set file not found: missing.set"},
      {with({{"set_file", "latin1.set"}}), config(), "stream did not contain valid UTF-8"},
      {with({{"set_file", scratch.path()}}), config(), "Is a directory (os error 21)"},
      {launch_args(), no_terminal, "terminal_dir not configured"},
      {launch_args(), no_wine, "wine_executable not configured"},
      {launch_args(), shallow, "Cannot determine Wine prefix from terminal_dir"},
      // Values that would add lines of their own to the tester INI.
      {with({{"expert", "MyEA\nShutdownTerminal=0"}}), config(), "expert must not contain line breaks or NUL characters"},
      {with({{"symbol", "EURUSD\r"}}), config(), "symbol must not contain line breaks or NUL characters"},
      // A NUL, which would also cut the .set copy's name short, is one of them.
      {with({{"expert", std::string("MyEA\0X", 6)}}), config(), "expert must not contain line breaks or NUL characters"},
      {with({{"symbol", std::string("EURUSD\0", 7)}}), config(), "symbol must not contain line breaks or NUL characters"},
      {with({{"currency", std::string("USD\0X", 5)}}), config(), "currency must not contain line breaks or NUL characters"},
      {with({{"from_date", "2024.01.01\nReport=C:\\elsewhere"}}), config(),
       "from_date must not contain line breaks or NUL characters"},
      {with({{"to_date", "\n"}}), config(), "to_date must not contain line breaks or NUL characters"},
      // The read-only copy stays inside the tester profiles folder.
      {with({{"expert", "../../../../outside"}}), config(),
       "expert must not contain '..' path components: ../../../../outside"},
  };
  for (const Case& c : cases) EXPECT_EQ(failure("run_optimization", c.args, c.config), c.message) << dump_compact(c.args);
  // None of them got as far as writing anything.
  EXPECT_FALSE(path_exists(drive_c("pellox_backtest.ini")));
  EXPECT_FALSE(path_exists(set_copy("MyEA")));
  EXPECT_FALSE(path_exists(scratch / ".pellox_jobs"));
  EXPECT_FALSE(path_exists(scratch / "outside.set"));

  // A Wine that cannot be started fails after the terminal's files are
  // written, and leaves no Job file: the job id is free for the next try.
  Config missing_wine = config();
  missing_wine.wine_executable = scratch / "no-wine";
  EXPECT_EQ(failure("run_optimization", launch_args(), missing_wine), "No such file or directory (os error 2)");
  EXPECT_TRUE(path_exists(drive_c("pellox_run.bat")));
  // A folder that was never created also reads as empty here, so either outcome passes.
  EXPECT_TRUE(list_dir_or_empty(scratch / ".pellox_jobs").empty());
  // forget_jobs() is not called in between: if the failed attempt had left a Job file, a launch in
  // the same second would be refused.
  const std::string job_id = call("run_optimization", launch_args())["job_id"];
  EXPECT_TRUE(path_exists(scratch / (".pellox_jobs/" + job_id + ".json")));
}

// The job runs once Wine has started: a record that cannot be written fails
// the call with what was launched, and leaves the Job file.
TEST_F(OptimizationJobs, ALaunchTheUserRecordCannotHoldFailsNamingTheRunningJob) {
  put_file(scratch / "ea.set", "Lots=0.1\n");
  // A regular file where the folder should be makes writing the record fail for every user, root
  // included, which permission bits would not do.
  put_file(scratch / "home/.config/pellonex/optimization_jobs", "not a folder");
  const std::string message = failure("run_optimization", launch_args(), config());
  std::string job_id, pid;
  // The message is the only place where the caller learns the job id and the pid, so both are
  // taken from it. The cause that follows the colon is not compared.
  ASSERT_TRUE(RE2::PartialMatch(message,
                                R"(^Optimization job (opt_\d{8}_\d{6}) was launched \(pid: (\d+)\), but servers in )"
                                R"(other working folders cannot see it: )",
                                &job_id, &pid))
      << message;
  // failure() does not note the process, so it is entered here for the destructor to wait on.
  started.push_back(static_cast<std::uint32_t>(std::stoul(pid)));
  EXPECT_EQ(status_of(job_id), "running");
}

// Whatever the encoding of the source, its own mark is consumed on reading and a single one is
// written. A mark kept as text would appear in the copy as a second one and break the comparison.
TEST_F(OptimizationJobs, TheCopyForTheTerminalHoldsOneByteOrderMark) {
  const std::string text = "; saved\r\nLots=0.1||0.1||0.1||0.3||Y\r\nName=caf\u00e9\r\n";
  struct Case {
    const char* name;
    std::string source;
  };
  // All three sources decode to the same text, so they share one expected copy and one count: 0.1,
  // 0.2 and 0.3 make 3.
  const std::vector<Case> cases = {
      {"UTF-16LE with a mark", utf16le_with_bom(text)},
      {"UTF-8 with a mark", "\xEF\xBB\xBF" + text},
      {"UTF-8", text},
  };
  for (const Case& c : cases) {
    forget_jobs();
    put_file(scratch / "ea.set", c.source);
    EXPECT_EQ(call("run_optimization", launch_args())["combinations"], 3) << c.name;
    EXPECT_EQ(read_file(set_copy("MyEA")), utf16le_with_bom(text)) << c.name;
  }
}

// Needs no fixture, since counting takes nothing but the path of a file.
TEST(CombinationCount, SweptEqualsLinesMultiply) {
  ScratchDir scratch;
  // The ceiling of the count: a range or product too large for 64 bits stays at this value instead
  // of wrapping round.
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* text;
    std::uint64_t count;
  };
  // The parts of a line are current value, start, step, stop and, in last place, the flag. A swept
  // line counts floor((stop - start) / step) + 1, and a line that cannot be swept counts 1. In
  // doubles (0.3 - 0.1) / 0.1 is just under 2, and a plain floor would give 2 values instead of 3.
  // The allowance has to stay small: a stop of 2.9999999 must still give 3, not 4.
  const std::vector<Case> cases = {
      {"Lots=0.1||0.1||0.1||0.5||Y\nPeriod=14||10||2||20||Y", 30},
      {"Lots=0.1\nPeriod=14", 1},
      {"", 1},
      {"Lots: 0.1||0.1||0.1||0.5||Y", 1},                       // no "=" in the line
      {";Lots=0.1||0.1||0.1||0.5||Y\n  ; x=1||1||1||9||Y", 1},  // comments
      {"  Lots = 1 || 1 || 1 || 3 || y  \r\n", 3},              // trimmed, any case
      {"A=1||1||1||3||Y||extra||Y", 3},                         // the last part decides
      {"A=1||1||1||3||N", 1},
      {"A=1||1||1||Y", 1},                                      // fewer than five parts
      {"A=1||1||0||5||Y", 1},                                   // step 0
      {"A=1||1||-1||5||Y", 1},
      {"A=1||1||nan||5||Y", 1},
      {"A=1||x||1||5||Y", 1},
      {"A=1||5||1||1||Y", 1},                                   // a falling range has one value
      {"A=1||0||0.3||1||Y", 4},                                 // floor(3.33) + 1
      // Decimal steps that binary floating point misses by a few units in
      // the last place still reach their stop.
      {"A=0.1||0.1||0.1||0.3||Y", 3},
      {"A=0.1||0.1||0.01||1||Y", 91},
      {"A=1000.1||1000.1||0.1||1000.3||Y", 3},
      {"A=1||-0.3||0.1||-0.1||Y", 3},
      {"A=0.7||0.7||0.1||1||Y", 4},
      {"A=1||0||1||2.9999999||Y", 3},                           // short of the stop by more than that
      {"A=1||0||inf||1||Y", 1},
      {"A=1||-inf||1||inf||Y", kMax},
      {"A=1||0||1||inf||Y", kMax},
      {"A=1||0||1e-300||1e300||Y", kMax},
      {"A=1||0||1||1e10||Y\nB=1||0||1||1e10||Y", kMax},         // the product saturates
      {"A=1||0||1||INFINITY||Y\nB=1||0||1||1||Y", kMax},
  };
  for (const Case& c : cases) {
    // The same file is overwritten for each case, so nothing may be remembered by path between
    // calls.
    const std::string path = scratch.write("c.set", c.text);
    EXPECT_EQ(OptimizationRunner::count_combinations(path), c.count) << c.text;
  }
}

// The table above is plain ASCII; this file makes the count depend on decoding UTF-16 first.
TEST(CombinationCount, TheTerminalsOwnFile) {
  // UTF-16LE with a mark, CRLF, comments: InpPeriod 6 values x InpRisk 3.
  EXPECT_EQ(OptimizationRunner::count_combinations(PELLONEX_FIXTURES_DIR "/setfiles/terminal_form.set"), 18u);
}

TEST(WinePrefix, ThreeFoldersAboveTheTerminal) {
  struct Case {
    const char* terminal_dir;
    // Empty means that the call must throw. This differs from an empty string, which is a valid
    // result.
    std::optional<std::string> prefix;
  };
  // The last three components are removed whatever they are called, and a trailing slash does not
  // count as one. "a/b/c" has exactly three and leaves an empty prefix, while "/a/b" and "b/c"
  // have too few and fail.
  const std::vector<Case> cases = {
      {"/Applications/X/drive_c/Program Files/MetaTrader 5", "/Applications/X"},
      {"/Applications/X/drive_c/Program Files/MetaTrader 5/", "/Applications/X"},
      {"/a/b/c", "/"},
      {"w/drive_c/Program Files/MetaTrader 5", "w"},
      {"a/b/c", ""},
      {"b/c", std::nullopt},
      {"/a/b", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    if (c.prefix) {
      EXPECT_EQ(OptimizationRunner::get_wine_prefix_dir(c.terminal_dir), *c.prefix) << c.terminal_dir;
    } else {
      // Written out instead of using EXPECT_THROW so that the message can be checked too.
      // Returning normally is reported by ADD_FAILURE.
      try {
        OptimizationRunner::get_wine_prefix_dir(c.terminal_dir);
        ADD_FAILURE() << c.terminal_dir;
      } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Cannot determine Wine prefix from terminal_dir");
      }
    }
  }
}

TEST(OptModeReset, RewritesTheTerminalsOwnIni) {
  ScratchDir scratch;
  OptimizationRunner::reset_optmode(scratch.path());  // no terminal.ini: nothing to do
  EXPECT_FALSE(path_exists(scratch / "terminal.ini"));

  // There is no section header here: the keys are recognised by their lines alone.
  scratch.write("terminal.ini", "OptMode=1\r\n\r\nLastOptimization=1\r\nX=2\r\n");
  OptimizationRunner::reset_optmode(scratch.path());
  EXPECT_EQ(read_file(scratch / "terminal.ini"), "OptMode=0\nX=2");

  // A key has to start its line and match in case, so " OptMode=2" and "optmode=3" stay as they
  // are. An empty value is still a match: "OptMode=" becomes "OptMode=0", and "LastOptimization="
  // is dropped.
  scratch.write("terminal.ini", " OptMode=2\noptmode=3\nOptMode=\nA=1\nLastOptimization=\n");
  OptimizationRunner::reset_optmode(scratch.path());
  EXPECT_EQ(read_file(scratch / "terminal.ini"), " OptMode=2\noptmode=3\nOptMode=0\nA=1");

  // The terminal's own file: UTF-16LE with its mark, CRLF. It stays in the
  // encoding it came in (a mark of UTF-8 included); without a mark it must
  // be UTF-8.
  scratch.write("terminal.ini", utf16le_with_bom("[Common]\r\nOptMode=1\r\nLastOptimization=1\r\nX=\u00e9\r\n"));
  OptimizationRunner::reset_optmode(scratch.path());
  // The mark and the encoding are kept, yet the CRLF line ends become LF and the final one goes,
  // as in the plain files above.
  EXPECT_EQ(read_file(scratch / "terminal.ini"), utf16le_with_bom("[Common]\nOptMode=0\nX=\u00e9"));
  scratch.write("terminal.ini", "\xEF\xBB\xBFOptMode=1\r\nX=2\r\n");
  OptimizationRunner::reset_optmode(scratch.path());
  // OptMode directly follows the mark and is still found, so the mark is set aside before lines
  // are compared and put back on writing.
  EXPECT_EQ(read_file(scratch / "terminal.ini"), "\xEF\xBB\xBFOptMode=0\nX=2");
  // The byte FF occurs in no valid UTF-8 text, and without a mark there is no other encoding to
  // try.
  scratch.write("terminal.ini", "OptMode=1\n\xFF\n");
  EXPECT_THROW(OptimizationRunner::reset_optmode(scratch.path()), Error);
}

// Writes Job files by hand to cover shapes that a launch would not produce. A job is "running"
// only if its pid is usable, the process is alive and its start time matches the recorded one.
TEST_F(OptimizationJobs, StatusOfJobFilesOfEveryShape) {
  const std::uint32_t live = start_lingering_process();
  const std::string done_log = scratch.write("done.log", "...\nOptimization complete\n");
  // Holds the same words as the log above, but in UTF-16, where a zero byte follows each letter.
  const std::string wide_log = scratch.write("wide.log", utf16le_with_bom("Optimization complete\n"));
  struct Case {
    const char* name;
    std::string job;
    std::string status;  // the compact status object without "job_id"
  };
  const std::string live_pid = std::to_string(live);
  // The starts of the processes, as their launches would have recorded them.
  const std::uint32_t zombie = start_zombie();
  // Both can still be read: the first process is waiting for its release, and the second keeps its
  // process entry until it is reaped.
  const std::optional<std::string> live_started = optimization::process_start_time(live);
  const std::optional<std::string> zombie_started = optimization::process_start_time(zombie);
  ASSERT_TRUE(live_started && zombie_started);
  // A fragment of JSON, key and value without braces, to be spliced into the job texts below.
  const std::string live_start = R"("pid_started_at": ")" + *live_started + R"(")";
  const std::string zombie_start = R"("pid_started_at": ")" + *zombie_started + R"(")";
  // A pid that is negative, text or written with a fraction reads as 0, and a larger integer keeps
  // its low 32 bits, so 2^32 + live still finds the live process. A log_file of another type reads
  // as empty, whereas expert, symbol and started_at are passed on unchanged. The log is considered
  // before the process, which is why "completed" wins while the pid is still alive.
  const std::vector<Case> cases = {
      {"no keys", "{}", R"("expert":null,"log_file":"","pid":0,"started_at":null,"status":"stopped","symbol":null)"},
      {"not an object", "[1, 2]",
       R"("expert":null,"log_file":"","pid":0,"started_at":null,"status":"stopped","symbol":null)"},
      {"stored values kept as they are",
       R"({"pid": 0, "expert": 5, "symbol": ["X"], "started_at": "t", "log_file": 7})",
       R"("expert":5,"log_file":"","pid":0,"started_at":"t","status":"stopped","symbol":["X"])"},
      {"negative pid", R"({"pid": -5})",
       R"("expert":null,"log_file":"","pid":0,"started_at":null,"status":"stopped","symbol":null)"},
      {"pid as text", R"({"pid": ")" + live_pid + R"("})",
       R"("expert":null,"log_file":"","pid":0,"started_at":null,"status":"stopped","symbol":null)"},
      {"fractional pid", R"({"pid": 12.0})",
       R"("expert":null,"log_file":"","pid":0,"started_at":null,"status":"stopped","symbol":null)"},
      {"live pid", R"({"pid": )" + live_pid + ", " + live_start + "}",
       R"("expert":null,"log_file":"","pid":)" + live_pid + R"(,"started_at":null,"status":"running","symbol":null)"},
      {"low 32 bits of the pid", R"({"pid": )" + std::to_string((1ull << 32) + live) + ", " + live_start + "}",
       R"("expert":null,"log_file":"","pid":)" + live_pid + R"(,"started_at":null,"status":"running","symbol":null)"},
      // The id has passed to another process since the job started.
      {"live pid of a process started at another time",
       R"({"pid": )" + live_pid + R"(, "pid_started_at": "2020-01-01T00:00:00+00:00"})",
       R"("expert":null,"log_file":"","pid":)" + live_pid + R"(,"started_at":null,"status":"stopped","symbol":null)"},
      {"live pid without the start of the job's process", R"({"pid": )" + live_pid + "}",
       R"("expert":null,"log_file":"","pid":)" + live_pid + R"(,"started_at":null,"status":"stopped","symbol":null)"},
      {"start time that is not a UTC time", R"({"pid": )" + live_pid + R"(, "pid_started_at": "yesterday"})",
       R"("expert":null,"log_file":"","pid":)" + live_pid + R"(,"started_at":null,"status":"stopped","symbol":null)"},
      // Ended, but not yet reaped by its parent.
      {"zombie", R"({"pid": )" + std::to_string(zombie) + ", " + zombie_start + "}",
       R"("expert":null,"log_file":"","pid":)" + std::to_string(zombie) +
           R"(,"started_at":null,"status":"stopped","symbol":null)"},
      {"pid of no process", R"({"pid": 2147483647})",
       R"("expert":null,"log_file":"","pid":2147483647,"started_at":null,"status":"stopped","symbol":null)"},
      // kill would read it as -1, every process, and say yes.
      {"pid beyond the process id range", R"({"pid": 4294967295})",
       R"("expert":null,"log_file":"","pid":4294967295,"started_at":null,"status":"stopped","symbol":null)"},
      {"completed wins over a live process",
       R"({"pid": )" + live_pid + ", " + live_start + R"(, "log_file": ")" + done_log + R"("})",
       R"("expert":null,"log_file":")" + done_log + R"(","pid":)" + live_pid +
           R"(,"started_at":null,"status":"completed","symbol":null)"},
      {"a UTF-16 log never completes", R"({"log_file": ")" + wide_log + R"("})",
       R"("expert":null,"log_file":")" + wide_log + R"(","pid":0,"started_at":null,"status":"stopped","symbol":null)"},
      {"missing log", R"({"log_file": "/nonexistent/x.log"})",
       R"("expert":null,"log_file":"/nonexistent/x.log","pid":0,"started_at":null,"status":"stopped","symbol":null)"},
  };
  for (const Case& c : cases) {
    // Each case overwrites the same file, so the job id stays "job" and the status has to be read
    // afresh each time.
    write_job("job.json", c.job);
    Json status = call("get_optimization_status", {{"job_id", "job"}});
    EXPECT_EQ(status["job_id"], "job") << c.name;
    // Checked just above and then removed, so that the expected texts in the table need not repeat
    // it.
    status.erase("job_id");
    EXPECT_EQ(dump_compact(status), "{" + c.status + "}") << c.name;
  }

  write_job("broken.json", R"({"pid": )");
  // Only the position is looked for, which leaves the rest of the parser's wording open.
  EXPECT_NE(failure("get_optimization_status", {{"job_id", "broken"}}, config()).find("line 1"), std::string::npos);
  write_job("wide.json", utf16le_with_bom("{}"));
  EXPECT_EQ(failure("get_optimization_status", {{"job_id", "wide"}}, config()), "stream did not contain valid UTF-8");
}

TEST_F(OptimizationJobs, UnknownJobsAndIdsOutsideTheJobFolder) {
  // An unknown job is an ordinary answer, not an error, so it goes through call(), which expects
  // isError to be false.
  EXPECT_EQ(dump_compact(call("get_optimization_status", {{"job_id", "opt_19990101_000000"}})),
            R"({"message":"Job opt_19990101_000000 not found","status":"not_found"})");
  EXPECT_EQ(failure("get_optimization_status", {{"job_id", 5}}, config()), "job_id is required");
  // A job id names a file inside the job folder and nothing else.
  write_job("x.json", "{}");
  // Lies beside the job folder, exactly where "../secret" with ".json" added would lead.
  put_file(scratch / "secret.json", R"({"expert": "leaked"})");
  // "./x" would reach the existing x.json if it were joined to the folder as a path, so its
  // refusal shows that the id itself is checked and not merely where it leads. The plain "x" below
  // is accepted.
  for (const char* id : {"../secret", "/etc/passwd", "./x", "x/.."})
    EXPECT_EQ(call("get_optimization_status", {{"job_id", id}})["status"], "not_found") << id;
  EXPECT_EQ(call("get_optimization_status", {{"job_id", "x"}})["status"], "stopped");
}

TEST_F(OptimizationJobs, ListJobsTakesReadableJsonFilesOfTheFolder) {
  // The job folder does not exist yet, and that counts as having no jobs.
  EXPECT_EQ(dump_compact(call("list_jobs", Json::object())), R"({"jobs":[]})");
  const std::uint32_t live = start_lingering_process();
  // Only the final ".json" is taken off, so the id keeps its inner dot: "opt_1.backup".
  write_job("opt_1.backup.json", R"({"expert": "A", "started_at": "t1", "pid": 2147483647})");
  write_job("running.json", R"({"pid": )" + std::to_string(live) + R"(, "pid_started_at": ")" +
                                *optimization::process_start_time(live) + R"("})");
  // The list judges by the process alone. This job has no pid and is listed as "stopped", although
  // its log holds the line that makes get_optimization_status say "completed".
  write_job("done.json", R"({"log_file": ")" + scratch.write("done.log", "Optimization complete") + R"("})");
  write_job("README.txt", "{}");
  // The suffix is compared with its case, so this file is passed over. The unreadable files, the
  // one with nothing before its suffix and the folder below are left out as well, without failing
  // the whole list.
  write_job("data.JSON", "{}");
  write_job("broken.json", "{");
  write_job(".json", "{}");
  write_job("wide.json", utf16le_with_bom("{}"));
  make_dirs(scratch / ".pellox_jobs/folder.json");

  // Keyed by job id, so the comparison does not depend on the order in which the folder is read.
  std::map<std::string, std::string> listed;
  const Json jobs = call("list_jobs", Json::object())["jobs"];
  for (const Json& job : jobs) listed[job["job_id"]] = dump_compact(job);
  EXPECT_EQ(listed, (std::map<std::string, std::string>{
                        {"done", R"({"expert":null,"job_id":"done","started_at":null,"status":"stopped"})"},
                        {"opt_1.backup", R"({"expert":"A","job_id":"opt_1.backup","started_at":"t1","status":"stopped"})"},
                        {"running", R"({"expert":null,"job_id":"running","started_at":null,"status":"running"})"},
                    }));

  remove_all(scratch / ".pellox_jobs");
  // A job folder that exists but cannot be listed is an error, in contrast to the absent one at
  // the start of the test.
  put_file(scratch / ".pellox_jobs", "not a folder");
  EXPECT_EQ(failure("list_jobs", Json::object(), config()), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace pellonex
