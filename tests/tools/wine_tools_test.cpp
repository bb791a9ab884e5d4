// diagnose_wine and get_wine_prefix_info over prefixes built by the test,
// with a stand-in Wine, compared byte for byte with hand-written answers.
#include "support/fs.h"
#include "support/paths.h"
#include "test_support/fake_commands.h"
#include "test_support/fake_prefix.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <utility>

namespace pellonex {
namespace {

using testing::FakeCommands;
using testing::FakePrefix;
using testing::make_dirs;
using testing::put_file;
using testing::replace_all;
using testing::ScratchDir;

using Answer = testing::ToolAnswer;

Answer call(const std::string& tool, const Config& config) { return testing::call_tool(tool, config); }

// Fixture with a prefix that passes as healthy and a fake `wine` that reports a version. Tests
// then take away or add one thing at a time. The Wine prefix is never configured: the tools work
// it out from the terminal folder.
class WineTools : public ::testing::Test {
 protected:
  void SetUp() override {
    // diagnose_wine calls a prefix corrupted when this folder is missing, so it must exist before
    // any test can expect "healthy".
    make_dirs(fake.prefix() + "/drive_c/windows/system32");
    // The line end is not part of the version in the answers, so the tool has to trim the
    // command's output.
    commands.output("wine", "wine-9.0 [Staging]\n");
  }
  // A configuration with the stand-in Wine and the fake terminal.
  Config configured() const {
    // Starts from the fake terminal's settings and adds only the Wine path, leaving a test free to
    // swap either one.
    Config c = fake.config();
    c.wine_executable = FakeCommands::path_of("wine");
    return c;
  }
  // @P@ is the prefix, @W@ the stand-in Wine.
  std::string expand(std::string text) const {
    return replace_all(replace_all(std::move(text), "@P@", fake.prefix()), "@W@", FakeCommands::path_of("wine"));
  }

  // Must stay ahead of `fake`, whose initializer uses the scratch path.
  ScratchDir scratch;
  FakeCommands commands;
  FakePrefix fake{scratch.path()};
};

TEST_F(WineTools, NothingConfigured) {
  const Answer a = call("diagnose_wine", Config{});
  EXPECT_EQ(a.text, R"({"errors":["Wine executable not configured","MT5 directory not configured"],)"
                    R"("prefix_exists":false,"prefix_health":null,"prefix_size_mb":0,"warnings":[],)"
                    R"("wine_executable":null,"wine_prefix":null,"wine_version":null})");
  EXPECT_TRUE(a.is_error);
  // The record of commands is empty: with no Wine configured nothing may be started, not even one
  // found through PATH.
  EXPECT_EQ(commands.calls(), "");
}

TEST_F(WineTools, HealthyPrefixWithTheWineVersion) {
  const Answer a = call("diagnose_wine", configured());
  EXPECT_EQ(a.text, expand(R"({"errors":[],"prefix_exists":true,"prefix_health":"healthy","prefix_size_mb":0,)"
                           R"("warnings":[],"wine_executable":"@W@","wine_prefix":"@P@",)"
                           R"("wine_version":"wine-9.0 [Staging]"})"));
  EXPECT_FALSE(a.is_error);
  // Exactly one command is run, and it only asks for the version.
  EXPECT_EQ(commands.calls(), "wine --version\n");
}

TEST_F(WineTools, WineThatFailsOrCannotStartGivesOneError) {
  // Applies to the first path in the loop; the other two cannot be started at all, one a missing
  // absolute path and one a bare name not on PATH. All three must give the same error while the
  // prefix is still examined.
  commands.status("wine", 1);
  Config c = configured();
  for (const std::string& wine :
       {FakeCommands::path_of("wine"), scratch / "no-such-wine", std::string("no-such-wine")}) {
    c.wine_executable = wine;
    const Answer a = call("diagnose_wine", c);
    // @X@ is filled in last with the path under test, as expand() knows only the prefix and the
    // fake Wine.
    EXPECT_EQ(a.text, replace_all(expand(R"({"errors":["Failed to get Wine version - Wine may not be properly )"
                                         R"(installed"],"prefix_exists":true,"prefix_health":"healthy",)"
                                         R"("prefix_size_mb":0,"warnings":[],"wine_executable":"@X@",)"
                                         R"("wine_prefix":"@P@","wine_version":null})"),
                                  "@X@", wine))
        << wine;
    EXPECT_TRUE(a.is_error);
  }
}

