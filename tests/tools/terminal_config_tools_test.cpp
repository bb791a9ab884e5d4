// validate_mt5_config and check_symbol_data_status over a fake terminal
// folder, compared byte for byte with hand-written answers.
#include "support/fs.h"
#include "support/paths.h"
#include "test_support/fake_commands.h"
#include "test_support/fake_prefix.h"

#include <gtest/gtest.h>

namespace pellonex {
namespace {

using testing::call_tool;
using testing::FakePrefix;
using testing::make_dirs;
using testing::put_file;
using testing::ScratchDir;
using testing::utf16le_with_bom;

// Fixture for tests that edit one fake terminal folder step by step. validate() asks the tool
// afresh each time, so a test can change a file and call it again to see the effect.
class ValidateConfig : public ::testing::Test {
 protected:
  testing::ToolAnswer validate() const { return call_tool("validate_mt5_config", fake.config()); }
  ScratchDir scratch;
  FakePrefix fake{scratch.path()};
};

TEST_F(ValidateConfig, ReadsTheSettingsFileAndTheTesterFolder) {
  // Keys are matched with regard to case, so the later "login=99" does not replace 5001234. Of the
  // Expert lines the last one wins, giving MyEA2, and both kinds of line end are accepted in one
  // file.
  fake.add_file("terminal.ini",
                "[Common]\r\nLogin=5001234\r\nServer=Broker-Demo\r\n Expert=Indented\r\nlogin=99\r\n"
                "[Experts]\nExpert=Trend\\MyEA\nExpert=Trend\\MyEA2\n");
  // Entries are picked by extension alone: a.ini counts and so does the folder c.ini, while b.txt
  // does not. A file named just ".ini" has no extension and is left out.
  fake.add_file("Tester/a.ini");
  fake.add_file("Tester/b.txt");
  make_dirs(fake.terminal_dir() + "/Tester/c.ini");
  fake.add_file("Tester/.ini");
  // The expected list is put together in the order list_dir gives, since the order of entries in a
  // folder is up to the file system.
  std::string ini;
  for (const DirEntry& e : list_dir(fake.terminal_dir() + "/Tester"))
    if (e.name == "a.ini" || e.name == "c.ini") ini += (ini.empty() ? "\"" : ",\"") + e.name + "\"";

  const auto answer = validate();
  // The doubled backslash in the raw string is the JSON form of the single one in the file.
  EXPECT_EQ(answer.text, R"({"config_files_found":["terminal.ini"],"errors":[],)"
                         R"("terminal_ini":{"expert":"Trend\\MyEA2","login":"5001234","server":"Broker-Demo"},)"
                         R"("tester_ini":[)" +
                             ini + R"(],"warnings":[]})");
  EXPECT_FALSE(answer.is_error);
}

TEST_F(ValidateConfig, PrefixRepeatedAtTheStartIsRemovedEveryTime) {
  // Both leading "Login=" are stripped, leaving "7". The value is read even though no [Common]
  // section precedes it; the missing section is reported as an error beside it.
  fake.add_file("terminal.ini", "Login=Login=7\n");
  const auto answer = validate();
  EXPECT_EQ(answer.text, R"({"config_files_found":["terminal.ini"],"errors":["terminal.ini missing [Common] section"],)"
                         R"("terminal_ini":{"login":"7"},"tester_ini":null,"warnings":[]})");
  EXPECT_TRUE(answer.is_error);
  // Overwrites the file. With the section present but no keys the answer is an empty object and no
  // error, so login, server and expert are all optional.
  fake.add_file("terminal.ini", "[Common]\n");
  EXPECT_EQ(validate().text, R"({"config_files_found":["terminal.ini"],"errors":[],"terminal_ini":{},)"
                             R"("tester_ini":null,"warnings":[]})");
}

// The settings file as the terminal keeps it: config/terminal.ini in
// UTF-16LE with a byte-order mark and CRLF.
const std::string kTerminalIni =
    "[Common]\r\nLogin=5001234\r\nServer=Broker-Demo\r\nProxyEnable=0\r\n[Charts]\r\nProfileLast=Default\r\n"
    "[Tester]\r\nExpert=Grille\\Grille.ex5\r\nSymbol=XAUUSD\r\n";

TEST_F(ValidateConfig, TheTerminalsOwnSettingsFileIsRead) {
  const std::string values =
      R"("terminal_ini":{"expert":"Grille\\Grille.ex5","login":"5001234","server":"Broker-Demo"})";
  struct Case {
    std::string file, bytes, found;
  };
  // Two places and three encodings: UTF-16LE with its mark, UTF-8 with a mark, and plain UTF-8.
  // The values must be the same in each case; only the name in config_files_found differs.
  const std::vector<Case> cases = {
      {"config/terminal.ini", utf16le_with_bom(kTerminalIni), "config/terminal.ini"},
      {"terminal.ini", utf16le_with_bom(kTerminalIni), "terminal.ini"},
      {"config/terminal.ini", "\xEF\xBB\xBF" + kTerminalIni, "config/terminal.ini"},
      {"config/terminal.ini", kTerminalIni, "config/terminal.ini"},
  };
  for (const Case& c : cases) {
    // Every case needs a fresh folder. In a shared one, the terminal.ini left by the second case
    // would be read in place of the config/terminal.ini of the third and fourth.
    ScratchDir dir;
    FakePrefix terminal(dir.path());
    terminal.add_file(c.file, c.bytes);
    const auto answer = call_tool("validate_mt5_config", terminal.config());
    EXPECT_EQ(answer.text, R"({"config_files_found":[")" + c.found + R"("],"errors":[],)" + values +
                               R"(,"tester_ini":null,"warnings":[]})")
        << c.file;
    EXPECT_FALSE(answer.is_error) << c.file;
  }
}

TEST_F(ValidateConfig, TheSettingsFileBesideTheTerminalComesFirst) {
  // This file has a login only, so the missing server and expert in the answer show that nothing
  // is merged in from config/terminal.ini.
  fake.add_file("terminal.ini", "[Common]\nLogin=1\n");
  fake.add_file("config/terminal.ini", utf16le_with_bom(kTerminalIni));
  EXPECT_EQ(validate().text, R"({"config_files_found":["terminal.ini"],"errors":[],"terminal_ini":{"login":"1"},)"
                             R"("tester_ini":null,"warnings":[]})");

  // A file that is neither UTF-16 with its mark nor UTF-8 cannot be read.
  fake.add_file("terminal.ini", "[Common]\nLogin=\xFF\n");
  // There is no falling back: config/terminal.ini is still present and readable, yet the
  // unreadable first file settles the answer, with null values and an error.
  const auto answer = validate();
  EXPECT_EQ(answer.text, R"({"config_files_found":["terminal.ini"],"errors":["Could not read terminal.ini"],)"
                         R"("terminal_ini":null,"tester_ini":null,"warnings":[]})");
  EXPECT_TRUE(answer.is_error);
}

TEST_F(ValidateConfig, NoSettingsFileAndNoExpertsFolder) {
  // A missing experts folder is an error and makes the whole answer one, whereas a missing
  // settings file is only a warning.
  remove_all(fake.experts_dir());
  const auto answer = validate();
  EXPECT_EQ(answer.text, R"({"config_files_found":[],)"
                         R"("errors":["MQL5/Experts directory not found - MT5 installation may be incomplete"],)"
                         R"("terminal_ini":null,"tester_ini":null,"warnings":["terminal.ini not found"]})");
  EXPECT_TRUE(answer.is_error);

  // Without a terminal folder there is nothing to examine, so the call fails with a plain message
  // instead of a JSON report.
  const auto unset = call_tool("validate_mt5_config", Config{});
  EXPECT_EQ(unset.text, "Tool execution failed: MT5 directory not configured");
}

// Fixture with an active account on Broker-Demo and history on two servers. Years are taken from
// the names of the .hcc files, so the file names chosen in SetUp fix the numbers in the answers
// below.
class SymbolData : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.write_common_ini("5001234", "Broker-Demo");
    // Three of the four names end in .hcc, so hcc_files_count is 3. Only two of them are years,
    // which gives the range 2019 to 2020; ticks.hcc counts as a file but adds no year.
    for (const char* f : {"2019.hcc", "2020.hcc", "ticks.hcc", "notes.txt"})
      fake.add_history("Broker-Demo", "XAUUSD", f);
    fake.add_history("Broker-Demo", "EURUSD", "ticks.hcc");
    // Lies outside the account's server, so it must not widen the range to 2015 while an account
    // is active.
    fake.add_history("Other-Live", "XAUUSD", "2015.hcc");
  }
  testing::ToolAnswer check(const std::string& symbol, const std::string& from, const std::string& to) const {
    return call_tool("check_symbol_data_status", fake.config(),
                     {{"symbol", symbol}, {"from_date", from}, {"to_date", to}});
  }
  ScratchDir scratch;
  FakePrefix fake{scratch.path()};
};

