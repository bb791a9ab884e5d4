// Reads lines (up to the next "\n", or to the end of input) from a
// descriptor through an 8192-byte buffer, holding at most a given number of
// bytes of any one line: a longer line is read to its end and dropped, so a
// client that never sends a line feed cannot grow the server without bound.
#pragma once

#include <cstddef>
#include <string>

namespace pellonex {

// The longest request line the transports take, without its "\n": 64 MiB.
inline constexpr std::size_t kMaxRequestLineBytes = std::size_t{64} << 20;

class LineReader {
 public:
  // Line: `line` holds it. TooLong: the line without its "\n" was longer
  // than the limit and has been read past and dropped (`line` is empty).
  enum class Status { Line, TooLong, Eof, Error };
  explicit LineReader(int fd, std::size_t max_line_bytes = kMaxRequestLineBytes)
      : fd_(fd), max_line_(max_line_bytes) {}
  // Appends the next line, without its "\n", to `line` (empty it first).
  Status read_line(std::string& line);
  const std::string& error_text() const { return error_; }

 private:
  int fd_;
  std::size_t max_line_;
  char buffer_[8192];
  std::size_t start_ = 0, end_ = 0;
  std::string error_;
};

}  // namespace pellonex
