// When a tester report may be read. The terminal writes its report in
// place, and its writing can pause, so a poll can meet a file that holds
// only its first part, or nothing yet; reading that would register a run
// with some of its deals missing, or fail it for want of metrics. A report
// is whole only when its text ends with the closing tag of an HTML report or
// of an Excel 2003 spreadsheet. Its size says nothing: a pause in the
// writing holds it still as well.
//
// The terminal may also write a report again in place after it was whole
// (cut to nothing, then written anew), so a report taken is read once, and
// those very bytes are both the ones whose closing tag is checked and the
// ones extracted: a second reading might meet the report cut short. A read
// that the file changed under counts as not whole.
//
// Whether a report is whole is support/whole_report.h's rule, which the
// optimization jobs share. A report that is not whole is waited for while a
// terminal runs. Once no terminal runs, it can no longer be finished: when
// it is still not whole on the next poll, the run gives it up as incomplete.
//
//   ReportWatch watch;
//   for (;;) {  // one look per poll
//     switch (watch.look(path, terminal_running)) {
//       case ReportWatch::Verdict::take: return watch.take_report();
//       case ReportWatch::Verdict::wait: break;
//       case ReportWatch::Verdict::incomplete: fail(...);
//     }
//     sleep(poll_interval);
//   }
#pragma once

#include "support/fs.h"
#include "support/whole_report.h"

#include <functional>
#include <string>
#include <string_view>

namespace pellonex::pipeline {

// Looks at the report once per poll.
class ReportWatch {
 public:
  enum class Verdict {
    take,        // the report is whole
    wait,        // not whole yet; look again at the next poll
    incomplete,  // not whole on this poll and the one before, with no terminal running on either
  };

  // `terminal_running` is asked only when the report is not whole. The
  // report is read whole only when its last bytes say it is.
  Verdict look(const std::string& path, const std::function<bool()>& terminal_running);
  // The report as the look that said `take` read it (read_file_text, the
  // byte-order mark kept), handed over once.
  FileText take_report() { return std::move(report_); }

 private:
  std::string path_;
  FileText report_;
  // Polls in a row on which path_ was not whole and no terminal ran.
  int idle_polls_ = 0;
};

}  // namespace pellonex::pipeline
