/*
 * Checks both directions of the JSON-RPC text format without starting a server. write_response
 * must turn a response into one line with a fixed member order, and read_mcp_request must turn an
 * object or a four-element array into a request. Rejected input goes through request_error, which
 * makes the exception's message comparable as a whole, position included. The expected columns
 * count bytes from 1, so changing an input string usually means recounting the column beside it.
 */
#include "mcp_server/protocol.h"

#include "support/json_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace pellonex::mcp {
namespace {

// Gives the reader's message for refused input. Accepted input gives a text that matches no
// expected error, so a case that wrongly passes shows up as a mismatch.
std::string request_error(std::string_view text) {
  try {
    (void)read_mcp_request(text);
  } catch (const JsonReadError& e) {
    return e.what();
  }
  return "(no error)";
}

struct ErrorCase {
  const char* input;
  const char* error;
};

// The envelope keeps the order jsonrpc, id, then result or error, while members inside a result
// come out sorted: "zeta" is put in first but written after "alpha". An error without data has no
// "data" member at all.
TEST(ProtocolWrite, KeysInRecordOrderAndOnlyTheMemberThatIsPresent) {
  Json result = {{"zeta", 1}, {"alpha", Json::array({0.5, "a\nb"})}};
  EXPECT_EQ(write_response(McpResponse::success(Json("id-1"), result)),
            R"({"jsonrpc":"2.0","id":"id-1","result":{"alpha":[0.5,"a\nb"],"zeta":1}})");
  EXPECT_EQ(write_response(McpResponse::failure(Json(7), kMethodNotFound, "Method not found: x\"\t")),
            R"({"jsonrpc":"2.0","id":7,"error":{"code":-32601,"message":"Method not found: x\"\t"}})");
  EXPECT_EQ(write_response(McpResponse::parse_error("expected value at line 1 column 1")),
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error","data":"expected value at line 1 column 1"}})");
}

// A message ends at its line feed, so a raw break inside one would split it in two. Control
// characters are escaped; U+2028 passes through as its three UTF-8 bytes.
TEST(ProtocolWrite, NeverALineBreakInsideALine) {
  std::string text = "line1\nline2\r\u2028\x01";
  std::string line = write_response(McpResponse::success(Json(1), Json{{"text", text}}));
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_EQ(line.find('\r'), std::string::npos);
  EXPECT_EQ(line, "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"text\":\"line1\\nline2\\r\xE2\x80\xA8\\u0001\"}}");
}

// parse_request reports with its own exception type but must keep the reader's text and position
// unchanged.
TEST(ProtocolRead, ParseRequestCarriesTheReaderText) {
  try {
    (void)parse_request("{}");
    ADD_FAILURE();
  } catch (const RequestParseError& e) {
    EXPECT_STREQ(e.what(), "missing field `jsonrpc` at line 1 column 2");
  }
}

// Members may come in any order. The version text is not compared with "2.0", and 1e999 in an
// ignored member does no harm, although an "id" of 1e400 is refused as out of range.
TEST(RequestReader, ObjectFormTakesTheFourMembersByName) {
  auto r = read_mcp_request(
      R"({"method":"tools/call","extra":{"deep":[[[[{"x":1e999}]]]]},"params":{"name":"t"},"id":"abc","jsonrpc":"1.0"})");
  EXPECT_EQ(r.jsonrpc, "1.0");
  EXPECT_EQ(r.method, "tools/call");
  ASSERT_TRUE(r.id);
  EXPECT_EQ(*r.id, Json("abc"));
  ASSERT_TRUE(r.params);
  EXPECT_EQ(dump_compact(*r.params), R"({"name":"t"})");

  // An explicit null reads the same as an absent member, for both id and params.
  auto n = read_mcp_request(R"({"jsonrpc":"2.0","id":null,"method":"m","params":null})");
  EXPECT_FALSE(n.id);
  EXPECT_FALSE(n.params);
  auto escaped = read_mcp_request(R"({"\u006asonrpc":"","\u006dethod":"x\ty"})");
  EXPECT_EQ(escaped.method, "x\ty");
}

// The 500 levels go far beyond what params may nest, and the repeated "x" is no duplicate error,
// because that rule covers the known members.
TEST(RequestReader, UnknownMembersAreSkippedWhateverTheirDepth) {
  std::string deep = std::string(500, '[') + std::string(500, ']');
  auto r = read_mcp_request(R"({"jsonrpc":"2.0","x":)" + deep + R"(,"method":"m","x":1})");
  EXPECT_EQ(r.method, "m");
  // Skipped values are still checked for their syntax.
  EXPECT_EQ(request_error(R"({"jsonrpc":"2.0","x":[1,],"method":"m"})"), "expected value at line 1 column 25");
  EXPECT_EQ(request_error(R"({"x":{"a":1,},"jsonrpc":"2.0"})"), "key must be a string at line 1 column 13");
  EXPECT_EQ(request_error(R"({"x":"a\qb"})"), "invalid escape at line 1 column 9");
  EXPECT_EQ(request_error(R"({"x":[1 2]})"), "expected `,` or `]` at line 1 column 9");
  EXPECT_EQ(request_error(R"({"x":01})"), "invalid number at line 1 column 7");
}

