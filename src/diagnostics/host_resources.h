// The host's disk space (df), memory (vm_stat) and processor count (sysctl),
// with advice for long backtests and optimizations. These are macOS
// commands; where one is missing its part of the answer stays empty.
#pragma once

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
  std::uint64_t free_mb = 0;
  std::uint64_t total_mb = 0;
};

struct SystemResources {
  std::optional<DiskSpace> disk_space;
  std::optional<MemoryFacts> memory;
  std::int32_t cpu_cores = 0;
  std::vector<std::string> recommendations;  // disk advice first, then memory
};

SystemResources check_system_resources();
Json to_json(const SystemResources& resources);

}  // namespace pellonex::diagnostics
