// One protocol session: the initialized flag, the session's configuration,
// and the answers to "initialize", "ping", "tools/list" and "tools/call".
#pragma once

#include "mcp_server/protocol.h"
#include "models/config.h"

#include <memory>
#include <mutex>

namespace pellonex::mcp {

class McpServer {
 public:
  // Loads the configuration; a configuration that fails to load is replaced
  // by the empty one, silently.
  McpServer();
  explicit McpServer(Config config);

  McpResponse handle_request(const McpRequest& request);
  void handle_notification(const McpRequest& request);
  Json handle_tool_call(const std::string& name, const Json& arguments);

  // The background start-up check, detached; it loads the configuration by itself.
  static void spawn_auto_verify();

  const Config& config() const { return *config_; }

 private:
  struct Flag {
    std::mutex mutex;
    bool value = false;
  };
  bool is_initialized();

  std::shared_ptr<Flag> initialized_;
  std::shared_ptr<const Config> config_;
};

}  // namespace pellonex::mcp
