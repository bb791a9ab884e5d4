// The Wine rules: the prefix above a terminal folder and the quoting of the
// values a generated launch or compile script holds.
#include "wine/wine.h"

#include "support/process.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pellonex {
namespace {

TEST(WinePrefixOf, CutsThreeComponentsOff) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"/Users/me/.wine/drive_c/Program Files/MetaTrader 5", "/Users/me/.wine"},
      {"/Users/me/.wine/drive_c/Program Files/MetaTrader 5/", "/Users/me/.wine"},
      {"/x/drive_c/Program Files/MetaTrader 5", "/x"},
      {"/drive_c/Program Files/MetaTrader 5", "/"},
      {"drive_c/Program Files/MetaTrader 5", ""},
      {"px/drive_c/Program Files/MetaTrader 5", "px"},
      {"/a/b", std::nullopt},
      {"Program Files/MetaTrader 5", std::nullopt},
      {"MetaTrader 5", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [terminal, prefix] : cases) EXPECT_EQ(wine_prefix_of(terminal), prefix) << terminal;
}

TEST(ShellQuote, EveryValueIsOneWord) {
  EXPECT_EQ(shell_quote("plain"), "'plain'");
  EXPECT_EQ(shell_quote("it's"), "'it'\\''s'");
  EXPECT_EQ(shell_quote(""), "''");
  // What the shell reads back is the value itself.
  for (std::string value : {"a b", "it's $(echo no); `echo no` \"x\" \\ ; & | > <", "'", "''", "\n;\t*?"}) {
    auto r = run_capture({"/bin/sh", "-c", "printf '%s' " + shell_quote(value)});
    EXPECT_EQ(r.out, value);
  }
}

}  // namespace
}  // namespace pellonex
