// Whole-file reads of what is not a regular file, and of files that another
// program rewrites while they are read.
#include "support/error.h"
#include "support/fs.h"
#include "support/paths.h"
#include "support/text.h"
#include "test_support/call_results.h"
#include "test_support/scratch_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace pellonex {
namespace {

using testing::ScratchDir;

using testing::error_of;

// Every way of reading a whole file, each with a destination for the copy.
struct Reader {
  const char* name;
  std::function<void(const std::string& path, const std::string& scratch)> read;
};

const std::vector<Reader>& readers() {
  static const std::vector<Reader> all = {
      {"read_file", [](const std::string& p, const std::string&) { read_file(p); }},
      {"read_file, size may change", [](const std::string& p, const std::string&) { read_file(p, SizeChange::accept); }},
      {"read_utf8_file", [](const std::string& p, const std::string&) { read_utf8_file(p); }},
      {"read_file_bytes", [](const std::string& p, const std::string&) { read_file_bytes(p); }},
      {"read_file_range", [](const std::string& p, const std::string&) { read_file_range(p, 0, 16); }},
      {"read_file_text", [](const std::string& p, const std::string&) { read_file_text(p, Utf16Mark::kept); }},
      {"copy_file", [](const std::string& p, const std::string& scratch) { copy_file(p, scratch + "/copy"); }},
  };
  return all;
}

// A listening Unix socket at `path`, closed with the object.
class Socket {
 public:
  explicit Socket(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    bound_ = fd_ >= 0 && path.size() < sizeof addr.sun_path &&
             ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 1) == 0;
  }
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool bound() const { return bound_; }

 private:
  int fd_;
  bool bound_ = false;
};

TEST(ReadingSpecialFiles, EveryReaderRefusesWhatIsNotARegularFileWithoutWaiting) {
  ScratchDir dir("plx-special");
  const std::string fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string socket_path = dir / "sock";
  Socket socket(socket_path);
  ASSERT_TRUE(socket.bound());
  // A FIFO whose writer stays: a read would take what it was sent and then
  // wait for more.
  const int writer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::write(writer, "Lots: 1\n", 8), 8);
  const std::string unwritten = dir / "unwritten";
  ASSERT_EQ(::mkfifo(unwritten.c_str(), 0600), 0);

  // /dev/zero never ends, a FIFO without a writer would block the open.
  const std::vector<std::string> special = {unwritten, fifo, "/dev/zero", "/dev/null", socket_path};
  for (const std::string& path : special) {
    for (const Reader& reader : readers())
      EXPECT_EQ(error_of([&] { reader.read(path, dir.path()); }), path + " is not a regular file")
          << reader.name << " of " << path;
    EXPECT_EQ(try_read_file(path), std::nullopt) << path;
    EXPECT_EQ(try_read_text_file(path), std::nullopt) << path;
  }
  ::close(writer);
  EXPECT_FALSE(path_exists(dir / "copy"));

  // A folder keeps the system's own text.
  for (const Reader& reader : readers())
    EXPECT_EQ(error_of([&] { reader.read(dir.path(), dir.path()); }), "Is a directory (os error 21)") << reader.name;
}

TEST(ReadingKernelFiles, ThoseThatGiveNoSizeAreReadToTheirEnd) {
  if (!path_exists("/proc/self/status")) GTEST_SKIP() << "no /proc here";
  EXPECT_NE(read_file("/proc/self/status").find("Name:"), std::string::npos);
  EXPECT_NE(read_file_bytes("/proc/self/status").view().find("Name:"), std::string_view::npos);
}

