// Catalog definitions of the optimization job tools.
#pragma once

#include "support/json.h"

namespace pellonex::tools::definitions::optimization {

Json tool_run_optimization();
Json tool_get_optimization_status();
Json tool_get_optimization_results();
Json tool_list_jobs();

}  // namespace pellonex::tools::definitions::optimization
