/*
 * Starts child programs with their standard streams on pipes and collects output and exit status.
 * Both run_process() and ServerSession begin with spawn(); the first feeds all input and drains
 * both outputs in a single poll loop, while the second keeps the pipes open between calls. In a
 * session, pump() moves available bytes into two buffers, which read_line() and wait_for_err()
 * search until their deadline. A descriptor of -1 means closed throughout, and a child must be
 * reaped exactly once, by run_process(), finish() or the session's destructor.
 */
#include "test_support/server_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>

extern char** environ;

namespace pellonex::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Writing to a child that has ended must fail with EPIPE, not end the test.
void ignore_sigpipe() {
  // The initialiser of a function-local static runs once, even with several threads, so repeated
  // spawns don't set the process-wide disposition again.
  static const bool once = [] {
    ::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)once;
}

[[noreturn]] void fail_errno(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Both ends are close-on-exec so that a child started later doesn't inherit them; a stray copy of
// a write end would keep its reader from ever seeing the end of the stream. The copies dup2 makes
// on 0, 1 and 2 in the child don't carry the flag.
void make_pipe(int fds[2]) {
  if (::pipe(fds) != 0) fail_errno("pipe");
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  // The -1 makes a second close harmless and takes the descriptor out of later poll sets.
  fd = -1;
}

std::vector<std::string> child_environment(const RunOptions& options) {
  // The map holds one value per name, so an override replaces the inherited entry instead of
  // adding a duplicate. A name in both `env` and `unset_env` ends up absent.
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string_view entry = *e;
    // The split is at the first '=', so "A=b=c" gives the name "A" and the value "b=c".
    size_t eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    vars[std::string(entry.substr(0, eq))] = std::string(entry.substr(eq + 1));
  }
  for (const auto& [k, v] : options.env) vars[k] = v;
  for (const auto& k : options.unset_env) vars.erase(k);
  std::vector<std::string> out;
  for (const auto& [k, v] : vars) out.push_back(k + "=" + v);
  return out;
}

struct Child {
  pid_t pid = -1;
  int in = -1, out = -1, err = -1;
};

