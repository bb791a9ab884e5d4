// Traces that a failed or interrupted backtest leaves in report folders: the
// .incomplete and error.log markers (left by something other than this
// server) and a missing or nearly empty deals.csv.
#pragma once

#include "support/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pellonex::diagnostics {

struct CrashEntry {
  std::string type;        // "incomplete", "error_log", "empty_deals" or "missing_deals"
  std::string report_dir;  // as the caller gave it
  std::string detail_key;  // "reason", or "content" for error_log
  std::string detail;
};

struct CrashInfo {
  std::vector<CrashEntry> crashes_found;
  std::vector<std::string> common_patterns;
  std::uint64_t recent_failures = 0;
};

// The crash entries of one report folder, in the order .incomplete,
// error.log, deals.csv; nothing for a folder that does not exist.
std::vector<CrashEntry> inspect_report_folder(const std::string& report_dir);

// Report folders of `reports_folder` changed in the last `hours_back` hours
// that have no deals.csv or an .incomplete marker.
std::uint64_t count_recent_failures(const std::string& reports_folder, std::uint64_t hours_back);

// Advice drawn from the kinds of entries found.
std::vector<std::string> common_patterns(const std::vector<CrashEntry>& crashes);

Json to_json(const CrashInfo& info);

}  // namespace pellonex::diagnostics
