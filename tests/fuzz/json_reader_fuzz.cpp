// libFuzzer target for the strict JSON reader and the request reader.
//
// Beyond "no crash, no sanitizer report" it checks what must always hold:
// every failure is a JsonReadError whose text ends in " at line N column M"
// with a position inside the input; whatever read_json accepts, written out
// and read again, gives the same value and the same text; a request that
// reads is also a JSON document (unless an ignored member nests deeper
// than values may) with the same method; a document's "id" is found by the
// grammar alone too; and a request that fails under an id of its own is
// answered with a line whose id is JSON by the grammar.
#include "mcp_server/protocol.h"
#include "support/json_reader.h"

#include <re2/re2.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "invariant broken: %s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

void check_error_text(std::string_view input, const char* message) {
  static const RE2 suffix(R"(.+ at line (\d+) column (\d+))");
  std::size_t line = 0, column = 0;
  if (!RE2::FullMatch(message, suffix, &line, &column)) fail("error text without position", message);
  std::size_t lines = 1;
  for (char c : input) lines += c == '\n';
  if (line < 1 || line > lines || column > input.size()) fail("position outside the input", message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  bool document_ok = false;
  pellonex::Json document;
  try {
    document = pellonex::read_json(text);
    document_ok = true;
    const std::string written = pellonex::dump_compact(document);
    const pellonex::Json again = pellonex::read_json(written);
    if (again != document) fail("value changed on a round trip", written);
    if (pellonex::dump_compact(again) != written) fail("text changed on a round trip", written);
    (void)pellonex::dump_pretty(document);
  } catch (const pellonex::JsonReadError& e) {
    if (document_ok) fail("written text does not read back", e.what());
    check_error_text(text, e.what());
  }

  if (document_ok && document.is_object() && document.contains("id") && !pellonex::json_item_text(text, "id", 1))
    fail("a document's id is not found by the grammar", text);

  try {
    (void)pellonex::mcp::parse_request(text);
  } catch (const pellonex::mcp::RequestParseError& e) {
    check_error_text(text, e.what());
    if (e.id_text()) {
      const std::string line =
          pellonex::mcp::write_response(pellonex::mcp::McpResponse::parse_error(e.what(), e.id_text()));
      if (!pellonex::json_item_text(line, "id", 1)) fail("an echoed id is not JSON", line);
    }
  }

  try {
    pellonex::mcp::McpRequest r = pellonex::mcp::read_mcp_request(text);
    if (document_ok && document.is_object()) {
      auto m = document.find("method");
      if (m == document.end() || !m->is_string() || m->get<std::string>() != r.method)
        fail("request method differs from the document's", text);
    }
    (void)pellonex::mcp::write_response(pellonex::mcp::McpResponse::success(r.id.value_or(nullptr), r.params.value_or(nullptr)));
  } catch (const pellonex::JsonReadError& e) {
    check_error_text(text, e.what());
  }
  return 0;
}
