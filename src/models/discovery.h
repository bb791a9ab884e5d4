// First-run discovery: finds Wine and the MetaTrader 5 folder, writes the
// configuration file at `config_path` and returns what it found.
#pragma once

#include "models/config.h"

#include <string>

namespace pellonex {

Config run_first_run_discovery(const std::string& config_path);

}  // namespace pellonex
