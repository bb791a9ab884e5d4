/*
 * Checks the configuration text handed to the terminal before a run: the tester INI, built as a
 * string from Config and BacktestParams, and terminal.ini, which is edited in place. The larger
 * results are compared byte for byte with fixture files, because encoding, byte-order mark and
 * line ends count as much as the wording. TerminalFolders gives a test its own folders, and
 * run_params gives valid parameters, of which the error cases spoil one value at a time. A refused
 * update must leave terminal.ini as it was, so validation has to come before writing.
 */
#include "pipeline/tester_config.h"

#include "support/error.h"
#include "support/fs.h"
#include "support/paths.h"
#include "support/text.h"
#include "test_support/scratch_dir.h"

#include <gtest/gtest.h>

namespace pellonex::pipeline {
namespace {

using testing::ScratchDir;

// Returns the file's bytes undecoded, since some fixtures are UTF-16.
std::string fixture(std::string_view name) {
  return read_file(path_join(PELLONEX_FIXTURES_DIR "/tester_config", name));
}

// Shows UTF-16LE text readably when a comparison fails.
std::string readable(const std::string& bytes) {
  // The size is tested first so that an empty or one-byte text is not read past its end. Text
  // without the FF FE mark is returned unchanged.
  if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') return "<FF FE>" + utf16le_lossy(bytes.substr(2));
  return bytes;
}

// A terminal folder with config/ and an experts folder where MyEA has its
// own sub-folder.
struct TerminalFolders {
  ScratchDir dir{"tester-config"};
  Config config;
  std::string ini;
  TerminalFolders() {
    dir.write("Experts/MyEA/MyEA.mq5", "// source\n");
    // Creates the folder but not terminal.ini, so a test that writes no file of its own starts
    // with the file missing.
    create_dir_all(dir / "terminal/config");
    config.terminal_dir = dir / "terminal";
    config.experts_dir = dir / "Experts";
    ini = dir / "terminal/config/terminal.ini";
  }
};

BacktestParams run_params() {
  BacktestParams p;
  p.expert = "MyEA";
  p.symbol = "EURUSD";
  p.timeframe = "H1";
  p.from_date = "2024.01.01";
  p.to_date = "2024.01.31";
  p.model = 1;
  p.shutdown = true;
  p.gui = true;  // the terminal.ini Visualization stays 0 all the same
  p.set_file = "/work/sets/MyEA.set";
  return p;
}
// Agrees with run_params: expert MyEA, symbol EURUSD, timeframe H1 and model 1.
constexpr const char* kRunId = "20240105_143000_MyEA_EURUSD_H1_1";

TEST(BuildBacktestIni, MatchesTheExpectedFiles) {
  ScratchDir dir;
  // The compiled file alone, without a source beside it, is enough for the INI to name the expert
  // by its own sub-folder.
  dir.write("Experts/MyEA/MyEA.ex5", "compiled");

  Config full;
  full.experts_dir = dir / "Experts";
  full.backtest_login = "51234567";
  full.backtest_server = "Broker-Demo";
  full.backtest_currency = "EUR";
  BacktestParams p;
  p.expert = "MyEA";
  p.symbol = "XAUUSD";
  p.timeframe = "H1";
  p.from_date = "2024.01.01";
  p.to_date = "2024.03.31";
  p.deposit = 2500;
  p.leverage = 100;
  p.model = 4;
  p.gui = true;
  p.shutdown = true;
  p.set_file = "/work/sets/My EA.set";
  EXPECT_EQ(build_backtest_ini(full, p, "20240105_143000_MyEA_XAUUSD_H1_4"), fixture("backtest_common.expected.ini"));

  // A login without a server gives no [Common] section; experts_dir unset
  // gives the flat expert path; W1 goes to the INI unchanged.
  Config plain;
  plain.backtest_login = "51234567";
  BacktestParams q;
  q.expert = "Flat";
  q.symbol = "EURUSD";
  q.timeframe = "W1";
  q.from_date = "2024.01.01";
  q.to_date = "2024.01.31";
  EXPECT_EQ(build_backtest_ini(plain, q, "20240105_143000_Flat_EURUSD_W1_0"), fixture("backtest_plain.expected.ini"));
}

// A sub-folder counts when it holds either the .mq5 or the .ex5 of the same name. The result is a
// Windows path relative to the experts folder and ends in .ex5 even where just the source exists.
// Without experts_dir nothing can be looked up, so Both comes out flat although its folder is
// there.
TEST(ExpertRelativePath, SubFolderOnlyWhenTheExpertsFolderHoldsIt) {
  ScratchDir dir;
  dir.write("Experts/Both/Both.mq5", "");
  dir.write("Experts/Compiled/Compiled.ex5", "");
  dir.write("Experts/Loose.mq5", "");
  Config with;
  with.experts_dir = dir / "Experts";
  Config without;
  EXPECT_EQ(expert_relative_path(with, "Both"), "Both\\Both.ex5");
  EXPECT_EQ(expert_relative_path(with, "Compiled"), "Compiled\\Compiled.ex5");
  EXPECT_EQ(expert_relative_path(with, "Loose"), "Loose.ex5");
  EXPECT_EQ(expert_relative_path(without, "Both"), "Both.ex5");
}

TEST(DateStrToUnix, ParsesDotSeparatedCalendarDates) {
  struct Case {
    const char* text;
    std::int64_t seconds;
  };
  // Dates count as midnight UTC. 2024.02.29 is 59 days after 2024.01.01, and 1704067200 + 59 *
  // 86400 = 1709164800. A part that is not a number is skipped, so 2024.01.x.05 is read as 5
  // January, and a leading plus sign is accepted.
  for (const Case& c : {Case{"2024.01.01", 1704067200}, Case{"1970.01.01", 0}, Case{"2024.02.29", 1709164800},
                        Case{"2024.01.x.05", 1704412800}, Case{"+2024.+1.+1", 1704067200}})
    EXPECT_EQ(date_str_to_unix(c.text), c.seconds) << c.text;

  struct Bad {
    const char* text;
    const char* message;
  };
  // There are two kinds of refusal. Text that does not yield exactly three numbers has an invalid
  // format, which includes four numbers; three numbers that name no calendar day, such as 29
  // February in 2023, are an invalid date.
  for (const Bad& b : {Bad{"2024-01-01", "Invalid date format: 2024-01-01"}, Bad{"2024.01", "Invalid date format: 2024.01"},
                       Bad{"2024.01.01.02", "Invalid date format: 2024.01.01.02"}, Bad{"", "Invalid date format: "},
                       Bad{"2024.02.30", "Invalid date: 2024.02.30"}, Bad{"2023.02.29", "Invalid date: 2023.02.29"},
                       Bad{"2024.13.01", "Invalid date: 2024.13.01"}, Bad{"2024.00.10", "Invalid date: 2024.00.10"}}) {
    try {
      date_str_to_unix(b.text);
      // ADD_FAILURE records the failure and lets the remaining cases run, where FAIL would leave
      // the test.
      ADD_FAILURE() << "no error for " << b.text;
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), b.message);
    }
  }
}

