/*
 * Checks base64_encode against known vectors, then against bytes that reach the alphabet's last
 * two characters, zero bytes and all 256 byte values.
 */
#include "support/base64.h"

#include <gtest/gtest.h>

namespace pellonex {
namespace {

TEST(Base64, EncodesTheStandardVectorsWithPadding) {
  // RFC 4648 section 10.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : cases) EXPECT_EQ(base64_encode(plain), encoded) << plain;
}

TEST(Base64, UsesTheStandardAlphabetForEveryByte) {
  // The 24 bits split into 62, 63, 62, 63, the two symbols that differ in the URL-safe alphabet.
  EXPECT_EQ(base64_encode(std::string_view("\xfb\xff\xbf", 3)), "+/+/");
  EXPECT_EQ(base64_encode(std::string_view("\0\0\0\0", 4)), "AAAAAA==");
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  const std::string text = base64_encode(all);
  // 256 bytes make 85 full triples and one byte over: 86 groups of 4 characters.
  EXPECT_EQ(text.size(), 344u);
  EXPECT_EQ(text.substr(0, 8), "AAECAwQF");
  EXPECT_EQ(text.substr(text.size() - 8), "/P3+/w==");
  EXPECT_EQ(text.find('\n'), std::string::npos);
}

}  // namespace
}  // namespace pellonex
