// JSON values and the server's one JSON writer.
//
// nlohmann's `json` is the value type for everything built dynamically (its
// objects keep keys in ascending byte order); `ordered_json` is used for
// records whose keys keep their declared order. nlohmann's dump() is never
// used for output: it writes 1e15 as "1e+15" and 1e-5 as "1e-05" where the
// layout below gives "1000000000000000.0" and "0.00001", and its digits are
// not always the shortest that read back, so every protocol line, tool text
// and report-folder file goes through here.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace pellonex {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Floats in JSON: shortest round-trip digits, "100.0" for whole values, an
// exponent with explicit sign only for magnitudes >= 1e16 or < 1e-5
// ("1e+16", "1.5e-7"), "null" when not finite.
void append_json_float(std::string& out, double value);

// Floats in text (CSV fields, .set values, messages): the same shortest
// digits, never an exponent, no ".0" on whole values ("100", "-0", "0.0000001").
std::string text_float(double value);
void append_text_float(std::string& out, double value);

// A JSON string literal: only the quotation mark, the backslash and control
// characters are escaped; invalid UTF-8 is replaced by U+FFFD.
void append_json_string(std::string& out, std::string_view text);

// Compact (no spaces) and pretty (two-space indent, ": " after keys) text.
std::string dump_compact(const Json& value);
std::string dump_compact(const OrderedJson& value);
std::string dump_pretty(const Json& value);
std::string dump_pretty(const OrderedJson& value);

// What a value is, as a refusal names it: "null", "a boolean", "a string",
// "an array", "an object", or a number by its text ("the number -3").
inline std::string json_kind(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::string: return "a string";
    case Json::value_t::array: return "an array";
    case Json::value_t::object: return "an object";
    default: return "the number " + dump_compact(value);
  }
}

}  // namespace pellonex
