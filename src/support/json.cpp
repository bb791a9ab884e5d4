/*
 * Turns JSON values and single doubles into text, appending to a string owned by the caller. The
 * dump functions differ only in the indent they pass to one recursive writer, which hands strings
 * and floats to the append functions also open to other callers. Both float writers deal with
 * non-finite values, the sign and zero first, because the digit extraction they share takes only
 * finite, non-zero input. They then lay out the same digits by different rules.
 */
#include "support/json.h"

#include "support/text.h"

#include <fmt/compile.h>
#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstring>

namespace pellonex {
namespace {

// The shortest round-trip digits of a finite, non-zero |value| and the
// decimal exponent of the first digit: value = 0.d1d2d3... * 10^(exp+1).
struct Decimal {
  // Not null-terminated: only the first count bytes are set. A double needs at most 17 significant
  // digits, so 32 leave room.
  char digits[32];
  int count = 0;
  int exponent = 0;  // exponent of the first digit in scientific notation
};

// The digits come from fmt's "{}", the shortest that read back as the same
// double, laid out in fixed or exponent form as fmt chooses; only the
// digits and the exponent are kept. (std::to_chars gives the same digits,
// but Apple's libc++ has it for doubles only from macOS 13.3.)
Decimal shortest_decimal(double value) {
  char buf[64];
  // The sign is dropped here, so callers write it themselves. The returned out marks the end of
  // the text, as no terminator is added.
  const char* const end = fmt::format_to_n(buf, sizeof buf, FMT_COMPILE("{}"), std::fabs(value)).out;
  Decimal d;
  int seen = 0;           // digits of the mantissa, leading zeros included
  int leading_zeros = 0;  // zeros before the first non-zero digit
  int int_digits = -1;    // digits before the decimal point, once it is seen
  const char* p = buf;
  for (; p < end && *p != 'e'; ++p) {
    if (*p == '.') {
      int_digits = seen;
      continue;
    }
    if (*p < '0' || *p > '9') continue;
    ++seen;
    if (d.count == 0 && *p == '0') {
      ++leading_zeros;
      continue;
    }
    if (d.count < static_cast<int>(sizeof d.digits)) d.digits[d.count++] = *p;
  }
  if (int_digits < 0) int_digits = seen;
  int exponent = 0;
  // std::from_chars rejects a leading plus, which would leave the exponent at 0, so "e+16" is read
  // from the 1.
  if (p < end) std::from_chars(p + 1 + (p + 1 < end && p[1] == '+'), end, exponent);
  // For "0.00012", int_digits is 1 and leading_zeros is 4, giving 1 - 1 - 4 = -4, as in 1.2e-4.
  // For "1.5e-07" it is 1 - 1 - 0 - 7 = -7.
  d.exponent = int_digits - 1 - leading_zeros + exponent;
  // Whole values come with their zeros written out ("1000000000000000").
  while (d.count > 1 && d.digits[d.count - 1] == '0') --d.count;
  return d;
}

// Writes the magnitude without an exponent. Digits "15" with exponent -3 give "0.", two zeros and
// "15": 0.0015.
void append_fixed(std::string& out, const Decimal& d, bool whole_suffix) {
  if (d.exponent < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-d.exponent - 1), '0');
    out.append(d.digits, d.count);
    return;
  }
  int int_digits = d.exponent + 1;
  // No fraction is left: "12" with exponent 3 has four integer digits, so two zeros are added,
  // giving "1200" or "1200.0".
  if (d.count <= int_digits) {
    out.append(d.digits, d.count);
    out.append(static_cast<size_t>(int_digits - d.count), '0');
    if (whole_suffix) out += ".0";
  } else {
    out.append(d.digits, int_digits);
    out += '.';
    out.append(d.digits + int_digits, d.count - int_digits);
  }
}

