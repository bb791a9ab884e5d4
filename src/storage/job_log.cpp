#include "storage/job_log.h"

#include "optimization/optimizer.h"
#include "support/error.h"
#include "support/fs.h"
#include "support/json_reader.h"
#include "support/text.h"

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

std::string last_lines(std::string_view text, std::uint64_t count) {
  const std::vector<std::string_view> all = lines(text);
  const size_t first = count >= all.size() ? 0 : all.size() - static_cast<size_t>(count);
  std::string out;
  for (size_t i = first; i < all.size(); ++i) {
    if (i != first) out += '\n';
    out.append(all[i]);
  }
  return out;
}

}  // namespace pellonex
