#include "support/numbers.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace pellonex {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != b[i]) return false;
  }
  return true;
}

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
    if constexpr (std::is_unsigned_v<T>) {
      return std::nullopt;
    } else {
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

// The power of ten of the first non-zero digit of a grammar-checked decimal
// text ("123.4e5" gives 7, "0.005" gives -3), saturated far beyond the range
// of a double. Only its sign matters to the caller.
std::int64_t decimal_magnitude(std::string_view body) {
  constexpr std::int64_t kLimit = 1'000'000'000;
  size_t i = 0, n = body.size();
  std::int64_t integer_digits = 0, leading_fraction_zeros = 0;
  bool significant = false;
  for (; i < n && body[i] >= '0' && body[i] <= '9'; ++i) {
    if (body[i] != '0') significant = true;
    if (significant && integer_digits < kLimit) ++integer_digits;
  }
  if (i < n && body[i] == '.') {
    for (++i; i < n && body[i] >= '0' && body[i] <= '9'; ++i) {
      if (significant) continue;
      if (body[i] != '0')
        significant = true;
      else if (leading_fraction_zeros < kLimit)
        ++leading_fraction_zeros;
    }
  }
  std::int64_t exponent = 0;
  if (i < n && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    bool negative = i < n && body[i] == '-';
    if (i < n && (body[i] == '+' || body[i] == '-')) ++i;
    for (; i < n; ++i)
      if (exponent < kLimit) exponent = exponent * 10 + (body[i] - '0');
    if (negative) exponent = -exponent;
  }
  if (!significant) return -kLimit;  // all zeros: the value is zero
  const std::int64_t first = integer_digits > 0 ? integer_digits - 1 : -(leading_fraction_zeros + 1);
  return first + exponent;
}

}  // namespace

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
  double v = 0;
  auto r = std::from_chars(body.data(), body.data() + n, v);
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars leaves v untouched on overflow or underflow: decide which
    // from the decimal exponent of the first significant digit, since the
    // exponent's sign alone misleads ("1000...0e-10", "0.000...01").
    v = decimal_magnitude(body) < 0 ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (r.ec != std::errc() || r.ptr != body.data() + n) {
    return std::nullopt;
  }
  return negative ? -v : v;
}

std::optional<std::uint64_t> parse_u64(std::string_view t) { return parse_integer<std::uint64_t>(t); }
std::optional<std::uint32_t> parse_u32(std::string_view t) { return parse_integer<std::uint32_t>(t); }
std::optional<std::int32_t> parse_i32(std::string_view t) { return parse_integer<std::int32_t>(t); }

double round_to(double value, double factor) { return std::round(value * factor) / factor; }

}  // namespace pellonex