TEST_F(SymbolData, RangeInsideTheYearsOfHistory) {
  // File names tell whole years only, so the available range runs from January 1 of the first year
  // to December 31 of the last.
  const auto answer = check("XAUUSD", "2019.03.01", "2020.12.31");
  EXPECT_EQ(answer.text, R"({"data_range":"2019.01.01 - 2020.12.31","has_sufficient_data":true,"hcc_files_count":3,)"
                         R"("requested_range":{"from":"2019.03.01","to":"2020.12.31"},"server":"Broker-Demo",)"
                         R"("suggestion":"Data range is sufficient for backtest","symbol":"XAUUSD","warnings":null,)"
                         R"("years_available":2})");
  EXPECT_FALSE(answer.is_error);
}

TEST_F(SymbolData, RangeBeyondTheHistory) {
  // Each end is tested by itself, 2018 against 2019 and 2021 against 2020, and each adds its own
  // warning. Either one is enough to make the data insufficient.
  EXPECT_EQ(check("XAUUSD", "2018.01.01", "2021.06.30").text,
            R"({"data_range":"2019.01.01 - 2020.12.31","has_sufficient_data":false,"hcc_files_count":3,)"
            R"("requested_range":{"from":"2018.01.01","to":"2021.06.30"},"server":"Broker-Demo",)"
            R"("suggestion":"Consider downloading more history in MT5 or adjusting date range","symbol":"XAUUSD",)"
            R"("warnings":["Requested start year 2018 is before available data start 2019",)"
            R"("Requested end year 2021 is after available data end 2020"],"years_available":2})");
  // A leading plus and single digits still parse. The start year is 2019, equal to the first year
  // available, so only the end is warned about.
  const Json end_only = Json::parse(check("XAUUSD", "+2019.1.1", "2021.06.30").text);
  EXPECT_EQ(end_only["warnings"], Json::array({"Requested end year 2021 is after available data end 2020"}));
  EXPECT_EQ(end_only["has_sufficient_data"], false);
  // Without a dotted start date no year is tested, not even the end's.
  for (const char* from : {"2019-01-01", "2019.01", "2019.01.01.01", "2019.x.01"}) {
    const Json unparsed = Json::parse(check("XAUUSD", from, "2030.01.01").text);
    EXPECT_EQ(unparsed["warnings"], nullptr) << from;
    EXPECT_EQ(unparsed["has_sufficient_data"], true) << from;
  }
}

