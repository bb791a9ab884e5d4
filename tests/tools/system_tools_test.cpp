// verify_setup, list_symbols, healthcheck and get_active_account over a fake
// Wine prefix, compared byte for byte with hand-written answers.
#include "models/os_info.h"
#include "support/fs.h"
#include "support/paths.h"
#include "test_support/fake_prefix.h"
#include "tools/handlers/mod.h"

#include <gtest/gtest.h>

namespace pellonex {
namespace {

using testing::FakePrefix;
using testing::make_dirs;
using testing::put_file;
using testing::replace_all;
using testing::ScopedEnv;
using testing::ScratchDir;

// The `host` subfolder of this folder goes to the front of PATH in the host tests below, so
// commands there are found before the system's own.
const std::string kFakes = PELLONEX_FAKES_DIR;

// The answer text of one tool call, which must be an ordinary result.
std::string call(const std::string& tool, const Config& config, const Json& args = Json::object()) {
  Json result = tools::handlers::ToolHandler::handle(tool, args, config);
  // EXPECT does not stop the test, so after a tool error the text is still returned and the
  // comparison in the caller shows what the tool answered.
  EXPECT_EQ(result["isError"], false) << tool;
  return result["content"][0]["text"].get<std::string>();
}

// Fixture for the four tools. Each test gets its own scratch folder, environment and fake prefix,
// so files written by one test are never seen by another. The configuration is passed to each call
// directly, and a test picks which of its fields are set.
class SystemTools : public ::testing::Test {
 protected:
  void SetUp() override {
    // The default config file, database and reports paths of the answers all lie under this
    // folder. It is not made here, so the config file is missing until a test writes it.
    env.set("PELLOX_HOME", scratch / "pellox");
    env.set("HOME", scratch / "home");
    make_dirs(scratch / "home");
    // Two symbols on one server and one on another let a test tell filtering by server from
    // merging all servers. They are added out of alphabetical order, while the answers list EURUSD
    // before XAUUSD.
    fake.add_history("Broker-Demo", "XAUUSD");
    fake.add_history("Broker-Demo", "EURUSD");
    fake.add_history("Other-Live", "GBPUSD");
  }
  // The content is a lone comment because the answers here depend only on whether the file exists;
  // settings come from the Config given to the call.
  void write_config_file() { put_file(config_path(), "# by hand\n"); }
  std::string config_path() const { return scratch / "pellox/config/pellonex.yaml"; }
  // Placeholders of the expected texts: @X@ the data folder, @T@ the terminal.
  std::string expand(std::string text) const {
    // The inner call fills in @X@ first, then the outer one fills in @T@, so one text can hold
    // both. "@X@/config/pellonex.yaml" becomes the same path that config_path() gives.
    return replace_all(replace_all(std::move(text), "@X@", scratch / "pellox"), "@T@", fake.terminal_dir());
  }