TEST_F(WineTools, TerminalFolderWithTooFewAncestors) {
  Config c = configured();
  // The prefix lies three levels above the terminal folder, as in prefix/drive_c/Program
  // Files/MetaTrader 5. "/a/b" runs out after /a and /, and the other two have even fewer levels.
  for (const char* dir : {"/a/b", "MetaTrader 5", "/"}) {
    c.terminal_dir = dir;
    const Answer a = call("diagnose_wine", c);
    EXPECT_EQ(a.text, expand(R"({"errors":["Could not determine Wine prefix from MT5 directory"],)"
                             R"("prefix_exists":false,"prefix_health":null,"prefix_size_mb":0,"warnings":[],)"
                             R"("wine_executable":"@W@","wine_prefix":null,"wine_version":"wine-9.0 [Staging]"})"))
        << dir;
    // Here the same situation is not an error: the answer has a null path, exists false and empty
    // lists.
    EXPECT_EQ(call("get_wine_prefix_info", c).text,
              R"({"dll_overrides":[],"drive_c_size_mb":0,"exists":false,"installed_programs":[],)"
              R"("prefix_path":null,"registry_files":[],"windows_version":null})")
        << dir;
  }
}

TEST_F(WineTools, PrefixThatDoesNotExist) {
  Config c = configured();
  // The slash at the end must not count as a level of its own, otherwise the prefix would come out
  // as gone/drive_c instead of gone.
  c.terminal_dir = scratch / "gone/drive_c/Program Files/MetaTrader 5/";
  const Answer a = call("diagnose_wine", c);
  EXPECT_EQ(a.text, replace_all(expand(R"({"errors":["Wine prefix directory does not exist"],"prefix_exists":false,)"
                                       R"("prefix_health":"missing","prefix_size_mb":0,"warnings":[],)"
                                       R"("wine_executable":"@W@","wine_prefix":"@G@",)"
                                       R"("wine_version":"wine-9.0 [Staging]"})"),
                                "@G@", scratch / "gone"));
  // The path that was worked out is still given, so a null path means "could not be determined"
  // and exists false means "not there".
  EXPECT_EQ(call("get_wine_prefix_info", c).text,
            R"({"dll_overrides":[],"drive_c_size_mb":0,"exists":false,"installed_programs":[],"prefix_path":")" +
                scratch / "gone" + R"(","registry_files":[],"windows_version":null})");
}

TEST_F(WineTools, CorruptedAndIncompletePrefixes) {
  // A second scratch folder is needed because the fixture's own prefix already has system32 and
  // Program Files.
  ScratchDir other;
  Config c = configured();
  c.terminal_dir = other / "px/drive_c/Program Files/MetaTrader 5";
  make_dirs(other / "px");
  // Program Files is missing at this stage too, but there is no warning for it: a prefix without
  // system32 is reported as corrupted and only that error is given.
  const std::string corrupted =
      R"({"errors":["Wine prefix missing system32 directory - prefix may be corrupted"],"prefix_exists":true,)"
      R"("prefix_health":"corrupted","prefix_size_mb":0,"warnings":[],"wine_executable":"@W@","wine_prefix":"@O@",)"
      R"("wine_version":"wine-9.0 [Staging]"})";
  EXPECT_EQ(call("diagnose_wine", c).text, replace_all(expand(corrupted), "@O@", other / "px"));

  // With system32 added, the missing Program Files folder becomes visible. It lowers the health to
  // "incomplete" as a warning, so the answer is not an error.
  make_dirs(other / "px/drive_c/windows/system32");
  const Answer a = call("diagnose_wine", c);
  EXPECT_EQ(a.text, replace_all(expand(R"({"errors":[],"prefix_exists":true,"prefix_health":"incomplete",)"
                                       R"("prefix_size_mb":0,"warnings":["Program Files directory not found"],)"
                                       R"("wine_executable":"@W@","wine_prefix":"@O@",)"
                                       R"("wine_version":"wine-9.0 [Staging]"})"),
                                "@O@", other / "px"));
  EXPECT_FALSE(a.is_error);
}

