// Report folders read through their metrics.json, without the report
// database: export for sharing, side-by-side comparison, and the history of
// the reports folder. metrics.json is taken as a generic JSON value and
// looked up by key, so folders written by other versions (with "expert",
// "symbol", "drawdown_pct" and the like) read as they are; a key that it
// lacks is taken from what the backtest pipeline writes into the folder
// (max_dd_pct and win_rate_pct, pipeline_metadata.json, the report id's
// time or progress.log's DONE line).
#pragma once

#include "support/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pellonex {

// <report_dir>/metrics.json parsed; none when it is missing, unreadable or
// not valid JSON.
std::optional<Json> read_folder_metrics(const std::string& report_dir);

// The export text of `metrics` in `format`: "csv" ("Metric,Value" and one
// "key,value" line per member), "md" (a title naming `expert`, or "Unknown"
// when it is no text, and one bullet per member), anything else the compact
// JSON. Members go in ascending key order, values as compact JSON.
std::string render_metrics_export(const Json& metrics, std::string_view format, const Json& expert);

// Writes the export of <report_dir>'s metrics and returns the path written:
// `output_path` inside the report folder through safe_output_path, else
// <report_dir>/report.<format>. Refused, with nothing written: a format
// other than "csv", "md" and "json" (compared exactly), and a folder whose
// metrics.json is missing, unreadable or not a JSON object. A failed write
// is an Error with the OS's text.
std::string export_report_file(const std::string& report_dir, const std::string& format,
                               const std::optional<std::string>& output_path);

// The comparison object of compare_backtests for the given array elements
// (at least two): "analysis", "comparisons", "count", "success", "verdict".
// Folders without readable metrics drop out silently; the first one read is
// the baseline.
Json compare_report_folders(const Json& report_dirs);

struct HistoryFilters {
  std::optional<std::string> expert;  // substring of the metrics' "expert"
  std::optional<std::string> symbol;  // equal to the metrics' "symbol"
};

// The history object of get_backtest_history over the folders of
// `reports_folder`: newest "date" first, at most `limit` items. A missing
// folder gives an empty history; one that cannot be listed is an Error.
Json backtest_history(const std::string& reports_folder, const HistoryFilters& filters, std::uint64_t limit);

}  // namespace pellonex
