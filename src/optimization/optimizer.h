// Background optimization jobs: the launch of a genetic optimization in the
// Strategy Tester under Wine, its Job file, and the status of past jobs.
//
// The server keeps nothing about a job in memory. A launch writes the files
// the terminal needs into the Wine prefix, starts Wine without waiting for
// it (as a backtest starts the terminal: the same WINEPREFIX, WINEDEBUG and,
// for the application's Wine, its library path) and records the job in
// ".pellox_jobs/<job_id>.json" (relative to the server's working folder)
// and in the user's record of jobs (optimization/user_jobs.h); status calls
// derive everything afresh from that file, the processes of the machine
// (optimization/job_process.h) and the files the job leaves:
// - "completed": the job's log file says "Optimization complete", or the
//   job's process has ended and left its report, whole, written since the
//   launch;
// - "running": the process the launch started is alive;
// - "stopped": otherwise.
#pragma once

#include "models/config.h"
#include "support/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellonex::optimization {

// The job folder, relative to the server's working folder.
inline constexpr std::string_view kJobDir = ".pellox_jobs";

// .pellox_jobs/<job_id>.json; none for an id that is not a plain file name
// (one holding "/" or a NUL byte), so no job id reaches outside the folder.
std::optional<std::string> job_file_path(std::string_view job_id);

struct OptimizationParams {
  std::string expert;
  std::string set_file;
  std::string symbol = "XAUUSD";
  std::string from_date;
  std::string to_date;
  std::string currency = "USD";
  std::uint32_t deposit = 10000;
  std::uint32_t leverage = 500;
  std::uint8_t model = 0;
};

struct OptimizationResult {
  std::string job_id;
  std::uint32_t pid = 0;
  std::string log_file;
  std::uint64_t combinations = 1;
  std::string message;
};

// The tester INI and the batch file handed to the terminal.
std::string tester_ini_text(const OptimizationParams& params);
extern const std::string_view kBatchText;

// The report of the job whose Job file holds `job`: the first of
// <wine_prefix>/drive_c/pellox_opt_report with the extension .htm,
// .htm.xml, .html or .xml (the terminal adds its own to the Report= of the
// tester INI; an optimization's spreadsheet gets ".xml") that is whole
// (support/whole_report.h) and was written since the job's launch, so that
// an earlier job's report is not taken for this one's. None when the Job
// file names no prefix or no such report exists. The launch is the start
// of the job's process ("pid_started_at"), else the Job file's
// "started_at"; a Job file with neither sets no bound on the time.
std::optional<std::string> job_report(const Json& job);
// <wine_prefix>/drive_c/pellox_opt_report
std::string job_report_base(const std::string& wine_prefix);

class OptimizationRunner {
 public:
  explicit OptimizationRunner(Config config) : config_(std::move(config)) {}

  // Prepares the terminal's files, starts Wine and writes the Job file. A
  // launch whose job id is taken (an earlier launch in the same second) is
  // refused before it writes anything; one that fails part-way leaves what
  // it wrote so far, but no Job file.
  OptimizationResult run(const OptimizationParams& params) const;

  // The product of the value counts of the swept equals-form lines, at
  // least 1, saturating at 2^64 - 1.
  static std::uint64_t count_combinations(const std::string& set_file);
  // The Wine prefix of terminal_dir (wine_prefix_of), or the Error "Cannot
  // determine Wine prefix from terminal_dir".
  static std::string get_wine_prefix_dir(const std::string& terminal_dir);
  // The .set text as UTF-16LE with a byte-order mark, left read-only.
  static void write_utf16le_set(const std::string& source, const std::string& destination);
  // <terminal_dir>/terminal.ini with "OptMode=0" and without the last
  // optimization, when the file exists, kept in its encoding.
  static void reset_optmode(const std::string& terminal_dir);
  // Writes the Job file and returns what it holds. `pid_started_at` is the
  // start time of the job's process (job_process.h), none when ps could
  // not tell it.
  static Json write_job_metadata(const std::string& job_id, std::uint32_t pid,
                                 const std::optional<std::string>& pid_started_at, const OptimizationParams& params,
                                 const std::string& log_file, std::uint64_t combinations,
                                 const std::string& wine_prefix);

  // The status object of one job, or {"message", "status": "not_found"}.
  Json get_job_status(std::string_view job_id) const;
  // One entry per readable Job file, in folder listing order.
  std::vector<Json> list_jobs() const;
  // The id of a running job of the user: first of the Job files of the
  // working folder (by name), then of the user's record of jobs launched
  // from any folder (records of jobs that no longer run are removed on the
  // way); none when no job runs.
  static std::optional<std::string> running_job();
  // Whether `kill -0 <pid>` exits with status 0: some process, or a zombie,
  // has the id. Job statuses ask job_process.h instead.
  static bool is_process_running(std::uint32_t pid);

 private:
  Config config_;
};

}  // namespace pellonex::optimization
