/*
 * Reports on the environment as JSON: configured paths, the current account, symbols with local
 * history and facts about the host. The handlers take the Config they are given and look at the
 * file system afresh on each call, keeping nothing between calls. A missing path, account or
 * symbol list does not raise an error here; it turns into a false flag, a null or a hint in an
 * answer that json_result gets as a success. The small helpers at the top turn optional settings
 * into those flags and nulls, so the handlers agree on how an unset value looks.
 */
#include "tools/handlers/system.h"

#include "models/os_info.h"
#include "support/paths.h"
#include "support/text.h"
#include "support/time.h"
#include "tools/handlers/args.h"
#include "tools/handlers/mod.h"

#include <cstdlib>

namespace pellonex::tools::handlers::system {
namespace {

// An unset setting counts as not found, and the short circuit keeps the empty optional from being
// dereferenced. This test accepts whatever exists at the path, which suits the Wine executable;
// folder_setting also wants a directory.
bool exists_setting(const std::optional<std::string>& path) { return path && path_exists(*path); }
bool folder_setting(const std::optional<std::string>& path) { return path && is_directory(*path); }

Json text_or_null(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// The ok argument is ignored for an unset setting, which always reads "not set" and false. A path
// that is set but fails its test is still shown in detail, so the user can see which value to
// correct.
Json path_check(const std::optional<std::string>& setting, bool ok) {
  if (!setting) return Json{{"detail", "not set"}, {"ok", false}};
  return Json{{"detail", *setting}, {"ok", ok}};
}

Json account_json(const std::optional<CurrentAccount>& account) {
  if (!account) return nullptr;
  return Json{{"login", account->login}, {"server", account->server}};
}

Json server_json(const std::optional<CurrentAccount>& account) {
  return account ? Json(account->server) : Json(nullptr);
}

// A variable that is unset or not valid UTF-8 becomes null, since JSON text has to be UTF-8. One
// that is set but empty stays an empty string, so the two cases can be told apart.
Json env_or_null(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !is_valid_utf8(v)) return nullptr;
  return v;
}

// Executable path and working folder fall back to the text "unknown" when they can't be had, while
// the toolchain version and the environment variables fall back to null.
Json detailed_facts() {
  auto exe = executable_path();
  auto cwd = working_dir();
  return Json{
      {"cxx_version", text_or_null(get_toolchain_version())},
      {"env_vars", {{"DISPLAY", env_or_null("DISPLAY")}, {"HOME", env_or_null("HOME")},
                    {"WINEPREFIX", env_or_null("WINEPREFIX")}}},
      {"exe_path", exe ? utf8_lossy(*exe) : "unknown"},
      {"working_dir", cwd ? utf8_lossy(*cwd) : "unknown"},
  };
}

}  // namespace

Json handle_verify_setup(const Config& config) {
  const std::string config_path = Config::writable_config_path();
  const std::string config_text = utf8_lossy(config_path);
  // Two settings decide the verdict: the Wine executable and the terminal folder. With both
  // present and experts_dir missing, all_ok is true although the experts_dir check below shows ok
  // false.
  const bool all_ok = exists_setting(config.wine_executable) && folder_setting(config.terminal_dir);

  // The entries differ in shape. config_file carries ok and path, the path_check entries carry ok
  // and detail, and the last three are plain values without a verdict.
  Json checks = {
      {"config_file", {{"ok", path_exists(config_path)}, {"path", config_text}}},
      {"wine_executable", path_check(config.wine_executable, exists_setting(config.wine_executable))},
      {"terminal_dir", path_check(config.terminal_dir, folder_setting(config.terminal_dir))},
      {"experts_dir", path_check(config.experts_dir, folder_setting(config.experts_dir))},
      {"indicators_dir", path_check(config.indicators_dir, folder_setting(config.indicators_dir))},
      {"scripts_dir", path_check(config.scripts_dir, folder_setting(config.scripts_dir))},
      {"tester_profiles_dir", path_check(config.tester_profiles_dir, folder_setting(config.tester_profiles_dir))},
      {"display_mode", text_or_null(config.display_mode)},
      {"reports_dir", utf8_lossy(config.reports_dir_path())},
      {"db_path", utf8_lossy(path_join(Config::installation_dir(), "reports.db"))},
  };

  std::string hint;
  // The order matters: a complete set-up gets the ready hint even when no config file exists at
  // the writable path. That file's presence only chooses between the two hints for an incomplete
  // set-up.
  if (all_ok)
    hint = "Environment fully configured and ready";
  else if (path_exists(config_path))
    hint = "Fix missing paths in " + config_text;
  else
    hint = "Auto-discovery will run on next request. Config will be written to " + config_text;

  return json_result(Json{{"all_ok", all_ok}, {"checks", std::move(checks)}, {"config_path", config_text},
                          {"hint", std::move(hint)}},
                     false);
}

Json handle_list_symbols(const Config& config) {
  auto account = config.current_account();
  auto servers = config.available_servers();
  auto symbols = config.discover_symbols_for_active_account();

  // Symbols are tested first, so the account matters only when the list is empty. No symbols and
  // no account gives the general download hint; no symbols with an account gives the one about
  // that account's server.
  const char* hint = !symbols.empty() ? "These symbols have local tick history and can be used for backtesting."
                     : !account       ? "No history data found. Open MT5 and download tick data for the symbols "
                                        "you want to backtest."
                                      : "No history data found for the active account's server. Open MT5 and "
                                        "download tick data for the symbols you want to backtest.";
  return json_result(Json{{"active_account", account_json(account)},
                          {"active_server", server_json(account)},
                          {"available_servers", servers},
                          {"count", symbols.size()},
                          {"hint", hint},
                          {"success", true},
                          {"symbols", symbols}},
                     false);
}

Json handle_healthcheck(const Config& config, const Json& args) {
  const bool detailed = arg_bool(args, "detailed").value_or(false);
  const OsInfo os = detect_os();
  const std::string config_path = Config::writable_config_path();
  const bool config_exists = path_exists(config_path);
  const bool wine_found = exists_setting(config.wine_executable);
  const bool mt5_found = folder_setting(config.terminal_dir);

  // Health is stricter than all_ok in handle_verify_setup, because a missing config file counts as
  // an issue too. With Wine and the terminal folder present but no config file, there is one issue
  // and healthy is false.
  Json issues = Json::array();
  if (!config_exists) issues.push_back("Configuration file not found - run setup to configure");
  if (!wine_found) issues.push_back("Wine/CrossOver not found - required for MT5 execution");
  if (!mt5_found) issues.push_back("MT5 directory not found - check installation");

  // "healthy" has to stand before "issues": the initialisers run left to right, and the array is
  // moved from at the end. The folder flags under configuration are for information and do not
  // affect healthy.
  Json answer = {
      {"success", true},
      {"healthy", issues.empty()},
      {"timestamp", rfc3339_utc(std::chrono::system_clock::now())},
      {"os",
       {{"platform", os.os}, {"arch", os.arch}, {"name", os.name}, {"is_macos", os.is_macos},
        {"is_linux", os.is_linux}}},
      {"configuration",
       {{"config_exists", config_exists},
        {"config_path", utf8_lossy(config_path)},
        {"wine_found", wine_found},
        {"wine_path", text_or_null(config.wine_executable)},
        {"mt5_dir_found", mt5_found},
        {"mt5_dir", text_or_null(config.terminal_dir)},
        {"experts_dir_found", folder_setting(config.experts_dir)},
        {"indicators_dir_found", folder_setting(config.indicators_dir)},
        {"scripts_dir_found", folder_setting(config.scripts_dir)},
        {"tester_profiles_found", folder_setting(config.tester_profiles_dir)}}},
      {"issues", std::move(issues)},
  };
  // Gathered on request only, so the plain answer has no "detailed" key at all.
  if (detailed) answer["detailed"] = detailed_facts();
  return json_result(answer, false);
}

Json handle_get_active_account(const Config& config) {
  auto account = config.current_account();
  auto servers = config.available_servers();
  auto symbols = config.discover_symbols_for_active_account();

  // Here the account is tested first, the reverse of handle_list_symbols, because without a login
  // the advice to download data would come too early.
  const char* hint = !account          ? "No active MT5 account detected. Open MT5 and login to an account first."
                     : !symbols.empty() ? "Ready for backtesting. Use these symbols with run_backtest."
                                        : "Active account found but no symbol history data. Download tick data in "
                                          "MT5 Strategy Tester.";
  // success stays true whatever was found; ready_for_backtest is the verdict and needs both an
  // account and at least one symbol. An account with an empty list gives false and a symbol_count
  // of 0.
  return json_result(Json{{"success", true},
                          {"ready_for_backtest", account && !symbols.empty()},
                          {"account", account_json(account)},
                          {"server", server_json(account)},
                          {"available_servers", servers},
                          {"symbols", symbols},
                          {"symbol_count", symbols.size()},
                          {"hint", hint}},
                     false);
}

}  // namespace pellonex::tools::handlers::system
