#include "support/line_reader.h"

#include "support/error.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

namespace pellonex {
namespace {

// What a session keeps between lines; the room a long line took is given
// back once it is handled.
constexpr std::size_t kKeptCapacity = std::size_t{1} << 20;
constexpr std::size_t kFirstCapacity = 8192;

// Room for `needed` bytes, doubling from one power of two to the next and
// never beyond the limit, so the last step copies at most half the limit
// and the line never takes more than the limit itself (growing by the
// string's own rule could ask for nearly twice the limit).
void make_room(std::string& line, std::size_t needed, std::size_t limit) {
  if (needed <= line.capacity()) return;
  line.reserve(std::min(limit, std::max(kFirstCapacity, std::bit_ceil(needed))));
}

}  // namespace

LineReader::Status LineReader::read_line(std::string& line) {
  if (line.empty() && line.capacity() > kKeptCapacity) std::string().swap(line);
  bool got_any = false;
  bool too_long = false;
  for (;;) {
    if (start_ < end_) {
      const char* begin = buffer_ + start_;
      const void* nl = std::memchr(begin, '\n', end_ - start_);
      const std::size_t len = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - begin) : end_ - start_;
      if (!too_long && line.size() + len > max_line_) {
        too_long = true;
        std::string().swap(line);
      }
      if (!too_long) {
        make_room(line, line.size() + len, max_line_);
        line.append(begin, len);
      }
      got_any = true;
      if (nl) {
        start_ += len + 1;
        return too_long ? Status::TooLong : Status::Line;
      }
      start_ = end_ = 0;
    }
    ssize_t r = ::read(fd_, buffer_, sizeof buffer_);
    if (r < 0) {
      if (errno == EINTR) continue;
      error_ = os_error_text(errno);
      return Status::Error;
    }
    if (r == 0) {
      if (too_long) return Status::TooLong;
      return got_any ? Status::Line : Status::Eof;
    }
    start_ = 0;
    end_ = static_cast<std::size_t>(r);
  }
}

}  // namespace pellonex
