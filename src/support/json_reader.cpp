// The strict reader. Its error texts, and the byte each error points at,
// follow the wording clients of this protocol already know: "missing field
// `jsonrpc` at line 1 column 2", "trailing characters at line 1 column 31".
// Two kinds of position are used: a syntax error at the byte being looked at
// points one past it (so the column is that byte's own 1-based column), an
// error found after a token was read points just past the token.
#include "support/json_reader.h"

#include "support/numbers.h"
#include "support/text.h"

#include <fmt/format.h>
#include <utf8proc.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace pellonex {
namespace {

constexpr int kDepthLimit = 128;  // the 128th nested array or object is refused

constexpr const char* kEofValue = "EOF while parsing a value";
constexpr const char* kEofList = "EOF while parsing a list";
constexpr const char* kEofObject = "EOF while parsing an object";
constexpr const char* kEofString = "EOF while parsing a string";
constexpr const char* kExpectedColon = "expected `:`";
constexpr const char* kExpectedListCommaOrEnd = "expected `,` or `]`";
constexpr const char* kExpectedObjectCommaOrEnd = "expected `,` or `}`";
constexpr const char* kExpectedIdent = "expected ident";
constexpr const char* kExpectedValue = "expected value";
constexpr const char* kInvalidEscape = "invalid escape";
constexpr const char* kInvalidNumber = "invalid number";
constexpr const char* kNumberOutOfRange = "number out of range";
constexpr const char* kInvalidCodePoint = "invalid unicode code point";
constexpr const char* kControlCharacter = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr const char* kKeyMustBeString = "key must be a string";
constexpr const char* kTrailingComma = "trailing comma";
constexpr const char* kTrailingCharacters = "trailing characters";
constexpr const char* kRecursionLimit = "recursion limit exceeded";

// These complete "invalid type: ..., expected ..." in invalid_type, so they are worded as the tail
// of that sentence.
constexpr const char* kExpectString = "a string";
constexpr const char* kExpectF64 = "f64";
constexpr const char* kExpectI32 = "i32";

// Bytes that end the plain run of a string: the quote, the backslash and
// the control characters.
constexpr auto kStringStop = [] {
  // Bytes from 0x80 up are not stops, so multi-byte text passes through in bulk; parse_string
  // checks its UTF-8 afterwards. The table must be indexed with an unsigned char, as a negative
  // char would fall outside it.
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  t['"'] = true;
  t['\\'] = true;
  return t;
}();

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// The digit's value, or -1 for a byte that is not a hex digit in either case.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of the four hex digits at `p`; none when one is not a hex digit.
std::optional<std::uint32_t> hex4(const char* p) {
  std::uint32_t value = 0;
  for (int k = 0; k < 4; ++k) {
    const int h = hex_value(p[k]);
    if (h < 0) return std::nullopt;
    value = value * 16 + static_cast<std::uint32_t>(h);
  }
  return value;
}

// A number as it was read: an integer that fits 64 bits stays an integer.
struct Number {
  // The kind says which one of the three values below is meaningful; the others stay zero. It has
  // no default, so whoever fills a Number must set it. parse_number gives Signed to negative
  // integers only, so zero and above are Unsigned.
  enum class Kind { Unsigned, Signed, Float } kind;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

// A string shown in an error the way a debugging print shows it: quoted,
// with quote, backslash, control and invisible characters escaped.
std::string quoted_for_message(std::string_view s) {
  std::string out = "\"";
  for (size_t k = 0; k < s.size();) {
    char32_t cp;
    // The length decides how far the loop moves, so a multi-byte character is either copied whole
    // or escaped once.
    size_t len = decode_utf8_at(s, k, cp);
    switch (cp) {
      case 0: out += "\\0"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default: {
        bool plain = cp >= 0x20 && cp < 0x7F;
        if (!plain && cp >= 0x80) {
          const utf8proc_property_t* prop = utf8proc_get_property(static_cast<utf8proc_int32_t>(cp));
          switch (prop->category) {
            case UTF8PROC_CATEGORY_CC:
            case UTF8PROC_CATEGORY_CF:
            case UTF8PROC_CATEGORY_CS:
            case UTF8PROC_CATEGORY_CO:
            case UTF8PROC_CATEGORY_CN:
            case UTF8PROC_CATEGORY_ZL:
            case UTF8PROC_CATEGORY_ZP:
            case UTF8PROC_CATEGORY_ZS: plain = false; break;
            default: plain = prop->boundclass != UTF8PROC_BOUNDCLASS_EXTEND;
          }
        }
        if (plain)
          out.append(s.data() + k, len);
        else
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
      }
    }
    k += len;
  }
  out += '"';
  return out;
}

std::string describe(const Number& n) {
  switch (n.kind) {
    case Number::Kind::Unsigned: return fmt::format("integer `{}`", n.u);
    case Number::Kind::Signed: return fmt::format("integer `{}`", n.i);
    case Number::Kind::Float: {
      std::string t = text_float(n.f);
      // text_float drops the fraction of whole values, so 100.0 arrives as "100". The ".0" is put
      // back to keep the message from looking like an integer; negative zero becomes "-0.0".
      if (t.find('.') == std::string::npos) t += ".0";
      return fmt::format("floating point `{}`", t);
    }
  }
  return {};
}

class Reader {
 public:
  explicit Reader(std::string_view text) : p_(text.data()), n_(text.size()) {}

