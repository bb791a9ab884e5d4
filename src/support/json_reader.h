// The strict JSON reader. It builds nlohmann values but reports failures in
// the protocol's own words, each ending " at line {} column {}" (lines and
// columns counted from 1, columns in bytes).
//
// What it accepts is RFC 8259 JSON and nothing more: no comments, no
// trailing commas, no leading zeros, no bare control characters in strings.
// An escaped surrogate that is not half of a pair reads as U+FFFD (such
// text is valid JSON: JavaScript strings hold lone surrogates and
// JSON.stringify writes them). Arrays and objects nest at most 127 levels. Integers
// that fit 64 bits stay exact (signed or unsigned); every other number is
// the correctly rounded double, and one too large for a double is refused
// ("number out of range"). Of a key given twice in an object the last wins.
#pragma once

#include "support/json.h"

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

namespace pellonex {

class JsonReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Exactly one JSON value, nothing after it but white space (space, tab,
// carriage return, line feed).
Json read_json(std::string_view text);

// The text of one item of a document that is one JSON value by the grammar
// alone, whatever the item holds (a number beyond a double, nesting deeper
// than read_json takes): the first member `name` when the document is an
// object, the element `index` when it is an array. None when there is no
// such item, and when `text` is not JSON by the grammar. It lets a request
// that cannot be read be answered under its own id.
std::optional<std::string_view> json_item_text(std::string_view text, std::string_view name, std::size_t index);

// A typed record: a struct whose fields are read by name from an object or
// by position from an array, failing in the record's own words ("missing
// field `x`", "duplicate field `x`", "invalid length 3, expected struct X
// with 9 elements", "invalid type: null, expected f64"). The kind of each
// field follows from where it is stored:
//   double               any number (an integer converts exactly as a cast)
//   std::int32_t         an integer within the signed 32-bit range ("i32")
//   std::string          a string, required
//   std::optional<Json>  any value, optional; null counts as absent
// Every field but the optional ones must be present. Other members of an
// object are ignored whatever their value.
struct JsonRecordField {
  using Target = std::variant<double*, std::int32_t*, std::string*, std::optional<Json>*>;
  std::string_view name;
  Target target;
};

struct JsonRecord {
  std::string_view name;  // "Metrics" gives "expected struct Metrics"
  std::span<const JsonRecordField> fields;  // declared order, at most 64
  // An array longer than the record: by default "trailing characters" at its
  // first extra element; when set, the extra elements are read through and
  // the length is refused as any other wrong length.
  bool extra_elements_are_a_length_error = false;
  // Whether the values of ignored members count against the nesting limit;
  // by default they are skipped at any depth.
  bool ignored_values_are_nesting_limited = false;
};

// Exactly one record and nothing after it but white space; fills the
// targets of `record.fields` (an absent optional field is left as it was).
void read_json_record(std::string_view text, const JsonRecord& record);

}  // namespace pellonex
