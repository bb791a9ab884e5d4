// The tail of an optimization job's log, or of any UTF-8 text file. The job
// is found through its Job file ".pellox_jobs/<job_id>.json" in the working
// folder, whose "log_file" member names the log.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pellonex {

// The log path recorded in the job's Job file. Throws Error with the read
// error, the JSON reader's message, "Could not determine log file" when the
// member is missing or not text, or "Invalid job_id: {}" for an id that
// would name a file outside the job folder.
std::string job_log_file(const std::string& job_id);

// The last `count` lines of the text, joined with "\n" and without a final
// line feed; a "\r" right before a "\n" is not part of its line.
std::string last_lines(std::string_view text, std::uint64_t count);

}  // namespace pellonex
