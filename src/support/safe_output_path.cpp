/*
 * Decides where a caller-chosen file may be written: the folder is resolved with realpath, the
 * bare file name is joined back on, and the result is compared with the resolved base. The file
 * itself is looked at separately, because realpath fails on a name that does not exist yet.
 * Answers describe the file system at the moment of the call.
 */
#include "support/safe_output_path.h"

#include "support/error.h"
#include "support/paths.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>

namespace pellonex {
namespace {

// `path` is `base` or lies below it; both canonical.
bool lies_within(const std::string& path, const std::string& base) {
  if (path == base) return true;
  // The root ends in "/" itself, so for "/etc" the separator test below would look at "e" and
  // refuse.
  if (base == "/") return is_absolute(path);
  // With base "/srv/out", "/srv/out2/a" shares the prefix but has "2" where the "/" must be.
  return path.size() > base.size() && path.compare(0, base.size(), base) == 0 && path[base.size()] == '/';
}

bool is_symlink(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A write through a link lands on its target; a dangling link would create
// the target wherever it points, so it counts as leaving.
bool link_target_within(const std::string& link, const std::string& canonical_base) {
  auto target = canonical_path(link);
  return target && lies_within(*target, canonical_base);
}

}  // namespace

std::optional<std::string> canonical_path(const std::string& path) {
  if (path.empty()) return std::nullopt;
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return std::nullopt;
  std::string out(resolved);
  // realpath allocates the buffer when given a null one, so it is freed here once copied.
  std::free(resolved);
  return out;
}

std::string safe_output_path(const std::string& output_path, const std::string& allowed_base) {
  auto base = canonical_path(allowed_base);
  if (!base) fail("allowed base directory does not exist: {}", allowed_base);
  const std::string candidate = is_absolute(output_path) ? output_path : path_join(*base, output_path);
  auto parent = path_parent(candidate);
  if (!parent) fail("output_path has no parent directory");
  auto real_parent = canonical_path(*parent);
  if (!real_parent) fail("output_path parent directory does not exist: {}", *parent);
  auto name = path_file_name(candidate);
  if (!name) fail("output_path must include a filename");
  std::string result = path_join(*real_parent, *name);
  if (!lies_within(result, *base) || (is_symlink(result) && !link_target_within(result, *base)))
    fail("output_path '{}' is outside the allowed directory '{}'", output_path, *base);
  return result;
}

bool write_stays_inside(const std::string& file, const std::string& base) {
  // A plain or not yet existing file passes without the base being resolved.
  if (!is_symlink(file)) return true;
  auto real_base = canonical_path(base);
  return real_base && link_target_within(file, *real_base);
}

}  // namespace pellonex
