// The start-up check that every "initialize" starts in the background. It
// loads the configuration on its own, so a configuration file that has gone
// missing since the session began is discovered and written again; what it
// loads is used by nothing, and the session keeps the configuration it has.
#include "mcp_server/mcp_server.h"

#include <system_error>
#include <thread>

namespace pellonex::mcp {

void McpServer::spawn_auto_verify() {
  try {
    std::thread([] {
      try {
        (void)Config::load();
      } catch (const std::exception&) {
        // A file that cannot be read is the session's concern, not the check's.
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the check is advisory, and "initialize" must
    // still be answered.
  }
}

}  // namespace pellonex::mcp
