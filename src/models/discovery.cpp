#include "models/discovery.h"

namespace pellonex {

// Discovery is not built yet: a missing configuration file gives the
// empty configuration and writes nothing.
Config run_first_run_discovery(const std::string& /*config_path*/) { return Config{}; }

}  // namespace pellonex
