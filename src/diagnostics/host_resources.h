// The host's disk space (df), memory (vm_stat) and processor count (sysctl),
// with advice for long backtests and optimizations. These are macOS
// commands; where one is missing its part of the answer stays empty.
#pragma once

#include "models/config.h"
#include "support/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pellonex::diagnostics {

struct DiskSpace {
  std::string filesystem, size, used, available, use_percent;
};

struct MemoryFacts {
  std::uint64_t free_mb = 0;       // "Pages free"
  std::uint64_t available_mb = 0;  // free, inactive, speculative and purgeable pages
  std::uint64_t total_mb = 0;      // free, active and inactive pages
};

struct SystemResources {
  std::optional<DiskSpace> disk_space;
  std::optional<MemoryFacts> memory;
  std::int32_t cpu_cores = 0;
  std::vector<std::string> recommendations;  // disk advice first, then memory
};

// df reads the volume that holds `folder`. On macOS 11 and later "/" is the
// sealed system volume, which says nothing of the space the terminal, its
// caches and the reports use.
SystemResources check_system_resources(const std::string& folder);
// The folder whose volume check_system_resources reads for `config`: the
// Wine prefix (the terminal folder when no prefix can be derived from it),
// or the home folder when no terminal is configured.
std::string resources_folder(const Config& config);
Json to_json(const SystemResources& resources);

}  // namespace pellonex::diagnostics