  template <typename J>
  J read_document() {
    J v = parse_value<J>();
    // Runs after the value so that "1 2" is refused rather than read as 1.
    end();
    return v;
  }

  void read_record_document(const JsonRecord& record) {
    parse_record(record);
    end();
  }

  // The bounds of the first member `name` of a top-level object, or of the
  // element `index` of a top-level array; the whole document is checked by
  // the grammar, and no value is built.
  std::optional<std::pair<size_t, size_t>> item_bounds(std::string_view name, size_t index) {
    std::optional<std::pair<size_t, size_t>> found;
    auto skip = [&](bool wanted) {
      peek_ws();
      const size_t start = i_;
      ignore_value();
      if (wanted && !found) found.emplace(start, i_);
    };
    const int c = peek_ws();
    if (c == '{') {
      ++i_;
      bool first = true;
      std::string key;
      while (next_key(first, key)) {
        parse_colon();
        skip(key == name);
      }
      end_object();
    } else if (c == '[') {
      ++i_;
      bool first = true;
      for (size_t k = 0; next_element(first); ++k) skip(k == index);
      end_list();
    } else {
      ignore_value();
    }
    end();
    return found;
  }

 private:
  // ---- positions and failures -------------------------------------------

  [[noreturn]] void fail_at(const std::string& message, size_t index) const {
    const char* begin = p_;
    size_t line = 1;
    size_t start_of_line = 0;
    for (const char* q = begin; q < begin + index;) {
      const void* nl = std::memchr(q, '\n', static_cast<size_t>(begin + index - q));
      if (!nl) break;
      ++line;
      q = static_cast<const char*>(nl) + 1;
      start_of_line = static_cast<size_t>(q - begin);
    }
    throw JsonReadError(fmt::format("{} at line {} column {}", message, line, index - start_of_line));
  }
  // At the current index: for failures found after a token was consumed.
  [[noreturn]] void error(const std::string& message) const { fail_at(message, i_); }
  // One past the byte being looked at: for failures at that byte.
  [[noreturn]] void peek_error(const std::string& message) const { fail_at(message, i_ < n_ ? i_ + 1 : n_); }

  // ---- bytes ---------------------------------------------------------------

  // Skips JSON white space; the next byte, or -1 at the end.
  int peek_ws() {
    while (i_ < n_) {
      char c = p_[i_];
      // The cast keeps byte values in 0 to 255; a raw 0xFF in a signed char would otherwise equal
      // the -1 that means the end.
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
      ++i_;
    }
    return -1;
  }
  // Unlike peek_ws this skips nothing, which matters inside a number, where white space ends the
  // token. The end reads as 0, which matches no character the callers test for.
  int peek_or_null() const { return i_ < n_ ? static_cast<unsigned char>(p_[i_]) : 0; }

  void enter_nesting() {
    // Called before the bracket is consumed, so the error points at the bracket itself: 128
    // opening brackets in a row fail at column 128. The limit also bounds the recursion between
    // parse_value and the container methods.
    if (--depth_left_ == 0) peek_error(kRecursionLimit);
  }
  void leave_nesting() { ++depth_left_; }

