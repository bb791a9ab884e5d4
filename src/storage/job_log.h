// Where an optimization job's log is, for its tail. The job is found
// through its Job file ".pellox_jobs/<job_id>.json" in the working
// folder, whose "log_file" member names the log.
#pragma once

#include <string>

namespace pellonex {

// The log path recorded in the job's Job file. Throws Error with the read
// error, the JSON reader's message, "Could not determine log file" when the
// member is missing or not text, or "Invalid job_id: {}" for an id that
// would name a file outside the job folder.
std::string job_log_file(const std::string& job_id);

}  // namespace pellonex
