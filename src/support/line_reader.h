// Reads lines (up to and including "\n", or to the end of input) from a
// descriptor through an 8192-byte buffer; a line has no length limit.
#pragma once

#include <string>

namespace pellonex {

class LineReader {
 public:
  enum class Status { Line, Eof, Error };
  explicit LineReader(int fd) : fd_(fd) {}
  // Appends the next line, with its "\n", to `line`.
  Status read_line(std::string& line);
  const std::string& error_text() const { return error_; }

 private:
  int fd_;
  char buffer_[8192];
  size_t start_ = 0, end_ = 0;
  std::string error_;
};

}  // namespace pellonex
