// list_indicators, search_indicators and the two copy tools over a fake
// terminal's Indicators folder and a project folder of the test's own.
#include "mcp_server/mcp_server.h"
#include "support/fs.h"
#include "support/paths.h"
#include "test_support/fake_commands.h"
#include "test_support/fake_prefix.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pellonex {
namespace {

using testing::FakePrefix;
using testing::make_dirs;
using testing::put_file;
using testing::replace_all;
using testing::ScratchDir;

using Answer = testing::ToolAnswer;

// Through the session's dispatcher, so hard errors read as a client sees them.
Answer call(const std::string& tool, const Json& args, const Config& config) {
  // A thrown error therefore arrives as text starting with "Tool execution failed: ", with
  // is_error set, and not as an exception.
  return testing::call_tool(tool, config, args);
}

// The built-in entries in their sorted places.
std::string builtin(const char* name) {
  // Keys are in sorted order, as in the dumped answer, because the tests compare text. A built-in
  // has no file, hence the null path, and counts as compiled.
  return std::string(R"({"compiled":true,"name":")") + name + R"(","path":null,"type":"builtin"})";
}

// Lays out custom indicators at several depths below the Indicators folder, with sources and
// compiled files mixed.
class IndicatorListing : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = *fake.config().indicators_dir;
    put_file(dir + "/MyMA.mq5");
    put_file(dir + "/Trend/RSI.mq5");
    put_file(dir + "/Trend/Deep/Band.ex5");      // three levels below: listed
    put_file(dir + "/Trend/Deep/Er/Lost.mq5");   // four levels below: not listed
  }
  // The scratch folder's path is known only at run time, so expected texts hold @I@ in its place.
  std::string expand(const std::string& s) const { return replace_all(s, "@I@", dir); }

  ScratchDir scratch;
  // Built from scratch.path(), so scratch must be declared first.
  FakePrefix fake{scratch.path()};
  std::string dir;
};

// Compares whole answers as text, which fixes the order of the entries as well as their content.
// compiled is true for the .ex5 file and false for the .mq5 files, and the name is the file name
// without its extension.
TEST_F(IndicatorListing, CustomFilesAndBuiltinsInByteOrder) {
  const Config c = fake.config();
  const std::string custom_band = R"({"compiled":true,"name":"Band","path":"@I@/Trend/Deep/Band.ex5","type":"custom"})";
  const std::string custom_ma = R"({"compiled":false,"name":"MyMA","path":"@I@/MyMA.mq5","type":"custom"})";
  const std::string custom_rsi = R"({"compiled":false,"name":"RSI","path":"@I@/Trend/RSI.mq5","type":"custom"})";
  // Without include_builtin just the three custom files come back. Lost.mq5 would make the count 4
  // if the walk went one level too deep.
  EXPECT_EQ(call("list_indicators", Json::object(), c).text,
            expand(R"({"count":3,"custom_dir":"@I@","indicators":[)" + custom_band + "," + custom_ma + "," +
                   custom_rsi + R"(],"success":true})"));

  // The filter "ma" matches exactly four built-ins and the custom MyMA; a
  // custom RSI stands ahead of the built-in RSI.
  EXPECT_EQ(call("list_indicators", Json{{"filter", "ma"}, {"include_builtin", true}}, c).text,
            expand(R"({"count":5,"custom_dir":"@I@","indicators":[)" + builtin("DeMarker") + "," + builtin("MA") +
                   "," + builtin("MACD") + "," + custom_ma + "," + builtin("OsMA") + R"(],"success":true})"));
  // The pattern ignores case, "rsi" finds RSI, but it is returned as it was given.
  EXPECT_EQ(call("search_indicators", Json{{"pattern", "rsi"}, {"include_builtin", true}}, c).text,
            expand(R"({"count":2,"matches":[)" + custom_rsi + "," + builtin("RSI") +
                   R"(],"pattern":"rsi","success":true})"));
  // A text "include_builtin" is no flag.
  EXPECT_EQ(Json::parse(call("search_indicators", Json{{"pattern", ""}, {"include_builtin", "yes"}}, c).text)["count"],
            3);
}

