// Child processes: the only place that spawns, waits for or signals them.
//
// Every child is started from an argument vector (never through a shell
// built from input), gets /dev/null or a pipe as standard input (never the
// server's protocol stream), none of the server's other descriptors, and
// SIGPIPE, SIGXFSZ and SIGCHLD back at their default actions (the server
// ignores the first two, and an ignored signal would otherwise survive exec).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pellonex {

// Every member has an initializer, so that a designated initializer may
// leave any of them out without a warning.
struct ProcessOptions {
  std::optional<std::string> cwd{};
  // Variables set (or replaced) in the child's environment, on top of the
  // server's. A PATH given here is also the one the program is looked up in.
  std::vector<std::pair<std::string, std::string>> env{};
  std::vector<std::string> env_remove{};
  // Killed (with its process group) when it runs longer.
  std::optional<std::chrono::milliseconds> timeout{};
  // Standard output and error of a detached child go here (appended), else /dev/null.
  std::optional<std::string> output_file{};
  // run_capture calls it with the child's id (also its process group's) as
  // soon as the child has started, before waiting for it.
  std::function<void(int pid)> on_start{};
};

struct ProcessOutput {
  std::optional<int> exit_code;  // none when ended by a signal
  std::optional<int> signal;
  bool timed_out = false;
  std::string out;
  std::string err;
  bool success() const { return exit_code && *exit_code == 0; }
};

// Runs to completion, capturing standard output and error. Throws Error
// with the OS's text when the program cannot be started (a missing program
// gives "No such file or directory (os error 2)"), and when its exit status
// cannot be read ("Cannot read the exit status of pgrep: No child processes
// (os error 10)"): a status that was not read is never a success.
//
// The child runs in a process group of its own; on timeout the whole group
// is killed. Reading stops once the child itself has ended and what it wrote
// has been drained, so a background process it left behind holding the
// pipes open (a Wine server, a nohup'd program) cannot keep the caller
// waiting; output written later by such a process is not collected.
ProcessOutput run_capture(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// Starts a detached child in a session of its own (no controlling
// terminal, not in the server's process group) and returns its process id
// without waiting. The server reaps it in the background when it ends, so
// it never lingers as a zombie and `kill -0` stops seeing it once it has
// ended. Throws Error with the OS's text when the program cannot be
// executed (or the output file cannot be opened).
int spawn_detached(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// A detached child (started as by spawn_detached) that the caller may still
// have to stop. It is not reaped while the handle holds it, so its id, which
// is also the id of its session and process group, cannot pass to another
// program in the meantime: stopping the group reaches only what this child
// started. Destroying or releasing the handle hands the child to the
// background reaper.
class DetachedChild {
 public:
  DetachedChild() = default;
  DetachedChild(DetachedChild&& other) noexcept;
  DetachedChild& operator=(DetachedChild&& other) noexcept;
  DetachedChild(const DetachedChild&) = delete;
  DetachedChild& operator=(const DetachedChild&) = delete;
  ~DetachedChild();

  // Throws Error as spawn_detached does.
  static DetachedChild spawn(const std::vector<std::string>& argv, const ProcessOptions& options = {});

  int pid() const { return pid_; }
  // Whether the child has ended (true for an empty handle). An ended child
  // stays unreaped all the same, and tools that list processes (ps, pgrep)
  // may go on listing it under its name until it is released. Throws Error
  // with the OS's text when the system cannot tell.
  bool has_ended() const;
  // SIGKILL to every process still in the child's process group: the child
  // and whatever it started in the background without leaving the group.
  // False when there was nothing to signal.
  bool kill_group() const;
  void release();

 private:
  explicit DetachedChild(int pid) : pid_(pid) {}
  int pid_ = 0;
};

// SIGKILL to every process of the process group `pgid` (a child started
// here leads one of its own). False when there was nothing to signal.
// Async-safe: a stop step may call it from any thread.
bool kill_process_group(int pgid) noexcept;

// Full path of a program found on PATH (or the argument itself when it
// holds a "/" and exists); none when missing.
std::optional<std::string> find_program(const std::string& name);
// The same lookup in the given search path (colon-separated folders).
std::optional<std::string> find_program_in(const std::string& name, const std::string& search_path);

}  // namespace pellonex
