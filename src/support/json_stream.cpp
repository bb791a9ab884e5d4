/*
 * Appends JSON text straight to the caller's string, remembering just one flag per open container
 * and whether a key is waiting for its value. Keys, values and opening brackets first pass through
 * before_value, which writes the comma, line break and indent their position calls for. Each end
 * call pops the flag its begin call pushed, so the calls must nest.
 */
#include "support/json_stream.h"

#include <charconv>

namespace pellonex {

void PrettyJsonStream::indent(size_t depth) { out_.append(depth * 2, ' '); }

void PrettyJsonStream::before_value() {
  // The value stays on its key's line; key() has already written the separator for the pair.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (empty_.empty()) return;  // the top-level value
  if (!empty_.back()) out_ += ',';
  empty_.back() = false;
  out_ += '\n';
  indent(empty_.size());
}

void PrettyJsonStream::begin_object() {
  before_value();
  out_ += '{';
  empty_.push_back(true);
}

void PrettyJsonStream::begin_array() {
  before_value();
  out_ += '[';
  empty_.push_back(true);
}

void PrettyJsonStream::end_object() {
  bool was_empty = empty_.back();
  empty_.pop_back();
  if (!was_empty) {
    out_ += '\n';
    indent(empty_.size());
  }
  out_ += '}';
}

void PrettyJsonStream::end_array() {
  bool was_empty = empty_.back();
  empty_.pop_back();
  if (!was_empty) {
    out_ += '\n';
    indent(empty_.size());
  }
  out_ += ']';
}

void PrettyJsonStream::key(std::string_view name) {
  before_value();
  append_json_string(out_, name);
  out_ += ": ";
  after_key_ = true;
}

void PrettyJsonStream::value(std::string_view text) {
  before_value();
  append_json_string(out_, text);
}

void PrettyJsonStream::value(double number) {
  before_value();
  append_json_float(out_, number);
}

void PrettyJsonStream::value(std::int32_t number) { value(static_cast<std::int64_t>(number)); }

void PrettyJsonStream::value(std::int64_t number) {
  before_value();
  // The longest 64-bit text, "-9223372036854775808", takes 20 characters, so to_chars cannot run
  // out of room.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, number);
  out_.append(buf, r.ptr);
}

void PrettyJsonStream::value(bool flag) {
  before_value();
  out_ += flag ? "true" : "false";
}

void PrettyJsonStream::null() {
  before_value();
  out_ += "null";
}

}  // namespace pellonex
