#include "tools/definitions/mod.h"

namespace pellonex::tools::definitions {

Json get_tools_list() { return Json::array(); }

}  // namespace pellonex::tools::definitions
