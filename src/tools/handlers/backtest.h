// The backtest family: run_backtest, get_backtest_status, clean_cache and
// cache_status.
#pragma once

#include "models/config.h"
#include "support/json.h"

namespace pellonex::tools::handlers::backtest {

Json handle_run_backtest(const Config& config, const Json& args);
Json handle_get_backtest_status(const Config& config, const Json& args);
Json handle_clean_cache(const Config& config, const Json& args);
Json handle_cache_status(const Config& config);

}  // namespace pellonex::tools::handlers::backtest
