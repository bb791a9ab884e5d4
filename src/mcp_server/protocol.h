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
  // When set, written in place of `id`: the JSON text of the id of a line
  // that could not be read as a request, which may hold what no value can
  // (a number beyond a double).
  std::optional<std::string> id_text;
  std::optional<Json> result;
  std::optional<McpError> error;

  static McpResponse success(Json id, Json result);
  static McpResponse failure(Json id, int code, std::string message);
  // -32700 with the reader's text as "data", under the line's own id when
  // it has one (`id_text`), else under null.
  static McpResponse parse_error(std::string reader_text, std::optional<std::string> id_text = std::nullopt);
};

// The reader's error text, ending in " at line {} column {}", and the id of
// the line when the line is valid JSON that names one: such a line is a
// request the client waits for, so the error is its answer.
class RequestParseError : public std::runtime_error {
 public:
  RequestParseError(const std::string& what, std::optional<std::string> id_text)
      : std::runtime_error(what), id_text_(std::move(id_text)) {}
  // The id's compact JSON text; none for malformed JSON and for a line
  // without an id (or with a null one).
  const std::optional<std::string>& id_text() const { return id_text_; }

 private:
  std::optional<std::string> id_text_;
};

// Reads an McpRequest directly: the object form by member name ("jsonrpc"
// and "method" required strings, "id" and "params" any value, null counting
// as absent; other members ignored whatever their value, a member given twice
// refused), or the positional form, an array of exactly those four. Throws
// JsonReadError.
McpRequest read_mcp_request(std::string_view text);

// One line's text (already trimmed) to a request; throws RequestParseError,
// which carries the line's id when the line is one JSON value by the
// grammar and names a non-null "id" (the second element of the array form):
// a request whose value the reader cannot hold (a number beyond a double,
// nesting deeper than 127 levels) or that is not a request record.
McpRequest parse_request(std::string_view text);

// The parse error's text for a line longer than the transports take
// ("request line longer than 67108864 bytes"); such a line is never parsed.
std::string request_line_too_long();

// Compact JSON, keys in the record's order, without the line feed.
std::string write_response(const McpResponse& response);

}  // namespace pellonex::mcp
