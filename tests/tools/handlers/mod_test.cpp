/*
 * Checks how a tool call ends up as a result object with a content list and an isError flag.
 * Unknown names are answered by ToolHandler::handle itself, while run_tool_call turns an Error
 * thrown by a handler into a failure result and hands a returned value through. The comparisons of
 * dumped text also fix the key order and the escaping.
 */
#include "tools/handlers/mod.h"

#include "support/error.h"

#include <gtest/gtest.h>

namespace pellonex::tools::handlers {
namespace {

TEST(Dispatcher, UnknownNamesAnswerNotImplementedWithTheNameAsReceived) {
  const Config config;
  // Names are matched exactly: a space at either end or another letter case makes a name unknown,
  // and it is quoted back untrimmed.
  for (std::string name : {"no_such_tool", "", " list_reports", "LIST_REPORTS", "list_reports ", "x'\"\n"}) {
    Json r = ToolHandler::handle(name, Json(nullptr), config);
    EXPECT_EQ(dump_compact(r),
              dump_compact(Json{{"content", Json::array({Json{{"type", "text"}, {"text", "Tool '" + name + "' not implemented"}}})},
                                {"isError", true}}));
  }
}

TEST(Dispatcher, AHandlerErrorBecomesTheFailureResultWithItsOutermostMessage) {
  // The return type is spelled out because a body that only throws would be deduced as void.
  Json r = run_tool_call([]() -> Json { throw Error("pattern is required"); });
  EXPECT_EQ(dump_compact(r),
            R"({"content":[{"text":"Tool execution failed: pattern is required","type":"text"}],"isError":true})");
  Json wrapped = run_tool_call([]() -> Json { throw Error("Failed to open report", "No such file or directory (os error 2)"); });
  EXPECT_EQ(wrapped["content"][0]["text"], "Tool execution failed: Failed to open report");
}

TEST(Dispatcher, AHandlersValuePassesUnchanged) {
  // An error flag and an unknown extra key make sure that nothing is rebuilt or dropped on the
  // way.
  Json own = {{"content", Json::array({Json{{"type", "text"}, {"text", "{\"success\":false}"}}})},
              {"isError", true},
              {"extra", 1}};
  EXPECT_EQ(run_tool_call([&] { return own; }), own);
}

TEST(Dispatcher, ToolResultShape) {
  EXPECT_EQ(dump_compact(tool_result("hi", false)), R"({"content":[{"text":"hi","type":"text"}],"isError":false})");
  // The value is dumped into the text field, so its quotes appear escaped; keys come out sorted
  // and 1.0 keeps its decimal.
  EXPECT_EQ(dump_compact(json_result(Json{{"b", 1.0}, {"a", "x"}}, true)),
            R"({"content":[{"text":"{\"a\":\"x\",\"b\":1.0}","type":"text"}],"isError":true})");
}

}  // namespace
}  // namespace pellonex::tools::handlers