  // Declared first because members are built in this order: `fake` needs the scratch path in its
  // initializer, and the scratch folder must outlive it on the way out.
  ScratchDir scratch;
  ScopedEnv env;
  FakePrefix fake{scratch.path()};
};

// An unset folder gives "not set" with ok false, while an unset display mode gives null. The
// answer has its keys in alphabetical order without spaces, so a new field has to be inserted at
// its sorted place in the expected text.
TEST_F(SystemTools, VerifySetupWithNothingConfigured) {
  EXPECT_EQ(call("verify_setup", Config{}),
            expand(R"({"all_ok":false,"checks":{"config_file":{"ok":false,"path":"@X@/config/pellonex.yaml"},)"
                   R"("db_path":"@X@/reports.db","display_mode":null,"experts_dir":{"detail":"not set","ok":false},)"
                   R"("indicators_dir":{"detail":"not set","ok":false},"reports_dir":"@X@/reports",)"
                   R"("scripts_dir":{"detail":"not set","ok":false},"terminal_dir":{"detail":"not set","ok":false},)"
                   R"("tester_profiles_dir":{"detail":"not set","ok":false},)"
                   R"("wine_executable":{"detail":"not set","ok":false}},"config_path":"@X@/config/pellonex.yaml",)"
                   R"("hint":"Auto-discovery will run on next request. Config will be written to )"
                   R"(@X@/config/pellonex.yaml"})"));
}

// all_ok stays true with ok false for the experts folder: a missing MQL5 folder is reported in its
// own check but does not spoil the total.
TEST_F(SystemTools, VerifySetupReadyWhileAnMql5FolderIsMissing) {
  write_config_file();
  Config c = fake.config();
  c.wine_executable = fake.prefix();  // any existing entry passes the existence test
  // Nothing creates this folder. Its path is still given as the detail, which tells a wrong path
  // from one that was never set.
  c.experts_dir = fake.terminal_dir() + "/MQL5/Gone";
  c.display_mode = "gui";
  // An absolute path is reported as it stands, with no test that it exists. The database path does
  // not follow it and stays in the data folder.
  c.reports_dir = "/data/reports2";
  EXPECT_EQ(call("verify_setup", c),
            expand(R"({"all_ok":true,"checks":{"config_file":{"ok":true,"path":"@X@/config/pellonex.yaml"},)"
                   R"("db_path":"@X@/reports.db","display_mode":"gui",)"
                   R"("experts_dir":{"detail":"@T@/MQL5/Gone","ok":false},)"
                   R"("indicators_dir":{"detail":"@T@/MQL5/Indicators","ok":true},"reports_dir":"/data/reports2",)"
                   R"("scripts_dir":{"detail":"@T@/MQL5/Scripts","ok":true},"terminal_dir":{"detail":"@T@","ok":true},)"
                   R"("tester_profiles_dir":{"detail":"@T@/MQL5/Profiles/Tester","ok":true},)"
                   R"("wine_executable":{"detail":")" +
                   fake.prefix() +
                   R"(","ok":true}},"config_path":"@X@/config/pellonex.yaml",)"
                   R"("hint":"Environment fully configured and ready"})"));
}

// With the config file in place and checks still failing, the hint changes from auto-discovery to
// fixing the paths in that file.
TEST_F(SystemTools, VerifySetupAsksToFixPathsOnceTheFileExists) {
  write_config_file();
  Config c;
  c.terminal_dir = fake.add_file("terminal64.exe");  // a file fails the folder test
  c.reports_dir = "reports2";                         // relative: ignored for the reports folder
  // Set but empty is not the same as unset: the answer has "" here and null when the field is left
  // alone.
  c.display_mode = "";
  EXPECT_EQ(call("verify_setup", c),
            expand(R"({"all_ok":false,"checks":{"config_file":{"ok":true,"path":"@X@/config/pellonex.yaml"},)"
                   R"("db_path":"@X@/reports.db","display_mode":"","experts_dir":{"detail":"not set","ok":false},)"
                   R"("indicators_dir":{"detail":"not set","ok":false},"reports_dir":"@X@/reports",)"
                   R"("scripts_dir":{"detail":"not set","ok":false},)"
                   R"("terminal_dir":{"detail":"@T@/terminal64.exe","ok":false},)"
                   R"("tester_profiles_dir":{"detail":"not set","ok":false},)"
                   R"("wine_executable":{"detail":"not set","ok":false}},"config_path":"@X@/config/pellonex.yaml",)"
                   R"("hint":"Fix missing paths in @X@/config/pellonex.yaml"})"));
}

// The active account's server decides which symbols are listed: GBPUSD belongs to Other-Live and
// is left out, so the count is 2, although both servers still appear as available.
TEST_F(SystemTools, ListSymbolsForTheActiveAccount) {
  fake.write_common_ini("51234567", "Broker-Demo");
  const std::string expected =
      R"({"active_account":{"login":"51234567","server":"Broker-Demo"},"active_server":"Broker-Demo",)"
      R"("available_servers":["Broker-Demo","Other-Live"],"count":2,)"
      R"("hint":"These symbols have local tick history and can be used for backtesting.","success":true,)"
      R"("symbols":["EURUSD","XAUUSD"]})";
  EXPECT_EQ(call("list_symbols", fake.config()), expected);
  EXPECT_EQ(call("list_symbols", fake.config(), Json{{"server", "Other-Live"}}), expected)
      << "the server argument never reaches the handler";
}

