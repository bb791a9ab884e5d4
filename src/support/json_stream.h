// A streaming writer for the pretty JSON layout (two-space indent, ": "
// after keys, "[]" and "{}" for empty containers), for records that keep
// their declared key order and lists too long to build as a DOM first.
// It writes the same bytes as dump_pretty would for the equivalent value.
#pragma once

#include "support/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellonex {

class PrettyJsonStream {
 public:
  explicit PrettyJsonStream(std::string& out) : out_(out) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The next member's key; the value follows with one of the calls below.
  void key(std::string_view name);

  void value(std::string_view text);
  void value(const std::string& text) { value(std::string_view(text)); }
  void value(const char* text) { value(std::string_view(text)); }
  void value(double number);
  void value(std::int32_t number);
  void value(std::int64_t number);
  void value(bool flag);
  void null();
  template <typename T>
  void value(const std::optional<T>& maybe) {
    if (maybe)
      value(*maybe);
    else
      null();
  }

  // Shorthand for key + value.
  template <typename T>
  void member(std::string_view name, const T& v) {
    key(name);
    value(v);
  }

  // The buffer being written to; callers that stream into a file flush and
  // clear it between elements.
  std::string& buffer() { return out_; }

 private:
  // Before a value: a separator and a fresh indented line inside a
  // container, nothing right after a key.
  void before_value();
  void indent(size_t depth);

  std::string& out_;
  // One entry per open container: true while it has no element yet.
  std::vector<bool> empty_;
  bool after_key_ = false;
};

}  // namespace pellonex
