#include "support/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace pellonex {
namespace {

// One float laid out as the JSON writers lay it out.
std::string json_float(double value) {
  std::string out;
  append_json_float(out, value);
  return out;
}

struct FloatCase {
  double value;
  const char* json;
  const char* text;
};

TEST(JsonWriter, FloatLayoutInJsonAndText) {
  const FloatCase cases[] = {
      {100.0, "100.0", "100"},
      {-0.0, "-0.0", "-0"},
      {0.0, "0.0", "0"},
      {0.1, "0.1", "0.1"},
      {1e15, "1000000000000000.0", "1000000000000000"},
      {1e16, "1e+16", "10000000000000000"},
      {1.5e16, "1.5e+16", "15000000000000000"},
      {1e-5, "0.00001", "0.00001"},
      {1.5e-7, "1.5e-7", "0.00000015"},
      {1e-7, "1e-7", "0.0000001"},
      {-2.675, "-2.675", "-2.675"},
      {123456.789, "123456.789", "123456.789"},
      {0.30000000000000004, "0.30000000000000004", "0.30000000000000004"},
      {9999999999999998.0, "9999999999999998.0", "9999999999999998"},
      {1.7976931348623157e308, "1.7976931348623157e+308", nullptr},
      {5e-324, "5e-324", nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_float(c.value), c.json) << c.json;
    if (c.text) {
      EXPECT_EQ(text_float(c.value), c.text) << c.text;
    }
  }
  EXPECT_EQ(json_float(std::nan("")), "null");
  EXPECT_EQ(json_float(std::numeric_limits<double>::infinity()), "null");
}

TEST(JsonWriter, CompactAndPrettyKeepTheValueTypesKeyOrder) {
  Json sorted = {{"b", 1}, {"a", Json::array({1.0, "x\n\"y\"\\", nullptr, true})}, {"c", Json::object()}};
  EXPECT_EQ(dump_compact(sorted), R"({"a":[1.0,"x\n\"y\"\\",null,true],"b":1,"c":{}})");
  OrderedJson ordered;
  ordered["z"] = 1;
  ordered["a"] = Json::array();
  ordered["m"] = OrderedJson{{"k", -3}};
  EXPECT_EQ(dump_pretty(ordered), "{\n  \"z\": 1,\n  \"a\": [],\n  \"m\": {\n    \"k\": -3\n  }\n}");
}

TEST(JsonWriter, EscapesControlCharactersAndRepairsInvalidUtf8) {
  std::string out;
  append_json_string(out, std::string("a\x01\x1f\t\b\f\r\x7f", 8));
  EXPECT_EQ(out, "\"a\\u0001\\u001f\\t\\b\\f\\r\x7f\"");
  out.clear();
  append_json_string(out, "\xE2\x82\x41\xC3\xA9");
  EXPECT_EQ(out, "\"\xEF\xBF\xBD" "A\xC3\xA9\"");
}

TEST(JsonWriter, IntegersStayExact) {
  Json v = {{"max", std::numeric_limits<std::uint64_t>::max()}, {"min", std::numeric_limits<std::int64_t>::min()}};
  EXPECT_EQ(dump_compact(v), R"({"max":18446744073709551615,"min":-9223372036854775808})");
}

}  // namespace
}  // namespace pellonex
