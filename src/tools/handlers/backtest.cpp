#include "tools/handlers/backtest.h"

#include "models/report.h"
#include "pipeline/backtest.h"
#include "pipeline/preflight.h"
#include "pipeline/progress.h"
#include "pipeline/terminal_lock.h"
#include "pipeline/tester_cache.h"
#include "support/log.h"
#include "support/paths.h"
#include "support/text.h"
#include "tools/handlers/args.h"
#include "tools/handlers/mod.h"

#include <fmt/format.h>

#include <algorithm>
#include <tuple>

namespace pellonex::tools::handlers::backtest {
namespace {

constexpr std::string_view kOrigin = "pellonex::tools::handlers::backtest";

// The configured cache folder when it names something that exists.
std::optional<std::string> existing_cache_dir(const Config& config) {
  // An unset folder and a configured one that is not there look the same to callers: both give
  // nullopt, so cleaning frees 0 bytes and the status lists no symbols.
  if (!config.tester_cache_dir || !path_exists(*config.tester_cache_dir)) return std::nullopt;
  return config.tester_cache_dir;
}

// A failed pre-check: an answer, not an error, and nothing written yet.
Json pre_check(const char* name, Json fields) {
  // Taken by value, so the key can be added to the caller's details directly. The true passed
  // below marks the answer as failed, the same flag a failed run sets.
  fields["pre_check"] = name;
  return json_result(fields, true);
}

// The run's symbol: the requested one (checked against the history list
// when there is one), else the configured default when it has history, else
// the first symbol with history. Gives the pre-check answer when none fits.
std::optional<Json> choose_symbol(const Config& config, const std::optional<std::string>& requested,
                                  const pipeline::BacktestPreflight& preflight, std::string& symbol) {
  const CurrentAccount& account = *preflight.account;
  const Json account_json = {{"login", account.login}, {"server", account.server}};
  const std::vector<std::string>& symbols = preflight.symbols;
  auto listed = [&](const std::string& s) { return std::find(symbols.begin(), symbols.end(), s) != symbols.end(); };

  if (requested && !requested->empty()) {
    if (!symbols.empty() && !listed(*requested)) {
      return pre_check(
          "symbol_not_available",
          {{"account", account_json},
           {"available_symbols", symbols},
           {"error", fmt::format("Symbol '{}' is not available for server '{}'.", *requested, account.server)},
           {"hint",
            "The symbol may not have history data for this account's server. Use list_symbols to see available "
            "symbols."},
           {"requested_symbol", *requested},
           {"suggestion",
            "Either switch to a different MT5 account with this symbol's data, or download history for this symbol "
            "on the current server."}});
    }
    symbol = *requested;
    return std::nullopt;
  }
  if (symbols.empty()) {
    return pre_check("no_symbols",
                     {{"account", account_json},
                      {"error", fmt::format("No symbols available for backtesting on server '{}'.", account.server)},
                      {"hint", "Download historical data in MT5 Strategy Tester for this server."},
                      {"suggestion", "Use get_active_account to see available symbols."}});
  }
  if (config.backtest_symbol && listed(*config.backtest_symbol)) {
    symbol = *config.backtest_symbol;
    return std::nullopt;
  }
  if (config.backtest_symbol)
    log::warn(kOrigin, "Default symbol {} not found for server {}; using {}", *config.backtest_symbol, account.server,
              symbols.front());
  symbol = symbols.front();
  return std::nullopt;
}

// The run's parameters from the arguments. A run stops the user's terminals
// and clears the tester cache, so a value of another JSON type than the one
// read is refused rather than taken for a default.
// The symbol is left to choose_symbol.
BacktestParams read_params(const Json& args, const std::string& expert) {
  BacktestParams p;
  p.expert = expert;
  auto from = strict_string(args, "from_date");
  auto to = strict_string(args, "to_date");
  if (from && to && !from->empty() && !to->empty()) {
    p.from_date = *from;
    p.to_date = *to;
  } else {
    std::tie(p.from_date, p.to_date) = past_complete_month();
  }
  p.timeframe = strict_path(args, "timeframe").value_or("M5");
  p.set_file = strict_path(args, "set_file");
  p.timeout = strict_u64(args, "timeout").value_or(900);
  // The low bits of larger values, as the fields are narrower.
  p.deposit = static_cast<std::uint32_t>(strict_u64(args, "deposit").value_or(10000));
  p.leverage = static_cast<std::uint32_t>(strict_u64(args, "leverage").value_or(500));
  p.model = static_cast<std::uint8_t>(strict_u64(args, "model").value_or(0));
  p.skip_compile = strict_bool(args, "skip_compile").value_or(false);
  p.skip_clean = strict_bool(args, "skip_clean").value_or(false);
  p.skip_analyze = strict_bool(args, "skip_analyze").value_or(false);
  p.deep = strict_bool(args, "deep").value_or(false);
  p.shutdown = strict_bool(args, "shutdown").value_or(false);
  p.kill_existing = strict_bool(args, "kill_existing").value_or(false);
  p.gui = strict_bool(args, "gui").value_or(false);
  return p;
}

}  // namespace

Json handle_run_backtest(const Config& config, const Json& args) {
  const std::string expert = require_path(args, "expert", "expert is required");
  check_run_name("expert", expert);

  BacktestParams params = read_params(args, expert);
  const std::optional<std::string> requested = strict_path(args, "symbol");

  const pipeline::BacktestPreflight preflight = pipeline::BacktestPreflight::check(config, expert);
  if (!preflight.account) {
    return pre_check("account_missing",
                     {{"error", "No active MT5 account session detected."},
                      {"hint", "Open MT5 and login to your trading account before running backtests."}});
  }
  if (std::optional<Json> refused = choose_symbol(config, requested, preflight, params.symbol)) return *refused;
  if (!preflight.ea_exists) {
    return pre_check("ea_not_found", {{"error", fmt::format("EA '{}' not found in Experts directory.", expert)},
                                      {"hint", "Use search_experts or list_experts to find available EAs."}});
  }

  check_run_name("symbol", params.symbol);
  check_run_name("timeframe", params.timeframe);

  pipeline::BacktestPipeline pipeline(config.clone());
  PipelineResult result;
  try {
    result = pipeline.run(std::move(params));
  } catch (const pipeline::TerminalBusy& busy) {
    // Refused before the run wrote or started anything, like a pre-check.
    Json fields = {{"error", busy.what()},
                   {"hint",
                    "One backtest runs at a time for a user: each one stops every terminal of the user before it "
                    "launches its own. Follow the running one with get_backtest_status and start this one once it "
                    "has ended."}};
    if (!busy.holder().report_dir.empty()) fields["running_report_dir"] = utf8_lossy(busy.holder().report_dir);
    return pre_check("terminal_busy", std::move(fields));
  } catch (const pipeline::OptimizationRunning& running) {
    return pre_check("optimization_running",
                     {{"error", running.what()},
                      {"hint", "Follow the job with get_optimization_status; a backtest can run once it is no "
                               "longer running."},
                      {"running_job_id", running.job_id()}});
  }
  Json answer = {{"duration_seconds", result.duration_seconds},
                 {"message", result.message},
                 {"report_dir", utf8_lossy(result.report_dir)},
                 {"success", result.success}};
  if (result.warning) answer["warning"] = *result.warning;
  return json_result(answer, !result.success);
}

Json handle_get_backtest_status(const Config&, const Json& args) {
  // Without a folder the call reads "latest" under the working folder, which
  // nothing creates; the answer then says "not_started".
  std::string report_dir = arg_path(args, "report_dir").value_or("latest");
  const pipeline::RunStatus status = pipeline::run_status(report_dir);
  Json answer = {{"report_dir", report_dir}, {"status", status.status}, {"success", true}};
  if (status.message) answer["message"] = *status.message;
  return json_result(answer, false);
}

Json handle_clean_cache(const Config& config, const Json& args) {
  bool dry_run = strict_bool(args, "dry_run").value_or(false);
  std::uint64_t freed = 0;
  if (auto dir = existing_cache_dir(config)) freed = pipeline::remove_cache_files(*dir, dry_run);
  return json_result(Json{{"bytes_freed", freed}, {"dry_run", dry_run}, {"success", true}}, false);
}

Json handle_cache_status(const Config& config) {
  auto dir = existing_cache_dir(config);
  // The same four keys as the full answer, with empty values, so a client has one shape to parse.
  if (!dir) {
    return json_result(Json{{"cache_dir", ""}, {"success", true}, {"symbols", Json::array()}, {"total_bytes", 0}},
                       false);
  }
  pipeline::CacheUsage usage = pipeline::measure_cache(*dir);
  return json_result(Json{{"cache_dir", utf8_lossy(*dir)},
                          {"success", true},
                          {"symbols", usage.folders},
                          {"total_bytes", usage.total_bytes}},
                     false);
}

}  // namespace pellonex::tools::handlers::backtest
