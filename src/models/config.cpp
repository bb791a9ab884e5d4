/*
 * Reads a file of "key: value" lines into a record of optional settings and decides where that
 * file and the program's folders lie. Loading first settles the path, then either parses the file
 * there or hands the same path to first-run discovery. A setting missing from the file stays unset
 * in the record; the fixed defaults come in only through the by-name accessor. The folder rules
 * work on a FolderEnvironment, and their overloads without an argument gather a fresh one from the
 * process on every call.
 */
#include "models/config.h"

#include "models/discovery.h"
#include "models/os_info.h"
#include "support/error.h"
#include "support/fs.h"
#include "support/numbers.h"
#include "support/paths.h"
#include "support/text.h"

#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <map>

namespace pellonex {
namespace {

// Removes every leading and trailing q, not one matched pair, so a quote on one side only goes as
// well.
std::string_view strip_quotes(std::string_view v, char q) {
  while (!v.empty() && v.front() == q) v.remove_prefix(1);
  while (!v.empty() && v.back() == q) v.remove_suffix(1);
  return v;
}

// Unset and not valid UTF-8 both give none, while a variable set to nothing gives an empty text,
// which callers see as set.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string s = v;
  if (!is_valid_utf8(s)) return std::nullopt;
  return s;
}


std::string config_file_of(const std::string& dir) { return path_join(path_join(dir, "config"), "pellonex.yaml"); }

template <typename T>
std::string number_or(const std::optional<T>& v, const char* fallback) {
  return v ? std::to_string(*v) : fallback;
}

}  // namespace

Config Config::parse(std::string_view text) {
  // std::less<> lets the lookups below search by a plain C string without building a std::string
  // key.
  std::map<std::string, std::string, std::less<>> pairs;
  for (std::string_view raw : lines(text)) {
    std::string_view line = trim(raw);
    if (line.empty() || line.front() == '#') continue;
    // Only the first colon separates, so "terminal_dir: C:/MT" gives the value "C:/MT" with its
    // own colon kept. A line without a colon is skipped, not refused.
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view key = trim(line.substr(0, colon));
    std::string_view value = trim(line.substr(colon + 1));
    // Double quotes go first, then single ones. A value written "'a'" therefore becomes a, while
    // '"a"' loses only its outer single quotes and keeps the double ones.
    value = strip_quotes(strip_quotes(value, '"'), '\'');
    // Tested after the quotes are gone, so a quoted "null" is skipped too. Skipping stores
    // nothing, so a value given earlier for the same key stays; otherwise the last line for a key
    // wins.
    if (value == "~" || value == "null") continue;
    pairs[std::string(key)] = std::string(value);
  }
  auto text_of = [&](const char* key) -> std::optional<std::string> {
    auto it = pairs.find(key);
    if (it == pairs.end()) return std::nullopt;
    return it->second;
  };
  auto number_of = [&](const char* key) -> std::optional<std::uint32_t> {
    auto it = pairs.find(key);
    // A leading minus gives none before parse_u32 is asked, so "-5" reads as a missing setting,
    // not as an error.
    if (it == pairs.end() || (!it->second.empty() && it->second[0] == '-')) return std::nullopt;
    return parse_u32(it->second);
  };
  Config c;
  c.wine_executable = text_of("wine_executable");
  c.terminal_dir = text_of("terminal_dir");
  c.experts_dir = text_of("experts_dir");
  c.indicators_dir = text_of("indicators_dir");
  c.scripts_dir = text_of("scripts_dir");
  c.tester_profiles_dir = text_of("tester_profiles_dir");
  c.tester_cache_dir = text_of("tester_cache_dir");
  c.display_mode = text_of("display_mode");
  c.backtest_symbol = text_of("backtest_symbol");
  c.backtest_deposit = number_of("backtest_deposit");
  c.backtest_currency = text_of("backtest_currency");
  c.backtest_leverage = number_of("backtest_leverage");
  c.backtest_model = number_of("backtest_model");
  c.backtest_timeframe = text_of("backtest_timeframe");
  c.backtest_timeout = number_of("backtest_timeout");
  c.opt_log_dir = text_of("opt_log_dir");
  c.opt_min_agents = number_of("opt_min_agents");
  c.reports_dir = text_of("reports_dir");
  c.backtest_login = text_of("backtest_login");
  c.backtest_server = text_of("backtest_server");
  c.project_dir = text_of("project_dir");
  return c;
}

Config Config::load() {
  std::string path = writable_config_path();
  // Discovery gets the very path just tested, and its result is returned directly, without parsing
  // the file it writes.
  if (!path_exists(path)) return run_first_run_discovery(path);
  return parse(read_utf8_file(path));
}

