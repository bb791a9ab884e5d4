// First-run discovery: finds Wine and the MetaTrader 5 folder, writes the
// configuration file at `config_path` and returns what it found.
#pragma once

#include "models/config.h"

#include <string>
#include <vector>

namespace pellonex {

// The places a Wine program is looked for, most preferred first.
std::vector<std::string> wine_candidates(const std::string& home);
// The places a terminal folder is looked for, most preferred first; the
// CrossOver bottles come in the order the Bottles folder lists them.
std::vector<std::string> terminal_candidates(const std::string& home);

// The settings discovery gives: the first Wine candidate that exists, the
// folders of the first terminal candidate that is a folder, and the fixed
// backtest and optimization values.
Config discover_settings(const std::vector<std::string>& wines, const std::vector<std::string>& terminals);

// The configuration file that discovery writes for `config`.
std::string render_discovered_config(const Config& config);

// Never fails: a file that cannot be written costs a warning in the log, and
// the discovered values are returned all the same.
Config run_first_run_discovery(const std::string& config_path);

}  // namespace pellonex
