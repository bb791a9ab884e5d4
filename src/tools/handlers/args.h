// Reading tool arguments by JSON type: a text counts only when it is a JSON
// string, a flag only when a boolean, a count only when a non-negative JSON
// integer, a number filter when any JSON number. Anything else is absent.
// An "arguments" value that is not an object holds no keys.
#pragma once

#include "support/error.h"
#include "support/json.h"
#include "support/paths.h"
#include "support/time.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

inline std::optional<std::uint64_t> arg_u64(const Json& args, std::string_view key) {
  const Json* v = arg(args, key);
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v->get<std::int64_t>());
  return std::nullopt;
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

}  // namespace pellonex::tools::handlers
