// compare_baseline called as its catalog entry describes it: the caller's
// "baseline" object is the baseline side, in place of config/baseline.json.
#include "support/json_reader.h"
#include "test_support/server_process.h"

#include <gtest/gtest.h>

namespace pellonex {
namespace {

using testing::initialize_line;
using testing::tool_call_line;

// A field missing from the baseline counts as zero in the improvements but is not added to the
// echoed baseline: against {"net_profit": -20.0} the profit is 1500.5 + 20 = 1520.5 and the
// drawdown 10.0 - 0 = 10.0.
TEST(CompareBaselineEndToEnd, TheGivenBaselineObjectIsTheBaselineSide) {
  testing::Server server;
  testing::TempDir work("pellonex-baseline-cwd");
  work.write("runs/a/metrics.json", R"({"net_profit": 1500.5, "max_dd_pct": 10.0, "total_trades": 42})");
  const Json schema_call = {{"baseline", {{"net_profit", 1000}, {"max_dd_pct", 12.5}, {"total_trades", 40}}},
                            {"report_dir", "runs/a"},
                            {"promote_dd_limit", 5}};
  // Improvements are current minus baseline: profit 1500.5 - 1000 = 500.5, drawdown 10.0 - 12.5 =
  // -2.5, so a negative drawdown means the current run did better. Neither total_trades nor
  // promote_dd_limit affects them.
  const std::string compared_with_given =
      R"({"baseline":{"max_dd_pct":12.5,"net_profit":1000,"total_trades":40},)"
      R"("current":{"max_dd_pct":10.0,"net_profit":1500.5,"total_trades":42},)"
      R"("improvements":{"drawdown":-2.5,"profit":500.5}})";
  struct Call {
    const char* name;
    Json arguments;
    std::string text;
    // A baseline that can't be found is still an ordinary answer with false here; the missing
    // report_dir is the case that expects true.
    bool is_error;
  };
  // A failed ASSERT returns from this lambda only, so the test goes on to the next batch.
  auto run = [&](const std::vector<Call>& calls) {
    std::vector<std::string> lines = {initialize_line(1)};
    // Ids start at 2 because the initialize request takes 1.
    for (size_t i = 0; i < calls.size(); ++i)
      lines.push_back(tool_call_line(static_cast<int>(i) + 2, "compare_baseline", calls[i].arguments));
    testing::RunOptions options = server.options();
    // The relative runs/a and config/baseline.json are looked up from this folder.
    options.cwd = work.path();
    auto r = server.run(lines, options);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto out = r.out_lines();
    // One reply per call plus the one to initialize; this must hold before out[i + 1] is read
    // below.
    ASSERT_EQ(out.size(), calls.size() + 1) << r.out;
    for (size_t i = 0; i < calls.size(); ++i) {
      const Json result = read_json(out[i + 1]).at("result");
      // The text is compared as a string, so key order and number format (1000 against 10.0) count
      // too.
      EXPECT_EQ(result.at("content").at(0).at("text"), calls[i].text) << calls[i].name;
      EXPECT_EQ(result.at("isError"), calls[i].is_error) << calls[i].name;
    }
  };

  // No stored baseline at all.
  run({
      {"exactly by the schema", schema_call, compared_with_given, false},
      {"the object alone, as the schema requires",
       {{"baseline", {{"net_profit", -20.0}}}, {"report_dir", "runs/a"}},
       R"({"baseline":{"net_profit":-20.0},"current":{"max_dd_pct":10.0,"net_profit":1500.5,"total_trades":42},)"
       R"("improvements":{"drawdown":10.0,"profit":1520.5}})",
       false},
      {"an empty object", {{"baseline", Json::object()}, {"report_dir", "runs/a"}},
       R"({"baseline":{},"current":{"max_dd_pct":10.0,"net_profit":1500.5,"total_trades":42},)"
       R"("improvements":{"drawdown":10.0,"profit":1500.5}})",
       false},
      {"a baseline that is not an object", {{"baseline", "mine"}, {"report_dir", "runs/a"}},
       "No baseline.json found in config/", false},
      {"no report folder", {{"baseline", {{"net_profit", 1000}}}}, "Tool execution failed: report_dir is required",
       true},
  });

  // A stored baseline stays the one compared with when no object is given.
  work.write("config/baseline.json", R"({"net_profit": 1400.5, "max_dd_pct": 9.0})");
  // Had the stored file won in the first call, its profit would be 1500.5 - 1400.5 = 100.0 instead
  // of 500.5.
  run({
      {"the given object over the stored file", schema_call, compared_with_given, false},
      {"the stored file", {{"report_dir", "runs/a"}},
       R"({"baseline":{"max_dd_pct":9.0,"net_profit":1400.5},)"
       R"("current":{"max_dd_pct":10.0,"net_profit":1500.5,"total_trades":42},)"
       R"("improvements":{"drawdown":1.0,"profit":100.0}})",
       false},
  });
}

}  // namespace
}  // namespace pellonex
