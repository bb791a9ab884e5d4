/*
 * Checks the functions that turn text into numbers and those that round them, mostly through
 * tables of a text and its expected value, with nullopt for a refusal. parse_f64 and
 * decimal_to_double follow different rules, on a leading plus sign and on "nan(1)" for instance.
 * The floating-point cases go down to the sign of a zero and the exact bits, the integer ones to
 * the limits of the types. The rounding cases fix results that hang on how a decimal is held in
 * binary.
 */
#include "support/numbers.h"

#include "test_support/hard_decimals.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>

namespace pellonex {
namespace {

TEST(NumberReaders, FloatsNeedTheWholeTextAndAcceptAPlusSign) {
  const double inf = std::numeric_limits<double>::infinity();
  // Too large a number reads as infinity and too small a one as zero; nullopt is for text that is
  // not a number from first byte to last. Digits and exponent count together: 400 zeros after the
  // point and then a 1 make 10^-401, which "e400" brings back to 0.1.
  const std::pair<std::string, std::optional<double>> cases[] = {
      {"1.5", 1.5},     {"+1.5", 1.5},   {"-1.5", -1.5},    {".5", 0.5},          {"5.", 5.0},
      {"1e3", 1000.0},  {"1E+3", 1000.0}, {"2.5e-3", 0.0025}, {"0", 0.0},          {"007.5", 7.5},
      {"inf", inf},     {"-Infinity", -inf}, {"+INF", inf},   {"1e400", inf},       {"-1e400", -inf},
      {"1e-400", 0.0},  {"", std::nullopt}, {"+", std::nullopt}, {" 1", std::nullopt}, {"1 ", std::nullopt},
      {"0x10", std::nullopt}, {"1,5", std::nullopt}, {"e5", std::nullopt}, {"1e", std::nullopt},
      {"--1", std::nullopt}, {"+-1", std::nullopt}, {"nan(1)", std::nullopt}, {"1.5.2", std::nullopt},
      {"infinit", std::nullopt}, {".", std::nullopt},
      // Out of range by the digits, not by the exponent's sign.
      {"1" + std::string(400, '0') + "e-10", inf},
      {"0." + std::string(400, '0') + "1", 0.0},
      {"0." + std::string(400, '0') + "1e400", 0.1},
      {"0e999999999999999999999", 0.0},
  };
  // The doubles are compared with ==, under which NaN equals nothing and -0.0 equals 0.0, so both
  // need the separate checks below.
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_f64(text), expected) << text;
  ASSERT_TRUE(parse_f64("NaN"));
  EXPECT_TRUE(std::isnan(*parse_f64("NaN")));
  EXPECT_TRUE(std::signbit(*parse_f64("-1e-400")));
  EXPECT_TRUE(std::signbit(*parse_f64("-0")));
}

// decimal_to_double takes what fast_float takes, whichever release the
// platform has: a "-" but no "+", and "inf" and "nan" words.
TEST(NumberReaders, DecimalsAsFastFloatReadsThem) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::pair<std::string, std::optional<double>> cases[] = {
      {"1.5", 1.5},      {"-1.5", -1.5},         {".5", 0.5},          {"5.", 5.0},        {"2.5e-3", 0.0025},
      {"inf", inf},      {"-Infinity", -inf},    {"1e400", inf},       {"-1e400", -inf},   {"1e-400", 0.0},
      {"+1.5", std::nullopt}, {"+inf", std::nullopt}, {"", std::nullopt}, {"-", std::nullopt}, {" 1", std::nullopt},
      {"1 ", std::nullopt}, {"1e", std::nullopt}, {"1,5", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(decimal_to_double(text), expected) << text;
  // "nan(1)" is taken here, though parse_f64 refuses it.
  for (const char* nan : {"nan", "NaN", "-nan", "nan(1)"}) {
    const auto v = decimal_to_double(nan);
    ASSERT_TRUE(v) << nan;
    EXPECT_TRUE(std::isnan(*v)) << nan;
  }
  EXPECT_TRUE(std::signbit(*decimal_to_double("-1e-400")));
}

TEST(NumberReaders, HardDecimalsReadToTheCorrectlyRoundedBitsWithEitherSign) {
  constexpr std::uint64_t kSign = 0x8000000000000000;
  for (const auto& [text, bits] : testing::hard_decimals()) {
    // The sign is the top bit alone, so the negative text must give the same bits with kSign set.
    for (const auto& [sign, expected] : {std::pair{"", bits}, {"+", bits}, {"-", bits | kSign}}) {
      const auto v = parse_f64(sign + text);
      ASSERT_TRUE(v) << sign << text;
      EXPECT_EQ(std::bit_cast<std::uint64_t>(*v), expected) << sign << text;
    }
  }
}

TEST(NumberReaders, IntegersBySignAndWidth) {
  EXPECT_EQ(parse_i32("+5"), 5);
  EXPECT_EQ(parse_i32("-5"), -5);
  EXPECT_EQ(parse_i32("2147483647"), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(parse_i32("2147483648"), std::nullopt);
  EXPECT_EQ(parse_u64("18446744073709551615"), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(parse_u64("18446744073709551616"), std::nullopt);
  // The minus sign itself is refused, even where the value, zero, would fit.
  EXPECT_EQ(parse_u64("-0"), std::nullopt);
  EXPECT_EQ(parse_u64("+0"), 0u);
  EXPECT_EQ(parse_u32("4294967295"), 4294967295u);
  EXPECT_EQ(parse_u32("4294967296"), std::nullopt);
  EXPECT_EQ(parse_i32("-2147483648"), std::numeric_limits<std::int32_t>::min());
  for (const char* bad : {"", "-", "+", "1.0", " 1", "1 ", "1e3", "0x1", "１"}) {
    EXPECT_EQ(parse_i32(bad), std::nullopt) << bad;
    EXPECT_EQ(parse_u64(bad), std::nullopt) << bad;
  }
}

TEST(Rounding, EvaluatedAsWrittenWithHalvesAwayFromZero) {
  // The double nearest 2.675 lies just below it, but multiplied by 100 it comes to exactly 267.5,
  // which goes to 268 when halves round away from zero.
  EXPECT_EQ(round2(2.675), 2.68);  // printf's "%.2f" gives 2.67
  EXPECT_EQ(round2(-2.675), -2.68);
  // The order of a formula shows: 23 of 80 is 28.75 exactly one way, just
  // below it the other.
  EXPECT_EQ(round1(23.0 * 100.0 / 80.0), 28.8);
  // 23 / 80 is 0.2875, which has no exact double, while 2300 / 80 is exact at both steps.
  EXPECT_EQ(round1(23.0 / 80.0 * 100.0), 28.7);
  EXPECT_EQ(round1(0.05), 0.1);
  EXPECT_EQ(round1(-0.05), -0.1);
  EXPECT_EQ(round3(1.0005), 1.001);
  EXPECT_EQ(round4(0.00005), 0.0001);
  // The result is a zero that keeps its minus sign, which a comparison with 0.0 would not show.
  EXPECT_TRUE(std::signbit(round2(-0.001)));
}

}  // namespace
}  // namespace pellonex
