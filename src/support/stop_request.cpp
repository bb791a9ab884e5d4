#include "support/stop_request.h"

#include "support/error.h"
#include "support/log.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace pellonex::shutdown {
namespace {

constexpr std::string_view kOrigin = "pellonex";
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The write end of the pipe the handler writes into; -1 before install().
volatile sig_atomic_t g_pipe_out = -1;

struct Steps {
  std::map<std::uint64_t, OnStop::Step> by_id;  // ids grow, so newest last
  std::uint64_t next = 1;
};

Steps& steps() {
  static Steps* s = new Steps;  // never destroyed: the stop thread may use it to the end
  return *s;
}

// Only write(2) and errno: what a signal handler may touch.
extern "C" void on_signal(int signal) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signal);
  if (g_pipe_out >= 0) {
    ssize_t ignored = ::write(g_pipe_out, &byte, 1);
    (void)ignored;
  }
  errno = saved;
}

std::string signal_name(int signal) {
  switch (signal) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    default: return "signal " + std::to_string(signal);
  }
}

// Takes every step, newest first, and ends the process by `signal`. The
// steps' lock stays held to the end, so no new work registers meanwhile.
[[noreturn]] void stop(int signal) {
  std::unique_lock<std::recursive_mutex> held(detail::steps_mutex());
  Steps& s = steps();
  if (!s.by_id.empty()) {
    const std::string why = fmt::format("the server was asked to stop ({})", signal_name(signal));
    log::info(kOrigin, "Stopping on {}: undoing the work in progress", signal_name(signal));
    for (auto it = s.by_id.rbegin(); it != s.by_id.rend(); ++it) {
      try {
        it->second(why);
      } catch (...) {
        // One step that fails keeps none of the others from running.
      }
    }
  }
  // Ended by the signal, as a server without a handler is.
  ::signal(signal, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::kill(::getpid(), signal);
  std::_Exit(128 + signal);
}

void watch(int in) {
  for (;;) {
    unsigned char byte = 0;
    const ssize_t r = ::read(in, &byte, 1);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return;
    stop(byte);
  }
}

void set_cloexec(int fd) { ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC); }

}  // namespace

namespace detail {
std::recursive_mutex& steps_mutex() {
  static std::recursive_mutex* m = new std::recursive_mutex;
  return *m;
}
}  // namespace detail

void install() {
  static std::once_flag once;
  std::call_once(once, [] {
    int fds[2];
    if (::pipe(fds) != 0) throw Error(os_error_text(errno));
    set_cloexec(fds[0]);
    set_cloexec(fds[1]);
    // A handler never waits on a full pipe: the stop already under way is enough.
    ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    try {
      std::thread(watch, fds[0]).detach();
    } catch (const std::system_error& e) {
      ::close(fds[0]), ::close(fds[1]);
      throw Error(e.what());
    }
    g_pipe_out = fds[1];
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigset_t stops;
    sigemptyset(&stops);
    for (int signal : kSignals) {
      // One the server was started with ignored (SIGHUP under nohup, SIGINT
      // in a shell's background job) stays ignored, as the starter meant.
      struct sigaction before {};
      if (::sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
      ::sigaction(signal, &action, nullptr);
      sigaddset(&stops, signal);
    }
    // A mask inherited from the starter must not hold back a request to stop;
    // threads started later inherit this one.
    ::pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
  });
}

OnStop::OnStop(Step step) {
  exclusive([&] {
    Steps& s = steps();
    id_ = s.next++;
    s.by_id.emplace(id_, std::move(step));
  });
}

OnStop::OnStop(OnStop&& other) noexcept : id_(std::exchange(other.id_, 0)) {}

OnStop& OnStop::operator=(OnStop&& other) noexcept {
  if (this != &other) {
    cancel();
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

OnStop::~OnStop() { cancel(); }

void OnStop::cancel() noexcept {
  if (id_ == 0) return;
  exclusive([&] { steps().by_id.erase(id_); });
  id_ = 0;
}

}  // namespace pellonex::shutdown
