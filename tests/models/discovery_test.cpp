// First-run discovery over fake home folders: which Wine and which terminal
// folder win, the file written byte for byte, and the file read back.
#include "models/discovery.h"

#include "support/fs.h"
#include "support/paths.h"
#include "test_support/fake_prefix.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

namespace pellonex {
namespace {

using testing::CapturedStderr;
using testing::make_dirs;
using testing::put_file;
using testing::replace_all;
using testing::ScopedEnv;
using testing::ScratchDir;

// Builds fake home folders in scratch directories and checks discovery at three levels: the
// ordered candidate lists, the choice discover_settings makes from them, and Config::load(), which
// also writes the result to a file and reads it back. The layout tests go through HOME and
// PELLOX_HOME, so they see the real machine's Wine places too and may have to skip. The other
// tests mostly hand candidate lists straight to discover_settings, which keeps them independent of
// the machine. The path constants have no leading slash, so that they can be joined to a home, a
// prefix or a bottle.
constexpr const char* kAppPrefix = "Library/Application Support/net.metaquotes.wine.metatrader5";
constexpr const char* kBottles = "Library/Application Support/CrossOver/Bottles";
constexpr const char* kTerminal = "drive_c/Program Files/MetaTrader 5";
constexpr const char* kCrossOverWine = "Applications/CrossOver.app/Contents/SharedSupport/CrossOver/wine/bin/wine64";
constexpr const char* kCrossOverBinWine = "Applications/CrossOver.app/Contents/SharedSupport/CrossOver/bin/wine";

// The Wine places outside the home folder belong to the machine; a machine
// that has one decides the Wine line, so the cases that need none skip there.
bool machine_has_wine() {
  // No candidate under this home can exist, so the prefix alone tells the user's places from the
  // machine's.
  const std::string nowhere = "/nonexistent-home";
  // rfind with position 0 is a starts-with test; a candidate that does not start with the fake
  // home lies outside any home folder.
  for (const std::string& c : wine_candidates(nowhere))
    if (c.rfind(nowhere, 0) != 0 && path_exists(c)) return true;
  return false;
}

// Fixtures carry the placeholder @HOME@ where the scratch home belongs, as that path differs from
// run to run.
std::string fixture(const std::string& name) {
  return read_file(std::string(PELLONEX_FIXTURES_DIR) + "/discovery/" + name);
}

// One fake home: build fills the empty folder it is given, and expected_file names the fixture the
// written file must match. Set needs_no_machine_wine where the expected Wine line holds only if
// the machine has no Wine of its own.
struct Layout {
  const char* name;
  std::function<void(const std::string& home)> build;
  const char* expected_file;
  bool needs_no_machine_wine;
};

// GoogleTest finds this by argument-dependent lookup and prints the layout's name; without it a
// failing case would be shown as raw bytes.
void PrintTo(const Layout& layout, std::ostream* os) { *os << layout.name; }

class DiscoveryLayouts : public ::testing::TestWithParam<Layout> {};

TEST_P(DiscoveryLayouts, WritesTheTemplateAndReadsBackTheSameConfig) {
  const Layout& layout = GetParam();
  if (layout.needs_no_machine_wine && machine_has_wine()) GTEST_SKIP() << "this machine has a Wine of its own";
  ScratchDir scratch;
  const std::string home = scratch / "home";
  // Made here rather than in build, because the NothingInstalled layout creates nothing.
  make_dirs(home);
  layout.build(home);
  // Both variables must be set before the first load, which takes its search root from HOME and
  // the place of its file from PELLOX_HOME.
  ScopedEnv env;
  env.set("HOME", home);
  env.set("PELLOX_HOME", scratch / "pellox");

  CapturedStderr log;
  Config found = Config::load();
  std::string logged = log.finish();

  const std::string config_path = scratch / "pellox/config/pellonex.yaml";
  const std::string written = read_file(config_path);
  // Compared byte for byte, so a change to comments or spacing in the written template needs new
  // fixtures too.
  EXPECT_EQ(written, replace_all(fixture(layout.expected_file), "@HOME@", home));
  // The values returned by discovery and the values parsed from the file must agree, or the first
  // run would behave differently from the next.
  EXPECT_EQ(Config::parse(written), found);
  EXPECT_EQ(Config::load(), found) << "the second load reads the file";
  EXPECT_NE(logged.find(" INFO pellonex::models::config: Config written to " + config_path + "\n"), std::string::npos)
      << logged;

  // Renamed into place: nothing but the file itself is left beside it.
  auto entries = list_dir(scratch / "pellox/config");
  // A leftover temporary file would make this two.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "pellonex.yaml");
}

INSTANTIATE_TEST_SUITE_P(
    FakeHomes, DiscoveryLayouts,
    ::testing::Values(
        Layout{"NothingInstalled", [](const std::string&) {}, "nothing_found.yaml", true},
        Layout{"AppPrefixBeforeDefaultPrefix",
               [](const std::string& home) {
                 // This path is second in the candidate list, ahead of the Homebrew and /usr
                 // places.
                 put_file(path_join(home, kCrossOverWine), "#!/bin/sh\n");
                 // Both prefixes hold a terminal folder, so only the candidate order can decide
                 // between them.
                 make_dirs(path_join(path_join(home, kAppPrefix), kTerminal));
                 make_dirs(path_join(home, std::string(".wine/") + kTerminal));
               },
               "metatrader_app_prefix.yaml", false},
        Layout{"DefaultPrefixBeforeBottles",
               [](const std::string& home) {
                 put_file(path_join(home, kCrossOverWine), "#!/bin/sh\n");
                 make_dirs(path_join(home, std::string(".wine/") + kTerminal));
                 make_dirs(path_join(path_join(home, kBottles), std::string("Trading/") + kTerminal));
               },
               "default_wine_prefix.yaml", false},
        Layout{"BottleWithTerminalAmongEmptyOnes",
               [](const std::string& home) {
                 put_file(path_join(home, kCrossOverWine), "#!/bin/sh\n");
                 // An app prefix without the terminal folder, and bottles
                 // without one, are passed over.
                 make_dirs(path_join(path_join(home, kAppPrefix), "drive_c"));
                 // Empty has a drive_c without a terminal and Zeta has no drive_c at all. Only
                 // Trading qualifies, so the result does not depend on the order in which the
                 // bottles are listed.
                 make_dirs(path_join(path_join(home, kBottles), "Empty/drive_c"));
                 make_dirs(path_join(path_join(home, kBottles), std::string("Trading/") + kTerminal));
                 make_dirs(path_join(path_join(home, kBottles), "Zeta"));
               },
               "crossover_bottle.yaml", false},
        Layout{"CrossOverWithoutWine64ForTheUser",
               [](const std::string& home) {
                 // The user's bin/wine is the very last candidate. Any Wine of the machine would
                 // win over it, hence the flag on this layout.
                 put_file(path_join(home, kCrossOverBinWine), "#!/bin/sh\n");
                 make_dirs(path_join(path_join(home, kBottles), std::string("Trading/") + kTerminal));
               },
               "crossover_bin_wine.yaml", true},
        Layout{"TerminalWithoutWine",
               [](const std::string& home) { make_dirs(path_join(home, std::string(".wine/") + kTerminal)); },
               "terminal_without_wine.yaml", true}),
    [](const ::testing::TestParamInfo<Layout>& info) { return info.param.name; });

TEST(Discovery, CandidatesInTheirOrder) {
  // The order is the rule under test: discovery takes the first candidate that exists, so moving
  // an entry changes which Wine is chosen. The paths are listed without having to exist.
  EXPECT_EQ(wine_candidates("/Users/ana"),
            (std::vector<std::string>{
                "/Applications/MetaTrader 5.app/Contents/SharedSupport/wine/bin/wine64",
                "/Users/ana/Applications/CrossOver.app/Contents/SharedSupport/CrossOver/wine/bin/wine64",
                "/opt/homebrew/bin/wine64",
                "/opt/homebrew/bin/wine",
                "/usr/local/bin/wine64",
                "/usr/local/bin/wine",
                "/usr/bin/wine64",
                "/usr/bin/wine",
                "/Applications/MetaTrader 5.app/Contents/SharedSupport/wine/bin/wine",
                "/Applications/CrossOver.app/Contents/SharedSupport/CrossOver/bin/wine",
                "/Users/ana/Applications/CrossOver.app/Contents/SharedSupport/CrossOver/bin/wine",
            }));

  ScratchDir scratch;
  const std::string home = scratch.path();
  const std::string bottles = path_join(home, kBottles);
  for (const char* b : {"b1", "b2", "b3"}) make_dirs(path_join(bottles, b));
  put_file(path_join(bottles, "notes.txt"));  // not filtered: it becomes a candidate too

  std::vector<std::string> expected = {
      path_join(path_join(home, kAppPrefix), kTerminal),
      path_join(home, std::string(".wine/") + kTerminal),
  };
  // Built with list_dir because the candidates follow its order. With b1, b2, b3 and notes.txt the
  // list has 2 + 4 = 6 entries.
  for (const DirEntry& e : list_dir(bottles)) expected.push_back(path_join(e.path, kTerminal));
  EXPECT_EQ(terminal_candidates(home), expected);
  // With no Bottles folder the two fixed places remain, and the failed listing is not an error.
  EXPECT_EQ(terminal_candidates(scratch / "no-home").size(), 2u);
}

TEST(Discovery, FirstBottleInListingOrderWins) {
  ScratchDir scratch;
  const std::string bottles = path_join(scratch.path(), kBottles);
  for (const char* b : {"Gamma", "Alpha", "Beta"}) make_dirs(path_join(path_join(bottles, b), kTerminal));
  // The winner is read from the listing instead of being assumed to be Alpha, so the test does not
  // rely on alphabetical order.
  const std::string first = list_dir(bottles).front().path;
  EXPECT_EQ(discover_settings({}, terminal_candidates(scratch.path())).terminal_dir, path_join(first, kTerminal));
}

TEST(Discovery, FirstExistingWineWinsInCandidateOrder) {
  // Every candidate rebased into the scratch folder; removing the winner
  // each round hands the choice to the next one.
  ScratchDir scratch;
  std::vector<std::string> wines;
  // Candidates start with a slash, so plain concatenation places them under the scratch folder.
  for (const std::string& c : wine_candidates("/home/u")) wines.push_back(scratch.path() + c);
  for (const std::string& w : wines) put_file(w, "#!/bin/sh\n");
  for (const std::string& w : wines) {
    // The winners of earlier rounds are gone and all later candidates still exist, so each round
    // checks one step of the order.
    EXPECT_EQ(discover_settings(wines, {}).wine_executable, w);
    remove_file(w);
  }
  // Once the last file is removed the answer is an empty optional, not an empty string.
  EXPECT_EQ(discover_settings(wines, {}).wine_executable, std::nullopt);
}

TEST(Discovery, FindsTheWinesOfCurrentMacs) {
  // A Mac's folders under a scratch root: the application's bundle with
  // Wine 10's bin/wine and no wine64, CrossOver in /Applications or in the
  // user's Applications with its Wine in CrossOver/bin, and the older
  // layouts beside them, which keep coming first.
  const std::string home = "/Users/ana";
  const std::string app_wine64 = "/Applications/MetaTrader 5.app/Contents/SharedSupport/wine/bin/wine64";
  const std::string app_wine = "/Applications/MetaTrader 5.app/Contents/SharedSupport/wine/bin/wine";
  // The same relative path serves both places: with a slash in front it is the machine's
  // /Applications, joined to home it is the user's.
  const std::string crossover = std::string("/") + kCrossOverBinWine;
  const std::string user_crossover = path_join(home, kCrossOverBinWine);
  const std::string user_crossover_wine64 = path_join(home, kCrossOverWine);
  struct Case {
    const char* name;
    // Files to create, listed without regard to rank; found is the one that must win.
    std::vector<std::string> present;
    std::string found;
  };
  const Case cases[] = {
      {"application with bin/wine only", {app_wine}, app_wine},
      {"CrossOver in /Applications", {crossover}, crossover},
      {"CrossOver in ~/Applications", {user_crossover}, user_crossover},
      {"application's wine64 before its wine", {app_wine, app_wine64}, app_wine64},
      {"the user's CrossOver wine64 before bin/wine", {user_crossover, user_crossover_wine64, crossover},
       user_crossover_wine64},
      {"Homebrew before the newer places", {"/opt/homebrew/bin/wine", app_wine, crossover}, "/opt/homebrew/bin/wine"},
  };
  for (const Case& c : cases) {
    // A fresh root for each case, so that files of an earlier case cannot win in a later one.
    ScratchDir root;
    std::vector<std::string> wines;
    for (const std::string& w : wine_candidates(home)) wines.push_back(root.path() + w);
    for (const std::string& p : c.present) put_file(root.path() + p, "#!/bin/sh\n");
    EXPECT_EQ(discover_settings(wines, {}).wine_executable, root.path() + c.found) << c.name;
  }
}

TEST(Discovery, WhatCountsAsFoundFollowsLinks) {
  ScratchDir scratch;
  const std::string dangling = scratch / "dangling-wine";
  // The link itself is present but its target is not, and a check that did not follow links would
  // accept it.
  ASSERT_EQ(::symlink((scratch / "missing").c_str(), dangling.c_str()), 0);
  const std::string wine_folder = scratch / "wine-folder";
  make_dirs(wine_folder);
  EXPECT_EQ(discover_settings({dangling, wine_folder}, {}).wine_executable, wine_folder)
      << "a dangling link does not exist; a folder does";

  const std::string file_terminal = scratch / "file-terminal";
  // A terminal has to be a folder, so this plain file is passed over. A Wine candidate only has to
  // exist, which is why the folder above was accepted.
  put_file(file_terminal);
  const std::string real_terminal = scratch / "real/MetaTrader 5";
  make_dirs(real_terminal);
  const std::string linked_terminal = scratch / "linked";
  ASSERT_EQ(::symlink(real_terminal.c_str(), linked_terminal.c_str()), 0);
  // The missing path and the file are skipped, then the link wins over its own target because it
  // comes earlier.
  Config c = discover_settings({}, {scratch / "missing", file_terminal, linked_terminal, real_terminal});
  // The path is kept as it was given; the link is not resolved, and the folders below are built on
  // the link's path.
  EXPECT_EQ(c.terminal_dir, linked_terminal);
  EXPECT_EQ(c.experts_dir, linked_terminal + "/MQL5/Experts");
  EXPECT_EQ(c.tester_profiles_dir, linked_terminal + "/MQL5/Profiles/Tester");
  EXPECT_EQ(c.tester_cache_dir, linked_terminal + "/Tester");
  // With an empty list of Wine candidates the setting stays unset, as do those that discovery does
  // not derive from the terminal folder.
  EXPECT_EQ(c.wine_executable, std::nullopt);
  EXPECT_EQ(c.reports_dir, std::nullopt);
  EXPECT_EQ(c.backtest_login, std::nullopt);
  EXPECT_EQ(c.backtest_server, std::nullopt);
  EXPECT_EQ(c.project_dir, std::nullopt);
}

TEST(Discovery, PathsThatAreNotUtf8AreWrittenWithReplacementCharacters) {
  ScratchDir scratch;
  if (!testing::takes_names_that_are_not_utf8(scratch.path())) GTEST_SKIP() << testing::kNotUtf8NamesRefused;
  // The byte 0xE9 followed by a slash is not valid UTF-8. The slash also ends the hex escape in
  // the literal.
  const std::string terminal = scratch / "caf\xE9/MetaTrader 5";
  make_dirs(terminal);
  Config c = discover_settings({}, {terminal});
  // The folder is found under its real bytes, while the resulting setting holds EF BF BD, the
  // encoding of U+FFFD, in place of the one bad byte.
  EXPECT_EQ(c.terminal_dir, scratch / "caf\xEF\xBF\xBD/MetaTrader 5");
  EXPECT_NE(render_discovered_config(c).find("terminal_dir: " + scratch.path() + "/caf\xEF\xBF\xBD/MetaTrader 5\n"),
            std::string::npos);
}

TEST(Discovery, AFileThatCannotBeWrittenCostsAWarningOnly) {
  ScratchDir scratch;
  const std::string home = scratch / "home";
  // Gives discovery something to find, so the test can tell a failed save from a failed search.
  make_dirs(path_join(home, std::string(".wine/") + kTerminal));
  put_file(scratch / "occupied");  // PELLOX_HOME names a file: no "config" folder can be made in it
  ScopedEnv env;
  env.set("HOME", home);
  env.set("PELLOX_HOME", scratch / "occupied");

  CapturedStderr log;
  Config found = Config::load();
  std::string logged = log.finish();

  // The settings found are returned even though saving them failed.
  EXPECT_EQ(found.terminal_dir, home + "/.wine/" + kTerminal);
  // Defaults are filled in as well, without a file to read them from.
  EXPECT_EQ(found.backtest_deposit, 10000u);
  EXPECT_NE(logged.find(" WARN pellonex::models::config: Could not save auto-discovered config: Not a directory"),
            std::string::npos)
      << logged;
  EXPECT_EQ(logged.find("Config written"), std::string::npos);
  // The failed save must not have replaced the file that stood in its way.
  EXPECT_TRUE(is_regular_file(scratch / "occupied"));
}

}  // namespace
}  // namespace pellonex