  // The caller has consumed the first letter. What follows the word is not looked at: in "nullx"
  // the x is left for the enclosing container or end() to refuse. A wrong letter is consumed
  // first, so error() gives that letter's own column.
  void parse_ident(const char* rest) {
    for (const char* e = rest; *e; ++e) {
      if (i_ >= n_) error(kEofValue);
      if (p_[i_++] != *e) error(kExpectedIdent);
    }
  }

  // ---- numbers ---------------------------------------------------------------

  // At the first digit (a leading "-" already consumed).
  Number parse_number(bool positive) {
    // The minus sign lies before start, so to_double sees digits only and the sign is applied at
    // the end.
    const size_t start = i_;
    if (i_ >= n_) error(kEofValue);
    const char first = p_[i_++];
    std::uint64_t significand = 0;
    bool too_long = false;
    if (first == '0') {
      // A leading zero must stand alone: "01" fails at column 2, the second digit.
      if (is_digit(peek_or_null())) peek_error(kInvalidNumber);
    } else if (first >= '1' && first <= '9') {
      significand = static_cast<std::uint64_t>(first - '0');
      while (i_ < n_ && is_digit(p_[i_])) {
        auto digit = static_cast<std::uint64_t>(p_[i_] - '0');
        // Tests the next step before taking it, so the sum never wraps. With significand
        // 1844674407370955161 a digit 5 still fits, giving the 64-bit maximum
        // 18446744073709551615, while a digit 6 sets too_long. The remaining digits are still
        // consumed, and the value is then read again from the text as a double.
        if (!too_long && significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) too_long = true;
        if (!too_long) significand = significand * 10 + digit;
        ++i_;
      }
    } else {
      error(kInvalidNumber);
    }
    bool is_float = too_long;
    if (i_ < n_ && p_[i_] == '.') {
      ++i_;
      size_t digits = 0;
      while (i_ < n_ && is_digit(p_[i_])) ++i_, ++digits;
      // At least one digit must follow the point. "1." fails as an end of input, "1.x" as an
      // invalid number at the x.
      if (!digits) peek_error(i_ < n_ ? kInvalidNumber : kEofValue);
      is_float = true;
    }
    if (i_ < n_ && (p_[i_] == 'e' || p_[i_] == 'E')) {
      ++i_;
      if (i_ < n_ && (p_[i_] == '+' || p_[i_] == '-')) ++i_;
      if (i_ >= n_) error(kEofValue);
      // The byte is consumed before it is judged, so error() points at it: "1ex" fails at column
      // 3.
      if (!is_digit(p_[i_++])) error(kInvalidNumber);
      while (i_ < n_ && is_digit(p_[i_])) ++i_;
      is_float = true;
    }
    Number n;
    if (!is_float) {
      if (positive) {
        n.kind = Number::Kind::Unsigned;
        n.u = significand;
        return n;
      }
      // -0 and magnitudes beyond the signed range are floats.
      if (significand != 0 && significand <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
        n.kind = Number::Kind::Signed;
        // Negating in unsigned arithmetic avoids signed overflow for the lowest value: for
        // 9223372036854775808 the subtraction gives the same bit pattern, which converts to the
        // smallest int64.
        n.i = static_cast<std::int64_t>(0 - significand);
        return n;
      }
    }
    n.kind = Number::Kind::Float;
    n.f = to_double(start, i_);
    // Also turns the 0.0 read for "-0" into negative zero, which an integer could not hold.
    if (!positive) n.f = -n.f;
    return n;
  }

  // The correctly rounded value of the digits in [start, end), which the
  // grammar above has checked; too large for a double is an error, too
  // small becomes zero.
  double to_double(size_t start, size_t end) const {
    const auto v = decimal_to_double(std::string_view(p_ + start, end - start));
    if (!v) error(kInvalidNumber);
    if (std::isinf(*v)) error(kNumberOutOfRange);
    return *v;
  }

  template <typename J>
  static J number_value(const Number& n) {
    switch (n.kind) {
      case Number::Kind::Unsigned: return J(n.u);
      case Number::Kind::Signed: return J(n.i);
      case Number::Kind::Float: break;
    }
    return J(n.f);
  }

