/*
 * Checks, converts, trims and splits text held as bytes, with UTF-8 as the common form.
 * utf8_sequence decides what is well-formed: is_valid_utf8, utf8_lossy and decode_utf8_at rest on
 * it, and the trimming, whitespace and lower-casing functions step through text by the lengths
 * decode_utf8_at returns. UTF-16 input goes through Utf16Units, where one pass measures the result
 * and a second writes it. Only Utf8Pieces keeps state between calls, so its pieces must arrive in
 * text order. Functions that return string_view give windows into the caller's bytes, which must
 * outlive them.
 */
#include "support/text.h"

#include <utf8proc.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

namespace pellonex {
namespace {

// Length of the well-formed UTF-8 sequence at i, or 0 with `bad` set to the
// length of the maximal ill-formed prefix (at least 1).
size_t utf8_sequence(std::string_view s, size_t i, size_t& bad) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size();
  unsigned char c = p[i];
  bad = 1;
  if (c < 0x80) return 1;
  size_t len;
  // Only the second byte's range depends on the lead byte. Raising lo after E0 and F0 shuts out
  // overlong forms; lowering hi after ED shuts out surrogates, and after F4 anything above
  // U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 could only start overlong forms of ASCII, so they fall through to the refusal below.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (size_t k = 1; k < len; ++k) {
    if (i + k >= n) {
      // The text ends inside the sequence: E2 82 as the last bytes gives bad = 2, so a lossy
      // caller puts one U+FFFD for both.
      bad = k;
      return 0;
    }
    unsigned char b = p[i + k];
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) {
      // Byte k itself is left out of the bad prefix, since it may start a character: E2 41 gives
      // bad = 1 and the "A" is kept.
      bad = k;
      return 0;
    }
  }
  return len;
}

// UTF-16 units two bytes at a time from the first byte. Reports of a
// hundred megabytes come this way, almost all ASCII: on little-endian hosts
// runs of four ASCII units are tested and copied as one 64-bit word.
template <bool LittleEndian>
struct Utf16Units {
  static constexpr int lo = LittleEndian ? 0 : 1, hi = 1 - lo;
  // Selects, in each 16-bit lane of a word loaded on a little-endian host, the bits that must be
  // zero for a unit below 0x80. In big-endian units the high byte is loaded into the lane's low
  // half, hence 80FF instead of FF80.
  static constexpr std::uint64_t non_ascii = LittleEndian ? 0xFF80FF80FF80FF80ULL : 0x80FF80FF80FF80FFULL;
  const unsigned char* p;
  size_t units;

  // The division drops an odd last byte; utf16_lossy accounts for it separately.
  explicit Utf16Units(std::string_view bytes)
      : p(reinterpret_cast<const unsigned char*>(bytes.data())), units(bytes.size() / 2) {}
  char32_t unit(size_t k) const { return p[2 * k + lo] | (char32_t{p[2 * k + hi]} << 8); }
  // `w` is set only when the host is little-endian and four units remain, so callers may use it
  // only after a true result. memcpy is used because the input need not be aligned.
  bool four_ascii(size_t k, std::uint64_t& w) const {
    if (std::endian::native != std::endian::little || k + 4 > units) return false;
    std::memcpy(&w, p + 2 * k, 8);
    return (w & non_ascii) == 0;
  }
  bool pair_at(size_t k) const {
    const char32_t u = unit(k);
    // The bound is tested before unit(k + 1) is read, so a high surrogate as the last unit counts
    // as unpaired.
    return u >= 0xD800 && u <= 0xDBFF && k + 1 < units && unit(k + 1) >= 0xDC00 && unit(k + 1) <= 0xDFFF;
  }

  // The exact size of the UTF-8, so a whole text is allocated once.
  size_t utf8_size() const {
    // Must choose the same sizes as write() does: utf16_lossy allocates exactly this much and
    // write() checks no bounds.
    size_t size = 0;
    for (size_t k = 0; k < units;) {
      std::uint64_t w;
      if (four_ascii(k, w)) {
        size += 4;
        k += 4;
        continue;
      }
      const char32_t u = unit(k);
      if (u < 0x80) {
        size += 1;
      } else if (u < 0x800) {
        size += 2;
      } else if (pair_at(k)) {
        size += 4;
        // Together with the step below, this passes both units of the pair.
        ++k;
      } else {
        size += 3;  // the BMP, U+FFFD included
      }
      ++k;
    }
    return size;
  }

