// Catalog definitions of the setup, symbol, health and account tools.
#pragma once

#include "support/json.h"

namespace pellonex::tools::definitions::system {

Json tool_verify_setup();
Json tool_list_symbols();
Json tool_healthcheck();
Json tool_get_active_account();

}  // namespace pellonex::tools::definitions::system
