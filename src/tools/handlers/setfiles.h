// .set parameter file tools: read, write, patch, clone, diff,
// set_from_optimization, describe_sweep and list_set_files.
#pragma once

#include "models/config.h"
#include "support/json.h"

namespace pellonex::tools::handlers::setfiles {

Json handle_read_set_file(const Json& args);
Json handle_write_set_file(const Json& args);
Json handle_patch_set_file(const Json& args);
Json handle_clone_set_file(const Json& args);
Json handle_diff_set_files(const Json& args);
Json handle_set_from_optimization(const Json& args);
Json handle_describe_sweep(const Json& args);
Json handle_list_set_files(const Config& config);

}  // namespace pellonex::tools::handlers::setfiles
