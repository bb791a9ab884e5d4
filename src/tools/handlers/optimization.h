// Optimization job tools: run_optimization, get_optimization_status,
// get_optimization_results and list_jobs.
#pragma once

#include "models/config.h"
#include "support/json.h"

namespace pellonex::tools::handlers::optimization {

Json handle_run_optimization(const Config& config, const Json& args);
Json handle_get_optimization_status(const Config& config, const Json& args);
Json handle_get_optimization_results(const Config& config, const Json& args);
Json handle_list_jobs(const Config& config);

}  // namespace pellonex::tools::handlers::optimization
