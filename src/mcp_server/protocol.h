// The JSON-RPC 2.0 records of the protocol and their reading and writing.
#pragma once

#include "support/json.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace pellonex::mcp {

inline constexpr int kParseError = -32700;
inline constexpr int kNotInitialized = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;

struct McpRequest {
  std::string jsonrpc;
  std::optional<Json> id;  // absent or null: a notification
  std::string method;
  std::optional<Json> params;  // absent or null: no parameters
};

struct McpError {
  int code = 0;
  std::string message;
  std::optional<Json> data;
};

struct McpResponse {
  Json id;
  std::optional<Json> result;
  std::optional<McpError> error;

  static McpResponse success(Json id, Json result);
  static McpResponse failure(Json id, int code, std::string message);
  static McpResponse parse_error(std::string reader_text);
};

// The reader's error text, ending in " at line {} column {}".
class RequestParseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads an McpRequest directly: the object form by member name ("jsonrpc"
// and "method" required strings, "id" and "params" any value, null counting
// as absent; other members ignored whatever their value, a member given twice
// refused), or the positional form, an array of exactly those four. Throws
// JsonReadError.
McpRequest read_mcp_request(std::string_view text);

// One line's text (already trimmed) to a request; throws RequestParseError.
McpRequest parse_request(std::string_view text);

// The parse error's text for a line longer than the transports take
// ("request line longer than 67108864 bytes"); such a line is never parsed.
std::string request_line_too_long();

// Compact JSON, keys in the record's order, without the line feed.
std::string write_response(const McpResponse& response);

}  // namespace pellonex::mcp
