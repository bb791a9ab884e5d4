#include "diagnostics/host_resources.h"

#include "diagnostics/commands.h"
#include "support/numbers.h"
#include "support/text.h"

#include <array>
#include <string_view>
#include <utility>

namespace pellonex::diagnostics {
namespace {

// vm_stat's own page size differs between machines; the advice is tuned to
// pages of 4096 bytes, so 256 of them make a mebibyte.
constexpr std::uint64_t kPagesPerMebibyte = (1024 * 1024) / 4096;
constexpr std::uint64_t kLowMemoryMb = 2048;

std::string_view strip_trailing(std::string_view text, char c) {
  while (!text.empty() && text.back() == c) text.remove_suffix(1);
  return text;
}

void read_disk(SystemResources& r) {
  const auto run = run_command({"df", "-h", "/"});
  if (!run) return;
  const auto all = output_lines(*run);
  for (size_t i = 1; i < all.size(); ++i) {
    const auto f = fields(all[i]);
    if (f.size() < 5) continue;
    r.disk_space = DiskSpace{std::string(f[0]), std::string(f[1]), std::string(f[2]), std::string(f[3]),
                             std::string(f[4])};
    const auto percent = parse_u32(strip_trailing(f[4], '%'));
    if (!percent) continue;
    if (*percent >= 91)
      r.recommendations.emplace_back("Disk space critically low. Clean MT5 cache with clean_cache.");
    else if (*percent >= 81)
      r.recommendations.emplace_back("Disk space getting low. Consider cleaning cache.");
  }
}

void read_memory(SystemResources& r) {
  const auto run = run_command({"vm_stat"});
  if (!run) return;
  std::uint64_t free = 0, active = 0, inactive = 0;
  const std::array<std::pair<std::string_view, std::uint64_t*>, 3> counters = {{
      {"Pages free:", &free},
      {"Pages active:", &active},
      {"Pages inactive:", &inactive},
  }};
  for (const std::string& line : output_lines(*run)) {
    for (const auto& [label, counter] : counters) {
      if (!contains(line, label)) continue;
      const auto value = field(fields(line), 3).value_or("0");
      *counter = parse_u64(strip_trailing(value, '.')).value_or(0);
      break;
    }
  }
  // Summed in 128 bits so that no page count can wrap the total.
  const unsigned __int128 pages = static_cast<unsigned __int128>(free) + active + inactive;
  r.memory = MemoryFacts{free / kPagesPerMebibyte, static_cast<std::uint64_t>(pages / kPagesPerMebibyte)};
  if (r.memory->free_mb < kLowMemoryMb)
    r.recommendations.emplace_back("Low memory available. MT5 may crash during large optimizations.");
}

void read_cpu_cores(SystemResources& r) {
  const auto run = run_command({"sysctl", "-n", "hw.ncpu"});
  if (!run) return;
  r.cpu_cores = parse_i32(trim(utf8_lossy(run->out))).value_or(0);
}

}  // namespace

SystemResources check_system_resources() {
  SystemResources r;
  read_disk(r);
  read_memory(r);
  read_cpu_cores(r);
  return r;
}

Json to_json(const SystemResources& r) {
  Json disk = nullptr;
  if (r.disk_space)
    disk = Json{{"available", r.disk_space->available}, {"filesystem", r.disk_space->filesystem},
                {"size", r.disk_space->size},           {"use_percent", r.disk_space->use_percent},
                {"used", r.disk_space->used}};
  Json memory = nullptr;
  if (r.memory) memory = Json{{"free_mb", r.memory->free_mb}, {"total_mb", r.memory->total_mb}, {"unit", "MB"}};
  return Json{
      {"cpu_cores", r.cpu_cores},
      {"disk_space", std::move(disk)},
      {"memory", std::move(memory)},
      {"recommendations", r.recommendations},
  };
}

}  // namespace pellonex::diagnostics
