// Report extraction and analysis as a backtest run needs them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace pellonex::pipeline::neighbours {

struct Extracted {
  double net_profit = 0, profit_factor = 0, max_dd_pct = 0, sharpe_ratio = 0;
  std::int32_t total_trades = 0;
  double win_rate_pct = 0, recovery_factor = 0;
  std::function<std::string()> analysis_json;
};
Extracted extract(const std::string& report, const std::string& report_dir);

}  // namespace pellonex::pipeline::neighbours