  // ---- strings ---------------------------------------------------------------

  // Just past the opening quote; leaves the index past the closing one.
  void parse_string(std::string& out) {
    // Marks the start of a run of plain bytes, which is copied in one append when a quote or a
    // backslash ends it. The text is added to `out` without clearing it, so a reused buffer must
    // be emptied by the caller, as next_key does.
    size_t start = i_;
    for (;;) {
      while (i_ < n_ && !kStringStop[static_cast<unsigned char>(p_[i_])]) ++i_;
      if (i_ == n_) error(kEofString);
      const char c = p_[i_];
      if (c == '"') {
        out.append(p_ + start, i_ - start);
        ++i_;
        break;
      }
      if (c == '\\') {
        out.append(p_ + start, i_ - start);
        ++i_;
        parse_escape(out);
        // The next run starts after the whole escape, so the escape's own characters are never
        // copied.
        start = i_;
        continue;
      }
      // Steps over the control character first, so that error() reports its own column.
      ++i_;
      error(kControlCharacter);
    }
    // Escapes always give well-formed text; only raw bytes can be bad.
    if (!is_valid_utf8(out)) error(kInvalidCodePoint);
  }

  void parse_escape(std::string& out) {
    if (i_ >= n_) error(kEofString);
    switch (p_[i_++]) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': parse_unicode_escape(out); break;
      default: error(kInvalidEscape);
    }
  }

  std::uint32_t decode_hex_escape() {
    if (n_ - i_ < 4) {
      i_ = n_;
      error(kEofString);
    }
    const std::optional<std::uint32_t> value = hex4(p_ + i_);
    i_ += 4;
    if (!value) error(kInvalidEscape);
    return *value;
  }

  // After "\u". A surrogate pair gives its one character; a surrogate that
  // is not half of a pair gives U+FFFD, as a JavaScript string that holds
  // one is valid JSON text. What follows a lone leading half is read as it
  // stands, so "\ud800\ud800\udc00" is U+FFFD then U+10000.
  void parse_unicode_escape(std::string& out) {
    const std::uint32_t unit = decode_hex_escape();
    if (unit < 0xD800 || unit > 0xDFFF) {
      append_utf8(out, unit);
      return;
    }
    std::uint32_t low = 0;
    if (unit <= 0xDBFF && trailing_surrogate_follows(low)) {
      i_ += 6;
      append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
      return;
    }
    append_utf8(out, 0xFFFD);
  }

  // Whether "\u" and the hex digits of a trailing surrogate come next; the
  // index does not move.
  bool trailing_surrogate_follows(std::uint32_t& low) const {
    if (n_ - i_ < 6 || p_[i_] != '\\' || p_[i_ + 1] != 'u') return false;
    const std::optional<std::uint32_t> value = hex4(p_ + i_ + 2);
    if (!value) return false;
    low = *value;
    return low >= 0xDC00 && low <= 0xDFFF;
  }

  // ---- values ----------------------------------------------------------------

  template <typename J>
  J parse_value() {
    // The first byte alone decides the kind of value. Letters, minus and quote are consumed here
    // because their methods start after them; digits and brackets are left for theirs to consume.
    const int c = peek_ws();
    switch (c) {
      // peek_error does not return, so this case does not fall into the next.
      case -1: peek_error(kEofValue);
      case 'n': ++i_; parse_ident("ull"); return J(nullptr);
      case 't': ++i_; parse_ident("rue"); return J(true);
      case 'f': ++i_; parse_ident("alse"); return J(false);
      case '-': ++i_; return number_value<J>(parse_number(false));
      case '"': {
        ++i_;
        std::string s;
        parse_string(s);
        return J(std::move(s));
      }
      case '[': return parse_array<J>();
      case '{': return parse_object<J>();
      default:
        if (is_digit(c)) return number_value<J>(parse_number(true));
        peek_error(kExpectedValue);
    }
  }