TEST(ReadingLargeFiles, TheBytesReadIntoMemoryOfTheirOwnAreTheFilesBytes) {
  ScratchDir dir("plx-bytes");
  // Sizes on both sides of where buffers move to huge pages.
  for (const size_t size : {size_t{0}, size_t{1}, size_t{4095}, size_t{4} << 20, (size_t{9} << 20) + 3}) {
    std::string content(size, '\0');
    for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 31 % 251);
    const std::string path = dir.write("f" + std::to_string(size), content);
    FileBytes bytes = read_file_bytes(path);
    EXPECT_TRUE(bytes.view() == content) << size;
    FileBytes moved = std::move(bytes);
    EXPECT_TRUE(bytes.view().empty()) << size;
    EXPECT_TRUE(moved.view() == content) << size;
    bytes = std::move(moved);
    EXPECT_EQ(bytes.view().size(), size);
    bytes.release();
    EXPECT_TRUE(bytes.view().empty());
  }
}

// Rewrites the file over and over, the way the terminal writes each new
// report at the same path: cut back to `small` bytes, then written on to its
// full length. Every state of the file is at least `small` bytes long.
class Rewriter {
 public:
  Rewriter(const std::string& path, const std::string& content, size_t small)
      : fd_(::open(path.c_str(), O_RDWR)), thread_([this, &content, small] {
          while (!stop_) {
            if (::ftruncate(fd_, static_cast<off_t>(small)) != 0) return;
            const size_t rest = content.size() - small;
            if (::pwrite(fd_, content.data() + small, rest, static_cast<off_t>(small)) != static_cast<ssize_t>(rest))
              return;
          }
        }) {}
  ~Rewriter() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }

 private:
  int fd_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(ReadingRewrittenFiles, AFileWhoseSizeChangesWhileItIsReadFailsTheReadNamingIt) {
  ScratchDir dir("plx-rewrite");
  std::string content(size_t{8} << 20, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
  const size_t small = size_t{1} << 20;
  const std::string path = dir.write("report.htm", content);
  const std::string changed = path + " changed while it was being read";

  struct Case {
    const char* name;
    std::function<std::string()> read;
  };
  const std::vector<Case> cases = {
      {"read_file", [&] { return read_file(path); }},
      {"read_file_bytes", [&] { return std::string(read_file_bytes(path).view()); }},
      {"read_file_text", [&] { return std::string(read_file_text(path, Utf16Mark::kept).text.view()); }},
  };
  Rewriter rewriter(path, content, small);
  for (const Case& c : cases) {
    // Each read gives one whole state of the file or fails; keep reading
    // until a read has met a change (the first few almost always do).
    bool failed = false;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!failed && std::chrono::steady_clock::now() < give_up) {
      std::string text;
      const std::string error = error_of([&] { text = c.read(); });
      if (error == "(no error)") {
        // The size of one state of the file: it held still for the read.
        EXPECT_GE(text.size(), small) << c.name;
        EXPECT_LE(text.size(), content.size()) << c.name;
      } else {
        ASSERT_EQ(error, changed) << c.name;
        failed = true;
      }
    }
    EXPECT_TRUE(failed) << c.name;
  }

  // A UTF-16 report decoded as it is read: the change is met between its
  // pieces just the same.
  const std::string utf16 = "\xFF\xFE" + utf8_to_utf16le(content.substr(0, content.size() / 2));
  const std::string utf16_path = dir.write("report16.htm", utf16);
  {
    Rewriter rewriter16(utf16_path, utf16, small);
    bool failed = false;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!failed && std::chrono::steady_clock::now() < give_up) {
      std::string text;
      const std::string error =
          error_of([&] { text = std::string(read_file_text(utf16_path, Utf16Mark::dropped).text.view()); });
      if (error == "(no error)") {
        EXPECT_GE(text.size(), small / 2 - 1);
        EXPECT_LE(text.size(), content.size() / 2);
      } else {
        ASSERT_EQ(error, utf16_path + " changed while it was being read");
        failed = true;
      }
    }
    EXPECT_TRUE(failed);
  }

  // A log is read as it stands, whatever its writer does meanwhile.
  for (int reads = 0; reads < 50; ++reads) {
    const std::string text = read_file(path, SizeChange::accept);
    EXPECT_GE(text.size(), small);
    EXPECT_LE(text.size(), content.size());
  }
}

