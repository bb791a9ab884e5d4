#include "support/json_reader.h"

#include "mcp_server/protocol.h"

namespace pellonex {

// Interim reader on top of nlohmann's parser; the strict reader replaces it.
Json read_json(std::string_view text) {
  try {
    return Json::parse(text);
  } catch (const std::exception& e) {
    throw JsonReadError(e.what());
  }
}

mcp::McpRequest read_mcp_request(std::string_view text) {
  Json v = read_json(text);
  mcp::McpRequest r;
  if (!v.is_object()) throw JsonReadError("invalid type: expected struct McpRequest at line 1 column 1");
  if (!v.contains("jsonrpc")) throw JsonReadError("missing field `jsonrpc` at line 1 column 1");
  if (!v.contains("method")) throw JsonReadError("missing field `method` at line 1 column 1");
  r.jsonrpc = v["jsonrpc"].get<std::string>();
  r.method = v["method"].get<std::string>();
  if (v.contains("id") && !v["id"].is_null()) r.id = v["id"];
  if (v.contains("params") && !v["params"].is_null()) r.params = v["params"];
  return r;
}

}  // namespace pellonex
