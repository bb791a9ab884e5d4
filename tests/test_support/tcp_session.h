// Drives the built server the way a client does: starts `pellonex` as a child
// of the test with a scratch environment, and talks to it over loopback TCP.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pellonex::testing {

using Env = std::vector<std::pair<std::string, std::string>>;

// The environment a test server gets: nothing of the real one but these.
// HOME and PELLOX_HOME always point into the test's scratch folders.
Env scratch_env(const std::string& home, const std::string& pellox_home, const std::string& path = "/usr/bin:/bin");

// The built server as a child of the test; standard error goes to a log file.
// Only this child is ever signalled (on destruction, if still running).
// With `open_files_limit` the server starts under that limit on open
// descriptors (set by /bin/sh's ulimit, which then runs the server in its place).
class ServerProcess {
 public:
  ServerProcess(const std::vector<std::string>& args, const Env& env, std::string log_path,
                std::optional<std::string> cwd = std::nullopt, std::optional<int> open_files_limit = std::nullopt);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // The exit status once the child ends within the time, none otherwise.
  std::optional<int> wait_exit(std::chrono::milliseconds limit);
  std::string log() const;
  // Waits until the log holds `text` (`times` times); false at the time limit.
  bool wait_for_log(const std::string& text, int times = 1,
                    std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  int count_in_log(const std::string& text) const;
  int pid() const { return pid_; }

 private:
  int pid_ = -1;
  bool reaped_ = false;
  std::string log_path_;
};

// A port that was free a moment ago (bound to port 0 and released).
int free_loopback_port();

// One client connection, reading and writing whole lines.
class LineClient {
 public:
  LineClient() = default;
  ~LineClient();
  LineClient(const LineClient&) = delete;
  LineClient& operator=(const LineClient&) = delete;

  // Retries while the server is still starting; false when it never answers.
  bool connect(int port, const std::string& address = "127.0.0.1",
               std::chrono::milliseconds limit = std::chrono::seconds(10));
  void send_raw(const std::string& bytes);
  void send_line(const std::string& line) { send_raw(line + "\n"); }
  // The next line without its "\n"; none at the end of the stream, on a
  // reset, or when nothing arrives in time.
  std::optional<std::string> read_line(std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Whether the server has sent anything (or closed) that is not read yet.
  bool has_pending_input();
  // True when the server ended the stream (end or reset) within the time.
  bool closed_by_server(std::chrono::milliseconds limit = std::chrono::seconds(10));
  void shutdown_write();
  void close();

 private:
  int fd_ = -1;
  std::string buffer_;
};

// One JSON-RPC request line.
std::string rpc(int id, const std::string& method, const std::string& params_json = "");
// A "tools/call" request line.
std::string tool_call(int id, const std::string& name, const std::string& arguments_json = "{}");
// The tool result's text inside a "tools/call" response line (the test
// fails when the line is not one).
std::string tool_text(const std::string& response_line);

}  // namespace pellonex::testing