TEST_F(SystemTools, ListSymbolsHints) {
  // Without a terminal folder the call still succeeds, with null for the account and empty lists,
  // and the general hint is given.
  EXPECT_EQ(call("list_symbols", Config{}),
            R"({"active_account":null,"active_server":null,"available_servers":[],"count":0,)"
            R"("hint":"No history data found. Open MT5 and download tick data for the symbols you want to )"
            R"(backtest.","success":true,"symbols":[]})");
  // A server without a history folder gives no symbols rather than those of other servers, and the
  // hint now speaks of the account's server.
  fake.write_common_ini("7", "New-Server");
  EXPECT_EQ(call("list_symbols", fake.config()),
            R"({"active_account":{"login":"7","server":"New-Server"},"active_server":"New-Server",)"
            R"("available_servers":["Broker-Demo","Other-Live"],"count":0,)"
            R"("hint":"No history data found for the active account's server. Open MT5 and download tick data )"
            R"(for the symbols you want to backtest.","success":true,"symbols":[]})");
}

// Goes through four states on the same prefix: no terminal folder, no account, an account with
// history, and an account whose server matches no history folder. Each later state overwrites the
// account file of the one before.
TEST_F(SystemTools, GetActiveAccount) {
  EXPECT_EQ(call("get_active_account", Config{}),
            R"({"account":null,"available_servers":[],)"
            R"("hint":"No active MT5 account detected. Open MT5 and login to an account first.",)"
            R"("ready_for_backtest":false,"server":null,"success":true,"symbol_count":0,"symbols":[]})");
  // With no account the symbols of both servers are merged, 2 + 1 = 3, yet ready_for_backtest
  // stays false because readiness needs an account as well as symbols.
  EXPECT_EQ(call("get_active_account", fake.config()),
            R"({"account":null,"available_servers":["Broker-Demo","Other-Live"],)"
            R"("hint":"No active MT5 account detected. Open MT5 and login to an account first.",)"
            R"("ready_for_backtest":false,"server":null,"success":true,"symbol_count":3,)"
            R"("symbols":["EURUSD","GBPUSD","XAUUSD"]})");
  fake.write_common_ini("51234567", "Other-Live");
  EXPECT_EQ(call("get_active_account", fake.config()),
            R"({"account":{"login":"51234567","server":"Other-Live"},"available_servers":["Broker-Demo","Other-Live"],)"
            R"("hint":"Ready for backtesting. Use these symbols with run_backtest.","ready_for_backtest":true,)"
            R"("server":"Other-Live","success":true,"symbol_count":1,"symbols":["GBPUSD"]})");
  // Server names are compared with regard to case: "other-live" does not match the folder
  // Other-Live, so the account is reported with no symbols and not ready.
  fake.write_common_ini("51234567", "other-live");
  EXPECT_EQ(call("get_active_account", fake.config()),
            R"({"account":{"login":"51234567","server":"other-live"},"available_servers":["Broker-Demo","Other-Live"],)"
            R"("hint":"Active account found but no symbol history data. Download tick data in MT5 Strategy Tester.",)"
            R"("ready_for_backtest":false,"server":"other-live","success":true,"symbol_count":0,"symbols":[]})");
}

// healthcheck's timestamp changes from call to call: it is checked for its
// form and then replaced, so the rest compares byte for byte.
std::string without_timestamp(const std::string& text) {
  // The key includes the opening quote of the value, so the position just behind it is the first
  // character of the timestamp.
  const std::string key = R"("timestamp":")";
  size_t at = text.find(key);
  // Text without a timestamp comes back unchanged; the comparison with an expected text holding
  // @TIME@ then fails in the caller.
  if (at == std::string::npos) return text;
  size_t start = at + key.size(), end = text.find('"', start);
  std::string ts = text.substr(start, end - start);
  // The length test comes first, so the indexed characters are read only when they exist. The line
  // checks the separators, not that the places between them hold digits.
  bool digits_ok = ts.size() >= 25 && ts[4] == '-' && ts[7] == '-' && ts[10] == 'T' && ts[13] == ':' && ts[16] == ':';
  // For a text shorter than 25 characters this unsigned difference wraps to a huge number, which
  // matches none of the accepted lengths in the next line.
  size_t fraction = ts.size() - 25;  // beyond "YYYY-MM-DDTHH:MM:SS+00:00"
  // A fraction is a dot with 3, 6 or 9 places, hence 4, 7 or 10 extra characters.
  // "2024-01-02T03:04:05.123+00:00" has 29 characters, so the fraction is 4 and the dot sits at
  // index 19.
  bool fraction_ok = fraction == 0 || ((fraction == 4 || fraction == 7 || fraction == 10) && ts[19] == '.');
  EXPECT_TRUE(digits_ok && fraction_ok && ts.substr(ts.size() - 6) == "+00:00") << ts;
  // Both quotes stay in the text, since `start` lies behind the opening one and `end` is on the
  // closing one.
  return text.substr(0, start) + "@TIME@" + text.substr(end);
}

