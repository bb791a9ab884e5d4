#include "test_support/fake_terminal.h"

#include "support/fs.h"
#include "support/paths.h"
#include "support/process.h"
#include "support/text.h"

#include <signal.h>
#include <sys/stat.h>

#include <thread>

namespace pellonex::testing {
namespace {

// Joins from left to right, so {"drive_c", "backtest_config.ini"} on base /p gives
// /p/drive_c/backtest_config.ini.
std::string join_all(std::string base, std::initializer_list<std::string_view> parts) {
  for (auto p : parts) base = path_join(base, p);
  return base;
}

}  // namespace

std::string fakes_dir() { return PELLONEX_FAKES_DIR; }
std::string fake_wine_path() { return path_join(fakes_dir(), "wine"); }
std::string fake_pgrep_path() { return path_join(fakes_dir(), "pgrep"); }
std::string fake_pkill_path() { return path_join(fakes_dir(), "pkill"); }

// layout_ is built from dir_.path(), so dir_ has to stay declared before layout_ in the class:
// members are initialised in declaration order.
FakeTerminal::FakeTerminal(FakeTerminalOptions options) : layout_(dir_.path(), options.prefix_name) {
  for (const char* sub : {"reports", "MQL5/Include", "Tester/cache", "logs"}) create_dir_all(path_join(terminal_dir(), sub));
  write_file(path_join(terminal_dir(), "terminal64.exe"), "fake terminal\n");
  write_file(path_join(terminal_dir(), "metaeditor64.exe"), "fake metaeditor\n");
  create_dir_all(state_dir());
  create_dir_all(temp_dir());
  if (!options.login.empty() && !options.server.empty()) write_common_ini(options.login, options.server);
  for (const auto& symbol : options.symbols) add_history(options.server, symbol);

  if (options.app_wine) {
    wine_ = join_all(root(), {"MetaTrader 5.app", "Contents", "SharedSupport", "wine", "bin", "wine64"});
    // The copy needs its folder first; the dereference relies on the path just joined having a
    // parent.
    create_dir_all(*path_parent(wine_));
    copy_file(fake_wine_path(), wine_);
    ::chmod(wine_.c_str(), 0755);
  } else {
    wine_ = fake_wine_path();
  }
}

// The body runs before the members are destroyed, so the state folder that the fake pgrep needs is
// still there.
FakeTerminal::~FakeTerminal() {
  stop_all();
}

std::string FakeTerminal::reports_dir() const { return path_join(terminal_dir(), "reports"); }
std::string FakeTerminal::tester_ini_path() const { return join_all(prefix(), {"drive_c", "backtest_config.ini"}); }
std::string FakeTerminal::state_dir() const { return path_join(root(), "state"); }
std::string FakeTerminal::temp_dir() const { return path_join(root(), "tmp"); }

Config FakeTerminal::config() const {
  Config c = layout_.config();
  c.wine_executable = wine_;
  // The tester's cache folder itself, which the cache tools list and clear.
  c.tester_cache_dir = join_all(terminal_dir(), {"Tester", "cache"});
  return c;
}

std::vector<std::pair<std::string, std::string>> FakeTerminal::env() const {
  std::vector<std::pair<std::string, std::string>> out{{"FAKE_MT5_STATE_DIR", state_dir()}};
  for (const auto& kv : behaviour_) out.push_back(kv);
  return out;
}

// Passes the state folder but none of the behaviour settings, so changes made through set() do not
// affect these calls.
pipeline::ProcessControl FakeTerminal::process_control(std::chrono::milliseconds settle) const {
  pipeline::ProcessControl control;
  control.pgrep = fake_pgrep_path();
  control.pkill = fake_pkill_path();
  control.env = {{"FAKE_MT5_STATE_DIR", state_dir()}};
  control.settle = settle;
  return control;
}

// A second call with the same key replaces the earlier value.
FakeTerminal& FakeTerminal::set(std::string_view key, std::string_view value) {
  behaviour_[std::string(key)] = std::string(value);
  return *this;
}
FakeTerminal& FakeTerminal::close_gate() {
  const std::string gate = path_join(root(), "gate");
  // The gate is shut while its file is absent, so one left by an earlier open_gate() has to go
  // before the next launch.
  if (path_exists(gate)) remove_file(gate);
  return set("FAKE_MT5_GATE", gate);
}

void FakeTerminal::open_gate() const { write_file(path_join(root(), "gate"), ""); }

FakeTerminal& FakeTerminal::set_mode(std::string_view mode) { return set("FAKE_MT5_MODE", mode); }
FakeTerminal& FakeTerminal::set_report_fixture(std::string_view path) { return set("FAKE_MT5_REPORT_FIXTURE", path); }
FakeTerminal& FakeTerminal::set_report_extension(std::string_view ext) { return set("FAKE_MT5_REPORT_EXT", ext); }
FakeTerminal& FakeTerminal::set_delay_seconds(int s) { return set("FAKE_MT5_DELAY", std::to_string(s)); }
FakeTerminal& FakeTerminal::set_linger_seconds(int s) { return set("FAKE_MT5_LINGER", std::to_string(s)); }
FakeTerminal& FakeTerminal::set_charts(std::string_view suffixes) { return set("FAKE_MT5_CHARTS", suffixes); }

// With name "Trend", own_folder gives Experts/Trend/Trend.mq5, otherwise Experts/Trend.mq5.
std::string FakeTerminal::add_expert(std::string_view name, std::string_view source, bool own_folder) const {
  const std::string n(name);
  std::string path = own_folder ? join_all(experts_dir(), {n, n + ".mq5"}) : path_join(experts_dir(), n + ".mq5");
  put_file(path, source);
  return path;
}

void FakeTerminal::write_common_ini(std::string_view login, std::string_view server) const {
  layout_.write_common_ini(login, server);
}

void FakeTerminal::add_history(std::string_view server, std::string_view symbol) const {
  layout_.add_history(server, symbol);
}

// The extension carries its own dot: "r1" and ".htm" give reports/r1.htm.
std::string FakeTerminal::report_path(std::string_view report_id, std::string_view ext) const {
  return path_join(reports_dir(), std::string(report_id) + std::string(ext));
}

std::vector<WineCall> FakeTerminal::wine_calls() const {
  std::vector<WineCall> calls;
  auto text = try_read_file(path_join(state_dir(), "wine_calls.log"));
  if (!text) return calls;
  for (std::string_view line : lines(*text)) {
    // A "call" line starts a new record, and the key=value lines after it fill that record until
    // the next "call".
    if (line == "call") {
      calls.emplace_back();
      continue;
    }
    // Lines ahead of the first "call" have no record to go to; skipping them also keeps
    // calls.back() below valid.
    if (calls.empty() || line == "end") continue;
    // Splits at the first '=' only, so "arg=/config:a=b" gives key "arg" and value "/config:a=b".
    // Repeated "arg" lines keep their order, and a key not named below is stored as an environment
    // variable.
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string key(line.substr(0, eq)), value(line.substr(eq + 1));
    WineCall& c = calls.back();
    if (key == "wine")
      c.wine = value;
    else if (key == "program")
      c.program = value;
    else if (key == "arg")
      c.args.push_back(value);
    else if (key == "cwd")
      c.cwd = value;
    else
      c.env[key] = value;
  }
  return calls;
}

// An empty optional means the file is absent, while an empty string means it was there with no
// content.
std::optional<std::string> FakeTerminal::loaded_set_file() const {
  return try_read_file(path_join(state_dir(), "expert_parameters.set"));
}

std::vector<std::string> FakeTerminal::tool_calls(std::string_view tool) const {
  std::vector<std::string> out;
  auto text = try_read_file(path_join(state_dir(), std::string(tool) + ".log"));
  if (text)
    for (std::string_view line : lines(*text)) out.emplace_back(line);
  return out;
}

std::vector<int> FakeTerminal::metaeditor_pids() const {
  std::vector<int> pids;
  if (auto text = try_read_file(path_join(state_dir(), "metaeditor_pids")))
    for (std::string_view piece : split_whitespace(*text)) pids.push_back(std::stoi(std::string(piece)));
  return pids;
}

std::vector<int> FakeTerminal::running_terminals() const {
  // Asked through the fake pgrep itself, which checks each recorded pid.
  ProcessOptions options;
  options.env = {{"FAKE_MT5_STATE_DIR", state_dir()}};
  std::vector<int> pids;
  // With -f the pattern "." is meant to match any command line, leaving the choice of processes to
  // the pids recorded in the state folder. The exit status is not looked at: no output simply
  // gives no pids.
  auto r = run_capture({fake_pgrep_path(), "-f", "."}, options);
  for (std::string_view piece : split_whitespace(r.out)) pids.push_back(std::stoi(std::string(piece)));
  return pids;
}

// Sends the signal and returns at once; a caller that needs the processes gone follows it with
// wait_until_stopped().
void FakeTerminal::stop_all() const {
  for (int pid : running_terminals()) ::kill(pid, SIGKILL);
}

// The file is checked before the clock, so one that already exists gives true even with a zero
// limit. Existence is all that is tested: the writer may not have finished the content.
bool FakeTerminal::wait_for_file(const std::string& path, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!path_exists(path)) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

bool FakeTerminal::wait_until_stopped(std::chrono::milliseconds limit) const {
  auto until = std::chrono::steady_clock::now() + limit;
  // Each poll starts a fake pgrep process, and the limit is checked only between polls, so the
  // wait can run somewhat past it.
  while (!running_terminals().empty()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace pellonex::testing
