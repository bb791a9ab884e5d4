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
  for (const std::string& name : catalog) EXPECT_TRUE(routed.count(name)) << name << " is in the catalog but not routed";
}

// Only exact names reach a handler: a near miss is answered by the router
// itself and runs nothing.
TEST(CatalogRouting, NamesMatchExactly) {
  for (const std::string name : {"Run_backtest", " list_reports", "list_reports ", "", "list"}) {
    const Json result = handlers::ToolHandler::handle(name, Json::object(), Config{});
    EXPECT_EQ(dump_compact(result),
              R"({"content":[{"text":"Tool ')" + name + R"(' not implemented","type":"text"}],"isError":true})")
        << name;
  }
}

}  // namespace
}  // namespace pellonex::tools
