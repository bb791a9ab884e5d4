/*
 * Builds a starting configuration by probing well-known places on disk and saves it as "key:
 * value" text. run_first_run_discovery drives the rest: it turns the home folder into two
 * candidate lists, has discover_settings pick from them, and writes what render_discovered_config
 * makes of the result. The lists are only guesses in order of preference; whether a path exists is
 * settled in discover_settings. The functions share nothing but the constants below and pass a
 * Config along by value.
 */
#include "models/discovery.h"

#include "support/fs.h"
#include "support/log.h"
#include "support/paths.h"
#include "support/text.h"

#include <fmt/format.h>

namespace pellonex {
namespace {

constexpr const char* kOrigin = "pellonex::models::config";
// Relative on purpose, so it can be joined to different Wine prefixes: with home "/Users/a", the
// second fixed candidate is "/Users/a/.wine/drive_c/Program Files/MetaTrader 5".
constexpr const char* kTerminalInPrefix = "drive_c/Program Files/MetaTrader 5";
// No leading slash: wine_candidates uses it once with "/" in front and once joined to the home
// folder.
constexpr const char* kCrossOverBundleWine = "Applications/CrossOver.app/Contents/SharedSupport/CrossOver/bin/wine";

// "~" is YAML's null, so an unset value still gets its line, as in "wine_executable: ~".
std::string text_or_tilde(const std::optional<std::string>& v) { return v ? *v : "~"; }

template <typename T>
std::string number_or_tilde(const std::optional<T>& v) {
  return v ? std::to_string(*v) : "~";
}

}  // namespace

std::vector<std::string> wine_candidates(const std::string& home) {
  // Position decides, since the first existing path wins: a host with both /usr/bin/wine and
  // CrossOver's bin/wine gets /usr/bin/wine.
  return {
      "/Applications/MetaTrader 5.app/Contents/SharedSupport/wine/bin/wine64",
      path_join(home, "Applications/CrossOver.app/Contents/SharedSupport/CrossOver/wine/bin/wine64"),
      "/opt/homebrew/bin/wine64",
      "/opt/homebrew/bin/wine",
      "/usr/local/bin/wine64",
      "/usr/local/bin/wine",
      "/usr/bin/wine64",
      "/usr/bin/wine",
      // Wine 10 and later ship no wine64 loader: the application's bundle
      // may hold only bin/wine. CrossOver installs in /Applications (or
      // ~/Applications) with its Wine in CrossOver/bin.
      "/Applications/MetaTrader 5.app/Contents/SharedSupport/wine/bin/wine",
      std::string("/") + kCrossOverBundleWine,
      path_join(home, kCrossOverBundleWine),
  };
}

std::vector<std::string> terminal_candidates(const std::string& home) {
  std::vector<std::string> out = {
      path_join(home, std::string("Library/Application Support/net.metaquotes.wine.metatrader5/") + kTerminalInPrefix),
      path_join(home, std::string(".wine/") + kTerminalInPrefix),
  };
  std::string bottles = path_join(home, "Library/Application Support/CrossOver/Bottles");
  if (is_directory(bottles)) {
    try {
      // Entries are added unchecked; one without a terminal folder inside is passed over later by
      // the is_directory test. If listing throws, the fixed candidates above are still returned.
      for (const DirEntry& bottle : list_dir(bottles)) out.push_back(path_join(bottle.path, kTerminalInPrefix));
    } catch (const std::exception&) {
    }
  }
  return out;
}

Config discover_settings(const std::vector<std::string>& wines, const std::vector<std::string>& terminals) {
  Config c;
  for (const std::string& wine : wines) {
    if (path_exists(wine)) {
      c.wine_executable = utf8_lossy(wine);
      break;
    }
  }
  // All the folders come from one terminal, never a mix. Only the terminal folder itself is
  // tested; the subfolders are derived by name and may not exist yet.
  for (const std::string& t : terminals) {
    if (!is_directory(t)) continue;
    c.terminal_dir = utf8_lossy(t);
    c.experts_dir = utf8_lossy(path_join(path_join(t, "MQL5"), "Experts"));
    c.indicators_dir = utf8_lossy(path_join(path_join(t, "MQL5"), "Indicators"));
    c.scripts_dir = utf8_lossy(path_join(path_join(t, "MQL5"), "Scripts"));
    c.tester_profiles_dir = utf8_lossy(path_join(path_join(path_join(t, "MQL5"), "Profiles"), "Tester"));
    c.tester_cache_dir = utf8_lossy(path_join(t, "Tester"));
    break;
  }
  // Set whether or not the searches above found anything.
  c.display_mode = "gui";
  c.backtest_symbol = "XAUUSD";
  c.backtest_deposit = 10000;
  c.backtest_currency = "USD";
  c.backtest_leverage = 500;
  c.backtest_model = 0;
  c.backtest_timeframe = "M5";
  c.backtest_timeout = 900;
  c.opt_log_dir = "/tmp";
  c.opt_min_agents = 1;
  return c;
}

std::string render_discovered_config(const Config& c) {
  // Placeholders are filled by position, so the arguments must follow the order of the keys.
  // Swapping two text arguments would still compile and put each value under the other's key.
  return fmt::format(
      "# pellonex configuration \u2014 auto-generated on first run\n"
      "# Edit freely; the server will not overwrite an existing file.\n"
      "\n"
      "wine_executable: {}\n"
      "terminal_dir: {}\n"
      "experts_dir: {}\n"
      "indicators_dir: {}\n"
      "scripts_dir: {}\n"
      "tester_profiles_dir: {}\n"
      "tester_cache_dir: {}\n"
      "display_mode: {}\n"
      "\n"
      "backtest_symbol: {}\n"
      "backtest_deposit: {}\n"
      "backtest_currency: {}\n"
      "backtest_leverage: {}\n"
      "backtest_model: {}\n"
      "backtest_timeframe: {}\n"
      "backtest_timeout: {}\n"
      "\n"
      "opt_log_dir: {}\n"
      "opt_min_agents: {}\n",
      text_or_tilde(c.wine_executable), text_or_tilde(c.terminal_dir), text_or_tilde(c.experts_dir),
      text_or_tilde(c.indicators_dir), text_or_tilde(c.scripts_dir), text_or_tilde(c.tester_profiles_dir),
      text_or_tilde(c.tester_cache_dir), text_or_tilde(c.display_mode), text_or_tilde(c.backtest_symbol),
      number_or_tilde(c.backtest_deposit), text_or_tilde(c.backtest_currency), number_or_tilde(c.backtest_leverage),
      number_or_tilde(c.backtest_model), text_or_tilde(c.backtest_timeframe), number_or_tilde(c.backtest_timeout),
      text_or_tilde(c.opt_log_dir), number_or_tilde(c.opt_min_agents));
}

Config run_first_run_discovery(const std::string& config_path) {
  const std::string home = Config::home_dir();
  Config found = discover_settings(wine_candidates(home), terminal_candidates(home));
  try {
    // The folder has to exist first, because the temporary file is created in it too.
    if (auto parent = path_parent(config_path)) create_dir_all(*parent);
    // Written beside the target and renamed into place: a session or a
    // start-up check loading at this moment sees no file or the whole file,
    // never a half-written one that would load with settings missing.
    write_file_atomic(config_path, render_discovered_config(found));
    log::info(kOrigin, "Config written to {}", utf8_lossy(config_path));
  } catch (const std::exception& e) {
    log::warn(kOrigin, "Could not save auto-discovered config: {}", e.what());
  }
  return found;
}

}  // namespace pellonex
