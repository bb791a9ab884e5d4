#include "mcp_server/stdio_server.h"

#include "mcp_server/mcp_server.h"
#include "mcp_server/session_loop.h"
#include "support/fs.h"
#include "support/log.h"

namespace pellonex::mcp {

int run_stdio_server(int in_fd, int out_fd) {
  log::info("pellonex", "Starting Pellonex MCP server on stdio");
  McpServer server;
  // A failed write (a reader that went away shows as EPIPE, since SIGPIPE is
  // ignored) is thrown out of the session and ends the program with an error.
  serve_session(server, in_fd,
                {.read_failure = "Failed to read from stdin",
                 .answer_parse_errors = true,
                 .write = [out_fd](std::string_view line) { write_fd(out_fd, line); },
                 .refuse = nullptr});
  return 0;
}

}  // namespace pellonex::mcp
