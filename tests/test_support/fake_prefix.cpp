/*
 * Lays out a pretend terminal installation on disk and captures standard error for tests. The
 * FakePrefix constructor fixes the paths and creates the folders; its writing methods go through
 * put_file, which creates missing parents, so they can be called in any order. config() derives
 * its folders from the same terminal path and creates nothing. CapturedStderr points descriptor 2
 * at a file in its own scratch folder until finish() or the destructor restores it.
 */
#include "test_support/fake_prefix.h"

#include "support/fs.h"
#include "support/paths.h"
#include "support/text.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <stdexcept>

namespace pellonex::testing {

void make_dirs(const std::string& path) { create_dir_all(path); }

void put_file(const std::string& path, std::string_view data) {
  if (auto parent = path_parent(path)) create_dir_all(*parent);
  write_file(path, data);
}

std::string utf16le_with_bom(std::string_view utf8) { return "\xFF\xFE" + utf8_to_utf16le(utf8); }

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a `to` that contains `from` is not matched
  // again: "a" to "aa" turns "aba" into "aabaa". `from` must not be empty, since an empty string
  // matches at every position.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

FakePrefix::FakePrefix(const std::string& root, std::string_view name)
    : prefix_(path_join(root, name)), terminal_(path_join(prefix_, "drive_c/Program Files/MetaTrader 5")) {
  for (const char* sub : {"MQL5/Experts", "MQL5/Indicators", "MQL5/Scripts", "MQL5/Profiles/Tester", "Tester", "config"})
    create_dir_all(path_join(terminal_, sub));
}

std::string FakePrefix::experts_dir() const { return path_join(terminal_, "MQL5/Experts"); }
std::string FakePrefix::scripts_dir() const { return path_join(terminal_, "MQL5/Scripts"); }

void FakePrefix::write_common_ini(std::string_view login, std::string_view server) const {
  std::string text = "[Common]\r\nLogin=" + std::string(login) + "\r\nServer=" + std::string(server) +
                     "\r\nProxyEnable=0\r\nNewsEnable=1\r\n[Charts]\r\nProfileLast=Default\r\n";
  write_common_ini_bytes(utf16le_with_bom(text));
}

void FakePrefix::write_common_ini_bytes(std::string_view bytes) const { put_file(path_join(terminal_, "config/common.ini"), bytes); }

void FakePrefix::add_history(std::string_view server, std::string_view symbol, std::string_view file) const {
  std::string dir = path_join(path_join(path_join(path_join(terminal_, "Bases"), server), "history"), symbol);
  put_file(path_join(dir, file), "HCC");
}

std::string FakePrefix::add_file(std::string_view rel, std::string_view data) const {
  std::string path = path_join(terminal_, rel);
  put_file(path, data);
  return path;
}

Config FakePrefix::config() const {
  Config c;
  c.terminal_dir = terminal_;
  c.experts_dir = path_join(terminal_, "MQL5/Experts");
  c.indicators_dir = path_join(terminal_, "MQL5/Indicators");
  c.scripts_dir = path_join(terminal_, "MQL5/Scripts");
  c.tester_profiles_dir = path_join(terminal_, "MQL5/Profiles/Tester");
  c.tester_cache_dir = path_join(terminal_, "Tester");
  return c;
}

CapturedStderr::CapturedStderr() {
  // A file takes any amount of output without a reader, where a full pipe would block the code
  // under test.
  int fd = ::open((dir_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  saved_fd_ = ::dup(2);
  ::dup2(fd, 2);
  ::close(fd);
}

CapturedStderr::~CapturedStderr() { finish(); }

std::string CapturedStderr::finish() {
  // saved_fd_ doubles as the "still capturing" flag: a second call, or the destructor after
  // finish(), skips this block and leaves the collected text as it is.
  if (saved_fd_ >= 0) {
    ::dup2(saved_fd_, 2);
    ::close(saved_fd_);
    saved_fd_ = -1;
    // The logger may have settled on colours before the test could ask it
    // not to; the escapes say nothing the tests look at.
    std::string raw = try_read_file(dir_ / "stderr").value_or("");
    for (size_t i = 0; i < raw.size(); ++i) {
      // Drops everything from ESC [ up to the next 'm', so "\x1b[31mred\x1b[0m" becomes "red".
      // Without a later 'm' the characters are kept.
      if (raw[i] == '\x1b' && i + 1 < raw.size() && raw[i + 1] == '[') {
        size_t m = raw.find('m', i);
        if (m != std::string::npos) {
          i = m;
          continue;
        }
      }
      text_ += raw[i];
    }
  }
  return text_;
}

}  // namespace pellonex::testing