TEST(TimeframeMinutes, KnownNamesAndFiveForTheRest) {
  // W1 falls back to 5 here although build_backtest_ini hands W1 on unchanged. For m5 the fallback
  // happens to equal the value of M5.
  const std::pair<const char*, int> cases[] = {{"M1", 1},  {"M5", 5},     {"M15", 15}, {"M30", 30}, {"H1", 60},
                                               {"H4", 240}, {"D1", 1440}, {"W1", 5},   {"m5", 5},   {"", 5}};
  for (const auto& [name, minutes] : cases) EXPECT_EQ(timeframe_minutes(name), minutes) << name;
}

TEST(UpdateTerminalIni, RewritesTheFirstTesterSectionAsUtf16) {
  struct Case {
    const char* input;
    const char* expected;
    bool with_set_file;
  };
  for (const Case& c : {Case{"terminal_last_section.input.ini", "terminal_last_section.expected.ini", true},
                        Case{"terminal_middle_section.input.ini", "terminal_middle_section.expected.ini", false},
                        Case{"terminal_no_tester.input.ini", "terminal_no_tester.expected.ini", true}}) {
    TerminalFolders t;
    write_file(t.ini, fixture(c.input));
    BacktestParams p = run_params();
    // Without a .set file the update has no ExpertParameters line to add, so the middle-section
    // case covers that branch.
    if (!c.with_set_file) p.set_file.reset();
    update_terminal_ini(t.config, p, kRunId);
    // The same contents are compared twice. This check gives a legible message on failure, but its
    // conversion can lose detail, so the comparison of raw bytes after it is the one that decides.
    EXPECT_EQ(readable(read_file(t.ini)), readable(fixture(c.expected))) << c.input;
    EXPECT_EQ(read_file(t.ini), fixture(c.expected)) << c.input;
  }
}

