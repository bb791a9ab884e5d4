// The eight .set file tools, called through the router the way the server
// calls them, on files in a scratch folder, and the reading of a swept range
// they share with the combination count.
#include "optimization/terminal_set_fixture.h"
#include "support/fs.h"
#include "support/paths.h"
#include "test_support/fake_prefix.h"
#include "optimization/set_file.h"
#include "tools/handlers/mod.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace pellonex {
namespace {

using testing::kTerminalForm;
using testing::kTerminalParameters;
using testing::kTerminalText;
using testing::make_dirs;
using testing::put_file;
using testing::replace_all;
using testing::ScratchDir;
using testing::utf16le_with_bom;

// The text of an ordinary tool result.
std::string call(const std::string& tool, const Json& args, const Config& config = {}) {
  // A refused call throws instead of setting isError, and nothing here catches it, so a throw
  // fails the test that called this helper. The isError check does not stop the helper, so the
  // text is still returned and the caller's own comparison runs as well.
  Json result = tools::handlers::ToolHandler::handle(tool, args, config);
  EXPECT_EQ(result["isError"], false) << tool;
  return result["content"][0]["text"].get<std::string>();
}

// The message of a failed call (what the dispatcher wraps).
std::string failure(const std::string& tool, const Json& args, const Config& config = {}) {
  // The reverse of call(): a tool that returns normally is recorded as a failure together with its
  // answer. The empty string returned after that then differs from the expected message too, so
  // the case shows up in the caller's loop.
  try {
    Json result = tools::handlers::ToolHandler::handle(tool, args, config);
    ADD_FAILURE() << tool << " answered " << dump_compact(result);
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

// The struct starts zeroed, so a path that cannot be read gives mode 0, which matches none of the
// modes expected here. The mask drops the file type bits and keeps the permission, set-id and
// sticky bits.
mode_t mode_of(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// GoogleTest builds a new fixture object for each test, so each test has a scratch folder to
// itself. Within one test, file() called again with the same name writes the text over the earlier
// one, which the loops over cases rely on to start from a known file.
class SetFileTools : public ::testing::Test {
 protected:
  std::string file(const std::string& name, std::string_view text) {
    put_file(scratch / name, text);
    return scratch / name;
  }
  ScratchDir scratch;
};

// The pieces of an equals-form range that the readers and the combination
// count both take apart: the flag is the fifth piece for the readers and the
// last for the count, which differ only past five pieces.
TEST(EqualsRange, PiecesAsWrittenWithTheFifthAndTheLastFlag) {
  struct Case {
    const char* text;
    // nullopt stands for a text that is no range at all, which is different from a range whose
    // pieces are all empty.
    std::optional<std::vector<std::string_view>> pieces;  // value, from, step, to, flag, last
  };
  // Pieces are cut at the leftmost double bar and keep their blanks. In "a|||b||c||d||e" the first
  // two bars separate, so the third stays with the next piece as "|b". Eight bars make five empty
  // pieces, still a range, while "1||2||3||Y" has four pieces and is none. With seven pieces the
  // two flags part: the fifth is N and the last is Y.
  const std::vector<Case> cases = {
      {"0.1||0.1||0.01||1||Y", {{"0.1", "0.1", "0.01", "1", "Y", "Y"}}},
      {" 1 || 2||3 ||4|| y ", {{" 1 ", " 2", "3 ", "4", " y ", " y "}}},
      {"||||||||", {{"", "", "", "", "", ""}}},
      {"A=1||1||1||3||N||extra||Y", {{"A=1", "1", "1", "3", "N", "Y"}}},
      {"a|||b||c||d||e", {{"a", "|b", "c", "d", "e", "e"}}},
      {"1||2||3||Y", std::nullopt},
      {"plain", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto range = optimization::equals_range(c.text);
    // This has to stop the test on a mismatch, because the comparison below dereferences both
    // optionals.
    ASSERT_EQ(range.has_value(), c.pieces.has_value()) << c.text;
    if (!range) continue;
    EXPECT_EQ((std::vector<std::string_view>{range->value, range->from, range->step, range->to, range->flag,
                                             range->last}),
              *c.pieces)
        << c.text;
  }
  // The flag is compared without regard to case or surrounding blanks, but as a whole: "YES" and
  // "Y Y" do not count as a sweep.
  for (const char* yes : {"Y", "y", " Y\t"}) EXPECT_TRUE(optimization::is_sweep_flag(yes)) << yes;
  for (const char* no : {"N", "", "YES", "Y Y"}) EXPECT_FALSE(optimization::is_sweep_flag(no)) << no;
}

// Whichever separator comes first decides the form, so "Start: 12:30" and "Time=12:30" both give
// 12:30. A name that occurs twice keeps its last line: Dup reads 2, and the colon line for Lots
// replaces the equals line above it.
TEST_F(SetFileTools, ReadSplitsEachLineAtItsFirstColonOrEquals) {
  struct Case {
    const char* name;
    std::string text;
    std::string parameters;
  };
  // The forms treat odd values differently. In the colon form the inner pieces of a range keep
  // their blanks (" 0.1", "0.1 ") and a barred value that is no full range is left out, as Short
  // is. In the equals form the pieces are trimmed and Short stays as the plain text "0.1||Y". A
  // range flagged N gives its value alone, without from, step and to.
  const std::vector<Case> cases = {
      {"colon form",
       "Start: 12:30\r\n"
       "Time=12:30\n"
       "Lots=0.1\n"
       "  Lots :  0.1|| 0.1||0.1 ||0.5||Y  \n"
       "Short: 0.1||Y\n"
       "Dup: 1\n"
       "Dup: 2\n"
       "no colon here",
       R"({"Dup":{"optimize":false,"value":"2"},)"
       R"("Lots":{"from":" 0.1","optimize":true,"step":"0.1 ","to":"0.5","value":"0.1"},)"
       R"("Start":{"optimize":false,"value":"12:30"},"Time":{"optimize":false,"value":"12:30"}})"},
      {"equals form, swept by the flag",
       "; Lots: 9\n"
       "  ;Comment=1\n"
       "Lots=0.1\n"
       "Period=14||10||2||20||Y\n"
       "Fixed=5||1||1||9||N\n"
       "Lower = 3||1||1||4|| y \n"
       "Short=0.1||Y\n"
       "Text=a: b||c\n",
       R"({"Fixed":{"optimize":false,"value":"5"},"Lots":{"optimize":false,"value":"0.1"},)"
       R"("Lower":{"from":"1","optimize":true,"step":"1","to":"4","value":"3"},)"
       R"("Period":{"from":"10","optimize":true,"step":"2","to":"20","value":"14"},)"
       R"("Short":{"optimize":false,"value":"0.1||Y"},"Text":{"optimize":false,"value":"a: b||c"}})"},
  };
  for (const Case& c : cases) {
    const std::string path = file("read.set", c.text);
    // The whole answer is compared as text, so the order of the keys counts: they come out sorted
    // by name. The path is pasted in unescaped, which works as long as the scratch path holds
    // nothing JSON would escape.
    EXPECT_EQ(call("read_set_file", {{"path", path}}), R"({"parameters":)" + c.parameters + R"(,"path":")" + path + R"("})")
        << c.name;
  }
}

TEST_F(SetFileTools, WriteProducesEqualsLinesInNameOrder) {
  const std::string path = scratch / "out.set";
  // Numbers and booleans are written as their JSON text, a parameter given
  // as a plain value as that value.
  Json parameters = {{"Period", {{"value", "14"}, {"from", "10"}, {"step", "2"}, {"to", "20"}, {"optimize", true}}},
                     {"Lots", {{"value", "0.1"}}},
                     {"Numeric", {{"value", 5}, {"optimize", false}}},
                     {"Size", {{"value", 0.2}, {"from", 0.1}, {"step", 0.05}, {"to", 1}, {"optimize", true}}},
                     {"Defaults", {{"optimize", true}, {"step", 3}}},
                     {"Whole", {{"value", 2.0}}},
                     {"Flag", {{"value", true}}},
                     {"Plain", "not an object"},
                     {"Ratio", 1.5},
                     {"On", false}};
  // The count is of parameters given, so plain values such as Ratio count the same as objects.
  EXPECT_EQ(call("write_set_file", {{"path", path}, {"parameters", parameters}}),
            R"({"parameters_written":10,"path":")" + path + R"(","success":true})");
  // With optimize set, a member that is missing is written as 0, so Defaults, given a step of 3
  // alone, becomes 0||0||3||0||Y. Without it the value stands alone. Numbers keep their JSON
  // spelling, 1 as "1" and 2.0 as "2.0", and the last line has no line end.
  EXPECT_EQ(read_file(path),
            "Defaults=0||0||3||0||Y\nFlag=true\nLots=0.1\nNumeric=5\nOn=false\nPeriod=14||10||2||20||Y\n"
            "Plain=not an object\nRatio=1.5\nSize=0.2||0.1||0.05||1||Y\nWhole=2.0");
}

TEST_F(SetFileTools, WritersRefuseOtherShapesNamingTheParameterAndKeepTheFile) {
  struct Case {
    const char* tool;
    Json args;  // "path" is added
    const char* message;
  };
  // Two cases put a valid A before the bad Lots: since names are taken in sorted order, a tool
  // that wrote as it went would already have changed the file by then. The last case shows that
  // set_from_optimization takes plain values alone and refuses the object form that write_set_file
  // accepts.
  const std::vector<Case> cases = {
      {"write_set_file", {{"parameters", {{"A", "1"}, {"Lots", nullptr}}}},
       "parameter Lots must be a string, a number or a boolean, not null"},
      {"write_set_file", {{"parameters", {{"Lots", Json::array({0.1})}}}},
       "parameter Lots must be a string, a number or a boolean, not an array"},
      {"write_set_file", {{"parameters", {{"Lots", {{"value", Json::object()}}}}}},
       "value of parameter Lots must be a string, a number or a boolean, not an object"},
      {"write_set_file", {{"parameters", {{"Lots", {{"value", "1"}, {"optimize", true}, {"step", nullptr}}}}}},
       "step of parameter Lots must be a string, a number or a boolean, not null"},
      {"write_set_file", {{"parameters", {{"Lots", {{"value", "1"}, {"optimize", "yes"}}}}}},
       "optimize of parameter Lots must be a boolean, not a string"},
      {"set_from_optimization", {{"params", {{"A", "1"}, {"Lots", nullptr}}}},
       "parameter Lots must be a string, a number or a boolean, not null"},
      {"set_from_optimization", {{"params", {{"Lots", {{"value", "0.2"}}}}}},
       "parameter Lots must be a string, a number or a boolean, not an object"},
  };
  for (const Case& c : cases) {
    // Written anew for each case, with a Windows line end and no final one, so that even a rewrite
    // with the same parameters would show in the byte comparison.
    const std::string path = file("kept.set", "A=1\r\nB=2");
    Json args = c.args;
    args["path"] = path;
    EXPECT_EQ(failure(c.tool, args), c.message) << c.tool << " " << dump_compact(c.args);
    EXPECT_EQ(read_file(path), "A=1\r\nB=2") << c.tool << " " << dump_compact(c.args);
  }
}

TEST_F(SetFileTools, PatchReplacesTheFirstMatchingLineInItsOwnForm) {
  struct Case {
    const char* name;
    std::string before;
    Json patches;
    std::string after;
  };
  // A name matches only at the very start of a line and directly before its separator, so Lots
  // passes over "LotsMax=1" and " Lots=1". In an equals range a plain value replaces the first
  // piece alone: 0.1||0.1||0.1||0.5||Y patched with 0.3 becomes 0.3||0.1||0.1||0.5||Y. Added names
  // go to the end in sorted order, use the file's own line end, and leave the last line ended or
  // not as it was.
  const std::vector<Case> cases = {
      {"equals form", "Lots=0.1", {{"Lots", 0.2}}, "Lots=0.2"},
      {"colon form", "Lots: 0.1", {{"Lots", 0.2}}, "Lots: 0.2"},
      // An added key takes the form of the file's first input, the colon
      // form when it has none.
      {"neither", "Other=1", {{"Lots", 0.2}}, "Other=1\nLots=0.2"},
      {"neither, in the colon form", "Other: 1", {{"Lots", 0.2}}, "Other: 1\nLots: 0.2"},
      {"the first input tells the form", "; saved by hand\nA: 1\nB=2", {{"C", 3}, {"D", 4}},
       "; saved by hand\nA: 1\nB=2\nC: 3\nD: 4"},
      {"the first input tells the form, equals", "; Inputs\nA=1\nB: 2", {{"C", 3}}, "; Inputs\nA=1\nB: 2\nC=3"},
      {"a value with a colon in the equals form", "Start=12:30", {{"Lots", 1}}, "Start=12:30\nLots=1"},
      {"comments alone", "; name=value||start||step||stop||Y\n", {{"Lots", 0.2}},
       "; name=value||start||step||stop||Y\nLots: 0.2\n"},
      {"final line end kept", "Other=1\n", {{"Lots", 0.2}, {"Other", 2}}, "Other=2\nLots=0.2\n"},
      {"empty file", "", {{"Lots", 0.2}}, "Lots: 0.2"},
      {"longer name first", "LotsMax=1\nLots=0.1", {{"Lots", 0.2}}, "LotsMax=1\nLots=0.2"},
      {"first match only", "Lots=1\nLots: 2", {{"Lots", 3}}, "Lots=3\nLots: 2"},
      {"leading blank is no match", " Lots=1", {{"Lots", 3}}, " Lots=1\nLots=3"},
      {"sweep keeps its range", "Lots=0.1||0.1||0.1||0.5||Y", {{"Lots", "0.3"}}, "Lots=0.3||0.1||0.1||0.5||Y"},
      {"fixed input keeps its range", "Lots=0.1||0.1||0.1||0.5||N\n", {{"Lots", 0.2}},
       "Lots=0.2||0.1||0.1||0.5||N\n"},
      {"a value with its own range replaces it", "Lots=0.1||0.1||0.1||0.5||N", {{"Lots", "0.2||0.2||0.1||0.4||Y"}},
       "Lots=0.2||0.2||0.1||0.4||Y"},
      {"text with bars is not a range", "Text=a||b", {{"Text", "c"}}, "Text=c"},
      {"colon sweep is replaced whole", "Lots: 0.1||0.1||0.1||0.5||Y", {{"Lots", 0.3}}, "Lots: 0.3"},
      {"windows line ends", "A=1\r\nB=2\r\n", {{"B", 5}, {"C", 6}}, "A=1\r\nB=5\r\nC=6\r\n"},
      {"windows line ends, none at the end", "A=1\r\nB=2", {{"C", 6}}, "A=1\r\nB=2\r\nC=6"},
      {"value kinds", "",
       {{"a", 5}, {"b", 0.25}, {"c", true}, {"d", nullptr}, {"e", Json::array({1, "x"})}, {"f", {{"k", 1.0}}},
        {"g", -3}, {"h", 1e21}},
       "a: 5\nb: 0.25\nc: true\nd: null\ne: [1,\"x\"]\nf: {\"k\":1.0}\ng: -3\nh: 1000000000000000000000"},
  };
  for (const Case& c : cases) {
    const std::string path = file("patch.set", c.before);
    // The count covers replaced and added names alike: the case that changes Other and adds Lots
    // answers 2.
    EXPECT_EQ(call("patch_set_file", {{"path", path}, {"patches", c.patches}}),
              R"({"parameters_patched":)" + std::to_string(c.patches.size()) + R"(,"path":")" + path +
                  R"(","success":true})")
        << c.name;
    EXPECT_EQ(read_file(path), c.after) << c.name;
  }
}

TEST_F(SetFileTools, CloneCopiesBytesAndPermissions) {
  // UTF-16 content would come out different if the copy went through a decode and a plain UTF-8
  // write, and the read-only mode set next is not one a newly created file would normally get.
  const std::string source = file("src.set", utf16le_with_bom("Lots=0.1\n"));
  ::chmod(source.c_str(), 0444);
  const std::string destination = scratch / "copy.set";
  EXPECT_EQ(call("clone_set_file", {{"source", source}, {"destination", destination}}),
            R"({"destination":")" + destination + R"(","source":")" + source + R"(","success":true})");
  EXPECT_EQ(read_file(destination), utf16le_with_bom("Lots=0.1\n"));
  EXPECT_EQ(mode_of(destination), 0444u);
  // The destination exists by now, so the missing path the error speaks of can be the source
  // alone.
  EXPECT_EQ(failure("clone_set_file", {{"source", scratch / "missing.set"}, {"destination", destination}}),
            "No such file or directory (os error 2)");
}

TEST_F(SetFileTools, SetFromOptimizationWritesTextsNumbersAndBooleans) {
  const std::string path = scratch / "best.set";
  EXPECT_EQ(call("set_from_optimization",
                 {{"path", path},
                  {"params", {{"Period", 14}, {"Lots", "0.2"}, {"Mode", "fast"}, {"On", true}, {"Risk", 0.25}}}}),
            R"({"parameters_written":5,"path":")" + path + R"(","success":true})");
  // Strings go in bare, without JSON quotes, while numbers and booleans go in as their JSON text.
  // The lines are in name order, whatever order the call gave.
  EXPECT_EQ(read_file(path), "Lots=0.2\nMode=fast\nOn=true\nPeriod=14\nRisk=0.25");
}

TEST_F(SetFileTools, DiffComparesLinesAndCountsTheLinesBeyondTheShorterFile) {
  // Mixed line ends and a final one: neither counts as a difference, so this file equals the next
  // one, which has plain line feeds and no final line end.
  const std::string a = file("a.set", "Lots=0.1\r\nPeriod=14\nMode=1\n");
  const std::string same = file("same.set", "Lots=0.1\nPeriod=14\nMode=1");
  const std::string other = file("other.set", "Lots = 0.1\nPeriod=14\nmode=1");
  const std::string longer = file("longer.set", "Lots=0.1\nPeriod=14\nMode=1\nExtra=1\nMore=2");
  EXPECT_EQ(call("diff_set_files", {{"file_a", a}, {"file_b", same}}),
            R"({"differences":[],"file_a":")" + a + R"(","file_b":")" + same + R"(","total_differences":0})");
  EXPECT_EQ(call("diff_set_files", {{"file_a", a}, {"file_b", longer}}),
            R"({"differences":[{"file_a":null,"file_b":"Extra=1","line":4},{"file_a":null,"file_b":"More=2","line":5}],)"
            R"("file_a":")" + a + R"(","file_b":")" + longer + R"(","total_differences":2})");
  EXPECT_EQ(Json::parse(call("diff_set_files", {{"file_a", longer}, {"file_b", a}}))["differences"][1],
            (Json{{"file_a", "More=2"}, {"file_b", nullptr}, {"line", 5}}));
  // Lines are compared exactly: blanks around the equals sign and the case of a name both make a
  // difference, even where the reader would see the same parameter.
  EXPECT_EQ(call("diff_set_files", {{"file_a", a}, {"file_b", other}}),
            R"({"differences":[{"file_a":"Lots=0.1","file_b":"Lots = 0.1","line":1},)"
            R"({"file_a":"Mode=1","file_b":"mode=1","line":3}],"file_a":")" +
                a + R"(","file_b":")" + other + R"(","total_differences":2})");
}

TEST_F(SetFileTools, DescribeSweepReadsColonRanges) {
  // A colon line is listed when it has both ".." and the sweep flag, so Fixed (no flag) and Steps
  // (bars in place of "..") are absent, as is Eq, an equals line without a full range. This form
  // has no step of its own and reports 1.0. Cutting the flag out of "5||||YY" leaves "5||Y", which
  // is not cut a second time, and "20 " keeps its trailing blank.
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

TEST_F(SetFileTools, ListSetFilesCountsInputAndSweepLines) {
  const std::string folder = scratch / "Tester";
  std::string twelve;
  // In0 to In2 are swept and In3 to In11 are fixed, which gives the 12/3 expected below. Ten or
  // more inputs also bring in names of two digits.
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
  // Collected by name, so the test does not depend on the order in which the folder is listed.
  std::map<std::string, std::string> by_name;
  for (const Json& e : listed) {
    EXPECT_EQ(e["path"], folder + "/" + e["name"].get<std::string>() + ".set");
    by_name[e["name"]] = std::to_string(e["param_count"].get<int>()) + "/" + std::to_string(e["sweep_count"].get<int>());
  }
  // A.SET and notes.txt are missing because the extension must be exactly .set. The folder B.set
  // is listed all the same, with zero counts. The comment line in Colon.set has a colon but is not
  // counted as an input.
  EXPECT_EQ(by_name, (std::map<std::string, std::string>{
                         {"B", "0/0"}, {"Colon", "2/1"}, {"Equals", "12/3"}, {"Wide", "1/0"}}));

  // No configured folder and a folder that does not exist both answer with an empty list, not an
  // error.
  EXPECT_EQ(call("list_set_files", Json::object(), Config{}), R"({"set_files":[]})");
  config.tester_profiles_dir = scratch / "missing";
  EXPECT_EQ(call("list_set_files", Json::object(), config), R"({"set_files":[]})");
}

// The ways a .set file is stored: the terminal's own, and the others the
// readers take. Each turns UTF-8 text into the file's bytes.
struct Encoding {
  const char* name;
  // A plain function pointer is enough because the lambdas below capture nothing.
  std::string (*bytes)(std::string_view text);
};
// Turns little-endian UTF-16 into big-endian by swapping the two bytes of each unit, the mark
// included: FF FE 41 00 becomes FE FF 00 41. The bound i + 1 keeps an odd last byte from being
// swapped with one past the end.
std::string swap_pairs(std::string bytes) {
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
  return bytes;
}
const std::vector<Encoding> kEncodings = {
    {"UTF-16LE with a mark", [](std::string_view t) { return utf16le_with_bom(t); }},
    {"UTF-16BE with a mark", [](std::string_view t) { return swap_pairs(utf16le_with_bom(t)); }},
    {"UTF-8 with a mark", [](std::string_view t) { return "\xEF\xBB\xBF" + std::string(t); }},
    {"UTF-8 with line feeds", [](std::string_view t) { return replace_all(std::string(t), "\r\n", "\n"); }},
};

// Ties the stored file to the text constant. The other tests use the two interchangeably, so if
// they drifted apart this test would say so directly.
TEST_F(SetFileTools, TheFixtureIsTheTerminalsForm) {
  EXPECT_EQ(read_file(kTerminalForm), utf16le_with_bom(kTerminalText));
}

TEST_F(SetFileTools, TerminalFilesReadInEveryEncoding) {
  const std::string folder = scratch / "Tester";
  Config config;
  config.tester_profiles_dir = folder;
  for (const Encoding& e : kEncodings) {
    // Cleared each time round so that the folder listing below holds this encoding's file and
    // nothing else.
    remove_all(folder);
    put_file(folder + "/TrendEA.set", e.bytes(kTerminalText));
    const std::string path = folder + "/TrendEA.set";
    EXPECT_EQ(call("read_set_file", {{"path", path}}),
              R"({"parameters":)" + kTerminalParameters + R"(,"path":")" + path + R"("})")
        << e.name;
    // From and to are reported as text but the step as a number. InpLots has a full range too, but
    // its flag is N, so it is left out.
    EXPECT_EQ(call("describe_sweep", {{"path", path}}),
              R"({"path":")" + path + R"(","success":true,"sweep_params":{)"
              R"("InpPeriod":{"from":"10","step":2.0,"to":"20"},"InpRisk":{"from":"0.1","step":0.1,"to":"0.3"}}})")
        << e.name;
    // Six inputs and two sweeps: the three comment lines do not count, although one of them
    // contains an equals sign and a range pattern.
    EXPECT_EQ(call("list_set_files", Json::object(), config),
              R"({"set_files":[{"name":"TrendEA","param_count":6,"path":")" + path + R"(","sweep_count":2}]})")
        << e.name;
    // One side is always the UTF-16 fixture, so an empty list shows that the files are compared as
    // decoded text and not as bytes.
    EXPECT_EQ(call("diff_set_files", {{"file_a", kTerminalForm}, {"file_b", path}}),
              R"({"differences":[],"file_a":")" + kTerminalForm + R"(","file_b":")" + path +
                  R"(","total_differences":0})")
        << e.name;
  }
}

