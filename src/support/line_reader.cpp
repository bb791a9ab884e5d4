#include "support/line_reader.h"

#include "support/error.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pellonex {

LineReader::Status LineReader::read_line(std::string& line) {
  bool got_any = false;
  for (;;) {
    if (start_ < end_) {
      const char* begin = buffer_ + start_;
      const void* nl = std::memchr(begin, '\n', end_ - start_);
      if (nl) {
        size_t len = static_cast<const char*>(nl) - begin + 1;
        line.append(begin, len);
        start_ += len;
        return Status::Line;
      }
      line.append(begin, end_ - start_);
      got_any = true;
      start_ = end_ = 0;
    }
    ssize_t r = ::read(fd_, buffer_, sizeof buffer_);
    if (r < 0) {
      if (errno == EINTR) continue;
      error_ = os_error_text(errno);
      return Status::Error;
    }
    if (r == 0) return got_any ? Status::Line : Status::Eof;
    start_ = 0;
    end_ = static_cast<size_t>(r);
  }
}

}  // namespace pellonex