TEST_F(SymbolData, HistoryWithoutYearFiles) {
  // With ticks.hcc as the only file no year is known, so the range is "unknown", years_available
  // is 0, and even thirty years count as covered.
  EXPECT_EQ(check("EURUSD", "2000.01.01", "2030.01.01").text,
            R"({"data_range":"unknown","has_sufficient_data":true,"hcc_files_count":1,)"
            R"("requested_range":{"from":"2000.01.01","to":"2030.01.01"},"server":"Broker-Demo",)"
            R"("suggestion":"Data range is sufficient for backtest","symbol":"EURUSD","warnings":null,)"
            R"("years_available":0})");
}

TEST_F(SymbolData, SymbolWithoutHistoryForTheServer) {
  // Symbol names are compared with regard to case. The answer has an "error" field, yet the call
  // itself is an ordinary result, not a tool error.
  const auto answer = check("xauusd", "2019.01.01", "2020.01.01");
  EXPECT_EQ(answer.text, R"({"available_symbols":["EURUSD","XAUUSD"],)"
                         R"("error":"Symbol 'xauusd' not available for server 'Broker-Demo'",)"
                         R"("has_sufficient_data":false,)"
                         R"("suggestion":"Use get_active_account to see available symbols for this account",)"
                         R"("symbol":"xauusd"})");
  EXPECT_FALSE(answer.is_error);
  // An empty configuration takes the same route, with an empty server name and no symbols to
  // offer.
  EXPECT_EQ(call_tool("check_symbol_data_status", Config{},
                      {{"symbol", "XAUUSD"}, {"from_date", "2019.01.01"}, {"to_date", "2020.01.01"}})
                .text,
            R"({"available_symbols":[],"error":"Symbol 'XAUUSD' not available for server ''",)"
            R"("has_sufficient_data":false,)"
            R"("suggestion":"Use get_active_account to see available symbols for this account","symbol":"XAUUSD"})");
}

