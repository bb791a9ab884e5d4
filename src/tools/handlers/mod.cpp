#include "tools/handlers/mod.h"

#include <unordered_map>
#include <variant>

// Handler families, added as they are built.
#include "tools/handlers/experts.h"
#include "tools/handlers/optimization.h"
#include "tools/handlers/setfiles.h"
#include "tools/handlers/system.h"
#include "tools/handlers/reports.h"

namespace pellonex::tools::handlers {
namespace {

using ConfigHandler = Json (*)(const Config&);
using ArgsHandler = Json (*)(const Json&);
using BothHandler = Json (*)(const Config&, const Json&);

struct Route {
  std::string_view name;
  std::variant<ConfigHandler, ArgsHandler, BothHandler> handler;
};

// One row per tool, family by family.
const std::vector<Route>& routes() {
  static const std::vector<Route> table = {
      // system
      {"verify_setup", system::handle_verify_setup},
      {"list_symbols", system::handle_list_symbols},
      {"healthcheck", system::handle_healthcheck},
      {"get_active_account", system::handle_get_active_account},

      // experts
      {"list_experts", experts::handle_list_experts},
      {"list_scripts", experts::handle_list_scripts},
      {"search_experts", experts::handle_search_experts},
      {"search_scripts", experts::handle_search_scripts},

      // backtest

      // optimization
      {"run_optimization", optimization::handle_run_optimization},
      {"get_optimization_status", optimization::handle_get_optimization_status},
      {"get_optimization_results", optimization::handle_get_optimization_results},
      {"list_jobs", optimization::handle_list_jobs},

      // analysis

      // setfiles
      {"read_set_file", setfiles::handle_read_set_file},
      {"write_set_file", setfiles::handle_write_set_file},
      {"patch_set_file", setfiles::handle_patch_set_file},
      {"clone_set_file", setfiles::handle_clone_set_file},
      {"diff_set_files", setfiles::handle_diff_set_files},
      {"describe_sweep", setfiles::handle_describe_sweep},
      {"list_set_files", setfiles::handle_list_set_files},
      {"set_from_optimization", setfiles::handle_set_from_optimization},

      // reports
      {"list_reports", reports::handle_list_reports},
      {"search_reports", reports::handle_search_reports},
      {"get_history", reports::handle_get_history},

      // utility
  };
  return table;
}

const std::unordered_map<std::string_view, const Route*>& index() {
  static const auto map = [] {
    std::unordered_map<std::string_view, const Route*> m;
    for (const Route& r : routes()) m.emplace(r.name, &r);
    return m;
  }();
  return map;
}

}  // namespace

Json tool_result(std::string text, bool is_error) {
  return Json{{"content", Json::array({Json{{"type", "text"}, {"text", std::move(text)}}})}, {"isError", is_error}};
}

Json json_result(const Json& value, bool is_error) { return tool_result(dump_compact(value), is_error); }

Json run_tool_call(const std::function<Json()>& call) {
  try {
    return call();
  } catch (const std::exception& e) {
    return tool_result(std::string("Tool execution failed: ") + e.what(), true);
  }
}

Json ToolHandler::handle(const std::string& name, const Json& arguments, const Config& config) {
  auto it = index().find(name);
  if (it == index().end()) return tool_result("Tool '" + name + "' not implemented", true);
  return std::visit(
      [&](auto fn) -> Json {
        using F = decltype(fn);
        if constexpr (std::is_same_v<F, ConfigHandler>)
          return fn(config);
        else if constexpr (std::is_same_v<F, ArgsHandler>)
          return fn(arguments);
        else
          return fn(config, arguments);
      },
      it->second->handler);
}

std::vector<std::string> ToolHandler::routed_names() {
  std::vector<std::string> names;
  for (const Route& r : routes()) names.emplace_back(r.name);
  return names;
}

}  // namespace pellonex::tools::handlers
