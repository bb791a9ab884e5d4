// When a tester report may be read. The terminal writes its report in
// place, so a poll can meet a file that holds only its first part; reading
// that would register a run with some of its deals missing. A report is
// taken once it is whole: its text ends with the closing tag of an HTML
// report or of an Excel 2003 spreadsheet, or its size stayed the same from
// one poll to the next (the terminal has stopped writing).
//
//   ReportWatch watch;
//   for (;;) {  // one look per poll
//     if (watch.ready(path)) return path;
//     sleep(poll_interval);
//   }
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pellonex::pipeline {

// Whether the report's bytes end with "</html>" or "</Workbook>" (letter
// case aside), white space after it aside, in UTF-8 or in UTF-16 of either
// byte order after its byte-order mark.
bool ends_like_a_whole_report(std::string_view bytes);

// Looks at one report file once per poll.
class ReportWatch {
 public:
  // True when the file at `path` ends like a whole report, or when it has
  // the size that the previous look at the same path saw. A file that
  // cannot be read is not ready. Each look remembers the size it saw.
  bool ready(const std::string& path);

 private:
  std::string path_;
  std::optional<std::uint64_t> size_;
};

}  // namespace pellonex::pipeline
