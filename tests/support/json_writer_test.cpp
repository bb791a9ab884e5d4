/*
 * Checks the text the JSON writers produce for floats, strings, integers and whole documents.
 * Float layout is tested twice: against a short table of fixed expectations, and by comparing
 * append_json_float and text_float with to_chars_layouts, which builds both layouts separately
 * from std::to_chars, over several hundred thousand doubles. That second comparison is compiled
 * out on Apple platforms, where its test is skipped.
 */
#include "support/json.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace pellonex {
namespace {

// One float laid out as the JSON writers lay it out.
std::string json_float(double value) {
  // The writer appends to the string it is given, so each value starts from an empty one.
  std::string out;
  append_json_float(out, value);
  return out;
}

// `text` is null where only the JSON layout is checked: without an exponent, 5e-324 would need
// over 300 zeros.
struct FloatCase {
  double value;
  const char* json;
  const char* text;
};

TEST(JsonWriter, FloatLayoutInJsonAndText) {
  // JSON switches to an exponent from 1e16 up and below 1e-5, and whole numbers under 1e16 keep a
  // ".0". The text layout does neither: 1.5e16 is "1.5e+16" in JSON and "15000000000000000" in
  // text.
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
  // JSON has no spelling for NaN or infinity, so both are written as null.
  EXPECT_EQ(json_float(std::nan("")), "null");
  EXPECT_EQ(json_float(std::numeric_limits<double>::infinity()), "null");
}

#if !defined(__APPLE__)
// The writers' two layouts of `value` made from std::to_chars's shortest
// digits, as the writer made them before its digits came from fmt.
// (Apple's libc++ has to_chars of a double only from macOS 13.3; the
// comparison runs where the C++ library has it.)
struct ToCharsLayouts {
  std::string json, text;
};

// Takes finite, nonzero values only: infinity has no exponent to find, and zero would come out in
// exponent form. For 1.5e-7, to_chars gives "1.5e-07", so the digits are "15" and the exponent is
// -7. JSON becomes "1.5e-7"; text becomes "0." with six zeros and then "15".
ToCharsLayouts to_chars_layouts(double value) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  const char* e = std::find(buf, res.ptr, 'e');
  std::string digits;
  for (const char* p = buf; p < e; ++p)
    if (*p != '.') digits += *p;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  int exponent = 0;
  // from_chars accepts a minus but no plus, so a plus is stepped over first.
  std::from_chars(e + 1 + (e[1] == '+'), res.ptr, exponent);

  // Places the point by the exponent: "123456789" with exponent 5 has six integer digits and gives
  // "123456.789", while "15" with exponent 16 is padded with 15 zeros to 17 digits.
  auto fixed = [&](bool whole_suffix) -> std::string {
    if (exponent < 0) return "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
    const size_t int_digits = static_cast<size_t>(exponent) + 1;
    if (digits.size() <= int_digits) return digits + std::string(int_digits - digits.size(), '0') + (whole_suffix ? ".0" : "");
    return digits.substr(0, int_digits) + "." + digits.substr(int_digits);
  };
  const std::string sign = std::signbit(value) ? "-" : "";
  ToCharsLayouts out;
  const double mag = std::fabs(value);
  // The lower bound is strict: 1e-5 itself is still "0.00001", and the next double below it takes
  // an exponent.
  if (mag >= 1e16 || mag < 1e-5)
    out.json = sign + digits.substr(0, 1) + (digits.size() > 1 ? "." + digits.substr(1) : "") + "e" +
               (exponent < 0 ? "-" : "+") + std::to_string(std::abs(exponent));
  else
    out.json = sign + fixed(true);
  out.text = sign + fixed(false);
  return out;
}
#endif

