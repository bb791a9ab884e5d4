// Unsigned decimal texts that are hard to read correctly, each with the bits
// of its correctly rounded double: halfway cases, the ends of the subnormal and
// normal ranges, the ties next to overflow and underflow, inputs longer than
// a 64-bit significand, and classic hard cases for the fast paths. The bits
// are those std::from_chars of libstdc++ gave for each text, so both number
// readers keep giving what they gave on Linux, on every platform.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pellonex::testing {

struct HardDecimal {
  std::string text;
  std::uint64_t bits;
};

// The decimal digits of factor * base^exponent.
inline std::string power_digits(unsigned base, int exponent, std::uint64_t factor = 1) {
  std::vector<std::uint64_t> digits{1};  // least significant first
  auto multiply = [&](std::uint64_t by) {
    std::uint64_t carry = 0;
    for (auto& d : digits) {
      const std::uint64_t v = d * by + carry;
      d = v % 10;
      carry = v / 10;
    }
    for (; carry; carry /= 10) digits.push_back(carry % 10);
  };
  for (int k = 0; k < exponent; ++k) multiply(base);
  multiply(factor);
  std::string out;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) out += static_cast<char>('0' + *it);
  return out;
}

inline std::vector<HardDecimal> hard_decimals() {
  constexpr std::uint64_t kInf = 0x7ff0000000000000;
  // Half the smallest subnormal, 2^-1075 = 5^1075 * 10^-1075, exactly: a tie
  // that rounds to even, zero; a hair above it rounds up.
  const std::string half_min = power_digits(5, 1075);
  // Halfway between the largest double and 2^1024, 2^970 * (2^54 - 1),
  // exactly: the tie rounds to even, which is infinity.
  const std::string half_past_max = power_digits(2, 970, (std::uint64_t{1} << 54) - 1);
  std::string below_half_past_max = half_past_max;
  --below_half_past_max.back();  // ends in 2
  return {
      {"0.1", 0x3fb999999999999a},
      {"0.3", 0x3fd3333333333333},
      {"0.30000000000000004", 0x3fd3333333333334},
      {"2.0E-1", 0x3fc999999999999a},
      {"1e+0", 0x3ff0000000000000},
      {"0.000001", 0x3eb0c6f7a0b5ed8d},
      {"1e-5", 0x3ee4f8b588e368f1},
      {"1.5e-7", 0x3e8421f5f40d8376},
      {"4.35679e-10", 0x3dfdf08bc834a2a0},
      {"3.141592653589793238462643383279", 0x400921fb54442d18},
      // Powers of ten beyond the exact ones; 1e23 is the classic misread.
      {"1e22", 0x4480f0cf064dd592},
      {"1e23", 0x44b52d02c7e14af6},
      {"100000000000000000000000", 0x44b52d02c7e14af6},
      {"1e308", 0x7fe1ccf385ebc8a0},
      {"1e-307", 0x0031fa182c40c60d},
      // Hard cases for fast-path readers.
      {"8.533e+68", 0x4e3fa69165a8eea2},
      {"4.1006e-184", 0x19dbe0d1c7ea60c9},
      {"9.998e+307", 0x7fe1cc0a350ca87b},
      {"9.9538452227e-280", 0x0602117ae45cde43},
      {"6.47660115e-260", 0x0a1fdd9e333badad},
      {"7.4e+47", 0x49e033d7eca0adef},
      {"5.92e+48", 0x4a1033d7eca0adef},
      {"7.35e+66", 0x4dd172b70eababa9},
      {"8.32116e+55", 0x4b8b2628393e02cd},
      {"7.2057594037927933e16", 0x4370000000000000},
      {"1448997445238699", 0x4314976c0803feac},
      // Ties between neighbours at 2^52 and 2^53, to even.
      {"4503599627370496.5", 0x4330000000000000},
      {"4503599627370497.5", 0x4330000000000002},
      {"9007199254740993", 0x4340000000000000},
      {"9007199254740993.0", 0x4340000000000000},
      {"9007199254740995", 0x4340000000000002},
      // 1 + 2^-53 exactly, and one digit either side of it, past 19 digits.
      {"1.00000000000000011102230246251565404236316680908203125", 0x3ff0000000000000},
      {"1.00000000000000011102230246251565404236316680908203126", 0x3ff0000000000001},
      {"1.00000000000000011102230246251565404236316680908203124", 0x3ff0000000000000},
      {"123456789012345678901234567890", 0x45f8ee90ff6c373e},
      // Around the smallest normal.
      {"2.2250738585072009e-308", 0x000fffffffffffff},
      {"2.2250738585072011e-308", 0x000fffffffffffff},
      {"2.225073858507201136057409796709131975934819546351645648e-308", 0x000fffffffffffff},
      {"2.2250738585072012e-308", 0x0010000000000000},
      {"2.2250738585072014e-308", 0x0010000000000000},
      // The bottom of the subnormals and underflow.
      {"5e-324", 0x0000000000000001},
      {"4.9406564584124654e-324", 0x0000000000000001},
      {"1e-323", 0x0000000000000002},
      {"2.5e-324", 0x0000000000000001},
      {"2.4703282292062328e-324", 0x0000000000000001},
      {"2.4703282292062327e-324", 0},
      {half_min + "e-1075", 0},
      {half_min + "1e-1076", 0x0000000000000001},
      {"1e-324", 0},
      {"1e-400", 0},
      {"0.0", 0},
      // The top of the range and overflow.
      {"1.7976931348623157e308", 0x7fefffffffffffff},
      {"1.7976931348623158e308", 0x7fefffffffffffff},
      {"1.7976931348623158079e308", 0x7fefffffffffffff},
      {below_half_past_max, 0x7fefffffffffffff},
      {half_past_max, kInf},
      {"1.7976931348623158080e308", kInf},
      {"1.7976931348623159e308", kInf},
      {"1e400", kInf},
  };
}

}  // namespace pellonex::testing