// The order is jsonrpc, id, method, params. All four places must be filled, so an absent id or
// params is written as null.
TEST(RequestReader, ArrayFormIsPositional) {
  auto r = read_mcp_request(R"(["2.0",7,"tools/list",null])");
  EXPECT_EQ(r.method, "tools/list");
  ASSERT_TRUE(r.id);
  EXPECT_EQ(dump_compact(*r.id), "7");
  EXPECT_FALSE(r.params);
  auto n = read_mcp_request(R"( [ "2.0" , null , "x" , {"a":1} ] )");
  EXPECT_FALSE(n.id);
  ASSERT_TRUE(n.params);
}

// The position depends on the failure. A duplicate is reported at the closing quote of the
// repeated name, before its value is read, and counts even if the first value was null. A scalar
// of the wrong type is reported at its last byte, but an array or object at the byte before it
// opens: in the "method":[1] case the bracket is byte 27 and the error says 26. The string with
// "é" ends at column 14 because that letter takes two bytes.
TEST(RequestReader, RecordFailuresUseTheRecordsWords) {
  const ErrorCase cases[] = {
      {"{}", "missing field `jsonrpc` at line 1 column 2"},
      {" { } ", "missing field `jsonrpc` at line 1 column 4"},
      {R"({"jsonrpc":"2.0"})", "missing field `method` at line 1 column 17"},
      {R"({"method":"x","id":1})", "missing field `jsonrpc` at line 1 column 21"},
      {R"({"jsonrpc":"2.0","method":"a","method":"b"})", "duplicate field `method` at line 1 column 38"},
      {R"({"id":null,"jsonrpc":"2.0","id" :2})", "duplicate field `id` at line 1 column 32"},
      {R"({"jsonrpc":"2.0","jsonrpc"})", "duplicate field `jsonrpc` at line 1 column 27"},
      {"5", "invalid type: integer `5`, expected struct McpRequest at line 1 column 1"},
      {"-12", "invalid type: integer `-12`, expected struct McpRequest at line 1 column 3"},
      {"1.5", "invalid type: floating point `1.5`, expected struct McpRequest at line 1 column 3"},
      {"2e3", "invalid type: floating point `2000.0`, expected struct McpRequest at line 1 column 3"},
      {"-0", "invalid type: floating point `-0.0`, expected struct McpRequest at line 1 column 2"},
      {"true", "invalid type: boolean `true`, expected struct McpRequest at line 1 column 4"},
      {"null", "invalid type: null, expected struct McpRequest at line 1 column 4"},
      {R"("a\"b\u0001é")", "invalid type: string \"a\\\"b\\u{1}é\", expected struct McpRequest at line 1 column 14"},
      {"x", "expected value at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"jsonrpc":5})", "invalid type: integer `5`, expected a string at line 1 column 12"},
      {R"({"jsonrpc":"2.0","method":[1]})", "invalid type: sequence, expected a string at line 1 column 26"},
      {R"({"jsonrpc":"2.0","method":null})", "invalid type: null, expected a string at line 1 column 30"},
      {R"({"jsonrpc":})", "expected value at line 1 column 12"},
      {R"({"jsonrpc":"2.0","method":"m"} x)", "trailing characters at line 1 column 32"},
      {R"({"jsonrpc":"2.0","method":"m"}{})", "trailing characters at line 1 column 31"},
      {R"({"jsonrpc":"2.0","method":"m",})", "trailing comma at line 1 column 31"},
      {R"({"jsonrpc":"2.0","id":1e400,"method":"x"})", "number out of range at line 1 column 27"},
      {"[]", "invalid length 0, expected struct McpRequest with 4 elements at line 1 column 2"},
      {R"(["2.0",7,"tools/list"])", "invalid length 3, expected struct McpRequest with 4 elements at line 1 column 22"},
      {R"(["2.0",7,"tools/list",null,1])", "trailing characters at line 1 column 28"},
      {R"(["2.0",7,"tools/list",null,])", "trailing comma at line 1 column 28"},
      {R"(["2.0",7,"tools/list",null)", "EOF while parsing a list at line 1 column 26"},
      {R"([{"jsonrpc":"2.0","id":1,"method":"tools/list"}])", "invalid type: map, expected a string at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(request_error(c.input), c.error) << "input: " << c.input;
}

// With 126 arrays in params the request makes 127 levels, which is the most allowed. With 127, the
// text before the arrays is 39 bytes long, so the bracket that opens level 128 is at column 39 +
// 127 = 166.
TEST(RequestReader, NestingCountsTheRequestAsTheFirstLevel) {
  auto with_params = [](int depth) {
    return R"({"jsonrpc":"2.0","method":"m","params":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  EXPECT_NO_THROW(read_mcp_request(with_params(126)));
  EXPECT_EQ(request_error(with_params(127)), "recursion limit exceeded at line 1 column 166");
}

}  // namespace
}  // namespace pellonex::mcp
