/*
 * Holds the text helpers to fixed answers: checking and repairing UTF-8, reading and writing
 * UTF-16 and byte order marks, and trimming, lower-casing, cutting and splitting UTF-8 text. Lossy
 * decoders put U+FFFD in place of what they cannot read, strict ones return nullopt, and some
 * inputs are given to both kinds to show the difference. Inputs that hold a zero byte are built
 * with an explicit length, as a bare literal would end there.
 */
#include "support/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pellonex {
namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

TEST(Utf8, ValidationAndLossyRepairByMaximalSubparts) {
  struct Case {
    std::string bytes;
    bool valid;
    std::string lossy;
  };
  // One U+FFFD stands for the longest run of bytes that could still have begun a character. E2 82
  // is a good start, so both bytes give one mark and "A" is read afresh. In ED A0 80 the second
  // byte may not follow ED, as that would spell a surrogate, so each byte gets its own mark; F0 80
  // (overlong) and F4 90 (above U+10FFFF) break off in the same way.
  const Case cases[] = {
      {"", true, ""},
      {"plain ASCII, longer than eight bytes", true, "plain ASCII, longer than eight bytes"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},
      {"\xE2\x82\x41", false, R + "A"},
      {"\xE2\x82", false, R},
      {"\xC0\xAF", false, R + R},
      {"\xED\xA0\x80", false, R + R + R},
      {"\xF0\x80\x80", false, R + R + R},
      {"\xF4\x90\x80\x80", false, R + R + R + R},
      {"\xF8\x88\x80\x80\x80", false, R + R + R + R + R},
      {"abcdefgh\xFFijklmnop", false, "abcdefgh" + R + "ijklmnop"},
      {"\x80", false, R},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.lossy;
    EXPECT_EQ(utf8_lossy(c.bytes), c.lossy);
    // The same answer for the bytes given in pieces of every size, each
    // after a text that ends a piece inside a sequence or between two.
    for (const std::string& before : {std::string("a"), std::string("\xC3\xA9"), std::string("ab\xE2\x82\xAC")})
      for (size_t piece = 1; piece <= 6; ++piece) {
        // The text in front is valid, so the whole is valid just when c.bytes is. With
        // "ab\xE2\x82\xAC" and pieces of 3 the first piece ends after E2, and the open sequence
        // has to be carried into the next add().
        const std::string text = before + c.bytes;
        Utf8Pieces pieces;
        for (size_t at = 0; at < text.size(); at += piece) pieces.add(std::string_view(text).substr(at, piece));
        // Only finish() can refuse a text that ends in E2 82, since until then another piece might
        // complete the sequence.
        EXPECT_EQ(pieces.finish(), c.valid) << c.lossy << ", pieces of " << piece;
      }
  }
}

