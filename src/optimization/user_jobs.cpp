#include "optimization/user_jobs.h"

#include "models/config.h"
#include "support/error.h"
#include "support/fs.h"
#include "support/json_reader.h"
#include "support/paths.h"
#include "support/text.h"

#include <unistd.h>

#include <algorithm>

namespace pellonex::optimization {

std::string user_jobs_dir() { return path_join(Config::standard_config_dir(), "optimization_jobs"); }

void record_user_job(const Json& job, const std::string& job_file) {
  Json record = job;
  record["job_file"] = utf8_lossy(is_absolute(job_file) ? job_file : path_join(current_dir(), job_file));
  // Job ids are unique within one working folder only: two servers in two
  // folders may launch in the same second, each with its own process.
  const std::string name = fmt::format("{}_{}.json", job.value("job_id", std::string("job")),
                                       job.value("pid", std::uint32_t{0}));
  const std::string dir = user_jobs_dir();
  create_dir_all(dir);
  write_file_atomic(path_join(dir, name), dump_pretty(record));
}

std::vector<UserJob> user_jobs() {
  std::vector<UserJob> records;
  std::vector<DirEntry> entries = list_dir_or_empty(user_jobs_dir());
  std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  for (const DirEntry& entry : entries) {
    if (path_extension(entry.path) != "json") continue;
    try {
      Json job = read_json(read_utf8_file(entry.path));
      if (job.is_object()) records.push_back(UserJob{entry.path, std::move(job)});
    } catch (const std::exception&) {
      // Not a record this server wrote; left as it is.
    }
  }
  return records;
}

void forget_user_job(const UserJob& record) { ::unlink(record.path.c_str()); }

}  // namespace pellonex::optimization
