/*
 * Builds the catalog entries for checking the installation, listing symbols, judging health and
 * reading the active account. Each function wraps one constant JSON literal through definition()
 * and none has a required argument, so a client can call these tools before it knows anything
 * about the setup.
 */
#include "tools/definitions/system.h"

#include "tools/definitions/definition.h"

namespace pellonex::tools::definitions::system {

Json tool_verify_setup() {
  return definition(R"json({
    "name": "verify_setup",
    "description": "Validate Pellonex environment configuration",
    "inputSchema": {"type": "object"}
  })json");
}

Json tool_list_symbols() {
  return definition(R"json({
    "name": "list_symbols",
    "description": "List symbols with local tick history",
    "inputSchema": {
      "type": "object",
      "properties": {
        "server": {"type": "string"}
      }
    }
  })json");
}

// "detailed" is advertised as false by default, so the longer system report has to be asked for.
Json tool_healthcheck() {
  return definition(R"json({
    "name": "healthcheck",
    "description": "System health check with OS detection and configuration validation",
    "inputSchema": {
      "type": "object",
      "properties": {
        "detailed": {"type": "boolean", "default": false, "description": "Include detailed system info"}
      }
    }
  })json");
}

Json tool_get_active_account() {
  return definition(R"json({
    "name": "get_active_account",
    "description": "Get the currently active MT5 account session info (login, server, available symbols). Use this before backtesting to ensure symbol compatibility.",
    "inputSchema": {"type": "object"}
  })json");
}

}  // namespace pellonex::tools::definitions::system