Child spawn(const std::string& program, const RunOptions& options) {
  ignore_sigpipe();
  int in[2], out[2], err[2];
  make_pipe(in);
  make_pipe(out);
  make_pipe(err);
  // Argument and environment arrays are built before the fork, because allocating memory in the
  // child is not async-signal-safe. The pointers refer into `args` and `env`, which must not grow
  // once they are taken.
  std::vector<std::string> args{program};
  args.insert(args.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = child_environment(options);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const char* cwd = options.cwd ? options.cwd->c_str() : nullptr;
  struct rlimit file_size {};
  if (options.file_size_limit) file_size.rlim_cur = file_size.rlim_max = *options.file_size_limit;
  struct rlimit address_space {};
  if (options.address_space_limit) address_space.rlim_cur = address_space.rlim_max = *options.address_space_limit;

  pid_t pid = ::fork();
  if (pid < 0) fail_errno("fork");
  if (pid == 0) {
    // Only async-signal-safe calls from here on. The child starts as a
    // client starts its server: the signals that end it at their defaults
    // and none blocked, whatever the test runner set for itself.
    ::signal(SIGPIPE, SIG_DFL);
    for (int stop : {SIGTERM, SIGINT, SIGHUP}) ::signal(stop, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // An ignored signal stays ignored across execve, which is how the setting reaches the program.
    if (options.sigchld_ignored) ::signal(SIGCHLD, SIG_IGN);
    // Failures in the child can be reported just through its exit code: 125 for a limit that could
    // not be set, 126 for the working folder, 127 for a program that could not be executed.
    if (options.file_size_limit && ::setrlimit(RLIMIT_FSIZE, &file_size) != 0) ::_exit(125);
    if (options.address_space_limit && ::setrlimit(RLIMIT_AS, &address_space) != 0) ::_exit(125);
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    // The folder changes before execve, so a relative program path is resolved against `cwd`.
    if (cwd && ::chdir(cwd) != 0) ::_exit(126);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // The parent keeps just its own ends. If it still held out[1] or err[1], reading would never
  // reach the end of the stream.
  Child c{pid, in[1], out[0], err[0]};
  if (options.stdout_reader_closed) close_fd(c.out);
  return c;
}

void set_nonblocking(int fd) {
  if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Reads what is there; false at the end of the stream (the fd is then closed).
bool drain(int& fd, std::string& into) {
  char buf[65536];
  for (;;) {
    // Reading goes on until the pipe is empty, so the descriptor must be non-blocking; otherwise
    // this call would hang once the available bytes were taken.
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r > 0) {
      into.append(buf, static_cast<size_t>(r));
      continue;
    }
    if (r < 0 && (errno == EINTR)) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    close_fd(fd);
    return false;
  }
}

// At most one of the two fields is set: a child killed by SIGKILL gets signal 9 and no exit code.
void record_status(int status, ProcessResult& r) {
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
}

// Empty lines in the middle are kept: "a\n\nb\n" gives "a", "" and "b", and empty text gives no
// lines.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // Clamped at zero because poll takes a negative time-out as "wait for ever".
  return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

// ---- ProcessResult ----------------------------------------------------------

std::vector<std::string> ProcessResult::out_lines() const { return split_lines(out); }
std::vector<std::string> ProcessResult::err_lines() const { return split_lines(err); }

// ---- run_process ------------------------------------------------------------

ProcessResult run_process(const std::string& program, const RunOptions& options) {
  Child c = spawn(program, options);
  set_nonblocking(c.in);
  set_nonblocking(c.out);
  set_nonblocking(c.err);
  ProcessResult r;
  size_t written = 0;
  // With nothing to send, the child gets its end of input at once; POLLOUT would otherwise lead to
  // a write of zero bytes.
  if (options.input.empty()) close_fd(c.in);
  const auto deadline = Clock::now() + options.timeout;
  // The loop runs until all three pipes are closed, not until the child exits. A process the child
  // started that still holds an output pipe keeps it going, up to the time-out.
  while (c.in >= 0 || c.out >= 0 || c.err >= 0) {
    pollfd fds[3];
    int n = 0;
    // Closed descriptors are left out, so positions in `fds` shift; the results below are matched
    // by descriptor, not by index.
    if (c.in >= 0) fds[n++] = {c.in, POLLOUT, 0};
    if (c.out >= 0) fds[n++] = {c.out, POLLIN, 0};
    if (c.err >= 0) fds[n++] = {c.err, POLLIN, 0};
    int ready = ::poll(fds, static_cast<nfds_t>(n), remaining_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      // Output gathered so far is kept, and the waitpid below still reaps the killed child.
      r.timed_out = true;
      ::kill(c.pid, SIGKILL);
      break;
    }
    for (int k = 0; k < n; ++k) {
      if (!fds[k].revents) continue;
      if (fds[k].fd == c.in) {
        // A write may take just part of the input: if 65536 of 100000 bytes fit, the next one
        // starts at offset 65536 with 34464 left.
        ssize_t w = ::write(c.in, options.input.data() + written, options.input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        // A child that stops reading (EPIPE) ends the feeding but not the run; its output is still
        // collected.
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == options.input.size()) close_fd(c.in);
      } else if (fds[k].fd == c.out) {
        drain(c.out, r.out);
      } else if (fds[k].fd == c.err) {
        drain(c.err, r.err);
      }
    }
  }
  close_fd(c.in);
  close_fd(c.out);
  close_fd(c.err);
  int status = 0;
  while (::waitpid(c.pid, &status, 0) < 0 && errno == EINTR) {
  }
  record_status(status, r);
  return r;
}

std::string server_binary() {
#ifdef PELLONEX_BINARY
  // A path defined at build time wins; without it the environment variable is read, then a bare
  // name is used.
  return PELLONEX_BINARY;
#else
  const char* b = std::getenv("PELLONEX_BINARY");
  return b ? b : "pellonex";
#endif
}

// ---- JSON-RPC lines ---------------------------------------------------------

std::string request_line(const Json& id, std::string_view method, const std::optional<Json>& params) {
  OrderedJson m;
  m["jsonrpc"] = "2.0";
  m["id"] = id;
  m["method"] = std::string(method);
  // Without params the member is left out altogether rather than sent as null.
  if (params) m["params"] = *params;
  return dump_compact(m);
}

std::string notification_line(std::string_view method, const std::optional<Json>& params) {
  // There is no id, which is what makes the message a notification in JSON-RPC: no answer is to be
  // expected.
  OrderedJson m;
  m["jsonrpc"] = "2.0";
  m["method"] = std::string(method);
  if (params) m["params"] = *params;
  return dump_compact(m);
}

std::string initialize_line(const Json& id) {
  return request_line(id, "initialize",
                      Json{{"protocolVersion", "2024-11-05"},
                           {"capabilities", Json::object()},
                           {"clientInfo", {{"name", "pellonex-tests"}, {"version", "1"}}}});
}

std::string tool_call_line(const Json& id, std::string_view tool, const Json& arguments) {
  return request_line(id, "tools/call", Json{{"name", std::string(tool)}, {"arguments", arguments}});
}

// ---- Server -----------------------------------------------------------------

// A configuration file is in place from the start, so no first-run
// discovery looks at this machine or logs; every setting stays unset.
Server::Server() : home_("pellonex-home") { home_.write("config/pellonex.yaml", "# test configuration\n"); }

RunOptions Server::options() const {
  RunOptions o;
  // HOME too: the backtest lock lives in the per-user folder under it, and
  // servers of other tests must not share it.
  o.env = {{"PELLOX_HOME", home_.path()}, {"HOME", home_.path()}, {"NO_COLOR", "1"}};
  return o;
}

ProcessResult Server::run(std::string_view input) const { return run(input, options()); }

ProcessResult Server::run(std::string_view input, RunOptions o) const {
  // Replaces whatever input the passed options held.
  o.input = std::string(input);
  return run_process(server_binary(), o);
}

ProcessResult Server::run(const std::vector<std::string>& lines) const { return run(lines, options()); }

ProcessResult Server::run(const std::vector<std::string>& lines, RunOptions o) const {
  std::string input;
  // {"a", "b"} becomes "a\nb\n", so the last request is terminated too.
  for (const auto& l : lines) input += l + "\n";
  return run(input, std::move(o));
}

// ---- ServerSession ----------------------------------------------------------

ServerSession::ServerSession(const std::string& program, const RunOptions& options) {
  Child c = spawn(program, options);
  pid_ = c.pid;
  in_ = c.in;
  out_ = c.out;
  errfd_ = c.err;
  // The outputs are non-blocking because drain() reads until nothing is left. The input stays
  // blocking, so send() waits for room in the pipe.
  set_nonblocking(out_);
  set_nonblocking(errfd_);
}

// The Server must outlive the session, since its destructor removes the folder the child uses as
// its home.
ServerSession::ServerSession(const Server& server) : ServerSession(server_binary(), server.options()) {}

ServerSession::~ServerSession() {
  // After finish() the pid has been reaped and may belong to another process, so it must not be
  // signalled again.
  if (!finished_) {
    ::kill(pid_, SIGKILL);
    int status;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  close_fd(in_);
  close_fd(out_);
  close_fd(errfd_);
}

bool ServerSession::send(std::string_view line) {
  if (in_ < 0) return false;
  std::string data(line);
  data += '\n';
  size_t done = 0;
  while (done < data.size()) {
    ssize_t w = ::write(in_, data.data() + done, data.size() - done);
    if (w < 0 && errno == EINTR) continue;
    // SIGPIPE is ignored since spawn(), so a child that has gone away shows up here as a failed
    // write.
    if (w < 0) return false;
    done += static_cast<size_t>(w);
  }
  return true;
}

bool ServerSession::pump(std::chrono::milliseconds timeout) {
  if (out_ < 0 && errfd_ < 0) return false;
  pollfd fds[2];
  int n = 0;
  if (out_ >= 0) fds[n++] = {out_, POLLIN, 0};
  if (errfd_ >= 0) fds[n++] = {errfd_, POLLIN, 0};
  int ready = ::poll(fds, static_cast<nfds_t>(n), static_cast<int>(timeout.count()));
  // A time-out and an interrupted poll both count as "more may come"; the callers check their own
  // deadlines.
  if (ready <= 0) return true;
  for (int k = 0; k < n; ++k) {
    if (!fds[k].revents) continue;
    if (fds[k].fd == out_)
      drain(out_, out_buffer_);
    else
      drain(errfd_, err_);
  }
  return true;
}

std::optional<std::string> ServerSession::read_line(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // The buffer is searched before waiting: if "a\nb" arrived in one read, this returns "a" and
    // keeps "b" for later. An unfinished last line is not returned here; finish() hands it over.
    size_t nl = out_buffer_.find('\n');
    if (nl != std::string::npos) {
      std::string line = out_buffer_.substr(0, nl);
      out_buffer_.erase(0, nl + 1);
      return line;
    }
    if (out_ < 0 || Clock::now() >= deadline) return std::nullopt;
    pump(std::chrono::milliseconds(remaining_ms(deadline)));
  }
}

bool ServerSession::wait_for_err(std::string_view text, std::chrono::milliseconds timeout, int times) {
  const auto deadline = Clock::now() + timeout;
  auto count = [&] {
    int n = 0;
    // The whole text collected since the start is counted, without overlaps, so earlier
    // occurrences count towards `times`.
    for (size_t at = err_.find(text); at != std::string::npos; at = err_.find(text, at + text.size())) ++n;
    return n;
  };
  for (;;) {
    if (count() >= times) return true;
    if (errfd_ < 0 || Clock::now() >= deadline) return false;
    pump(std::chrono::milliseconds(remaining_ms(deadline)));
  }
}

void ServerSession::close_input() { close_fd(in_); }

ProcessResult ServerSession::finish(std::chrono::milliseconds timeout) {
  // Closing the input comes first, since a server that reads until end of input would otherwise
  // not stop by itself.
  close_input();
  ProcessResult r;
  const auto deadline = Clock::now() + timeout;
  while (out_ >= 0 || errfd_ >= 0) {
    if (Clock::now() >= deadline) {
      r.timed_out = true;
      ::kill(pid_, SIGKILL);
      break;
    }
    pump(std::chrono::milliseconds(remaining_ms(deadline)));
  }
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // Tells the destructor that the child is already reaped.
  finished_ = true;
  record_status(status, r);
  // `out` holds just what read_line() did not take, while standard error is copied whole, so err()
  // stays usable.
  r.out = std::move(out_buffer_);
  r.err = err_;
  out_buffer_.clear();
  return r;
}

}  // namespace pellonex::testing
