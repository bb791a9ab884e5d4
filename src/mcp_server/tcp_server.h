// The TCP transport for debugging: 127.0.0.1 only, one session per connection.
#pragma once

#include <cstdint>

namespace pellonex::mcp {

// Runs until accepting fails; throws Error when the port cannot be bound.
int run_tcp_server(std::uint16_t port);

}  // namespace pellonex::mcp