  // Whether another element follows in a list; consumes the separating comma.
  bool next_element(bool& first) {
    int c = peek_ws();
    if (c < 0) peek_error(kEofList);
    // The bracket is left in place, so that end_list, or record_error on a wrong length, can
    // consume it.
    if (c == ']') return false;
    if (first) {
      first = false;
      return true;
    }
    if (c != ',') peek_error(kExpectedListCommaOrEnd);
    ++i_;
    // Looks past the comma so that "[1,]" is refused at the bracket as a trailing comma. On
    // success the cursor stands on the first byte of the next element.
    c = peek_ws();
    if (c == ']') peek_error(kTrailingComma);
    if (c < 0) peek_error(kEofValue);
    return true;
  }

  // Reads the next key of an object into `key`; false at its closing brace.
  bool next_key(bool& first, std::string& key) {
    int c = peek_ws();
    if (c == '}') return false;
    // A comma counts as a separator only after a first member. In "{,}" it goes to the branch
    // below and is then refused as a key that is not a string.
    if (c == ',' && !first) {
      ++i_;
      c = peek_ws();
    } else if (c >= 0) {
      if (!first) peek_error(kExpectedObjectCommaOrEnd);
      first = false;
    } else {
      peek_error(kEofObject);
    }
    if (c == '"') {
      ++i_;
      // The same buffer serves every key of the object, and parse_string only appends.
      key.clear();
      parse_string(key);
      return true;
    }
    if (c == '}') peek_error(kTrailingComma);
    if (c >= 0) peek_error(kKeyMustBeString);
    peek_error(kEofValue);
  }

  void parse_colon() {
    int c = peek_ws();
    if (c == ':') {
      ++i_;
      return;
    }
    peek_error(c < 0 ? kEofObject : kExpectedColon);
  }

  void end_list() {
    int c = peek_ws();
    if (c == ']') {
      ++i_;
      return;
    }
    // parse_array arrives here on the closing bracket. This branch serves parse_record_array,
    // which stops after its last field: for two fields, "[1,2,3]" gives "trailing characters" at
    // column 6, the 3.
    if (c == ',') {
      ++i_;
      peek_error(peek_ws() == ']' ? kTrailingComma : kTrailingCharacters);
    }
    peek_error(c < 0 ? kEofList : kTrailingCharacters);
  }

  void end_object() {
    int c = peek_ws();
    if (c == '}') {
      ++i_;
      return;
    }
    peek_error(c == ',' ? kTrailingComma : c < 0 ? kEofObject : kTrailingCharacters);
  }

  template <typename J>
  J parse_array() {
    // Must come before the bracket is consumed, because its error points at the bracket.
    enter_nesting();
    ++i_;
    J array = J::array();
    bool first = true;
    while (next_element(first)) array.push_back(parse_value<J>());
    leave_nesting();
    end_list();
    return array;
  }

  template <typename J>
  J parse_object() {
    enter_nesting();
    ++i_;
    J object = J::object();
    bool first = true;
    std::string key;
    while (next_key(first, key)) {
      parse_colon();
      // Assignment makes a repeated key take its last value. In an ordered object the key keeps
      // the place where it first appeared.
      object[key] = parse_value<J>();
    }
    leave_nesting();
    end_object();
    return object;
  }

