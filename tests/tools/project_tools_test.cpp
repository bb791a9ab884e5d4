// init_project, validate_ea_syntax and create_set_template over project and
// terminal folders built by the test; the skeletons are compared with
// hand-checked files in tests/fixtures/projects.
#include "mcp_server/mcp_server.h"
#include "support/fs.h"
#include "support/paths.h"
#include "support/safe_output_path.h"
#include "test_support/fake_commands.h"
#include "test_support/fake_prefix.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace pellonex {
namespace {

using testing::FakePrefix;
using testing::make_dirs;
using testing::put_file;
using testing::replace_all;
using testing::ScopedCwd;
using testing::ScratchDir;

// PELLONEX_FIXTURES_DIR is joined to the literal beside it at compile time, so the build must
// define it as a quoted string; the name is appended at run time.
std::string fixture(const std::string& name) { return read_file(PELLONEX_FIXTURES_DIR "/projects/" + name); }

using Answer = testing::ToolAnswer;

// Takes the arguments before the config, the reverse of call_tool, and has no default config, so
// each test states which folders the tool knows.
Answer call(const std::string& tool, const Json& args, const Config& config) {
  return testing::call_tool(tool, config, args);
}

// ---------------------------------------------------------------- init_project

class InitProject : public ::testing::Test {
 protected:
  // The project folder has to exist before a call: the tool reports a missing one as an error, as
  // the "no-such-folder" case shows.
  void SetUp() override {
    make_dirs(project);
    config.project_dir = project;
  }
  // Builds the whole expected answer as text, so member order and spacing are compared too. The
  // name goes in without JSON escaping, which holds only for names free of quotes, backslashes and
  // control characters.
  std::string answer(const std::string& name, const std::string& reported_template) const {
    return R"({"created_files":[")" + project + "/" + name + R"(.mq5",")" + project +
           R"(/README.md"],"hint":"Edit )" + name + R"(.mq5 to implement your strategy, then compile with compile_ea",)"
           R"("project_name":")" + name + R"(","success":true,"template":")" + reported_template + R"("})";
  }

  ScratchDir scratch;
  // Initialised from scratch, so it must stay declared after it: members are built in order of
  // declaration.
  std::string project = scratch / "project";
  Config config;
};

TEST_F(InitProject, EachTemplateWritesItsSkeletonAndTheReadme) {
  // The skeleton and the reported name are separate columns because they can differ: "Scalper" is
  // echoed back but yields the basic skeleton.
  struct Case {
    Json template_arg;
    std::string fixture;
    std::string reported;
  } cases[] = {
      {"basic", "Alpha.basic.mq5", "basic"},
      {"scalper", "Alpha.scalper.mq5", "scalper"},
      {"swing", "Alpha.swing.mq5", "swing"},
      {"grid", "Alpha.grid.mq5", "grid"},
      // Only the exact lower-case names pick a template; the argument is
      // reported as given, an absent one as the default.
      {"Scalper", "Alpha.basic.mq5", "Scalper"},
      {"", "Alpha.basic.mq5", ""},
      {nullptr, "Alpha.basic.mq5", "basic"},
  };
  for (const Case& c : cases) {
    Json args = {{"name", "Alpha"}};
    // A null in the table means the key is left out altogether, not sent as null.
    if (!c.template_arg.is_null()) args["template"] = c.template_arg;
    const Answer a = call("init_project", args, config);
    EXPECT_FALSE(a.is_error);
    EXPECT_EQ(a.text, answer("Alpha", c.reported)) << c.reported;
    // All rows write the same two files, so each pass also shows that the previous row's skeleton
    // was replaced, for example grid by basic.
    EXPECT_EQ(read_file(project + "/Alpha.mq5"), fixture(c.fixture)) << c.reported;
    EXPECT_EQ(read_file(project + "/README.md"), fixture("Alpha.README.md")) << c.reported;
  }
  // The skeleton replaces the files of its names: a template of another
  // type is refused and they stay as they are.
  write_file(project + "/Alpha.mq5", "// mine");
  // The name is valid and only the template has the wrong type, so the untouched "// mine" shows
  // that the type is checked before the source is written.
  const Answer refused = call("init_project", {{"name", "Alpha"}, {"template", 7}}, config);
  EXPECT_TRUE(refused.is_error);
  EXPECT_EQ(refused.text, "Tool execution failed: template must be a string, not the number 7");
  EXPECT_EQ(read_file(project + "/Alpha.mq5"), "// mine");
}

