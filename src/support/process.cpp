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

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <list>
#include <map>
#include <system_error>
#include <thread>
#include <utility>

extern char** environ;

namespace pellonex {
namespace {

using Clock = std::chrono::steady_clock;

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

// The program is looked up where the child itself would look: in the PATH
// the options give it, else in the server's.
std::string resolve_or_throw(const std::string& name, const ProcessOptions& options) {
  std::optional<std::string> found;
  auto path_override = std::find_if(options.env.rbegin(), options.env.rend(),
                                    [](const auto& kv) { return kv.first == "PATH"; });
  if (path_override != options.env.rend())
    found = find_program_in(name, path_override->second);
  else
    found = find_program(name);
  if (found) return *found;
  throw Error(os_error_text(ENOENT));
}

// A command ready to start, checked before anything is created for it.
struct Command {
  std::string program;
  CStrings args;
  CStrings env;
};

Command prepare_command(const std::vector<std::string>& argv, const ProcessOptions& options) {
  if (argv.empty()) throw Error("empty command");
  Command command;
  command.program = resolve_or_throw(argv[0], options);
  if (options.cwd && !is_directory(*options.cwd)) throw Error(os_error_text(ENOENT));
  command.args.storage = argv;
  command.args.seal();
  command.env = build_env(options);
  return command;
}

// Both ends close-on-exec from the start, so a child spawned by another
// thread in between never inherits them (an inherited write end would keep
// the reader from ever seeing end of file).
void make_pipe(int fds[2]) {
#if defined(__linux__)
  if (::pipe2(fds, O_CLOEXEC) != 0) throw Error(os_error_text(errno));
#else
  if (::pipe(fds) != 0) throw Error(os_error_text(errno));
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#endif
}

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// The parts of a child's start shared by both ways of running one: the
// standard streams as the caller names them, nothing else of the server's
// descriptors, the signals the server sets aside (SIGPIPE, SIGXFSZ) and
// SIGCHLD at their defaults, no blocked signals, and a process group (or,
// detached, a session) of its own.
class SpawnPlan {
 public:
  SpawnPlan(const ProcessOptions& options, bool new_session) {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    sigaddset(&defaults, SIGCHLD);
    posix_spawnattr_setsigdefault(&attr_, &defaults);
    sigset_t empty;
    sigemptyset(&empty);
    posix_spawnattr_setsigmask(&attr_, &empty);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
#ifdef POSIX_SPAWN_SETSID
    flags |= new_session ? POSIX_SPAWN_SETSID : POSIX_SPAWN_SETPGROUP;
#else
    (void)new_session;
    flags |= POSIX_SPAWN_SETPGROUP;
#endif
#ifdef __APPLE__
    // Everything not named in the file actions is closed in the child.
    flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
    posix_spawnattr_setflags(&attr_, flags);
    posix_spawnattr_setpgroup(&attr_, 0);
    cwd_ = options.cwd;
  }
  ~SpawnPlan() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnPlan(const SpawnPlan&) = delete;
  SpawnPlan& operator=(const SpawnPlan&) = delete;

  void open(int fd, const std::string& path, int flags) {
    paths_.push_back(path);
    posix_spawn_file_actions_addopen(&actions_, fd, paths_.back().c_str(), flags, 0644);
  }
  void dup2(int from, int to) { posix_spawn_file_actions_adddup2(&actions_, from, to); }

  // Returns the child's id or throws with the OS's text.
  pid_t start(const std::string& program, CStrings& args, CStrings& env) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
#endif
    if (cwd_) {
#if (defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 29))) || defined(__APPLE__)
      posix_spawn_file_actions_addchdir_np(&actions_, cwd_->c_str());
#endif
    }
    pid_t pid = 0;
    int rc = posix_spawn(&pid, program.c_str(), &actions_, &attr_, args.data(), env.data());
    if (rc != 0) throw Error(os_error_text(rc));
    return pid;
  }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
  std::optional<std::string> cwd_;
  std::list<std::string> paths_;  // stable addresses for the file actions
};

// Reads whatever the pipe holds right now; false once it is at end of file
// or broken.
bool read_available(int fd, std::string& sink, size_t cap = SIZE_MAX) {
  char buf[65536];
  size_t taken = 0;
  for (;;) {
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r > 0) {
      sink.append(buf, static_cast<size_t>(r));
      taken += static_cast<size_t>(r);
      if (taken >= cap) return true;
      continue;
    }
    if (r == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

void record_status(int status, ProcessOutput& result) {
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
}

}  // namespace

std::optional<std::string> find_program_in(const std::string& name, const std::string& dirs) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    if (::access(name.c_str(), X_OK) == 0 && !is_directory(name)) return name;
    return std::nullopt;
  }
  const std::string_view all = dirs;
  size_t start = 0;
  for (;;) {
    size_t colon = all.find(':', start);
    std::string_view dir = all.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
    // An empty entry means the working folder, as in the shell.
    std::string candidate = dir.empty() ? std::string(".") : std::string(dir);
    candidate += '/';
    candidate += name;
    if (::access(candidate.c_str(), X_OK) == 0 && !is_directory(candidate)) return candidate;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return std::nullopt;
}

std::optional<std::string> find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  return find_program_in(name, path ? path : "/usr/bin:/bin");
}

