// Which command lines of "ps aux" run the terminal or MetaEditor itself.
#include "diagnostics/terminal_processes.h"

#include "support/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pellonex::diagnostics {
namespace {

// Each command: whether it runs the terminal, MetaEditor or the application
// (what kill_mt5_process stops), and whether it runs the terminal itself
// (what check_mt5_process counts as an instance).
struct CommandCase {
  std::string command;
  bool program;
  bool terminal;
};

TEST(RunsTerminalProgram, TheProgramNotTheArguments) {
  const std::vector<CommandCase> cases = {
      // The terminal and MetaEditor as Wine shows them, under a loader or not.
      {"C:\\Program Files\\MetaTrader 5\\terminal64.exe /portable", true, true},
      {"C:\\Program Files\\MetaTrader 5\\MetaEditor64.exe /compile:C:\\x.mq5 /log", true, false},
      {"c:/program files/metatrader 5/TERMINAL64.EXE", true, true},
      {"terminal64.exe /config:C:\\backtest_config.ini", true, true},
      {"wine terminal64.exe", true, true},
      {"/usr/local/bin/wine64 /Users/me/.wine/drive_c/Program Files/MetaTrader 5/terminal64.exe /portable", true, true},
      {"/Applications/MetaTrader 5.app/Contents/SharedSupport/wine/bin/wine64-preloader "
       "C:\\Program Files\\MetaTrader 5\\terminal64.exe",
       true, true},
      {"/Applications/CrossOver.app/Contents/SharedSupport/CrossOver/lib/wine/wineloader "
       "C:\\Program Files\\Broker Terminal\\metaeditor64.exe",
       true, false},
      // The MetaTrader 5 application itself.
      {"/Applications/MetaTrader 5.app/Contents/MacOS/MetaTrader 5", true, false},
      // Programs that only name the terminal in their arguments.
      {"/usr/bin/vim C:\\Program Files\\MetaTrader 5\\terminal64.exe", false, false},
      {"vim terminal64.exe", false, false},
      {"tail -f /Users/me/MetaTrader 5/logs/20240102.log", false, false},
      {"grep terminal64", false, false},
      {"pgrep -f terminal64.exe", false, false},
      {"/bin/sh /tmp/mt5_backtest_launch.sh", false, false},
      {"sh -c wine terminal64.exe", false, false},
      {"wine wine terminal64.exe", false, false},
      {"/usr/local/bin/wine64 --version terminal64.exe", false, false},
      // Other programs of the installation, and near names.
      {"/Applications/MetaTrader 5.app/Contents/SharedSupport/wine/bin/wineserver", false, false},
      {"wineserver terminal64.exe", false, false},
      {"C:\\Program Files\\MetaTrader 5\\metatester64.exe", false, false},
      {"C:\\Tools\\myterminal64.exe", false, false},
      {"C:\\Program Files\\MetaTrader 5\\terminal64.exe.bak", false, false},
      // Wine's own Windows services beside the terminal.
      {"C:\\windows\\system32\\services.exe", false, false},
      {"/Applications/MetaTrader 5.app/Contents/SharedSupport/wine/bin/wine64-preloader "
       "C:\\windows\\system32\\winedevice.exe",
       false, false},
      {"C:\\windows\\system32\\explorer.exe /desktop", false, false},
      {"wine", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(runs_terminal_program(split_whitespace(c.command)), c.program) << c.command;
    EXPECT_EQ(runs_terminal(split_whitespace(c.command)), c.terminal) << c.command;
  }
}

}  // namespace
}  // namespace pellonex::diagnostics
