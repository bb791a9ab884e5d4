// The Strategy Tester's cache folder (tester_cache_dir): its .tst files,
// removed before every run and by the clean_cache tool, and its size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pellonex::pipeline {

// Every entry with the extension "tst" (exactly, lower case) at any depth
// below `cache_dir`, symbolic links not followed, is removed (unless
// dry_run); returns the bytes those entries held by their own metadata,
// counted whether or not the removal succeeded. A missing folder, unreadable
// entries and failed removals are passed over.
std::uint64_t remove_cache_files(const std::string& cache_dir, bool dry_run);

struct CacheUsage {
  // Folder names down to two levels below the cache folder, the cache folder
  // itself first, in walk order, repeats kept.
  std::vector<std::string> folders;
  // Bytes of the non-folder entries down to two levels.
  std::uint64_t total_bytes = 0;
};
CacheUsage measure_cache(const std::string& cache_dir);

}  // namespace pellonex::pipeline
