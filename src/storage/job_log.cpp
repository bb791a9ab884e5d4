#include "storage/job_log.h"

#include "optimization/optimizer.h"
#include "support/error.h"
#include "support/fs.h"
#include "support/json_reader.h"

namespace pellonex {

std::string job_log_file(const std::string& job_id) {
  // The id becomes a file name: a "/" would reach into other folders, and
  // the OS would cut the path at a NUL byte.
  const auto path = optimization::job_file_path(job_id);
  if (!path) fail("Invalid job_id: {}", job_id);
  const Json job = read_json(read_utf8_file(*path));
  if (job.is_object()) {
    auto it = job.find("log_file");
    if (it != job.end() && it->is_string()) return it->get<std::string>();
  }
  throw Error("Could not determine log file");
}

}  // namespace pellonex
