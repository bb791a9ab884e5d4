// A log's text read from its start a piece at a time, in memory of a piece
// whatever the size of the log (an expert that prints on every tick writes
// a gigabyte a day): its bytes told by the byte-order mark, its UTF-8
// validated as it comes, its lines taken one at a time. The readers of
// whole logs and of their last lines share it.
//
// Lines end at a line feed, a carriage return right before it going with
// it; the last line needs no line feed, and a final line feed starts no
// empty line. A file that its writer appends to is read as far as it
// reached when it was opened.
#pragma once

#include "support/fs.h"
#include "support/text.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace pellonex {

// The size of the pieces logs are read in, but by tests.
inline constexpr size_t kLogPiece = size_t{1} << 20;

// How a log's bytes become text.
enum class LogText {
  // UTF-8 as it stands, a byte-order mark included; a file that is not
  // valid UTF-8 fails with "stream did not contain valid UTF-8".
  utf8,
  // Told by the byte-order mark, as try_read_text_file tells it: UTF-16LE or
  // UTF-16BE decoded (an unpaired surrogate or an odd last byte becomes
  // U+FFFD), else UTF-8 with its mark dropped; a file without a UTF-16 mark
  // that is not valid UTF-8 has no text.
  by_mark,
};

// Where a log's text lies in its bytes, and what its units look like.
struct LogLayout {
  std::uint64_t begin = 0;  // after a mark that is not part of the text
  std::uint64_t end = 0;    // after the last whole unit
  bool odd_byte = false;    // a UTF-16 file's byte after its last unit: U+FFFD ends the text
  size_t unit = 1;          // 2 for UTF-16
  bool little_endian = true;

  bool empty() const { return begin == end && !odd_byte; }
  // Whether the unit at `u` is a line feed.
  bool line_feed(const char* u) const {
    if (unit == 1) return *u == '\n';
    return little_endian ? u[0] == '\n' && u[1] == 0 : u[0] == 0 && u[1] == '\n';
  }
  // The offset of the first line feed unit of data[from, length), `from`
  // and `length` being whole units; npos when there is none.
  size_t find_line_feed(const char* data, size_t from, size_t length) const;
  // The UTF-8 of a run of whole units (plus the odd byte, at the end).
  std::string decode(std::string&& bytes) const;
  // The largest size of whole units within `piece`, one unit at least.
  size_t whole_units(size_t piece) const;
};

LogLayout log_layout(const OpenFile& file, LogText text);

// The file came out shorter than it was when opened: its writer cut it.
// read_steadily reads it again.
struct LogShrunk {};

// Exactly `length` bytes from `offset` on, or LogShrunk.
void read_exactly(const OpenFile& file, std::uint64_t offset, char* data, size_t length);

// The bytes of the text from its start, a piece at a time, into one buffer
// used again for each piece.
class LogPieces {
 public:
  LogPieces(const OpenFile& file, const LogLayout& layout, size_t piece);
  // The next piece (whole units), none at the end of the text, and none as
  // soon as UTF-8 text is found not to be valid.
  std::optional<std::string_view> next();
  // Whether the text read so far is valid; once next() has given none,
  // whether the whole text is.
  bool valid() const { return valid_; }

 private:
  const OpenFile& file_;
  const LogLayout& layout_;
  size_t piece_;
  std::unique_ptr<char[]> buffer_;
  std::uint64_t at_;
  Utf8Pieces utf8_;
  bool valid_ = true;
};

// Gives each line of the text, from the first, to `take` until it answers
// false; the rest of the text is then read through only as far as it takes
// to tell whether the text is valid. False when it is not: the lines given
// were then none of the file's. A line is held whole only while it is
// given, so the memory is a piece and the longest line.
bool for_each_line(const OpenFile& file, const LogLayout& layout, size_t piece,
                   const std::function<bool(std::string_view line)>& take);

// Opens the file at `path` and gives it to `read`; when the file turns out
// cut by its writer (one that starts its log again), `read` gets the file
// opened afresh, a few times, before the read fails with "{path} changed
// while it was being read". Throws Error as OpenFile does.
void read_steadily(const std::string& path, const std::function<void(const OpenFile& file)>& read);

// Each line of the log at `path`, its text told by its byte-order mark, as
// for_each_line gives them: `start` is called before the first line of each
// reading (a log its writer cuts is read again from its start), then `take`
// for each line until it answers false. False when the log cannot be
// opened or read, or is not text: the lines given were then none of the
// file's.
bool read_log_lines(const std::string& path, size_t piece, const std::function<void()>& start,
                    const std::function<bool(std::string_view line)>& take);

}  // namespace pellonex