TEST_F(IndicatorListing, WithoutAFolderOnlyBuiltinsAreListed) {
  // The fixture's files do not matter here: Config{} has no indicators folder, which is a success
  // with a null custom_dir.
  EXPECT_EQ(call("list_indicators", Json::object(), Config{}).text,
            R"({"count":0,"custom_dir":null,"indicators":[],"success":true})");
  const Json all = Json::parse(call("list_indicators", Json{{"include_builtin", true}}, Config{}).text);
  std::vector<std::string> names;
  for (const Json& e : all["indicators"]) names.push_back(e["name"]);
  // Byte order puts capitals before small letters, so ADX, AO and ATR come ahead of Accelerator,
  // and MFI ahead of Momentum.
  EXPECT_EQ(names, (std::vector<std::string>{"ADX", "AO", "ATR", "Accelerator", "Accumulation", "Alligator", "Bands",
                                             "Bears", "Bulls", "CCI", "DeMarker", "Envelopes", "Force", "Fractals",
                                             "Gator", "Ichimoku", "MA", "MACD", "MFI", "Momentum", "OBV", "OsMA",
                                             "RSI", "RVI", "SAR", "StdDev", "Stochastic", "WPR"}));
  EXPECT_EQ(all["count"], 28);
}

// RSI2.mq5 and RSI2.ex5 are not merged into one entry, although they share a name.
TEST_F(IndicatorListing, SourceAndProgramOfOneNameAndTheMissingPattern) {
  put_file(dir + "/RSI2.mq5");
  put_file(dir + "/RSI2.ex5");
  const Json found = Json::parse(call("search_indicators", Json{{"pattern", "RSI2"}}, fake.config()).text);
  ASSERT_EQ(found["count"], 2);
  // Entries with equal names have no promised order here, so the test asks that one is compiled
  // and the other not, without saying which comes first.
  EXPECT_NE(found["matches"][0]["compiled"], found["matches"][1]["compiled"]);
  // The search answer echoes the pattern and, unlike the listing, does not give the folder.
  EXPECT_FALSE(found.contains("custom_dir"));
  for (const Json& args : {Json::object(), Json{{"pattern", 7}}})
    EXPECT_EQ(call("search_indicators", args, fake.config()).text, "Tool execution failed: pattern is required");
}

// Runs the copy tools against a project folder that exists but starts out empty. config is a
// member so that a test can point it elsewhere.
class ProjectCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder has to be made here, because the copy tools do not create a missing project
    // folder.
    make_dirs(project);
    config.project_dir = project;
  }
  // Returns the raw text, which is JSON for an answer but plain text when a required argument is
  // missing; the caller decides whether to parse it.
  std::string copy(const std::string& tool, const Json& args, bool expect_error = false) {
    Answer a = call(tool, args, config);
    EXPECT_EQ(a.is_error, expect_error) << a.text;
    return a.text;
  }
  // Paths are put in without JSON escaping, so this suits plain names only. The test with a \xFF
  // file name parses the answer instead.
  std::string copied(const std::string& source, const std::string& destination, size_t bytes) {
    return R"({"bytes_copied":)" + std::to_string(bytes) + R"(,"destination":")" + destination + R"(","source":")" +
           source + R"(","success":true})";
  }

  ScratchDir scratch;
  std::string project = scratch / "project";
  Config config;
};

