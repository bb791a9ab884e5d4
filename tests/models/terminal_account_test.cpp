// The active account from config/common.ini, the trade servers and the
// symbols with local history, over a fake terminal folder.
#include "models/config.h"

#include "support/text.h"
#include "test_support/fake_prefix.h"

#include <gtest/gtest.h>

namespace pellonex {
namespace {

using testing::FakePrefix;
using testing::make_dirs;
using testing::put_file;
using testing::ScratchDir;
using testing::utf16le_with_bom;

using Strings = std::vector<std::string>;

// One row of the encoding table: bytes go into common.ini exactly as given, and account holds the
// login first and the server second, or nothing where no account may be found.
struct IniCase {
  const char* name;
  std::string bytes;
  std::optional<std::pair<std::string, std::string>> account;
};

// Turns the account into a plain pair, login first and server second, so that it can be compared
// with the table's expected values.
std::optional<std::pair<std::string, std::string>> account_of(const Config& c) {
  auto a = c.current_account();
  if (!a) return std::nullopt;
  return std::pair(a->login, a->server);
}

TEST(TerminalAccount, CommonIniEncodingsAndLineRules) {
  using P = std::pair<std::string, std::string>;
  const std::string plain = "[Common]\r\nLogin=51234567\r\nServer=Broker-Demo\r\n";
  // Two rows lean on single bytes. The "3" after UTF-16 text ending in 12 leaves a lone last byte,
  // and the login reads 123. The surrogate row passes its length of 2 because its first byte is
  // zero, which would otherwise end the string at once.
  const IniCase cases[] = {
      {"utf16 with mark", utf16le_with_bom(plain), P{"51234567", "Broker-Demo"}},
      {"utf8", plain, P{"51234567", "Broker-Demo"}},
      {"utf16 without mark (zero bytes are control characters)", utf8_to_utf16le(plain), P{"51234567", "Broker-Demo"}},
      {"empty login", utf16le_with_bom("Login=\r\nServer=Broker-Demo\r\n"), std::nullopt},
      {"no server", "Login=1\n", std::nullopt},
      {"later login wins, later empty one changes nothing",
       "Login=1\nServer=A\nLogin=2\nServer=\nLogin=  \n", P{"2", "A"}},
      {"prefix is exact", "login=1\nLogin =2\nServer=A\n", std::nullopt},
      {"blanks and control characters around", "  Login=\t77\x01 \nServer= Real Server \x7f\n", P{"77", "Real Server"}},
      {"odd last byte is a character of its own", utf16le_with_bom("Server=S\nLogin=12") + "3", P{"123", "S"}},
      {"unpaired surrogate", utf16le_with_bom("Login=1\nServer=S\n") + std::string("\x00\xD8", 2), std::nullopt},
      {"invalid utf8", "Login=1\nServer=S\xFF\n", std::nullopt},
      {"sections are not looked at", "[Other]\nServer=X\n[Common]\nLogin=9\n", P{"9", "X"}},
  };
  for (const IniCase& c : cases) {
    // Each row gets a folder of its own, so no common.ini from the row before can supply an
    // account.
    ScratchDir scratch;
    FakePrefix fake(scratch.path());
    fake.write_common_ini_bytes(c.bytes);
    EXPECT_EQ(account_of(fake.config()), c.account) << c.name;
  }
}

TEST(TerminalAccount, NoTerminalOrNoFileMeansNoAccount) {
  // Three ways to have nothing to read: no terminal at all, a terminal without the file, and a
  // folder under the file's name. Each gives nullopt instead of an exception.
  EXPECT_EQ(account_of(Config{}), std::nullopt);
  ScratchDir scratch;
  FakePrefix fake(scratch.path());
  EXPECT_EQ(account_of(fake.config()), std::nullopt);
  make_dirs(fake.terminal_dir() + "/config/common.ini");  // a folder where the file should be
  EXPECT_EQ(account_of(fake.config()), std::nullopt);
}

class TerminalHistory : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.add_history("ServerA", "EURUSD");
    fake.add_history("ServerA", "XAUUSD", "2023.hcc");
    fake.add_history("ServerA", "NOHIST", "2024.dat");
    fake.add_history("ServerB", "EURUSD");
    fake.add_history("ServerB", "GBPUSD", "2024.HCC");  // the extension compares exactly
    fake.add_history("ServerB", "DOTONLY", ".hcc");     // a leading dot is no extension
    make_dirs(fake.terminal_dir() + "/Bases/ServerB/history/USDJPY/cache.hcc");  // a folder counts too
    make_dirs(fake.terminal_dir() + "/Bases/ServerB/history/EMPTY");
    put_file(fake.terminal_dir() + "/Bases/ServerB/history/FILE.hcc");  // not a symbol folder
    put_file(fake.terminal_dir() + "/Bases/ServerC");                   // a file, not a server
    make_dirs(fake.terminal_dir() + "/Bases/ServerD");                  // a server without history
  }
  // Must be declared before fake, which takes its path while being constructed.
  ScratchDir scratch;
  FakePrefix fake{scratch.path()};
};

TEST_F(TerminalHistory, ServersAndSymbols) {
  Config c = fake.config();
  EXPECT_EQ(c.available_servers(), (Strings{"ServerA", "ServerB", "ServerD"}));
  // Without a server name the symbols of all servers are merged: EURUSD exists under ServerA and
  // ServerB but appears once, and the list is in alphabetical order.
  EXPECT_EQ(c.discover_symbols(std::nullopt), (Strings{"EURUSD", "USDJPY", "XAUUSD"}));
  EXPECT_EQ(c.discover_symbols("ServerB"), (Strings{"EURUSD", "USDJPY"}));
  EXPECT_EQ(c.discover_symbols("serverb"), Strings{}) << "server names compare exactly";
  EXPECT_EQ(c.discover_symbols("ServerC"), Strings{});
  EXPECT_EQ(c.discover_symbols("ServerD"), Strings{});
}

TEST_F(TerminalHistory, ActiveAccountNarrowsToItsServer) {
  // One Config serves all three calls while common.ini is rewritten between them, so the active
  // account has to be read at the time of each call.
  Config c = fake.config();
  EXPECT_EQ(c.discover_symbols_for_active_account(), (Strings{"EURUSD", "USDJPY", "XAUUSD"})) << "no account: all";
  fake.write_common_ini("51234567", "ServerA");
  EXPECT_EQ(c.discover_symbols_for_active_account(), (Strings{"EURUSD", "XAUUSD"}));
  // An account whose server has no folder of exactly that name yields nothing; the merged list of
  // all servers is the answer only when there is no account.
  fake.write_common_ini("51234567", "servera");
  EXPECT_EQ(c.discover_symbols_for_active_account(), Strings{});
}

TEST(TerminalAccount, MissingFoldersGiveEmptyLists) {
  EXPECT_EQ(Config{}.available_servers(), Strings{});
  EXPECT_EQ(Config{}.discover_symbols(std::nullopt), Strings{});
  ScratchDir scratch;
  FakePrefix fake(scratch.path());
  EXPECT_EQ(fake.config().available_servers(), Strings{});
  EXPECT_EQ(fake.config().discover_symbols_for_active_account(), Strings{});
}

}  // namespace
}  // namespace pellonex