// UTF-16 text is decoded piece by piece as it is read: whatever falls on
// the edges of the pieces (a surrogate pair split between two of them, a
// lone surrogate, an odd last byte), the text is the one decoded from the
// whole file at once.
TEST(ReadingUtf16Files, TheTextDecodedPieceByPieceIsTheTextOfTheWholeFile) {
  ScratchDir dir("plx-utf16");
  constexpr size_t kPiece = size_t{1} << 20;  // what one read takes
  // Units: ASCII filler, with a pair, a lone high and a lone low surrogate
  // placed at a given unit offset.
  auto units_with = [](size_t total, size_t at, std::vector<char16_t> special) {
    std::vector<char16_t> units(total);
    for (size_t i = 0; i < total; ++i) units[i] = static_cast<char16_t>(i % 7 == 0 ? u'\u00e9' : u'a' + i % 26);
    for (size_t i = 0; i < special.size() && at + i < total; ++i) units[at + i] = special[i];
    return units;
  };
  auto bytes_of = [](const std::vector<char16_t>& units, bool little_endian) {
    std::string out;
    for (char16_t u : units) {
      const char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
      out += little_endian ? lo : hi;
      out += little_endian ? hi : lo;
    }
    return out;
  };
  const std::vector<std::vector<char16_t>> specials = {
      {0xD83D, 0xDE00},  // a pair
      {0xD83D, u'x'},    // a high surrogate without its low one
      {0xDE00, u'y'},    // a low surrogate alone
      {0xD83D},          // a high surrogate last of all
  };
  const size_t total = 2 * kPiece / 2 + 50;  // a little over two pieces of units
  for (bool little_endian : {true, false}) {
    const std::string mark = little_endian ? "\xFF\xFE" : "\xFE\xFF";
    for (const auto& special : specials) {
      // The piece boundaries fall on unit offsets (kPiece - 2) / 2 and so on
      // after the mark; the special units go right across them.
      for (size_t at : {kPiece / 2 - 2, kPiece / 2 - 1, kPiece / 2, kPiece - 1, total - special.size()}) {
        for (bool odd : {false, true}) {
          const std::string body = bytes_of(units_with(total, at, special), little_endian);
          const std::string file = mark + body + (odd ? "Z" : "");
          const std::string path = dir.write("f.txt", file);
          const std::string whole = little_endian ? utf16le_lossy(body) : utf16be_lossy(body);
          SCOPED_TRACE(::testing::Message() << (little_endian ? "LE" : "BE") << " at " << at << " odd " << odd
                                            << " special " << special.size());
          const FileText dropped = read_file_text(path, Utf16Mark::dropped);
          EXPECT_EQ(dropped.encoding, little_endian ? TextEncoding::utf16le : TextEncoding::utf16be);
          EXPECT_EQ(dropped.head, file.substr(0, 512));
          EXPECT_TRUE(dropped.text.view() == whole);
          const FileText kept = read_file_text(path, Utf16Mark::kept);
          EXPECT_TRUE(kept.text.view() == "\uFEFF" + whole);
        }
      }
    }
  }
  // A file without a UTF-16 mark is kept as read.
  const std::string plain = "<html>caf\xC3\xA9 \xFF</html>";
  const FileText as_read = read_file_text(dir.write("plain.htm", plain), Utf16Mark::kept);
  EXPECT_EQ(as_read.encoding, TextEncoding::utf8);
  EXPECT_TRUE(as_read.text.view() == plain);
  EXPECT_EQ(as_read.head, plain);
  // Only the mark: no text.
  EXPECT_TRUE(read_file_text(dir.write("mark", "\xFF\xFE"), Utf16Mark::dropped).text.view().empty());
  EXPECT_TRUE(read_file_text(dir.write("mark3", "\xFF\xFE" "A"), Utf16Mark::kept).text.view() == "\uFEFF");
}

}  // namespace
}  // namespace pellonex
