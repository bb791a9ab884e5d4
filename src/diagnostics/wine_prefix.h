// The Wine side of the installation: the prefix that holds the terminal, its
// health and size, and what it says about itself (Windows version, programs,
// registry files).
#pragma once

#include "models/config.h"
#include "support/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pellonex::diagnostics {

// Adds the size of every regular file below `folder` to `total`. Links to
// files count with their own size; links to folders are never entered, so
// the walk ends even when a prefix links to "/" or to its own ancestors.
void calculate_size(const std::string& folder, std::uint64_t& total);

// Whole mebibytes, the remainder dropped.
inline std::uint64_t whole_mebibytes(std::uint64_t bytes) { return bytes / (1024 * 1024); }

struct WineDiagnosis {
  std::optional<std::string> wine_executable;
  std::optional<std::string> wine_version;
  std::optional<std::string> wine_prefix;
  bool prefix_exists = false;
  // "missing", "corrupted", "incomplete" or "healthy"; none without a prefix.
  std::optional<std::string> prefix_health;
  std::uint64_t prefix_size_mb = 0;
  // The prefix's wine.log error and fixme lines, the newest first.
  std::vector<std::string> recent_wine_errors;
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
};

// Runs the configured Wine with "--version" and examines the prefix; never
// fails, every problem is one of the errors or warnings.
WineDiagnosis diagnose_wine(const Config& config);
Json to_json(const WineDiagnosis& diagnosis);

struct WinePrefixInfo {
  std::optional<std::string> prefix_path;
  bool exists = false;
  std::optional<std::string> windows_version;
  std::uint64_t drive_c_size_mb = 0;
  std::vector<std::string> installed_programs;
  std::vector<std::string> registry_files;
};

WinePrefixInfo wine_prefix_info(const std::string& terminal_dir);
Json to_json(const WinePrefixInfo& info);

}  // namespace pellonex::diagnostics
