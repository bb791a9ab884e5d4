// Text primitives: UTF-8 validation and lossy repair, UTF-16 decoding,
// Unicode white space and lower-casing, cutting at character boundaries.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellonex {

bool is_valid_utf8(std::string_view bytes);

// Whether text that comes in pieces is valid UTF-8 as a whole, a sequence
// cut between two pieces included.
class Utf8Pieces {
 public:
  // False once the text so far is not valid.
  bool add(std::string_view piece);
  // Whether the whole text was valid: no sequence is left unfinished.
  bool finish() const { return valid_ && pending_.empty(); }

 private:
  std::string pending_;  // the start of a sequence the last piece ended inside
  bool valid_ = true;
};

// Each maximal ill-formed subsequence becomes one U+FFFD ("E2 82 41" gives
// U+FFFD then "A"), as the Unicode standard recommends.
std::string utf8_lossy(std::string_view bytes);

// UTF-16 without its byte-order mark; unpaired surrogates and an odd last
// byte become U+FFFD.
std::string utf16le_lossy(std::string_view bytes);
std::string utf16be_lossy(std::string_view bytes);
// The UTF-8 of whole UTF-16 units (an even number of bytes, no mark) written
// to `out`, which has room for three bytes a unit; an unpaired surrogate
// becomes U+FFFD, as in utf16le_lossy. Returns the end of what it wrote.
// Text decoded piece by piece holds a high surrogate that ends one piece
// back for the next, so a pair split between two reads stays one character.
char* utf16_to_utf8(std::string_view units, bool little_endian, char* out);
// Strict forms: none when the bytes are not well-formed UTF-16. A single
// byte left over at the end makes the bytes ill-formed, or, with
// `OddByte::own_unit`, is a code unit of its own with a zero high byte (the
// way the terminal's common.ini is read).
enum class OddByte { refused, own_unit };
std::optional<std::string> utf16le_strict(std::string_view bytes, OddByte odd = OddByte::refused);

// UTF-16LE (little endian, no BOM) bytes of UTF-8 text.
std::string utf8_to_utf16le(std::string_view utf8);

// The encodings a byte-order mark tells apart: FF FE is UTF-16LE, FE FF
// UTF-16BE, EF BB BF UTF-8 with a mark, and no mark plain UTF-8.
enum class TextEncoding { utf8, utf8_bom, utf16le, utf16be };
TextEncoding bom_encoding(std::string_view bytes);

// Text of a file whose encoding is told by its byte-order mark (the mark
// dropped); lossy.
std::string decode_with_bom(std::string_view bytes);
// The same, except that bytes without a UTF-16 mark must be valid UTF-8:
// none when they are not.
std::optional<std::string> decode_text_with_bom(std::string_view bytes);
// UTF-8 text in the given encoding, its byte-order mark first; the inverse
// of decode_with_bom, so a file read and rewritten keeps its encoding.
std::string encode_with_bom(std::string_view utf8, TextEncoding encoding);

// Appends one code point as UTF-8.
void append_utf8(std::string& out, char32_t cp);
// Decodes the code point at bytes[i] (valid UTF-8 assumed; a bad byte gives
// U+FFFD and length 1) and returns its length in bytes.
size_t decode_utf8_at(std::string_view bytes, size_t i, char32_t& cp);

// Unicode White_Space (U+0009-000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000-200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_unicode_whitespace(char32_t cp);
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
// Splits on runs of Unicode white space, dropping empty pieces.
std::vector<std::string_view> split_whitespace(std::string_view text);

// Unicode lower-casing of UTF-8 text, the full mapping (U+0130 gives two
// characters, capital sigma ends a word as final sigma); ASCII fast path.
std::string to_lower(std::string_view text);
// Whether the Unicode lower-casing of `text` equals `lower_word` (given in
// lower case), without allocating for ASCII text.
bool lower_equals(std::string_view text, std::string_view lower_word);
// ASCII-only lower-casing.
std::string ascii_lower(std::string_view text);

// The longest prefix of at most max_bytes that ends on a character boundary.
std::string_view truncate_utf8(std::string_view text, size_t max_bytes);
// The longest suffix of at most max_bytes that starts on a character boundary.
std::string_view tail_utf8(std::string_view text, size_t max_bytes);

bool starts_with(std::string_view text, std::string_view prefix);
bool ends_with(std::string_view text, std::string_view suffix);
bool contains(std::string_view text, std::string_view needle);

// Splits at every occurrence of sep (keeps empty pieces).
std::vector<std::string_view> split(std::string_view text, char sep);
// Splits into lines at "\n", a "\r" before it going with it; the last line
// needs no line end and an empty tail after a final "\n" is not a line.
std::vector<std::string_view> lines(std::string_view text);

}  // namespace pellonex
