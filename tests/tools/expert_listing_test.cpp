// list_experts, list_scripts, search_experts and search_scripts over the
// MQL5 folders of a fake terminal, answers compared byte for byte.
#include "mcp_server/mcp_server.h"
#include "support/paths.h"
#include "test_support/fake_prefix.h"
#include "tools/handlers/mod.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace pellonex {
namespace {

using testing::FakePrefix;
using testing::make_dirs;
using testing::put_file;
using testing::replace_all;
using testing::ScratchDir;

// Builds an experts folder whose entries each probe one listing rule, next to a folder outside it
// that can be reached through links alone.
class ExpertListing : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string e = fake.experts_dir();
    put_file(e + "/Zeta.mq5");
    put_file(e + "/alpha.mq5");
    // The name keeps the inner dot: just the last extension is cut, giving "a.b".
    put_file(e + "/a.b.ex5");
    // A leading dot does not start an extension, so the name stays ".cfg" instead of becoming
    // empty.
    put_file(e + "/.cfg");
    // Listed, yet expected as not compiled: the check for .ex5 is case-sensitive.
    put_file(e + "/Upper.EX5");
    put_file(e + "/Vendor/Scalper.mq5");
    put_file(e + "/Vendor/Family/Deep.ex5");            // three levels below: listed
    put_file(e + "/Vendor/Family/Inner/Hidden.mq5");    // four levels below: not listed
    put_file(e + "/Include/Tools.mqh");
    // The link targets lie outside the experts folder, so Linked and Beyond cannot turn up by the
    // ordinary walk.
    put_file(scratch / "elsewhere/Linked.mq5");
    make_dirs(scratch / "elsewhere/Far");
    put_file(scratch / "elsewhere/Far/Beyond.mq5");
    ::symlink((scratch / "elsewhere/Linked.mq5").c_str(), (e + "/LinkedEA.mq5").c_str());  // a link to a file counts
    ::symlink((scratch / "elsewhere/Far").c_str(), (e + "/FarLink").c_str());  // a link to a folder is not entered
    ::symlink((scratch / "missing.mq5").c_str(), (e + "/Broken.mq5").c_str());  // a broken link is no file
  }

  // Calls the handler directly, with no server in between.
  Json call(const std::string& tool, const Json& args) {
    return tools::handlers::ToolHandler::handle(tool, args, fake.config());
  }
  std::string text(const std::string& tool, const Json& args = Json::object()) {
    Json result = call(tool, args);
    // Checked here so that each test using text() also asserts that the tool reported success.
    EXPECT_EQ(result["isError"], false);
    return result["content"][0]["text"].get<std::string>();
  }
  // Puts the real experts path in place of @E@, since the scratch folder is known only at run
  // time.
  std::string expand(const std::string& s) { return replace_all(s, "@E@", fake.experts_dir()); }

  // Must stay above fake: members are initialised in order of declaration, and fake takes its path
  // from scratch.
  ScratchDir scratch;
  FakePrefix fake{scratch.path()};
};

TEST_F(ExpertListing, EveryFileDownToThreeLevelsSortedByNameBytes) {
  // Byte order puts "." (0x2E) before capitals and capitals before small letters, so Zeta precedes
  // a.b, and a.b precedes alpha. The nine entries leave out Hidden, Beyond and Broken.
  const std::string expected = expand(
      R"({"count":9,"experts":[)"
      R"({"compiled":false,"name":".cfg","path":"@E@/.cfg"},)"
      R"({"compiled":true,"name":"Deep","path":"@E@/Vendor/Family/Deep.ex5"},)"
      R"({"compiled":false,"name":"LinkedEA","path":"@E@/LinkedEA.mq5"},)"
      R"({"compiled":false,"name":"Scalper","path":"@E@/Vendor/Scalper.mq5"},)"
      R"({"compiled":false,"name":"Tools","path":"@E@/Include/Tools.mqh"},)"
      R"({"compiled":false,"name":"Upper","path":"@E@/Upper.EX5"},)"
      R"({"compiled":false,"name":"Zeta","path":"@E@/Zeta.mq5"},)"
      R"({"compiled":true,"name":"a.b","path":"@E@/a.b.ex5"},)"
      R"({"compiled":false,"name":"alpha","path":"@E@/alpha.mq5"}],"success":true})");
  EXPECT_EQ(text("list_experts"), expected);
  // Arguments that are null or an array, and a filter that is a number, null or empty, all count
  // as no filter rather than as an error.
  for (const Json& no_filter : {Json(nullptr), Json::array(), Json{{"filter", 5}}, Json{{"filter", nullptr}},
                                Json{{"filter", ""}}})
    EXPECT_EQ(text("list_experts", no_filter), expected) << no_filter.is_null();
}