TEST_F(ProjectCopy, DestinationNamesFromTargetNameSourceOrFallback) {
  const std::string trend = scratch.write("lib/Trend.ex5", "binary!");
  const std::string bare = scratch.write("lib/Helpers", "abc");
  EXPECT_EQ(copy("copy_indicator_to_project", Json{{"source_path", trend}}), copied(trend, project + "/Trend.ex5", 7));
  EXPECT_EQ(copy("copy_indicator_to_project", Json{{"source_path", trend}, {"target_name", "T2"}}),
            copied(trend, project + "/T2.ex5", 7));
  EXPECT_EQ(copy("copy_script_to_project", Json{{"source_path", bare}, {"target_name", "Util"}}),
            copied(bare, project + "/Util.mq5", 3));
  // A target name is a name without extension.
  EXPECT_EQ(copy("copy_script_to_project", Json{{"source_path", trend}, {"target_name", "B.mq5"}}),
            copied(trend, project + "/B.mq5.ex5", 7));
  EXPECT_EQ(read_file(project + "/T2.ex5"), "binary!");
  // A source file name that is not UTF-8 gives the tool's own fallback name.
  if (!testing::takes_names_that_are_not_utf8(scratch.path())) GTEST_SKIP() << testing::kNotUtf8NamesRefused;
  const std::string odd = scratch.write("lib/\xFF.mq5", "x");
  EXPECT_EQ(Json::parse(copy("copy_script_to_project", Json{{"source_path", odd}}))["destination"], project + "/script.mq5");
  EXPECT_EQ(Json::parse(copy("copy_indicator_to_project", Json{{"source_path", odd}}))["destination"],
            project + "/indicator.mq5");
}

TEST_F(ProjectCopy, ReplacesAnExistingFileAndKeepsThePermissionBits) {
  // With two dots in the name, only the last part is the extension; "Run.sh" must survive as the
  // name.
  const std::string source = scratch.write("lib/Run.sh.mq5", "new content");
  ::chmod(source.c_str(), 0751);
  // The old text is 19 bytes and the new one 11, so a copy that did not cut the file would leave
  // the last 8 old bytes behind.
  put_file(project + "/Run.sh.mq5", "old, longer content");
  EXPECT_EQ(copy("copy_script_to_project", Json{{"source_path", source}}), copied(source, project + "/Run.sh.mq5", 11));
  EXPECT_EQ(read_file(project + "/Run.sh.mq5"), "new content");
  struct stat st;
  ASSERT_EQ(::stat((project + "/Run.sh.mq5").c_str(), &st), 0);
  // The mask removes the file type from st_mode and leaves the permission and special bits. 0751
  // is unusual enough not to come from a default.
  EXPECT_EQ(st.st_mode & 07777, 0751u);
}

TEST_F(ProjectCopy, FailuresWriteNothingOutsideTheProject) {
  const std::string source = scratch.write("lib/Trend.mq5", "src");
  make_dirs(scratch / "outside");
  put_file(scratch / "outside/victim.mq5", "precious");
  ::symlink((scratch / "outside/victim.mq5").c_str(), (project + "/Trend.mq5").c_str());

  const Json not_found = Json::parse(copy("copy_script_to_project", Json{{"source_path", scratch / "nope.mq5"}}, true));
  EXPECT_EQ(not_found, (Json{{"error", "Source file not found: " + (scratch / "nope.mq5")}, {"success", false}}));

  for (const char* target : {"../outside/victim", "sub/x", "/abs"}) {
    const Json refused = Json::parse(copy("copy_indicator_to_project", Json{{"source_path", source}, {"target_name", target}}, true));
    EXPECT_EQ(refused["success"], false) << target;
    EXPECT_EQ(refused.size(), 2u) << target;
  }
  // A link planted at the destination would carry the copy out of the project.
  const Json through_link = Json::parse(copy("copy_script_to_project", Json{{"source_path", source}}, true));
  EXPECT_EQ(through_link["success"], false);
  EXPECT_EQ(read_file(scratch / "outside/victim.mq5"), "precious");
  EXPECT_FALSE(path_exists(scratch / "outside/victim.ex5"));

  config.project_dir = scratch / "no-project";
  EXPECT_EQ(copy("copy_script_to_project", Json{{"source_path", source}}, true),
            R"x({"error":"Failed to copy file: Cannot write )x" + scratch / "no-project/Trend.mq5" +
                R"x(: No such file or directory (os error 2)","success":false})x");
  EXPECT_EQ(copy("copy_script_to_project", Json{{"target_name", "x"}}, true), "Tool execution failed: source_path is required");
}

}  // namespace
}  // namespace pellonex
