#include "mcp_server/protocol.h"

#include <gtest/gtest.h>

namespace pellonex::mcp {
namespace {

TEST(ProtocolWrite, KeysInRecordOrderAndOnlyTheMemberThatIsPresent) {
  Json result = {{"zeta", 1}, {"alpha", Json::array({0.5, "a\nb"})}};
  EXPECT_EQ(write_response(McpResponse::success(Json("id-1"), result)),
            R"({"jsonrpc":"2.0","id":"id-1","result":{"alpha":[0.5,"a\nb"],"zeta":1}})");
  EXPECT_EQ(write_response(McpResponse::failure(Json(7), kMethodNotFound, "Method not found: x\"\t")),
            R"({"jsonrpc":"2.0","id":7,"error":{"code":-32601,"message":"Method not found: x\"\t"}})");
  EXPECT_EQ(write_response(McpResponse::parse_error("expected value at line 1 column 1")),
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error","data":"expected value at line 1 column 1"}})");
}

TEST(ProtocolWrite, NeverALineBreakInsideALine) {
  std::string text = "line1\nline2\r\u2028\x01";
  std::string line = write_response(McpResponse::success(Json(1), Json{{"text", text}}));
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_EQ(line.find('\r'), std::string::npos);
  EXPECT_EQ(line, "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"text\":\"line1\\nline2\\r\xE2\x80\xA8\\u0001\"}}");
}

TEST(ProtocolRead, ParseRequestCarriesTheReaderText) {
  try {
    (void)parse_request("{}");
    ADD_FAILURE();
  } catch (const RequestParseError& e) {
    EXPECT_STREQ(e.what(), "missing field `jsonrpc` at line 1 column 2");
  }
}

}  // namespace
}  // namespace pellonex::mcp
