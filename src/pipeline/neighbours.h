// What a backtest run asks of the services around it: the MetaEditor
// compile, the tester configuration files, terminal process control and the
// Wine launch, report extraction with the deal analytics, and the report
// registry.
#pragma once

#include "models/config.h"
#include "models/report.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pellonex::pipeline::neighbours {

struct Compiled {
  bool success = false;
  std::vector<std::string> errors;
  std::optional<std::string> binary_path;
};
Compiled compile(const Config& config, const std::string& source);

void reset_optimization_mode(const Config& config);
std::string build_backtest_ini(const Config& config, const BacktestParams& params, std::string_view report_id);
void update_terminal_ini(const Config& config, const BacktestParams& params, std::string_view report_id);
// The compiled expert relative to MQL5/Experts, as the tester INI names it.
std::string expert_relative_path(const Config& config, std::string_view expert);

bool is_mt5_running();
// Stops every running terminal and Wine server; true when one was running.
bool stop_mt5();

struct Launch {
  std::vector<std::string> argv;
  std::vector<std::pair<std::string, std::string>> env;
};
Launch build_wine_launch(const std::string& wine_executable, const std::string& prefix);

struct Extracted {
  double net_profit = 0, profit_factor = 0, max_dd_pct = 0, sharpe_ratio = 0;
  std::int32_t total_trades = 0;
  double win_rate_pct = 0, recovery_factor = 0;
  std::function<std::string()> analysis_json;
};
Extracted extract(const std::string& report, const std::string& report_dir);

}  // namespace pellonex::pipeline::neighbours
