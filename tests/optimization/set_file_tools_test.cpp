// The eight .set file tools, called through the router the way the server
// calls them, on files in a scratch folder.
#include "support/fs.h"
#include "support/paths.h"
#include "test_support/fake_prefix.h"
#include "tools/handlers/mod.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace pellonex {
namespace {

using testing::make_dirs;
using testing::put_file;
using testing::ScratchDir;
using testing::utf16le_with_bom;

// The text of an ordinary tool result.
std::string call(const std::string& tool, const Json& args, const Config& config = {}) {
  Json result = tools::handlers::ToolHandler::handle(tool, args, config);
  EXPECT_EQ(result["isError"], false) << tool;
  return result["content"][0]["text"].get<std::string>();
}

// The message of a failed call (what the dispatcher wraps).
std::string failure(const std::string& tool, const Json& args, const Config& config = {}) {
  try {
    Json result = tools::handlers::ToolHandler::handle(tool, args, config);
    ADD_FAILURE() << tool << " answered " << dump_compact(result);
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

mode_t mode_of(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

class SetFileTools : public ::testing::Test {
 protected:
  std::string file(const std::string& name, std::string_view text) {
    put_file(scratch / name, text);
    return scratch / name;
  }
  ScratchDir scratch;
};

TEST_F(SetFileTools, ReadTakesColonLinesSplitAtTheFirstColon) {
  const std::string path = file("a.set",
                                "Start: 12:30\r\n"
                                "Time=12:30\n"
                                "Lots=0.1\n"
                                "  Lots :  0.1|| 0.1||0.1 ||0.5||Y  \n"
                                "Short: 0.1||Y\n"
                                "Dup: 1\n"
                                "Dup: 2\n"
                                "no colon here");
  EXPECT_EQ(call("read_set_file", {{"path", path}}),
            R"({"parameters":{"Dup":{"optimize":false,"value":"2"},)"
            R"("Lots":{"from":" 0.1","optimize":true,"step":"0.1 ","to":"0.5","value":"0.1"},)"
            R"("Start":{"optimize":false,"value":"12:30"},"Time=12":{"optimize":false,"value":"30"}},"path":")" +
                path + R"("})");
}

TEST_F(SetFileTools, ReadOfAnEqualsFormFileHasNoParameters) {
  const std::string path = file("eq.set", "Lots=0.1\nPeriod=14||10||2||20||Y\n");
  EXPECT_EQ(call("read_set_file", {{"path", path}}), R"({"parameters":{},"path":")" + path + R"("})");
}

TEST_F(SetFileTools, WriteProducesEqualsLinesInNameOrder) {
  const std::string path = scratch / "out.set";
  Json parameters = {{"Period", {{"value", "14"}, {"from", "10"}, {"step", "2"}, {"to", "20"}, {"optimize", true}}},
                     {"Lots", {{"value", "0.1"}}},
                     {"Numeric", {{"value", 5}, {"optimize", "yes"}}},
                     {"Defaults", {{"optimize", true}, {"step", 3}}},
                     {"Plain", "not an object"}};
  EXPECT_EQ(call("write_set_file", {{"path", path}, {"parameters", parameters}}),
            R"({"parameters_written":4,"path":")" + path + R"(","success":true})");
  EXPECT_EQ(read_file(path), "Defaults=0||0||1||0||Y\nLots=0.1\nNumeric=0\nPeriod=14||10||2||20||Y");
}

TEST_F(SetFileTools, PatchReplacesTheFirstMatchingLineInItsOwnForm) {
  struct Case {
    const char* name;
    std::string before;
    Json patches;
    std::string after;
  };
  const std::vector<Case> cases = {
      {"equals form", "Lots=0.1", {{"Lots", 0.2}}, "Lots=0.2"},
      {"colon form", "Lots: 0.1", {{"Lots", 0.2}}, "Lots: 0.2"},
      {"neither", "Other=1\n", {{"Lots", 0.2}}, "Other=1\nLots: 0.2"},
      {"empty file", "", {{"Lots", 0.2}}, "Lots: 0.2"},
      {"longer name first", "LotsMax=1\nLots=0.1", {{"Lots", 0.2}}, "LotsMax=1\nLots=0.2"},
      {"first match only", "Lots=1\nLots: 2", {{"Lots", 3}}, "Lots=3\nLots: 2"},
      {"leading blank is no match", " Lots=1", {{"Lots", 3}}, " Lots=1\nLots: 3"},
      {"sweep loses its range", "Lots=0.1||0.1||0.1||0.5||Y", {{"Lots", "0.3"}}, "Lots=0.3"},
      {"windows line ends", "A=1\r\nB=2\r\n", {{"B", 5}}, "A=1\nB=5"},
      {"value kinds", "",
       {{"a", 5}, {"b", 0.25}, {"c", true}, {"d", nullptr}, {"e", Json::array({1, "x"})}, {"f", {{"k", 1.0}}},
        {"g", -3}, {"h", 1e21}},
       "a: 5\nb: 0.25\nc: true\nd: null\ne: [1,\"x\"]\nf: {\"k\":1.0}\ng: -3\nh: 1000000000000000000000"},
  };
  for (const Case& c : cases) {
    const std::string path = file("patch.set", c.before);
    EXPECT_EQ(call("patch_set_file", {{"path", path}, {"patches", c.patches}}),
              R"({"parameters_patched":)" + std::to_string(c.patches.size()) + R"(,"path":")" + path +
                  R"(","success":true})")
        << c.name;
    EXPECT_EQ(read_file(path), c.after) << c.name;
  }
}