TEST_F(SetFileTools, DescribeSweepTakesTheStepOfEqualsLines) {
  // Here the step comes from the line's third piece. From and to are trimmed, " 2 " to "2". A step
  // that is no number, the x of Odd, becomes null and the parameter is still listed. Short has
  // four pieces and so is no range.
  const std::string path = file("eq.set",
                                "Lots=0.1||0.1||0.01||1||Y\n"
                                "Fixed=1||1||1||5||N\n"
                                "Odd=1|| 2 ||x||9 ||y\n"
                                "Short=1||2||3||Y\n");
  EXPECT_EQ(call("describe_sweep", {{"path", path}}),
            R"({"path":")" + path + R"(","success":true,"sweep_params":{)"
            R"("Lots":{"from":"0.1","step":0.01,"to":"1"},"Odd":{"from":"2","step":null,"to":"9"}}})");
}

TEST_F(SetFileTools, PatchKeepsTheFilesEncodingLineEndsAndRanges) {
  // The replaced text includes the name, so the value changes while the 0.1 pieces of the range
  // behind it stay. The new input goes after the last line with a Windows line end, which the
  // line-feed encoding then turns into a plain one.
  const std::string patched = replace_all(replace_all(kTerminalText, "InpLots=0.1||", "InpLots=0.25||"),
                                          "InpRisk=0.1||", "InpRisk=0.2||") +
                              "InpNew=7\r\n";
  for (const Encoding& e : kEncodings) {
    const std::string path = file("patch.set", e.bytes(kTerminalText));
    call("patch_set_file", {{"path", path}, {"patches", {{"InpLots", 0.25}, {"InpRisk", "0.2"}, {"InpNew", 7}}}});
    // Compared as bytes, so a lost mark, a changed byte order or a mixed line end fails here even
    // if the file would still read correctly.
    EXPECT_EQ(read_file(path), e.bytes(patched)) << e.name;
    const Json parameters = Json::parse(call("read_set_file", {{"path", path}}))["parameters"];
    EXPECT_EQ(parameters["InpRisk"], (Json{{"from", "0.1"}, {"optimize", true}, {"step", "0.1"}, {"to", "0.3"},
                                            {"value", "0.2"}}))
        << e.name;
    EXPECT_EQ(parameters["InpLots"]["value"], "0.25") << e.name;
    EXPECT_EQ(parameters["InpNew"], (Json{{"optimize", false}, {"value", "7"}})) << e.name;
  }
}