TEST(UpdateTerminalIni, MissingFileAndRepeatedRuns) {
  TerminalFolders t;
  BacktestParams p = run_params();
  update_terminal_ini(t.config, p, kRunId);
  // A missing terminal.ini is treated as empty and created, with the UTF-16LE mark in front.
  EXPECT_EQ(read_file(t.ini), "\xFF\xFE" + utf8_to_utf16le("ExpertParameters=/work/sets/MyEA.set\n"));

  // Every run with a .set file adds one more line at the end.
  p.set_file = "/work/sets/Other.set";
  update_terminal_ini(t.config, p, kRunId);
  EXPECT_EQ(read_file(t.ini), "\xFF\xFE" + utf8_to_utf16le("ExpertParameters=/work/sets/MyEA.set\n"
                                                           "ExpertParameters=/work/sets/Other.set\n"));

  p.set_file.reset();
  remove_file(t.ini);
  update_terminal_ini(t.config, p, kRunId);
  // With no earlier contents and no .set file, the two bytes of the mark are all that is written.
  EXPECT_EQ(read_file(t.ini), "\xFF\xFE");
}

TEST(UpdateTerminalIni, SurrogatesBecomeQuestionMarksAndAnOddByteIsDropped) {
  TerminalFolders t;
  // The four-byte character lies outside the basic plane and takes two UTF-16 units, a surrogate
  // pair, so it comes out as two question marks. The accented letter is a single unit and
  // survives. The last byte is half a unit and is dropped.
  std::string input = "\xFF\xFE" + utf8_to_utf16le("[Other]\r\nName=\xF0\x9F\x98\x80\xC3\xA9\r\n") + "\x41";
  write_file(t.ini, input);
  BacktestParams p = run_params();
  p.set_file.reset();
  update_terminal_ini(t.config, p, kRunId);
  // The CR LF line ends of the input have become plain LF.
  EXPECT_EQ(readable(read_file(t.ini)), "<FF FE>[Other]\nName=??\xC3\xA9\n");
}

TEST(UpdateTerminalIni, ErrorsLeaveTheFileAsItWas) {
  TerminalFolders t;
  const std::string before = fixture("terminal_last_section.input.ini");
  write_file(t.ini, before);
  struct Case {
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*edit)(BacktestParams&, Config&);
    const char* message;
  };
  const Case cases[] = {
      {[](BacktestParams& p, Config&) { p.from_date = "2024-01-01"; }, "Invalid date format: 2024-01-01"},
      {[](BacktestParams& p, Config&) { p.to_date = "2024.02.30"; }, "Invalid date: 2024.02.30"},
      {[](BacktestParams& p, Config&) { p.symbol = "EURUSD\nExpert=Evil.ex5"; },
       "Invalid symbol for the tester configuration: the value contains a line break"},
      {[](BacktestParams&, Config& c) { c.terminal_dir.reset(); }, "MT5 directory not configured"},
  };
  for (const auto& c : cases) {
    // Fresh copies for each case keep one spoiled value from reaching the next.
    BacktestParams p = run_params();
    Config config = t.config;
    c.edit(p, config);
    try {
      update_terminal_ini(config, p, kRunId);
      ADD_FAILURE() << "no error: " << c.message;
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    // Checked after every refusal, so an error raised halfway through writing would show up here.
    EXPECT_EQ(read_file(t.ini), before) << c.message;
  }

  Config no_config_folder = t.config;
  // The configured folder does not exist and so has no config folder to write into, which must end
  // in an error and not pass silently.
  no_config_folder.terminal_dir = t.dir / "elsewhere";
  EXPECT_THROW(update_terminal_ini(no_config_folder, run_params(), kRunId), Error);
}