TEST(Utf16, DecodingBothOrdersAndByteOrderMarks) {
  // The last two units are the pair D83D DE00: 0x10000 + (0x3D << 10) + 0x200 is U+1F600.
  const std::string le("A\0\xE9\0\x3D\xD8\x00\xDE", 8);  // "Aé😀"
  EXPECT_EQ(utf16le_lossy(le), "A\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(utf16be_lossy(std::string("\0A\0\xE9\xD8\x3D\xDE\x00", 8)), "A\xC3\xA9\xF0\x9F\x98\x80");
  // Lone surrogates and an odd last byte become U+FFFD; the text goes on.
  EXPECT_EQ(utf16le_lossy(std::string("\x3D\xD8" "A\0", 4)), R + "A");
  // The literal is split because a hex escape takes in every hex digit after it, and "B" is one.
  EXPECT_EQ(utf16le_lossy(std::string("\x00\xDE" "B\0", 4)), R + "B");
  EXPECT_EQ(utf16le_lossy(std::string("\x3D\xD8", 2)), R);
  EXPECT_EQ(utf16le_lossy(std::string("A\0B", 3)), "A" + R);
  EXPECT_EQ(utf16le_strict(le), std::optional<std::string>("A\xC3\xA9\xF0\x9F\x98\x80"));
  EXPECT_EQ(utf16le_strict(std::string("\x3D\xD8" "A\0", 4)), std::nullopt);
  EXPECT_EQ(utf16le_strict(std::string("A\0B", 3)), std::nullopt);

  EXPECT_EQ(decode_with_bom("\xFF\xFE" + le), "A\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(decode_with_bom(std::string("\xFE\xFF\0A", 4)), "A");
  EXPECT_EQ(decode_with_bom("\xEF\xBB\xBFtext"), "text");
  // Without a mark the bytes are read as UTF-8, where a lone E9 is a sequence that never finishes.
  EXPECT_EQ(decode_with_bom("caf\xE9"), "caf" + R);
  EXPECT_EQ(decode_with_bom(""), "");
  // The strict form decodes UTF-16 as above but refuses bytes that are not UTF-8.
  EXPECT_EQ(decode_text_with_bom("\xFF\xFE" + le), std::optional<std::string>("A\xC3\xA9\xF0\x9F\x98\x80"));
  EXPECT_EQ(decode_text_with_bom("\xEF\xBB\xBFtext"), std::optional<std::string>("text"));
  EXPECT_EQ(decode_text_with_bom("text"), std::optional<std::string>("text"));
  EXPECT_EQ(decode_text_with_bom(""), std::optional<std::string>(""));
  EXPECT_EQ(decode_text_with_bom("caf\xE9"), std::nullopt);
  // A UTF-8 mark is dropped, but the bytes after it must still be valid.
  EXPECT_EQ(decode_text_with_bom("\xEF\xBB\xBF\xFF"), std::nullopt);

  // No mark is written: the result is the units alone.
  EXPECT_EQ(utf8_to_utf16le("A\xC3\xA9\xF0\x9F\x98\x80"), le);
}

TEST(Utf16, StrictDecodingCanTakeAnOddLastByteAsAUnitOfItsOwn) {
  using S = std::optional<std::string>;
  EXPECT_EQ(utf16le_strict(std::string("A\0B", 3), OddByte::own_unit), S("AB"));
  // The odd byte E9 is taken as the unit 0x00E9, which is C3 A9 in UTF-8.
  EXPECT_EQ(utf16le_strict(std::string("A\0\xE9", 3), OddByte::own_unit), S("A\xC3\xA9"));
  EXPECT_EQ(utf16le_strict("x", OddByte::own_unit), S("x"));
  EXPECT_EQ(utf16le_strict("", OddByte::own_unit), S(""));
  // The unit of its own is never the low half of a pair, nor does it make
  // a lone surrogate before it acceptable.
  EXPECT_EQ(utf16le_strict(std::string("\x3D\xD8" "A", 3), OddByte::own_unit), std::nullopt);
  EXPECT_EQ(utf16le_strict(std::string("\x00\xDE" "A", 3), OddByte::own_unit), std::nullopt);
}

TEST(Utf16, TextWrittenBackInTheEncodingItWasReadIn) {
  const std::string text = "A\xC3\xA9\xF0\x9F\x98\x80\r\n";
  struct Case {
    TextEncoding encoding;
    std::string bytes;
  };
  // The UTF-16 texts are 14 bytes: 2 for the mark and 2 for each of six units, the surrogate pair
  // being two of them. The line ending stays "\r\n" in both directions.
  const std::vector<Case> cases = {
      {TextEncoding::utf16le, std::string("\xFF\xFE" "A\0\xE9\0\x3D\xD8\x00\xDE\r\0\n\0", 14)},
      {TextEncoding::utf16be, std::string("\xFE\xFF\0A\0\xE9\xD8\x3D\xDE\x00\0\r\0\n", 14)},
      {TextEncoding::utf8_bom, "\xEF\xBB\xBF" + text},
      {TextEncoding::utf8, text},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bom_encoding(c.bytes), c.encoding) << c.bytes;
    EXPECT_EQ(decode_with_bom(c.bytes), text) << c.bytes;
    EXPECT_EQ(encode_with_bom(text, c.encoding), c.bytes) << c.bytes;
  }
  // Half of a UTF-16 mark is no mark, so the answer is the same as for text without one.
  EXPECT_EQ(bom_encoding("\xFF"), TextEncoding::utf8);
  EXPECT_EQ(bom_encoding(""), TextEncoding::utf8);
}

TEST(UnicodeText, TrimAndSplitOnWhiteSpace) {
  // Most of these characters take two or three bytes, so trimming has to compare whole characters,
  // from the end as well as from the start.
  const std::string spaces = " \t\r\n\x0B\x0C\xC2\x85\xC2\xA0\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA8"
                             "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80";
  EXPECT_EQ(trim(spaces + "a b" + spaces), "a b");
  EXPECT_EQ(trim_start(spaces + "x "), "x ");
  EXPECT_EQ(trim_end(" x" + spaces), " x");
  EXPECT_EQ(trim(spaces), "");
  // A zero-width space is not white space.
  EXPECT_EQ(trim("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");
  // A9 is also the last byte of U+2029, which is white space above; a trim that looked at single
  // bytes from the end would cut this character in half.
  EXPECT_EQ(trim("\xC3\xA9"), "\xC3\xA9");
  // White space in a row separates once, and none at either end gives an empty piece.
  EXPECT_EQ(split_whitespace("  a\xC2\xA0\xC2\xA0" "bc\td\xE3\x80\x80"),
            (std::vector<std::string_view>{"a", "bc", "d"}));
  EXPECT_TRUE(split_whitespace(" \n ").empty());
}

TEST(UnicodeText, LowerCasingIsTheFullMapping) {
  // A capital sigma becomes the final form only at the end of a word with a letter before it, so a
  // lone one does not. Lower-casing can change the length: C4 B0 grows from two bytes to three and
  // E1 BA 9E shrinks from three to two, so offsets in the result do not fit the input.
  const std::pair<std::string, std::string> cases[] = {
      {"MiXeD 123", "mixed 123"},
      {"\xC3\x80\xC3\x89\xC3\x8E\xC3\x96", "\xC3\xA0\xC3\xA9\xC3\xAE\xC3\xB6"},                  // ÀÉÎÖ
      {"\xD0\x9F\xD1\x80\xD0\x98\xD0\x92\xD0\x95\xD0\xA2", "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},  // ПрИВЕТ
      {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},                                                    // İ → i + dot
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},                  // ΟΔΟΣ → οδος (final)
      {"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},                                                  // ΣΑ → σα
      {"\xCE\xA3", "\xCF\x83"},                                                                  // lone Σ
      {"\xCE\x91\xCE\xA3 \xCE\x92", "\xCE\xB1\xCF\x82 \xCE\xB2"},                                // ΑΣ Β → ας β
      {"\xE1\xBA\x9E", "\xC3\x9F"},                                                              // ẞ → ß
      {"bad\xFF", "bad" + R},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(to_lower(in), out) << in;
    EXPECT_TRUE(lower_equals(in, out)) << in;
  }
  EXPECT_FALSE(lower_equals("Buy", "buy "));
  // Only the first argument is lower-cased; the second has to be in lower case already, so a
  // capital does not even equal itself.
  EXPECT_FALSE(lower_equals("\xC3\x80", "\xC3\x80"));
  EXPECT_EQ(ascii_lower("\xC3\x89" "Ab"), "\xC3\x89" "ab");
}

TEST(UnicodeText, CuttingKeepsWholeCharacters) {
  const std::string s = "a\xC3\xA9\xE2\x82\xAC";  // a é €: 1 + 2 + 3 bytes
  EXPECT_EQ(truncate_utf8(s, 10), s);
  EXPECT_EQ(truncate_utf8(s, 6), s);
  // A limit of 5 falls inside the last character, which starts at offset 3, so the cut moves back
  // to 3.
  EXPECT_EQ(truncate_utf8(s, 5), "a\xC3\xA9");
  EXPECT_EQ(truncate_utf8(s, 2), "a");
  EXPECT_EQ(truncate_utf8(s, 0), "");
  // The tail moves the other way: the last 4 of 6 bytes start at offset 2, inside the second
  // character, so the start moves on to 3. The result is never longer than asked.
  EXPECT_EQ(tail_utf8(s, 4), "\xE2\x82\xAC");
  EXPECT_EQ(tail_utf8(s, 5), "\xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(tail_utf8(s, 2), "");
}

TEST(UnicodeText, LinesAndSplit) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(lines("a\r\nb\nc"), (V{"a", "b", "c"}));
  // A line feed ends a line and does not open another, so two of them make two lines, not three. A
  // carriage return is dropped only right before a line feed.
  EXPECT_EQ(lines("a\n\n"), (V{"a", ""}));
  EXPECT_EQ(lines("a\rb\r"), (V{"a\rb\r"}));
  EXPECT_EQ(lines("\n"), (V{""}));
  EXPECT_TRUE(lines("").empty());
  // Here the separator divides, so a trailing one leaves an empty last piece, and empty text is
  // one empty piece where lines() gives none.
  EXPECT_EQ(split("a,,b,", ','), (V{"a", "", "b", ""}));
  EXPECT_EQ(split("", ','), (V{""}));
  EXPECT_TRUE(starts_with("abc", "ab") && !starts_with("a", "ab") && ends_with("abc", "bc") && contains("abc", "b"));
}

}  // namespace
}  // namespace pellonex
