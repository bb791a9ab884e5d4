#include "tools/handlers/optimization.h"

#include "optimization/optimizer.h"
#include "optimization/parser.h"
#include "pipeline/terminal_lock.h"
#include "tools/handlers/args.h"
#include "tools/handlers/mod.h"

#include <numeric>

namespace pellonex::tools::handlers::optimization {

using pellonex::optimization::OptimizationParams;
using pellonex::optimization::OptimizationParser;
using pellonex::optimization::OptimizationPass;
using pellonex::optimization::OptimizationReport;
using pellonex::optimization::OptimizationRunner;

Json handle_run_optimization(const Config& config, const Json& args) {
  // expert, symbol, currency and the dates are lines of the tester INI
  // before expert also names the .set copy: the runner refuses a line break
  // or NUL in any of them, in its own words, before anything is written.
  OptimizationParams params;
  params.expert = require_string(args, "expert", "expert is required");
  params.set_file = require_path(args, "set_file", "set_file is required");
  params.from_date = require_string(args, "from_date", "from_date is required");
  params.to_date = require_string(args, "to_date", "to_date is required");
  // The launch replaces the terminal's tester files, so a value of another
  // JSON type is refused rather than taken for a default.
  params.symbol = strict_string(args, "symbol").value_or("XAUUSD");
  // Only the low 32 bits of a larger integer are kept.
  params.deposit = static_cast<std::uint32_t>(strict_u64(args, "deposit").value_or(10000));
  params.leverage = static_cast<std::uint32_t>(strict_u64(args, "leverage").value_or(500));
  params.currency = strict_string(args, "currency").value_or("USD");

  // The launch rewrites the terminal's files and starts a terminal, which
  // would break a backtest in progress. It holds the backtest lock until its
  // Job file is written, so a backtest starting meanwhile is refused rather
  // than stopping the new job's terminal before the job can be seen.
  FileLock held;
  try {
    held = pipeline::lock_for_optimization(params.expert);
  } catch (const pipeline::TerminalBusy& busy) {
    const pipeline::TerminalHolder& holder = busy.holder();
    if (holder.optimization)
      fail("Another optimization of {} is being launched. Start this one once it has started.", holder.run_id);
    if (holder.run_id.empty()) throw Error("A backtest is running. Start the optimization once it has ended.");
    fail("A backtest is running: {}. Start the optimization once it has ended.", holder.run_id);
  }

  const auto result = OptimizationRunner(config.clone()).run(params);
  held.release();
  return json_result(Json{{"combinations", result.combinations},
                          {"job_id", result.job_id},
                          {"log_file", result.log_file},
                          {"message", result.message},
                          {"pid", result.pid},
                          {"success", true}},
                     false);
}

Json handle_get_optimization_status(const Config& config, const Json& args) {
  const std::string job_id = require_path(args, "job_id", "job_id is required");
  return json_result(OptimizationRunner(config.clone()).get_job_status(job_id), false);
}

Json handle_get_optimization_results(const Config&, const Json& args) {
  // The catalog names the report "report_file" and the count "top_n"; the
  // handler's own "file" and "top" are read too and win when both are given.
  const auto file = arg_string(args, "file") ? arg_path(args, "file") : arg_path(args, "report_file");
  const auto job_id = arg_path(args, "job_id");
  if (!job_id && !file) throw Error("Either job_id or file is required");
  const OptimizationReport report = job_id ? OptimizationReport::of_job(*job_id) : OptimizationReport::of_file(*file);
  const std::string sort = arg_string(args, "sort").value_or("profit");
  const std::uint64_t top = arg_u64(args, "top") ? *arg_u64(args, "top") : arg_u64(args, "top_n").value_or(30);

  // Every pass is counted; those whose drawdown is above the threshold take
  // no part in the ranking. Only the passes shown get their params read.
  const std::vector<OptimizationPass>& passes = report.passes();
  std::vector<std::size_t> ranked(passes.size());
  std::iota(ranked.begin(), ranked.end(), std::size_t{0});
  if (auto dd_threshold = arg_number(args, "dd_threshold"))
    std::erase_if(ranked, [&](std::size_t i) { return passes[i].drawdown_pct > *dd_threshold; });

  const auto best = OptimizationParser::best_pass_index(passes, ranked, sort);
  Json top_passes = Json::array();
  for (std::size_t i : OptimizationParser::top_indices_by_profit(passes, ranked, top))
    top_passes.push_back(report.pass_with_params(i).to_json());
  return json_result(Json{{"best", best ? report.pass_with_params(*best).to_json() : Json(nullptr)},
                          {"sort_by", sort},
                          {"top_passes", std::move(top_passes)},
                          {"total_passes", passes.size()}},
                     false);
}

Json handle_list_jobs(const Config& config) {
  Json jobs = Json::array();
  for (Json& job : OptimizationRunner(config.clone()).list_jobs()) jobs.push_back(std::move(job));
  return json_result(Json{{"jobs", std::move(jobs)}}, false);
}

}  // namespace pellonex::tools::handlers::optimization
