// Utility tools: terminal maintenance, diagnostics and expert helpers.
//
// Each group's logic lives in its service; the handlers read their
// arguments, call it and wrap its answer.
#pragma once

#include "models/config.h"
#include "support/json.h"

namespace pellonex::tools::handlers::utility {

// Wine and the Wine prefix (diagnostics/wine_prefix.h).
Json handle_diagnose_wine(const Config& config, const Json& args);
Json handle_get_wine_prefix_info(const Config& config, const Json& args);

// The terminal's logs (diagnostics/terminal_logs.h).
Json handle_get_mt5_logs(const Config& config, const Json& args);
Json handle_search_mt5_errors(const Config& config, const Json& args);

// Terminal status, processes and host resources
// (diagnostics/terminal_setup.h, terminal_processes.h, host_resources.h).
Json handle_check_mt5_status(const Config& config);
Json handle_check_mt5_process(const Config& config, const Json& args);
Json handle_kill_mt5_process(const Config& config, const Json& args);
Json handle_check_system_resources(const Config& config, const Json& args);

// Terminal configuration and symbol history
// (diagnostics/terminal_setup.h, symbol_history.h).
Json handle_validate_mt5_config(const Config& config, const Json& args);
Json handle_check_symbol_data_status(const Config& config, const Json& args);

// Backtest crash inspection (diagnostics/crash_info.h).
Json handle_get_backtest_crash_info(const Config& config, const Json& args);

// Projects and report folders: skeletons, the syntax pre-check, .set
// templates, and export, comparison and history of report folders
// (compile/project_files.h, project_templates.h, set_template.h, syntax_check.h,
// analytics/report_folder_summaries.h).
Json handle_get_backtest_history(const Config& config, const Json& args);
Json handle_compare_backtests(const Config& config, const Json& args);
Json handle_init_project(const Config& config, const Json& args);
Json handle_validate_ea_syntax(const Config& config, const Json& args);
Json handle_create_set_template(const Config& config, const Json& args);
Json handle_export_report(const Config& config, const Json& args);


}  // namespace pellonex::tools::handlers::utility