// The same digits and layouts as before, on the doubles where shortest
// digits go wrong most easily, and on random ones: any bit pattern, and the
// prices, volumes and ratios a report holds.
TEST(JsonWriter, FloatDigitsAreStdToCharsShortestOnes) {
#if defined(__APPLE__)
  GTEST_SKIP() << "std::to_chars of a double is not available for the deployment target";
#else
  std::vector<double> values;
  const double specials[] = {
      std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::min(),
      std::numeric_limits<double>::max(), std::numeric_limits<double>::epsilon(),
      9007199254740992.0, 9007199254740993.0, 9007199254740991.0, 1e16, 1e-5, 1e15, 1e23, 5e-324,
      2.2250738585072009e-308, 4.9406564584124654e-324, 0.1, 0.2, 0.3, 1.0 / 3.0, 2.0 / 3.0, 123456789012345680.0,
      1.7976931348623157e308, 8.41e21, 5.0e-310, 9.5e-5, 0.000099999999999999991};
  for (double v : specials) {
    values.push_back(v);
    // The neighbours one step away on both sides are where a shortest-digits routine may pick a
    // digit too many or too few. A step from the smallest or largest double can reach zero or
    // infinity; the comparison loop drops those.
    values.push_back(std::nextafter(v, 0.0));
    values.push_back(std::nextafter(v, std::numeric_limits<double>::infinity()));
  }
  for (int e = -324; e <= 308; ++e) {
    const double p = std::pow(10.0, e);
    // 10^-324 is below half the smallest double and comes out as zero.
    if (p == 0.0 || !std::isfinite(p)) continue;
    values.push_back(p);
    values.push_back(std::nextafter(p, 0.0));
    values.push_back(std::nextafter(p, std::numeric_limits<double>::infinity()));
    values.push_back(p * 1.5);
    values.push_back(p * 9.999999999999999);
  }
  // The seed is fixed, so the bit patterns are the same on every run.
  std::mt19937_64 random(20240105);
  for (int i = 0; i < 400000; ++i) {
    std::uint64_t bits = random();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    if (std::isfinite(v)) values.push_back(v);
  }
  std::uniform_int_distribution<std::int64_t> cents(-100000000, 100000000);
  std::uniform_int_distribution<int> scale(0, 8);
  // A draw of 12345 with scale 2 gives 123.45, the double nearest to a short decimal.
  for (int i = 0; i < 400000; ++i) values.push_back(static_cast<double>(cents(random)) / std::pow(10.0, scale(random)));

  size_t mismatches = 0;
  for (double v : values) {
    if (v == 0.0 || !std::isfinite(v)) continue;  // laid out without digits
    for (double signed_value : {v, -v}) {
      const ToCharsLayouts expected = to_chars_layouts(signed_value);
      const std::string json = json_float(signed_value), text = text_float(signed_value);
      if (json == expected.json && text == expected.text) continue;
      // Counting goes on after the tenth mismatch, but only the first ten are printed. The hex
      // form names the exact double.
      if (++mismatches <= 10) {
        ADD_FAILURE() << fmt::format("{:a}", signed_value) << ": JSON " << json << " (to_chars: " << expected.json
                      << "), text " << text << " (to_chars: " << expected.text << ")";
      }
    }
  }
  EXPECT_EQ(mismatches, 0u) << "of " << 2 * values.size() << " doubles";
#endif
}

TEST(JsonWriter, CompactAndPrettyKeepTheValueTypesKeyOrder) {
  // Json sorts its keys, so "b", given first, is written after "a"; OrderedJson below keeps the
  // order of insertion.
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
  // The length covers all eight bytes. 0x7f is no control character to JSON and stays raw.
  append_json_string(out, std::string("a\x01\x1f\t\b\f\r\x7f", 8));
  EXPECT_EQ(out, "\"a\\u0001\\u001f\\t\\b\\f\\r\x7f\"");
  out.clear();
  // E2 82 opens a three-byte sequence that 0x41 cuts short: the two bytes become one U+FFFD and
  // the `A` is kept.
  append_json_string(out, "\xE2\x82\x41\xC3\xA9");
  EXPECT_EQ(out, "\"\xEF\xBF\xBD" "A\xC3\xA9\"");
}

TEST(JsonWriter, IntegersStayExact) {
  // Neither route may pass through a double, which would round the maximum up to
  // 18446744073709551616.
  Json v = {{"max", std::numeric_limits<std::uint64_t>::max()}, {"min", std::numeric_limits<std::int64_t>::min()}};
  EXPECT_EQ(dump_compact(v), R"({"max":18446744073709551615,"min":-9223372036854775808})");
}

}  // namespace
}  // namespace pellonex
