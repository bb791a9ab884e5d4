// The UTF-16 decoder takes runs of ASCII four units at a time; its text must
// be the one a unit-by-unit reading gives, wherever the runs start and end.
#include "support/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

namespace pellonex {
namespace {

// One unit at a time: a surrogate pair is one character, any other
// surrogate and an odd last byte are U+FFFD.
std::string decode_unit_by_unit(const std::string& bytes, bool little_endian) {
  auto unit = [&](size_t k) -> char32_t {
    const auto a = static_cast<unsigned char>(bytes[2 * k]), b = static_cast<unsigned char>(bytes[2 * k + 1]);
    return little_endian ? (a | (b << 8)) : ((a << 8) | b);
  };
  std::string out;
  const size_t units = bytes.size() / 2;
  for (size_t k = 0; k < units; ++k) {
    const char32_t u = unit(k);
    if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units && unit(k + 1) >= 0xDC00 && unit(k + 1) <= 0xDFFF) {
      append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (unit(k + 1) - 0xDC00));
      ++k;
    } else {
      append_utf8(out, u >= 0xD800 && u <= 0xDFFF ? 0xFFFD : u);
    }
  }
  if (bytes.size() % 2) append_utf8(out, 0xFFFD);
  return out;
}

TEST(Utf16Decoding, AgreesWithAUnitByUnitReadingOnMixedText) {
  std::mt19937 random(20240108);
  // Mostly ASCII, as reports are, with every other kind of unit among it.
  const char32_t kinds[] = {'a', '<', '\r', 0, 0x7F, 0x80, 0xE9, 0x7FF, 0x800, 0x20AC, 0xFFFD, 0xFEFF,
                            0xD83D, 0xDE00, 0xDBFF, 0xDC00};
  std::uniform_int_distribution<int> pick(0, 3 * static_cast<int>(std::size(kinds)));
  for (int round = 0; round < 2000; ++round) {
    std::string le, be;
    const int units = round % 37;
    for (int k = 0; k < units; ++k) {
      const int p = pick(random);
      const char32_t u = p < static_cast<int>(std::size(kinds)) ? kinds[p] : static_cast<char32_t>('A' + p % 26);
      le += static_cast<char>(u & 0xFF);
      le += static_cast<char>(u >> 8);
      be += static_cast<char>(u >> 8);
      be += static_cast<char>(u & 0xFF);
    }
    if (round % 5 == 0) {  // an odd last byte
      le += 'x';
      be += 'x';
    }
    EXPECT_EQ(utf16le_lossy(le), decode_unit_by_unit(le, true)) << round;
    EXPECT_EQ(utf16be_lossy(be), decode_unit_by_unit(be, false)) << round;
  }
}

}  // namespace
}  // namespace pellonex
