// The built server on standard input and output, line for line as a client
// sees it.
#include "test_support/server_process.h"

#include "support/json_reader.h"
#include "tools/definitions/mod.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pellonex::testing {
namespace {

// These tests feed request lines to the built server as a child process and compare what comes
// back with exact text. The expected lines are joined from strings instead of being written by the
// JSON code, so member order, number spelling and escapes are all checked. Most tests go through
// expect_session, which plays a whole session and checks its exit code and complete output. Those
// that also look at standard error, a failing exit or the timing of an answer use server_.run or a
// ServerSession directly.
const std::string kInitializeResult =
    R"({"capabilities":{"experimental":{},"tools":{"listChanged":false}},"protocolVersion":"2024-11-05",)"
    R"("serverInfo":{"name":"Pellonex","setup":{"hint":"Auto-verification running... Use verify_setup tool for detailed status"},)"
    R"("version":"1.30.0"}})";

// Both arguments go in as raw JSON, so a string id must bring its own quotes, as R"("second")"
// does.
std::string result_line(const std::string& id, const std::string& result) {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":)" + result + "}";
}

// The message is placed between quotes without escaping, so a caller has to pass text that is
// already valid inside a JSON string.
std::string error_line(const std::string& id, int code, const std::string& message) {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"error":{"code":)" + std::to_string(code) + R"(,"message":")" +
         message + R"("}})";
}

// The parse error under the line's own id, null when it has none.
std::string parse_error_line(const std::string& data, const std::string& id = "null") {
  // The reader's own words go into "data", while code and message stay the same for each parse
  // error. The id is raw JSON here as well, which lets a test expect a spelling such as 1e309 that
  // no parsed number could give back.
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"error":{"code":-32700,"message":"Parse error","data":")" + data +
         R"("}})";
}

const std::string kNotInitialized = "Received request before initialization was complete";

// GoogleTest builds a new fixture for each test, so no test sees a Server that another one has
// used.
class StdioServer : public ::testing::Test {
 protected:
  // Runs one session over the given input lines and expects it to end
  // normally with exactly `expected` on standard output.
  void expect_session(const std::vector<std::string>& input, const std::vector<std::string>& expected) {
    ProcessResult r = server_.run(input);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The whole list is compared, so an extra answer, a missing one or a change of order fails the
    // test. That is how the tests show that a notification got no answer.
    EXPECT_EQ(r.out_lines(), expected) << r.err;
  }
  Server server_;
};

TEST_F(StdioServer, InitializeAnswersTheSameEveryTime) {
  // The second request asks for protocol version 1999-01-01 and still gets 2024-11-05: the version
  // asked for does not change the answer, and a repeated initialize is not refused.
  expect_session({initialize_line(1), request_line("second", "initialize", Json{{"protocolVersion", "1999-01-01"}})},
                 {result_line("1", kInitializeResult), result_line(R"("second")", kInitializeResult)});
}

TEST_F(StdioServer, InitializeNamesTheVersionTheProjectIsBuiltAs) {
  // The vector type is spelled out because a single string in bare braces would also suit the
  // overload that takes the input as one text.
  ProcessResult r = server_.run(std::vector<std::string>{initialize_line(1)});
  ASSERT_EQ(r.out_lines().size(), 1u) << r.err;
  // kInitializeResult holds the version as a literal, while this compares the answer with the
  // build's PELLONEX_VERSION. A new version therefore needs the literal changed too, or the tests
  // that use it fail.
  EXPECT_EQ(read_json(r.out_lines()[0]).at("result").at("serverInfo").at("version"), std::string(PELLONEX_VERSION));
}

TEST_F(StdioServer, ToolsAreRefusedUntilInitialize) {
  // Only an initialize request opens the session. Neither notification does, not even one whose
  // method is "initialize", so requests 3 and 4 are still refused. After request 5 the tools are
  // open at once, with no notifications/initialized needed. Eight lines give six answers because
  // the two notifications get none.
  expect_session(
      {
          request_line(1, "tools/list"),
          tool_call_line(2, "list_reports"),
          notification_line("notifications/initialized"),
          request_line(3, "tools/list"),
          notification_line("initialize"),
          request_line(4, "tools/list"),
          initialize_line(5),
          request_line(6, "tools/list"),
      },
      {
          error_line("1", -32600, kNotInitialized),
          error_line("2", -32600, kNotInitialized),
          error_line("3", -32600, kNotInitialized),
          error_line("4", -32600, kNotInitialized),
          result_line("5", kInitializeResult),
          result_line("6", dump_compact(Json{{"tools", tools::definitions::get_tools_list()}})),
      });
}

