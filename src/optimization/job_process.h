// Whether the process an optimization's launch started is still alive.
//
// A pid alone does not say so: once the job's process has ended, its id may
// pass to an unrelated program (after a restart, a Job file can name any
// live process), and a process that has ended stays listed, as a zombie,
// until its parent reaps it. The launch therefore records the start time of
// the process it started, and a job is alive only while a process of the
// process group the launch started runs (not a zombie) and the group's
// leader, while it is listed, is the process of that start time. The group
// counts, not the leader alone: the application's Wine is started by a
// /bin/sh script that puts Wine in the background and ends at once.
//
// Both are read with ps, whose options used here (-A, -o, -p and the
// pid, pgid, stat and lstart fields) mean the same on macOS and Linux; it
// runs with TZ=UTC0 and LC_ALL=C, so its times read the same whatever the
// server's own settings.
//
//   auto table = ProcessTable::read();
//   bool running = table && table->job_alive(pid, started);
#pragma once

#include "support/time.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellonex::optimization {

// The start time of a process, to the second, as UTC RFC 3339 text
// ("2027-01-04T18:10:58+00:00"); none when ps does not list the process.
std::optional<std::string> process_start_time(std::uint32_t pid);

// The processes of the machine, as ps listed them once.
class ProcessTable {
 public:
  struct Entry {
    std::uint32_t pid = 0;
    std::uint32_t pgid = 0;
    bool zombie = false;
    std::int64_t started = 0;  // seconds since 1970, UTC
  };

  // None when ps cannot be run or lists nothing readable.
  static std::optional<ProcessTable> read();
  explicit ProcessTable(std::vector<Entry> entries) : entries_(std::move(entries)) {}

  // Whether the job whose launch started `pid` at `started` (text of
  // process_start_time) still runs, as the header says. False without a
  // start time: nothing then tells the job's process from a later one.
  bool job_alive(std::uint32_t pid, std::string_view started) const;

 private:
  std::vector<Entry> entries_;
};

// The seconds since 1970 of RFC 3339 UTC text, its fraction dropped; none
// when the text does not begin with a date and time.
std::optional<std::int64_t> rfc3339_seconds(std::string_view text);

}  // namespace pellonex::optimization
