// The start-up check that every "initialize" starts in the background.
#include "mcp_server/mcp_server.h"

#include <thread>

namespace pellonex::mcp {

void McpServer::spawn_auto_verify() {
  std::thread([] {
    try {
      (void)Config::load();
    } catch (const std::exception&) {
    }
  }).detach();
}

}  // namespace pellonex::mcp
