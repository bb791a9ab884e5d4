// Running programs from tests the way a client does: the built server (or
// any other program) as a child process with a chosen environment, arguments
// and working folder, its standard input fed, its standard output and error
// collected, its exit status reported.
//
//   pellonex::testing::Server server;                  // fresh PELLOX_HOME
//   auto r = server.run({initialize_line(1), request_line(2, "tools/list")});
//   EXPECT_EQ(r.exit_code, 0);
//   EXPECT_EQ(r.out_lines()[1], R"({"jsonrpc":"2.0","id":2,"result":{"tools":[]}})");
//
// For a conversation in turns (send, wait for the answer, act, send again)
// use ServerSession. Only the helper's own children are ever signalled.
#pragma once

#include "support/json.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "test_support/scratch_dir.h"

namespace pellonex::testing {

struct RunOptions {
  std::vector<std::string> args;  // after the program's name
  // Set (or replaced) on top of the test's own environment, then removed.
  std::vector<std::pair<std::string, std::string>> env;
  std::vector<std::string> unset_env;
  std::optional<std::string> cwd;
  // Written to standard input, which is closed afterwards.
  std::string input;
  // Standard output is a pipe whose reading end is already closed, as when
  // a client has gone away: the first write fails with EPIPE.
  bool stdout_reader_closed = false;
  // The child is killed (and `timed_out` set) when it runs longer.
  std::chrono::milliseconds timeout{30000};
  // The child starts with this limit on the size of the files it writes
  // (RLIMIT_FSIZE, in bytes), as under the shell's `ulimit -f`.
  std::optional<std::uint64_t> file_size_limit;
  // The child starts with this limit on its address space (RLIMIT_AS, in
  // bytes), as under the shell's `ulimit -v`: an allocation past it fails.
  std::optional<std::uint64_t> address_space_limit;
  // The child starts with SIGCHLD ignored, as a parent that ignores it
  // leaves it to what it executes.
  bool sigchld_ignored = false;
};

struct ProcessResult {
  std::optional<int> exit_code;  // none when the child ended by a signal
  std::optional<int> signal;
  bool timed_out = false;
  std::string out;
  std::string err;

  // The output split at "\n" (a final line feed starts no empty line).
  std::vector<std::string> out_lines() const;
  std::vector<std::string> err_lines() const;
};

// Runs a program to its end.
ProcessResult run_process(const std::string& program, const RunOptions& options);

// The built server (PELLONEX_BINARY).
std::string server_binary();

// JSON-RPC lines as a client writes them.
std::string request_line(const Json& id, std::string_view method, const std::optional<Json>& params = std::nullopt);
std::string notification_line(std::string_view method, const std::optional<Json>& params = std::nullopt);
std::string initialize_line(const Json& id);
std::string tool_call_line(const Json& id, std::string_view tool, const Json& arguments = Json::object());

// The built server with PELLOX_HOME and HOME in a fresh temporary folder of
// its own (holding an empty configuration file) and NO_COLOR set, so that
// nothing touches the real home and log lines compare as plain text.
class Server {
 public:
  Server();

  const TempDir& home() const { return home_; }
  // The options every run starts from; add to them for a particular run.
  RunOptions options() const;

  ProcessResult run(std::string_view input) const;
  ProcessResult run(std::string_view input, RunOptions options) const;
  // Each line followed by "\n".
  ProcessResult run(const std::vector<std::string>& lines) const;
  ProcessResult run(const std::vector<std::string>& lines, RunOptions options) const;

 private:
  TempDir home_;
};

// A child whose conversation goes in turns. Standard error is collected
// all along, so a chatty child never blocks on a full pipe.
class ServerSession {
 public:
  // `options.input` is not used: write with send().
  ServerSession(const std::string& program, const RunOptions& options);
  // Starts the built server with the options of `server`.
  explicit ServerSession(const Server& server);
  ~ServerSession();  // kills the child if it is still running
  ServerSession(const ServerSession&) = delete;
  ServerSession& operator=(const ServerSession&) = delete;

  pid_t pid() const { return pid_; }
  // Writes the line and a line feed; false when the child no longer reads.
  bool send(std::string_view line);
  // The next line of standard output without its line feed; none at the
  // end of output or when nothing came within the time.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Waits until standard error holds `text` (`times` times); false when it
  // did not come in time.
  bool wait_for_err(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(20),
                    int times = 1);
  const std::string& err() const { return err_; }
  void close_input();
  // Closes standard input, waits for the end (killing the child after the
  // time-out) and gives what was not read yet.
  ProcessResult finish(std::chrono::milliseconds timeout = std::chrono::seconds(30));

 private:
  // Reads whatever is available within the time; false when nothing more can come.
  bool pump(std::chrono::milliseconds timeout);

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, errfd_ = -1;
  std::string out_buffer_;
  std::string err_;
  bool finished_ = false;
};

}  // namespace pellonex::testing