TEST_F(SetFileTools, CloneCopiesBytesAndPermissions) {
  const std::string source = file("src.set", utf16le_with_bom("Lots=0.1\n"));
  ::chmod(source.c_str(), 0444);
  const std::string destination = scratch / "copy.set";
  EXPECT_EQ(call("clone_set_file", {{"source", source}, {"destination", destination}}),
            R"({"destination":")" + destination + R"(","source":")" + source + R"(","success":true})");
  EXPECT_EQ(read_file(destination), utf16le_with_bom("Lots=0.1\n"));
  EXPECT_EQ(mode_of(destination), 0444u);
  EXPECT_EQ(failure("clone_set_file", {{"source", scratch / "missing.set"}, {"destination", destination}}),
            "No such file or directory (os error 2)");
}

TEST_F(SetFileTools, SetFromOptimizationWritesOnlyTextValues) {
  const std::string path = scratch / "best.set";
  EXPECT_EQ(call("set_from_optimization",
                 {{"path", path}, {"params", {{"Period", 14}, {"Lots", "0.2"}, {"Mode", "fast"}, {"On", true}}}}),
            R"({"parameters_written":2,"path":")" + path + R"(","success":true})");
  EXPECT_EQ(read_file(path), "Lots=0.2\nMode=fast");
}

TEST_F(SetFileTools, DiffComparesLinesAsFarAsTheShorterFile) {
  const std::string a = file("a.set", "Lots=0.1\r\nPeriod=14\nMode=1\n");
  const std::string same = file("same.set", "Lots=0.1\nPeriod=14\nMode=1\nExtra=1\nMore=2");
  const std::string other = file("other.set", "Lots = 0.1\nPeriod=14\nmode=1");
  EXPECT_EQ(call("diff_set_files", {{"file_a", a}, {"file_b", same}}),
            R"({"differences":[],"file_a":")" + a + R"(","file_b":")" + same + R"(","total_differences":0})");
  EXPECT_EQ(call("diff_set_files", {{"file_a", a}, {"file_b", other}}),
            R"({"differences":[{"file_a":"Lots=0.1","file_b":"Lots = 0.1","line":1},)"
            R"({"file_a":"Mode=1","file_b":"mode=1","line":3}],"file_a":")" +
                a + R"(","file_b":")" + other + R"(","total_differences":2})");
}

