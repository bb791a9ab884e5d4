/*
 * Runs real child processes to check two ways of starting them: run_capture, which waits and
 * returns output and exit status, and detached children, whose output goes to a file that the
 * tests poll. Waiting loops have a deadline, so a child that misbehaves fails a test instead of
 * hanging it. Several tests change state of the whole test process, such as standard input, signal
 * handling or the environment, and put it back afterwards. Process groups tie a child to the
 * programs it starts, which is how a timeout or kill_group reaches those too.
 */
#include "support/process.h"

#include "support/error.h"
#include "support/fs.h"
#include "support/paths.h"
#include "support/text.h"
#include "test_support/scratch_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

namespace pellonex {
namespace {

using namespace std::chrono_literals;
using testing::ScratchDir;

// Goes through a shell so that a test can use redirections, pipes and background jobs, though the
// functions under test take a list of arguments.
std::vector<std::string> sh(const std::string& script) { return {"/bin/sh", "-c", script}; }

// Waits until the file holds `needle` (a detached child writes it later).
std::string wait_for_content(const std::string& path, std::string_view needle, std::chrono::milliseconds limit = 5s) {
  auto until = std::chrono::steady_clock::now() + limit;
  std::string text;
  while (std::chrono::steady_clock::now() < until) {
    // A file that can't be read yet counts as empty, so polling simply goes on.
    text = try_read_file(path).value_or("");
    if (contains(text, needle)) break;
    std::this_thread::sleep_for(10ms);
  }
  // After the time limit this is the last text read, so the caller's comparison fails and shows
  // how far the child got.
  return text;
}

// Reads the process state from ps: no output means that there is no such process, and Z means that
// it has ended but was not reaped. Probing with kill(pid, 0) could not tell a zombie from a
// running process, as it succeeds for both.
bool process_gone_or_zombie(int pid) {
  auto ps = run_capture({"ps", "-o", "stat=", "-p", std::to_string(pid)});
  std::string_view stat = trim(ps.out);
  return stat.empty() || stat[0] == 'Z';
}

TEST(RunCapture, ExitStatusSignalAndStreams) {
  struct Case {
    const char* script;
    std::optional<int> exit_code;
    std::optional<int> signal;
    const char* out;
    const char* err;
  };
  // Exit code and signal exclude each other: the shell that kills itself with TERM has a signal
  // and no exit code.
  const Case cases[] = {
      {"echo out; echo err >&2", 0, std::nullopt, "out\n", "err\n"},
      {"printf 'no newline'; exit 3", 3, std::nullopt, "no newline", ""},
      {"kill -TERM $$", std::nullopt, SIGTERM, "", ""},
  };
  for (const auto& c : cases) {
    auto r = run_capture(sh(c.script));
    EXPECT_EQ(r.exit_code, c.exit_code) << c.script;
    EXPECT_EQ(r.signal, c.signal) << c.script;
    EXPECT_EQ(r.out, c.out) << c.script;
    EXPECT_EQ(r.err, c.err) << c.script;
    EXPECT_FALSE(r.timed_out);
    // An empty exit code is unequal to 0, so death by a signal is not a success either.
    EXPECT_EQ(r.success(), c.exit_code == 0) << c.script;
  }
}

TEST(RunCapture, CollectsLargeOutputOnBothStreams) {
  // Both amounts are far more than a pipe holds, and stderr is filled only after stdout. A reader
  // that waited for the end of stdout before touching stderr would leave the child blocked on a
  // full pipe.
  auto r = run_capture(sh("head -c 3000000 /dev/zero; head -c 2000000 /dev/zero >&2"));
  EXPECT_EQ(r.out.size(), 3000000u);
  EXPECT_EQ(r.err.size(), 2000000u);
}

TEST(RunCapture, MissingProgramIsAnOsError) {
  try {
    run_capture({"pellonex-no-such-program-xyz"});
    FAIL() << "expected an error";
  } catch (const Error& e) {
    // The failure to start comes back as an exception with the system's own message, not as an
    // exit code from a child.
    EXPECT_STREQ(e.what(), "No such file or directory (os error 2)");
  }
  EXPECT_THROW(run_capture({"/bin/true"}, ProcessOptions{.cwd = "/no/such/folder"}), Error);
}

TEST(RunCapture, EnvironmentWorkingFolderAndPathLookup) {
  ScratchDir dir;
  std::string bin = dir / "bin";
  dir.write("bin/pellonex-hello", "#!/bin/sh\necho \"hello $GREETING from $(pwd)\"\n");
  ::chmod((dir / "bin/pellonex-hello").c_str(), 0755);
  ::setenv("PELLONEX_PROCESS_TEST_VAR", "inherited", 1);

  ProcessOptions options;
  options.cwd = dir.path();
  // The program lies only in this bin folder, so it is found only if the lookup uses the PATH
  // given here.
  options.env = {{"GREETING", "hi"}, {"PATH", bin + ":/usr/bin:/bin"}};
  auto r = run_capture({"pellonex-hello"}, options);
  char real[4096];
  ASSERT_TRUE(::realpath(dir.path().c_str(), real));
  // Compared with the resolved path, since the temporary folder may itself lie behind a symbolic
  // link.
  EXPECT_EQ(r.out, std::string("hello hi from ") + real + "\n");

  // The shell prints "unset" only if the variable is absent, not if it is merely empty.
  auto inherited = run_capture(sh("echo ${PELLONEX_PROCESS_TEST_VAR-unset}"));
  EXPECT_EQ(inherited.out, "inherited\n");
  auto removed = run_capture(sh("echo ${PELLONEX_PROCESS_TEST_VAR-unset}"),
                             ProcessOptions{.env_remove = {"PELLONEX_PROCESS_TEST_VAR"}});
  EXPECT_EQ(removed.out, "unset\n");
  ::unsetenv("PELLONEX_PROCESS_TEST_VAR");
}

// Puts a pipe whose write end stays open in place of this process's
// standard input, as the protocol stream would be, for the test's duration.
class BusyStdin {
 public:
  // The pipe's read end becomes descriptor 0. Nothing is ever written to the other end and it
  // stays open, so a child that inherited this input would block on reading instead of seeing its
  // end.
  BusyStdin() {
    // Keeps the real standard input for the destructor to put back.
    saved_ = ::dup(0);
    if (::pipe(fds_) != 0) std::abort();
    ::dup2(fds_[0], 0);
  }
  ~BusyStdin() {
    ::dup2(saved_, 0);
    ::close(saved_);
    ::close(fds_[0]);
    ::close(fds_[1]);
  }