// The by-name accessor knows nineteen of the twenty-one keys: indicators_dir
// and scripts_dir, like any unknown name, give the empty text.
std::string Config::get(std::string_view key) const {
  // The fallback replaces an unset field only: a setting present but empty comes back empty. Code
  // that reads the field itself sees none where this accessor gives the default, such as "M5" for
  // backtest_timeframe.
  auto text = [](const std::optional<std::string>& v, const char* fallback) { return v ? *v : std::string(fallback); };
  if (key == "wine_executable") return text(wine_executable, "");
  if (key == "terminal_dir") return text(terminal_dir, "");
  if (key == "experts_dir") return text(experts_dir, "");
  if (key == "tester_profiles_dir") return text(tester_profiles_dir, "");
  if (key == "tester_cache_dir") return text(tester_cache_dir, "");
  if (key == "display_mode") return text(display_mode, "auto");
  if (key == "backtest_symbol") return text(backtest_symbol, "");
  if (key == "backtest_deposit") return number_or(backtest_deposit, "10000");
  if (key == "backtest_currency") return text(backtest_currency, "USD");
  if (key == "backtest_leverage") return number_or(backtest_leverage, "500");
  if (key == "backtest_model") return number_or(backtest_model, "0");
  if (key == "backtest_timeframe") return text(backtest_timeframe, "M5");
  if (key == "backtest_timeout") return number_or(backtest_timeout, "900");
  if (key == "opt_log_dir") return text(opt_log_dir, "/tmp");
  if (key == "opt_min_agents") return number_or(opt_min_agents, "1");
  if (key == "reports_dir") return text(reports_dir, "reports");
  if (key == "backtest_login") return text(backtest_login, "");
  if (key == "backtest_server") return text(backtest_server, "");
  if (key == "project_dir") return text(project_dir, "");
  return "";
}

std::string Config::home_dir() {
  // A path needs no particular encoding, so HOME counts whatever its bytes.
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  // getpwuid returns a pointer to storage that a later call may overwrite; the return copies the
  // path into a string at once.
  if (struct passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
  return ".";
}

std::string Config::standard_config_dir() { return path_join(path_join(home_dir(), ".config"), "pellonex"); }

std::optional<std::string> Config::binary_dir() {
  std::optional<std::string> exe = executable_path();
  if (!exe) return std::nullopt;
  return path_parent(*exe);
}

FolderEnvironment FolderEnvironment::current() {
  FolderEnvironment env;
  env.pellox_home = env_text("PELLOX_HOME");
  env.binary_dir = Config::binary_dir();
  env.standard_config_dir = Config::standard_config_dir();
#ifdef PELLONEX_FALLBACK_DIR
  env.fallback_dir = PELLONEX_FALLBACK_DIR;
#endif
  // The file test is a member so that the folder rules can run against a made-up file system.
  env.exists = [](const std::string& p) { return path_exists(p); };
  return env;
}

bool Config::is_system_bin_dir(std::string_view dir) {
  std::string text = utf8_lossy(dir);
  return starts_with(text, "/usr/local/bin") || starts_with(text, "/usr/bin") || starts_with(text, "/bin");
}

std::string Config::writable_config_path() { return writable_config_path(FolderEnvironment::current()); }

std::string Config::installation_dir() { return installation_dir(FolderEnvironment::current()); }

// The first rule that fits wins, and PELLOX_HOME wins without any look at the disk. The result may
// name a file that does not exist yet, which is how Config::load learns that discovery must run.
std::string Config::writable_config_path(const FolderEnvironment& env) {
  if (env.pellox_home) return config_file_of(*env.pellox_home);
  const auto& bin = env.binary_dir;
  // This comes before the system-folder test, so a configuration that already exists beside an
  // executable in /usr/bin is still used.
  if (bin && env.exists(config_file_of(*bin))) return config_file_of(*bin);
  // A copy kept in a folder of its own keeps its configuration beside it,
  // even before first-run discovery has written it.
  if (bin && !is_system_bin_dir(*bin)) return config_file_of(*bin);
  std::string user = config_file_of(env.standard_config_dir);
  if (env.exists(user)) return user;
  if (env.fallback_dir) {
    if (std::string fallback = config_file_of(*env.fallback_dir); env.exists(fallback)) return fallback;
  }
  // With neither file present the per-user path is the answer, so a new configuration is never
  // placed in the build-time folder.
  return user;
}

// Stricter than writable_config_path: the executable's folder counts only once its configuration
// file exists. For a program in /opt/p without one, the configuration path is
// /opt/p/config/pellonex.yaml, but the installation folder is the standard one until that file is
// written. The build-time folder plays no part here.
std::string Config::installation_dir(const FolderEnvironment& env) {
  if (env.pellox_home) return *env.pellox_home;
  const auto& bin = env.binary_dir;
  if (bin && !is_system_bin_dir(*bin) && env.exists(config_file_of(*bin))) return *bin;
  return env.standard_config_dir;
}

std::string Config::reports_dir_path() const {
  if (reports_dir && is_absolute(*reports_dir)) return *reports_dir;
  return path_join(installation_dir(), "reports");
}

// TMPDIR when it names something (an empty value would turn every chart
// folder into a path relative to the working folder), else the per-user
// temporary folder macOS keeps, else /tmp.
std::string Config::temp_dir() {
  if (const char* t = std::getenv("TMPDIR"); t && *t) return t;
#ifdef __APPLE__
  char buf[PATH_MAX];
  size_t n = ::confstr(_CS_DARWIN_USER_TEMP_DIR, buf, sizeof buf);
  // confstr returns the size it needs, final null included: 0 means no value, and more than the
  // buffer means the text was cut short, so both fall through to /tmp.
  if (n > 0 && n <= sizeof buf) return buf;
#endif
  return "/tmp";
}

// Only builds the path; no folder is created here.
std::string Config::charts_temp_dir(std::string_view name) {
  return path_join(path_join(path_join(temp_dir(), "pellonex"), "charts"), name);
}

}  // namespace pellonex
