/*
 * Splits and joins paths as plain text, and asks the system about them with stat and getcwd.
 * Parent and file name both first trim trailing slashes and "/." components, so they agree on
 * which component is the last; stem and extension then cut that file name at its last dot. The
 * text functions never touch the disk, so ".." is not resolved and links are not followed there.
 */
#include "support/paths.h"

#include "support/error.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>

namespace pellonex {
namespace {

// The path's components as a path-iterator sees them: "." inside the path
// and repeated "/" are dropped; a leading "/" is the root.
std::string_view strip_trailing_slashes(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  // Trailing "/." components are dropped too.
  while (p.size() > 2 && p.substr(p.size() - 2) == "/.") {
    // Removing "/." can bare more slashes, so they are trimmed before the next test: "/a//./" goes
    // to "/a//.", "/a/", then "/a".
    p.remove_suffix(2);
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  }
  return p;
}

}  // namespace

std::optional<std::string> path_parent(std::string_view path) {
  std::string_view p = strip_trailing_slashes(path);
  if (p.empty() || p == "/") return std::nullopt;
  size_t slash = p.rfind('/');
  // A lone relative component has the empty text as its parent, which is not the same as none: a
  // walk up from "a" gives "", then ends.
  if (slash == std::string_view::npos) return std::string();
  std::string_view parent = p.substr(0, slash);
  while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
  // For "/a" the only slash is at 0 and nothing stands before it, so the parent is the root.
  if (parent.empty()) return std::string("/");
  return std::string(parent);
}

std::optional<std::string> path_file_name(std::string_view path) {
  std::string_view p = strip_trailing_slashes(path);
  if (p.empty() || p == "/") return std::nullopt;
  size_t slash = p.rfind('/');
  std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
  if (name == ".." || name == "." || name.empty()) return std::nullopt;
  return std::string(name);
}

std::optional<std::string> path_stem(std::string_view path) {
  auto name = path_file_name(path);
  if (!name) return std::nullopt;
  size_t dot = name->rfind('.');
  // Only the last dot counts: "a.tar.gz" has the stem "a.tar" and the extension "gz".
  if (dot == std::string::npos || dot == 0) return name;
  return name->substr(0, dot);
}

std::optional<std::string> path_extension(std::string_view path) {
  auto name = path_file_name(path);
  if (!name) return std::nullopt;
  size_t dot = name->rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  // A name ending in a dot, such as "a.", gives an empty extension rather than none.
  return name->substr(dot + 1);
}

bool is_absolute(std::string_view path) { return !path.empty() && path[0] == '/'; }

bool is_plain_name(std::string_view name) {
  // The length 5 is spelled out because the set holds a NUL, at which a plain C string would end,
  // leaving line breaks unchecked.
  return name != "." && name != ".." && name.find_first_of(std::string_view("/\\\0\n\r", 5)) == std::string_view::npos;
}

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

void require_no_nul(std::string_view text, std::string_view what) {
  if (holds_nul(text)) fail("{} must not contain NUL characters", what);
}

bool is_one_component(std::string_view text) {
  return text.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

std::string path_join(std::string_view base, std::string_view part) {
  if (is_absolute(part)) return std::string(part);
  std::string out(base);
  if (out.empty()) return std::string(part);
  // The slash is added only where missing, so "/" and "a" give "/a"; an empty part leaves "a/" for
  // base "a".
  if (out.back() != '/') out += '/';
  out.append(part);
  return out;
}

bool path_exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool is_directory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::uint64_t> file_size(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

std::string current_dir() {
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf)) return buf;
  // When getcwd fails, "." still works as a relative path.
  return ".";
}

}  // namespace pellonex
