#include "diagnostics/host_resources.h"

#include "diagnostics/commands.h"
#include "support/numbers.h"
#include "support/text.h"
#include "wine/wine.h"

#include <array>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

namespace pellonex::diagnostics {
namespace {

// Pages are 4096 bytes on Intel Macs and 16 KiB on Apple silicon; vm_stat
// names its own in its header line. The size it names counts, this one
// only when the header is missing or unreadable.
constexpr std::uint64_t kDefaultPageSize = 4096;
constexpr std::uint64_t kMebibyte = 1024 * 1024;
constexpr std::uint64_t kLowMemoryMb = 2048;

std::string_view strip_trailing(std::string_view text, char c) {
  while (!text.empty() && text.back() == c) text.remove_suffix(1);
  return text;
}

void read_disk(SystemResources& r, const std::string& folder) {
  // "--": a folder whose name begins with "-" is no option of df's.
  const auto run = run_command({"df", "-h", "--", folder});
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

// The N of "(page size of N bytes)" in vm_stat's header line.
std::optional<std::uint64_t> header_page_size(std::string_view line) {
  constexpr std::string_view kLabel = "page size of ";
  const size_t at = line.find(kLabel);
  if (at == std::string_view::npos) return std::nullopt;
  // For "(page size of 16384 bytes)" the pieces are "16384" and "bytes)", so the unit is tested as
  // a prefix.
  const auto after = fields(line.substr(at + kLabel.size()));
  if (after.size() < 2 || !starts_with(after[1], "bytes")) return std::nullopt;
  const auto size = parse_u64(after[0]);
  // A size of zero would turn all memory figures into 0, so it counts as unreadable and the
  // default applies.
  if (!size || *size == 0) return std::nullopt;
  return size;
}

std::uint64_t mebibytes(unsigned __int128 pages, std::uint64_t page_size) {
  // Multiplied before dividing, since a page is smaller than a mebibyte: 262144 pages of 4096
  // bytes give 1024. A result beyond 64 bits is capped, not cut off.
  const unsigned __int128 mb = pages * page_size / kMebibyte;
  return mb > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                       : static_cast<std::uint64_t>(mb);
}

void read_memory(SystemResources& r) {
  const auto run = run_command({"vm_stat"});
  if (!run) return;
  std::optional<std::uint64_t> page_size;
  std::uint64_t free = 0, active = 0, inactive = 0, speculative = 0, purgeable = 0;
  const std::array<std::pair<std::string_view, std::uint64_t*>, 5> counters = {{
      {"Pages free:", &free},
      {"Pages active:", &active},
      {"Pages inactive:", &inactive},
      {"Pages speculative:", &speculative},
      {"Pages purgeable:", &purgeable},
  }};
  for (const std::string& line : output_lines(*run)) {
    if (!page_size) page_size = header_page_size(line);
    for (const auto& [label, counter] : counters) {
      if (!contains(line, label)) continue;
      const auto value = field(fields(line), 3).value_or("0");
      *counter = parse_u64(strip_trailing(value, '.')).value_or(0);
      break;
    }
  }
  // Summed and multiplied in 128 bits so that no page count can wrap.
  const unsigned __int128 pages = static_cast<unsigned __int128>(free) + active + inactive;
  // macOS keeps few pages free and fills the rest with caches that it gives
  // back on demand (inactive, speculative and purgeable pages): those count
  // as available too, as the system's own memory pressure counts them.
  const unsigned __int128 available = static_cast<unsigned __int128>(free) + inactive + speculative + purgeable;
  const std::uint64_t bytes_per_page = page_size.value_or(kDefaultPageSize);
  r.memory = MemoryFacts{mebibytes(free, bytes_per_page), mebibytes(available, bytes_per_page),
                         mebibytes(pages, bytes_per_page)};
  if (r.memory->available_mb < kLowMemoryMb)
    r.recommendations.emplace_back("Low memory available. MT5 may crash during large optimizations.");
}

void read_cpu_cores(SystemResources& r) {
  const auto run = run_command({"sysctl", "-n", "hw.ncpu"});
  if (!run) return;
  // The output ends in a newline, which is trimmed before parsing; text that is not a number gives
  // 0.
  r.cpu_cores = parse_i32(trim(utf8_lossy(run->out))).value_or(0);
}

}  // namespace

SystemResources check_system_resources(const std::string& folder) {
  SystemResources r;
  read_disk(r, folder);
  read_memory(r);
  read_cpu_cores(r);
  return r;
}

std::string resources_folder(const Config& config) {
  if (config.terminal_dir) return wine_prefix_of(*config.terminal_dir).value_or(*config.terminal_dir);
  return Config::home_dir();
}

Json to_json(const SystemResources& r) {
  Json disk = nullptr;
  if (r.disk_space)
    disk = Json{{"available", r.disk_space->available}, {"filesystem", r.disk_space->filesystem},
                {"size", r.disk_space->size},           {"use_percent", r.disk_space->use_percent},
                {"used", r.disk_space->used}};
  Json memory = nullptr;
  if (r.memory)
    memory = Json{{"available_mb", r.memory->available_mb},
                  {"free_mb", r.memory->free_mb},
                  {"total_mb", r.memory->total_mb},
                  {"unit", "MB"}};
  return Json{
      {"cpu_cores", r.cpu_cores},
      {"disk_space", std::move(disk)},
      {"memory", std::move(memory)},
      {"recommendations", r.recommendations},
  };
}

}  // namespace pellonex::diagnostics
