#include "pipeline/tester_cache.h"

#include "support/paths.h"
#include "support/text.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>

namespace pellonex::pipeline {
namespace {

struct Entry {
  std::string path;
  std::string name;
  int depth = 0;
  struct stat meta {};  // the entry's own (not following a link)
};

// Depth-first, parents before their contents, children in the order the
// file system lists them. Symbolic links are reported, never entered (the
// root aside, which is taken as configured). Entries that vanish or cannot
// be read are left out.
void walk(const std::string& root, int max_depth, const std::function<void(const Entry&)>& visit) {
  Entry top;
  top.path = root;
  top.name = path_file_name(root).value_or(root);
  if (::stat(root.c_str(), &top.meta) != 0) return;
  std::function<void(const Entry&)> descend = [&](const Entry& e) {
    visit(e);
    if (!S_ISDIR(e.meta.st_mode) || e.depth >= max_depth) return;
    DIR* dir = ::opendir(e.path.c_str());
    if (!dir) return;
    std::vector<Entry> children;
    while (struct dirent* d = ::readdir(dir)) {
      std::string_view name = d->d_name;
      if (name == "." || name == "..") continue;
      Entry child;
      child.name = std::string(name);
      child.path = path_join(e.path, name);
      child.depth = e.depth + 1;
      if (::lstat(child.path.c_str(), &child.meta) != 0) continue;
      children.push_back(std::move(child));
    }
    ::closedir(dir);
    for (const Entry& c : children) descend(c);
  };
  descend(top);
}

bool has_tst_extension(const std::string& name) { return path_extension(name) == std::optional<std::string>("tst"); }

}  // namespace

std::uint64_t remove_cache_files(const std::string& cache_dir, bool dry_run) {
  std::uint64_t total = 0;
  if (!path_exists(cache_dir)) return 0;
  walk(cache_dir, INT32_MAX, [&](const Entry& e) {
    if (!has_tst_extension(e.name)) return;
    total += static_cast<std::uint64_t>(e.meta.st_size);
    if (!dry_run && !S_ISDIR(e.meta.st_mode)) ::unlink(e.path.c_str());
  });
  return total;
}

CacheUsage measure_cache(const std::string& cache_dir) {
  CacheUsage usage;
  walk(cache_dir, 2, [&](const Entry& e) {
    if (S_ISDIR(e.meta.st_mode)) {
      if (is_valid_utf8(e.name)) usage.folders.push_back(e.name);
    } else {
      usage.total_bytes += static_cast<std::uint64_t>(e.meta.st_size);
    }
  });
  return usage;
}

}  // namespace pellonex::pipeline
