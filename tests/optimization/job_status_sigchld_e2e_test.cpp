// A job's status rests on the processes the server lists: through the built
// server started by a parent that ignores SIGCHLD (which the server then
// inherits), a job whose process has ended is still "stopped" and a live
// one "running".
#include "optimization/job_process.h"
#include "support/fs.h"
#include "test_support/scratch_dir.h"
#include "test_support/server_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace pellonex::testing {
namespace {

// A process of the test's own, ended and reaped: its id names no process.
pid_t ended_process() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

TEST(JobStatusWithSigchldIgnored, ADeadJobIsStoppedAndALiveOneRunning) {
  Server server;
  ScratchDir work{"sigchld-jobs"};
  const pid_t live = ::fork();
  if (live == 0) {
    ::pause();
    ::_exit(0);
  }
  struct Case {
    const char* job;
    pid_t pid;
    const char* status;
  } cases[] = {{"opt_dead", ended_process(), "stopped"}, {"opt_live", live, "running"}};

  RunOptions options = server.options();
  options.cwd = work.path();
  options.sigchld_ignored = true;
  std::vector<std::string> lines = {initialize_line(1)};
  int id = 1;
  // The live one as its launch recorded it, with the start of its process.
  const std::string live_start = optimization::process_start_time(static_cast<std::uint32_t>(live)).value_or("?");
  for (const Case& c : cases) {
    work.write(std::string(".pellox_jobs/") + c.job + ".json",
               "{\"expert\": \"MyEA\", \"log_file\": \"/nonexistent.log\", \"pid\": " + std::to_string(c.pid) +
                   ", \"pid_started_at\": \"" + live_start + "\"}");
    lines.push_back(tool_call_line(++id, "get_optimization_status", {{"job_id", c.job}}));
  }
  ProcessResult r = server.run(lines, options);
  ::kill(live, SIGKILL);
  ::waitpid(live, nullptr, 0);

  ASSERT_EQ(r.out_lines().size(), lines.size()) << r.err;
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].job);
    const Json result = Json::parse(r.out_lines()[i + 1])["result"];
    const Json answer = Json::parse(result["content"][0]["text"].get<std::string>());
    EXPECT_EQ(answer["status"], cases[i].status);
  }
}

}  // namespace
}  // namespace pellonex::testing
