// The records of one backtest run: what run_backtest asks the pipeline for,
// what a successful run gives back, and the run's pipeline_metadata.json.
#pragma once

#include "support/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pellonex {

// The parameters of one Strategy Tester run, as run_backtest builds them
// from its arguments and the backtest pipeline reads them.
struct BacktestParams {
  std::string expert;
  std::string symbol;
  std::string from_date;  // "YYYY.MM.DD", passed to the tester unchecked
  std::string to_date;
  std::string timeframe = "M5";
  std::optional<std::string> set_file;  // path of the .set file, unchanged
  std::uint64_t timeout = 900;          // seconds
  std::uint32_t deposit = 10000;
  std::uint32_t leverage = 500;
  std::uint8_t model = 0;
  bool skip_compile = false;
  bool skip_clean = false;
  bool skip_analyze = false;
  // Carried along for the caller's record; a running terminal is stopped
  // on every run, whatever these say.
  bool deep = false;
  bool shutdown = false;
  bool kill_existing = false;
  bool gui = false;
};

// The expert, symbol and timeframe become parts of the report folder's name
// and of file names in the terminal's folders, so each must be one plain
// path component: no "/", "\\", NUL or line break, and neither "." nor "..".
// Throws Error naming the argument (`what`) otherwise.
void check_run_name(std::string_view what, std::string_view value);

// The outcome of a run that reached its end; a failed run is an Error.
struct PipelineResult {
  std::string report_dir;
  std::string message;
  std::int64_t duration_seconds = 0;
  bool success = false;
  // Set when the run's files are complete but the run could not be
  // registered in the report database: what went wrong, for the caller.
  std::optional<std::string> warning;
};

// The result files a run names in its metadata.
struct FilePaths {
  std::string metrics;
  std::string analysis;
  std::string deals_csv;
  std::string deals_json;

  // The four files of a report folder. analysis.json is named even when the
  // run skipped analysis, so readers find every run's files the same way.
  static FilePaths in_report_dir(const std::string& report_dir);
};

// pipeline_metadata.json of a report folder.
struct PipelineMetadata {
  std::string expert;
  std::string symbol;
  std::string timeframe;
  std::string from_date;
  std::string to_date;
  double deposit = 0.0;
  std::string currency;
  std::int32_t model = 0;
  std::int32_t leverage = 0;
  std::optional<std::string> set_file;
  std::string report_dir;
  std::int64_t duration_seconds = 0;
  FilePaths files;

  // Keys in declared order.
  OrderedJson to_json() const;
  // Two-space indent, no line feed after the closing brace.
  std::string to_pretty_json() const;
};

}  // namespace pellonex
