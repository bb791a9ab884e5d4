// Catalog definitions of the backtest tools.
#pragma once

#include "support/json.h"

namespace pellonex::tools::definitions::backtest {

Json tool_run_backtest();
Json tool_get_backtest_status();
Json tool_cache_status();
Json tool_clean_cache();

}  // namespace pellonex::tools::definitions::backtest
