// The configuration record, its file, and the program's folders.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellonex {

struct CurrentAccount {
  std::string login;
  std::string server;
};

// What the folder rules depend on, taken from the environment, the running
// executable and the build; tests fill it in by hand.
struct FolderEnvironment {
  std::optional<std::string> pellox_home;  // PELLOX_HOME, when set to valid UTF-8
  std::optional<std::string> binary_dir;   // the executable's folder, when known
  std::string standard_config_dir;         // ~/.config/pellonex
  std::optional<std::string> fallback_dir; // fixed at build time; none when the build gave none
  std::function<bool(const std::string&)> exists;  // follows symbolic links

  static FolderEnvironment current();
};

struct Config {
  std::optional<std::string> wine_executable;
  std::optional<std::string> terminal_dir;
  std::optional<std::string> experts_dir;
  std::optional<std::string> indicators_dir;
  std::optional<std::string> scripts_dir;
  std::optional<std::string> tester_profiles_dir;
  std::optional<std::string> tester_cache_dir;
  std::optional<std::string> display_mode;
  std::optional<std::string> backtest_symbol;
  std::optional<std::uint32_t> backtest_deposit;
  std::optional<std::string> backtest_currency;
  std::optional<std::uint32_t> backtest_leverage;
  std::optional<std::uint32_t> backtest_model;
  std::optional<std::string> backtest_timeframe;
  std::optional<std::uint32_t> backtest_timeout;
  std::optional<std::string> opt_log_dir;
  std::optional<std::uint32_t> opt_min_agents;
  std::optional<std::string> reports_dir;
  std::optional<std::string> backtest_login;
  std::optional<std::string> backtest_server;
  std::optional<std::string> project_dir;

  bool operator==(const Config&) const = default;

  // Reads the configuration file; when it does not exist, first-run
  // discovery finds the environment, writes the file and returns what it found.
  static Config load();
  // The file's line syntax (keys, a colon, values; "~"/"null" ignored).
  static Config parse(std::string_view text);

  // One setting as text, with the fixed defaults of the by-name accessor.
  std::string get(std::string_view key) const;
  Config clone() const { return *this; }

  // Program folders.
  static std::string writable_config_path();
  static std::string installation_dir();
  static std::string writable_config_path(const FolderEnvironment& env);
  static std::string installation_dir(const FolderEnvironment& env);
  // The executable-folder test: a text prefix, so /usr/binaries counts and
  // /usr/sbin does not.
  static bool is_system_bin_dir(std::string_view dir);
  static std::string standard_config_dir();
  static std::optional<std::string> binary_dir();
  static std::string home_dir();
  // The reports folder: reports_dir when it is absolute, else "reports" in
  // the installation folder.
  std::string reports_dir_path() const;
  static std::string charts_temp_dir(std::string_view name);
  static std::string temp_dir();

  // The terminal's own files under terminal_dir, read afresh on every call.
  // None of these fails: whatever cannot be read gives none or an empty list.
  //
  // The logged-in account, from config/common.ini ("Login=" and "Server=").
  std::optional<CurrentAccount> current_account() const;
  // The trade servers: the folders of Bases, sorted.
  std::vector<std::string> available_servers() const;
  // Symbols with local history (Bases/<server>/history/<symbol>/*.hcc) for
  // one server, or for all of them; sorted, without duplicates.
  std::vector<std::string> discover_symbols(const std::optional<std::string>& server) const;
  // The symbols of the active account's server, or of all servers when no
  // account is logged in.
  std::vector<std::string> discover_symbols_for_active_account() const;
};

}  // namespace pellonex
