// What the server undoes when it is asked to stop.
//
// MCP clients end a server by closing its input and then sending SIGTERM;
// Ctrl-C in a terminal sends SIGINT and a closed terminal SIGHUP. Work in
// progress (a backtest run, a compilation) registers, while it lasts, the
// steps that would leave nothing of it behind: stop the programs it
// started, remove the files it made, mark its run as failed. On one of
// those signals a thread of the server's own (the handler itself only
// writes the signal's number into a pipe, which is all a handler may do)
// takes every registered step, newest first, and then ends the process by
// the same signal, as it would have ended without a handler. With nothing
// registered it ends at once.
//
// A step runs on that thread while its owner's thread goes on, so it works
// on values it holds (paths, process ids), never on the owner's objects.
// Making a thing and registering its step happen inside exclusive(), so
// that a stop sees either neither or both; the owner's own undoing likewise,
// with cancel() inside, so a stop never undoes a thing twice.
//
//   shutdown::OnStop undo;
//   shutdown::exclusive([&] {
//     make(path);
//     undo = shutdown::OnStop([path](std::string_view) { remove(path); });
//   });
//   ...
//   shutdown::exclusive([&] { remove(path); undo.cancel(); });
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>

namespace pellonex::shutdown {

// Installs the handlers of SIGTERM, SIGINT and SIGHUP (but for one the
// server was started with ignored), unblocks them in the calling thread and
// starts the thread that acts on them. Called once by main, before other
// threads start; later calls do nothing. Throws Error with the OS's text
// when the pipe or the thread cannot be made.
void install();

// One registered step, taken if the server is asked to stop while it is
// registered; `why` says so ("the server was asked to stop (SIGTERM)").
class OnStop {
 public:
  using Step = std::function<void(std::string_view why)>;

  OnStop() = default;
  explicit OnStop(Step step);
  OnStop(OnStop&& other) noexcept;
  OnStop& operator=(OnStop&& other) noexcept;
  OnStop(const OnStop&) = delete;
  OnStop& operator=(const OnStop&) = delete;
  ~OnStop();  // cancels

  // Takes the step off the list, without running it.
  void cancel() noexcept;

 private:
  std::uint64_t id_ = 0;
};

namespace detail {
std::recursive_mutex& steps_mutex();
}

// Runs `work` while no stop step runs: a stop that comes meanwhile waits
// for it. Keep `work` short (a file made or removed, a program started).
template <typename F>
decltype(auto) exclusive(F&& work) {
  std::lock_guard<std::recursive_mutex> held(detail::steps_mutex());
  return work();
}

}  // namespace pellonex::shutdown
