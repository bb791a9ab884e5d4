/*
 * Builds two reports on a terminal installation, mostly by testing which paths exist, and turns
 * each into JSON. The status check covers the programs, the Wine executable and the account held
 * by the configuration. The settings check reads a few values from terminal.ini and looks for
 * saved tester settings and the experts folder. Problems end up as false flags or as entries in
 * the errors and warnings lists. The two checks share no state, so either can run without the
 * other.
 */
#include "diagnostics/terminal_setup.h"

#include "support/error.h"
#include "support/fs.h"
#include "support/paths.h"
#include "support/text.h"

#include <array>
#include <string_view>
#include <utility>

namespace pellonex::diagnostics {
namespace {

Json text_or_null(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// The settings read from terminal.ini: a line must start with the key's
// prefix exactly (no leading blanks, same letter case); a prefix repeated
// at the start ("Login=Login=7") is removed every time.
std::map<std::string, std::string> read_terminal_ini_values(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, const char*>, 3> kKeys = {{
      {"Login=", "login"},
      {"Server=", "server"},
      {"Expert=", "expert"},
  }};
  std::map<std::string, std::string> values;
  // Section headers are not tracked, so a key counts in whichever section it stands.
  for (std::string_view line : lines(text)) {
    for (const auto& [prefix, key] : kKeys) {
      if (!starts_with(line, prefix)) continue;
      std::string_view value = line;
      while (starts_with(value, prefix)) value.remove_prefix(prefix.size());
      // A later line with the same key replaces the earlier value. "Login=" alone stores an empty
      // string, while a key that has no line is absent from the map.
      values[key] = std::string(value);
      break;
    }
  }
  return values;
}

std::optional<std::vector<std::string>> tester_ini_names(const std::string& tester_dir) {
  if (!path_exists(tester_dir)) return std::nullopt;
  std::vector<std::string> names;
  for (const DirEntry& e : list_dir_or_empty(tester_dir))
    if (path_extension(e.name) == std::optional<std::string>("ini")) names.push_back(utf8_lossy(e.name));
  // An existing folder without .ini entries gives the same result as a missing one, so a returned
  // list always has at least one name.
  if (names.empty()) return std::nullopt;
  return names;
}

struct SettingsFile {
  std::string name;  // as listed in config_files_found
  std::string path;
};

std::optional<SettingsFile> terminal_ini_file(const std::string& terminal_dir) {
  for (const char* name : {"terminal.ini", "config/terminal.ini"}) {
    std::string path = path_join(terminal_dir, name);
    // The name stays relative to the terminal folder, so the report shows which of the two places
    // supplied the file.
    if (path_exists(path)) return SettingsFile{name, std::move(path)};
  }
  return std::nullopt;
}

}  // namespace

TerminalStatus check_terminal_status(const Config& config) {
  TerminalStatus s;
  // Without a terminal folder the four flags keep their false defaults, which also makes ready()
  // false. The Wine fields and the account are still filled in.
  if (config.terminal_dir) {
    const std::string& t = *config.terminal_dir;
    s.mt5_dir_exists = path_exists(t);
    s.terminal64_exe = path_exists(path_join(t, "terminal64.exe"));
    s.metaeditor64_exe = path_exists(path_join(t, "metaeditor64.exe"));
    s.metatester64_exe = path_exists(path_join(t, "metatester64.exe"));
  }
  if (config.wine_executable) {
    s.wine_executable = path_exists(*config.wine_executable);
    s.wine_path = utf8_lossy(*config.wine_executable);
  }
  s.current_account = config.current_account();
  return s;
}

Json to_json(const TerminalStatus& s) {
  const bool ready = s.ready();
  Json account = nullptr;
  if (s.current_account) account = Json{{"login", s.current_account->login}, {"server", s.current_account->server}};
  return Json{
      {"checks",
       {{"metaeditor64_exe", s.metaeditor64_exe},
        {"metatester64_exe", s.metatester64_exe},
        {"mt5_dir_exists", s.mt5_dir_exists},
        {"terminal64_exe", s.terminal64_exe},
        {"wine_executable", s.wine_executable},
        {"wine_path", text_or_null(s.wine_path)}}},
      {"current_account", std::move(account)},
      {"hint", ready ? "MT5 is ready for backtesting and optimization."
                     : "Some components missing. Run verify_setup for detailed diagnostics."},
      {"mt5_version", s.version_detected() ? Json("detected") : Json(nullptr)},
      {"success", ready},
      {"terminal_ready", ready},
  };
}

TerminalConfigCheck validate_terminal_config(const std::string& terminal_dir) {
  TerminalConfigCheck check;
  if (const auto ini = terminal_ini_file(terminal_dir)) {
    // Listed before the read is tried, so a file that exists but cannot be read appears here
    // together with an error, and terminal_ini stays empty.
    check.config_files_found.push_back(ini->name);
    if (const auto text = try_read_text_file(ini->path)) {
      if (!contains(*text, "[Common]")) check.errors.emplace_back("terminal.ini missing [Common] section");
      // Values are collected even when the [Common] check has just added an error.
      check.terminal_ini = read_terminal_ini_values(*text);
    } else {
      check.errors.emplace_back("Could not read terminal.ini");
    }
  } else {
    check.warnings.emplace_back("terminal.ini not found");
  }
  // A missing Tester folder adds neither an error nor a warning; it shows only as a null
  // tester_ini.
  check.tester_ini = tester_ini_names(path_join(terminal_dir, "Tester"));
  if (!path_exists(path_join(terminal_dir, "MQL5/Experts")))
    check.errors.emplace_back("MQL5/Experts directory not found - MT5 installation may be incomplete");
  return check;
}

Json to_json(const TerminalConfigCheck& check) {
  // Null means the file was not read; an empty object means it was read but held none of the known
  // keys.
  Json ini = nullptr;
  if (check.terminal_ini) {
    ini = Json::object();
    for (const auto& [key, value] : *check.terminal_ini) ini[key] = value;
  }
  return Json{
      {"config_files_found", check.config_files_found},
      {"errors", check.errors},
      {"terminal_ini", std::move(ini)},
      {"tester_ini", check.tester_ini ? Json(*check.tester_ini) : Json(nullptr)},
      {"warnings", check.warnings},
  };
}

}  // namespace pellonex::diagnostics
