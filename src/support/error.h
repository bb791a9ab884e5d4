// The one error type of the server: a human-readable message, optionally
// wrapping the cause it was raised for. Tool handlers throw it; the dispatcher
// turns the outermost message into "Tool execution failed: {}".
#pragma once

#include <fmt/format.h>

#include <stdexcept>
#include <string>

namespace pellonex {

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message) : std::runtime_error(message) {}
  Error(const std::string& context, const std::string& cause)
      : std::runtime_error(context), cause_(cause) {}

  // The message of the error this one was raised for, empty when none.
  const std::string& cause() const { return cause_; }

 private:
  std::string cause_;
};

template <typename... Args>
[[noreturn]] void fail(fmt::format_string<Args...> format, Args&&... args) {
  throw Error(fmt::format(format, std::forward<Args>(args)...));
}

// The text of an OS error in the form the server reports file failures in:
// "No such file or directory (os error 2)".
std::string os_error_text(int errnum);
// What the file helpers refuse to read, write or lock in place of a file
// (a FIFO, a device, a socket): "{path} is not a regular file".
std::string not_regular_file_text(const std::string& path);

}  // namespace pellonex
