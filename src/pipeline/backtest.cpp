#include "pipeline/backtest.h"

#include "optimization/optimizer.h"
#include "pipeline/progress.h"
#include "pipeline/report_readiness.h"
#include "pipeline/terminal_lock.h"
#include "pipeline/terminal_process.h"
#include "pipeline/tester_cache.h"
#include "pipeline/tester_config.h"
#include "pipeline/tester_set_file.h"
#include "storage/report_db.h"
#include "support/error.h"
#include "support/fs.h"
#include "support/log.h"
#include "support/paths.h"
#include "support/stop_request.h"
#include "support/text.h"
#include "wine/wine.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>

namespace pellonex::pipeline {
namespace {

constexpr std::string_view kOrigin = "pellonex::pipeline::backtest";

using std::chrono::seconds;

// Waits of a run, in the run's (possibly scaled) time.
constexpr auto kAfterStop = seconds(3);  // for the terminal and its Wine server to go
constexpr auto kAfterLaunch = seconds(20);
constexpr auto kBetweenPolls = seconds(2);
constexpr auto kGrace = seconds(30);

constexpr std::array<std::string_view, 3> kReportExtensions = {".htm", ".htm.xml", ".html"};
constexpr std::array<std::string_view, 4> kChartExtensions = {"png", "jpg", "jpeg", "gif"};

std::optional<SystemTime> own_mtime(const std::string& path) {
  auto ts = own_modified_time(path);
  if (!ts) return std::nullopt;
  return SystemTime(std::chrono::duration_cast<SystemTime::duration>(seconds(ts->tv_sec) +
                                                                     std::chrono::nanoseconds(ts->tv_nsec)));
}

// For the steps whose failure the run passes over (a chart that cannot be
// moved, a tester file that cannot be removed).
template <typename F>
void ignoring_failure(F&& step) {
  try {
    step();
  } catch (const Error&) {
  }
}

std::string require_terminal_dir(const Config& config) {
  if (!config.terminal_dir) throw Error("MT5 directory not configured");
  return *config.terminal_dir;
}

seconds timeout_of(std::uint64_t secs) {
  // A timeout beyond any real run still has to stay inside the clock's range.
  constexpr std::uint64_t kMax = 100ull * 365 * 24 * 3600;
  return seconds(static_cast<std::int64_t>(std::min(secs, kMax)));
}

// The report folder is created here and nowhere else: creating it is the
// test that no other run owns it. Two runs of the same expert, symbol,
// timeframe and model started in the same second get the same id; the
// second is refused before it writes anything, so the first keeps its files
// and its registry row.
void create_own_report_dir(const std::string& reports_dir, const std::string& report_dir) {
  create_dir_all(reports_dir);
  if (!create_dir_new(report_dir))
    fail("Report folder {} already exists: a run of the same expert, symbol, timeframe and model started in the "
         "same second. Start the run again a second later.",
         report_dir);
}

// The warning of a run whose files are complete but which has no registry row.
std::string not_registered(std::string_view why) {
  return fmt::format("The run was not registered in the report database: {}", why);
}

}  // namespace

OptimizationRunning::OptimizationRunning(std::string job_id)
    : Error(fmt::format("Optimization job {} is running: a backtest would stop its terminal. Start the backtest "
                        "once the job has ended.",
                        job_id)),
      job_id_(std::move(job_id)) {}

// What one run keeps while it goes.
struct BacktestPipeline::Run {
  BacktestParams params;
  SystemTime start;
  std::string id;
  std::string report_dir;
  std::string progress_file;
  std::string terminal_reports;
  std::string prefix;
  TesterSetFile tester_set;  // the .set as the tester reads it; a copy goes with the run
  SystemTime launch_time;
  Clock::Instant launch_instant;
  DetachedChild launched;  // the terminal's launch, stoppable until the run ends
  shutdown::OnStop stop_launched;  // stops it should the server be asked to stop
  std::string report_file;
  FileText report;  // as read when it was found whole; extracted from these bytes
  analytics::ExtractionResult extraction;
  std::optional<std::string> charts_dir;
  std::optional<std::string> snapshot;
  std::int64_t duration_seconds = 0;
};

BacktestPipeline::BacktestPipeline(Config config, const Clock& clock)
    : config_(std::move(config)),
      compiler_(config_.clone(), CompileOptions{.staging_removed_by_caller = true}),
      clock_(clock) {}

ProcessControl BacktestPipeline::process_control() const {
  ProcessControl control;
  control.settle = std::chrono::duration_cast<std::chrono::milliseconds>(kAfterStop);
  control.sleep = [this](std::chrono::milliseconds d) { clock_.sleep(d); };
  return control;
}

std::string BacktestPipeline::generate_report_id(const BacktestParams& params, SystemTime at) {
  return fmt::format("{}_{}_{}_{}_{}", format_utc(at, "%Y%m%d_%H%M%S"), params.expert, params.symbol,
                     params.timeframe, static_cast<unsigned>(params.model));
}

void BacktestPipeline::log_progress(const Run& run, std::string_view marker) const {
  // Never beside a stop's FAILED line, which would then be lost.
  shutdown::exclusive([&] { write_progress(run.progress_file, marker, clock_.now()); });
}

void BacktestPipeline::remove_left_by_dead_runs() const {
  compiler_.remove_left_staging();
  TesterSetFile::remove_left_copies(tester_profiles_dir(config_), config_.reports_dir_path());
}

PipelineResult BacktestPipeline::run(BacktestParams params) {
  Run run;
  run.start = clock_.now();
  run.params = std::move(params);
  run.id = generate_report_id(run.params, run.start);
  const std::string reports_dir = config_.reports_dir_path();
  run.report_dir = path_join(reports_dir, run.id);
  // The lock is taken before anything of the run is written, so a run
  // refused because another holds it leaves nothing behind, and no two runs
  // compile into the terminal's Experts folder at once. It is held until the
  // run's last stage marker is written. Whether the run is alive is told by
  // its own lock in its report folder (lock_run), which any reader can test
  // without touching this one.
  FileLock terminal = lock_for_backtest(run.id, run.report_dir);
  // A server asked to stop leaves no note naming a run that will be gone.
  shutdown::OnStop clear_note([clear = terminal.note_clearer()](std::string_view) { clear(); });
  // The stop step would kill a running optimization's terminal. A launch
  // holds the lock until its Job file is written, so under the lock every
  // running job is one that this check sees.
  if (auto job = optimization::OptimizationRunner::running_job()) throw OptimizationRunning(*job);
  create_own_report_dir(reports_dir, run.report_dir);
  // Held until DONE or FAILED is written: how anyone tells the run is alive.
  FileLock alive;
  try {
    alive = lock_run(run.report_dir);
  } catch (const Error& e) {
    ignoring_failure([&] { remove_all(run.report_dir); });
    fail("Cannot lock the run's report folder {}: {}", run.report_dir, e.what());
  }
  run.progress_file = path_join(run.report_dir, kProgressFile);
  ignoring_failure([&] { remove_left_by_dead_runs(); });
  log_progress(run, "START");
  // A server asked to stop ends the run as a failure, like any other.
  shutdown::OnStop mark_failed([file = run.progress_file, dir = run.report_dir](std::string_view why) {
    write_failure(file, fmt::format("The run was stopped: {}", why), std::chrono::system_clock::now());
    ignoring_failure([&] { remove_file(path_join(dir, kRunLockFile)); });
  });

  try {
    if (!run.params.skip_compile) compile_ea(run);
    if (!run.params.skip_clean) clean(run);
    run_backtest(run);
    extract(run);
    if (!run.params.skip_analyze) analyze(run);
    log_progress(run, "DONE");
    run.duration_seconds = std::chrono::duration_cast<seconds>(clock_.now() - run.start).count();
    write_metadata(run);
  } catch (const std::exception& e) {
    shutdown::exclusive([&] {
      write_failure(run.progress_file, e.what(), clock_.now());
      mark_failed.cancel();
    });
    unlock_run(alive, run.report_dir);
    throw;
  }
  mark_failed.cancel();
  unlock_run(alive, run.report_dir);
  clear_note.cancel();
  terminal.release();
  std::optional<std::string> warning = register_in_db(run);
  return PipelineResult{run.report_dir, "Backtest completed successfully", run.duration_seconds, true,
                        std::move(warning)};
}

std::optional<std::string> BacktestPipeline::find_source(std::string_view expert) const {
  const std::string file = std::string(expert) + ".mq5";
  const std::string project = config_.get("project_dir");
  std::vector<std::string> candidates = {
      path_join(project, path_join("src/experts", file)),
      path_join(project, path_join("src", file)),
      path_join(project, file),
      path_join("src/experts", file),
      path_join("src", file),
      file,
  };
  if (config_.experts_dir) {
    candidates.push_back(path_join(path_join(*config_.experts_dir, expert), file));
    candidates.push_back(path_join(*config_.experts_dir, file));
  }
  for (const std::string& c : candidates)
    if (path_exists(c)) return c;
  return std::nullopt;
}

std::optional<std::string> BacktestPipeline::installed_expert_path(std::string_view expert) const {
  if (!config_.experts_dir) return std::nullopt;
  std::string relative = expert_relative_path(config_, expert);
  std::replace(relative.begin(), relative.end(), '\\', '/');
  return path_join(*config_.experts_dir, relative);
}

void BacktestPipeline::compile_ea(Run& run) {
  log_progress(run, "COMPILE");
  const std::string& expert = run.params.expert;
  std::optional<std::string> source = find_source(expert);
  if (!source) fail("Cannot find {}.mq5 \u2014 searched project_dir and MT5 Experts dir", expert);
  // MetaEditor gets the run's own time-out; one that hangs is stopped.
  const CompileResult compiled = compiler_.compile(*source, clock_.real(timeout_of(run.params.timeout)));
  // The staging folder is this run's own, and nothing refers to it once the
  // compiled expert is installed or the compilation has failed.
  struct RemoveStaging {
    const MqlCompiler& compiler;
    const CompileResult& compiled;
    ~RemoveStaging() { compiler.remove_staging(compiled); }
  } staging{compiler_, compiled};
  if (!compiled.success) {
    std::string joined;
    for (size_t i = 0; i < compiled.errors.size(); ++i) joined += (i ? "; " : "") + compiled.errors[i];
    fail("Compilation failed: {}", joined);
  }
  // MetaEditor leaves the compiled file in its staging folder; the tester
  // runs the one under the terminal's Experts folder, so it goes there, or
  // the run would test whatever older build sits in its place.
  auto destination = installed_expert_path(expert);
  if (destination && compiled.binary_path) {
    try {
      copy_file(*compiled.binary_path, *destination);
    } catch (const Error& e) {
      fail("Cannot install the compiled expert at {}: {}", *destination, e.what());
    }
    log::info(kOrigin, "Installed compiled expert {}", *destination);
  }
}

void BacktestPipeline::clean(Run& run) {
  log_progress(run, "CLEAN");
  if (config_.tester_cache_dir) remove_cache_files(*config_.tester_cache_dir, false);
  if (config_.tester_profiles_dir) {
    // The tester's leftover .set of the expert goes, unless it is the very
    // file this run was given: create_set_template writes there, and the
    // terminal is to load it.
    std::string set = path_join(*config_.tester_profiles_dir, run.params.expert + ".set");
    const bool own = run.params.set_file && same_file(set, *run.params.set_file);
    if (own)
      log::info(kOrigin, "Keeping {}: it is the run's own set_file", set);
    else if (path_exists(set))
      ignoring_failure([&] { remove_file(set); });
  }
  reset_optimization_mode(config_);
}

void BacktestPipeline::run_backtest(Run& run) {
  log_progress(run, "BACKTEST");
  const std::string terminal_dir = require_terminal_dir(config_);
  if (!config_.wine_executable) throw Error("wine_executable not configured");
  std::optional<std::string> prefix = wine_prefix_of(terminal_dir);
  if (!prefix) throw Error("Could not determine Wine prefix from terminal_dir");
  run.prefix = *prefix;
  run.terminal_reports = path_join(terminal_dir, "reports");
  create_dir_all(run.terminal_reports);
  // The tester files name the .set where the tester reads it, by its name
  // in the profiles folder; the run's parameters keep the path as given.
  check_ini_values(config_, run.params, run.id);
  BacktestParams tester = run.params;
  if (run.params.set_file) {
    run.tester_set = TesterSetFile::place(*run.params.set_file, tester_profiles_dir(config_), run.id);
    tester.set_file = run.tester_set.name();
  }
  write_file_atomic(tester_ini_host_path(run.prefix), build_backtest_ini(config_, tester, run.id));
  update_terminal_ini(config_, tester, run.id);

  kill_mt5(process_control());

  run.launch_time = clock_.now();
  run.launch_instant = clock_.instant();
  const LaunchCommand launch = build_wine_launch(*config_.wine_executable, run.prefix);
  // Started and made stoppable at once, so a stop never misses it.
  shutdown::exclusive([&] {
    run.launched = start_launch(launch);
    run.stop_launched = shutdown::OnStop([pid = run.launched.pid()](std::string_view) {
      log::info(kOrigin, "Stopping the terminal launched for this run (process group {})", pid);
      kill_process_group(pid);
    });
  });

  run.report_file = wait_for_report(run);
}

bool BacktestPipeline::terminal_running(const Run& run) const {
  return !run.launched.has_ended() || is_mt5_running(process_control(), run.launched);
}

std::string BacktestPipeline::wait_for_report(Run& run) {
  clock_.sleep(kAfterLaunch);
  const auto deadline = run.launch_instant + timeout_of(run.params.timeout);
  ReportWatch watch;
  std::optional<std::string> unfinished;  // the report last seen not yet whole
  // The next poll, unless the deadline has passed: then the terminal this
  // run launched is stopped rather than left running, and the run fails.
  auto poll_again = [&] {
    if (clock_.instant() > deadline) {
      stop_launched(run.launched);
      if (unfinished)
        fail("Timeout: the report {} was still incomplete after {} seconds", *unfinished, run.params.timeout);
      fail("Timeout: no report after {} seconds", run.params.timeout);
    }
    clock_.sleep(kBetweenPolls);
  };
  // A report is taken once whole. One that is not waits while a terminal may
  // still write it (in the grace period too, when the terminal may not show
  // yet); one that stays unfinished with no terminal left fails the run and
  // is left where it is.
  auto whole = [&](const std::string& report, std::int64_t t, bool in_grace) {
    switch (watch.look(report, [&] { return in_grace || terminal_running(run); })) {
      case ReportWatch::Verdict::take:
        run.report = watch.take_report();
        return true;
      case ReportWatch::Verdict::wait:
        break;
      case ReportWatch::Verdict::incomplete:
        fail("Tester report {} is incomplete: it does not end with </html> or </Workbook>, and no terminal is "
             "writing it any more. The file was left in place.",
             report);
    }
    log::info(kOrigin, "poll t+{}s: {} is still being written", t, report);
    unfinished = report;
    return false;
  };
  for (;;) {
    const auto elapsed = clock_.instant() - run.launch_instant;
    const auto t = std::chrono::duration_cast<seconds>(elapsed).count();
    const bool in_grace = elapsed <= kGrace;
    std::optional<std::string> exact;
    for (std::string_view ext : kReportExtensions) {
      std::string candidate = path_join(run.terminal_reports, run.id + std::string(ext));
      log::debug(kOrigin, "poll t+{}s: checking {}", t, candidate);
      if (path_exists(candidate)) {
        log::info(kOrigin, "poll t+{}s: found exact report {}", t, candidate);
        exact = std::move(candidate);
        break;
      }
    }
    if (exact) {
      if (whole(*exact, t, in_grace)) return *exact;
      poll_again();
      continue;
    }
    const bool alive = terminal_running(run);
    log::info(kOrigin, "poll t+{}s: in_grace={} mt5_alive={}", t, in_grace, alive);
    if (in_grace || alive) {
      poll_again();
      continue;
    }
    if (auto fallback = find_newest_report(run.terminal_reports, run.launch_time)) {
      log::info(kOrigin, "poll: MT5 exited, found fallback report {}", *fallback);
      if (whole(*fallback, t, false)) return *fallback;
      poll_again();
      continue;
    }
    throw Error(
        "MT5 exited without producing a report. The backtest may have been stopped mid-way or failed to start.");
  }
}

std::optional<std::string> BacktestPipeline::find_newest_report(const std::string& folder, SystemTime since) {
  std::optional<std::string> newest;
  SystemTime newest_time{};
  for (const DirEntry& e : list_dir_or_empty(folder)) {
    std::optional<std::string> ext = path_extension(e.name);
    std::string lower = ext && is_valid_utf8(*ext) ? ascii_lower(*ext) : std::string();
    if (lower != "html" && lower != "htm" && lower != "xml") continue;
    std::optional<SystemTime> mtime = own_mtime(e.path);
    if (!mtime || *mtime < since) continue;
    if (!newest || *mtime >= newest_time) {
      newest = e.path;
      newest_time = *mtime;
    }
  }
  return newest;
}

void BacktestPipeline::extract(Run& run) {
  log_progress(run, "EXTRACT");
  run.extraction = extractor_.extract(std::move(run.report), run.report_file, run.report_dir);

  // Chart images named after the run go to its chart folder.
  const std::string report_folder = path_parent(run.report_file).value_or(".");
  const std::string charts = Config::charts_temp_dir(run.id);
  bool created = false;
  for (const DirEntry& e : list_dir_or_empty(report_folder)) {
    if (!starts_with(e.name, run.id)) continue;
    std::optional<std::string> ext = path_extension(e.name);
    if (!ext || std::find(kChartExtensions.begin(), kChartExtensions.end(), *ext) == kChartExtensions.end()) continue;
    if (!created) {
      try {
        create_dir_all(charts);
      } catch (const Error&) {
        break;
      }
      created = true;
      run.charts_dir = charts;
    }
    ignoring_failure([&] { rename_path(e.path, path_join(charts, e.name)); });
  }

  ignoring_failure([&] { remove_file(run.report_file); });

  if (run.params.set_file && path_exists(*run.params.set_file)) {
    std::string snapshot = path_join(run.report_dir, "set_snapshot.set");
    ignoring_failure([&] {
      copy_file(*run.params.set_file, snapshot);
      run.snapshot = snapshot;
    });
  }
}

void BacktestPipeline::analyze(Run& run) {
  log_progress(run, "ANALYZE");
  analytics::AnalysisResult analysis = analyzer_.analyze(run.extraction.deals, run.extraction.metrics);
  analytics::write_analysis_json(path_join(run.report_dir, "analysis.json"), analysis);
}

void BacktestPipeline::write_metadata(const Run& run) {
  const BacktestParams& p = run.params;
  PipelineMetadata meta;
  meta.expert = p.expert;
  meta.symbol = p.symbol;
  meta.timeframe = p.timeframe;
  meta.from_date = p.from_date;
  meta.to_date = p.to_date;
  meta.deposit = static_cast<double>(p.deposit);
  meta.currency = config_.backtest_currency.value_or("USD");
  meta.model = p.model;
  meta.leverage = static_cast<std::int32_t>(p.leverage);
  meta.set_file = p.set_file;
  meta.report_dir = utf8_lossy(run.report_dir);
  meta.duration_seconds = run.duration_seconds;
  meta.files = FilePaths::in_report_dir(meta.report_dir);
  write_file_atomic(path_join(run.report_dir, "pipeline_metadata.json"), meta.to_pretty_json());
}

std::optional<std::string> BacktestPipeline::register_in_db(const Run& run) {
  ReportDb db(ReportDb::default_path());
  try {
    db.init();
  } catch (const std::exception& e) {
    log::warn(kOrigin, "Failed to init report DB: {}", e.what());
    return not_registered(e.what());
  }
  const BacktestParams& p = run.params;
  const Metrics& m = run.extraction.metrics;
  ReportEntry entry;
  entry.id = run.id;
  entry.expert = p.expert;
  entry.symbol = p.symbol;
  entry.timeframe = p.timeframe;
  entry.model = p.model;
  entry.from_date = p.from_date;
  entry.to_date = p.to_date;
  entry.created_at = rfc3339_utc(clock_.now());
  entry.set_file_original = p.set_file;
  entry.set_snapshot_path = run.snapshot ? std::optional(utf8_lossy(*run.snapshot)) : std::nullopt;
  entry.report_dir = utf8_lossy(run.report_dir);
  entry.charts_dir = run.charts_dir ? std::optional(utf8_lossy(*run.charts_dir)) : std::nullopt;
  entry.net_profit = m.net_profit;
  entry.profit_factor = m.profit_factor;
  entry.max_dd_pct = m.max_dd_pct;
  entry.sharpe_ratio = m.sharpe_ratio;
  entry.total_trades = m.total_trades;
  entry.win_rate_pct = m.win_rate_pct;
  entry.recovery_factor = m.recovery_factor;
  entry.deposit = static_cast<double>(p.deposit);
  entry.currency = config_.backtest_currency;
  entry.leverage = p.leverage;
  entry.duration_seconds = run.duration_seconds;
  try {
    db.insert(entry);
  } catch (const std::exception& e) {
    log::warn(kOrigin, "Failed to register report in DB: {}", e.what());
    return not_registered(e.what());
  }
  return std::nullopt;
}

}  // namespace pellonex::pipeline
