// LineReader's limit on the bytes of one line: a line of exactly the limit
// (without its "\n") is a line, one byte more is read past and dropped, and
// the next line is read as usual, wherever the buffer's edges fall.
#include "support/line_reader.h"

#include "support/fs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace pellonex {
namespace {

struct Read {
  LineReader::Status status;
  std::string line;
  bool operator==(const Read&) const = default;
};

void PrintTo(const Read& r, std::ostream* os) {
  static const char* names[] = {"Line", "TooLong", "Eof", "Error"};
  *os << names[static_cast<int>(r.status)] << " (" << r.line.size() << " bytes)";
}

// Everything the reader gives for `input` until the end of it.
std::vector<Read> read_all(const std::string& input, size_t limit) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  std::thread writer([&] {
    write_fd(fds[1], input);
    ::close(fds[1]);
  });
  LineReader reader(fds[0], limit);
  std::vector<Read> out;
  for (;;) {
    std::string line;
    const LineReader::Status status = reader.read_line(line);
    if (status == LineReader::Status::Eof) break;
    out.push_back({status, line});
    if (status == LineReader::Status::Error) break;
  }
  writer.join();
  ::close(fds[0]);
  return out;
}

TEST(LineReader, ALineLongerThanTheLimitIsDroppedAndTheNextOneRead) {
  using S = LineReader::Status;
  // Limits both below and well above the reader's 8192-byte buffer.
  for (size_t limit : {size_t{8}, size_t{20000}}) {
    SCOPED_TRACE(limit);
    const std::string at(limit, 'a'), over(limit + 1, 'o');
    struct Case {
      const char* name;
      std::string input;
      std::vector<Read> expected;
    } cases[] = {
        {"at the limit", at + "\nnext\n", {{S::Line, at}, {S::Line, "next"}}},
        {"one byte over", over + "\nnext\n", {{S::TooLong, ""}, {S::Line, "next"}}},
        {"a carriage return is a byte of the line", at + "\r\nnext", {{S::TooLong, ""}, {S::Line, "next"}}},
        {"over at the end of input", "x\n" + over, {{S::Line, "x"}, {S::TooLong, ""}}},
        {"far over, twice", std::string(5 * limit + 9000, 'f') + "\n" + over + "\n\n",
         {{S::TooLong, ""}, {S::TooLong, ""}, {S::Line, ""}}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(read_all(c.input, limit), c.expected);
    }
  }
}

}  // namespace
}  // namespace pellonex