TEST_F(InitProject, TheNameIsFilledInAsItIs) {
  // A longer name pushes the header box's edge out; a name holding "{}" is
  // not filled in a second time.
  for (const std::string name : {"Momentum_Breakout_v2", "a{}b", "Ünïcode"}) {
    EXPECT_EQ(call("init_project", Json{{"name", name}, {"template", "swing"}}, config).text, answer(name, "swing"));
    // The expected file is the Alpha fixture with the name swapped in, so the fixture may hold
    // "Alpha" only where the name belongs. For "Momentum_Breakout_v2" 5 characters become 20, and
    // each such place grows by 15 with no padding taken away.
    EXPECT_EQ(read_file(project + "/" + name + ".mq5"), replace_all(fixture("Alpha.swing.mq5"), "Alpha", name));
    EXPECT_EQ(read_file(project + "/README.md"), replace_all(fixture("Alpha.README.md"), "Alpha", name));
  }
  // The empty name gives the file ".mq5".
  EXPECT_EQ(call("init_project", Json{{"name", ""}}, config).text, answer("", "basic"));
  // The answer only claims the file was made; this looks for it on disk.
  EXPECT_TRUE(is_regular_file(project + "/.mq5"));
}

TEST_F(InitProject, WritesIntoTheWorkingFolderWithoutProjectDir) {
  ScopedCwd cwd(project);
  // Asked of the system after the change of folder, not taken from project: where the temporary
  // folder is reached through a symbolic link the two spellings can differ, and the answer is
  // compared as text.
  const std::string here = current_dir();
  put_file(here + "/README.md", "an older readme that is replaced");
  // An empty Config has no project_dir, which is what selects the working folder.
  const Answer a = call("init_project", Json{{"name", "Beta"}}, Config{});
  EXPECT_EQ(Json::parse(a.text)["created_files"], Json::array({here + "/Beta.mq5", here + "/README.md"}));
  EXPECT_EQ(read_file(here + "/README.md"), replace_all(fixture("Alpha.README.md"), "Alpha", "Beta"));
}

TEST_F(InitProject, RefusalsAndFailuresAreHardErrors) {
  // This folder is a sibling of project and really exists, so "../outside/Evil" would succeed if
  // it were followed, and the listing below would show the file.
  make_dirs(scratch / "outside");
  // No arguments, a name of the wrong type and null in place of the arguments object all count as
  // a missing name.
  for (const Json& args : {Json::object(), Json{{"name", 3}}, Json(nullptr)})
    EXPECT_EQ(call("init_project", args, config).text, "Tool execution failed: name is required");

  for (const std::string name : {"../outside/Evil", "sub/Name", "/abs"}) {
    const Answer a = call("init_project", Json{{"name", name}}, config);
    EXPECT_TRUE(a.is_error);
    // rfind from position 0 can match only at the start, so this is a prefix test; the rest of the
    // wording is left open.
    EXPECT_EQ(a.text.rfind("Tool execution failed: ", 0), 0u) << a.text;
  }
  EXPECT_TRUE(list_dir(scratch / "outside").empty());
  // Covers the README as well: a refused name must not leave a lone README.md behind.
  EXPECT_TRUE(list_dir(project).empty());

  // A README.md that links out of the project is not written through, and
  // the source is not written either.
  put_file(scratch / "outside/README.md", "precious");
  ::symlink((scratch / "outside/README.md").c_str(), (project + "/README.md").c_str());
  EXPECT_TRUE(call("init_project", Json{{"name", "Gamma"}}, config).is_error);
  EXPECT_EQ(read_file(scratch / "outside/README.md"), "precious");
  EXPECT_FALSE(path_exists(project + "/Gamma.mq5"));

  // The folder is not created, and the error names the source file, not the README. Error 2 is
  // ENOENT.
  config.project_dir = scratch / "no-such-folder";
  EXPECT_EQ(call("init_project", Json{{"name", "Delta"}}, config).text,
            "Tool execution failed: Cannot write " + scratch / "no-such-folder/Delta.mq5" +
                ": No such file or directory (os error 2)");
}