TEST_F(StdioServer, PingIsAnsweredBeforeAndAfterInitialize) {
  // The params of a ping are ignored, and a ping without an id is a notification, so five lines
  // give four answers.
  expect_session(
      {
          request_line(1, "ping"),
          request_line("p", "ping", Json{{"_meta", {{"progressToken", 7}}}}),
          notification_line("ping"),
          initialize_line(2),
          request_line(3, "ping"),
      },
      {
          result_line("1", "{}"),
          result_line(R"("p")", "{}"),
          result_line("2", kInitializeResult),
          result_line("3", "{}"),
      });
}

TEST_F(StdioServer, MethodsAreMatchedExactly) {
  // No initialize is sent, which shows the order of the checks: an unknown method gets -32601 even
  // now, while the known tools/call is refused with -32600 before its missing params are looked
  // at. A different case or a trailing blank makes a name unknown, and so does sending a
  // notification's name with an id.
  expect_session(
      {
          request_line(1, "Ping"),
          request_line(2, "Initialize"),
          request_line(3, "notifications/initialized"),
          request_line(4, "tools/list "),
          R"({"jsonrpc":"2.0","id":5,"method":"tools/call"})",
      },
      {
          error_line("1", -32601, "Method not found: Ping"),
          error_line("2", -32601, "Method not found: Initialize"),
          error_line("3", -32601, "Method not found: notifications/initialized"),
          error_line("4", -32601, "Method not found: tools/list "),
          error_line("5", -32600, kNotInitialized),
      });
}

TEST_F(StdioServer, ToolCallNeedsAStringNameAndTakesNoArgumentsMemberAsNoArguments) {
  const std::string invalid = "Invalid request parameters";
  // Two kinds of failure are kept apart. Without a string "name" in a params object the call is a
  // JSON-RPC error, -32602 (ids 1 to 4 and 9). Once there is a name, even an empty one, a failure
  // is a normal result with isError true. Request 10 shows that left-out arguments reach the tool,
  // which then reports its missing pattern itself. Request 5 expects a count of 0, so the server's
  // environment must hold no experts.
  expect_session(
      {
          initialize_line(0),
          R"({"jsonrpc":"2.0","id":1,"method":"tools/call"})",
          R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":null})",
          R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":["x",{}]})",
          R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":5,"arguments":{}}})",
          // The protocol makes "arguments" optional; clients leave it out of
          // a call that has none.
          R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"list_experts"}})",
          R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"nope","arguments":null}})",
          R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"","arguments":[1]}})",
          R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"x\"\n","arguments":{}}})",
          R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"arguments":{}}})",
          R"({"jsonrpc":"2.0","id":10,"method":"tools/call","params":{"name":"search_experts"}})",
          R"({"jsonrpc":"2.0","id":11,"method":"tools/call","params":{"name":"nope","_meta":{"progressToken":1}}})",
      },
      {
          result_line("0", kInitializeResult),
          error_line("1", -32602, invalid),
          error_line("2", -32602, invalid),
          error_line("3", -32602, invalid),
          error_line("4", -32602, invalid),
          result_line("5", R"({"content":[{"text":"{\"count\":0,\"experts\":[],\"success\":true}","type":"text"}],"isError":false})"),
          result_line("6", R"({"content":[{"text":"Tool 'nope' not implemented","type":"text"}],"isError":true})"),
          result_line("7", R"({"content":[{"text":"Tool '' not implemented","type":"text"}],"isError":true})"),
          result_line("8",
                      R"({"content":[{"text":"Tool 'x\"\n' not implemented","type":"text"}],"isError":true})"),
          error_line("9", -32602, invalid),
          result_line("10", R"({"content":[{"text":"Tool execution failed: pattern is required","type":"text"}],"isError":true})"),
          result_line("11", R"({"content":[{"text":"Tool 'nope' not implemented","type":"text"}],"isError":true})"),
      });
}

