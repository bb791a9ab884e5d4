// The parameters of one Strategy Tester run, as run_backtest builds them
// from its arguments and the backtest pipeline reads them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace pellonex::pipeline {

struct BacktestParams {
  std::string expert;
  std::string symbol;
  std::string from_date;  // "YYYY.MM.DD", passed to the tester unchecked
  std::string to_date;
  std::string timeframe = "M5";
  std::optional<std::string> set_file;  // path of the .set file, unchanged
  std::uint64_t timeout = 900;          // seconds
  std::uint32_t deposit = 10000;
  std::uint32_t leverage = 500;
  std::uint8_t model = 0;
  bool skip_compile = false;
  bool skip_clean = false;
  bool skip_analyze = false;
  bool deep = false;
  bool shutdown = false;
  bool kill_existing = false;
  bool gui = false;
};

}  // namespace pellonex::pipeline
