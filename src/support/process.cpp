#include "support/process.h"

#include "support/error.h"
#include "support/paths.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

extern char** environ;

namespace pellonex {
namespace {

struct CStrings {
  std::vector<std::string> storage;
  std::vector<char*> pointers;
  char** data() { return pointers.data(); }
  void seal() {
    pointers.clear();
    for (auto& s : storage) pointers.push_back(s.data());
    pointers.push_back(nullptr);
  }
};

CStrings build_env(const ProcessOptions& options) {
  std::map<std::string, std::string> vars;
  std::vector<std::string> order;
  for (char** e = environ; e && *e; ++e) {
    std::string entry = *e;
    size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    std::string key = entry.substr(0, eq);
    if (!vars.count(key)) order.push_back(key);
    vars[key] = entry.substr(eq + 1);
  }
  for (const auto& k : options.env_remove) vars.erase(k);
  for (const auto& [k, v] : options.env) {
    if (!vars.count(k)) order.push_back(k);
    vars[k] = v;
  }
  CStrings env;
  for (const auto& k : order)
    if (auto it = vars.find(k); it != vars.end()) env.storage.push_back(k + "=" + it->second);
  env.seal();
  return env;
}

std::string resolve_or_throw(const std::string& name) {
  if (auto p = find_program(name)) return *p;
  throw Error(os_error_text(ENOENT));
}

void set_cloexec(int fd) { ::fcntl(fd, F_SETFD, FD_CLOEXEC); }

}  // namespace

std::optional<std::string> find_program(const std::string& name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    if (::access(name.c_str(), X_OK) == 0 && !is_directory(name)) return name;
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  for (;;) {
    size_t colon = dirs.find(':', start);
    std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0 && !is_directory(candidate)) return candidate;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return std::nullopt;
}

ProcessOutput run_capture(const std::vector<std::string>& argv, const ProcessOptions& options) {
  if (argv.empty()) throw Error("empty command");
  std::string program = resolve_or_throw(argv[0]);
  if (options.cwd && !is_directory(*options.cwd)) throw Error(os_error_text(ENOENT));

  CStrings args;
  args.storage = argv;
  args.seal();
  CStrings env = build_env(options);

  int out_pipe[2], err_pipe[2];
  if (::pipe(out_pipe) != 0) throw Error(os_error_text(errno));
  if (::pipe(err_pipe) != 0) {
    int e = errno;
    ::close(out_pipe[0]), ::close(out_pipe[1]);
    throw Error(os_error_text(e));
  }
  set_cloexec(out_pipe[0]), set_cloexec(out_pipe[1]), set_cloexec(err_pipe[0]), set_cloexec(err_pipe[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
  if (options.cwd) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 29))
    posix_spawn_file_actions_addchdir_np(&actions, options.cwd->c_str());
#elif defined(__APPLE__)
    posix_spawn_file_actions_addchdir_np(&actions, options.cwd->c_str());
#endif
  }

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  sigset_t empty;
  sigemptyset(&empty);
  posix_spawnattr_setsigmask(&attr, &empty);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP;
#ifdef __APPLE__
  flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
  posix_spawnattr_setflags(&attr, flags);
  posix_spawnattr_setpgroup(&attr, 0);

  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (rc != 0) {
    ::close(out_pipe[0]), ::close(err_pipe[0]);
    throw Error(os_error_text(rc));
  }

  ProcessOutput result;
  auto deadline = options.timeout ? std::optional(std::chrono::steady_clock::now() + *options.timeout) : std::nullopt;
  struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  char buf[65536];
  while (open_count > 0) {
    int wait_ms = -1;
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        result.timed_out = true;
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        break;
      }
      wait_ms = static_cast<int>(left.count());
    }
    int n = ::poll(fds, 2, wait_ms);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t r = ::read(fds[k].fd, buf, sizeof buf);
      if (r > 0) {
        sinks[k]->append(buf, static_cast<size_t>(r));
      } else if (r == 0 || (r < 0 && errno != EINTR && errno != EAGAIN)) {
        ::close(fds[k].fd);
        fds[k].fd = -1;
        --open_count;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

int spawn_detached(const std::vector<std::string>& argv, const ProcessOptions& options) {
  if (argv.empty()) throw Error("empty command");
  std::string program = resolve_or_throw(argv[0]);
  if (options.cwd && !is_directory(*options.cwd)) throw Error(os_error_text(ENOENT));
  CStrings args;
  args.storage = argv;
  args.seal();
  CStrings env = build_env(options);
  const char* out_path = options.output_file ? options.output_file->c_str() : "/dev/null";
  const char* cwd = options.cwd ? options.cwd->c_str() : nullptr;
  long max_fd = ::sysconf(_SC_OPEN_MAX);
  if (max_fd < 0 || max_fd > 4096) max_fd = 4096;

  int report[2];
  if (::pipe(report) != 0) throw Error(os_error_text(errno));
  set_cloexec(report[0]), set_cloexec(report[1]);

  pid_t middle = ::fork();
  if (middle < 0) {
    int e = errno;
    ::close(report[0]), ::close(report[1]);
    throw Error(os_error_text(e));
  }
  if (middle == 0) {
    // Only async-signal-safe calls from here on.
    ::setsid();
    pid_t child = ::fork();
    if (child != 0) {
      int value = child > 0 ? child : -1;
      (void)!::write(report[1], &value, sizeof value);
      ::_exit(0);
    }
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &sa, nullptr);
    sigset_t empty;
    sigemptyset(&empty);
    ::sigprocmask(SIG_SETMASK, &empty, nullptr);
    int in = ::open("/dev/null", O_RDONLY);
    int out = ::open(out_path, O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (in < 0 || out < 0) {
      int e = errno;
      (void)!::write(report[1], &e, sizeof e);
      ::_exit(127);
    }
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    for (long fd = 3; fd < max_fd; ++fd)
      if (fd != report[1]) ::close(static_cast<int>(fd));
    if (cwd && ::chdir(cwd) != 0) {
      int e = errno;
      (void)!::write(report[1], &e, sizeof e);
      ::_exit(127);
    }
    ::execve(program.c_str(), args.data(), env.data());
    int e = errno;
    (void)!::write(report[1], &e, sizeof e);
    ::_exit(127);
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  int child_pid = -1, exec_errno = 0;
  ssize_t r = ::read(report[0], &child_pid, sizeof child_pid);
  if (r == sizeof child_pid) {
    ssize_t r2 = ::read(report[0], &exec_errno, sizeof exec_errno);
    if (r2 != sizeof exec_errno) exec_errno = 0;
  }
  ::close(report[0]);
  if (child_pid <= 0) throw Error(os_error_text(EAGAIN));
  if (exec_errno) throw Error(os_error_text(exec_errno));
  return child_pid;
}

}  // namespace pellonex
