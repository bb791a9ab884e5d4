/*
 * Builds each log line as one string and writes it to standard error under a mutex, so that lines
 * from several threads do not mix. The colour choice is read from the environment once, by
 * whichever install or write call comes first, and shared through an atomic flag.
 */
#include "support/log.h"

#include "support/text.h"
#include "support/time.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>

namespace pellonex::log {
namespace {

std::atomic<bool> g_colour{true};
std::once_flag g_once;
std::mutex g_write_mutex;

// Colours stay on unless NO_COLOR holds some text; an empty value, or one
// that is not valid UTF-8, does not count as set.
void read_environment() {
  const char* v = std::getenv("NO_COLOR");
  g_colour = !(v && *v && is_valid_utf8(v));
}

}  // namespace

void install() { std::call_once(g_once, read_environment); }

bool enabled(Level level) { return level >= Level::Info; }

void write(Level level, std::string_view origin, std::string_view message) {
  if (!enabled(level)) return;
  install();
  // Both tables are indexed by the enumerator's value and must keep the order of Level: Info is 2
  // and picks " INFO".
  static const char* names[] = {"TRACE", "DEBUG", " INFO", " WARN", "ERROR"};
  static const char* colours[] = {"\x1b[35m", "\x1b[34m", "\x1b[32m", "\x1b[33m", "\x1b[31m"};
  const int i = static_cast<int>(level);
  std::string line;
  line.reserve(64 + origin.size() + message.size());
  std::string when = rfc3339_micros_z(std::chrono::system_clock::now());
  if (g_colour) {
    line += "\x1b[2m" + when + "\x1b[0m ";
    line += colours[i];
    line += names[i];
    line += "\x1b[0m \x1b[2m";
    line.append(origin);
    line += ":\x1b[0m ";
  } else {
    line += when + ' ' + names[i] + ' ';
    line.append(origin);
    line += ": ";
  }
  line.append(message);
  line += '\n';
  // Taken once the line is complete, so threads wait for the output and not for each other's
  // formatting.
  std::lock_guard<std::mutex> lock(g_write_mutex);
  const char* p = line.data();
  size_t left = line.size();
  while (left) {
    // A write may take only part of the line; the loop goes on from the first byte not yet taken.
    ssize_t w = ::write(STDERR_FILENO, p, left);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;  // nowhere left to report it
    p += w;
    left -= static_cast<size_t>(w);
  }
}

}  // namespace pellonex::log
