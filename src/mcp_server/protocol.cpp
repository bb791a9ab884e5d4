/*
 * Turns one line of text into a request record, and a response record back into one line of JSON.
 * The reading side fills the record through a table of member names and target fields, then
 * narrows the reader's exception to the one the transports catch. The factories set either a
 * result or an error, and the writer prints whichever is present.
 */
#include "mcp_server/protocol.h"

#include "support/json_reader.h"
#include "support/line_reader.h"

#include <fmt/format.h>

namespace pellonex::mcp {

McpResponse McpResponse::success(Json id, Json result) {
  McpResponse r;
  r.id = std::move(id);
  r.result = std::move(result);
  return r;
}

McpResponse McpResponse::failure(Json id, int code, std::string message) {
  McpResponse r;
  r.id = std::move(id);
  r.error = McpError{code, std::move(message), std::nullopt};
  return r;
}

McpResponse McpResponse::parse_error(std::string reader_text) {
  McpResponse r;
  // The id cannot be known when the text did not parse, and JSON-RPC 2.0 asks for null in that
  // case.
  r.id = nullptr;
  r.error = McpError{kParseError, "Parse error", Json(std::move(reader_text))};
  return r;
}

McpRequest read_mcp_request(std::string_view text) {
  McpRequest r;
  const JsonRecordField fields[] = {
      {"jsonrpc", &r.jsonrpc},
      {"id", &r.id},
      {"method", &r.method},
      {"params", &r.params},
  };
  read_json_record(text, {.name = "McpRequest", .fields = fields});
  return r;
}

McpRequest parse_request(std::string_view text) {
  try {
    return read_mcp_request(text);
  } catch (const JsonReadError& e) {
    // Only JsonReadError is translated; any other exception passes through as it is.
    throw RequestParseError(e.what());
  }
}

std::string request_line_too_long() {
  return fmt::format("request line longer than {} bytes", kMaxRequestLineBytes);
}

std::string write_response(const McpResponse& response) {
  std::string out = "{\"jsonrpc\":\"2.0\",\"id\":";
  out += dump_compact(response.id);
  if (response.result) {
    out += ",\"result\":";
    out += dump_compact(*response.result);
  }
  if (response.error) {
    out += ",\"error\":{\"code\":";
    out += std::to_string(response.error->code);
    out += ",\"message\":";
    append_json_string(out, response.error->message);
    if (response.error->data) {
      out += ",\"data\":";
      out += dump_compact(*response.error->data);
    }
    out += '}';
  }
  out += '}';
  return out;
}

}  // namespace pellonex::mcp
