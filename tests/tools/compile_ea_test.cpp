// compile_ea through the dispatcher, compiling with the fake MetaEditor of a
// fake terminal: where the source is looked for, and how the compiler's
// verdict reads.
#include "compile/mql_compiler.h"
#include "mcp_server/mcp_server.h"
#include "support/fs.h"
#include "support/paths.h"
#include "support/text.h"
#include "test_support/fake_prefix.h"
#include "test_support/fake_terminal.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace pellonex {
namespace {

using testing::FakeTerminal;
using testing::ScopedEnv;
using testing::ScopedCwd;
using testing::ScratchDir;
using testing::unique_name;

// The compiler stages each compilation into a folder of its own,
// /tmp/mt5_compile_<stem>_XXXXXX; each test takes a stem of its own and
// removes those folders again.
struct Stem {
  std::string name = unique_name("PlxCompileEa");
  testing::CompileStaging staging{name};
  // The staging root of the one compilation there has been.
  std::string root() const {
    const auto roots = staging.roots();
    return roots.size() == 1 ? roots[0] : std::to_string(roots.size()) + " staging roots";
  }
  std::string binary() const { return root() + "/" + name + "/" + name + ".ex5"; }
  std::string log() const { return root() + "/" + name + "/" + name + ".log"; }
};

class CompileEa : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& [key, value] : terminal.env()) env.set(key, value);
  }
  Json call(const Json& args) { return call_with(terminal.config(), args); }
  Json call_with(const Config& config, const Json& args) {
    mcp::McpServer server(config);
    return server.handle_tool_call("compile_ea", args);
  }
  static std::string text(const Json& result) { return result["content"][0]["text"]; }

  FakeTerminal terminal;
  ScopedEnv env;
  ScratchDir project{"compile-ea"};
  Stem stem;
};

TEST_F(CompileEa, CleanCompileOfAGivenPath) {
  const std::string source = project.write(stem.name + ".mq5", "int OnInit() { return 0; }\n");
  project.write("Lib.mqh", "// staged with the source\n");
  const Json result = call({{"expert_path", source}, {"expert", "Ignored"}});
  EXPECT_EQ(dump_compact(result),
            dump_compact(Json{{"content", {{{"type", "text"},
                                            {"text", R"({"binary_path":")" + stem.binary() + R"(","binary_size_bytes":)" +
                                                         std::to_string(*file_size(stem.binary())) +
                                                         R"(,"error_list":[],"errors":0,"files_synced":2,)"
                                                         R"("success":true,"warning_list":[],"warnings":0})"}}}},
                              {"isError", false}}));
  ASSERT_EQ(terminal.wine_calls().size(), 1u);
  EXPECT_EQ(terminal.wine_calls()[0].args[0], "/compile:" + stem.root() + "/" + stem.name + "/" + stem.name + ".mq5");
}

TEST_F(CompileEa, CompilerVerdictsThatFail) {
  const std::string source = project.write(stem.name + ".mq5", "// FAKE_COMPILE_ERROR\n");
  Json result = call({{"expert_path", source}});
  EXPECT_EQ(result["isError"], true);
  const std::string n = stem.name;
  EXPECT_EQ(text(result), R"({"binary_path":null,"binary_size_bytes":0,"error_list":[")" + n +
                              R"(.mq5(12,5) : error 256: 'undefined_thing' - undeclared identifier",")" + n +
                              R"(.mq5(20,1) : error 149: '}' - unexpected token","Result: 2 errors, 0 warnings, 61 msec elapsed"],)"
                              R"("errors":3,"files_synced":1,"success":false,"warning_list":[],"warnings":0})");

  // No error line but no .ex5 either: the compiler's own entry with the log's tail.
  for (const std::string& root : stem.staging.roots()) remove_all(root);
  write_file(source, "// FAKE_COMPILE_NO_BINARY FAKE_COMPILE_WARNING\n");
  result = call({{"expert_path", source}});
  EXPECT_EQ(result["isError"], true);
  const Json answer = Json::parse(text(result));
  // The staging folder, log and all, is gone with the failed compilation;
  // the entry holds the log's tail.
  ASSERT_EQ(answer["error_list"].size(), 1u);
  const std::string entry = answer["error_list"][0];
  EXPECT_TRUE(starts_with(entry, "Compilation failed. Log:\n")) << entry;
  EXPECT_TRUE(ends_with(entry, "information: code generated\r\nResult: 0 errors, 1 warnings, 104 msec elapsed\r\n"))
      << entry;
  EXPECT_LE(entry.size(), std::string("Compilation failed. Log:\n").size() + 500);
  EXPECT_EQ(answer["errors"], 1);
  EXPECT_EQ(answer["warnings"], 2);
  EXPECT_EQ(answer["binary_path"], nullptr);
  EXPECT_EQ(answer["binary_size_bytes"], 0);
}

