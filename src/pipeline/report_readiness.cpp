#include "pipeline/report_readiness.h"

#include "support/error.h"
#include "support/fs.h"

namespace pellonex::pipeline {

ReportWatch::Verdict ReportWatch::look(const std::string& path, const std::function<bool()>& terminal_running) {
  if (path != path_) {
    path_ = path;
    idle_polls_ = 0;
  }
  // The look at the last bytes spares reading a report whole on every poll
  // while the terminal writes it; the reading then decides.
  if (report_file_is_whole(path)) {
    try {
      report_ = read_file_text(path, Utf16Mark::kept);
      if (report_text_is_whole(report_)) return Verdict::take;
    } catch (const Error&) {
      // Changed while it was read, or gone: not whole on this poll.
    }
    report_ = FileText{};
  }
  if (terminal_running()) {
    idle_polls_ = 0;
    return Verdict::wait;
  }
  return ++idle_polls_ >= 2 ? Verdict::incomplete : Verdict::wait;
}

}  // namespace pellonex::pipeline
