// The catalog and the router must name the same tools: a listed tool that is
// not routed answers "not implemented", and a routed tool that is not listed
// is invisible to clients.
#include "tools/definitions/mod.h"
#include "tools/handlers/mod.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace pellonex::tools {
namespace {

// Listed tools whose handler family is not routed yet. Delete a family's
// names here when its rows go into the routing table; the test fails until
// you do, and once every family is in, this list is empty.
const std::set<std::string>& unbuilt_tools() {
  static const std::set<std::string> names = {
      // system

      // experts
      "list_indicators",
      "compile_ea",
      "search_indicators",
      "copy_indicator_to_project",
      "copy_script_to_project",

      // backtest
      "run_backtest",
      "get_backtest_status",
      "cache_status",
      "clean_cache",

      // optimization
      "run_optimization",
      "get_optimization_status",
      "get_optimization_results",
      "list_jobs",

      // analysis

      // setfiles
      "read_set_file",
      "write_set_file",
      "patch_set_file",
      "clone_set_file",
      "diff_set_files",
      "set_from_optimization",
      "describe_sweep",
      "list_set_files",

      // reports
      "get_latest_report",
      "prune_reports",
      "tail_log",
      "archive_report",
      "archive_all_reports",
      "promote_to_baseline",
      "annotate_history",
      "get_report_by_id",
      "get_reports_summary",
      "get_best_reports",
      "search_reports_by_tags",
      "search_reports_by_date_range",
      "search_reports_by_notes",
      "get_reports_by_set_file",
      "get_comparable_reports",

      // utility
      "get_backtest_history",
      "compare_backtests",
      "init_project",
      "validate_ea_syntax",
      "create_set_template",
      "export_report",
  };
  return names;
}

std::set<std::string> catalog_names() {
  std::set<std::string> names;
  for (const Json& tool : definitions::get_tools_list()) names.insert(tool["name"].get<std::string>());
  return names;
}

TEST(CatalogRouting, CatalogAndRouterNameTheSameTools) {
  const std::set<std::string> catalog = catalog_names();
  ASSERT_EQ(catalog.size(), 84u);

  const auto routed_list = handlers::ToolHandler::routed_names();
  const std::set<std::string> routed(routed_list.begin(), routed_list.end());
  EXPECT_EQ(routed.size(), routed_list.size()) << "a name is routed twice";

  for (const std::string& name : routed)
    EXPECT_TRUE(catalog.count(name)) << name << " is routed but not in the catalog";
  for (const std::string& name : unbuilt_tools()) {
    EXPECT_TRUE(catalog.count(name)) << name << " is listed as unbuilt but not in the catalog";
    EXPECT_FALSE(routed.count(name)) << name << " is routed now: delete it from unbuilt_tools()";
  }
  for (const std::string& name : catalog)
    EXPECT_TRUE(routed.count(name) || unbuilt_tools().count(name))
        << name << " is in the catalog but neither routed nor listed as unbuilt";
}

// Asking the router for an unbuilt tool runs no handler, so this is safe for
// any name; it shows what a client sees until the family lands.
TEST(CatalogRouting, UnbuiltToolsAnswerNotImplemented) {
  for (const std::string& name : unbuilt_tools()) {
    const Json result = handlers::ToolHandler::handle(name, Json::object(), Config{});
    EXPECT_EQ(dump_compact(result),
              R"({"content":[{"text":"Tool ')" + name + R"(' not implemented","type":"text"}],"isError":true})")
        << name;
  }
}

}  // namespace
}  // namespace pellonex::tools
