// run_backtest's checks before anything is written: an account logged in,
// symbols with local history on its server, and the expert's file.
#pragma once

#include "models/config.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellonex::pipeline {

struct BacktestPreflight {
  // Symbols with local history for the active account's server, sorted.
  std::vector<std::string> symbols;
  std::optional<CurrentAccount> account;
  std::optional<std::string> server;  // set exactly when `account` is
  // experts_dir holds E.mq5, E.ex5 or E/E.mq5.
  bool ea_exists = false;

  // Never fails: what cannot be read counts as absent.
  static BacktestPreflight check(const Config& config, std::string_view expert);
};

}  // namespace pellonex::pipeline
