#include "support/fresh_files.h"

#include "support/error.h"
#include "support/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace pellonex {
namespace {

// Someone racing us for the name can win a round or two; more than that
// and the name is not ours to take.
constexpr int kAttempts = 8;

}  // namespace

void write_fresh_file(const std::string& path, std::string_view data, mode_t mode) {
  int fd = -1;
  for (int attempt = 0; attempt < kAttempts && fd < 0; ++attempt) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) throw Error(os_error_text(errno));
    // O_EXCL fails on any existing entry, even a dangling link, so EEXIST means the name
    // reappeared after the unlink.
    fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, mode & 07777);
    if (fd < 0 && errno != EEXIST) throw Error(os_error_text(errno));
  }
  if (fd < 0) throw Error(os_error_text(EEXIST));
  auto fail_with = [&](int e) {
    ::close(fd);
    throw Error(os_error_text(e));
  };
  // open's mode was cut by the umask; this sets the exact bits before data is written.
  if (::fchmod(fd, mode & 07777) != 0) fail_with(errno);
  try {
    write_fd(fd, data);
  } catch (...) {
    ::close(fd);
    throw;
  }
  if (::close(fd) != 0) throw Error(os_error_text(errno));
}

}  // namespace pellonex