// Builds the expected "os" object from detect_os() itself, so the tests pass on whichever system
// they run. They therefore check how the facts are placed in the answer, not whether detection is
// right.
std::string os_json() {
  OsInfo os = detect_os();
  return R"({"arch":")" + os.arch + R"(","is_linux":)" + (os.is_linux ? "true" : "false") + R"(,"is_macos":)" +
         (os.is_macos ? "true" : "false") + R"(,"name":")" + os.name + R"(","platform":")" + os.os + R"("})";
}

// All three issues appear, in the order config file, Wine, terminal folder. The unset paths are
// null, and the missing MQL5 folders show as false without adding an issue.
TEST_F(SystemTools, HealthcheckWithNothingInPlace) {
  const std::string expected =
      expand(R"({"configuration":{"config_exists":false,"config_path":"@X@/config/pellonex.yaml",)"
             R"("experts_dir_found":false,"indicators_dir_found":false,"mt5_dir":null,"mt5_dir_found":false,)"
             R"("scripts_dir_found":false,"tester_profiles_found":false,"wine_found":false,"wine_path":null},)"
             R"("healthy":false,"issues":["Configuration file not found - run setup to configure",)"
             R"("Wine/CrossOver not found - required for MT5 execution","MT5 directory not found - check installation"],)"
             R"("os":)" +
             os_json() + R"(,"success":true,"timestamp":"@TIME@"})");
  EXPECT_EQ(without_timestamp(call("healthcheck", Config{})), expected);
  EXPECT_EQ(without_timestamp(call("healthcheck", Config{}, Json{{"detailed", "true"}})), expected)
      << "a string is not a boolean: no detailed facts";
}

// Health rests on the config file, Wine and the terminal folder. The other four folders are not
// found here, and the answer is still healthy with no issues.
TEST_F(SystemTools, HealthcheckHealthyWithoutMql5Folders) {
  write_config_file();
  Config c;
  // The dots stay in the path that is returned: the answer must repeat "@T@/../../../wine64" and
  // not a shortened form.
  c.wine_executable = fake.add_file("../../../wine64");
  c.terminal_dir = fake.terminal_dir();
  c.experts_dir = scratch / "none";
  EXPECT_EQ(without_timestamp(call("healthcheck", c)),
            expand(R"({"configuration":{"config_exists":true,"config_path":"@X@/config/pellonex.yaml",)"
                   R"("experts_dir_found":false,"indicators_dir_found":false,"mt5_dir":"@T@","mt5_dir_found":true,)"
                   R"("scripts_dir_found":false,"tester_profiles_found":false,"wine_found":true,)"
                   R"("wine_path":"@T@/../../../wine64"},"healthy":true,"issues":[],"os":)" +
                   os_json() + R"(,"success":true,"timestamp":"@TIME@"})"));

  c.wine_executable = scratch / "gone/wine64";
  // A file where the terminal folder should be counts as not found, but its path is still reported
  // in mt5_dir.
  c.terminal_dir = fake.add_file("terminal64.exe");
  // Only fragments are searched from here on, so the timestamp can stay in the text.
  std::string text = call("healthcheck", c);
  EXPECT_NE(text.find(expand(R"("mt5_dir":"@T@/terminal64.exe","mt5_dir_found":false,)")), std::string::npos) << text;
  EXPECT_NE(text.find(R"("wine_found":false,"wine_path":")" + scratch.path() + R"(/gone/wine64"})"), std::string::npos)
      << text;
  // The config file written above still exists, so its issue is absent and the list starts with
  // Wine. The closing bracket in the fragment rules out further issues.
  EXPECT_NE(text.find(R"("issues":["Wine/CrossOver not found - required for MT5 execution",)"
                      R"("MT5 directory not found - check installation"])"),
            std::string::npos)
      << text;
}

