/*
 * Lists a tree depth first, each folder before its contents, with the recursion appending to one
 * shared vector.
 */
#include "support/dir_walk.h"

#include "support/fs.h"
#include "support/paths.h"

namespace pellonex {
namespace {

void walk_below(const std::string& folder, int depth, int max_depth, std::vector<WalkEntry>& out) {
  for (DirEntry& e : list_dir_or_empty(folder)) {
    // is_dir follows links, so the link test is what prevents endless loops. Entries at max_depth
    // are listed, not entered.
    bool enter = e.is_dir && !e.is_symlink && depth < max_depth;
    out.push_back({e.path, depth});
    if (enter) walk_below(e.path, depth + 1, max_depth, out);
  }
}

}  // namespace

std::vector<WalkEntry> walk_dir(const std::string& root, int max_depth) {
  std::vector<WalkEntry> out;
  if (!path_exists(root)) return out;
  out.push_back({root, 0});
  if (max_depth > 0 && is_directory(root)) walk_below(root, 1, max_depth, out);
  return out;
}

}  // namespace pellonex
