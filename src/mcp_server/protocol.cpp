/*
 * Turns one line of text into a request record, and a response record back into one line. When
 * reading fails, the same text is scanned again for its id alone, so that the error can be
 * answered under it. That id travels as finished JSON text, through the exception and the
 * response, and is written verbatim in place of the id value. Each factory sets either a result or
 * an error, and the writer puts out whichever is present.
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

McpResponse McpResponse::parse_error(std::string reader_text, std::optional<std::string> id_text) {
  McpResponse r;
  r.id = nullptr;
  r.id_text = std::move(id_text);
  r.error = McpError{kParseError, "Parse error", Json(std::move(reader_text))};
  return r;
}

McpRequest read_mcp_request(std::string_view text) {
  McpRequest r;
  // The order matters: it is also the order of the array form, as in ["2.0", 7, "ping", null], and
  // parse_request counts on the id being at index 1.
  const JsonRecordField fields[] = {
      {"jsonrpc", &r.jsonrpc},
      {"id", &r.id},
      {"method", &r.method},
      {"params", &r.params},
  };
  read_json_record(text, {.name = "McpRequest", .fields = fields});
  return r;
}

namespace {

// An id as the response writes it: as a value when the reader can hold it
// (so 1e2 is echoed 100.0, as in any other answer), else its own text
// without the white space between its tokens.
std::string id_text(std::string_view raw) {
  try {
    return dump_compact(read_json(raw));
  } catch (const JsonReadError&) {
  }
  // Strings are copied whole, and an escaped quote does not end one: [1e999, "a b"] becomes
  // [1e999,"a b"].
  std::string out;
  bool in_string = false, escaped = false;
  for (char c : raw) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      continue;
    } else if (c == '"') {
      in_string = true;
    }
    out += c;
  }
  return out;
}

}  // namespace

McpRequest parse_request(std::string_view text) {
  try {
    return read_mcp_request(text);
  } catch (const JsonReadError& e) {
    std::optional<std::string> id;
    // For {"id":7,"method":5} the record is refused over its method, yet the error still carries
    // "7". A null id counts as none.
    if (auto raw = json_item_text(text, "id", 1); raw && *raw != "null") id = id_text(*raw);
    throw RequestParseError(e.what(), std::move(id));
  }
}

std::string request_line_too_long() {
  return fmt::format("request line longer than {} bytes", kMaxRequestLineBytes);
}

std::string write_response(const McpResponse& response) {
  std::string out = "{\"jsonrpc\":\"2.0\",\"id\":";
  out += response.id_text ? *response.id_text : dump_compact(response.id);
  if (response.result) {
    out += ",\"result\":";
    out += dump_compact(*response.result);
  }
  if (response.error) {
    out += ",\"error\":{\"code\":";
    out += std::to_string(response.error->code);
    out += ",\"message\":";
    // Escaped because the message can quote the client's own method name.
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