TEST_F(SystemTools, HealthcheckDetailedFacts) {
  // The fake `c++` must be found before a real one, or the version text would depend on the
  // machine. The system folders stay behind it for other commands.
  env.set("PATH", kFakes + "/host:/usr/bin:/bin");
  env.set("DISPLAY", ":0");
  // A WINEPREFIX in the environment of whoever runs the tests would show up in the answer;
  // removing it also covers the null of an unset variable.
  env.unset("WINEPREFIX");
  // Both paths depend on where the test is built and started, so the expected text takes them from
  // the running process.
  const std::string exe = executable_path().value();
  const std::string cwd = working_dir().value();

  std::string text = call("healthcheck", Config{}, Json{{"detailed", true}});
  // In a raw string \n is a backslash and an n, just as JSON text writes a line break, so both
  // lines of the version output are matched inside one value.
  EXPECT_NE(text.find(R"("detailed":{"cxx_version":"c++ (stand-in) 12.2.0\nCopyright (C) the stand-in",)"
                      R"("env_vars":{"DISPLAY":":0","HOME":")" +
                      scratch.path() + R"(/home","WINEPREFIX":null},"exe_path":")" + exe +
                      R"(","working_dir":")" + cwd + R"("},"healthy":false,)"),
            std::string::npos)
      << text;

  // A PATH holding one empty folder makes the compiler impossible to find, and the version has to
  // become null without failing the call.
  make_dirs(scratch / "empty-bin");
  env.set("PATH", scratch / "empty-bin");
  text = call("healthcheck", Config{}, Json{{"detailed", true}});
  EXPECT_NE(text.find(R"("detailed":{"cxx_version":null,)"), std::string::npos) << "no toolchain: null\n" << text;
}

TEST(HostFacts, LinuxNameFromOsRelease) {
  struct Case {
    const char* content;
    const char* name;
  };
  // The first line that starts with the key wins, and its line end and surrounding quotes are
  // dropped. The key is also removed further along the line, which turns "A PRETTY_NAME=B" into "A
  // B". An indented key does not count, and a lone \xE9 byte is not UTF-8; both give the plain
  // "Linux".
  const Case cases[] = {
      {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n",
       "Debian GNU/Linux 12 (bookworm)"},
      {"PRETTY_NAME=Plain\r\nPRETTY_NAME=\"Second\"\n", "Plain"},
      {"PRETTY_NAME=\"\"Twice quoted\"\"\n", "Twice quoted"},
      {"PRETTY_NAME=A PRETTY_NAME=B\n", "A B"},
      {" PRETTY_NAME=\"Indented\"\nNAME=x\n", "Linux"},
      {"PRETTY_NAME=\"Caf\xE9\"\n", "Linux"},
  };
  ScratchDir scratch;
  for (const Case& c : cases) {
    put_file(scratch / "os-release", c.content);
    EXPECT_EQ(linux_display_name(scratch / "os-release"), c.name) << c.content;
  }
  // A file that is not there gives the same plain name as one without a usable line.
  EXPECT_EQ(linux_display_name(scratch / "missing"), "Linux");
}

TEST(HostFacts, MacosNameFromSwVersOrPlain) {
  ScratchDir scratch;
  make_dirs(scratch / "empty-bin");
  ScopedEnv env;
  env.set("PATH", kFakes + "/host:/usr/bin:/bin");
  EXPECT_EQ(macos_display_name(), "macOS 14.5");
  env.set("PELLONEX_FAKE_SW_VERS", "  15.1\\n\\n");
  EXPECT_EQ(macos_display_name(), "macOS 15.1");
  // Octal 377 is the byte 0xFF, which never occurs in UTF-8. The version is then dropped
  // altogether instead of being passed on damaged.
  env.set("PELLONEX_FAKE_SW_VERS", "\\0377\\n");
  EXPECT_EQ(macos_display_name(), "macOS") << "output that is not UTF-8";
  env.set("PATH", scratch / "empty-bin");
  EXPECT_EQ(macos_display_name(), "macOS") << "no sw_vers on this machine";
}

}  // namespace
}  // namespace pellonex