// The INI has one key to a line, so a line break inside a value would start a new key or section:
// the symbol "EURUSD\n[Common]" would open a second section. A lone carriage return and a break at
// the very start of the value are refused as well.
TEST(TesterIniValues, LineBreaksAreRefused) {
  struct Case {
    void (*edit)(BacktestParams&, Config&);
    const char* field;
  };
  const Case cases[] = {
      {[](BacktestParams& p, Config&) { p.expert = "MyEA\r\nOptimization=1"; }, "expert"},
      {[](BacktestParams& p, Config&) { p.symbol = "EURUSD\n[Common]"; }, "symbol"},
      {[](BacktestParams& p, Config&) { p.timeframe = "H1\r"; }, "timeframe"},
      {[](BacktestParams& p, Config&) { p.from_date = "2024.01.01\nLogin=1"; }, "from_date"},
      {[](BacktestParams& p, Config&) { p.to_date = "\n2024.01.31"; }, "to_date"},
      {[](BacktestParams& p, Config&) { p.set_file = "/sets/a.set\nShutdownTerminal=0"; }, "set_file"},
      {[](BacktestParams&, Config& c) { c.backtest_server = "Demo\nPassword=x"; }, "backtest_server"},
  };
  for (const auto& c : cases) {
    BacktestParams p = run_params();
    Config config;
    // Login and server are both set because the [Common] section is written when both are present,
    // and backtest_server is one of the values under test.
    config.backtest_login = "1";
    config.backtest_server = "Demo";
    c.edit(p, config);
    try {
      build_backtest_ini(config, p, kRunId);
      ADD_FAILURE() << "no error for " << c.field;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()),
                fmt::format("Invalid {} for the tester configuration: the value contains a line break", c.field));
    }
  }
  // The report id is passed separately from the parameters but ends up in the same file, so it is
  // held to the same rule.
  EXPECT_THROW(build_backtest_ini(Config{}, run_params(), "id\nReport=x"), Error);
}

TEST(ResetOptimizationMode, EditsInTheFilesOwnEncoding) {
  // A UTF-8 file must stay UTF-8 and a UTF-16 file must stay UTF-16, unlike update_terminal_ini,
  // which writes UTF-16 whatever it read.
  for (const char* name : {"clean_utf8", "clean_utf16"}) {
    TerminalFolders t;
    write_file(t.ini, fixture(std::string(name) + ".input.ini"));
    reset_optimization_mode(t.config);
    EXPECT_EQ(read_file(t.ini), fixture(std::string(name) + ".expected.ini")) << name;
  }

  // A big-endian mark is read as little-endian units and so written back as it came.
  TerminalFolders be;
  // The length of 6 is given because the bytes include zeros, and building from the literal alone
  // would stop at the first of them.
  std::string odd = std::string("\xFE\xFF\x00\x5B\x00\x54", 6);
  // The extra byte makes seven, which leaves half a unit at the end. It is dropped on writing, so
  // the six bytes of whole units come back.
  write_file(be.ini, odd + "\x01");
  reset_optimization_mode(be.config);
  EXPECT_EQ(read_file(be.ini), odd);
}

// A missing terminal.ini means there is nothing to reset, and none is created. An unset terminal
// folder is an error instead, with the same message as in update_terminal_ini.
TEST(ResetOptimizationMode, MissingFileAndMissingTerminalFolder) {
  TerminalFolders t;
  reset_optimization_mode(t.config);
  EXPECT_FALSE(path_exists(t.ini));
  try {
    reset_optimization_mode(Config{});
    FAIL();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "MT5 directory not configured");
  }
}

}  // namespace
}  // namespace pellonex::pipeline