TEST_F(StdioServer, IdsAreEchoedAsRead) {
  // Ids are written from the value that was read, not copied from the line: 1.50 comes back as
  // 1.5, 1e2 as 100.0, and an object with its keys sorted. The ends of the 64-bit integer ranges
  // stay exact. The last two lines get no answer, because an id of null counts as no id and makes
  // the line a notification.
  expect_session(
      {
          request_line(0, "x"),
          request_line("", "x"),
          request_line("é\n", "x"),
          R"({"jsonrpc":"2.0","id":18446744073709551615,"method":"x"})",
          R"({"jsonrpc":"2.0","id":-9223372036854775808,"method":"x"})",
          R"({"jsonrpc":"2.0","id":1.50,"method":"x"})",
          R"({"jsonrpc":"2.0","id":1e2,"method":"x"})",
          R"({"jsonrpc":"2.0","id":{"b":[true],"a":null},"method":"x"})",
          R"({"jsonrpc":"","id":false,"method":"x"})",
          R"({"method":"x","id":null,"jsonrpc":"2.0"})",
          R"({"jsonrpc":"2.0","method":"x","params":{}})",
      },
      {
          error_line("0", -32601, "Method not found: x"),
          error_line(R"("")", -32601, "Method not found: x"),
          error_line(R"("é\n")", -32601, "Method not found: x"),
          error_line("18446744073709551615", -32601, "Method not found: x"),
          error_line("-9223372036854775808", -32601, "Method not found: x"),
          error_line("1.5", -32601, "Method not found: x"),
          error_line("100.0", -32601, "Method not found: x"),
          error_line(R"({"a":null,"b":[true]})", -32601, "Method not found: x"),
          error_line("false", -32601, "Method not found: x"),
      });
}

TEST_F(StdioServer, NumericIdsAtTheEdgesOfRoundingComeBackAsTheDoubleTheyRound) {
  // Each pair is the id as sent and as echoed. 9007199254740993 is 2^53 + 1 and stays exact as an
  // integer, but with ".0" it is read as a double and becomes 9007199254740992.0. The long
  // 1.000... value lies just above the midpoint between 1 and the next double, so it must round
  // up; a reader that drops its last digits would see a tie and give 1.0. Values too small for a
  // double become zero and keep their sign.
  const std::pair<std::string, std::string> ids[] = {
      {"0.1", "0.1"},
      {"5e-324", "5e-324"},
      {"2.4703282292062328e-324", "5e-324"},
      {"1e-400", "0.0"},
      {"-1e-400", "-0.0"},
      {"-0.0", "-0.0"},
      {"1e23", "1e+23"},
      {"2.2250738585072011e-308", "2.225073858507201e-308"},
      {"1.7976931348623157e308", "1.7976931348623157e+308"},
      {"1.7976931348623158e308", "1.7976931348623157e+308"},
      {"9007199254740993", "9007199254740993"},
      {"9007199254740993.0", "9007199254740992.0"},
      {"-18446744073709551616", "-1.8446744073709552e+19"},
      {"1.00000000000000011102230246251565404236316680908203126", "1.0000000000000002"},
      {"0.30000000000000004", "0.30000000000000004"},
  };
  std::vector<std::string> input, expected;
  // Input and expected answer are added in the same step, so one session covers all the ids and
  // the two lists stay in line.
  for (const auto& [id, echoed] : ids) {
    input.push_back(R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"x"})");
    expected.push_back(error_line(echoed, -32601, "Method not found: x"));
  }
  // One that no double holds is valid JSON all the same: the error is
  // answered under the id's own text.
  input.push_back(R"({"jsonrpc":"2.0","id":1.7976931348623158080e308,"method":"x"})");
  // The largest double ends in ...157e308, and the point where rounding overflows lies just below
  // 1.7976931348623158080e308. So ...158e308 above still rounds down, while this one is out of
  // range. The column is that of the number's last character: 22 characters come before it and it
  // has 25, which gives 47.
  expected.push_back(parse_error_line("number out of range at line 1 column 47", "1.7976931348623158080e308"));
  expect_session(input, expected);
}