  // Writes the UTF-8 to `o`; an unpaired surrogate becomes U+FFFD.
  char* write(char* o) const {
    auto put = [&](char32_t cp) {
      if (cp < 0x80) {
        *o++ = static_cast<char>(cp);
      } else if (cp < 0x800) {
        *o++ = static_cast<char>(0xC0 | (cp >> 6));
        *o++ = static_cast<char>(0x80 | (cp & 0x3F));
      } else if (cp < 0x10000) {
        *o++ = static_cast<char>(0xE0 | (cp >> 12));
        *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *o++ = static_cast<char>(0x80 | (cp & 0x3F));
      } else {
        *o++ = static_cast<char>(0xF0 | (cp >> 18));
        *o++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *o++ = static_cast<char>(0x80 | (cp & 0x3F));
      }
    };
    for (size_t k = 0; k < units;) {
      std::uint64_t w;
      if (four_ascii(k, w)) {
        // The four ASCII bytes of the units, gathered into one 32-bit store.
        if (!LittleEndian) w >>= 8;
        // For "ABCD", w is now 0x0044004300420041 in either byte order, and the shifts close the
        // gaps to give 0x44434241. A little-endian host stores that as the bytes 41 42 43 44, and
        // four_ascii succeeds on no other host.
        const auto four = static_cast<std::uint32_t>((w & 0xFF) | ((w >> 8) & 0xFF00) | ((w >> 16) & 0xFF0000) |
                                                     ((w >> 24) & 0xFF000000));
        std::memcpy(o, &four, 4);
        o += 4;
        k += 4;
        continue;
      }
      if (pair_at(k)) {
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
        put(0x10000 + ((unit(k) - 0xD800) << 10) + (unit(k + 1) - 0xDC00));
        k += 2;
        continue;
      }
      // Only one unit is consumed here, so a stray surrogate does not swallow its neighbour: D800
      // D83D DE00 becomes U+FFFD followed by U+1F600.
      const char32_t u = unit(k++);
      put(u >= 0xD800 && u <= 0xDFFF ? 0xFFFD : u);
    }
    return o;
  }
};

// An unpaired surrogate and an odd last byte become U+FFFD.
template <bool LittleEndian>
std::string utf16_lossy(std::string_view bytes) {
  const Utf16Units<LittleEndian> units(bytes);
  const bool odd = bytes.size() % 2;
  std::string out;
  // The three extra bytes hold the U+FFFD for an odd last byte: 41 00 42 needs 1 + 3 = 4 bytes.
  out.resize(units.utf8_size() + (odd ? 3 : 0));
  char* o = units.write(out.data());
  if (odd) std::memcpy(o, "\xEF\xBF\xBD", 3);
  return out;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  size_t i = 0, n = bytes.size();
  while (i < n) {
    // ASCII fast path, eight bytes at a time.
    while (i + 8 <= n) {
      uint64_t w;
      __builtin_memcpy(&w, bytes.data() + i, 8);
      // Some byte of the eight is not ASCII. The code below steps one character at a time until it
      // is passed, and then the fast path is tried again.
      if (w & 0x8080808080808080ULL) break;
      i += 8;
    }
    // The fast path may have ended exactly at the end of the text, where bytes[i] would be out of
    // range.
    if (i >= n) break;
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t bad;
    size_t len = utf8_sequence(bytes, i, bad);
    if (!len) return false;
    i += len;
  }
  return true;
}

namespace {

// The length of the sequence that the lead byte `c` starts, as far as it
// can be told from the byte alone (1 for a byte that starts none).
size_t sequence_length(unsigned char c) { return c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1; }

// How many bytes at the end of `bytes` begin a sequence that they are too
// few to hold.
size_t unfinished_sequence(std::string_view bytes) {
  // Three bytes back is enough, as a sequence has at most four. For a text ending in E2 82, 82 is
  // skipped as a continuation byte, then E2 promises 3 bytes while only 2 are there, so the result
  // is 2.
  for (size_t back = 1; back <= std::min<size_t>(3, bytes.size()); ++back) {
    const auto c = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((c & 0xC0) == 0x80) continue;
    // A byte such as FF also counts as the start of four here; add() holds it back and
    // is_valid_utf8 refuses it once the four bytes are together.
    return sequence_length(c) > back ? back : 0;
  }
  return 0;
}

}  // namespace

