// The last lines of a log file, read from its end in pieces, so that the
// tail of a log of any size costs the lines it returns plus a piece (an
// expert that prints on every tick writes a gigabyte a day). The answer is
// the one a reading of the whole file gives: the file is still read through
// once from its start, a piece at a time, to count its lines and to tell
// whether it is valid text, which a reading of its end alone cannot know.
// Its lines and text are those of log_pieces.h.
#pragma once

#include "support/log_pieces.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pellonex {

struct LastLinesRequest {
  std::uint64_t count = 0;  // how many lines, at most
  // Only lines whose Unicode lower-casing contains this text (given in
  // lower case) count, when it is given.
  std::optional<std::string> lower_filter;
  // The size of the pieces the file is read in; small ones are for tests.
  std::size_t piece = kLogPiece;
};

struct LastLines {
  std::uint64_t total_lines = 0;   // every line of the file, before filtering
  std::vector<std::string> lines;  // the last `count` lines kept, in file order
};

// The tail of the file at `path`; none for a LogText::by_mark file that has
// no text. Throws Error with the OS's text when the file cannot be opened or
// read, "{path} is not a regular file" for a FIFO, a device or a socket, and
// "stream did not contain valid UTF-8" as above.
std::optional<LastLines> read_last_lines(const std::string& path, LogText text, const LastLinesRequest& request);

}  // namespace pellonex
