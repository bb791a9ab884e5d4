/*
 * Feeds JSON texts to read_json and checks either the exact message of the JsonReadError it throws
 * or the value it returns, often by writing that value back with dump_compact. The error tables go
 * through read_error, which turns a throw into a string, so refused and accepted inputs are
 * compared the same way. The shared table of hard decimals uses fits_i64 to choose between the
 * expected outcomes. json_item_text is covered as well; it yields the source text of one item
 * instead of a parsed value. The tests share no changing state and need no order.
 */
#include "support/json_reader.h"

#include "support/numbers.h"
#include "test_support/hard_decimals.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pellonex {
namespace {

// Only JsonReadError is turned into text; another exception type leaves the helper and fails the
// test. An input that is accepted gives "(no error)", so a row expecting a fault cannot pass by
// accident.
std::string read_error(std::string_view text) {
  try {
    (void)read_json(text);
  } catch (const JsonReadError& e) {
    return e.what();
  }
  return "(no error)";
}

// `input` is a C string and ends at its first NUL, so a text with a NUL byte inside cannot be a
// row here.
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
      // After a lone leading surrogate the next escape is read on its own.
      {"\"\\ud800\\u12\"", "EOF while parsing a string at line 1 column 12"},
      {"\"\\ud800\\x\"", "invalid escape at line 1 column 9"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      // Lines are counted from 1 and columns restart after each line feed.
      {"[1,\n2,\n x]", "expected value at line 3 column 2"},
      {"{\n\"a\":\"b\nc\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 3 column 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c.input), c.error) << "input: " << c.input;
}

TEST(JsonReader, NestingStopsAtTheHundredTwentyEighthLevel) {
  // 127 open levels are still accepted; the 128th opening bracket is refused as soon as it is met,
  // so its column is 128.
  std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_EQ(dump_compact(read_json(ok)), ok);
  std::string deep = std::string(128, '[') + std::string(128, ']');
  EXPECT_EQ(read_error(deep), "recursion limit exceeded at line 1 column 128");
  std::string objects;
  // Each `{"a":` is five characters, so the 128th brace stands at column 127 * 5 + 1 = 636.
  // Objects count against the same limit as arrays.
  for (int k = 0; k < 128; ++k) objects += "{\"a\":";
  EXPECT_EQ(read_error(objects + "1" + std::string(128, '}')), "recursion limit exceeded at line 1 column 636");
}

TEST(JsonReader, NumbersKeepIntegersExactAndReadOthersAsDoubles) {
  Json v = read_json(
      "[0, 7, 18446744073709551615, -9223372036854775808, 18446744073709551616, -9223372036854775809,"
      " 1.0, -0, -0.0, 1.5e-7, 1E2, 0.1, 1e-400, 0e99999, 123456789012345678901234567890]");
  // The checks below go by index, so a wrong count ends the test here.
  ASSERT_EQ(v.size(), 15u);
  EXPECT_TRUE(v[0].is_number_unsigned());
  EXPECT_EQ(v[1].get<std::uint64_t>(), 7u);
  EXPECT_TRUE(v[2].is_number_unsigned());
  EXPECT_EQ(v[2].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
  // is_number_integer also holds for unsigned values; the second half is what pins the signed
  // form.
  EXPECT_TRUE(v[3].is_number_integer() && !v[3].is_number_unsigned());
  EXPECT_EQ(v[3].get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
  EXPECT_TRUE(v[4].is_number_float());
  // This is 2^64, one above the largest unsigned value. A power of two is exact as a double, so
  // plain equality is enough.
  EXPECT_EQ(v[4].get<double>(), 18446744073709551616.0);
  EXPECT_TRUE(v[5].is_number_float());
  EXPECT_TRUE(v[6].is_number_float());
  // "-0" has no integer form that keeps its sign.
  EXPECT_TRUE(v[7].is_number_float());
  // -0.0 == 0.0 is true, so only the sign bit shows whether the minus survived.
  EXPECT_TRUE(std::signbit(v[7].get<double>()));
  EXPECT_TRUE(std::signbit(v[8].get<double>()));
  EXPECT_EQ(v[9].get<double>(), 1.5e-7);
  EXPECT_EQ(v[10].get<double>(), 100.0);
  EXPECT_EQ(v[11].get<double>(), 0.1);
  // A number too small for a double reads as zero, while one too large, such as 1e400, is an
  // error.
  EXPECT_EQ(v[12].get<double>(), 0.0);
  EXPECT_EQ(v[13].get<double>(), 0.0);
  EXPECT_EQ(v[14].get<double>(), 1.2345678901234568e29);
  EXPECT_EQ(dump_compact(v),
            "[0,7,18446744073709551615,-9223372036854775808,1.8446744073709552e+19,-9.223372036854776e+18,"
            "1.0,-0.0,-0.0,1.5e-7,100.0,0.1,0.0,0.0,1.2345678901234568e+29]");
}

// Whether `number` is an integer that fits a signed 64-bit value.
bool fits_i64(std::string_view number) {
  const char* end = number.data() + number.size();
  std::int64_t value = 0;
  auto [stop, error] = std::from_chars(number.data(), end, value);
  // from_chars stops at the first character that is no part of an integer: for "1.5" it reads 1
  // without an error and stops at the dot, which `stop == end` rejects. A value past the 64-bit
  // range sets `error` instead.
  return error == std::errc{} && stop == end;
}

TEST(JsonReader, HardDecimalsReadToTheCorrectlyRoundedBitsOrAreOutOfRange) {
  constexpr std::uint64_t kSign = 0x8000000000000000, kInf = 0x7ff0000000000000;
  for (const auto& [text, bits] : testing::hard_decimals()) {
    for (const std::string sign : {"", "-"}) {
      const std::string number = sign + text;
      const std::string array = "[" + number + "]";
      if (parse_u64(text) && fits_i64(number)) {
        Json v = read_json(array);
        EXPECT_TRUE(v[0].is_number_integer()) << number;
        EXPECT_EQ(dump_compact(v[0]), number);
      } else if (bits == kInf) {
        // The column is that of the number's last character, and the opening bracket adds one:
        // `[1e400]` fails at column 6.
        EXPECT_EQ(read_error(array), "number out of range at line 1 column " + std::to_string(1 + number.size()));
      } else {
        Json v = read_json(array);
        ASSERT_TRUE(v[0].is_number_float()) << number;
        // Comparing bits catches an error of a single step and tells -0.0 from 0.0. The table
        // gives the bits of the unsigned text; a minus sign changes nothing but the top bit, since
        // rounding to nearest is symmetric.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(v[0].get<double>()), sign.empty() ? bits : bits | kSign) << number;
      }
    }
  }
}

TEST(JsonReader, StringsDecodeEscapesIntoUtf8) {
  // The raw literal hands the backslashes to the reader undecoded. The pair d83d, de00 combines to
  // 0x10000 + (0x3D << 10) + 0x200 = U+1F600, four bytes in UTF-8.
  Json v = read_json(R"(["\"\\\/\b\f\n\r\t", "\u00e9\u20ac\ud83d\ude00", "\u0000x", "é€😀", "a\u007fb"])");
  EXPECT_EQ(v[0].get<std::string>(), "\"\\/\b\f\n\r\t");
  EXPECT_EQ(v[1].get<std::string>(), "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  // The length is given because a string built from the bare literal would end at the NUL.
  EXPECT_EQ(v[2].get<std::string>(), std::string("\0x", 2));
  EXPECT_EQ(v[3].get<std::string>(), "é€😀");
  // The literal is split because `b` is a hex digit and would be taken into the `\x7f` escape.
  EXPECT_EQ(v[4].get<std::string>(), "a\x7f" "b");
}

// JavaScript strings hold lone surrogates and JSON.stringify writes them as
// escapes: valid JSON, read with U+FFFD for each surrogate without its pair.
TEST(JsonReader, ASurrogateWithoutItsPairReadsAsTheReplacementCharacter) {
  const std::string fffd = "\xEF\xBF\xBD";
  const std::pair<const char*, std::string> cases[] = {
      {R"("\ud800")", fffd},
      {R"("\udc00")", fffd},
      {R"("a\ud800b")", "a" + fffd + "b"},
      {R"("\ud800\n")", fffd + "\n"},
      {R"("\ud800\u0041")", fffd + "A"},
      {R"("\ude00\ud83d")", fffd + fffd},
      // A leading half followed by a whole pair: the pair stays one character.
      {R"("\ud800\ud83d\ude00")", fffd + "\xF0\x9F\x98\x80"},
      {R"("\ud83d\ude00\udc00")", "\xF0\x9F\x98\x80" + fffd},
  };
  for (const auto& [input, text] : cases) {
    EXPECT_EQ(read_json(input).get<std::string>(), text) << input;
    // The same in a key, which is read by the same code.
    EXPECT_EQ(read_json(std::string("{") + input + ":1}").begin().key(), text) << input;
  }
}

TEST(JsonReader, ItemTextIsFoundByTheGrammarAloneWhateverTheItemHolds) {
  // 200 levels are more than read_json accepts, so finding the id behind them shows that this
  // search is not bound by that limit.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  struct Case {
    std::string document;
    std::optional<std::string> id;
  };
  // Numbers are not converted, so 1e400 comes back as written. Spaces inside an item are kept and
  // those around it dropped. Of a repeated key the first item is taken, unlike read_json, which
  // keeps the last.
  const std::vector<Case> cases = {
      {R"({"jsonrpc":"2.0","id":7,"method":5})", "7"},
      {R"({"id": 1e400 , "x":[1,{"y":2}]})", "1e400"},
      {R"({"a":)" + deep + R"(,"id":"b"})", R"("b")"},
      {R"({"id":[1, 2e999],"id":3})", "[1, 2e999]"},
      {R"(["2.0", 12345678901234567890123456789, "m"])", "12345678901234567890123456789"},
      {R"({"method":"m"})", std::nullopt},
      {R"(["2.0"])", std::nullopt},
      {"5", std::nullopt},
      // Not JSON: no item, even one that stands before the fault.
      {R"({"id":7,"method":"m",})", std::nullopt},
      {R"({"id":7} x)", std::nullopt},
      {R"({"id":7,"a":"\q"})", std::nullopt},
  };
  for (const Case& c : cases) {
    // "id" picks the member when the document is an object, and 1 the zero-based element when it
    // is an array: `["2.0"]` has no element 1 and gives nothing.
    const auto found = json_item_text(c.document, "id", 1);
    EXPECT_EQ(found ? std::optional<std::string>(*found) : std::nullopt, c.id) << c.document;
  }
}

TEST(JsonReader, ObjectsKeepTheLastOfARepeatedKey) {
  // The second "b" replaces the value of the first, and the output has "a" ahead of "b" because
  // Json orders its keys, not because of their place in the input.
  EXPECT_EQ(dump_compact(read_json(R"( {"b":1, "a":{"x":[]}, "b":3} )")), R"({"a":{"x":[]},"b":3})");
  EXPECT_EQ(dump_compact(read_json(" \t\r\n{ } \n")), "{}");
}

}  // namespace
}  // namespace pellonex