// A lead byte is never a continuation byte: the text is valid exactly when
// each side of a cut before a lead byte is, so the sequence a piece ends
// inside is completed from the next piece and tested on its own.
bool Utf8Pieces::add(std::string_view piece) {
  // A failure is final: later pieces are not looked at.
  if (!valid_) return false;
  if (!pending_.empty()) {
    // pending_ starts with a lead byte and is shorter than that byte promises, so at least one
    // byte is missing.
    const size_t missing = sequence_length(static_cast<unsigned char>(pending_[0])) - pending_.size();
    const size_t taken = std::min(missing, piece.size());
    pending_.append(piece.substr(0, taken));
    piece.remove_prefix(taken);
    // The piece was used up and the sequence is still open. True means only that nothing
    // ill-formed has been found so far; the bytes in pending_ are not judged yet.
    if (taken < missing) return true;
    valid_ = is_valid_utf8(pending_);
    pending_.clear();
    if (!valid_) return false;
  }
  const size_t unfinished = unfinished_sequence(piece);
  // The unfinished end is kept out of the test, since is_valid_utf8 would refuse a sequence cut
  // short even if the next piece completes it.
  valid_ = is_valid_utf8(piece.substr(0, piece.size() - unfinished));
  if (valid_) pending_.assign(piece.substr(piece.size() - unfinished));
  return valid_;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  // Exact for well-formed input; the string grows when single bad bytes turn into three-byte
  // replacements.
  out.reserve(bytes.size());
  size_t i = 0, n = bytes.size();
  while (i < n) {
    size_t bad;
    size_t len = utf8_sequence(bytes, i, bad);
    if (len) {
      out.append(bytes.data() + i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      i += bad;
    }
  }
  return out;
}

std::string utf16le_lossy(std::string_view bytes) { return utf16_lossy<true>(bytes); }
std::string utf16be_lossy(std::string_view bytes) { return utf16_lossy<false>(bytes); }

// Writes without a bounds check or a terminating zero and returns the position after the last
// byte. Three bytes per unit are enough room, since a surrogate pair makes four bytes out of two
// units. An odd last byte is ignored, unlike in the lossy functions.
char* utf16_to_utf8(std::string_view units, bool little_endian, char* out) {
  return little_endian ? Utf16Units<true>(units).write(out) : Utf16Units<false>(units).write(out);
}

std::optional<std::string> utf16le_strict(std::string_view bytes, OddByte odd) {
  const bool odd_byte = bytes.size() % 2;
  if (odd_byte && odd == OddByte::refused) return std::nullopt;
  // Subtracting the bool cuts off the odd byte, so that the loop sees whole units only.
  const std::string_view pairs = bytes.substr(0, bytes.size() - odd_byte);
  const auto* p = reinterpret_cast<const unsigned char*>(pairs.data());
  size_t n = pairs.size() / 2;
  for (size_t k = 0; k < n; ++k) {
    char32_t u = p[2 * k] | (p[2 * k + 1] << 8);
    if (u >= 0xD800 && u <= 0xDBFF) {
      // A unit of its own at the end, below U+0100, is no low surrogate.
      if (k + 1 >= n) return std::nullopt;
      char32_t v = p[2 * k + 2] | (p[2 * k + 3] << 8);
      if (v < 0xDC00 || v > 0xDFFF) return std::nullopt;
      // Skips the low surrogate just checked; met on its own it would be refused by the branch
      // below.
      ++k;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return std::nullopt;
    }
  }
  // The loop has refused unpaired surrogates, so the lossy conversion has nothing to replace.
  std::string out = utf16le_lossy(pairs);
  // The odd byte is taken as a unit whose high byte is zero: 41 00 E9 gives "A" and U+00E9,
  // written as C3 A9.
  if (odd_byte) append_utf8(out, static_cast<unsigned char>(bytes.back()));
  return out;
}

std::string utf8_to_utf16le(std::string_view utf8) {
  std::string out;
  // Twice the input is enough: one to three bytes give one unit, four bytes give two, and a bad
  // prefix of at least one byte gives the single unit of U+FFFD.
  out.reserve(utf8.size() * 2);
  auto put = [&](char32_t u) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>((u >> 8) & 0xFF);
  };
  for (size_t i = 0; i < utf8.size();) {
    char32_t cp;
    i += decode_utf8_at(utf8, i, cp);
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600, whose upper bits 0x3D give D83D and whose lower ten bits 0x200 give
      // DE00.
      cp -= 0x10000;
      put(0xD800 + (cp >> 10));
      put(0xDC00 + (cp & 0x3FF));
    } else {
      put(cp);
    }
  }
  return out;
}

TextEncoding bom_encoding(std::string_view bytes) {
  if (starts_with(bytes, "\xFF\xFE")) return TextEncoding::utf16le;
  if (starts_with(bytes, "\xFE\xFF")) return TextEncoding::utf16be;
  if (starts_with(bytes, "\xEF\xBB\xBF")) return TextEncoding::utf8_bom;
  return TextEncoding::utf8;
}