  // Skips one value of any depth without building it (an unknown member of
  // a record): syntax is checked, nesting is not limited, and the stack of
  // open brackets lives in a string rather than in recursion.
  void ignore_value() {
    // The innermost open container is kept in `enclosing` and only the outer ones in this string.
    // In [1,{"a":2}] the string is empty while 1 is read, holds "[" while 2 is read, and is
    // emptied again when "}" makes the list innermost.
    std::string open;  // the enclosing brackets, innermost last
    int enclosing = 0;
    for (;;) {
      const int c = peek_ws();
      int frame = 0;
      switch (c) {
        case -1: peek_error(kEofValue);
        case 'n': ++i_; parse_ident("ull"); break;
        case 't': ++i_; parse_ident("rue"); break;
        case 'f': ++i_; parse_ident("alse"); break;
        case '-': ++i_; ignore_number(); break;
        case '"': ++i_; ignore_string(); break;
        case '[':
        case '{':
          if (enclosing) open += static_cast<char>(enclosing);
          enclosing = 0;
          ++i_;
          frame = c;
          break;
        default:
          if (!is_digit(c)) peek_error(kExpectedValue);
          ignore_number();
      }
      // False directly after an opening bracket, where a comma may not stand; true once a value
      // has been completed in the container.
      bool accept_comma;
      if (frame) {
        accept_comma = false;
      } else if (enclosing) {
        accept_comma = true;
        frame = enclosing;
        enclosing = 0;
      } else if (!open.empty()) {
        accept_comma = true;
        frame = open.back();
        open.pop_back();
      } else {
        // A scalar with nothing open around it is the whole value.
        return;
      }
      // Consumes every bracket that closes here, so a run such as "]]}" is handled in one go. It
      // ends at a comma, at the first item of a new container, or by returning when the outermost
      // container closes.
      for (;;) {
        const int d = peek_ws();
        if (d == ',' && accept_comma) {
          ++i_;
          break;
        }
        const bool closes = (d == ']' && frame == '[') || (d == '}' && frame == '{');
        if (!closes) {
          if (d < 0) peek_error(frame == '[' ? kEofList : kEofObject);
          if (accept_comma) peek_error(frame == '[' ? kExpectedListCommaOrEnd : kExpectedObjectCommaOrEnd);
          // The container has just been opened and is not empty, so its first item is read next
          // without a comma.
          break;
        }
        ++i_;
        if (open.empty()) return;
        frame = open.back();
        open.pop_back();
        accept_comma = true;
      }
      // An object needs its key and colon read before the outer loop can skip the member's value.
      // This applies both after "{" and after a comma.
      if (frame == '{') {
        int d = peek_ws();
        if (d != '"') peek_error(d < 0 ? kEofObject : kKeyMustBeString);
        ++i_;
        ignore_string();
        d = peek_ws();
        if (d != ':') peek_error(d < 0 ? kEofObject : kExpectedColon);
        ++i_;
      }
      if (enclosing) open += static_cast<char>(enclosing);
      enclosing = frame;
    }
  }

  // A skipped number is checked for its form only, never converted.
  void ignore_number() {
    // The caller has consumed any minus sign. As nothing is converted, 1e999 passes here although
    // parse_number refuses it as out of range.
    const int first = i_ < n_ ? static_cast<unsigned char>(p_[i_++]) : 0;
    if (first == '0') {
      if (is_digit(peek_or_null())) peek_error(kInvalidNumber);
    } else if (first >= '1' && first <= '9') {
      while (is_digit(peek_or_null())) ++i_;
    } else {
      error(kInvalidNumber);
    }
    if (peek_or_null() == '.') {
      ++i_;
      if (!is_digit(peek_or_null())) peek_error(kInvalidNumber);
      while (is_digit(peek_or_null())) ++i_;
    }
    if (peek_or_null() == 'e' || peek_or_null() == 'E') {
      ++i_;
      if (peek_or_null() == '+' || peek_or_null() == '-') ++i_;
      const int d = i_ < n_ ? static_cast<unsigned char>(p_[i_++]) : 0;
      if (!is_digit(d)) error(kInvalidNumber);
      while (is_digit(peek_or_null())) ++i_;
    }
  }

  void ignore_string() {
    for (;;) {
      while (i_ < n_ && !kStringStop[static_cast<unsigned char>(p_[i_])]) ++i_;
      if (i_ == n_) error(kEofString);
      const char c = p_[i_];
      if (c == '"') {
        ++i_;
        return;
      }
      if (c != '\\') error(kControlCharacter);
      ++i_;
      if (i_ >= n_) error(kEofString);
      switch (p_[i_++]) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
        case 'u': decode_hex_escape(); break;
        default: error(kInvalidEscape);
      }
    }
  }

  // ---- typed records ---------------------------------------------------------

  // A value that does not have the expected type: read it to name it, then
  // fail just past it.
  [[noreturn]] void invalid_type(std::string_view expected) {
    // The cursor must already be on the value's first byte. Scalars are parsed in full so the
    // message can show them, and a syntax error inside one is reported instead of the type error.
    std::string found;
    switch (peek_or_null()) {
      case 'n': ++i_; parse_ident("ull"); found = "null"; break;
      case 't': ++i_; parse_ident("rue"); found = "boolean `true`"; break;
      case 'f': ++i_; parse_ident("alse"); found = "boolean `false`"; break;
      case '-': ++i_; found = describe(parse_number(false)); break;
      case '"': {
        ++i_;
        std::string s;
        parse_string(s);
        found = "string " + quoted_for_message(s);
        break;
      }
      // For a list or an object nothing is consumed, so the position stays where the bracket
      // begins.
      case '[': found = "sequence"; break;
      case '{': found = "map"; break;
      default:
        if (!is_digit(peek_or_null())) peek_error(kExpectedValue);
        found = describe(parse_number(true));
    }
    error(fmt::format("invalid type: {}, expected {}", found, expected));
  }

