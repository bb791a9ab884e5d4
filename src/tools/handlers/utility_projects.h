// Utility tools for projects and report folders: project skeletons, the
// syntax pre-check, .set templates, and export, comparison and history of
// report folders.
#pragma once

#include "models/config.h"
#include "support/json.h"

namespace pellonex::tools::handlers::utility {

Json handle_get_backtest_history(const Config& config, const Json& args);
Json handle_compare_backtests(const Config& config, const Json& args);
Json handle_init_project(const Config& config, const Json& args);
Json handle_validate_ea_syntax(const Config& config, const Json& args);
Json handle_create_set_template(const Config& config, const Json& args);
Json handle_export_report(const Config& config, const Json& args);

}  // namespace pellonex::tools::handlers::utility