TEST_F(CompileEa, SourceByNameWorkingFolderFirstThenTheExpertsFolders) {
  // Each candidate compiles differently, so the verdict tells which one ran.
  terminal.add_expert(stem.name, "// FAKE_COMPILE_ERROR\n");                // Experts/<name>.mq5
  terminal.add_expert(stem.name, "// FAKE_COMPILE_WARNING\n", true);        // Experts/<name>/<name>.mq5
  auto warnings_of = [&](const Json& args) { return Json::parse(text(call(args)))["warnings"].get<int>(); };
  EXPECT_EQ(warnings_of({{"expert", stem.name}}), 2);

  // A source in the working folder wins, found with the name's own
  // extension replaced by mq5.
  project.write(stem.name + ".mq5", "// clean\n");
  ScopedCwd cwd(project.path());
  EXPECT_EQ(warnings_of({{"expert", stem.name + ".old"}}), 0);
  EXPECT_EQ(Json::parse(text(call({{"expert", stem.name}})))["success"], true);

  // With experts_dir unset only the working folder is tried.
  Config no_experts = terminal.config();
  no_experts.experts_dir.reset();
  EXPECT_EQ(text(call_with(no_experts, {{"expert", "Elsewhere"}})),
            R"({"error":"Cannot find Elsewhere.mq5 in MT5 Experts dir or current directory","success":false})");
}

TEST_F(CompileEa, FailuresBeforeMetaEditorRuns) {
  const std::string missing = project / "Missing.mq5";
  Json result = call({{"expert_path", missing}, {"expert", stem.name}});
  EXPECT_EQ(dump_compact(result),
            R"({"content":[{"text":"{\"error\":\"Compilation failed: Source file not found: )" + missing +
                R"(\",\"success\":false}","type":"text"}],"isError":true})");

  const std::string source = project.write(stem.name + ".mq5", "// clean\n");
  Config unconfigured;
  EXPECT_EQ(text(call_with(unconfigured, {{"expert_path", source}})),
            R"({"error":"Compilation failed: terminal_dir not configured","success":false})");
  EXPECT_EQ(text(call_with(unconfigured, {{"expert", "Nowhere"}})),
            R"({"error":"Cannot find Nowhere.mq5 in MT5 Experts dir or current directory","success":false})");

  // A source whose stem is "." or ".." could name no stage folder of its
  // own: refused before anything in /tmp is created or removed.
  for (const char* name : {"...mq5", "..mq5"}) {
    const std::string odd = project.write(name, "// clean\n");
    EXPECT_EQ(text(call({{"expert_path", odd}})),
              R"({"error":"Compilation failed: Invalid source file name","success":false})")
        << name;
  }
  EXPECT_FALSE(path_exists("/tmp/mt5_compile_.."));
  EXPECT_FALSE(path_exists("/tmp/mt5_compile_."));

  for (const Json& args : {Json::object(), Json(nullptr)})
    EXPECT_EQ(dump_compact(call(args)),
              R"({"content":[{"text":"Tool execution failed: Either 'expert' or 'expert_path' is required","type":"text"}],"isError":true})");
  // A compilation replaces the expert's program: a name of another type is
  // refused, not passed over for the other one.
  const std::pair<Json, std::string> refused[] = {
      {{{"expert", stem.name}, {"expert_path", 5}}, "expert_path must be a string, not the number 5"},
      {{{"expert", 1}}, "expert must be a string, not the number 1"},
  };
  for (const auto& [args, message] : refused)
    EXPECT_EQ(dump_compact(call(args)),
              R"({"content":[{"text":"Tool execution failed: )" + message + R"(","type":"text"}],"isError":true})");
  EXPECT_TRUE(terminal.wine_calls().empty());
}

}  // namespace
}  // namespace pellonex