// ----------------------------------------------------------- validate_ea_syntax

class ValidateSyntax : public ::testing::Test {
 protected:
  // Each call overwrites the same ea.mq5, so a test has one source at a time. The string_view
  // carries its length, so a source with zero bytes, such as the UTF-16 one, is not cut short on
  // the way in.
  Answer check(std::string_view source) {
    const std::string path = scratch.write("ea.mq5", source);
    return call("validate_ea_syntax", Json{{"path", path}}, Config{});
  }
  // Must name the same file that check() writes, because the expected answers quote it.
  std::string path() const { return scratch / "ea.mq5"; }
  ScratchDir scratch;
};

TEST_F(ValidateSyntax, SkeletonsPassAndAnEmptyFileFails) {
  const std::string clean = R"(,"hint":"Syntax looks good. Run compile_ea for full compilation check.","path":")";
  Answer a = check(fixture("Alpha.basic.mq5"));
  EXPECT_FALSE(a.is_error);
  // Lists without findings are reported as null, not as empty arrays; the findings helper in the
  // next test depends on this.
  EXPECT_EQ(a.text, R"({"checks":{"has_on_deinit":true,"has_on_init":true,"has_on_tick":true,"lines":26},"errors":null)" +
                        clean + path() + R"(","success":true,"valid":true,"warnings":null})");
  // The scalper's order calls are commented out at the start of their lines.
  a = check(fixture("Alpha.scalper.mq5"));
  EXPECT_EQ(a.text, R"({"checks":{"has_on_deinit":true,"has_on_init":true,"has_on_tick":true,"lines":45},"errors":null)" +
                        clean + path() + R"(","success":true,"valid":true,"warnings":null})");

  a = check("");
  EXPECT_TRUE(a.is_error);
  EXPECT_EQ(a.text,
            R"({"checks":{"has_on_deinit":false,"has_on_init":false,"has_on_tick":false,"lines":0},)"
            R"("errors":[{"line":0,"message":"Missing OnInit() function - required for EA","severity":"error"}],)"
            R"("hint":"Fix errors before compiling.","path":")" + path() + R"(","success":false,"valid":false,)"
            R"("warnings":[{"line":0,"message":"No OnTick() or OnTimer() found - EA won't respond to events","severity":"warning"}]})");
}

TEST_F(ValidateSyntax, FindingsOfEachRule) {
  const std::string ok = "int OnInit() {}\nvoid OnTick() {}\n";
  const std::string order = "OrderSend found - ensure proper error handling";
  const std::string lots = "Input parameter 'Lots' has no default value";
  const std::string events = "No OnTick() or OnTimer() found - EA won't respond to events";
  const std::string missing_init = "Missing OnInit() function - required for EA";
  using Findings = std::vector<std::pair<int, std::string>>;
  struct Case {
    std::string source;
    Findings errors;
    Findings warnings;
  } cases[] = {
      {ok + "  OrderSend(req, res);\n", {}, {{3, order}}},
      {ok + "   // OrderSend(req, res);\n", {}, {}},
      {ok + "x = 1; // OrderSend\n/* OrderSend */\n", {}, {{3, order}, {4, order}}},
      {ok + "input double Lots;\n", {}, {{3, lots}}},
      {ok + "input double Lots = 0.1;\ninput double LotsMax = 2;\n", {}, {}},
      {ok + "// input double Lots without a value\n", {}, {{3, lots}}},
      {ok + "\n\ninput double Lots; OrderSend(x);\n", {}, {{5, order}, {5, lots}}},
      {"int OnInit() {}\nvoid OnTimer() {}\n", {}, {}},
      {"int OnInit(void) {}\nint  OnInit() {}\nvoid OnTick() {}\n", {{0, missing_init}}, {}},
      {"int OnInit() {}\nOrderSend(a);\n", {}, {{2, order}, {0, events}}},
      // Line ends CRLF: the same numbers.
      {"int OnInit() {}\r\nvoid OnTick() {}\r\n\r\nOrderSend(a);\r\n", {}, {{4, order}}},
  };
  // Turns null into an empty list, so rows without findings compare like the others.
  auto findings = [](const Json& list) {
    Findings out;
    if (!list.is_null())
      for (const Json& f : list) out.emplace_back(f["line"].get<int>(), f["message"].get<std::string>());
    return out;
  };
  for (const Case& c : cases) {
    const Answer a = check(c.source);
    const Json answer = Json::parse(a.text);
    EXPECT_EQ(findings(answer["errors"]), c.errors) << c.source;
    EXPECT_EQ(findings(answer["warnings"]), c.warnings) << c.source;
    // Only errors fail the call or clear "valid"; a source with nothing but warnings passes.
    EXPECT_EQ(a.is_error, !c.errors.empty()) << c.source;
    EXPECT_EQ(answer["valid"], c.errors.empty()) << c.source;
  }
  // The final line end does not open a third line, and CRLF counts as one line end.
  EXPECT_EQ(Json::parse(check("int OnInit() {}\r\nvoid OnTick() {}\r\n").text)["checks"]["lines"], 2);
  // OnDeinit is recognised even without its parentheses, unlike OnInit.
  EXPECT_EQ(Json::parse(check("void OnDeinit\nint OnInit()").text)["checks"]["has_on_deinit"], true);
}

