// A thread that rewrites a file over and over, as the terminal writes each
// new report at the same path: the file is cut to nothing, written again in
// 64 KiB pieces, then left whole for a moment. Readers of the file meet it
// empty, part written or whole, each at random.
//
//   testing::FileRewriter rewriter(path, content);   // starts at once
//   ... read the file ...
//   // the destructor stops the thread
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace pellonex::testing {

class FileRewriter {
 public:
  FileRewriter(std::string path, std::string content)
      : path_(std::move(path)), content_(std::move(content)), thread_([this] { run(); }) {}
  ~FileRewriter() {
    stop_ = true;
    thread_.join();
  }
  FileRewriter(const FileRewriter&) = delete;
  FileRewriter& operator=(const FileRewriter&) = delete;

 private:
  void run() {
    constexpr size_t kPiece = 65536;
    while (!stop_) {
      const int fd = ::open(path_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
      if (fd < 0) return;
      for (size_t at = 0; at < content_.size() && !stop_; at += kPiece) {
        const size_t n = std::min(kPiece, content_.size() - at);
        if (::write(fd, content_.data() + at, n) != static_cast<ssize_t>(n)) break;
      }
      ::close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  std::string path_;
  std::string content_;
  std::atomic<bool> stop_{false};
  std::thread thread_;  // last: it starts once the rest is in place
};

}  // namespace pellonex::testing
