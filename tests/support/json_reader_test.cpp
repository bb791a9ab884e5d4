#include "support/json_reader.h"

#include "mcp_server/protocol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace pellonex {
namespace {

std::string read_error(std::string_view text) {
  try {
    (void)read_json(text);
  } catch (const JsonReadError& e) {
    return e.what();
  }
  return "(no error)";
}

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

TEST(JsonReader, SyntaxErrorsNameTheFaultAndItsPosition) {
  const ErrorCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"+1", "expected value at line 1 column 1"},
      {".5", "expected value at line 1 column 1"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1ex", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[,1]", "expected value at line 1 column 2"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{,}", "key must be a string at line 1 column 2"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\\x\"", "invalid escape at line 1 column 4"},
      {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 7"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      // Lines are counted from 1 and columns restart after each line feed.
      {"[1,\n2,\n x]", "expected value at line 3 column 2"},
      {"{\n\"a\":\"b\nc\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 3 column 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c.input), c.error) << "input: " << c.input;
}

TEST(JsonReader, NestingStopsAtTheHundredTwentyEighthLevel) {
  std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_EQ(dump_compact(read_json(ok)), ok);
  std::string deep = std::string(128, '[') + std::string(128, ']');
  EXPECT_EQ(read_error(deep), "recursion limit exceeded at line 1 column 128");
  std::string objects;
  for (int k = 0; k < 128; ++k) objects += "{\"a\":";
  EXPECT_EQ(read_error(objects + "1" + std::string(128, '}')), "recursion limit exceeded at line 1 column 636");
}

TEST(JsonReader, NumbersKeepIntegersExactAndReadOthersAsDoubles) {
  Json v = read_json(
      "[0, 7, 18446744073709551615, -9223372036854775808, 18446744073709551616, -9223372036854775809,"
      " 1.0, -0, -0.0, 1.5e-7, 1E2, 0.1, 1e-400, 0e99999, 123456789012345678901234567890]");
  ASSERT_EQ(v.size(), 15u);
  EXPECT_TRUE(v[0].is_number_unsigned());
  EXPECT_EQ(v[1].get<std::uint64_t>(), 7u);
  EXPECT_TRUE(v[2].is_number_unsigned());
  EXPECT_EQ(v[2].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_TRUE(v[3].is_number_integer() && !v[3].is_number_unsigned());
  EXPECT_EQ(v[3].get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
  EXPECT_TRUE(v[4].is_number_float());
  EXPECT_EQ(v[4].get<double>(), 18446744073709551616.0);
  EXPECT_TRUE(v[5].is_number_float());
  EXPECT_TRUE(v[6].is_number_float());
  // "-0" has no integer form that keeps its sign.
  EXPECT_TRUE(v[7].is_number_float());
  EXPECT_TRUE(std::signbit(v[7].get<double>()));
  EXPECT_TRUE(std::signbit(v[8].get<double>()));
  EXPECT_EQ(v[9].get<double>(), 1.5e-7);
  EXPECT_EQ(v[10].get<double>(), 100.0);
  EXPECT_EQ(v[11].get<double>(), 0.1);
  EXPECT_EQ(v[12].get<double>(), 0.0);
  EXPECT_EQ(v[13].get<double>(), 0.0);
  EXPECT_EQ(v[14].get<double>(), 1.2345678901234568e29);
  EXPECT_EQ(dump_compact(v),
            "[0,7,18446744073709551615,-9223372036854775808,1.8446744073709552e+19,-9.223372036854776e+18,"
            "1.0,-0.0,-0.0,1.5e-7,100.0,0.1,0.0,0.0,1.2345678901234568e+29]");
}

TEST(JsonReader, StringsDecodeEscapesIntoUtf8) {
  Json v = read_json(R"(["\"\\\/\b\f\n\r\t", "\u00e9\u20ac\ud83d\ude00", "\u0000x", "é€😀", "a\u007fb"])");
  EXPECT_EQ(v[0].get<std::string>(), "\"\\/\b\f\n\r\t");
  EXPECT_EQ(v[1].get<std::string>(), "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_EQ(v[2].get<std::string>(), std::string("\0x", 2));
  EXPECT_EQ(v[3].get<std::string>(), "é€😀");
  EXPECT_EQ(v[4].get<std::string>(), "a\x7f" "b");
}

TEST(JsonReader, ObjectsKeepTheLastOfARepeatedKey) {
  EXPECT_EQ(dump_compact(read_json(R"( {"b":1, "a":{"x":[]}, "b":3} )")), R"({"a":{"x":[]},"b":3})");
  OrderedJson o = read_ordered_json(R"({"b":1,"a":2,"b":3})");
  EXPECT_EQ(dump_compact(o), R"({"b":3,"a":2})");
  EXPECT_EQ(dump_compact(read_json(" \t\r\n{ } \n")), "{}");
}

TEST(RequestReader, ObjectFormTakesTheFourMembersByName) {
  auto r = read_mcp_request(
      R"({"method":"tools/call","extra":{"deep":[[[[{"x":1e999}]]]]},"params":{"name":"t"},"id":"abc","jsonrpc":"1.0"})");
  EXPECT_EQ(r.jsonrpc, "1.0");
  EXPECT_EQ(r.method, "tools/call");
  ASSERT_TRUE(r.id);
  EXPECT_EQ(*r.id, Json("abc"));
  ASSERT_TRUE(r.params);
  EXPECT_EQ(dump_compact(*r.params), R"({"name":"t"})");

  auto n = read_mcp_request(R"({"jsonrpc":"2.0","id":null,"method":"m","params":null})");
  EXPECT_FALSE(n.id);
  EXPECT_FALSE(n.params);
  auto escaped = read_mcp_request(R"({"\u006asonrpc":"","\u006dethod":"x\ty"})");
  EXPECT_EQ(escaped.method, "x\ty");
}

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

TEST(RequestReader, NestingCountsTheRequestAsTheFirstLevel) {
  auto with_params = [](int depth) {
    return R"({"jsonrpc":"2.0","method":"m","params":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  EXPECT_NO_THROW(read_mcp_request(with_params(126)));
  EXPECT_EQ(request_error(with_params(127)), "recursion limit exceeded at line 1 column 166");
}

}  // namespace
}  // namespace pellonex
