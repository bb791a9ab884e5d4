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

      // backtest

      // optimization

      // analysis
      "analyze_report",
      "analyze_monthly_pnl",
      "analyze_drawdown_events",
      "analyze_top_losses",
      "analyze_loss_sequences",
      "analyze_position_pairs",
      "analyze_direction_bias",
      "analyze_streaks",
      "analyze_concurrent_peak",
      "compare_baseline",
      "list_deals",
      "search_deals_by_comment",
      "search_deals_by_magic",
      "analyze_profit_distribution",
      "analyze_time_performance",
      "analyze_hold_time_distribution",
      "analyze_layer_performance",
      "analyze_volume_vs_profit",
      "analyze_costs",
      "analyze_efficiency",

      // setfiles

      // reports

      // utility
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