TEST_F(ValidateSyntax, UnreadableSourcesAreHardErrors) {
  // A path that is not a string is treated as absent.
  EXPECT_EQ(call("validate_ea_syntax", Json{{"path", 1}}, Config{}).text, "Tool execution failed: path is required");
  EXPECT_EQ(call("validate_ea_syntax", Json{{"path", scratch / "none.mq5"}}, Config{}).text,
            "Tool execution failed: No such file or directory (os error 2)");
  // The UTF-16 byte order mark starts with 0xFF, a byte that never occurs in UTF-8, so the source
  // is refused before any rule is applied.
  EXPECT_EQ(check(testing::utf16le_with_bom("int OnInit() {}\n")).text,
            "Tool execution failed: stream did not contain valid UTF-8");
}

// --------------------------------------------------------- create_set_template

class SetTemplate : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before profiles(), which reads the folder out of config.
    config = fake.config();
    make_dirs(profiles());
  }
  // Dereferences the optional without a check, so a test that has reset tester_profiles_dir must
  // not call this until it is set again.
  std::string profiles() const { return *config.tester_profiles_dir; }
  std::string experts() const { return *config.experts_dir; }
  Answer create(const Json& args) { return call("create_set_template", args, config); }

  ScratchDir scratch;
  // Built inside scratch's folder, so scratch has to be declared first.
  FakePrefix fake{scratch.path()};
  Config config;
};

TEST_F(SetTemplate, ExpertByNameIntoTheProfilesFolder) {
  // The second input is indented, has no blanks around "=" and ends in CRLF while the others end
  // in LF; none of this may show in the result.
  put_file(experts() + "/MyEA.mq5",
           "#property strict\n"
           "input double Lots = 0.1; // Lot size\n"
           "  input int StopLoss=50;\r\n"
           "input int Period;\n"
           "input ENUM_TIMEFRAMES TF = PERIOD_H1; //\n");
  const Answer a = create(Json{{"ea", "MyEA"}});
  EXPECT_FALSE(a.is_error);
  // An input without a value gets the default "0". No comment gives a null description, while a
  // bare "//" gives an empty one, as for TF.
  EXPECT_EQ(a.text,
            R"({"ea":"MyEA","hint":"Edit .set file to modify parameter values, then use with run_backtest set_file=...",)"
            R"("inputs":[{"default":"0.1","description":"Lot size","name":"Lots","type":"double"},)"
            R"({"default":"50","description":null,"name":"StopLoss","type":"int"},)"
            R"({"default":"0","description":null,"name":"Period","type":"int"},)"
            R"({"default":"PERIOD_H1","description":"","name":"TF","type":"ENUM_TIMEFRAMES"}],)"
            R"("inputs_found":4,"set_file":")" + profiles() + R"(/MyEA.set","success":true})");
  // Null and empty descriptions look the same in the file: neither writes a "; " line above the
  // value.
  EXPECT_EQ(read_file(profiles() + "/MyEA.set"),
            "; MyEA parameters generated by Pellonex\n; Format: name=value\n\n"
            "; Lot size\nLots=0.1\n\n"
            "StopLoss=50\n\n"
            "Period=0\n\n"
            "TF=PERIOD_H1\n\n");
}