TEST_F(WineTools, RecentWineErrorsAreTheLastTenNewestFirst) {
  std::string log;
  for (int i = 1; i <= 25; ++i) {
    log += "0024:trace:noise line " + std::to_string(i) + "\r\n";
    log += std::string(i % 2 ? "0024:err:module:load " : "0024:fixme:ntdll:call ") + std::to_string(i) + "\r\n";
  }
  // Stands at the very end of the log, so it would head the list if matching ignored case.
  log += "0024:ERR:upper case does not count\n";
  put_file(fake.prefix() + "/wine.log", log);
  std::string expected = R"("recent_wine_errors":[)";
  // Rebuilds the expected entries newest first and without the carriage returns; number 16 is the
  // tenth and closes the list.
  for (int i = 25; i >= 16; --i) {
    expected += std::string(i % 2 ? R"("0024:err:module:load )" : R"("0024:fixme:ntdll:call )") + std::to_string(i) +
                (i > 16 ? "\"," : "\"]");
  }
  const std::string text = call("diagnose_wine", configured()).text;
  EXPECT_NE(text.find(R"("prefix_size_mb":0,)" + expected + R"(,"warnings":[])"), std::string::npos) << text;

  // With no matching line the field is left out altogether, not given as an empty list.
  put_file(fake.prefix() + "/wine.log", "0024:trace:nothing to see\n");
  EXPECT_EQ(call("diagnose_wine", configured()).text.find("recent_wine_errors"), std::string::npos);
  // The line does hold ":err:", but the \xFF byte makes the file invalid UTF-8, so none of it is
  // used and the field is absent again.
  put_file(fake.prefix() + "/wine.log", "0024:err:bad byte \xFF\n");
  EXPECT_EQ(call("diagnose_wine", configured()).text.find("recent_wine_errors"), std::string::npos);
}

TEST_F(WineTools, SizesAreWholeMebibytesAndLinksAreNotFollowed) {
  // One byte short of a mebibyte, which has to come out as 0 because sizes are rounded down. The
  // single byte in user.reg below then tips the prefix to 1.
  put_file(fake.prefix() + "/drive_c/big.bin", std::string(1024 * 1024 - 1, 'x'));
  // Following this link would add the whole file system to the size. The next one leads back to a
  // folder that contains the prefix, so following it would go round in circles.
  ASSERT_EQ(::symlink("/", (fake.prefix() + "/drive_c/root").c_str()), 0);
  ASSERT_EQ(::symlink(scratch.path().c_str(), (fake.terminal_dir() + "/up").c_str()), 0);
  EXPECT_NE(call("diagnose_wine", configured()).text.find(R"("prefix_size_mb":0,)"), std::string::npos);
  put_file(fake.prefix() + "/user.reg", "x");
  EXPECT_NE(call("diagnose_wine", configured()).text.find(R"("prefix_size_mb":1,)"), std::string::npos);
  // user.reg lies outside drive_c.
  EXPECT_NE(call("get_wine_prefix_info", configured()).text.find(R"("drive_c_size_mb":0,)"), std::string::npos);
  // drive_c now holds 1048575 + 3145728 = 4194303 bytes, one short of 4 MiB, so the answer is 3.
  put_file(fake.prefix() + "/drive_c/more.bin", std::string(3 * 1024 * 1024, 'y'));
  EXPECT_NE(call("get_wine_prefix_info", configured()).text.find(R"("drive_c_size_mb":3,)"), std::string::npos);
}

