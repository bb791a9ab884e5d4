// Number readers for text (table cells, CSV fields, settings). The whole
// string must be consumed; no white space is skipped.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace pellonex {

// A decimal float as a strict float parser reads it: optional sign ("+"
// too), digits with an optional fraction and exponent, ".5" and "5." too,
// "inf"/"infinity"/"nan" in any case. Out of range gives +-inf or +-0.
std::optional<double> parse_f64(std::string_view text);

// The correctly rounded double of a decimal as fast_float reads it, in the
// "C" locale's form on every platform: an optional "-" (no "+"), digits with
// an optional fraction and exponent (".5" and "5." too), or "inf",
// "infinity", "nan" and "nan(...)" in any case. Too large for a double gives
// +-inf, too small +-0. Nothing when the text is not entirely such a number.
std::optional<double> decimal_to_double(std::string_view digits);

// Optional "+" (and "-" for the signed forms), then one or more digits.
std::optional<std::uint64_t> parse_u64(std::string_view text);
std::optional<std::uint32_t> parse_u32(std::string_view text);
std::optional<std::int32_t> parse_i32(std::string_view text);

// round(x * factor) / factor, halves away from zero, evaluated as written.
double round_to(double value, double factor);
inline double round1(double v) { return round_to(v, 10.0); }
inline double round2(double v) { return round_to(v, 100.0); }
inline double round3(double v) { return round_to(v, 1000.0); }
inline double round4(double v) { return round_to(v, 10000.0); }

}  // namespace pellonex
