// The user's record of launched optimization jobs, whatever the working
// folder of the server that launched them.
//
// Job files live in ".pellox_jobs" of each server's working folder, while a
// backtest's stop step stops every terminal of the user: a server started
// in another folder must still see a running job before it stops that
// job's terminal. Each launch therefore also leaves a record in
// optimization_jobs/ of the per-user folder (~/.config/pellonex, beside the
// backtest lock): a copy of its Job file with "job_file", the Job file's
// absolute path. The record holds what tells the job's process apart, so it
// answers for the job even when its Job file is moved or removed. A record
// whose job no longer runs is removed by the next look that finds so.
#pragma once

#include "support/json.h"

#include <string>
#include <vector>

namespace pellonex::optimization {

// <per-user folder>/optimization_jobs
std::string user_jobs_dir();

// Writes the record of a job just launched, whose Job file is `job_file`
// (relative to the working folder) holding `job`. Throws Error with the
// file system's text.
void record_user_job(const Json& job, const std::string& job_file);

// One record of the folder.
struct UserJob {
  std::string path;  // of the record itself
  Json job;          // the record: the Job file's keys and "job_file"
};

// The readable records, by file name; none when the folder is missing.
std::vector<UserJob> user_jobs();

// Removes a record whose job has ended; a record already gone is no error.
void forget_user_job(const UserJob& record);

}  // namespace pellonex::optimization
