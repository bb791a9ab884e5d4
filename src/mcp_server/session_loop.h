// The request loop of a protocol session, shared by the stdio and the TCP
// transport: read a line, answer or log it, go on. The transports differ only
// in what `SessionRules` holds.
#pragma once

#include "mcp_server/mcp_server.h"

#include <functional>
#include <string_view>

namespace pellonex::mcp {

struct SessionRules {
  // The read-failure event's words before ": {reason}" ("Failed to read from
  // stdin"); a read failure, or a line that is not UTF-8, ends the session
  // normally.
  std::string_view read_failure;
  // A line that does not parse (an over-long one included) is always logged;
  // true answers it with the parse-error response as well. A line that is
  // valid JSON naming an id is answered under that id whatever this says.
  bool answer_parse_errors = false;
  // Writes one response line, its "\n" included; throws Error when it cannot,
  // which ends the session with that error.
  std::function<void(std::string_view line)> write;
  // Shown every non-blank line before it is parsed; true ends the session
  // normally (the rule logs why). None takes every line.
  std::function<bool(std::string_view line)> refuse;
};

// Serves the lines read from `in_fd` to `server` until the input ends, cannot
// be read or a rule refuses a line; a failed write is thrown. Messages are
// handled strictly one after another: a request's response is written before
// the next line is read.
void serve_session(McpServer& server, int in_fd, const SessionRules& rules);

}  // namespace pellonex::mcp
