/*
 * Inspects the Wine prefix that wine_prefix_of derives from the terminal directory. Two
 * independent entry points share the helpers: diagnose_wine judges the installation and gathers
 * errors and warnings, while wine_prefix_info only describes what the prefix holds. Both fill a
 * struct step by step and return early once a step they depend on is missing, leaving later fields
 * at their defaults. Sizes come from a recursive walk of the folders, and the text files are read
 * line by line through callbacks that can stop early.
 */
#include "diagnostics/wine_prefix.h"

#include "diagnostics/commands.h"
#include "diagnostics/file_facts.h"
#include "support/error.h"
#include "support/fs.h"
#include "support/log_pieces.h"
#include "support/paths.h"
#include "support/text.h"
#include "wine/wine.h"

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace pellonex::diagnostics {
namespace {

// Caps both the memory used while wine.log is read and the length of the reported list.
constexpr size_t kRecentWineErrors = 10;
// ProductName sits near the top of system.reg; the file itself can be large.
constexpr size_t kRegistryLinesScanned = 50;

// Keeps the key in the reply with a null value when there is nothing to tell, so readers find the
// same keys either way.
Json text_or_null(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// The last error and fixme lines of wine.log, the last line of the file first.
// The prefix's text files are read in any encoding their mark tells (a
// registry exported by regedit is UTF-16LE).
std::vector<std::string> recent_wine_errors(const std::string& prefix) {
  // Read from the start, keeping only the latest matches: wine.log grows
  // for as long as the prefix is used.
  std::deque<std::string> latest;
  const bool text = read_log_lines(
      path_join(prefix, "wine.log"), kLogPiece, [&] { latest.clear(); },
      [&](std::string_view line) {
        // The match is case-sensitive and may sit anywhere in the line, as Wine puts other text
        // such as a thread id before the message class.
        if (contains(line, "err:") || contains(line, "fixme:")) {
          latest.emplace_back(line);
          // Dropping from the front after each push leaves the latest matches: the eleventh one
          // pushes out the first.
          if (latest.size() > kRecentWineErrors) latest.pop_front();
        }
        return true;
      });
  // The result is known only after reading, so lines gathered before the file proved unreadable
  // are thrown away.
  if (!text) return {};
  // The deque runs from oldest to newest; the reverse iterators turn it round.
  return {latest.rbegin(), latest.rend()};
}

// The value of the last "ProductName" line among the first lines of
// system.reg: "ProductName"="<value>" splits at its quotes into
// "", ProductName, =, <value>, "".
std::optional<std::string> windows_version(const std::string& prefix) {
  std::optional<std::string> version;
  size_t scanned = 0;
  const bool text = read_log_lines(
      path_join(prefix, "system.reg"), kLogPiece,
      [&] {
        version.reset();
        scanned = 0;
      },
      [&](std::string_view line) {
        if (contains(line, "\"ProductName\"")) {
          const auto pieces = split(line, '"');
          // "ProductName"="Windows 10" gives five pieces, with Windows 10 at index 3. A line with
          // fewer than four pieces has no quoted value and leaves an earlier find in place.
          if (pieces.size() >= 4) version = std::string(pieces[3]);
        }
        // The count rises after the line has been examined, so the fiftieth line is still tested
        // and then ends the scan.
        return ++scanned < kRegistryLinesScanned;
      });
  if (!text) return std::nullopt;
  return version;
}

std::vector<std::string> folder_names(const std::string& folder) {
  std::vector<std::string> names;
  for (const DirEntry& e : list_dir_or_empty(folder))
    if (e.is_dir) names.push_back(utf8_lossy(e.name));
  return names;
}

}  // namespace

// Adds to the caller's total and never resets it, which lets the recursion share one sum; callers
// must start it at zero. Files whose facts cannot be had add nothing.
void calculate_size(const std::string& folder, std::uint64_t& total) {
  for (const DirEntry& e : list_dir_or_empty(folder)) {
    if (e.is_file) {
      if (auto meta = entry_meta(e.path)) total += meta->size;
    } else if (e.is_dir && !e.is_symlink) {
      calculate_size(e.path, total);
    }
  }
}

// A problem with the Wine executable does not end the diagnosis, since the prefix can be examined
// without running Wine. A missing terminal directory, underivable prefix or absent prefix folder
// does end it, because the later steps need that path.
WineDiagnosis diagnose_wine(const Config& config) {
  WineDiagnosis d;
  if (!config.wine_executable) {
    d.errors.emplace_back("Wine executable not configured");
  } else {
    d.wine_executable = utf8_lossy(*config.wine_executable);
    auto run = run_command({*config.wine_executable, "--version"});
    // A command that could not start and one that ended in failure get the same message;
    // wine_version then stays empty.
    if (!run || !run->success())
      d.errors.emplace_back("Failed to get Wine version - Wine may not be properly installed");
    else
      d.wine_version = std::string(trim(utf8_lossy(run->out)));
  }

  if (!config.terminal_dir) {
    d.errors.emplace_back("MT5 directory not configured");
    return d;
  }
  const auto prefix = wine_prefix_of(*config.terminal_dir);
  if (!prefix) {
    d.errors.emplace_back("Could not determine Wine prefix from MT5 directory");
    return d;
  }
  d.wine_prefix = utf8_lossy(*prefix);
  d.prefix_exists = path_exists(*prefix);
  if (!d.prefix_exists) {
    d.errors.emplace_back("Wine prefix directory does not exist");
    d.prefix_health = "missing";
    return d;
  }

  std::uint64_t bytes = 0;
  calculate_size(*prefix, bytes);
  d.prefix_size_mb = whole_mebibytes(bytes);
  // The graver fault is tested first and hides the lesser one: a prefix lacking both folders is
  // reported as corrupted, with no warning about Program Files. Only the missing system32 counts
  // as an error.
  if (!path_exists(path_join(*prefix, "drive_c/windows/system32"))) {
    d.errors.emplace_back("Wine prefix missing system32 directory - prefix may be corrupted");
    d.prefix_health = "corrupted";
  } else if (!path_exists(path_join(*prefix, "drive_c/Program Files"))) {
    d.warnings.emplace_back("Program Files directory not found");
    d.prefix_health = "incomplete";
  } else {
    d.prefix_health = "healthy";
  }
  // Reached for a corrupted or incomplete prefix too, where the log may help to explain the state.
  d.recent_wine_errors = recent_wine_errors(*prefix);
  return d;
}

Json to_json(const WineDiagnosis& d) {
  Json out = {
      {"errors", d.errors},
      {"prefix_exists", d.prefix_exists},
      {"prefix_health", text_or_null(d.prefix_health)},
      {"prefix_size_mb", d.prefix_size_mb},
      {"warnings", d.warnings},
      {"wine_executable", text_or_null(d.wine_executable)},
      {"wine_prefix", text_or_null(d.wine_prefix)},
      {"wine_version", text_or_null(d.wine_version)},
  };
  // The key is left out when the list is empty, so readers must not expect it in every reply.
  if (!d.recent_wine_errors.empty()) out["recent_wine_errors"] = d.recent_wine_errors;
  return out;
}

// An underivable prefix leaves prefix_path empty, while one that is derived but absent gives the
// path with exists false, so the two cases can be told apart.
WinePrefixInfo wine_prefix_info(const std::string& terminal_dir) {
  WinePrefixInfo info;
  const auto prefix = wine_prefix_of(terminal_dir);
  if (!prefix) return info;
  info.prefix_path = utf8_lossy(*prefix);
  info.exists = path_exists(*prefix);
  if (!info.exists) return info;

  info.windows_version = windows_version(*prefix);
  const std::string drive_c = path_join(*prefix, "drive_c");
  // Only drive_c is measured here, whereas diagnose_wine measures the whole prefix, so the two
  // sizes normally differ. Without the folder the size stays 0.
  if (path_exists(drive_c)) {
    std::uint64_t bytes = 0;
    calculate_size(drive_c, bytes);
    info.drive_c_size_mb = whole_mebibytes(bytes);
  }
  const std::string program_files = path_join(drive_c, "Program Files");
  if (path_exists(program_files)) info.installed_programs = folder_names(program_files);
  // The fixed list gives registry_files the same order on every run, whatever order the folder
  // lists its entries in.
  for (const char* name : {"system.reg", "user.reg", "userdef.reg"})
    if (path_exists(path_join(*prefix, name))) info.registry_files.emplace_back(name);
  return info;
}

Json to_json(const WinePrefixInfo& info) {
  return Json{
      {"dll_overrides", Json::array()},
      {"drive_c_size_mb", info.drive_c_size_mb},
      {"exists", info.exists},
      {"installed_programs", info.installed_programs},
      {"prefix_path", text_or_null(info.prefix_path)},
      {"registry_files", info.registry_files},
      {"windows_version", text_or_null(info.windows_version)},
  };
}

}  // namespace pellonex::diagnostics
