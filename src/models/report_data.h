// Reading a report folder back: the deals of deals.csv and the metrics of
// metrics.json, the way every analysis and deal tool sees a run.
#pragma once

#include "models/deal.h"
#include "models/metrics.h"

#include <optional>
#include <string>
#include <vector>

namespace pellonex {

struct ReportData {
  std::vector<Deal> deals;         // in file order
  std::optional<Metrics> metrics;  // none when metrics.json does not exist
};

// Loads <report_dir>/deals.csv and <report_dir>/metrics.json. report_dir is
// used as given (a relative folder resolves against the working folder).
// Throws Error with:
//   "deals.csv not found in {report_dir}"      deals.csv missing
//   the OS's message                            a file cannot be read
//   "stream did not contain valid UTF-8"        deals.csv is not UTF-8
//   the strict reader's message                 metrics.json is malformed
// Short lines of deals.csv are skipped and unreadable numbers read 0.0; the
// comment keeps its quotes exactly as written, except that the empty comment
// (written as two quote characters) reads as the empty text; magic is the
// 14th field.
ReportData load_report_data(const std::string& report_dir);

// The deal lines of a deals.csv text (its first line is always the header).
std::vector<Deal> parse_deals_csv(std::string_view text);

}  // namespace pellonex
