// The stdio transport: one session for the whole process, one message per line.
#pragma once

#include <cstdio>

namespace pellonex::mcp {

// Returns 0 at the end of input or a read failure; throws Error when a
// response cannot be written.
int run_stdio_server(int in_fd = 0, int out_fd = 1);

}  // namespace pellonex::mcp