TEST_F(ExpertListing, FilterAndPatternMatchLowerCasedStems) {
  put_file(fake.experts_dir() + "/MyEA.mq5");
  put_file(fake.experts_dir() + "/myea_v2.ex5");
  put_file(fake.experts_dir() + "/\xC3\x84rger.mq5");  // Ärger
  // "ea" also finds the LinkedEA link from SetUp, hence three matches; the name is searched
  // anywhere, not just at its start.
  EXPECT_EQ(text("list_experts", Json{{"filter", "ea"}}),
            expand(R"({"count":3,"experts":[)"
                   R"({"compiled":false,"name":"LinkedEA","path":"@E@/LinkedEA.mq5"},)"
                   R"({"compiled":false,"name":"MyEA","path":"@E@/MyEA.mq5"},)"
                   R"({"compiled":true,"name":"myea_v2","path":"@E@/myea_v2.ex5"}],"success":true})"));
  // Matching ignores case, but the answer repeats the pattern as it was sent.
  EXPECT_EQ(text("search_experts", Json{{"pattern", "MyEA"}}),
            expand(R"({"count":2,"matches":[)"
                   R"({"compiled":false,"name":"MyEA","path":"@E@/MyEA.mq5"},)"
                   R"({"compiled":true,"name":"myea_v2","path":"@E@/myea_v2.ex5"}],"pattern":"MyEA","success":true})"));
  // Lower-casing is Unicode's: the pattern äRG finds Ärger.
  EXPECT_EQ(text("search_experts", Json{{"pattern", "\xC3\xA4RG"}}),
            expand("{\"count\":1,\"matches\":[{\"compiled\":false,\"name\":\"\xC3\x84rger\",\"path\":\"@E@/\xC3\x84rger.mq5\"}],"
                   "\"pattern\":\"\xC3\xA4RG\",\"success\":true}"));
}

TEST_F(ExpertListing, SourceAndCompiledProgramSitSideBySide) {
  put_file(fake.experts_dir() + "/Trend/MyEA.mq5");
  put_file(fake.experts_dir() + "/Trend/MyEA.ex5");
  Json answer = Json::parse(text("search_experts", Json{{"pattern", "myea"}}));
  ASSERT_EQ(answer["count"], 2);
  EXPECT_EQ(answer["matches"][0]["name"], "MyEA");
  EXPECT_EQ(answer["matches"][1]["name"], "MyEA");
  // Both entries have the same name, so the test leaves their order open and checks that one is
  // compiled and the other is not.
  EXPECT_NE(answer["matches"][0]["compiled"], answer["matches"][1]["compiled"]);
}

TEST_F(ExpertListing, SearchWithoutAStringPatternFails) {
  // Goes through McpServer because the failure is expected as an answer with isError and a
  // prefixed message.
  mcp::McpServer server(fake.config());
  const std::string failed =
      R"({"content":[{"text":"Tool execution failed: pattern is required","type":"text"}],"isError":true})";
  // A missing pattern, a number, and arguments that are not an object give the same failure for
  // both search tools. An empty string is different: it is accepted, as the next test shows.
  for (const Json& args : {Json::object(), Json{{"pattern", 3}}, Json(nullptr), Json::array({"x"})}) {
    EXPECT_EQ(dump_compact(server.handle_tool_call("search_experts", args)), failed);
    EXPECT_EQ(dump_compact(server.handle_tool_call("search_scripts", args)), failed);
  }
}

TEST_F(ExpertListing, FolderSettingsThatListNothingOrOneFile) {
  // With a default Config neither folder is set. Both lists succeed with no entries, and
  // list_scripts also reports its folder as null.
  Config c;
  EXPECT_EQ(tools::handlers::ToolHandler::handle("list_experts", Json::object(), c)["content"][0]["text"],
            R"({"count":0,"experts":[],"success":true})");
  EXPECT_EQ(tools::handlers::ToolHandler::handle("list_scripts", Json::object(), c)["content"][0]["text"],
            R"({"count":0,"scripts":[],"scripts_dir":null,"success":true})");
  // A folder that does not exist gives an empty list, not an error.
  c.experts_dir = scratch / "no-such-folder";
  EXPECT_EQ(tools::handlers::ToolHandler::handle("list_experts", Json::object(), c)["content"][0]["text"],
            R"({"count":0,"experts":[],"success":true})");
  // When the setting names a file, that file is itself the one entry. The empty pattern matches
  // any name.
  c.experts_dir = fake.experts_dir() + "/Zeta.mq5";
  EXPECT_EQ(tools::handlers::ToolHandler::handle("search_experts", Json{{"pattern", ""}}, c)["content"][0]["text"],
            R"({"count":1,"matches":[{"compiled":false,"name":"Zeta","path":")" + *c.experts_dir +
                R"("}],"pattern":"","success":true})");
}

TEST_F(ExpertListing, ScriptsComeFromTheScriptsFolder) {
  put_file(fake.scripts_dir() + "/CloseAll.ex5");
  put_file(fake.scripts_dir() + "/Tools/Export.mq5");
  const std::string s = fake.scripts_dir();
  // Subfolders are searched for scripts too. Unlike list_experts, this answer also names the
  // folder it listed.
  EXPECT_EQ(text("list_scripts"), R"({"count":2,"scripts":[{"compiled":true,"name":"CloseAll","path":")" + s +
                                      R"(/CloseAll.ex5"},{"compiled":false,"name":"Export","path":")" + s +
                                      R"(/Tools/Export.mq5"}],"scripts_dir":")" + s + R"(","success":true})");
  // The search answer carries the pattern in place of scripts_dir.
  EXPECT_EQ(text("search_scripts", Json{{"pattern", "EXP"}}),
            R"({"count":1,"matches":[{"compiled":false,"name":"Export","path":")" + s +
                R"(/Tools/Export.mq5"}],"pattern":"EXP","success":true})");
}

}  // namespace
}  // namespace pellonex
