// Expert, indicator and script tools: listings of the terminal's MQL5
// folders, compilation and copies into the project.
#pragma once

#include "models/config.h"
#include "support/json.h"

namespace pellonex::tools::handlers::experts {

Json handle_list_experts(const Config& config, const Json& args);
Json handle_list_scripts(const Config& config, const Json& args);
Json handle_search_experts(const Config& config, const Json& args);
Json handle_search_scripts(const Config& config, const Json& args);
Json handle_list_indicators(const Config& config, const Json& args);
Json handle_search_indicators(const Config& config, const Json& args);
Json handle_compile_ea(const Config& config, const Json& args);
Json handle_copy_indicator_to_project(const Config& config, const Json& args);
Json handle_copy_script_to_project(const Config& config, const Json& args);

}  // namespace pellonex::tools::handlers::experts