TEST_F(SetFileTools, DescribeSweepReadsColonRanges) {
  const std::string path = file("sweep.set",
                                "Lots: 0.1..0.5||Y\n"
                                "Period: 10 .. 20 ||Y\n"
                                "Steps: 0.1||0.1||0.1||0.5||Y\n"
                                "Eq=0.1..0.5||Y\n"
                                "Fixed: 1..2\n"
                                "Joined: 1..5||||YY\n");
  EXPECT_EQ(call("describe_sweep", {{"path", path}}),
            R"({"path":")" + path +
                R"(","success":true,"sweep_params":{"Joined":{"from":"1","step":1.0,"to":"5||Y"},)"
                R"("Lots":{"from":"0.1","step":1.0,"to":"0.5"},)"
                R"("Period":{"from":"10","step":1.0,"to":"20 "}}})");
}

TEST_F(SetFileTools, ListSetFilesCountsColonAndSweepLines) {
  const std::string folder = scratch / "Tester";
  std::string twelve;
  for (int i = 0; i < 12; ++i) twelve += "In" + std::to_string(i) + (i < 3 ? "=1||1||1||5||Y\n" : "=1\n");
  put_file(folder + "/Equals.set", twelve);
  put_file(folder + "/Colon.set", "; note: kept\nA: 1\nB: 1..5||Y\n");
  put_file(folder + "/Wide.set", utf16le_with_bom("A: 1\n"));
  put_file(folder + "/A.SET", "A: 1");
  put_file(folder + "/notes.txt", "A: 1");
  make_dirs(folder + "/B.set");
  Config config;
  config.tester_profiles_dir = folder;

  Json listed = Json::parse(call("list_set_files", Json::object(), config))["set_files"];
  std::map<std::string, std::string> by_name;
  for (const Json& e : listed) {
    EXPECT_EQ(e["path"], folder + "/" + e["name"].get<std::string>() + ".set");
    by_name[e["name"]] = std::to_string(e["param_count"].get<int>()) + "/" + std::to_string(e["sweep_count"].get<int>());
  }
  EXPECT_EQ(by_name, (std::map<std::string, std::string>{
                         {"B", "0/0"}, {"Colon", "3/1"}, {"Equals", "0/3"}, {"Wide", "0/0"}}));

  EXPECT_EQ(call("list_set_files", Json::object(), Config{}), R"({"set_files":[]})");
  config.tester_profiles_dir = scratch / "missing";
  EXPECT_EQ(call("list_set_files", Json::object(), config), R"({"set_files":[]})");
}

TEST_F(SetFileTools, RequiredArgumentsAndFileErrors) {
  const std::string path = file("ok.set", "A: 1");
  const std::string wide = file("wide.set", utf16le_with_bom("A: 1"));
  struct Case {
    const char* tool;
    Json args;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"read_set_file", {{"path", 5}}, "path is required"},
      {"write_set_file", {{"parameters", Json::object()}}, "path is required"},
      {"write_set_file", {{"path", path}, {"parameters", Json::array()}}, "parameters object is required"},
      {"patch_set_file", {{"path", path}}, "patches object is required"},
      {"clone_set_file", {{"destination", path}}, "source is required"},
      {"clone_set_file", {{"source", path}}, "destination is required"},
      {"diff_set_files", {{"file_b", path}}, "file_a is required"},
      {"diff_set_files", {{"file_a", path}, {"file_b", nullptr}}, "file_b is required"},
      {"set_from_optimization", {{"path", path}, {"params", "x"}}, "params is required"},
      {"describe_sweep", Json::object(), "path is required"},
      {"read_set_file", {{"path", ""}}, "No such file or directory (os error 2)"},
      {"read_set_file", {{"path", wide}}, "stream did not contain valid UTF-8"},
      {"patch_set_file", {{"path", scratch / "gone.set"}, {"patches", {{"A", 1}}}},
       "No such file or directory (os error 2)"},
      {"write_set_file", {{"path", scratch / "no/such/dir.set"}, {"parameters", Json::object()}},
       "No such file or directory (os error 2)"},
      {"diff_set_files", {{"file_a", path}, {"file_b", wide}}, "stream did not contain valid UTF-8"},
  };
  for (const Case& c : cases) EXPECT_EQ(failure(c.tool, c.args), c.message) << c.tool << " " << dump_compact(c.args);
  EXPECT_FALSE(path_exists(scratch / "gone.set"));
}

}  // namespace
}  // namespace pellonex
