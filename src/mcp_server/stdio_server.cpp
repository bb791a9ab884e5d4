#include "mcp_server/stdio_server.h"

#include "mcp_server/mcp_server.h"
#include "support/error.h"
#include "support/fs.h"
#include "support/line_reader.h"
#include "support/log.h"
#include "support/text.h"

#include <unistd.h>

#include <cerrno>

namespace pellonex::mcp {
namespace {

// One response and its line feed; a failure (a reader that went away shows
// as EPIPE, since SIGPIPE is ignored) ends the session with an error.
void write_line(int fd, std::string line) {
  line += '\n';
  write_fd(fd, line);
}

}  // namespace

int run_stdio_server(int in_fd, int out_fd) {
  log::info("pellonex", "Starting Pellonex MCP server on stdio");
  McpServer server;
  LineReader reader(in_fd);
  std::string line;
  for (;;) {
    line.clear();
    LineReader::Status status = reader.read_line(line);
    if (status == LineReader::Status::Error) {
      log::error("pellonex", "Failed to read from stdin: {}", reader.error_text());
      break;
    }
    if (status == LineReader::Status::Eof) break;
    if (status == LineReader::Status::TooLong) {
      // Dropped unread, it is answered as any line that does not parse.
      const std::string why = request_line_too_long();
      log::error("pellonex", "Failed to parse JSON: {}", why);
      write_line(out_fd, write_response(McpResponse::parse_error(why)));
      continue;
    }
    if (!is_valid_utf8(line)) {
      log::error("pellonex", "Failed to read from stdin: {}", "stream did not contain valid UTF-8");
      break;
    }
    std::string_view text = trim(line);
    if (text.empty()) continue;
    McpRequest request;
    try {
      request = parse_request(text);
    } catch (const RequestParseError& e) {
      log::error("pellonex", "Failed to parse JSON: {}", e.what());
      write_line(out_fd, write_response(McpResponse::parse_error(e.what())));
      continue;
    }
    if (!request.id) {
      server.handle_notification(request);
      continue;
    }
    write_line(out_fd, write_response(server.handle_request(request)));
  }
  return 0;
}

}  // namespace pellonex::mcp