ProcessOutput run_capture(const std::vector<std::string>& argv, const ProcessOptions& options) {
  Command command = prepare_command(argv, options);

  int out_pipe[2], err_pipe[2];
  make_pipe(out_pipe);
  try {
    make_pipe(err_pipe);
  } catch (...) {
    ::close(out_pipe[0]), ::close(out_pipe[1]);
    throw;
  }

  pid_t pid = 0;
  try {
    SpawnPlan plan(options, /*new_session=*/false);
    plan.open(0, "/dev/null", O_RDONLY);
    plan.dup2(out_pipe[1], 1);
    plan.dup2(err_pipe[1], 2);
    pid = plan.start(command.program, command.args, command.env);
  } catch (...) {
    ::close(out_pipe[0]), ::close(out_pipe[1]), ::close(err_pipe[0]), ::close(err_pipe[1]);
    throw;
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (options.on_start) options.on_start(pid);
  set_nonblocking(out_pipe[0]);
  set_nonblocking(err_pipe[0]);

  ProcessOutput result;
  const auto deadline = options.timeout ? std::optional(Clock::now() + *options.timeout) : std::nullopt;
  struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  int status = 0;
  bool reaped = false;
  // Set when waitpid fails: the child is gone without a status to read
  // (a parent that ignored SIGCHLD has the system reap it). That is never
  // taken for an exit status of 0.
  int wait_error = 0;
  int idle_ms = 1;

  auto close_at = [&](int k) {
    ::close(fds[k].fd);
    fds[k].fd = -1;
    --open_count;
  };
  auto wait_blocking = [&] {
    pid_t w;
    while ((w = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (w < 0) wait_error = errno;
    reaped = true;
  };

  for (;;) {
    if (!reaped) {
      pid_t w = ::waitpid(pid, &status, WNOHANG);
      if (w == pid) {
        reaped = true;
      } else if (w < 0 && errno != EINTR) {
        wait_error = errno;
        reaped = true;
      }
    }
    if (reaped) {
      // What the child wrote before it ended is in the pipes; take that and
      // stop, whoever else still holds the write ends.
      for (int k = 0; k < 2; ++k)
        if (fds[k].fd >= 0 && !read_available(fds[k].fd, *sinks[k], 16u << 20)) close_at(k);
      break;
    }
    int wait_ms = idle_ms;
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
      if (left.count() <= 0) {
        result.timed_out = true;
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        wait_blocking();
        break;
      }
      wait_ms = static_cast<int>(std::min<long long>(wait_ms, left.count()));
    }
    if (open_count == 0) {
      if (!deadline) {
        wait_blocking();
        continue;
      }
      ::poll(nullptr, 0, wait_ms);
    } else {
      int n = ::poll(fds, 2, wait_ms);
      if (n > 0) {
        idle_ms = 1;
        for (int k = 0; k < 2; ++k) {
          if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
          if (!read_available(fds[k].fd, *sinks[k], 1u << 20)) close_at(k);
        }
        continue;
      }
    }
    // Nothing happened: the child may have ended while a process it left
    // behind keeps the pipes open; look again a little later.
    idle_ms = std::min(idle_ms * 2, 50);
  }
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  if (!reaped) wait_blocking();
  if (wait_error) {
    // A child killed for its time-out has the answer it needs, and no exit
    // status: none is made up for it.
    if (result.timed_out) return result;
    throw Error(fmt::format("Cannot read the exit status of {}: {}", argv[0], os_error_text(wait_error)));
  }
  record_status(status, result);
  return result;
}

namespace {

pid_t start_detached(const std::vector<std::string>& argv, const ProcessOptions& options) {
  Command command = prepare_command(argv, options);
  SpawnPlan plan(options, /*new_session=*/true);
  plan.open(0, "/dev/null", O_RDONLY);
  plan.open(1, options.output_file.value_or("/dev/null"), O_WRONLY | O_CREAT | O_APPEND);
  plan.dup2(1, 2);
  return plan.start(command.program, command.args, command.env);
}

// The child stays the server's own, so the server reaps it the moment it
// ends. Leaving that to the system after a double fork is not enough: an
// init that does not reap (containers) keeps the zombie, and `kill -0` would
// go on seeing a finished job as running.
void reap_in_background(pid_t pid) {
  try {
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the child is reaped when the server exits.
  }
}

}  // namespace

int spawn_detached(const std::vector<std::string>& argv, const ProcessOptions& options) {
  const pid_t pid = start_detached(argv, options);
  reap_in_background(pid);
  return pid;
}

DetachedChild DetachedChild::spawn(const std::vector<std::string>& argv, const ProcessOptions& options) {
  return DetachedChild(start_detached(argv, options));
}

DetachedChild::DetachedChild(DetachedChild&& other) noexcept : pid_(std::exchange(other.pid_, 0)) {}

DetachedChild& DetachedChild::operator=(DetachedChild&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, 0);
  }
  return *this;
}

DetachedChild::~DetachedChild() { release(); }

bool DetachedChild::has_ended() const {
  if (pid_ <= 0) return true;
  siginfo_t info{};
  // WNOWAIT only looks: the child stays a zombie, its id still its own.
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    // The handle never reaps it, so a child that is no longer ours to wait
    // for was reaped by the system: it has ended.
    if (errno == ECHILD) return true;
    // Anything else says nothing about the child; it is not taken for one
    // that still runs.
    if (errno != EINTR) throw Error(os_error_text(errno));
  }
  return info.si_pid == pid_;
}

bool DetachedChild::kill_group() const {
  // The child leads its own session and process group; unreaped, its id
  // still names that group even after it has ended.
  return kill_process_group(pid_);
}

bool kill_process_group(int pgid) noexcept { return pgid > 1 && ::kill(-pgid, SIGKILL) == 0; }

void DetachedChild::release() {
  if (pid_ > 0) reap_in_background(std::exchange(pid_, 0));
}

}  // namespace pellonex