TEST_F(SymbolData, WithoutAnAccountEveryServerIsScanned) {
  remove_file(fake.terminal_dir() + "/config/common.ini");
  // The files of both servers are added up, 3 + 1 = 4. years_available is the span 2020 - 2015 + 1
  // = 6, although only 2015, 2019 and 2020 have files; a start in 2016 therefore draws no warning.
  EXPECT_EQ(check("XAUUSD", "2016.01.01", "2020.01.01").text,
            R"({"data_range":"2015.01.01 - 2020.12.31","has_sufficient_data":true,"hcc_files_count":4,)"
            R"("requested_range":{"from":"2016.01.01","to":"2020.01.01"},"server":"",)"
            R"("suggestion":"Data range is sufficient for backtest","symbol":"XAUUSD","warnings":null,)"
            R"("years_available":6})");
}

TEST_F(SymbolData, AHistoryFolderThatCannotBeListedFailsTheCall) {
  // Without the account file all servers are scanned, which is what brings the broken entry of the
  // third one into play.
  remove_file(fake.terminal_dir() + "/config/common.ini");
  put_file(fake.terminal_dir() + "/Bases/Third/history/XAUUSD", "a file where a folder belongs");
  const auto answer = check("XAUUSD", "2019.01.01", "2020.01.01");
  // Error 20 is ENOTDIR on Linux. The history found on the other servers is not returned; one
  // folder that cannot be listed ends the whole call.
  EXPECT_EQ(answer.text, "Tool execution failed: Not a directory (os error 20)");
  EXPECT_TRUE(answer.is_error);
}

TEST_F(SymbolData, RequiredArgumentsInOrder) {
  // Arguments are checked in the order symbol, from_date, to_date, and the first bad one is named.
  // A number or null counts as missing, and so does every argument when an array is passed instead
  // of an object.
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json::object(), "symbol is required"},
      {{{"symbol", 1}, {"from_date", "a"}, {"to_date", "b"}}, "symbol is required"},
      {{{"symbol", "XAUUSD"}, {"to_date", "b"}}, "from_date is required"},
      {{{"symbol", "XAUUSD"}, {"from_date", "a"}, {"to_date", nullptr}}, "to_date is required"},
      {Json::array({"XAUUSD"}), "symbol is required"},
  };
  for (const auto& [args, message] : cases) {
    const auto answer = call_tool("check_symbol_data_status", fake.config(), args);
    EXPECT_EQ(answer.text, "Tool execution failed: " + message) << args;
    EXPECT_TRUE(answer.is_error);
  }
}

}  // namespace
}  // namespace pellonex
