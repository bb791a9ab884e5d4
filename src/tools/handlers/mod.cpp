/*
 * Maps a tool name to its handler function and calls it with the arguments that handler takes. A
 * static table of routes is the single source of names: a hash index built from it serves the
 * lookup in ToolHandler::handle, and routed_names walks the table itself. The result builders and
 * the exception wrapper are kept apart from dispatch, so an unknown name comes back as a value
 * while a handler's exception leaves handle untouched. The table and the index are built on first
 * use and not changed afterwards.
 */
#include "tools/handlers/mod.h"

#include "support/time.h"

#include <fmt/format.h>

#include <unordered_map>
#include <variant>

// The handler families.
#include "tools/handlers/analysis.h"
#include "tools/handlers/backtest.h"
#include "tools/handlers/experts.h"
#include "tools/handlers/optimization.h"
#include "tools/handlers/reports.h"
#include "tools/handlers/setfiles.h"
#include "tools/handlers/system.h"
#include "tools/handlers/utility.h"

namespace pellonex::tools::handlers {
namespace {

using ConfigHandler = Json (*)(const Config&);
using ArgsHandler = Json (*)(const Json&);
using BothHandler = Json (*)(const Config&, const Json&);

// A tool name tied to one of three function pointer types. The three signatures differ, so naming
// a handler in a row selects the variant alternative by itself, and a handler with some other
// signature does not compile. The name is a view, which is sound here because the rows use string
// literals.
struct Route {
  std::string_view name;
  std::variant<ConfigHandler, ArgsHandler, BothHandler> handler;
};

// One row per tool, family by family, as the catalog lists them.
const std::vector<Route>& routes() {
  // Built once, on the first call, and const from then on. The index keeps pointers to these
  // elements and routed_names reports them in this order, so the vector must not be made growable
  // at run time: a reallocation would leave the index pointing at freed rows.
  static const std::vector<Route> table = {
      // system
      {"verify_setup", system::handle_verify_setup},
      {"list_symbols", system::handle_list_symbols},
      {"healthcheck", system::handle_healthcheck},
      {"get_active_account", system::handle_get_active_account},

      // experts
      {"list_experts", experts::handle_list_experts},
      {"list_indicators", experts::handle_list_indicators},
      {"list_scripts", experts::handle_list_scripts},
      {"compile_ea", experts::handle_compile_ea},
      {"search_experts", experts::handle_search_experts},
      {"search_indicators", experts::handle_search_indicators},
      {"search_scripts", experts::handle_search_scripts},
      {"copy_indicator_to_project", experts::handle_copy_indicator_to_project},
      {"copy_script_to_project", experts::handle_copy_script_to_project},

      // backtest
      {"run_backtest", backtest::handle_run_backtest},
      {"get_backtest_status", backtest::handle_get_backtest_status},
      {"cache_status", backtest::handle_cache_status},
      {"clean_cache", backtest::handle_clean_cache},

      // optimization
      {"run_optimization", optimization::handle_run_optimization},
      {"get_optimization_status", optimization::handle_get_optimization_status},
      {"get_optimization_results", optimization::handle_get_optimization_results},
      {"list_jobs", optimization::handle_list_jobs},

      // analysis
      {"analyze_report", analysis::handle_analyze_report},
      {"analyze_monthly_pnl", analysis::handle_analyze_monthly_pnl},
      {"analyze_drawdown_events", analysis::handle_analyze_drawdown_events},
      {"analyze_top_losses", analysis::handle_analyze_top_losses},
      {"analyze_loss_sequences", analysis::handle_analyze_loss_sequences},
      {"analyze_position_pairs", analysis::handle_analyze_position_pairs},
      {"analyze_direction_bias", analysis::handle_analyze_direction_bias},
      {"analyze_streaks", analysis::handle_analyze_streaks},
      {"analyze_concurrent_peak", analysis::handle_analyze_concurrent_peak},
      {"compare_baseline", analysis::handle_compare_baseline},
      {"list_deals", analysis::handle_list_deals},
      {"search_deals_by_comment", analysis::handle_search_deals_by_comment},
      {"search_deals_by_magic", analysis::handle_search_deals_by_magic},
      {"analyze_profit_distribution", analysis::handle_analyze_profit_distribution},
      {"analyze_time_performance", analysis::handle_analyze_time_performance},
      {"analyze_hold_time_distribution", analysis::handle_analyze_hold_time_distribution},
      {"analyze_layer_performance", analysis::handle_analyze_layer_performance},
      {"analyze_volume_vs_profit", analysis::handle_analyze_volume_vs_profit},
      {"analyze_costs", analysis::handle_analyze_costs},
      {"analyze_efficiency", analysis::handle_analyze_efficiency},

      // setfiles
      {"read_set_file", setfiles::handle_read_set_file},
      {"write_set_file", setfiles::handle_write_set_file},
      {"patch_set_file", setfiles::handle_patch_set_file},
      {"clone_set_file", setfiles::handle_clone_set_file},
      {"diff_set_files", setfiles::handle_diff_set_files},
      {"set_from_optimization", setfiles::handle_set_from_optimization},
      {"describe_sweep", setfiles::handle_describe_sweep},
      {"list_set_files", setfiles::handle_list_set_files},

      // reports
      {"get_latest_report", reports::handle_get_latest_report},
      {"list_reports", reports::handle_list_reports},
      {"search_reports", reports::handle_search_reports},
      {"prune_reports", reports::handle_prune_reports},
      {"tail_log", reports::handle_tail_log},
      {"archive_report", reports::handle_archive_report},
      {"archive_all_reports", reports::handle_archive_all_reports},
      {"promote_to_baseline", reports::handle_promote_to_baseline},
      {"get_history", reports::handle_get_history},
      {"annotate_history", reports::handle_annotate_history},
      {"get_report_by_id", reports::handle_get_report_by_id},
      {"get_reports_summary", reports::handle_get_reports_summary},
      {"get_best_reports", reports::handle_get_best_reports},
      {"search_reports_by_tags", reports::handle_search_reports_by_tags},
      {"search_reports_by_date_range", reports::handle_search_reports_by_date_range},
      {"search_reports_by_notes", reports::handle_search_reports_by_notes},
      {"get_reports_by_set_file", reports::handle_get_reports_by_set_file},
      {"get_comparable_reports", reports::handle_get_comparable_reports},

      // utility
      {"check_symbol_data_status", utility::handle_check_symbol_data_status},
      {"get_backtest_history", utility::handle_get_backtest_history},
      {"compare_backtests", utility::handle_compare_backtests},
      {"init_project", utility::handle_init_project},
      {"validate_ea_syntax", utility::handle_validate_ea_syntax},
      {"check_mt5_status", utility::handle_check_mt5_status},
      {"create_set_template", utility::handle_create_set_template},
      {"export_report", utility::handle_export_report},
      {"diagnose_wine", utility::handle_diagnose_wine},
      {"get_mt5_logs", utility::handle_get_mt5_logs},
      {"search_mt5_errors", utility::handle_search_mt5_errors},
      {"check_mt5_process", utility::handle_check_mt5_process},
      {"kill_mt5_process", utility::handle_kill_mt5_process},
      {"check_system_resources", utility::handle_check_system_resources},
      {"validate_mt5_config", utility::handle_validate_mt5_config},
      {"get_wine_prefix_info", utility::handle_get_wine_prefix_info},
      {"get_backtest_crash_info", utility::handle_get_backtest_crash_info},
  };
  return table;
}

// Gives constant-time lookup on average over the rows of routes(). The keys are views of the names
// and the values point into the table, so nothing is copied and the table has to outlive the map.
// It does: routes() finishes its static while this one is still being initialised, and statics are
// destroyed in reverse order.
const std::unordered_map<std::string_view, const Route*>& index() {
  static const auto map = [] {
    std::unordered_map<std::string_view, const Route*> m;
    // emplace leaves an existing key alone, so if two rows carried the same name the earlier one
    // would be called, while routed_names would still list both.
    for (const Route& r : routes()) m.emplace(r.name, &r);
    return m;
  }();
  return map;
}

}  // namespace

// Takes the text by value and moves it into the object, so a caller passing a temporary pays for
// no copy. The content is an explicit array even though it holds a single element.
Json tool_result(std::string text, bool is_error) {
  return Json{{"content", Json::array({Json{{"type", "text"}, {"text", std::move(text)}}})}, {"isError", is_error}};
}

// The JSON value ends up as a string inside the text element, not as a nested object, so a client
// has to parse that text a second time to reach the fields.
Json json_result(const Json& value, bool is_error) { return tool_result(dump_compact(value), is_error); }

// Takes the clock as a parameter so that the result depends on its input alone; the overload
// without arguments passes the current time.
std::pair<std::string, std::string> past_complete_month(SystemTime now) {
  CivilTime today = unix_to_civil(std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count());
  // January has no earlier month in its own year, so both year and month step back: 2026 and 1
  // become 2025 and 12. Any other month keeps the year and loses one.
  int year = today.month == 1 ? today.year - 1 : today.year;
  int month = today.month == 1 ? 12 : today.month - 1;
  // The length is asked for the year and month already stepped back, so leap years come out right:
  // any day in March 2024 gives 2024.02.01 and 2024.02.29. The zero padding keeps the text at a
  // fixed width.
  return {fmt::format("{:04}.{:02}.01", year, month),
          fmt::format("{:04}.{:02}.{:02}", year, month, days_in_month(year, month))};
}

std::pair<std::string, std::string> past_complete_month() { return past_complete_month(std::chrono::system_clock::now()); }

// Turns exceptions into an error result, which handle does not do itself. What is caught is
// std::exception and its descendants; anything else thrown still passes through to the caller.
Json run_tool_call(const std::function<Json()>& call) {
  try {
    return call();
  } catch (const std::exception& e) {
    return tool_result(std::string("Tool execution failed: ") + e.what(), true);
  }
}

// Finds the route, then lets std::visit pass on the arguments that the stored pointer type
// accepts. The arguments are handed over unchecked, so each handler validates its own.
Json ToolHandler::handle(const std::string& name, const Json& arguments, const Config& config) {
  auto it = index().find(name);
  if (it == index().end()) return tool_result("Tool '" + name + "' not implemented", true);
  return std::visit(
      [&](auto fn) -> Json {
        using F = decltype(fn);
        // The branch is chosen at compile time for each alternative, since a call with the wrong
        // number of arguments would not compile. The lambda takes fn by value for this reason:
        // with a reference parameter F would be a reference type and match neither comparison.
        if constexpr (std::is_same_v<F, ConfigHandler>)
          return fn(config);
        else if constexpr (std::is_same_v<F, ArgsHandler>)
          return fn(arguments);
        else
          return fn(config, arguments);
      },
      it->second->handler);
}

// Reads the table rather than the index, because an unordered map would lose the row order.
std::vector<std::string> ToolHandler::routed_names() {
  std::vector<std::string> names;
  for (const Route& r : routes()) names.emplace_back(r.name);
  return names;
}

}  // namespace pellonex::tools::handlers
