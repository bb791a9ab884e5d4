// The strict JSON reader. It builds nlohmann values but reports failures in
// the protocol's own words, each ending " at line {} column {}".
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

// Exactly one JSON value, nothing after it but white space.
Json read_json(std::string_view text);

// Reads an McpRequest directly: object form by member name (unknown members
// ignored, duplicates refused), or the four-element array form.
mcp::McpRequest read_mcp_request(std::string_view text);

}  // namespace pellonex
