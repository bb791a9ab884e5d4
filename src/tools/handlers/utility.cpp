#include "tools/handlers/utility.h"

#include "diagnostics/crash_info.h"
#include "diagnostics/host_resources.h"
#include "diagnostics/symbol_history.h"
#include "diagnostics/terminal_logs.h"
#include "diagnostics/terminal_processes.h"
#include "diagnostics/terminal_setup.h"
#include "diagnostics/wine_prefix.h"
#include "support/error.h"
#include "tools/handlers/args.h"
#include "tools/handlers/mod.h"

namespace pellonex::tools::handlers::utility {
namespace {

const std::string& require_terminal_dir(const Config& config) {
  if (!config.terminal_dir) throw Error("MT5 directory not configured");
  return *config.terminal_dir;
}

}  // namespace

// ---- Wine and the Wine prefix ----------------------------------------------

Json handle_diagnose_wine(const Config& config, const Json&) {
  const auto diagnosis = diagnostics::diagnose_wine(config);
  return json_result(to_json(diagnosis), !diagnosis.errors.empty());
}

Json handle_get_wine_prefix_info(const Config& config, const Json&) {
  return json_result(to_json(diagnostics::wine_prefix_info(require_terminal_dir(config))), false);
}

// ---- The terminal's logs -----------------------------------------------------

Json handle_get_mt5_logs(const Config& config, const Json& args) {
  const std::string& terminal_dir = require_terminal_dir(config);
  const std::string log_type = arg_string(args, "log_type").value_or("terminal");
  const std::uint64_t lines = arg_u64(args, "lines").value_or(100);
  return json_result(to_json(diagnostics::read_log_tail(terminal_dir, log_type, lines, arg_string(args, "search"))),
                     false);
}

Json handle_search_mt5_errors(const Config& config, const Json& args) {
  const std::string& terminal_dir = require_terminal_dir(config);
  const std::uint64_t hours_back = arg_u64(args, "hours_back").value_or(24);
  const std::uint64_t max_errors = arg_u64(args, "max_errors").value_or(50);
  return json_result(to_json(diagnostics::search_terminal_errors(terminal_dir, hours_back, max_errors)), false);
}

// ---- Terminal status, processes and host resources -----------------------

Json handle_check_mt5_status(const Config& config) {
  return json_result(to_json(diagnostics::check_terminal_status(config)), false);
}

Json handle_check_mt5_process(const Config&, const Json&) {
  return json_result(to_json(diagnostics::check_terminal_processes()), false);
}

Json handle_kill_mt5_process(const Config&, const Json& args) {
  auto pid = arg_string(args, "pid");
  if (pid && pid->empty()) pid.reset();
  const bool force = arg_bool(args, "force").value_or(false);
  const auto report = diagnostics::kill_terminal_processes(pid, force);
  return json_result(to_json(report), !report.failed.empty());
}

Json handle_check_system_resources(const Config&, const Json&) {
  return json_result(to_json(diagnostics::check_system_resources()), false);
}

// ---- Terminal configuration and symbol history ---------------------------

Json handle_validate_mt5_config(const Config& config, const Json&) {
  const auto check = diagnostics::validate_terminal_config(require_terminal_dir(config));
  return json_result(to_json(check), !check.errors.empty());
}

Json handle_check_symbol_data_status(const Config& config, const Json& args) {
  const std::string symbol = require_string(args, "symbol", "symbol is required");
  const std::string from_date = require_string(args, "from_date", "from_date is required");
  const std::string to_date = require_string(args, "to_date", "to_date is required");
  return json_result(to_json(diagnostics::check_symbol_data(config, symbol, from_date, to_date)), false);
}

// ---- Backtest crash inspection ---------------------------------------------

Json handle_get_backtest_crash_info(const Config& config, const Json& args) {
  diagnostics::CrashInfo info;
  if (const auto report_dir = arg_string(args, "report_dir"))
    info.crashes_found = diagnostics::inspect_report_folder(*report_dir);
  // The raw setting (relative to the working folder, "reports" when unset),
  // not the resolved reports folder the pipeline writes into.
  if (arg_bool(args, "check_recent").value_or(true))
    info.recent_failures =
        diagnostics::count_recent_failures(config.get("reports_dir"), arg_u64(args, "hours_back").value_or(6));
  info.common_patterns = diagnostics::common_patterns(info.crashes_found);
  return json_result(to_json(info), false);
}

}  // namespace pellonex::tools::handlers::utility
