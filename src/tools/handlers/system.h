// Set-up and environment tools: verify_setup, list_symbols, healthcheck and
// get_active_account. None of them fails or writes anything.
#pragma once

#include "models/config.h"
#include "support/json.h"

namespace pellonex::tools::handlers::system {

Json handle_verify_setup(const Config& config);
Json handle_list_symbols(const Config& config);
Json handle_healthcheck(const Config& config, const Json& args);
Json handle_get_active_account(const Config& config);

}  // namespace pellonex::tools::handlers::system