namespace {

// The bytes after the mark of UTF-8 text (all of them when there is none).
std::string_view utf8_body(std::string_view bytes, TextEncoding encoding) {
  if (encoding == TextEncoding::utf8_bom) bytes.remove_prefix(3);
  return bytes;
}

}  // namespace

// Only UTF-8 input, marked or not, can give none. UTF-16 input is decoded with replacements and so
// yields a text however damaged it is.
std::optional<std::string> decode_text_with_bom(std::string_view bytes) {
  const TextEncoding encoding = bom_encoding(bytes);
  if (encoding == TextEncoding::utf16le) return utf16le_lossy(bytes.substr(2));
  if (encoding == TextEncoding::utf16be) return utf16be_lossy(bytes.substr(2));
  const std::string_view body = utf8_body(bytes, encoding);
  if (!is_valid_utf8(body)) return std::nullopt;
  return std::string(body);
}

std::string decode_with_bom(std::string_view bytes) {
  if (auto text = decode_text_with_bom(bytes)) return std::move(*text);
  // Reached only for malformed UTF-8; the mark is skipped here too, so it does not show up as
  // U+FEFF in the result.
  return utf8_lossy(utf8_body(bytes, bom_encoding(bytes)));
}

std::string encode_with_bom(std::string_view utf8, TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::utf16le:
      return "\xFF\xFE" + utf8_to_utf16le(utf8);
    case TextEncoding::utf16be: {
      std::string out = "\xFE\xFF" + utf8_to_utf16le(utf8);
      // Swapping starts after the two bytes of the mark, which are already in big-endian order.
      for (size_t i = 2; i + 1 < out.size(); i += 2) std::swap(out[i], out[i + 1]);
      return out;
    }
    case TextEncoding::utf8_bom:
      return "\xEF\xBB\xBF" + std::string(utf8);
    case TextEncoding::utf8:
      break;
  }
  return std::string(utf8);
}

// The caller must pass a valid code point, as nothing is checked: a surrogate would come out as
// three bytes that is_valid_utf8 refuses.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// `i` must lie inside the text. The result is at least 1 even for malformed bytes, which is what
// lets the loops built on it move forward and end.
size_t decode_utf8_at(std::string_view s, size_t i, char32_t& cp) {
  size_t bad;
  size_t len = utf8_sequence(s, i, bad);
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
  switch (len) {
    case 1: cp = p[0]; break;
    case 2: cp = ((p[0] & 0x1F) << 6) | (p[1] & 0x3F); break;
    case 3: cp = ((p[0] & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F); break;
    case 4: cp = ((p[0] & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) | (p[3] & 0x3F); break;
    default: cp = 0xFFFD; return bad;
  }
  return len;
}

// The characters of Unicode's White_Space property. U+200B (zero width space) is not among them,
// nor is U+FFFD, so malformed bytes stop a trim and count as part of a word.
bool is_unicode_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_start(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    char32_t cp;
    size_t len = decode_utf8_at(text, i, cp);
    if (!is_unicode_whitespace(cp)) break;
    i += len;
  }
  return text.substr(i);
}

std::string_view trim_end(std::string_view text) {
  size_t end = text.size();
  while (end > 0) {
    // Steps back over at most three continuation bytes to a possible lead byte. With 61 C2 A0,
    // start goes from 2 to 1, the two bytes decode as U+00A0, and the next round ends at the "a".
    size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    char32_t cp;
    size_t len = decode_utf8_at(text, start, cp);
    if (start + len != end) {  // not a whole character: stop at the byte
      break;
    }
    if (!is_unicode_whitespace(cp)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

std::vector<std::string_view> split_whitespace(std::string_view text) {
  std::vector<std::string_view> out;
  // `start` is npos while outside a word, so a run of whitespace, or whitespace at either end,
  // adds no empty entries.
  size_t i = 0, start = std::string_view::npos;
  while (i < text.size()) {
    char32_t cp;
    size_t len = decode_utf8_at(text, i, cp);
    if (is_unicode_whitespace(cp)) {
      if (start != std::string_view::npos) out.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += len;
  }
  if (start != std::string_view::npos) out.push_back(text.substr(start));
  return out;
}

namespace {

bool is_cased(char32_t cp) {
  auto c = static_cast<utf8proc_int32_t>(cp);
  switch (utf8proc_category(c)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT: return true;
    // Catches characters that have case without being letters by category, such as the Roman
    // numeral U+2160.
    default: return utf8proc_tolower(c) != c || utf8proc_toupper(c) != c;
  }
}

// Characters that is_final_sigma looks past. Punctuation that can stand within a word, such as an
// apostrophe, is listed one by one, because its general category does not set it apart; marks,
// format characters and modifiers go by category.
bool is_case_ignorable(char32_t cp) {
  switch (cp) {
    case '\'': case '.': case ':': case '^': case '`': case 0xB7: case 0x387: case 0x55F: case 0x5F4:
    case 0x2018: case 0x2019: case 0x2024: case 0x2027: case 0xFE13: case 0xFE52: case 0xFE55:
    case 0xFF07: case 0xFF0E: case 0xFF1A:
      return true;
    default: break;
  }
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_SK: return true;
    default: return false;
  }
}

// Capital sigma at the end of a word (a cased letter before it, none after
// it, case-ignorable characters skipped on both sides) becomes final sigma.
bool is_final_sigma(std::string_view text, size_t at, size_t len) {
  bool cased_before = false;
  // Walks back to the nearest character that is not ignorable, which alone decides. It reads the
  // original text, not the lowered output.
  for (size_t end = at; end > 0;) {
    size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    char32_t cp;
    decode_utf8_at(text, start, cp);
    end = start;
    if (is_case_ignorable(cp)) continue;
    cased_before = is_cased(cp);
    break;
  }
  // A sigma standing alone, or first in its word, keeps the ordinary small form.
  if (!cased_before) return false;
  for (size_t k = at + len; k < text.size();) {
    char32_t cp;
    k += decode_utf8_at(text, k, cp);
    if (is_case_ignorable(cp)) continue;
    return !is_cased(cp);
  }
  // Nothing but ignorable characters followed: in a Greek word written "...ΟΣ." the full stop is
  // skipped, the text ends, and the sigma is final.
  return true;
}

}  // namespace

// The full lower-case mapping: one character can become two (U+0130 gives
// "i" and a combining dot), and capital sigma depends on its place in the word.
std::string to_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : static_cast<char>(c);
      ++i;
      continue;
    }
    char32_t cp;
    size_t len = decode_utf8_at(text, i, cp);
    if (cp == 0x130) {
      out += "i\xCC\x87";
    } else if (cp == 0x3A3) {
      append_utf8(out, is_final_sigma(text, i, len) ? 0x3C2 : 0x3C3);
    } else {
      // Malformed bytes arrive here as U+FFFD, which has no lower-case form, so they come out as
      // EF BF BD.
      append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp))));
    }
    i += len;
  }
  return out;
}

