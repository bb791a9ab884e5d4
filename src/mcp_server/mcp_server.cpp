/*
 * Answers a parsed message by comparing its method name in turn and wrapping the outcome in a
 * response under the request's id. An "initialize" request raises a mutex-guarded flag; until then
 * both tool methods are refused, while ping and unknown methods are answered the same either way.
 * Tool calls go on through handle_tool_call to the handlers, with the one configuration the
 * session was built with. Notifications give no answer and change no state.
 */
#include "mcp_server/mcp_server.h"

#include "support/log.h"
#include "tools/definitions/mod.h"
#include "tools/handlers/mod.h"

namespace pellonex::mcp {
namespace {

Config load_or_empty() {
  try {
    return Config::load();
  } catch (const std::exception&) {
    return Config{};
  }
}

Json initialize_result() {
  return Json{
      {"capabilities", {{"experimental", Json::object()}, {"tools", {{"listChanged", false}}}}},
      {"protocolVersion", "2024-11-05"},
      {"serverInfo",
       {{"name", "Pellonex"},
        {"setup", {{"hint", "Auto-verification running... Use verify_setup tool for detailed status"}}},
        {"version", PELLONEX_VERSION}}},
  };
}

}  // namespace

McpServer::McpServer() : McpServer(load_or_empty()) {}

McpServer::McpServer(Config config)
    : initialized_(std::make_shared<Flag>()), config_(std::make_shared<const Config>(std::move(config))) {}

bool McpServer::is_initialized() {
  std::lock_guard<std::mutex> lock(initialized_->mutex);
  return initialized_->value;
}

McpResponse McpServer::handle_request(const McpRequest& request) {
  const Json id = request.id.value_or(Json());
  if (request.method == "initialize") {
    // The check runs detached, so the answer does not wait for it. A repeated "initialize" starts
    // another check and leaves the flag true.
    spawn_auto_verify();
    {
      std::lock_guard<std::mutex> lock(initialized_->mutex);
      initialized_->value = true;
    }
    return McpResponse::success(id, initialize_result());
  }
  // Every peer answers ping, before initialization as after it.
  if (request.method == "ping") return McpResponse::success(id, Json::object());
  if (request.method == "tools/list") {
    if (!is_initialized())
      return McpResponse::failure(id, kNotInitialized, "Received request before initialization was complete");
    return McpResponse::success(id, Json{{"tools", tools::definitions::get_tools_list()}});
  }
  if (request.method == "tools/call") {
    if (!is_initialized())
      return McpResponse::failure(id, kNotInitialized, "Received request before initialization was complete");
    // Array parameters are refused along with absent ones, since the tool is looked up by member
    // name.
    if (!request.params || !request.params->is_object())
      return McpResponse::failure(id, kInvalidParams, "Invalid request parameters");
    const Json& params = *request.params;
    auto name = params.find("name");
    if (name == params.end() || !name->is_string())
      return McpResponse::failure(id, kInvalidParams, "Invalid request parameters");
    // "arguments" is optional in the protocol, and clients leave it out of a
    // call that has none: that call takes no arguments. A null is passed on
    // as it came.
    auto arguments = params.find("arguments");
    const Json none = Json::object();
    // Both choices are existing const objects, so the reference binds to one of them without a
    // copy, and both outlive the call below.
    const Json& given = arguments == params.end() ? none : *arguments;
    return McpResponse::success(id, handle_tool_call(name->get<std::string>(), given));
  }
  return McpResponse::failure(id, kMethodNotFound, "Method not found: " + request.method);
}

void McpServer::handle_notification(const McpRequest& request) {
  if (request.method == "notifications/initialized") return;
  log::debug("pellonex::mcp_server", "Unhandled notification: {}", request.method);
}

Json McpServer::handle_tool_call(const std::string& name, const Json& arguments) {
  // The closure lets run_tool_call surround the handler's execution; its captured references hold
  // only until this method returns.
  return tools::handlers::run_tool_call(
      [&] { return tools::handlers::ToolHandler::handle(name, arguments, *config_); });
}

}  // namespace pellonex::mcp