 private:
  int saved_ = -1;
  int fds_[2] = {-1, -1};
};

TEST(RunCapture, ChildGetsNeitherServerStdinNorOtherDescriptors) {
  ScratchDir dir;
  BusyStdin busy;
  // Opened without close-on-exec, like a descriptor some library forgot.
  int leaky = ::open(dir.write("open.txt", "x").c_str(), O_RDONLY);
  // Descriptors 0 to 2 are open in the child anyway, so a lower number would make the check below
  // meaningless.
  ASSERT_GE(leaky, 3);
  // The final cat returns at once only if the child's input is at its end; on the busy pipe it
  // would wait until the timeout.
  std::string check = "if test -e /dev/fd/" + std::to_string(leaky) + "; then echo leaked; else echo clean; fi; cat";
  auto r = run_capture(sh(check), ProcessOptions{.timeout = 5000ms});
  ::close(leaky);
  EXPECT_FALSE(r.timed_out) << "the child read the server's standard input";
  EXPECT_EQ(r.out, "clean\n");
}

TEST(RunCapture, ChildHasSigpipeAtItsDefault) {
  struct sigaction ignore{}, saved{};
  // An ignored signal stays ignored across exec, so the child inherits this unless it is reset
  // before the program starts.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &saved);
  // With SIGPIPE ignored, `yes` would report "Broken pipe" instead of dying quietly.
  auto r = run_capture(sh("yes | head -n 1"));
  ::sigaction(SIGPIPE, &saved, nullptr);
  EXPECT_EQ(r.out, "y\n");
  EXPECT_EQ(r.err, "");
}

// The signals a child starts with ignored, as /proc shows them (Linux).
std::optional<unsigned long long> ignored_in(const std::string& status_text) {
  // The value after the 7 characters of "SigIgn:" is a bit mask in hexadecimal.
  for (std::string_view line : lines(status_text))
    if (starts_with(line, "SigIgn:")) return std::stoull(std::string(trim(line.substr(7))), nullptr, 16);
  return std::nullopt;
}

TEST(SpawnDetached, ChildrenGetTheSignalsTheServerSetsAsideAtTheirDefaults) {
  if (!path_exists("/proc/self/status")) GTEST_SKIP() << "no /proc to read a child's signal dispositions from";
  ScratchDir dir;
  const std::string out = dir / "status";
  struct sigaction ignore{}, saved[3]{};
  ignore.sa_handler = SIG_IGN;
  const int set_aside[] = {SIGPIPE, SIGXFSZ, SIGCHLD};
  for (int i = 0; i < 3; ++i) ::sigaction(set_aside[i], &ignore, &saved[i]);
  // Started detached, since with SIGCHLD ignored no status could be read.
  DetachedChild child = DetachedChild::spawn({"cat", "/proc/self/status"}, ProcessOptions{.output_file = out});
  const std::string status = wait_for_content(out, "SigIgn:");
  // Put back before the ASSERT below, which would leave the function early.
  for (int i = 0; i < 3; ++i) ::sigaction(set_aside[i], &saved[i], nullptr);
  child.release();
  const auto ignored = ignored_in(status);
  ASSERT_TRUE(ignored) << status;
  // Signal n is bit n - 1 of the mask: SIGPIPE, 13 on Linux, is bit 12, or 0x1000.
  for (int sig : set_aside) EXPECT_EQ(*ignored & (1ull << (sig - 1)), 0u) << "signal " << sig;
}

// SIGCHLD ignored for the scope: the system then reaps children itself.
class SigchldIgnored {
 public:
  SigchldIgnored() {
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGCHLD, &ignore, &saved_);
  }
  ~SigchldIgnored() { ::sigaction(SIGCHLD, &saved_, nullptr); }

