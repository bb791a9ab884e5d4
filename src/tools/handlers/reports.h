// The report tools: registered backtest runs in the report database.
#pragma once

#include "support/json.h"

namespace pellonex::tools::handlers::reports {

// The latest runs, newest first, with the number of all registered runs.
Json handle_list_reports(const Json& args);
// Runs passing up to seven filters, newest first.
Json handle_search_reports(const Json& args);
// The runs of one expert, symbol or verdict, with the number of all runs.
Json handle_get_history(const Json& args);

}  // namespace pellonex::tools::handlers::reports