TEST_F(WineTools, PrefixInfoReadsRegistryProgramsAndFiles) {
  // Of the three ProductName lines the last one gives the version, without its carriage return.
  // The line that has the name but no value neither counts nor clears anything.
  put_file(fake.prefix() + "/system.reg",
           "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n"
           "[Software\\\\Microsoft\\\\Windows NT\\\\CurrentVersion] 1700000000\n"
           "\"ProductName\"=\"Microsoft Windows 7\"\n"
           "\"ProductName\"\n"
           "\"ProductName\"=\"Windows 10 Pro\"\r\n"
           "\"CurrentVersion\"=\"6.3\"\n");
  // An empty file is listed all the same, since only its presence matters. user.reg is not written
  // here and must not appear.
  put_file(fake.prefix() + "/userdef.reg", "");
  make_dirs(fake.prefix() + "/drive_c/Program Files/Common Files");
  put_file(fake.prefix() + "/drive_c/Program Files/readme.txt", "file, not a program");
  // A link that leads to a folder counts as a program, unlike the plain readme.txt, which is left
  // out.
  ASSERT_EQ(::symlink(fake.terminal_dir().c_str(), (fake.prefix() + "/drive_c/Program Files/MT5 link").c_str()), 0);

  std::string programs;
  // Takes the order from list_dir, because the tool's list is not sorted and the file system
  // decides the order.
  for (const DirEntry& e : list_dir(fake.prefix() + "/drive_c/Program Files"))
    if (e.name != "readme.txt") programs += (programs.empty() ? "\"" : ",\"") + e.name + "\"";
  const Answer a = call("get_wine_prefix_info", configured());
  EXPECT_EQ(a.text, expand(R"({"dll_overrides":[],"drive_c_size_mb":0,"exists":true,"installed_programs":[)" +
                           programs +
                           R"(],"prefix_path":"@P@","registry_files":["system.reg","userdef.reg"],)"
                           R"("windows_version":"Windows 10 Pro"})"));
  EXPECT_FALSE(a.is_error);
}

// A prefix's text files in any encoding their mark tells: regedit exports a
// registry as UTF-16LE with a mark and CRLF, and a log may be saved so too.
TEST_F(WineTools, PrefixTextFilesReadInEveryEncodingTheirMarkTells) {
  const std::string log = "0024:trace:noise\r\n0024:err:module:load \u00e9chec\r\n0024:fixme:ntdll:call\r\n";
  const std::string reg = "Windows Registry Editor Version 5.00\r\n\r\n"
                          "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion]\r\n"
                          "\"ProductName\"=\"Windows 10 Pro\"\r\n";
  // Swaps the two bytes of each pair. The mark FF FE turns into FE FF along with the text, which
  // is how a reader can tell the byte order.
  auto big_endian = [](std::string bytes) {
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
    return bytes;
  };
  // The second entry refers to `big_endian` by reference, so that lambda has to be declared before
  // this table and live as long as it.
  const std::vector<std::pair<const char*, std::function<std::string(const std::string&)>>> encodings = {
      {"UTF-16LE with a mark", [](const std::string& t) { return testing::utf16le_with_bom(t); }},
      {"UTF-16BE with a mark", [&](const std::string& t) { return big_endian(testing::utf16le_with_bom(t)); }},
      {"UTF-8 with a mark", [](const std::string& t) { return "\xEF\xBB\xBF" + t; }},
      {"UTF-8", [](const std::string& t) { return t; }},
  };
  for (const auto& [name, bytes] : encodings) {
    // Both files are overwritten in each round, so the answers always come from the encoding named
    // in the message.
    put_file(fake.prefix() + "/wine.log", bytes(log));
    put_file(fake.prefix() + "/system.reg", bytes(reg));
    const Json diagnosis = Json::parse(call("diagnose_wine", configured()).text);
    // The accented letter must arrive as the same UTF-8 text from every encoding, and the two
    // matching lines come newest first.
    EXPECT_EQ(dump_compact(diagnosis["recent_wine_errors"]),
              "[\"0024:fixme:ntdll:call\",\"0024:err:module:load \u00e9chec\"]")
        << name;
    EXPECT_EQ(Json::parse(call("get_wine_prefix_info", configured()).text)["windows_version"], "Windows 10 Pro")
        << name;
  }
}

TEST_F(WineTools, ProductNameBeyondLineFiftyIsNotRead) {
  std::string reg;
  for (int i = 0; i < 50; ++i) reg += "\"Other\"=\"x\"\n";
  put_file(fake.prefix() + "/system.reg", reg + "\"ProductName\"=\"Windows 10\"\n");
  EXPECT_NE(call("get_wine_prefix_info", configured()).text.find(R"("windows_version":null})"), std::string::npos);
}

TEST_F(WineTools, PrefixInfoNeedsTheTerminalFolder) {
  // diagnose_wine lists a missing terminal folder among its errors and still answers in JSON; this
  // tool fails the call with a plain message.
  const Answer a = call("get_wine_prefix_info", Config{});
  EXPECT_EQ(a.text, "Tool execution failed: MT5 directory not configured");
  EXPECT_TRUE(a.is_error);
}

}  // namespace
}  // namespace pellonex