TEST_F(SetFileTools, WrittenFilesReadBack) {
  const std::string path = scratch / "round.set";
  // Values are strings and optimize is always given because that is the shape the reader returns.
  // A number such as 14 would be written the same but come back as "14" and not compare equal.
  const Json parameters = {{"Lots", {{"value", "0.1"}, {"optimize", false}}},
                           {"Period", {{"value", "14"}, {"from", "10"}, {"step", "2"}, {"to", "20"}, {"optimize", true}}},
                           {"Start", {{"value", "12:30"}, {"optimize", false}}}};
  call("write_set_file", {{"path", path}, {"parameters", parameters}});
  EXPECT_EQ(Json::parse(call("read_set_file", {{"path", path}}))["parameters"], parameters);

  // Writes over the same path: the parameters of the first round must be gone, not merged with
  // these two.
  call("set_from_optimization", {{"path", path}, {"params", {{"Lots", "0.2"}, {"Mode", "a: b"}}}});
  EXPECT_EQ(Json::parse(call("read_set_file", {{"path", path}}))["parameters"],
            (Json{{"Lots", {{"optimize", false}, {"value", "0.2"}}}, {"Mode", {{"optimize", false}, {"value", "a: b"}}}}));
}

TEST_F(SetFileTools, TemplatesReadBackAsTheirInputs) {
  Config config;
  config.experts_dir = scratch / "Experts";
  config.tester_profiles_dir = scratch / "Tester";
  // The colon in the trailing comment must not reach the .set file, where it could be taken for a
  // separator. Period has no default and reads back as 0, and the default of Start keeps its
  // quotes.
  put_file(*config.experts_dir + "/Alpha.mq5",
           "input double Lots = 0.1; // Lot size: per trade\n"
           "input string Start = \"12:30\";\n"
           "input int Period;\n");
  make_dirs(*config.tester_profiles_dir);
  call("create_set_template", {{"ea", "Alpha"}}, config);
  const std::string path = *config.tester_profiles_dir + "/Alpha.set";
  EXPECT_EQ(Json::parse(call("read_set_file", {{"path", path}}))["parameters"],
            (Json{{"Lots", {{"optimize", false}, {"value", "0.1"}}},
                  {"Period", {{"optimize", false}, {"value", "0"}}},
                  {"Start", {{"optimize", false}, {"value", "\"12:30\""}}}}));
  EXPECT_EQ(Json::parse(call("list_set_files", Json::object(), config))["set_files"][0]["param_count"], 3);
}

