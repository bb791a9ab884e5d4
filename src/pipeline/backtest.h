// One Strategy Tester backtest from request to registered result: report
// folder and progress file, MetaEditor compile, cache clean, tester
// configuration, stop and launch of the terminal under Wine, the wait for
// its report, extraction and analysis, metadata, registration.
#pragma once

#include "analytics/analyze.h"
#include "analytics/extract.h"
#include "compile/mql_compiler.h"
#include "models/config.h"
#include "models/report.h"
#include "pipeline/clock.h"
#include "pipeline/terminal_process.h"
#include "support/error.h"
#include "support/time.h"

#include <optional>
#include <string>
#include <string_view>

namespace pellonex::pipeline {

// A run refused because an optimization job is running: the run's stop step
// would kill that job's terminal.
class OptimizationRunning : public Error {
 public:
  explicit OptimizationRunning(std::string job_id);
  const std::string& job_id() const { return job_id_; }

 private:
  std::string job_id_;
};

class BacktestPipeline {
 public:
  // The run's waits go through `clock`, which must outlive the pipeline.
  explicit BacktestPipeline(Config config, const Clock& clock = Clock::process());

  // Runs to the end and returns the outcome, or throws Error with the
  // failing step's message. A run that fails after its progress file exists
  // ends the file with a FAILED line; so does a run whose server is asked to
  // stop (support/stop_request.h), which also stops the terminal it
  // launched and removes its .set copy and compile staging. Before its
  // START marker a run removes what runs whose server was killed left
  // behind (remove_left_by_dead_runs). A run is refused before it writes
  // anything when another run holds the lock (TerminalBusy, see
  // pipeline/terminal_lock.h), when an optimization job of the user runs,
  // launched from any working folder (OptimizationRunning), or when its
  // report folder already exists (another run with the same id). A run that could not be registered
  // still succeeds, with a warning in its result.
  PipelineResult run(BacktestParams params);

  // "{time}_{expert}_{symbol}_{timeframe}_{model}", time as UTC %Y%m%d_%H%M%S.
  static std::string generate_report_id(const BacktestParams& params, SystemTime at);

  // The expert's source: the project folder first, then the working folder,
  // then the terminal's Experts folder; none when no candidate exists.
  std::optional<std::string> find_source(std::string_view expert) const;

  // Where the tester looks for the compiled expert (the path the tester INI
  // names under experts_dir); none without experts_dir.
  std::optional<std::string> installed_expert_path(std::string_view expert) const;

  // The newest .html/.htm/.xml file (extension in any case) of `folder`
  // modified at or after `since`; among equal times the one listed later.
  static std::optional<std::string> find_newest_report(const std::string& folder, SystemTime since);

 private:
  struct Run;

  void compile_ea(Run& run);
  void clean(Run& run);
  void run_backtest(Run& run);
  void extract(Run& run);
  void analyze(Run& run);
  void write_metadata(const Run& run);
  // The warning for the caller when the run could not be registered.
  std::optional<std::string> register_in_db(const Run& run);
  void log_progress(const Run& run, std::string_view marker) const;
  // What runs whose server was killed left in the staging base and the
  // tester profiles folder.
  void remove_left_by_dead_runs() const;
  std::string wait_for_report(Run& run);
  // A terminal runs: the run's own launch has not ended, or pgrep finds one.
  bool terminal_running(const Run& run) const;
  ProcessControl process_control() const;

  Config config_;
  MqlCompiler compiler_;
  analytics::ReportExtractor extractor_;
  analytics::DealAnalyzer analyzer_;
  const Clock& clock_;
};

}  // namespace pellonex::pipeline
