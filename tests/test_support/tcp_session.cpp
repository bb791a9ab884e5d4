/*
 * Starts the built server as a separate process, talks to it over a TCP connection in lines, and
 * builds and unpacks the JSON-RPC text for that. ServerProcess discards standard output and sends
 * standard error to a log file, which its waiting methods read again on each check. LineClient
 * keeps received bytes in one buffer shared by its reading methods, so what one of them receives
 * is there for the next.
 */
#include "test_support/tcp_session.h"

#include "support/fs.h"
#include "support/json.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

namespace pellonex::testing {

Env scratch_env(const std::string& home, const std::string& pellox_home, const std::string& path) {
  return {{"HOME", home}, {"PELLOX_HOME", pellox_home}, {"PATH", path}, {"NO_COLOR", "1"}, {"TMPDIR", home}};
}

ServerProcess::ServerProcess(const std::vector<std::string>& args, const Env& env, std::string log_path,
                             std::optional<std::string> cwd, std::optional<int> open_files_limit)
    : log_path_(std::move(log_path)) {
  std::vector<std::string> argv;
  // The shell lowers the limit for itself and then becomes the server through exec, so pid_ is the
  // server's own. The binary pushed next is the script's $0, and the remaining arguments are its
  // "$@".
  if (open_files_limit)
    argv = {"/bin/sh", "-c", "ulimit -n " + std::to_string(*open_files_limit) + " && exec \"$0\" \"$@\""};
  argv.push_back(PELLONEX_BINARY);
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> envs;
  // Just these variables reach the child; nothing is inherited from the test's environment.
  for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
  std::vector<char*> argp, envp;
  for (auto& a : argv) argp.push_back(a.data());
  argp.push_back(nullptr);
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // Appending keeps what the file already holds, so lines from an earlier process with the same
  // log path are counted as well.
  posix_spawn_file_actions_addopen(&actions, 2, log_path_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // File actions run in the order they were added: the log is opened first, so a relative log path
  // refers to the test's folder, not to `cwd`.
  if (cwd) posix_spawn_file_actions_addchdir_np(&actions, cwd->c_str());
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  pid_ = pid;
}

ServerProcess::~ServerProcess() {
  // A reaped pid may have been given to another process, so it is left alone.
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::optional<int> ServerProcess::wait_exit(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!reaped_) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      // Death by a signal is reported the way a shell does it: SIGKILL, 9, gives 137.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Reached when the child had been reaped before the call: the exit code is handed out just once,
  // so the caller has to keep it.
  return std::nullopt;
}

// A read that gives no value counts as an empty log, so wait_for_log() simply goes on polling.
std::string ServerProcess::log() const { return try_read_file(log_path_).value_or(""); }

int ServerProcess::count_in_log(const std::string& text) const {
  std::string log_text = log();
  int n = 0;
  for (size_t at = log_text.find(text); at != std::string::npos; at = log_text.find(text, at + text.size())) ++n;
  return n;
}

bool ServerProcess::wait_for_log(const std::string& text, int times, std::chrono::milliseconds limit) const {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (count_in_log(text) < times) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

int free_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed address leaves the port at 0, which makes bind pick a free one; getsockname then
  // reads back which.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

LineClient::~LineClient() { close(); }

bool LineClient::connect(int port, const std::string& address, std::chrono::milliseconds limit) {
  // Drops an earlier connection together with its unread bytes.
  close();
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Close-on-exec the portable way (macOS has no SOCK_CLOEXEC), so that a
    // process the test starts cannot inherit the connection and hold it open.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      fd_ = fd;
      return true;
    }
    ::close(fd);
    // A refused connection is retried with a new socket every 20 ms, which gives a server that has
    // just been started time to listen. At least one attempt is made, even with a limit of zero.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void LineClient::send_raw(const std::string& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would end the test.
    ssize_t w = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    // A failed send is not reported; the caller notices through read_line() or closed_by_server().
    if (w <= 0) return;
    off += static_cast<size_t>(w);
  }
}

std::optional<std::string> LineClient::read_line(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (size_t nl = buffer_.find('\n'); nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || fd_ < 0) return std::nullopt;
    pollfd p{fd_, POLLIN, 0};
    // Time-outs and interruptions both go back to the top, where the deadline decides.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[65536];
    ssize_t r = ::recv(fd_, buf, sizeof buf, 0);
    if (r < 0 && errno == EINTR) continue;
    // Bytes without a line feed stay in the buffer when the connection ends, and no line is
    // returned for them.
    if (r <= 0) return std::nullopt;
    buffer_.append(buf, static_cast<size_t>(r));
  }
}

bool LineClient::has_pending_input() {
  if (!buffer_.empty()) return true;
  pollfd p{fd_, POLLIN, 0};
  // An end of stream counts as pending too, because poll reports it as readable.
  return ::poll(&p, 1, 0) > 0;
}

bool LineClient::closed_by_server(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[4096];
    ssize_t r = ::recv(fd_, buf, sizeof buf, 0);
    if (r < 0 && errno == EINTR) continue;
    // Both an orderly close and a connection error such as a reset count as closed.
    if (r <= 0) return true;
    // Data ahead of the close is kept, so read_line() can still return it afterwards.
    buffer_.append(buf, static_cast<size_t>(r));
  }
}

// Closes just the sending direction: the server sees the end of input, while its answers can still
// be read.
void LineClient::shutdown_write() { ::shutdown(fd_, SHUT_WR); }

void LineClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // Without this, a later connection would begin with leftovers of the previous one.
  buffer_.clear();
}

// Texts are pasted in unescaped, so `params_json` must already be valid JSON. rpc(1, "ping", "")
// gives {"jsonrpc":"2.0","id":1,"method":"ping"}.
std::string rpc(int id, const std::string& method, const std::string& params_json) {
  std::string line = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + method + "\"";
  if (!params_json.empty()) line += R"(,"params":)" + params_json;
  return line + "}";
}

std::string tool_call(int id, const std::string& name, const std::string& arguments_json) {
  return rpc(id, "tools/call", R"({"name":")" + name + R"(","arguments":)" + arguments_json + "}");
}

std::string tool_text(const std::string& response_line) {
  // With `false` as the third argument, malformed text gives a discarded value instead of an
  // exception.
  Json response = Json::parse(response_line, nullptr, false);
  if (response.is_discarded() || !response.contains("result")) {
    // ADD_FAILURE marks the test as failed but lets it run on, so callers go on with an empty
    // string.
    ADD_FAILURE() << "not a tools/call result: " << response_line;
    return "";
  }
  return response["result"]["content"][0]["text"].get<std::string>();
}

}  // namespace pellonex::testing
