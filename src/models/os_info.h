// Facts about the host that healthcheck reports: the operating system and
// architecture the program was built for, the system's display name, and
// the version of the installed C++ toolchain.
#pragma once

#include <optional>
#include <string>

namespace pellonex {

struct OsInfo {
  std::string os;    // "macos", "linux", ...
  std::string arch;  // "aarch64", "x86_64", ...
  std::string name;  // "macOS 14.5", "Debian GNU/Linux 12 (bookworm)", ...
  bool is_macos = false;
  bool is_linux = false;
};

OsInfo detect_os();

// "macOS {}" with the output of `sw_vers -productVersion`, or "macOS" when
// the command cannot be run or says nothing readable.
std::string macos_display_name();
// The PRETTY_NAME of an os-release file, or "Linux".
std::string linux_display_name(const std::string& os_release_path = "/etc/os-release");

// The trimmed output of `c++ --version`, none when no toolchain is installed.
std::optional<std::string> get_toolchain_version();

// The running executable's path as the system reports it.
std::optional<std::string> executable_path();
// The working folder, none when the system cannot tell it.
std::optional<std::string> working_dir();

}  // namespace pellonex