TEST_F(SetFileTools, NamesAndValuesThatWouldBreakALineAreRefused) {
  // The length is given because a string built from the literal alone would end at the NUL.
  const std::string nul("1\0X", 3);
  struct Case {
    const char* tool;
    Json args;  // "path" is added
    const char* message;
  };
  // A value with a line break would put a second line into the file: "2\nC=3" would add an input C
  // that the call never named as one. A lone carriage return counts as a break too. Where a valid
  // A comes before the bad B, the file must still stay as it was.
  const std::vector<Case> cases = {
      {"write_set_file", {{"parameters", {{"A\nB", {{"value", "1"}}}}}}, "parameter names must not contain line breaks or NUL characters"},
      {"write_set_file", {{"parameters", {{"A", {{"value", "1\nShutdownTerminal=0"}}}}}},
       "value of A must not contain line breaks or NUL characters"},
      {"write_set_file", {{"parameters", {{"A", {{"value", "1"}, {"optimize", true}, {"to", nul}}}}}},
       "to of A must not contain line breaks or NUL characters"},
      {"patch_set_file", {{"patches", {{"A\r", 1}}}}, "parameter names must not contain line breaks or NUL characters"},
      {"patch_set_file", {{"patches", {{"A", 2}, {"B", "2\r\nC=3"}}}}, "value of B must not contain line breaks or NUL characters"},
      {"patch_set_file", {{"patches", {{"A", nul}}}}, "value of A must not contain line breaks or NUL characters"},
      {"set_from_optimization", {{"params", {{"A", "1"}, {"B", "2\nC=3"}}}},
       "value of B must not contain line breaks or NUL characters"},
      {"write_set_file", {{"parameters", {{"B\n", 5}}}}, "parameter names must not contain line breaks or NUL characters"},
      {"write_set_file", {{"parameters", {{"B", "2\nC=3"}}}}, "value of B must not contain line breaks or NUL characters"},
  };
  for (const Case& c : cases) {
    const std::string path = file("guarded.set", "A=1\r\n");
    Json args = c.args;
    args["path"] = path;
    EXPECT_EQ(failure(c.tool, args), c.message) << c.tool << " " << dump_compact(c.args);
    EXPECT_EQ(read_file(path), "A=1\r\n") << c.tool << " " << dump_compact(c.args);
  }
  // Members that are not written are not looked at.
  const std::string path = scratch / "plain.set";
  // From is written only as part of a sweep. Without optimize the value alone goes into the file,
  // so the line break in from does no harm and is accepted.
  call("write_set_file", {{"path", path}, {"parameters", {{"A", {{"value", "1"}, {"from", "x\ny"}}}}}});
  EXPECT_EQ(read_file(path), "A=1");
}