// `lower_word` must already be in lower case, as it is compared unchanged: "STOP" equals "stop"
// but not "Stop". A lowered copy is made only when the text holds a byte outside ASCII.
bool lower_equals(std::string_view text, std::string_view lower_word) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return to_lower(text) == lower_word;
  // Comparing sizes first is right only for ASCII, where lowering keeps the length; U+0130 grows
  // from two bytes to three.
  if (text.size() != lower_word.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != lower_word[i]) return false;
  }
  return true;
}

// Bytes from 0x80 up are left alone, so the length and the byte offsets stay those of the input.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

std::string_view truncate_utf8(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // text[end] is the first byte to be dropped; if it is a continuation byte, the cut would split a
  // character. For 61 C3 A9 with a limit of 2, end moves from 2 to 1 and only "a" is left.
  size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string_view tail_utf8(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // Here the cut moves forward, so the result stays within the limit: C3 A9 61 with a limit of 2
  // starts at A9, skips it and gives "a".
  size_t start = text.size() - max_bytes;
  while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
  return text.substr(start);
}

// substr shortens its count to the text, so a text shorter than the prefix simply compares
// unequal.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
bool ends_with(std::string_view text, std::string_view suffix) {
  // The size test must come first, since the subtraction would wrap around for a text shorter than
  // the suffix.
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}
bool contains(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

// Empty fields are kept: "a,,b" gives "a", "" and "b", and an empty text gives one empty field.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t pos = text.find(sep, start);
    if (pos == std::string_view::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, pos - start));
    start = pos + 1;
  }
}

// A newline ends a line instead of separating two: "a\n" gives one line, "a\n\n" gives "a" and an
// empty one, and an empty text gives none.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t pos = text.find('\n', start);
    size_t end = pos == std::string_view::npos ? text.size() : pos;
    std::string_view line = text.substr(start, end - start);
    // A carriage return is removed only as part of a line ending; on a last line without a newline
    // it stays.
    if (pos != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (pos == std::string_view::npos) break;
    start = pos + 1;
  }
  return out;
}

}  // namespace pellonex