// An indent of 0 means compact output; otherwise it is the number of spaces per level. Members
// come out in the container's own iteration order, so one template serves both JSON types.
template <typename J>
void write_value(std::string& out, const J& v, int indent, int depth) {
  using nlohmann::detail::value_t;
  switch (v.type()) {
    case value_t::null:
    case value_t::discarded:
      out += "null";
      return;
    case value_t::boolean:
      out += v.template get<bool>() ? "true" : "false";
      return;
    case value_t::number_integer: {
      // The longest 64-bit integers, signed or unsigned, take 20 characters, so the conversion
      // cannot run out of room.
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, v.template get<std::int64_t>());
      out.append(buf, r.ptr);
      return;
    }
    case value_t::number_unsigned: {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, v.template get<std::uint64_t>());
      out.append(buf, r.ptr);
      return;
    }
    case value_t::number_float:
      append_json_float(out, v.template get<double>());
      return;
    case value_t::string:
      append_json_string(out, v.template get_ref<const std::string&>());
      return;
    case value_t::binary:
      // JSON has no binary form, so the bytes are dropped and null stands in their place.
      out += "null";
      return;
    case value_t::array: {
      if (v.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += ',';
        first = false;
        if (indent) {
          out += '\n';
          out.append(static_cast<size_t>(indent * (depth + 1)), ' ');
        }
        write_value(out, item, indent, depth + 1);
      }
      // The closing bracket lines up with the line that opened it, one level less than the
      // elements.
      if (indent) {
        out += '\n';
        out.append(static_cast<size_t>(indent * depth), ' ');
      }
      out += ']';
      return;
    }
    case value_t::object: {
      if (v.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        if (indent) {
          out += '\n';
          out.append(static_cast<size_t>(indent * (depth + 1)), ' ');
        }
        append_json_string(out, it.key());
        out += indent ? ": " : ":";
        write_value(out, it.value(), indent, depth + 1);
      }
      if (indent) {
        out += '\n';
        out.append(static_cast<size_t>(indent * depth), ' ');
      }
      out += '}';
      return;
    }
  }
}

}  // namespace

void append_json_float(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // signbit also catches negative zero, which a comparison with 0 would miss, so -0.0 is written
  // as "-0.0".
  if (std::signbit(value)) out += '-';
  // Zero must leave here: it has no non-zero digit, so digits[0] below would be unset.
  if (value == 0.0) {
    out += "0.0";
    return;
  }
  double mag = std::fabs(value);
  Decimal d = shortest_decimal(value);
  if (mag >= 1e16 || mag < 1e-5) {
    out += d.digits[0];
    if (d.count > 1) {
      out += '.';
      out.append(d.digits + 1, d.count - 1);
    }
    out += 'e';
    out += d.exponent < 0 ? '-' : '+';
    // The sign is already written, and to_string adds no padding, so 1.5e-7 ends in "e-7".
    out += std::to_string(std::abs(d.exponent));
    return;
  }
  append_fixed(out, d, true);
}

std::string text_float(double value) {
  std::string out;
  append_text_float(out, value);
  return out;
}

void append_text_float(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return;
  }
  if (std::signbit(value)) out += '-';
  if (value == 0.0) {
    out += '0';
    return;
  }
  // Large values are written out in full: 1e20 becomes "1" followed by 20 zeros.
  append_fixed(out, shortest_decimal(value), false);
}

void append_json_string(std::string& out, std::string_view text) {
  // Most texts are printable ASCII without a quote or backslash: copied as they are.
  bool plain = true;
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    // Bytes from 0x80 up leave the fast path only for the UTF-8 check; the loop below copies them
    // unescaped.
    if (u < 0x20 || u >= 0x80 || c == '"' || c == '\\') {
      plain = false;
      break;
    }
  }
  if (plain) {
    out += '"';
    out += text;
    out += '"';
    return;
  }
  // Declared outside the if because text may point into it until the last append.
  std::string repaired;
  if (!is_valid_utf8(text)) {
    repaired = utf8_lossy(text);
    text = repaired;
  }
  static const char* hex = "0123456789abcdef";
  out += '"';
  // Start of the bytes not yet copied. Each escape first flushes the run before it, then moves run
  // past the escaped byte.
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 0xF];
    }
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
}

std::string dump_compact(const Json& value) {
  std::string out;
  write_value(out, value, 0, 0);
  return out;
}
std::string dump_compact(const OrderedJson& value) {
  std::string out;
  write_value(out, value, 0, 0);
  return out;
}
std::string dump_pretty(const Json& value) {
  std::string out;
  write_value(out, value, 2, 0);
  return out;
}
std::string dump_pretty(const OrderedJson& value) {
  std::string out;
  write_value(out, value, 2, 0);
  return out;
}

}  // namespace pellonex
