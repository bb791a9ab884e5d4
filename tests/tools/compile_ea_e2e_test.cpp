// compile_ea through the built server, with the fake MetaEditor of a fake
// terminal: two sources with the same expert name compiled side by side each
// come out as their own binary, and compilations one after another leave at
// most the newest staging folder of their stem.
#include "support/fs.h"
#include "support/json.h"
#include "support/paths.h"
#include "support/text.h"
#include "test_support/fake_terminal.h"
#include "test_support/scratch_dir.h"
#include "test_support/server_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pellonex::testing {
namespace {

Json result_of(ServerSession& session) {
  std::optional<std::string> line = session.read_line(std::chrono::seconds(60));
  if (!line) {
    ADD_FAILURE() << "no answer; stderr:\n" << session.err();
    return Json::object();
  }
  const Json result = Json::parse(*line)["result"];
  return Json::parse(result["content"][0]["text"].get<std::string>());
}

// A server configured for `term`'s Wine and terminal, in the folder `work`.
RunOptions options_for(Server& server, const FakeTerminal& term, const ScratchDir& work) {
  const Config c = term.config();
  server.home().write("config/pellonex.yaml",
                      "wine_executable: " + *c.wine_executable + "\nterminal_dir: " + *c.terminal_dir + "\n");
  RunOptions options = server.options();
  for (const auto& kv : term.env()) options.env.push_back(kv);
  options.cwd = work.path();
  return options;
}

TEST(CompileEaEndToEnd, TwoSourcesWithOneNameCompiledAtOnceEachGiveTheirOwnBinary) {
  FakeTerminal term;
  // MetaEditor of the first compilation waits at the gate before it reads
  // its staged source; the second runs through meanwhile.
  term.close_gate();
  ScratchDir work("compile-e2e");
  const std::string name = unique_name("PlxTwice");
  const CompileStaging staging(name);
  const std::string first_source = work.write("first/" + name + ".mq5", "// FAKE_COMPILE_WAIT\n// the first source\n");
  const std::string second_source = work.write("second/" + name + ".mq5", "// the second source\n");

  Server server;
  const RunOptions options = options_for(server, term, work);

  auto start = [&](ServerSession& session, const std::string& source) {
    ASSERT_TRUE(session.send(initialize_line(1)));
    ASSERT_TRUE(session.read_line());
    ASSERT_TRUE(session.send(tool_call_line(2, "compile_ea", {{"expert_path", source}})));
  };
  ServerSession first(server_binary(), options);
  start(first, first_source);
  // Its MetaEditor has started, on a source staged for it.
  for (int i = 0; i < 1000 && term.wine_calls().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(term.wine_calls().size(), 1u) << first.err();

  ServerSession second(server_binary(), options);
  start(second, second_source);
  const Json second_answer = result_of(second);
  term.open_gate();
  const Json first_answer = result_of(first);

  struct Expected {
    const char* which;
    const Json& answer;
    const char* source_text;
  } expected[] = {{"first", first_answer, "// the first source\n"}, {"second", second_answer, "// the second source\n"}};
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.which);
    ASSERT_EQ(e.answer["success"], true) << dump_compact(e.answer);
    EXPECT_EQ(e.answer["error_list"], Json::array());
    const std::string binary = e.answer["binary_path"];
    const std::optional<std::string> built = try_read_file(binary);
    ASSERT_TRUE(built) << binary << " is gone";
    EXPECT_TRUE(contains(*built, e.source_text)) << *built;
  }
  EXPECT_NE(first_answer["binary_path"], second_answer["binary_path"]);
  EXPECT_EQ(staging.roots().size(), 2u);
}

TEST(CompileEaEndToEnd, CompilationsOfOneStemKeepOnlyTheNewestFolderAndAFailedOneKeepsNone) {
  FakeTerminal term;
  ScratchDir work("compile-e2e");
  const std::string name = unique_name("PlxAgain");
  const CompileStaging staging(name);
  const std::string source = work.write(name + ".mq5", "// clean\n");

  Server server;
  const RunOptions options = options_for(server, term, work);
  ServerSession session(server_binary(), options);
  ASSERT_TRUE(session.send(initialize_line(1)));
  ASSERT_TRUE(session.read_line());
  int id = 2;
  auto compile = [&] {
    EXPECT_TRUE(session.send(tool_call_line(id++, "compile_ea", {{"expert_path", source}})));
    return result_of(session);
  };

  // Each answer's .ex5 is there; the folders of the earlier ones, which no
  // compilation uses any more, are gone.
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const Json answer = compile();
    ASSERT_EQ(answer["success"], true) << dump_compact(answer);
    const std::string binary = answer["binary_path"];
    EXPECT_TRUE(is_regular_file(binary));
    const std::vector<std::string> roots = staging.roots();
    ASSERT_EQ(roots.size(), 1u);
    EXPECT_TRUE(starts_with(binary, roots[0] + "/")) << binary;
  }

  // A compilation with errors names no .ex5 and keeps no folder; the one
  // kept before goes too, as no compilation uses it.
  write_file(source, "// FAKE_COMPILE_ERROR\n");
  const Json failed = compile();
  EXPECT_EQ(failed["success"], false);
  EXPECT_EQ(failed["binary_path"], nullptr);
  EXPECT_EQ(failed["errors"], 3);
  EXPECT_TRUE(staging.roots().empty());
}

}  // namespace
}  // namespace pellonex::testing