TEST_F(SetFileTools, RequiredArgumentsAndFileErrors) {
  const std::string path = file("ok.set", "A: 1");
  const std::string latin1 = file("latin1.set", "A: caf\xE9");
  // The literal is split because a hex escape takes as many hex digits as follow, and the A of the
  // text would be read as part of \xBF. The lone E9 at the end is not valid UTF-8, so a mark in
  // front does not make the file readable.
  const std::string marked_latin1 = file("marked.set", "\xEF\xBB\xBF" "A: caf\xE9");
  struct Case {
    const char* tool;
    Json args;
    std::string message;
  };
  // An argument of the wrong type, such as 5 or null, is reported as missing. An empty path counts
  // as given and fails when the file is opened. A failed write names its path in the message,
  // whereas the read errors give the system's text alone.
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
      {"read_set_file", {{"path", latin1}}, "stream did not contain valid UTF-8"},
      {"describe_sweep", {{"path", marked_latin1}}, "stream did not contain valid UTF-8"},
      {"patch_set_file", {{"path", scratch / "gone.set"}, {"patches", {{"A", 1}}}},
       "No such file or directory (os error 2)"},
      {"write_set_file", {{"path", scratch / "no/such/dir.set"}, {"parameters", Json::object()}},
       "Cannot write " + scratch / "no/such/dir.set" + ": No such file or directory (os error 2)"},
      {"diff_set_files", {{"file_a", path}, {"file_b", latin1}}, "stream did not contain valid UTF-8"},
      {"patch_set_file", {{"path", latin1}, {"patches", {{"A", 1}}}}, "stream did not contain valid UTF-8"},
  };
  for (const Case& c : cases) EXPECT_EQ(failure(c.tool, c.args), c.message) << c.tool << " " << dump_compact(c.args);
  // A patch needs a file that exists: the failed call above must not have created one.
  EXPECT_FALSE(path_exists(scratch / "gone.set"));
}

}  // namespace
}  // namespace pellonex