  std::string read_string_member() {
    const int c = peek_ws();
    if (c < 0) peek_error(kEofValue);
    if (c != '"') invalid_type(kExpectString);
    ++i_;
    std::string s;
    parse_string(s);
    return s;
  }

  // An optional field: any value, null meaning absent.
  std::optional<Json> read_optional_member() {
    // Only null can begin with "n", so the one letter settles the choice and parse_ident refuses
    // anything else. An explicit null therefore clears the target, while an absent member leaves
    // it untouched.
    if (peek_ws() == 'n') {
      ++i_;
      parse_ident("ull");
      return std::nullopt;
    }
    return parse_value<Json>();
  }

  // A failure of the record itself (a missing or repeated member, a wrong
  // number of elements) is reported once its closing bracket has been passed.
  [[noreturn]] void record_error(const std::string& message, char closing) {
    // The bracket is passed only when it comes next. For "{}" a missing field is thus reported at
    // column 2; in {"a":1,"a":2} a colon follows the repeated key, so the error stays at column
    // 10, just after that key.
    if (peek_ws() == closing) ++i_;
    error(message);
  }

  // A number where the field wants one, or the error naming what stands there.
  Number read_number_member(const char* expected) {
    const int c = peek_ws();
    if (c < 0) peek_error(kEofValue);
    if (c == '-') {
      ++i_;
      return parse_number(false);
    }
    if (!is_digit(c)) invalid_type(expected);
    return parse_number(true);
  }

  double read_f64_member() {
    const Number n = read_number_member(kExpectF64);
    switch (n.kind) {
      // Integers are accepted for a double field, but beyond 2^53 not each one has its own double,
      // so large values may be rounded.
      case Number::Kind::Unsigned: return static_cast<double>(n.u);
      case Number::Kind::Signed: return static_cast<double>(n.i);
      case Number::Kind::Float: break;
    }
    return n.f;
  }

