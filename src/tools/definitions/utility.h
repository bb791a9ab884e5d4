// Catalog definitions of the utility tools: history and project helpers,
// report export, and the terminal, Wine, log, process and host diagnostics.
#pragma once

#include "support/json.h"

namespace pellonex::tools::definitions::utility {

Json tool_check_symbol_data_status();
Json tool_get_backtest_history();
Json tool_compare_backtests();
Json tool_init_project();
Json tool_validate_ea_syntax();
Json tool_check_mt5_status();
Json tool_create_set_template();
Json tool_export_report();
Json tool_diagnose_wine();
Json tool_get_mt5_logs();
Json tool_search_mt5_errors();
Json tool_check_mt5_process();
Json tool_kill_mt5_process();
Json tool_check_system_resources();
Json tool_validate_mt5_config();
Json tool_get_wine_prefix_info();
Json tool_get_backtest_crash_info();

}  // namespace pellonex::tools::definitions::utility
