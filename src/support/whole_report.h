// Whether a tester report is whole. The terminal writes its reports (a
// backtest's, an optimization's) in place, and its writing can pause, so a
// reader can meet a file that holds only its first part, or nothing yet. A
// report is whole only when its text ends with the closing tag of an HTML
// report or of an Excel 2003 spreadsheet. Its size says nothing: a pause in
// the writing holds it still as well.
#pragma once

#include "support/fs.h"

#include <string>
#include <string_view>

namespace pellonex {

// Whether the report's bytes end with "</html>" or "</Workbook>" (letter
// case aside), white space after it aside, in UTF-8 or in UTF-16 of either
// byte order after its byte-order mark.
bool ends_like_a_whole_report(std::string_view bytes);

// The same for the file at `path`, judged by its byte-order mark and its
// last bytes only, so a look costs the same for a report of any size. False
// when the file cannot be read.
bool report_file_is_whole(const std::string& path);

// The same for a report read whole (read_file_text): its text ends so, and
// a UTF-16 file held no half unit at its end.
bool report_text_is_whole(const FileText& report);

}  // namespace pellonex
