// Catalog definitions of the expert, indicator and script tools.
#pragma once

#include "support/json.h"

namespace pellonex::tools::definitions::experts {

Json tool_compile_ea();
Json tool_list_experts();
Json tool_list_indicators();
Json tool_list_scripts();
Json tool_search_experts();
Json tool_search_indicators();
Json tool_search_scripts();
Json tool_copy_indicator_to_project();
Json tool_copy_script_to_project();

}  // namespace pellonex::tools::definitions::experts
