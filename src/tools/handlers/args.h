// Reading tool arguments by JSON type: a text counts only when it is a JSON
// string, a flag only when a boolean, a count only when a non-negative JSON
// integer, a number filter when any JSON number. Anything else is absent.
// An "arguments" value that is not an object holds no keys.
//
// That lenient reading is for the tools that only read. The tools that
// delete, replace, stop or kill read through the strict_ readers below,
// which refuse what the lenient ones would take for absent.
#pragma once

#include "support/error.h"
#include "support/json.h"
#include "support/paths.h"
#include "support/time.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellonex::tools::handlers {

inline const Json* arg(const Json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

inline std::optional<std::string> arg_string(const Json& args, std::string_view key) {
  const Json* v = arg(args, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// A date filter in the form of the terminal's dates (as_tester_date), so
// "2025-06-01" selects what "2025.06.01" does.
inline std::optional<std::string> tester_date(const std::optional<std::string>& date) {
  if (!date) return std::nullopt;
  return as_tester_date(*date);
}
// The same of an argument read like arg_string.
inline std::optional<std::string> arg_tester_date(const Json& args, std::string_view key) {
  return tester_date(arg_string(args, key));
}

inline std::optional<bool> arg_bool(const Json& args, std::string_view key) {
  const Json* v = arg(args, key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

// A non-negative JSON integer.
inline bool is_count(const Json& v) {
  return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
}

inline std::optional<std::uint64_t> arg_u64(const Json& args, std::string_view key) {
  const Json* v = arg(args, key);
  if (!v || !is_count(*v)) return std::nullopt;
  return v->is_number_unsigned() ? v->get<std::uint64_t>() : static_cast<std::uint64_t>(v->get<std::int64_t>());
}

inline std::optional<double> arg_number(const Json& args, std::string_view key) {
  const Json* v = arg(args, key);
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

// The string argument, or an Error with `message` ("report_dir is required").
inline std::string require_string(const Json& args, std::string_view key, const std::string& message) {
  if (auto v = arg_string(args, key)) return *v;
  throw Error(message);
}

// Texts that become a path or a file name: one holding a NUL is refused,
// naming the argument (require_no_nul). Every handler reads its path
// arguments through these.
inline const std::string& checked_path(const std::string& value, std::string_view key) {
  require_no_nul(value, key);
  return value;
}

inline std::optional<std::string> arg_path(const Json& args, std::string_view key) {
  auto v = arg_string(args, key);
  if (v) checked_path(*v, key);
  return v;
}

inline std::string require_path(const Json& args, std::string_view key, const std::string& message) {
  return checked_path(require_string(args, key, message), key);
}

// ---- Strict reading, for the tools that delete, replace, stop or kill ----
//
// Taken for absent, a wrong-typed argument turns into a default the caller
// never chose: {"dry_run": "true"} would delete for real and
// {"keep_last": "100"} keep 20. These readers take an absent key as absent
// and refuse a key that is present with another JSON type (null included),
// naming it and the type wanted, before the tool changes anything; so is an
// "arguments" value that is neither an object nor null.

// Refuses `value`, given under `key`, as not being `wanted` ("a boolean").
[[noreturn]] inline void refuse_type(std::string_view key, std::string_view wanted, const Json& value) {
  fail("{} must be {}, not {}", key, wanted, json_kind(value));
}

// The value under `key` when present; refused unless `fits` it.
template <typename Fits>
const Json* strict_arg(const Json& args, std::string_view key, std::string_view wanted, Fits fits) {
  if (!args.is_object() && !args.is_null()) fail("arguments must be an object, not {}", json_kind(args));
  const Json* v = arg(args, key);
  if (v && !fits(*v)) refuse_type(key, wanted, *v);
  return v;
}

inline std::optional<std::string> strict_string(const Json& args, std::string_view key) {
  const Json* v = strict_arg(args, key, "a string", [](const Json& j) { return j.is_string(); });
  if (!v) return std::nullopt;
  return v->get<std::string>();
}

inline std::optional<std::string> strict_path(const Json& args, std::string_view key) {
  auto v = strict_string(args, key);
  if (v) checked_path(*v, key);
  return v;
}

inline std::optional<bool> strict_bool(const Json& args, std::string_view key) {
  const Json* v = strict_arg(args, key, "a boolean", [](const Json& j) { return j.is_boolean(); });
  if (!v) return std::nullopt;
  return v->get<bool>();
}

inline std::optional<std::uint64_t> strict_u64(const Json& args, std::string_view key) {
  if (!strict_arg(args, key, "a non-negative integer", is_count)) return std::nullopt;
  return arg_u64(args, key);
}

// The string elements of an array argument; any other element is refused.
inline std::optional<std::vector<std::string>> strict_strings(const Json& args, std::string_view key) {
  auto all_strings = [](const Json& j) {
    if (!j.is_array()) return false;
    for (const Json& element : j)
      if (!element.is_string()) return false;
    return true;
  };
  const Json* v = strict_arg(args, key, "an array of strings", all_strings);
  if (!v) return std::nullopt;
  return v->get<std::vector<std::string>>();
}

}  // namespace pellonex::tools::handlers
