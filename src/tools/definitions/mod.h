// The tool catalog answered by "tools/list": 84 definitions in fixed order.
#pragma once

#include "support/json.h"

namespace pellonex::tools::definitions {

Json get_tools_list();

}  // namespace pellonex::tools::definitions
