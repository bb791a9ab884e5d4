// The strict JSON reader. It builds nlohmann values but reports failures in
// the protocol's own words, each ending " at line {} column {}" (lines and
// columns counted from 1, columns in bytes).
//
// What it accepts is RFC 8259 JSON and nothing more: no comments, no
// trailing commas, no leading zeros, no bare control characters in strings,
// no lone surrogates. Arrays and objects nest at most 127 levels. Integers
// that fit 64 bits stay exact (signed or unsigned); every other number is
// the correctly rounded double, and one too large for a double is refused
// ("number out of range"). Of a key given twice in an object the last wins.
#pragma once

#include "support/json.h"

#include <stdexcept>
#include <string_view>

namespace pellonex {

namespace mcp {
struct McpRequest;
}

class JsonReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Exactly one JSON value, nothing after it but white space (space, tab,
// carriage return, line feed).
Json read_json(std::string_view text);
// The same, keeping each object's keys in the order of the text.
OrderedJson read_ordered_json(std::string_view text);

// Reads an McpRequest directly: the object form by member name ("jsonrpc"
// and "method" required strings, "id" and "params" any value, null counting
// as absent; other members ignored whatever their value, a member given twice
// refused), or the positional form, an array of exactly those four.
mcp::McpRequest read_mcp_request(std::string_view text);

}  // namespace pellonex
