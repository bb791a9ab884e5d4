#include "support/numbers.h"

#include <fast_float/fast_float.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace pellonex {
namespace {

// Only a is folded, and only its ASCII letters, so b must be given in lower case.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != b[i]) return false;
  }
  return true;
}

// The sign is taken off first because from_chars does not accept "+". Checking the digits by hand
// then refuses a second sign, as in "+-5", which from_chars would otherwise read as -5.
template <typename T>
std::optional<T> parse_integer(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  if (negative) {
    // An unsigned target refuses every minus sign, even in "-0".
    if constexpr (std::is_unsigned_v<T>) {
      return std::nullopt;
    } else {
      // The minus goes back in front of the digits before conversion, since the lowest value has
      // no positive twin: "-2147483648" fits 32 bits, while 2147483648 alone would be out of
      // range.
      std::string s = "-";
      s.append(text);
      T v{};
      auto r = std::from_chars(s.data(), s.data() + s.size(), v);
      if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
      return v;
    }
  }
  T v{};
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<double> decimal_to_double(std::string_view digits) {
  // fast_float rather than std::from_chars: libc++ (Apple's among them) has
  // no floating-point from_chars, and fast_float is what libstdc++'s is built
  // on, so both platforms read the same bits. Out of range it gives +inf or
  // +0; newer releases also say so in `ec`, older ones do not, and the value
  // is the same either way.
  double v = 0;
  const auto r = fast_float::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (r.ec != std::errc() && r.ec != std::errc::result_out_of_range) return std::nullopt;
  if (r.ptr != digits.data() + digits.size()) return std::nullopt;
  return v;
}

std::optional<double> parse_f64(std::string_view text) {
  bool negative = false;
  std::string_view body = text;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (body.empty()) return std::nullopt;
  if (iequals(body, "inf") || iequals(body, "infinity")) {
    double inf = std::numeric_limits<double>::infinity();
    return negative ? -inf : inf;
  }
  if (iequals(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
  // Grammar check: digits [. digits] [e [sign] digits], at least one digit in the mantissa.
  size_t i = 0, n = body.size(), mant = 0;
  while (i < n && body[i] >= '0' && body[i] <= '9') ++i, ++mant;
  if (i < n && body[i] == '.') {
    ++i;
    while (i < n && body[i] >= '0' && body[i] <= '9') ++i, ++mant;
  }
  if (mant == 0) return std::nullopt;
  if (i < n && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < n && (body[i] == '+' || body[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < n && body[i] >= '0' && body[i] <= '9') ++i, ++exp_digits;
    if (!exp_digits) return std::nullopt;
  }
  if (i != n) return std::nullopt;
  const auto v = decimal_to_double(body);
  if (!v) return std::nullopt;
  return negative ? -*v : *v;
}

std::optional<std::uint64_t> parse_u64(std::string_view t) { return parse_integer<std::uint64_t>(t); }
std::optional<std::uint32_t> parse_u32(std::string_view t) { return parse_integer<std::uint32_t>(t); }
std::optional<std::int32_t> parse_i32(std::string_view t) { return parse_integer<std::int32_t>(t); }

// round_to(0.125, 100) rounds 12.5 to 13 and gives 0.13. If value * factor overflows, the result
// is infinite.
double round_to(double value, double factor) { return std::round(value * factor) / factor; }

}  // namespace pellonex