TEST_F(StdioServer, UnreadableLinesGetTheParseErrorAndTheSessionGoesOn) {
  // The last line shows that a request may also be an array of jsonrpc, id, method and params in
  // that order. That is why the three-element array fails on its length, and why a batch, an array
  // whose first element is an object, fails with "expected a string".
  ProcessResult r = server_.run({
      "{}",
      "5",
      R"({"jsonrpc":"2.0","id":1,"method":"x"} {"jsonrpc":"2.0","id":2,"method":"x"})",
      R"([{"jsonrpc":"2.0","id":1,"method":"initialize"}])",
      R"(["2.0",7,"initialize"])",
      R"({"jsonrpc":"2.0","id":1,"method":"a","method":"b"})",
      R"({"jsonrpc":"2.0","id":1,"method":"x\q"})",
      R"(["2.0",7,"initialize",null])",
  });
  EXPECT_EQ(r.exit_code, 0);
  // The id is used only when the line as a whole is valid JSON. A repeated "method" is still
  // valid, so that error goes out under 1; text after the object and the escape \q are not, so
  // those lines get null although an id can be seen in them.
  EXPECT_EQ(r.out_lines(), (std::vector<std::string>{
                               parse_error_line("missing field `jsonrpc` at line 1 column 2"),
                               parse_error_line("invalid type: integer `5`, expected struct McpRequest at line 1 column 1"),
                               parse_error_line("trailing characters at line 1 column 39"),
                               parse_error_line("invalid type: map, expected a string at line 1 column 1"),
                               // Valid JSON naming an id: answered under it.
                               parse_error_line("invalid length 3, expected struct McpRequest with 4 elements at line 1 column 22", "7"),
                               parse_error_line("duplicate field `method` at line 1 column 45", "1"),
                               parse_error_line("invalid escape at line 1 column 37"),
                               result_line("7", kInitializeResult),
                           }));
  EXPECT_NE(r.err.find(" ERROR pellonex: Failed to parse JSON: missing field `jsonrpc` at line 1 column 2\n"),
            std::string::npos)
      << r.err;
}

// JSON that a JavaScript client writes (a lone surrogate escape) or that
// no double holds (1e309, 400 digits) is valid JSON: each request is
// answered under its own id, so no client waits out its time-out for it.
// Malformed JSON and a line without an id keep the parse error under null.
TEST_F(StdioServer, ValidJsonIsAnsweredUnderItsOwnId) {
  const std::string fffd = "\xEF\xBF\xBD";  // U+FFFD
  const std::string digits(400, '9');
  const std::string big = R"({"jsonrpc":"2.0","id":"big","method":"tools/call","params":{"name":"list_reports",)"
                          R"("arguments":{"limit":)" + digits + "}}}";
  const std::string huge_id = R"({"jsonrpc":"2.0","id":1e309,"method":"tools/list"})";
  // The request object is level 1 and params level 2, so the first bracket opens level 3 and the
  // 126th opens level 128, where the reader gives up. find counts from 0 and columns from 1, so
  // adding 126 below gives the column of that bracket.
  const std::string deep = R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"x","arguments":)" +
                           std::string(200, '[') + std::string(200, ']') + "}}";
  // The echoed id loses the blanks between its tokens but keeps the one inside "a b", and 1e309
  // keeps its spelling because it never becomes a number.
  const std::string array_id = R"({"jsonrpc":"2.0","id":[ 1e309, "a b" ],"method":"x"})";
  const std::string notification = R"({"jsonrpc":"2.0","method":"x","params":{"n":1e309}})";
  // Adding the token's length to its zero-based position gives the one-based column of its last
  // character: in huge_id, 22 + 5 = 27. The token must occur in the line, and its first occurrence
  // must be the one meant.
  auto column_after = [](const std::string& line, const std::string& token) {
    return std::to_string(line.find(token) + token.size());
  };
  // The session is initialized first so that requests 2 and 3 reach the tools, where their names
  // and patterns come back in the text. A lone surrogate becomes U+FFFD, while the proper pair
  // after it still gives one character. The notification has no id, yet its unreadable number is
  // answered under null, since the error comes before it can be taken as a notification.
  expect_session(
      {
          initialize_line(1),
          R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"x\ud800","arguments":{}}})",
          R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"search_experts","arguments":{"pattern":"\udc00\ud83d\ude00"}}})",
          big,
          huge_id,
          deep,
          array_id,
          notification,
          R"({"jsonrpc":"2.0","id":9,"method":"x",})",
          request_line(10, "x"),
      },
      {
          result_line("1", kInitializeResult),
          result_line("2", R"({"content":[{"text":"Tool 'x)" + fffd + R"(' not implemented","type":"text"}],"isError":true})"),
          result_line("3", R"({"content":[{"text":"{\"count\":0,\"matches\":[],\"pattern\":\")" + fffd +
                               "\xF0\x9F\x98\x80" + R"(\",\"success\":true}","type":"text"}],"isError":false})"),
          parse_error_line("number out of range at line 1 column " + column_after(big, digits), R"("big")"),
          parse_error_line("number out of range at line 1 column " + column_after(huge_id, "1e309"), "1e309"),
          parse_error_line("recursion limit exceeded at line 1 column " +
                               std::to_string(deep.find('[') + 126),  // the 128th level
                           "6"),
          parse_error_line("number out of range at line 1 column " + column_after(array_id, "1e309"),
                           R"([1e309,"a b"])"),
          parse_error_line("number out of range at line 1 column " + column_after(notification, "1e309")),
          parse_error_line("trailing comma at line 1 column 38"),
          error_line("10", -32601, "Method not found: x"),
      });
}

