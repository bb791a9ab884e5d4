// A recursive folder walk with a depth limit, for the listing tools.
#pragma once

#include <string>
#include <vector>

namespace pellonex {

struct WalkEntry {
  std::string path;  // the root joined with the entry's path below it
  int depth = 0;     // 0 for the root itself
};

// Every entry from `root` (depth 0) down to `max_depth`, in no particular
// order. The root is followed when it is a symbolic link; links met below it
// are listed but never entered. Folders that cannot be read, and entries
// that vanish on the way, are skipped without a word.
std::vector<WalkEntry> walk_dir(const std::string& root, int max_depth);

}  // namespace pellonex
