#include "mcp_server/tcp_server.h"

#include "support/error.h"

namespace pellonex::mcp {

int run_tcp_server(std::uint16_t /*port*/) { throw Error("TCP transport is not available yet"); }

}  // namespace pellonex::mcp
