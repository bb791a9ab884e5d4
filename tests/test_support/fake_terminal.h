// A MetaTrader 5 installation for tests: a Wine prefix in a scratch folder
// with the terminal's layout, driven by the stand-ins in tests/fakes (a
// fake `wine` that plays terminal64.exe and MetaEditor64.exe, and fake
// `pgrep`/`pkill` that see only the fake terminals of this prefix).
//
//   FakeTerminal t;                          // or FakeTerminal t({.app_wine = true});
//   t.set_mode("report").set_report_fixture(path);
//   Config config = t.config();              // wine_executable, terminal_dir, ...
//   auto cmd = pipeline::build_wine_launch(*config.wine_executable, t.prefix(), t.temp_dir());
//   cmd.env.insert(cmd.env.end(), t.env().begin(), t.env().end());
//   pipeline::start_launch(cmd);
//   t.wait_for_file(t.report_path(id));
//
// For the built server, put fakes_dir() first on its PATH and t.env() in its
// environment. The destructor stops whatever fake terminal of this prefix
// still runs, and removes the folder.
#pragma once

#include "models/config.h"
#include "pipeline/terminal_process.h"
#include "test_support/fake_prefix.h"
#include "test_support/scratch_dir.h"

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pellonex::testing {

// tests/fakes and the stand-ins in it.
std::string fakes_dir();
std::string fake_wine_path();
std::string fake_pgrep_path();
std::string fake_pkill_path();

struct FakeTerminalOptions {
  // Use a copy of the fake wine at
  // <root>/MetaTrader 5.app/Contents/SharedSupport/wine/bin/wine64, so the
  // application's script launch is taken.
  bool app_wine = false;
  // Written to config/common.ini (UTF-16LE with FF FE) when both are set.
  std::string login = "51234567";
  std::string server = "Broker-Demo";
  // Given local history (Bases/<server>/history/<symbol>/<year>.hcc).
  std::vector<std::string> symbols = {"EURUSD", "XAUUSD"};
  // Name of the prefix folder inside the scratch folder (tests of quoting
  // give it quotes, blanks and shell syntax).
  std::string prefix_name = "prefix";
};

// One call of the fake wine, as it recorded it.
struct WineCall {
  std::string wine;     // the wine path it was started as
  std::string program;  // the Windows program
  std::vector<std::string> args;
  std::map<std::string, std::string> env;  // WINEPREFIX, WINEDEBUG, DYLD_FALLBACK_LIBRARY_PATH ("<unset>")
  std::string cwd;
};

class FakeTerminal {
 public:
  explicit FakeTerminal(FakeTerminalOptions options = {});
  ~FakeTerminal();
  FakeTerminal(const FakeTerminal&) = delete;
  FakeTerminal& operator=(const FakeTerminal&) = delete;

  const std::string& root() const { return dir_.path(); }
  // The prefix and terminal layout with its folders, common.ini and history.
  const FakePrefix& layout() const { return layout_; }
  const std::string& prefix() const { return layout_.prefix(); }  // root/prefix (holds drive_c)
  // prefix/drive_c/Program Files/MetaTrader 5
  const std::string& terminal_dir() const { return layout_.terminal_dir(); }
  std::string experts_dir() const { return layout_.experts_dir(); }  // terminal_dir/MQL5/Experts
  std::string reports_dir() const;   // terminal_dir/reports
  std::string tester_ini_path() const;  // prefix/drive_c/backtest_config.ini
  std::string state_dir() const;     // where the fakes record calls and pids
  std::string temp_dir() const;      // a private stand-in for the system temporary folder
  const std::string& wine_executable() const { return wine_; }

  // A configuration naming this installation (terminal, experts, indicators,
  // scripts, tester profiles and cache folders, wine_executable).
  Config config() const;
  // The environment the fakes need (the state folder and the behaviour
  // chosen below); add it to a launch command or a child's environment.
  std::vector<std::pair<std::string, std::string>> env() const;
  // Process control through the fake pgrep/pkill, with a short pause.
  pipeline::ProcessControl process_control(std::chrono::milliseconds settle = std::chrono::milliseconds(0)) const;

  // Behaviour of the fake terminal (see tests/fakes/README.md).
  FakeTerminal& set_mode(std::string_view mode);  // report | late | no_report | hang
  FakeTerminal& set_report_fixture(std::string_view path);
  FakeTerminal& set_report_extension(std::string_view ext);  // ".htm" (default), ".htm.xml", ".html"
  FakeTerminal& set_delay_seconds(int seconds);
  FakeTerminal& set_linger_seconds(int seconds);
  FakeTerminal& set_charts(std::string_view suffixes);  // space-separated, "" for none
  FakeTerminal& set(std::string_view key, std::string_view value);
  // From now on the fake terminal waits at its gate (before its report, or
  // in the pause of a write mode) until open_gate() is called.
  FakeTerminal& close_gate();
  void open_gate() const;

  // Writes an expert source (in its own folder when `own_folder`) and
  // returns its path.
  std::string add_expert(std::string_view name, std::string_view source, bool own_folder = false) const;
  void write_common_ini(std::string_view login, std::string_view server) const;
  void add_history(std::string_view server, std::string_view symbol) const;

  std::string report_path(std::string_view report_id, std::string_view ext = ".htm") const;
  std::vector<WineCall> wine_calls() const;
  // What the fake terminal last loaded as the .set file its tester INI
  // named; none when that file was missing (or no INI named one).
  std::optional<std::string> loaded_set_file() const;
  // Lines the fake pgrep / pkill logged ("pkill -KILL -f wineserver").
  std::vector<std::string> tool_calls(std::string_view tool) const;
  // Pids of the fake MetaEditors started for this prefix, in start order.
  std::vector<int> metaeditor_pids() const;
  // Pids of fake terminals of this prefix that still run.
  std::vector<int> running_terminals() const;
  // Stops them (they are this test's own processes).
  void stop_all() const;

  // Polls until the file exists; false after `limit`.
  static bool wait_for_file(const std::string& path, std::chrono::milliseconds limit = std::chrono::seconds(10));
  bool wait_until_stopped(std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  ScratchDir dir_{"fake-mt5"};
  FakePrefix layout_;
  std::string wine_;
  std::map<std::string, std::string> behaviour_;
};

}  // namespace pellonex::testing
