// Which command lines of "ps aux" run the terminal or MetaEditor itself.
#include "diagnostics/terminal_processes.h"

#include "support/text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace pellonex::diagnostics {
namespace {

TEST(RunsTerminalProgram, TheProgramNotTheArguments) {
  const std::vector<std::pair<std::string, bool>> cases = {
      // The terminal and MetaEditor as Wine shows them, under a loader or not.
      {"C:\\Program Files\\MetaTrader 5\\terminal64.exe /portable", true},
      {"C:\\Program Files\\MetaTrader 5\\MetaEditor64.exe /compile:C:\\x.mq5 /log", true},
      {"c:/program files/metatrader 5/TERMINAL64.EXE", true},
      {"terminal64.exe /config:C:\\backtest_config.ini", true},
      {"wine terminal64.exe", true},
      {"/usr/local/bin/wine64 /Users/me/.wine/drive_c/Program Files/MetaTrader 5/terminal64.exe /portable", true},
      {"/Applications/MetaTrader 5.app/Contents/SharedSupport/wine/bin/wine64-preloader "
       "C:\\Program Files\\MetaTrader 5\\terminal64.exe",
       true},
      {"/Applications/CrossOver.app/Contents/SharedSupport/CrossOver/lib/wine/wineloader "
       "C:\\Program Files\\Broker Terminal\\metaeditor64.exe",
       true},
      // The MetaTrader 5 application itself.
      {"/Applications/MetaTrader 5.app/Contents/MacOS/MetaTrader 5", true},
      // Programs that only name the terminal in their arguments.
      {"/usr/bin/vim C:\\Program Files\\MetaTrader 5\\terminal64.exe", false},
      {"vim terminal64.exe", false},
      {"tail -f /Users/me/MetaTrader 5/logs/20240102.log", false},
      {"grep terminal64", false},
      {"pgrep -f terminal64.exe", false},
      {"/bin/sh /tmp/mt5_backtest_launch.sh", false},
      {"sh -c wine terminal64.exe", false},
      {"wine wine terminal64.exe", false},
      {"/usr/local/bin/wine64 --version terminal64.exe", false},
      // Other programs of the installation, and near names.
      {"/Applications/MetaTrader 5.app/Contents/SharedSupport/wine/bin/wineserver", false},
      {"wineserver terminal64.exe", false},
      {"C:\\Program Files\\MetaTrader 5\\metatester64.exe", false},
      {"C:\\Tools\\myterminal64.exe", false},
      {"C:\\Program Files\\MetaTrader 5\\terminal64.exe.bak", false},
      {"wine", false},
      {"", false},
  };
  for (const auto& [command, runs] : cases) EXPECT_EQ(runs_terminal_program(split_whitespace(command)), runs) << command;
}

}  // namespace
}  // namespace pellonex::diagnostics
