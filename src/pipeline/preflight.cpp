/*
 * Collects the account, symbols and expert file into one result without judging them, leaving the
 * caller to decide.
 */
#include "pipeline/preflight.h"

#include "support/paths.h"

namespace pellonex::pipeline {

BacktestPreflight BacktestPreflight::check(const Config& config, std::string_view expert) {
  BacktestPreflight p;
  p.account = config.current_account();
  if (p.account) p.server = p.account->server;
  p.symbols = config.discover_symbols_for_active_account();
  if (config.experts_dir) {
    const std::string& dir = *config.experts_dir;
    const std::string name(expert);
    // A compiled .ex5 counts without its source, but only directly in the folder: E/E.ex5 alone
    // leaves this false.
    p.ea_exists = path_exists(path_join(dir, name + ".mq5")) || path_exists(path_join(dir, name + ".ex5")) ||
                  path_exists(path_join(path_join(dir, name), name + ".mq5"));
  }
  return p;
}

}  // namespace pellonex::pipeline
