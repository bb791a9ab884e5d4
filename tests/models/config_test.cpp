/*
 * Checks how settings text becomes a Config, which defaults fill its gaps, and which files and
 * folders follow from the environment. The parsing tests read fields through setting(), which
 * turns text and numbers alike into optional text, so one table can hold both. The folder rules
 * run against a FolderEnvironment filled by hand, whose exists callback looks in a set instead of
 * on the disk. Later tests change environment variables for a limited scope and call the forms
 * without an argument. The loading tests put a real file in a temporary folder and point
 * PELLOX_HOME at it before calling Config::load().
 */
#include "models/config.h"

#include "support/error.h"
#include "support/paths.h"
#include "test_support/scoped_env.h"
#include "test_support/server_process.h"

#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>

namespace pellonex {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// Every setting by its key, numbers as decimal text; none when unset.
std::optional<std::string> setting(const Config& c, std::string_view key) {
  // The return type is spelled out because the two returns have different types, which a lambda
  // cannot deduce by itself.
  auto num = [](const std::optional<std::uint32_t>& v) -> std::optional<std::string> {
    if (!v) return std::nullopt;
    return std::to_string(*v);
  };
  // The fields are read directly instead of through Config::get, which returns an empty string
  // both for an unset setting and for one set to nothing. The tables need to tell these apart.
  if (key == "wine_executable") return c.wine_executable;
  if (key == "terminal_dir") return c.terminal_dir;
  if (key == "experts_dir") return c.experts_dir;
  if (key == "indicators_dir") return c.indicators_dir;
  if (key == "scripts_dir") return c.scripts_dir;
  if (key == "tester_profiles_dir") return c.tester_profiles_dir;
  if (key == "tester_cache_dir") return c.tester_cache_dir;
  if (key == "display_mode") return c.display_mode;
  if (key == "backtest_symbol") return c.backtest_symbol;
  if (key == "backtest_deposit") return num(c.backtest_deposit);
  if (key == "backtest_currency") return c.backtest_currency;
  if (key == "backtest_leverage") return num(c.backtest_leverage);
  if (key == "backtest_model") return num(c.backtest_model);
  if (key == "backtest_timeframe") return c.backtest_timeframe;
  if (key == "backtest_timeout") return num(c.backtest_timeout);
  if (key == "opt_log_dir") return c.opt_log_dir;
  if (key == "opt_min_agents") return num(c.opt_min_agents);
  if (key == "reports_dir") return c.reports_dir;
  if (key == "backtest_login") return c.backtest_login;
  if (key == "backtest_server") return c.backtest_server;
  if (key == "project_dir") return c.project_dir;
  // Without this failure a mistyped key in a table would look like an unset setting, and a row
  // that expects none would pass.
  ADD_FAILURE() << "no such setting " << key;
  return std::nullopt;
}

struct ParseCase {
  const char* text;
  const char* key;
  // None means the setting stays unset; an empty string means it was set to nothing.
  std::optional<std::string> expected;
};

// A line is split at its first colon, so "/a:b: c" stays whole as a value. White space around key
// and value goes first, then the quotes, so spaces inside quotes survive. The null test comes
// after the quotes, which is why a quoted ~ also counts as unset; it is case-sensitive, so NULL is
// plain text. A later line replaces an earlier one, except that ~ or null leaves the earlier text
// in place.
TEST(ConfigParse, LineRules) {
  // Double quotes are stripped before single ones: "'quoted'" loses both kinds, while '"quoted"'
  // keeps its double quotes. Numbers are unsigned 32-bit: 4294967295 fits and 4294967296 is unset.
  // One leading plus is allowed, a minus is not, even in -0. A bad number clears a good one before
  // it, as 500 followed by x shows. Some literals are split after a \x escape because the next
  // letter, b or E, would otherwise be read as another hex digit.
  const ParseCase cases[] = {
      {"wine_executable: /Applications/Wine Stable.app/bin/wine", "wine_executable",
       "/Applications/Wine Stable.app/bin/wine"},
      {"terminal_dir: C:/Program Files/MetaTrader 5", "terminal_dir", "C:/Program Files/MetaTrader 5"},
      {"terminal_dir:/a:b: c", "terminal_dir", "/a:b: c"},
      {"   backtest_symbol:   EURUSD   ", "backtest_symbol", "EURUSD"},
      {"\xC2\xA0" "backtest_symbol:\xE3\x80\x80" "EURUSD\xE2\x80\x83", "backtest_symbol", "EURUSD"},
      {"backtest_symbol: EURUSD\r\n", "backtest_symbol", "EURUSD"},
      {"backtest_symbol: A\nbacktest_symbol: B", "backtest_symbol", "B"},
      {"backtest_symbol: A\nbacktest_symbol: ~", "backtest_symbol", "A"},
      {"backtest_symbol: A\nbacktest_symbol: null", "backtest_symbol", "A"},
      {"backtest_symbol: ~", "backtest_symbol", std::nullopt},
      {"backtest_symbol: null", "backtest_symbol", std::nullopt},
      {"backtest_symbol: \"~\"", "backtest_symbol", std::nullopt},
      {"backtest_symbol: 'null'", "backtest_symbol", std::nullopt},
      {"backtest_symbol: NULL", "backtest_symbol", "NULL"},
      {"backtest_symbol: \"\"", "backtest_symbol", ""},
      {"backtest_symbol: x # not a comment", "backtest_symbol", "x # not a comment"},
      {"# backtest_symbol: x", "backtest_symbol", std::nullopt},
      {"   # backtest_symbol: x", "backtest_symbol", std::nullopt},
      {"backtest_symbol EURUSD", "backtest_symbol", std::nullopt},
      {"Backtest_Symbol: EURUSD", "backtest_symbol", std::nullopt},
      {"\xEF\xBB\xBF" "backtest_symbol: EURUSD", "backtest_symbol", std::nullopt},
      {"reports_dir: \"  my reports  \"", "reports_dir", "  my reports  "},
      {"reports_dir: '\"quoted\"'", "reports_dir", "\"quoted\""},
      {"reports_dir: \"'quoted'\"", "reports_dir", "quoted"},
      {"reports_dir: \"\"\"x\"\"", "reports_dir", "x"},
      {"display_mode:", "display_mode", ""},
      {"backtest_deposit: 5000", "backtest_deposit", "5000"},
      {"backtest_deposit: +5000", "backtest_deposit", "5000"},
      {"backtest_deposit: \"7000\"", "backtest_deposit", "7000"},
      {"backtest_deposit: 007", "backtest_deposit", "7"},
      {"backtest_deposit: 4294967295", "backtest_deposit", "4294967295"},
      {"backtest_deposit: 4294967296", "backtest_deposit", std::nullopt},
      {"backtest_deposit: 5,000", "backtest_deposit", std::nullopt},
      {"backtest_deposit: -1", "backtest_deposit", std::nullopt},
      {"backtest_deposit: -0", "backtest_deposit", std::nullopt},
      {"backtest_deposit: 1.5", "backtest_deposit", std::nullopt},
      {"backtest_deposit: 1 000", "backtest_deposit", std::nullopt},
      {"backtest_deposit: ++1", "backtest_deposit", std::nullopt},
      {"backtest_deposit: +", "backtest_deposit", std::nullopt},
      {"backtest_deposit:", "backtest_deposit", std::nullopt},
      {"backtest_deposit: 500\nbacktest_deposit: x", "backtest_deposit", std::nullopt},
      {"opt_min_agents: 4", "opt_min_agents", "4"},
  };
  for (const auto& c : cases) EXPECT_EQ(setting(Config::parse(c.text), c.key), c.expected) << c.text;
}

TEST(ConfigParse, CommentsAndBlankLinesGiveTheEmptyConfiguration) {
  // A commented key, an empty key before the colon and an unknown key are all passed over without
  // an error, and none of them leaves a trace in the result.
  EXPECT_EQ(Config::parse("# generated\n\n   \n#wine_executable: x\r\n: value\nunknown_key: 5\n"), Config{});
  EXPECT_EQ(Config::parse(""), Config{});
}

TEST(ConfigParse, ReadsEveryKeyOfAWrittenFile) {
  Config c = Config::parse(
      "wine_executable: /w\nterminal_dir: /t\nexperts_dir: /e\nindicators_dir: /i\nscripts_dir: /s\n"
      "tester_profiles_dir: /p\ntester_cache_dir: /c\ndisplay_mode: gui\nbacktest_symbol: XAUUSD\n"
      "backtest_deposit: 10000\nbacktest_currency: USD\nbacktest_leverage: 500\nbacktest_model: 0\n"
      "backtest_timeframe: M5\nbacktest_timeout: 900\nopt_log_dir: /tmp\nopt_min_agents: 1\n"
      "reports_dir: /r\nbacktest_login: 123\nbacktest_server: Demo\nproject_dir: /proj\n");
  // The table lists all 21 keys that setting() knows, with a different text for each, so a value
  // stored in the wrong field is noticed.
  const std::pair<const char*, const char*> expected[] = {
      {"wine_executable", "/w"},   {"terminal_dir", "/t"},        {"experts_dir", "/e"},
      {"indicators_dir", "/i"},    {"scripts_dir", "/s"},         {"tester_profiles_dir", "/p"},
      {"tester_cache_dir", "/c"},  {"display_mode", "gui"},       {"backtest_symbol", "XAUUSD"},
      {"backtest_deposit", "10000"}, {"backtest_currency", "USD"}, {"backtest_leverage", "500"},
      {"backtest_model", "0"},     {"backtest_timeframe", "M5"},  {"backtest_timeout", "900"},
      {"opt_log_dir", "/tmp"},     {"opt_min_agents", "1"},       {"reports_dir", "/r"},
      {"backtest_login", "123"},   {"backtest_server", "Demo"},   {"project_dir", "/proj"},
  };
  for (const auto& [key, value] : expected) EXPECT_EQ(setting(c, key), std::optional<std::string>(value)) << key;
  // Changing the copy must leave the first object as it was.
  Config copy = c;
  copy.backtest_symbol = "EURUSD";
  EXPECT_EQ(c.backtest_symbol, "XAUUSD");
}

TEST(ConfigGet, DefaultsApplyOnlyToUnsetSettings) {
  const Config empty;
  // Unknown names give an empty string instead of an error. Names are matched by case, so
  // DISPLAY_MODE does not find the default "auto".
  const std::pair<const char*, const char*> defaults[] = {
      {"wine_executable", ""},      {"terminal_dir", ""},        {"experts_dir", ""},
      {"tester_profiles_dir", ""},  {"tester_cache_dir", ""},    {"display_mode", "auto"},
      {"backtest_symbol", ""},      {"backtest_deposit", "10000"}, {"backtest_currency", "USD"},
      {"backtest_leverage", "500"}, {"backtest_model", "0"},     {"backtest_timeframe", "M5"},
      {"backtest_timeout", "900"},  {"opt_log_dir", "/tmp"},     {"opt_min_agents", "1"},
      {"reports_dir", "reports"},   {"backtest_login", ""},      {"backtest_server", ""},
      {"project_dir", ""},          {"indicators_dir", ""},      {"scripts_dir", ""},
      {"no_such_key", ""},          {"DISPLAY_MODE", ""},
  };
  for (const auto& [key, value] : defaults) EXPECT_EQ(empty.get(key), value) << key;

  Config c = Config::parse(
      "display_mode:\nbacktest_deposit: 0042\nreports_dir: reports2\nbacktest_timeout: 5\n"
      "indicators_dir: /ind\nproject_dir: /p\n");
  // Set to nothing is still set: the empty value wins over the default "auto".
  EXPECT_EQ(c.get("display_mode"), "");
  // The number was parsed and is written back as decimal text, so 0042 turns into 42.
  EXPECT_EQ(c.get("backtest_deposit"), "42");
  EXPECT_EQ(c.get("reports_dir"), "reports2");
  EXPECT_EQ(c.get("backtest_timeout"), "5");
  EXPECT_EQ(c.get("project_dir"), "/p");
  // The accessor does not know these two keys, set or not.
  EXPECT_EQ(c.get("indicators_dir"), "");
}

// ---- folder rules -----------------------------------------------------------

struct FolderCase {
  const char* what;
  // None means the variable is not set. An empty string means it is set but empty, which is a
  // different case with its own row.
  std::optional<std::string> pellox_home;
  // None stands for an executable whose folder cannot be found out.
  std::optional<std::string> binary_dir;
  // These paths are the only files that exist in the case.
  std::set<std::string> existing;
  // None stands for a build that has no fallback folder.
  std::optional<std::string> fallback;
  std::string config_path;
  std::string data_dir;
};

// PELLOX_HOME decides both results whenever it is set, whether or not a file is there. Otherwise
// the executable's folder gives the config path if it is no system bin or already holds the file.
// For a system bin without one, the per-user file comes next, then the fallback file, and with no
// file anywhere the per-user path is used. The data folder is stricter: it is the executable's
// folder only if that is no system bin and has the file, and the per-user folder otherwise.
TEST(ConfigFolders, ConfigPathAndDataFolderRules) {
  const std::string user = "/home/u/.config/pellonex";
  const std::string user_file = user + "/config/pellonex.yaml";
  const std::optional<std::string> fb = "/src";
  const std::string fb_file = "/src/config/pellonex.yaml";
  // System bins are recognised by the start of the text, not by whole path parts: /usr/binaries
  // begins with /usr/bin and /bin2 with /bin, so both count, while /usr/sbin does not. An empty
  // PELLOX_HOME must give "config/pellonex.yaml" without a leading slash, which would make it a
  // path from the root.
  const FolderCase cases[] = {
      {"PELLOX_HOME without a file", "/h", "/opt/p", {}, fb, "/h/config/pellonex.yaml", "/h"},
      {"PELLOX_HOME wins over files elsewhere", "/h", "/opt/p", {"/opt/p/config/pellonex.yaml", user_file}, fb,
       "/h/config/pellonex.yaml", "/h"},
      {"empty PELLOX_HOME is relative", "", "/opt/p", {}, fb, "config/pellonex.yaml", ""},
      {"system bin, no file anywhere", std::nullopt, "/usr/local/bin", {}, fb, user_file, user},
      {"system bin with its own file", std::nullopt, "/usr/local/bin", {"/usr/local/bin/config/pellonex.yaml"}, fb,
       "/usr/local/bin/config/pellonex.yaml", user},
      {"user folder, no file yet", std::nullopt, "/home/u/tools", {}, fb, "/home/u/tools/config/pellonex.yaml", user},
      {"user folder with its file", std::nullopt, "/home/u/tools", {"/home/u/tools/config/pellonex.yaml"}, fb,
       "/home/u/tools/config/pellonex.yaml", "/home/u/tools"},
      {"system bin, per-user file", std::nullopt, "/usr/bin", {user_file, fb_file}, fb, user_file, user},
      {"system bin, only the fallback file", std::nullopt, "/usr/bin", {fb_file}, fb, fb_file, user},
      {"own folder claims before the fallback", std::nullopt, "/opt/p", {fb_file}, fb,
       "/opt/p/config/pellonex.yaml", user},
      {"unknown executable, fallback file", std::nullopt, std::nullopt, {fb_file}, fb, fb_file, user},
      {"unknown executable, nothing", std::nullopt, std::nullopt, {}, fb, user_file, user},
      {"build without a fallback", std::nullopt, "/bin", {fb_file}, std::nullopt, user_file, user},
      {"text prefix: /usr/binaries is a system bin", std::nullopt, "/usr/binaries", {}, fb, user_file, user},
      {"text prefix: /bin2 is a system bin", std::nullopt, "/bin2", {}, fb, user_file, user},
      {"/usr/sbin is not", std::nullopt, "/usr/sbin", {}, fb, "/usr/sbin/config/pellonex.yaml", user},
      {"/opt/homebrew/bin is not", std::nullopt, "/opt/homebrew/bin", {"/opt/homebrew/bin/config/pellonex.yaml"}, fb,
       "/opt/homebrew/bin/config/pellonex.yaml", "/opt/homebrew/bin"},
  };
  for (const auto& c : cases) {
    FolderEnvironment env;
    env.pellox_home = c.pellox_home;
    env.binary_dir = c.binary_dir;
    env.standard_config_dir = user;
    env.fallback_dir = c.fallback;
    // The lambda refers to the current case, which is fine because env lives no longer than this
    // pass of the loop.
    env.exists = [&](const std::string& p) { return c.existing.count(p) > 0; };
    // Both functions get the same environment, since their answers may differ: a file beside an
    // executable in /usr/local/bin is used as the config, yet data still goes to the per-user
    // folder.
    EXPECT_EQ(Config::writable_config_path(env), c.config_path) << c.what;
    EXPECT_EQ(Config::installation_dir(env), c.data_dir) << c.what;
  }
}

TEST(ConfigFolders, EnvironmentAsTheProgramSeesIt) {
  {
    ScopedEnv home("PELLOX_HOME", "/some/where");
    EXPECT_EQ(FolderEnvironment::current().pellox_home, "/some/where");
    EXPECT_EQ(Config::writable_config_path(), "/some/where/config/pellonex.yaml");
    EXPECT_EQ(Config::installation_dir(), "/some/where");
  }
  {
    // A value that is not valid UTF-8 is treated as if the variable were not set.
    ScopedEnv home("PELLOX_HOME", "/bad\xff");
    EXPECT_EQ(FolderEnvironment::current().pellox_home, std::nullopt);
  }
  {
    ScopedEnv home("HOME", "/home/tester");
    EXPECT_EQ(Config::home_dir(), "/home/tester");
    EXPECT_EQ(Config::standard_config_dir(), "/home/tester/.config/pellonex");
  }
  {
    // An empty HOME counts as missing. The home folder then comes from the user's password entry.
    ScopedEnv home("HOME", "");
    struct passwd* pw = ::getpwuid(::getuid());
    // The entry may be absent, and its folder null or empty, so each is tested before it is used.
    // The last resort is the current folder.
    std::string expected = pw && pw->pw_dir && *pw->pw_dir ? pw->pw_dir : ".";
    EXPECT_EQ(Config::home_dir(), expected);
  }
  // The build-time fallback folder is the one above the sources.
  EXPECT_EQ(FolderEnvironment::current().fallback_dir, path_parent(PELLONEX_SOURCE_DIR));
}

TEST(ConfigFolders, ReportsAndChartFolders) {
  ScopedEnv home("PELLOX_HOME", "/data");
  ScopedEnv tmp("TMPDIR", "/scratch");
  EXPECT_EQ(Config{}.reports_dir_path(), "/data/reports");
  // A relative setting does not move the folder: reports2 still gives /data/reports, although
  // Config::get returns "reports2" for it. Only the absolute path in the next check is taken as it
  // stands.
  EXPECT_EQ(Config::parse("reports_dir: reports2").reports_dir_path(), "/data/reports");
  EXPECT_EQ(Config::parse("reports_dir: /data/reports2").reports_dir_path(), "/data/reports2");
  // Charts go below TMPDIR, not below the data folder, in a subfolder named after the argument.
  EXPECT_EQ(Config::charts_temp_dir("20260105_093012_EA_EURUSD_M5_0"),
            "/scratch/pellonex/charts/20260105_093012_EA_EURUSD_M5_0");
  {
    // With an empty data folder the result is the relative "reports"; joining with a slash would
    // wrongly point at the root.
    ScopedEnv empty_home("PELLOX_HOME", "");
    EXPECT_EQ(Config{}.reports_dir_path(), "reports");
  }
}

// ---- loading ------------------------------------------------------------------

TEST(ConfigLoad, ReadsTheFileThatTheRulesName) {
  // The folder is created before the variable that names it, and so is destroyed after it.
  TempDir dir;
  ScopedEnv home("PELLOX_HOME", dir.path());
  dir.write("config/pellonex.yaml", "backtest_symbol: GBPUSD\nbacktest_timeout: 60\n");
  Config c = Config::load();
  EXPECT_EQ(c.backtest_symbol, "GBPUSD");
  EXPECT_EQ(c.backtest_timeout, 60u);
}

TEST(ConfigLoad, AFileThatIsNotUtf8FailsToLoad) {
  TempDir dir;
  ScopedEnv home("PELLOX_HOME", dir.path());
  // The second text holds zero bytes, so its length of 6 is given; without it the string would end
  // after three bytes. The literal is split because \xfe followed by b would be read as one longer
  // hex escape.
  for (std::string bytes : {std::string("backtest_symbol: \xff\n"), std::string("\xff\xfe" "b\0a\0", 6)}) {
    dir.write("config/pellonex.yaml", bytes);
    try {
      (void)Config::load();
      // Reached only if load() did not throw. The failure is not fatal, so the second byte
      // sequence is tried as well.
      ADD_FAILURE() << "loaded";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "stream did not contain valid UTF-8");
    }
  }
}

}  // namespace
}  // namespace pellonex
