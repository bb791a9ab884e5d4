#include "mcp_server/session_loop.h"

#include "support/line_reader.h"
#include "support/log.h"
#include "support/text.h"

#include <string>

namespace pellonex::mcp {
namespace {

constexpr const char* kOrigin = "pellonex";

void write_response_line(const SessionRules& rules, const McpResponse& response) {
  std::string line = write_response(response);
  line += '\n';
  rules.write(line);
}

// A line that is valid JSON with an id is a request its client waits for:
// it is answered under that id on either transport.
void parse_failed(const SessionRules& rules, const std::string& why, const std::optional<std::string>& id = {}) {
  log::error(kOrigin, "Failed to parse JSON: {}", why);
  if (rules.answer_parse_errors || id) write_response_line(rules, McpResponse::parse_error(why, id));
}

}  // namespace

void serve_session(McpServer& server, int in_fd, const SessionRules& rules) {
  LineReader reader(in_fd);
  std::string line;
  for (;;) {
    line.clear();
    const LineReader::Status status = reader.read_line(line);
    if (status == LineReader::Status::Error) {
      log::error(kOrigin, "{}: {}", rules.read_failure, reader.error_text());
      return;
    }
    if (status == LineReader::Status::Eof) return;
    if (status == LineReader::Status::TooLong) {
      // Dropped unread, it is taken as any line that does not parse.
      parse_failed(rules, request_line_too_long());
      continue;
    }
    if (!is_valid_utf8(line)) {
      log::error(kOrigin, "{}: {}", rules.read_failure, "stream did not contain valid UTF-8");
      return;
    }
    const std::string_view text = trim(line);
    if (text.empty()) continue;
    if (rules.refuse && rules.refuse(text)) return;
    McpRequest request;
    try {
      request = parse_request(text);
    } catch (const RequestParseError& e) {
      parse_failed(rules, e.what(), e.id_text());
      continue;
    }
    if (!request.id) {
      server.handle_notification(request);
      continue;
    }
    write_response_line(rules, server.handle_request(request));
  }
}

}  // namespace pellonex::mcp