TEST_F(SetTemplate, WhichLinesAreDeclarations) {
  // Lines are judged one at a time. A declaration must begin with "input" and a blank, so sinput,
  // a tab after input and code in front all rule a line out. A block comment hides nothing, and an
  // "input int" broken off at the line end is not joined to the next line.
  const std::string source = scratch.write("src/Parse.mq5",
                                           "sinput int Hidden = 1;\n"
                                           "input\tint Tabbed = 2;\n"
                                           "int x; input int AfterCode = 3;\n"
                                           "/*\n"
                                           "input int InComment = 4;\n"
                                           "*/\n"
                                           "input int\n"
                                           "input string Url = \"http://example.com\"; // the site\n"
                                           "input int Twice = 1 = 2;\n"
                                           "input int Twice = 5;;\n"
                                           "input  double   Spaced\t=  1.5 ; // a // b\n"
                                           "input bool Flag;;\n");
  // Without a profiles folder the template goes next to the source.
  config.tester_profiles_dir.reset();
  const Json answer = Json::parse(create(Json{{"ea", source}}).text);
  // Trace of Url: splitting at each "//" leaves the declaration up to "http:", then the piece with
  // example.com, then "the site"; the first gives the value and the second the description. In "1
  // = 2" the value ends at the second "=", giving 1. Both inputs named Twice are kept.
  EXPECT_EQ(answer["inputs"],
            Json::parse(R"([{"default":"4","description":null,"name":"InComment","type":"int"},)"
                        R"({"default":"\"http:","description":"example.com\";","name":"Url","type":"string"},)"
                        R"({"default":"1","description":null,"name":"Twice","type":"int"},)"
                        R"({"default":"5","description":null,"name":"Twice","type":"int"},)"
                        R"({"default":"1.5 ","description":"a","name":"Spaced","type":"double"},)"
                        R"({"default":"0","description":null,"name":"Flag","type":"bool"}])"));
  // A "//" inside a value cuts it there, and only the first comment piece
  // describes; a blank before the ";" stays in the value. The file lies
  // beside the source, named after it.
  EXPECT_EQ(answer["set_file"], scratch / "src/Parse.set");
  // The heading repeats the ea argument as given, here the full path. Repeated names are written
  // once per declaration, in source order.
  EXPECT_EQ(read_file(scratch / "src/Parse.set"),
            "; " + source + " parameters generated by Pellonex\n; Format: name=value\n\n"
            "InComment=4\n\n; example.com\";\nUrl=\"http:\n\nTwice=1\n\nTwice=5\n\n; a\nSpaced=1.5 \n\nFlag=0\n\n");
}