// The blanks around request "b" include U+2003, which JSON does not accept as white space, so the
// line has to be trimmed before it is parsed. The different method names show which line each
// answer belongs to.
TEST_F(StdioServer, BlankLinesCrlfAndAMissingLastLineFeed) {
  // Blank lines (Unicode white space included) answer nothing; "\r\n" is a
  // line end like "\n"; a last line without a line feed is still read.
  ProcessResult r = server_.run("\n   \n\t\r\n\xC2\xA0\xE3\x80\x80\n" + request_line(1, "a") + "\r\n" +
                                "  " + request_line(2, "b") + " \xE2\x80\x83\n" + request_line(3, "c"));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out_lines(), (std::vector<std::string>{error_line("1", -32601, "Method not found: a"),
                                                     error_line("2", -32601, "Method not found: b"),
                                                     error_line("3", -32601, "Method not found: c")}));
  EXPECT_EQ(r.err_lines().size(), 1u) << r.err;  // only the start-up line
}

TEST_F(StdioServer, LongLinesAreGatheredOverSeveralReads) {
  // At 100,000 bytes the line is longer than the 64 KiB that a Linux pipe holds by default, so it
  // cannot arrive in one piece. The tool's answer repeats the name, which shows that no byte was
  // lost or doubled where the reads were joined.
  std::string name(100000, 'n');
  ProcessResult r = server_.run({initialize_line(1), tool_call_line(2, name)});
  ASSERT_EQ(r.out_lines().size(), 2u);
  EXPECT_EQ(r.out_lines()[1],
            result_line("2", R"({"content":[{"text":"Tool ')" + name + R"(' not implemented","type":"text"}],"isError":true})"));
}

TEST_F(StdioServer, InvalidUtf8EndsTheSessionNormally) {
  // The byte 0xFF never occurs in UTF-8. Unlike a line that is only bad JSON, it ends the session:
  // request 2 stays unanswered, the cause goes to the log, and the exit code is still 0.
  ProcessResult r = server_.run(request_line(1, "a") + "\n" + "{\"x\":\"\xff\"}\n" + request_line(2, "b") + "\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out_lines(), std::vector<std::string>{error_line("1", -32601, "Method not found: a")});
  EXPECT_NE(r.err.find(" ERROR pellonex: Failed to read from stdin: stream did not contain valid UTF-8\n"),
            std::string::npos)
      << r.err;
}

TEST_F(StdioServer, EmptyInputEndsAtOnce) {
  ProcessResult r = server_.run("");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  // The log must hold just the start-up line: reaching the end of input is not reported as an
  // error.
  ASSERT_EQ(r.err_lines().size(), 1u);
  EXPECT_NE(r.err_lines()[0].find(" INFO pellonex: Starting Pellonex MCP server on stdio"), std::string::npos);
}

TEST_F(StdioServer, AResponseThatCannotBeWrittenEndsWithStatusOne) {
  RunOptions o = server_.options();
  // With no reader on the output pipe, the server's first write fails. Unlike an unreadable input
  // line, this gives a failing exit status.
  o.stdout_reader_closed = true;
  // A notification needs no answer, so the session gets as far as the request.
  ProcessResult r = server_.run({notification_line("notifications/initialized"), initialize_line(1)}, o);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("Error: Broken pipe (os error 32)\n"), std::string::npos) << r.err;
}

TEST_F(StdioServer, ClosedInputWhileWaitingEndsWithStatusZero) {
  ServerSession session(server_);
  ASSERT_TRUE(session.send(initialize_line(1)));
  auto line = session.read_line();
  ASSERT_TRUE(line);
  // The answer arrives while input is still open, so the server must send each response at once
  // and not hold it back until it exits.
  EXPECT_EQ(*line, result_line("1", kInitializeResult));
  // The session waits for the next line until input ends.
  EXPECT_FALSE(session.read_line(std::chrono::milliseconds(200)));
  ProcessResult r = session.finish();
  EXPECT_EQ(r.exit_code, 0);
  // The one answer was already taken by read_line, so anything found here would be output that no
  // request asked for.
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace pellonex::testing
