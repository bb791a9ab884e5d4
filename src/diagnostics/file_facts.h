// What the diagnostic tools ask of folder entries beyond fs.h: an entry's own
// metadata (a symbolic link is not followed) with nanosecond times, the wall
// clock at the same resolution, and the "changed in the last N hours" test.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>

namespace pellonex::diagnostics {

// A wall-clock instant: seconds since the epoch and nanoseconds within.
struct WallTime {
  std::int64_t sec = 0;
  std::int64_t nsec = 0;
  auto operator<=>(const WallTime&) const = default;
};

WallTime wall_now();

// The instant `hours` before now. None when that lies before the earliest
// instant the clock can represent (or the seconds overflow a 64-bit count):
// then nothing is too old.
std::optional<WallTime> hours_before_now(std::uint64_t hours);

// Whether `modified` is at or after `cutoff` (always, without a cutoff).
inline bool is_recent(const WallTime& modified, const std::optional<WallTime>& cutoff) {
  return !cutoff || modified >= *cutoff;
}

// Size and modification time of the entry itself; none when its metadata
// cannot be read.
struct EntryMeta {
  std::uint64_t size = 0;
  WallTime modified;
};
std::optional<EntryMeta> entry_meta(const std::string& path);

}  // namespace pellonex::diagnostics