TEST_F(SetTemplate, OutputPathsStayInsideTheirBase) {
  put_file(experts() + "/MyEA.mq5", "input int A = 1;\n");
  // Answers and refusals quote the resolved folder, which can be spelled differently from
  // profiles() if a link lies on the way. The dereference relies on SetUp having created it.
  const std::string real_profiles = *canonical_path(profiles());
  make_dirs(profiles() + "/sub");
  make_dirs(scratch / "outside");
  ::symlink((profiles() + "/sub").c_str(), (profiles() + "/inlink").c_str());
  ::symlink((scratch / "outside").c_str(), (profiles() + "/outlink").c_str());

  // Relative output paths are taken inside the profiles folder, not the working folder.
  EXPECT_EQ(Json::parse(create(Json{{"ea", "MyEA"}, {"output_path", "sub/Custom.set"}}).text)["set_file"],
            real_profiles + "/sub/Custom.set");
  // The link stays inside the base, so the write is allowed and reported under the folder it
  // resolves to.
  EXPECT_EQ(Json::parse(create(Json{{"ea", "MyEA"}, {"output_path", "inlink/Via.set"}}).text)["set_file"],
            real_profiles + "/sub/Via.set");
  EXPECT_EQ(read_file(profiles() + "/sub/Via.set"),
            "; MyEA parameters generated by Pellonex\n; Format: name=value\n\nA=1\n\n");

  // The "{}" is filled with each output path as the caller gave it, while the allowed directory
  // appears resolved.
  const std::string refused = "Tool execution failed: output_path '{}' is outside the allowed directory '" + real_profiles + "'";
  // Three ways out of the base: a parent step, a link inside it that leads outside, and an
  // absolute path.
  for (const std::string& out : {std::string("../x.set"), std::string("outlink/x.set"), scratch / "outside/x.set"})
    EXPECT_EQ(create(Json{{"ea", "MyEA"}, {"output_path", out}}).text, replace_all(refused, "{}", out)) << out;
  // This path is inside the base, so it gets a message of its own about the missing folder.
  EXPECT_EQ(create(Json{{"ea", "MyEA"}, {"output_path", "nope/x.set"}}).text,
            "Tool execution failed: output_path parent directory does not exist: " + real_profiles + "/nope");
  EXPECT_TRUE(list_dir(scratch / "outside").empty());

  // Without a profiles folder the base is the source's own folder.
  config.tester_profiles_dir.reset();
  const std::string source = scratch.write("src/Own.mq5", "input int B = 2;\n");
  EXPECT_EQ(Json::parse(create(Json{{"ea", source}, {"output_path", "Own-copy.set"}}).text)["set_file"],
            *canonical_path(scratch / "src") + "/Own-copy.set");
  // The parent folder exists and could be written to; it is refused only because the base is src.
  EXPECT_EQ(create(Json{{"ea", source}, {"output_path", "../Own.set"}}).text,
            "Tool execution failed: output_path '../Own.set' is outside the allowed directory '" +
                *canonical_path(scratch / "src") + "'");
}

TEST_F(SetTemplate, FailuresWriteNothing) {
  EXPECT_EQ(create(Json{{"ea", 5}}).text, "Tool execution failed: ea is required");
  // A name with its extension is looked up with ".mq5" added once more.
  put_file(experts() + "/MyEA.mq5", "input int A = 1;\n");
  // MyEA.mq5 exists, so the failure comes from the doubled extension alone.
  EXPECT_EQ(create(Json{{"ea", "MyEA.mq5"}}).text,
            "Tool execution failed: EA file not found: " + experts() + "/MyEA.mq5.mq5");
  // A copy, because the cases below still need the experts folder in config.
  Config no_experts = config;
  no_experts.experts_dir.reset();
  EXPECT_EQ(call("create_set_template", Json{{"ea", "Ghost"}}, no_experts).text,
            "Tool execution failed: Cannot find EA: Ghost");
  put_file(experts() + "/Wide.mq5", testing::utf16le_with_bom("input int A = 1;\n"));
  EXPECT_EQ(create(Json{{"ea", "Wide"}}).text, "Tool execution failed: stream did not contain valid UTF-8");

  // An ea given as a path would name a file outside the profiles folder.
  const Answer by_path = create(Json{{"ea", experts() + "/MyEA.mq5"}});
  EXPECT_TRUE(by_path.is_error);
  // Covers every failure so far in this test, not only the last one.
  EXPECT_TRUE(list_dir(profiles()).empty());

  // A .set given as the expert must not be replaced by its own template.
  config.tester_profiles_dir.reset();
  // The template is named after the source with ".set" and lies beside it, so for sets/Tuned.set
  // source and output would be the same file.
  const std::string set_source = scratch.write("sets/Tuned.set", "Lots=0.5\n");
  EXPECT_TRUE(create(Json{{"ea", set_source}}).is_error);
  EXPECT_EQ(read_file(set_source), "Lots=0.5\n");

  // A missing profiles folder is not created.
  config.tester_profiles_dir = scratch / "no-profiles";
  EXPECT_EQ(create(Json{{"ea", "MyEA"}}).text, "Tool execution failed: Cannot write " + scratch / "no-profiles/MyEA.set" +
                                                   ": No such file or directory (os error 2)");
  EXPECT_FALSE(path_exists(scratch / "no-profiles"));
}

}  // namespace
}  // namespace pellonex
