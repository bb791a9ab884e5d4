// The log files MetaTrader 5 writes inside its terminal folder: the tail of
// the newest terminal, tester or MetaEditor log, and a keyword scan of the
// terminal's recent logs for lines that look like errors. The terminal
// writes its logs in UTF-16LE with a byte-order mark; a log without a mark
// is read as UTF-8, and one that is not valid text is passed over.
#pragma once

#include "support/json.h"
#include "support/log_pieces.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pellonex::diagnostics {

// "tester" gives <T>/Tester/logs, "metaeditor" <T>/MetaEditor/logs, anything
// else (compared exactly) <T>/logs.
std::string log_folder(const std::string& terminal_dir, const std::string& log_type);

struct LogTail {
  std::string log_type;
  std::string log_path;  // the folder, as text
  bool found = false;
  std::uint64_t lines_total = 0;
  std::vector<std::string> content;
};

// The last `lines` lines of the newest log file of the folder, keeping only
// the lines that contain `search` (both sides lower-cased) when one is given.
LogTail read_log_tail(const std::string& terminal_dir, const std::string& log_type, std::uint64_t lines,
                      const std::optional<std::string>& search);
Json to_json(const LogTail& tail);

struct ErrorMatch {
  std::string content;  // the line, trimmed
  std::string file;     // the log file's name
  std::uint64_t line = 0;
  std::string pattern;  // the keyword that matched
};

struct ErrorSearch {
  std::vector<ErrorMatch> errors;
  std::uint64_t hours_back = 0;
  std::uint64_t max_errors = 0;
};

// Scans the log files of <T>/logs changed in the last `hours_back` hours, in
// listing order, one match per keyword a line contains, until `max_errors`
// matches are found. Each log is read through once, `piece` bytes at a
// time (small pieces are for tests), holding no more than a piece and the
// line being tested besides the matches.
ErrorSearch search_terminal_errors(const std::string& terminal_dir, std::uint64_t hours_back,
                                   std::uint64_t max_errors, size_t piece = kLogPiece);
Json to_json(const ErrorSearch& search);

}  // namespace pellonex::diagnostics
