// The tool catalog answered by "tools/list": 84 definitions in fixed order.
#pragma once

#include "support/json.h"

namespace pellonex::tools::definitions {

// A fresh JSON array of every tool definition ({"name", "description",
// "inputSchema"}), in the order clients see them. Built from constant text on
// each call; it reads nothing and keeps nothing.
Json get_tools_list();

}  // namespace pellonex::tools::definitions
