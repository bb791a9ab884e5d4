/*
 * Puts the system clock and file modification times into one comparable type, and computes cutoffs
 * in it.
 */
#include "diagnostics/file_facts.h"

#include "support/fs.h"

#include <sys/stat.h>

#include <ctime>
#include <limits>

namespace pellonex::diagnostics {

WallTime wall_now() {
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return {static_cast<std::int64_t>(ts.tv_sec), static_cast<std::int64_t>(ts.tv_nsec)};
}

std::optional<WallTime> hours_before_now(std::uint64_t hours) {
  constexpr std::uint64_t kSecondsPerHour = 3600;
  // Tested before multiplying, because the unsigned product would wrap and give a cutoff far too
  // recent.
  if (hours > std::numeric_limits<std::uint64_t>::max() / kSecondsPerHour) return std::nullopt;
  const WallTime now = wall_now();
  // Widened to 128 bits because the product may exceed the signed 64-bit range. Two hours before
  // second 10000 is second 2800, with the nanoseconds kept.
  const __int128 sec = static_cast<__int128>(now.sec) - static_cast<__int128>(hours * kSecondsPerHour);
  if (sec < std::numeric_limits<std::int64_t>::min()) return std::nullopt;
  return WallTime{static_cast<std::int64_t>(sec), now.nsec};
}

std::optional<EntryMeta> entry_meta(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  const struct timespec mtime = stat_mtime(st);
  return EntryMeta{static_cast<std::uint64_t>(st.st_size),
                   {static_cast<std::int64_t>(mtime.tv_sec), static_cast<std::int64_t>(mtime.tv_nsec)}};
}

}  // namespace pellonex::diagnostics
