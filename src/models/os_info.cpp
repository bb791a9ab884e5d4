/*
 * Gathers facts about the host from three sources: preprocessor macros fixed at build time, the
 * output of external commands, and system calls or files read at run time. detect_os combines the
 * first with a display name looked up for that system. Lookups that fail give none or a generic
 * name instead of an exception from the command or call.
 */
#include "models/os_info.h"

#include "support/fs.h"
#include "support/process.h"
#include "support/text.h"

#include <unistd.h>

#include <climits>

#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

namespace pellonex {
namespace {

// detect_os compares this text with "macos" and "linux" to set its flags and pick the name lookup,
// so the spellings must match there.
constexpr const char* kBuildOs =
#if defined(__APPLE__)
    "macos";
#elif defined(__linux__)
    "linux";
#elif defined(__FreeBSD__)
    "freebsd";
#else
    "unknown";
#endif

// The architecture the binary was compiled for, which can differ from the machine's when it runs
// under translation.
constexpr const char* kBuildArch =
#if defined(__aarch64__)
    "aarch64";
#elif defined(__x86_64__)
    "x86_64";
#elif defined(__i386__)
    "x86";
#elif defined(__arm__)
    "arm";
#else
    "unknown";
#endif

// The standard output of a command run to completion, when it could be
// started and wrote valid UTF-8; its exit status says nothing we use.
std::optional<std::string> command_output(const std::vector<std::string>& argv) {
  try {
    ProcessOutput out = run_capture(argv);
    if (!is_valid_utf8(out.out)) return std::nullopt;
    // Trimming drops the final line feed, so "14.5\n" becomes "14.5" and can be appended to "macOS
    // ".
    return std::string(trim(out.out));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::string macos_display_name() {
  if (auto version = command_output({"sw_vers", "-productVersion"})) return "macOS " + *version;
  return "macOS";
}

std::string linux_display_name(const std::string& os_release_path) {
  auto bytes = try_read_file(os_release_path);
  if (!bytes || !is_valid_utf8(*bytes)) return "Linux";
  for (std::string_view line : lines(*bytes)) {
    if (!starts_with(line, "PRETTY_NAME=")) continue;
    std::string name;
    // Copies the line without any occurrence of the 12-character key, not just the leading one.
    // For `PRETTY_NAME="Debian"` the first hit is at 0 and adds nothing, `at` becomes 12, and the
    // next search finds none and appends `"Debian"`, whose quotes are stripped below.
    for (size_t at = 0;;) {
      size_t hit = line.find("PRETTY_NAME=", at);
      name.append(line.substr(at, hit == std::string_view::npos ? std::string_view::npos : hit - at));
      if (hit == std::string_view::npos) break;
      at = hit + 12;
    }
    std::string_view v = name;
    while (!v.empty() && v.front() == '"') v.remove_prefix(1);
    while (!v.empty() && v.back() == '"') v.remove_suffix(1);
    return std::string(v);
  }
  return "Linux";
}

OsInfo detect_os() {
  OsInfo info;
  info.os = kBuildOs;
  info.arch = kBuildArch;
  info.is_macos = info.os == "macos";
  info.is_linux = info.os == "linux";
  if (info.is_macos)
    info.name = macos_display_name();
  else if (info.is_linux)
    info.name = linux_display_name();
  else
    info.name = info.os;
  return info;
}

std::optional<std::string> get_toolchain_version() { return command_output({"c++", "--version"}); }

std::optional<std::string> executable_path() {
#ifdef __APPLE__
  char buf[PATH_MAX];
  uint32_t size = sizeof buf;
  // A nonzero result means the path does not fit the buffer.
  if (_NSGetExecutablePath(buf, &size) != 0) return std::nullopt;
  char real[PATH_MAX];
  // realpath resolves symbolic links; if it fails, the path is returned as the system gave it.
  return std::string(::realpath(buf, real) ? real : buf);
#else
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::nullopt;
  // readlink writes no terminating NUL, so the string must be built from the returned length.
  return std::string(buf, static_cast<size_t>(n));
#endif
}

std::optional<std::string> working_dir() {
  char buf[PATH_MAX];
  // getcwd fails when the path exceeds the buffer or the folder has been removed, for example.
  if (!::getcwd(buf, sizeof buf)) return std::nullopt;
  return std::string(buf);
}

}  // namespace pellonex