  std::int32_t read_i32_member() {
    const Number n = read_number_member(kExpectI32);
    switch (n.kind) {
      case Number::Kind::Unsigned:
        // Compared as unsigned, so 2147483648 and above are refused before the cast could change
        // them.
        if (n.u > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
          error(fmt::format("invalid value: integer `{}`, expected i32", n.u));
        return static_cast<std::int32_t>(n.u);
      case Number::Kind::Signed:
        if (n.i < std::numeric_limits<std::int32_t>::min() || n.i > std::numeric_limits<std::int32_t>::max())
          error(fmt::format("invalid value: integer `{}`, expected i32", n.i));
        return static_cast<std::int32_t>(n.i);
      case Number::Kind::Float: break;
    }
    // Anything written with a point or an exponent is refused even when whole: 1.0 is a floating
    // point value here, and so is -0.
    error(fmt::format("invalid type: {}, expected i32", describe(n)));
  }

  void read_field(const JsonRecordField& field) {
    // One overload for each pointer type of JsonRecordField::Target; a type added to the variant
    // needs one here, or the visit will not compile. Each target is written as soon as its value
    // is read, so when a later field fails the earlier targets have already changed.
    struct Into {
      Reader& r;
      void operator()(double* v) const { *v = r.read_f64_member(); }
      void operator()(std::int32_t* v) const { *v = r.read_i32_member(); }
      void operator()(std::string* v) const { *v = r.read_string_member(); }
      void operator()(std::optional<Json>* v) const { *v = r.read_optional_member(); }
    };
    std::visit(Into{*this}, field.target);
  }

  static bool is_optional(const JsonRecordField& field) {
    return std::holds_alternative<std::optional<Json>*>(field.target);
  }

  void skip_ignored(const JsonRecord& record) {
    // The limited path builds the value and discards it, so it also applies parse_value's other
    // checks, such as the range of numbers.
    if (record.ignored_values_are_nesting_limited)
      (void)parse_value<Json>();
    else
      ignore_value();
  }

  void parse_record(const JsonRecord& record) {
    const int c = peek_ws();
    if (c < 0) peek_error(kEofValue);
    // The brackets are left for the two methods below, which check the nesting first. A record
    // counts as one level itself.
    if (c == '{') return parse_record_object(record);
    if (c == '[') return parse_record_array(record);
    invalid_type(fmt::format("struct {}", record.name));
  }

  void parse_record_object(const JsonRecord& record) {
    enter_nesting();
    ++i_;
    std::uint64_t seen = 0;  // bit k: field k has been read
    bool first = true;
    std::string key;
    while (next_key(first, key)) {
      // Names are matched by a linear search; k equal to the number of fields means the member is
      // unknown.
      size_t k = 0;
      while (k < record.fields.size() && record.fields[k].name != key) ++k;
      if (k == record.fields.size()) {
        parse_colon();
        skip_ignored(record);
        continue;
      }
      // The shift is defined only for k below 64, which read_json_record guarantees by refusing
      // larger records.
      const std::uint64_t bit = std::uint64_t{1} << k;
      if (seen & bit) record_error(fmt::format("duplicate field `{}`", record.fields[k].name), '}');
      seen |= bit;
      parse_colon();
      read_field(record.fields[k]);
    }
    // Checked while the closing brace is still unread, because record_error passes it. Fields are
    // tried in declared order, so the first missing one is named.
    for (size_t k = 0; k < record.fields.size(); ++k)
      if (!(seen & (std::uint64_t{1} << k)) && !is_optional(record.fields[k]))
        record_error(fmt::format("missing field `{}`", record.fields[k].name), '}');
    leave_nesting();
    end_object();
  }

  void parse_record_array(const JsonRecord& record) {
    enter_nesting();
    ++i_;
    const size_t expected = record.fields.size();
    // Takes the number of elements found. next_element has stopped on the closing bracket by then,
    // so record_error reports just past it.
    auto wrong_length = [&](size_t length) {
      record_error(
          fmt::format("invalid length {}, expected struct {} with {} elements", length, record.name, expected), ']');
    };
    bool first = true;
    for (size_t k = 0; k < expected; ++k) {
      // Every position must be present, optional fields included; in an array an optional value is
      // left out by writing null.
      if (!next_element(first)) wrong_length(k);
      read_field(record.fields[k]);
    }
    if (record.extra_elements_are_a_length_error) {
      // The extra elements are read to the end so that the message can give the true length.
      // Without the flag this is skipped and end_list refuses the first extra element.
      size_t length = expected;
      while (next_element(first)) {
        skip_ignored(record);
        ++length;
      }
      if (length != expected) wrong_length(length);
    }
    leave_nesting();
    end_list();
  }

  void end() {
    if (peek_ws() >= 0) peek_error(kTrailingCharacters);
  }

  // The text is borrowed, not copied, and is not assumed to end in a zero byte, so each read is
  // bounded by n_. The cursor i_ stays within 0 to n_.
  const char* p_;
  size_t n_;
  size_t i_ = 0;
  int depth_left_ = kDepthLimit;
};

}  // namespace

Json read_json(std::string_view text) { return Reader(text).read_document<Json>(); }

std::optional<std::string_view> json_item_text(std::string_view text, std::string_view name, std::size_t index) {
  try {
    const auto bounds = Reader(text).item_bounds(name, index);
    if (!bounds) return std::nullopt;
    return text.substr(bounds->first, bounds->second - bounds->first);
  } catch (const JsonReadError&) {
    return std::nullopt;
  }
}

void read_json_record(std::string_view text, const JsonRecord& record) {
  // One bit per field is kept in a 64-bit mask while an object is read. Too many fields is a
  // mistake of the caller rather than of the text, hence a different exception from JsonReadError.
  if (record.fields.size() > 64) throw std::invalid_argument("a JSON record has at most 64 fields");
  Reader(text).read_record_document(record);
}

}  // namespace pellonex
