// Whether the terminal can run: its programs and the Wine executable in
// place, the active account, and the terminal's own settings file, saved
// tester settings and experts folder.
#pragma once

#include "models/config.h"
#include "support/json.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pellonex::diagnostics {

struct TerminalStatus {
  bool mt5_dir_exists = false;
  bool terminal64_exe = false;
  bool metaeditor64_exe = false;
  bool metatester64_exe = false;
  bool wine_executable = false;
  std::optional<std::string> wine_path;  // the setting, whether or not it exists
  std::optional<CurrentAccount> current_account;

  bool ready() const { return wine_executable && terminal64_exe && metaeditor64_exe && metatester64_exe; }
  bool version_detected() const { return wine_executable && terminal64_exe; }
};

TerminalStatus check_terminal_status(const Config& config);
Json to_json(const TerminalStatus& status);

struct TerminalConfigCheck {
  std::vector<std::string> config_files_found;
  // "expert", "login" and "server" as found in terminal.ini; none when the
  // file was not read.
  std::optional<std::map<std::string, std::string>> terminal_ini;
  // The .ini entries of <T>/Tester; none when there are none.
  std::optional<std::vector<std::string>> tester_ini;
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
};

// Looks at the terminal's settings file, <T>/Tester and <T>/MQL5/Experts.
// The settings file is <T>/terminal.ini, or <T>/config/terminal.ini (where
// the terminal keeps it) when the first is absent; either may be UTF-16
// with a byte-order mark, as the terminal writes it.
TerminalConfigCheck validate_terminal_config(const std::string& terminal_dir);
Json to_json(const TerminalConfigCheck& check);

}  // namespace pellonex::diagnostics