 private:
  struct sigaction saved_{};
};

TEST(RunCapture, AnExitStatusThatCannotBeReadIsAnErrorNeverASuccess) {
  SigchldIgnored ignored;
  // Even "true", for which an assumed status of 0 would happen to be right, must end in the error.
  for (const char* program : {"true", "false"}) {
    SCOPED_TRACE(program);
    try {
      auto r = run_capture({program});
      ADD_FAILURE() << "answered exit status " << r.exit_code.value_or(-1);
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string("Cannot read the exit status of ") + program + ": No child processes (os error 10)");
    }
  }
}

TEST(DetachedChild, AChildTheSystemReapedHasEnded) {
  // Declared outside the block so that the handle outlives it and is released after SIGCHLD is
  // back to normal.
  DetachedChild child;
  {
    SigchldIgnored ignored;
    child = DetachedChild::spawn({"true"});
    auto until = std::chrono::steady_clock::now() + 10s;
    while (!child.has_ended() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    // The loop may also have ended at its deadline, so the state is checked once more.
    EXPECT_TRUE(child.has_ended());
  }
  child.release();
}

TEST(RunCapture, TimeoutKillsTheWholeProcessGroup) {
  auto start = std::chrono::steady_clock::now();
  // The shell prints the id of its background sleep, then waits for it, which keeps it alive past
  // the 300 ms. What it printed before being killed is still in r.out.
  auto r = run_capture(sh("sleep 30 & echo $!; wait"), ProcessOptions{.timeout = 300ms});
  // Well below the 30 seconds of the sleep, so a run that waited for it would fail.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.signal, SIGKILL);
  EXPECT_FALSE(r.success());
  int background = std::atoi(r.out.c_str());
  ASSERT_GT(background, 0);
  // The background sleep was in the child's group and went with it.
  auto until = std::chrono::steady_clock::now() + 5s;
  while (!process_gone_or_zombie(background) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(process_gone_or_zombie(background));
}

TEST(RunCapture, ReturnsWhenTheChildEndsThoughItsBackgroundHoldsThePipes) {
  auto start = std::chrono::steady_clock::now();
  // The background sleep inherits both output pipes and holds them open for 20 seconds after the
  // shell has ended. Waiting for end of file would take that long, so the end of the child itself
  // must be enough.
  auto r = run_capture(sh("sleep 20 & echo $!; echo done"));
  auto took = std::chrono::steady_clock::now() - start;
  int background = std::atoi(r.out.c_str());
  // atoi gives 0 if no id was printed, and kill with 0 would hit the test's own process group.
  if (background > 0) ::kill(background, SIGKILL);  // our own leftover
  EXPECT_LT(took, 10s);
  EXPECT_TRUE(r.success());
  EXPECT_TRUE(ends_with(r.out, "\ndone\n")) << r.out;
}

TEST(SpawnDetached, RunsInItsOwnSessionWithNullStdinAndIsReaped) {
  ScratchDir dir;
  BusyStdin busy;
  std::string log = dir / "out.log";
  int leaky = ::open(dir.write("open.txt", "x").c_str(), O_RDONLY);
  // With an empty input cat ends at once. The half-second sleep keeps the child alive for the
  // session and group checks below, and the last line goes to stderr to show that both streams
  // reach the same log.
  std::string script = "if test -e /dev/fd/" + std::to_string(leaky) +
                       "; then echo leaked; else echo clean; fi; cat; echo stdin-closed; sleep 0.5; echo >&2 end";
  int pid = spawn_detached(sh(script), ProcessOptions{.output_file = log});
  ::close(leaky);
  ASSERT_GT(pid, 0);
  // A session id equal to its own process id means that the child leads a new session, and so a
  // new group as well.
  EXPECT_EQ(::getsid(pid), pid);
  EXPECT_EQ(::getpgid(pid), pid);

  std::string text = wait_for_content(log, "end\n");
  EXPECT_EQ(text, "clean\nstdin-closed\nend\n");

  // Once it has ended the server reaps it, so a liveness probe sees it gone.
  auto until = std::chrono::steady_clock::now() + 5s;
  while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_NE(::kill(pid, 0), 0);
  // errno comes from the kill just above, so no other call may be put between the two lines.
  EXPECT_EQ(errno, ESRCH);
}

TEST(DetachedChild, StopsWhatTheChildLeftInItsGroupAndKeepsItsIdTillReleased) {
  // Like the launch script: the child puts a program in the background and ends.
  ScratchDir dir;
  const std::string log = dir / "out.log";
  DetachedChild child = DetachedChild::spawn(sh("sleep 30 & echo $!"), ProcessOptions{.output_file = log});
  // Waiting for the line feed makes sure that the whole number was written; half of it would name
  // some other process.
  const int background = std::atoi(wait_for_content(log, "\n").c_str());
  ASSERT_GT(background, 0);
  // A shell running a script leaves background jobs in its own group, so the group still carries
  // the child's id after the child has ended.
  EXPECT_EQ(::getpgid(background), child.pid());

  // The ended child is not reaped while the handle holds it: its id still
  // names it (as a zombie), so the group's id cannot pass to anyone else.
  auto until = std::chrono::steady_clock::now() + 5s;
  while (!process_gone_or_zombie(child.pid()) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
  // Signal 0 only tests whether the id exists, and it does for a zombie.
  EXPECT_EQ(::kill(child.pid(), 0), 0);

  EXPECT_TRUE(child.kill_group());
  until = std::chrono::steady_clock::now() + 5s;
  while (!process_gone_or_zombie(background) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(process_gone_or_zombie(background));

  // Released, it is reaped like any detached child.
  const int pid = child.pid();
  child.release();
  // After release the handle names no process and kill_group answers false, which is why the id
  // was copied beforehand for the loop below.
  EXPECT_EQ(child.pid(), 0);
  EXPECT_FALSE(child.kill_group());
  until = std::chrono::steady_clock::now() + 5s;
  while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_NE(::kill(pid, 0), 0);
}

TEST(SpawnDetached, OutputIsAppendedAndExecFailuresAreErrors) {
  ScratchDir dir;
  std::string log = dir.write("out.log", "before\n");
  spawn_detached(sh("echo after"), ProcessOptions{.output_file = log});
  EXPECT_EQ(wait_for_content(log, "after"), "before\nafter\n");

  // The mode will allow running it, but the content is no known program format, so exec itself
  // fails. That must reach the caller as an Error, not as the id of a child that dies straight
  // away.
  std::string not_a_program = dir.write("garbage", "\x7f\x01\x02 not an executable");
  ::chmod(not_a_program.c_str(), 0755);
  EXPECT_THROW(spawn_detached({not_a_program}), Error);
  EXPECT_THROW(spawn_detached({"pellonex-no-such-program-xyz"}), Error);
  EXPECT_THROW(spawn_detached({"/bin/true"}, ProcessOptions{.cwd = dir / "missing"}), Error);
}

}  // namespace
}  // namespace pellonex
