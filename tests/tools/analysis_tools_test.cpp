// The twenty analysis and deal tools over report folders written by the
// tests, called through the router the way the dispatcher calls them.
#include "tools/handlers/analysis.h"

#include "analytics/extract.h"
#include "models/deal.h"
#include "models/metrics.h"
#include "support/fs.h"
#include "support/json_reader.h"
#include "support/paths.h"
#include "test_support/scratch_dir.h"
#include "test_support/server_process.h"
#include "test_support/tester_report.h"
#include "tools/handlers/mod.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

namespace pellonex::tools::handlers {
namespace {

using pellonex::testing::ScratchDir;

// Names thirteen columns. A row may carry a fourteenth cell that the header does not name: the
// last row of kRunDeals ends in 777, and that value comes back as the deal's "magic".
constexpr std::string_view kHeader =
    "time,deal,symbol,type,entry,volume,price,order,commission,swap,profit,balance,comment\n";

// A deposit, four positions (one opened and closed in the same second) and
// a last deal with a magic column.
constexpr std::string_view kRunDeals =
    "2024.01.01 00:00:00,1,,balance,,0,0,,0,0,10000,10000,\"\"\n"
    "2024.01.02 09:00:00,2,EURUSD,buy,in,0.1,1.1,10,-0.5,0,0,10000,\"Layer 1\"\n"
    "2024.01.02 09:30:00,3,EURUSD,sell,out,0.1,1.105,10,-0.5,-0.25,50,10050,\"Layer 1 tp\"\n"
    "2024.01.03 14:00:00,4,EURUSD,sell,in,0.2,1.104,11,-1,0,0,10050,\"Layer 2\"\n"
    "2024.01.03 16:00:00,5,EURUSD,buy,out,0.2,1.11,11,-1,-0.5,-120,9930,\"Grid Layer 2 sl\"\n"
    "2024.01.04 10:00:00,6,EURUSD,buy,in,0.5,1.1,12,-2,0,0,9930,\"Layer 3\"\n"
    "2024.01.04 10:00:00,7,EURUSD,sell,out,0.5,1.095,12,-2,0,-250,9680,\"Layer 3 sl\"\n"
    "2024.01.05 11:00:00,8,EURUSD,buy,in,1.5,1.09,13,-3,0,0,9680,\"\"\n"
    "2024.01.08 11:00:00,9,EURUSD,sell,out,1.5,1.1,13,-3,-4.5,600,10280,\"tp\",777\n";

// Every tool of the family.
const std::vector<std::string> kTools = {
    "analyze_report",          "analyze_monthly_pnl",
    "analyze_drawdown_events", "analyze_top_losses",
    "analyze_loss_sequences",  "analyze_position_pairs",
    "analyze_direction_bias",  "analyze_streaks",
    "analyze_concurrent_peak", "compare_baseline",
    "list_deals",              "search_deals_by_comment",
    "search_deals_by_magic",   "analyze_profit_distribution",
    "analyze_time_performance", "analyze_hold_time_distribution",
    "analyze_layer_performance", "analyze_volume_vs_profit",
    "analyze_costs",           "analyze_efficiency",
};

// The server's working folder moved into a test folder for the test's
// lifetime (the Baseline file is looked up there).
class ScopedCwd {
 public:
  // The member initialiser runs before the constructor body, so saved_ holds the old folder by the
  // time chdir moves away from it. The working folder belongs to the whole process, so everything
  // that resolves a relative path sees the change while the object lives. EXPECT is used because
  // gtest's ASSERT macros cannot be used in a constructor.
  explicit ScopedCwd(const std::string& dir) : saved_(current_dir()) { EXPECT_EQ(::chdir(dir.c_str()), 0); }
  // As a local of the test body this object is destroyed before the fixture's scratch_ member, so
  // the process has left the scratch folder by the time that member goes away.
  ~ScopedCwd() { EXPECT_EQ(::chdir(saved_.c_str()), 0); }

 private:
  std::string saved_;
};

// Writes report folders and sends calls to the tools without a server. folder() makes the input,
// call() routes one request, and answer() or failure() checks the error flag and hands back the
// text. gtest builds a new fixture object for each test, so equal folder names in different tests
// do not meet in one scratch_ object.
class AnalysisToolsTest : public ::testing::Test {
 protected:
  // A report folder holding deals.csv (header and `deal_lines`) and, when
  // given, metrics.json.
  std::string folder(std::string_view name, std::string_view deal_lines,
                     std::optional<std::string> metrics = std::nullopt) const {
    // An empty `deal_lines` leaves a file with the header alone, which the tools read as a run
    // without deals. Rows must bring their own line ends, since nothing is added between or after
    // them.
    scratch_.write(std::string(name) + "/deals.csv", std::string(kHeader) + std::string(deal_lines));
    // Without `metrics` no metrics.json is written at all. The two states differ for the report
    // tools: a folder without the file still gets answers, while one whose file lacks fields is
    // refused.
    if (metrics) scratch_.write(std::string(name) + "/metrics.json", *metrics);
    return scratch_ / name;
  }
  // Each call writes the same "run" folder again, so a test that has changed deals.csv or
  // metrics.json there would get the starting content back. The metrics are default values.
  std::string run_folder() const { return folder("run", kRunDeals, Metrics{}.to_pretty_json()); }

  // The tool result through the router and the dispatcher's error wrapping.
  static Json call(const std::string& tool, const Json& args) {
    // What the handler throws or returns as an error comes back as an ordinary result with
    // "isError" true and a text that begins "Tool execution failed: ". Tests can therefore compare
    // failures as values and need no try blocks.
    return run_tool_call([&] { return ToolHandler::handle(tool, args, Config{}); });
  }
  // The text of a successful answer.
  static std::string answer(const std::string& tool, const Json& args) {
    Json r = call(tool, args);
    // EXPECT and not ASSERT, because an ASSERT macro needs a function that returns void. After a
    // failed check the text is still returned, so one broken tool may show up as two failures.
    EXPECT_EQ(r.at("isError"), false) << tool << ": " << dump_compact(r);
    return r.at("content").at(0).at("text").get<std::string>();
  }
  // The tool's JSON travels as a string inside the result's "text" field, so it is parsed a second
  // time here. Only for tools whose answer is JSON: compare_baseline without a baseline file
  // answers a plain sentence.
  static Json answer_json(const std::string& tool, const Json& args) { return read_json(answer(tool, args)); }
  // The text of a failed call.
  static std::string failure(const std::string& tool, const Json& args) {
    // Mirror of answer(): the text is taken from the same place in the result, and only the
    // expected flag differs.
    Json r = call(tool, args);
    EXPECT_EQ(r.at("isError"), true) << tool;
    return r.at("content").at(0).at("text").get<std::string>();
  }
  // The "deal" fields of an answer's rows, in order.
  static std::vector<std::string> deal_ids(const Json& answer) {
    // Deal numbers are strings in the answers, and get<std::string>() throws on any other type, so
    // a change of type there fails the test too.
    std::vector<std::string> ids;
    for (const Json& row : answer.at("deals")) ids.push_back(row.at("deal").get<std::string>());
    return ids;
  }

  ScratchDir scratch_;
};

// Pins the full text for sixteen tools; analyze_report, compare_baseline and the two searches have
// tests of their own. Object keys come in alphabetical order and whole doubles print with ".0", so
// a change in rounding, key names or number type shows up here. Drawdown example: the balance
// falls from 10050 to 9680, and 370 / 10050 gives 3.68 %.
TEST_F(AnalysisToolsTest, EachToolAnswersOverARunByteForByte) {
  // Hold times of the four positions are 30, 120, 0 and 4320 minutes. Their sum 4470 over 4 gives
  // the average 1117.5, or 18.6 hours. The median of an even count is the upper of the two middle
  // values: of 0, 30, 120 and 4320 it is 120, not 75.
  const std::string dir = run_folder();
  // Buckets take their lower bound and leave out the upper one. The 0.1 lot close therefore falls
  // in "0.1-0.5 lots" beside the 0.2 one, giving 50 - 120 = -70 and an average of -35, and
  // "0.0-0.1 lots" stays at zero trades. Volume and hold-time answers list empty buckets too,
  // while the profit distribution leaves them out.
  struct Case {
    // Direction, hour and weekday are those of the closing deal: a position bought and then sold
    // counts under "sell". That gives three sells with 50 - 250 + 600 = 400, an average of 133.33
    // and two wins in three, 66.7 %.
    const char* tool;
    // Commission is summed over opening and closing deals and shown as a positive cost: 2 x (0.5 +
    // 1 + 2 + 3) = 13, or 3.25 for each of four trades. Swap is 0.25 + 0.5 + 4.5 = 5.25.
    // Efficiency divides the 280 won by 7 days for 40 a day, and by 74.5 hours held for 3.76 an
    // hour.
    const char* expected;
  } cases[] = {
      {"analyze_monthly_pnl", R"({"monthly_pnl":[{"green":true,"month":"2024-01","pnl":10280.0,"trades":5}],)"
                              R"("success":true})"},
      {"analyze_drawdown_events",
       R"({"drawdown_events":[{"cause":"unknown","duration_days":2,"end_date":"2024-01-05","peak_dd_pct":3.68,)"
       R"("recovery_date":"2024-01-08","recovery_days":5,"start_date":"2024-01-03"}],"success":true})"},
      {"analyze_top_losses",
       R"({"limit":10,"success":true,"top_losses":[)"
       R"({"comment":"\"Layer 3 sl\"","date":"2024-01-04","grid_depth_at_close":3,"loss_usd":-250.0,"volume":0.5},)"
       R"({"comment":"\"Grid Layer 2 sl\"","date":"2024-01-03","grid_depth_at_close":2,"loss_usd":-120.0,)"
       R"("volume":0.2}]})"},
      {"analyze_loss_sequences",
       R"({"loss_sequences":[{"end":"2024-01-04","length":2,"start":"2024-01-03","total_loss":-370.0}],)"
       R"("success":true})"},
      {"analyze_position_pairs",
       R"({"position_pairs":[)"
       R"({"comment":"\"Layer 1 tp\"","deal_type":"sell","hold_minutes":30.0,"layer":1,"magic":"","order":"10",)"
       R"("profit":50.0,"time":"2024.01.02 09:30:00","volume":0.1},)"
       R"({"comment":"\"Grid Layer 2 sl\"","deal_type":"buy","hold_minutes":120.0,"layer":2,"magic":"","order":"11",)"
       R"("profit":-120.0,"time":"2024.01.03 16:00:00","volume":0.2},)"
       R"({"comment":"\"Layer 3 sl\"","deal_type":"sell","hold_minutes":0.0,"layer":3,"magic":"","order":"12",)"
       R"("profit":-250.0,"time":"2024.01.04 10:00:00","volume":0.5},)"
       R"({"comment":"\"tp\"","deal_type":"sell","hold_minutes":4320.0,"layer":0,"magic":"777","order":"13",)"
       R"("profit":600.0,"time":"2024.01.08 11:00:00","volume":1.5}],"success":true})"},
      {"analyze_direction_bias",
       R"({"direction_bias":{"buy":{"avg_pnl":-120.0,"total_pnl":-120.0,"trades":1,"win_rate":0.0},)"
       R"("sell":{"avg_pnl":133.33,"total_pnl":400.0,"trades":3,"win_rate":66.7}},"success":true})"},
      {"analyze_streaks",
       R"({"streak_analysis":{"current_streak":1,"current_streak_type":"win","max_loss_end":"2024-01-04",)"
       R"("max_loss_start":"2024-01-03","max_loss_streak":2,"max_win_end":"2024-01-02","max_win_start":"2024-01-02",)"
       R"("max_win_streak":1},"success":true})"},
      {"analyze_concurrent_peak", R"({"concurrent_peak":{"peak_open":1,"peak_time":"2024.01.02 09:00:00"},)"
                                  R"("success":true})"},
      {"list_deals",
       R"({"deals":[)"
       R"({"comment":"\"tp\"","commission":-3.0,"deal":"9","deal_type":"sell","magic":"777","price":1.1,)"
       R"("profit":600.0,"swap":-4.5,"symbol":"EURUSD","time":"2024.01.08 11:00:00","volume":1.5},)"
       R"({"comment":"\"Layer 3 sl\"","commission":-2.0,"deal":"7","deal_type":"sell","magic":null,"price":1.095,)"
       R"("profit":-250.0,"swap":0.0,"symbol":"EURUSD","time":"2024.01.04 10:00:00","volume":0.5},)"
       R"({"comment":"\"Grid Layer 2 sl\"","commission":-1.0,"deal":"5","deal_type":"buy","magic":null,"price":1.11,)"
       R"("profit":-120.0,"swap":-0.5,"symbol":"EURUSD","time":"2024.01.03 16:00:00","volume":0.2},)"
       R"({"comment":"\"Layer 1 tp\"","commission":-0.5,"deal":"3","deal_type":"sell","magic":null,"price":1.105,)"
       R"("profit":50.0,"swap":-0.25,"symbol":"EURUSD","time":"2024.01.02 09:30:00","volume":0.1}],)"
       R"("filtered_count":4,"success":true,"total_deals":9})"},
      {"analyze_costs",
       R"({"cost_analysis":{"avg_commission_per_trade":3.25,"avg_swap_per_trade":1.31,"commission_pct_of_profit":0.12,)"
       R"("cost_impact_on_win_rate":0.0,"net_profit_before_costs":10650.0,"swap_pct_of_profit":0.05,)"
       R"("total_commission":13.0,"total_swap":5.25},"success":true})"},
      {"analyze_efficiency",
       R"({"efficiency_analysis":{"annualized_return_pct":329.3,"avg_trade_duration_hours":18.6,"profit_per_day":40.0,)"
       R"("profit_per_hour":3.76,"profit_per_trade_hour":0.94,"trades_per_day":0.6},"success":true})"},
      {"analyze_time_performance",
       R"({"success":true,"time_performance":{"best_day":"Mon","best_hour":11,"by_day":[)"
       R"({"day":"Mon","day_num":0,"total_pnl":600.0,"trades":1,"win_rate":100.0,"wins":1},)"
       R"({"day":"Tue","day_num":1,"total_pnl":50.0,"trades":1,"win_rate":100.0,"wins":1},)"
       R"({"day":"Wed","day_num":2,"total_pnl":-120.0,"trades":1,"win_rate":0.0,"wins":0},)"
       R"({"day":"Thu","day_num":3,"total_pnl":-250.0,"trades":1,"win_rate":0.0,"wins":0}],"by_hour":[)"
       R"({"hour":9,"total_pnl":50.0,"trades":1,"win_rate":100.0,"wins":1},)"
       R"({"hour":10,"total_pnl":-250.0,"trades":1,"win_rate":0.0,"wins":0},)"
       R"({"hour":11,"total_pnl":600.0,"trades":1,"win_rate":100.0,"wins":1},)"
       R"({"hour":16,"total_pnl":-120.0,"trades":1,"win_rate":0.0,"wins":0}],"worst_day":"Thu","worst_hour":10}})"},
      {"analyze_volume_vs_profit",
       R"({"success":true,"volume_analysis":{"by_volume_bucket":[)"
       R"({"avg_profit":0.0,"max_volume":0.1,"min_volume":0.0,"total_pnl":-0.0,"trades":0,)"
       R"("volume_range":"0.0-0.1 lots"},)"
       R"({"avg_profit":-35.0,"max_volume":0.5,"min_volume":0.1,"total_pnl":-70.0,"trades":2,)"
       R"("volume_range":"0.1-0.5 lots"},)"
       R"({"avg_profit":-250.0,"max_volume":1.0,"min_volume":0.5,"total_pnl":-250.0,"trades":1,)"
       R"("volume_range":"0.5-1.0 lots"},)"
       R"({"avg_profit":600.0,"max_volume":2.0,"min_volume":1.0,"total_pnl":600.0,"trades":1,)"
       R"("volume_range":"1.0-2.0 lots"},)"
       R"({"avg_profit":0.0,"max_volume":5.0,"min_volume":2.0,"total_pnl":-0.0,"trades":0,)"
       R"("volume_range":"2.0-5.0 lots"},)"
       R"({"avg_profit":0.0,"max_volume":999.0,"min_volume":5.0,"total_pnl":-0.0,"trades":0,)"
       R"("volume_range":"5.0+ lots"}],)"
       R"("correlation_with_profit":0.829}})"},
      {"analyze_layer_performance",
       R"({"layer_performance":[)"
       R"({"avg_profit":600.0,"avg_volume":1.5,"layer":0,"total_pnl":600.0,"trades":1,"win_rate":100.0,"wins":1},)"
       R"({"avg_profit":50.0,"avg_volume":0.1,"layer":1,"total_pnl":50.0,"trades":1,"win_rate":100.0,"wins":1},)"
       R"({"avg_profit":-120.0,"avg_volume":0.2,"layer":2,"total_pnl":-120.0,"trades":1,"win_rate":0.0,"wins":0},)"
       R"({"avg_profit":-250.0,"avg_volume":0.5,"layer":3,"total_pnl":-250.0,"trades":1,"win_rate":0.0,"wins":0}],)"
       R"("success":true})"},
      {"analyze_profit_distribution",
       R"({"profit_distribution":{"buckets":[)"
       R"({"count":1,"max":-200.0,"min":-500.0,"range":"Loss $200-500","total_pnl":-250.0},)"
       R"({"count":1,"max":-50.0,"min":-200.0,"range":"Loss $50-200","total_pnl":-120.0},)"
       R"({"count":1,"max":200.0,"min":50.0,"range":"Win $50-200","total_pnl":50.0},)"
       R"({"count":1,"max":999999.0,"min":500.0,"range":"Win $500+","total_pnl":600.0}],)"
       R"("large_loss_pnl":-250.0,"large_losses":1,"large_win_pnl":600.0,"large_wins":1,)"
       R"("medium_loss_pnl":-120.0,"medium_losses":1,"medium_win_pnl":50.0,"medium_wins":1,)"
       R"("small_loss_pnl":0.0,"small_losses":0,"small_win_pnl":0.0,"small_wins":0},"success":true})"},
      {"analyze_hold_time_distribution",
       // The position closed in its opening second counts, in the shortest bucket.
       R"({"hold_time_analysis":{"avg_hold_minutes":1117.5,"buckets":[)"
       R"({"avg_profit":-250.0,"count":1,"max_minutes":15.0,"min_minutes":0.0,"range":"< 15 min",)"
       R"("total_pnl":-250.0},)"
       R"({"avg_profit":50.0,"count":1,"max_minutes":60.0,"min_minutes":15.0,"range":"15-60 min","total_pnl":50.0},)"
       R"({"avg_profit":-120.0,"count":1,"max_minutes":240.0,"min_minutes":60.0,"range":"1-4 hours",)"
       R"("total_pnl":-120.0},)"
       R"({"avg_profit":0.0,"count":0,"max_minutes":1440.0,"min_minutes":240.0,"range":"4-24 hours","total_pnl":-0.0},)"
       R"({"avg_profit":600.0,"count":1,"max_minutes":10080.0,"min_minutes":1440.0,"range":"1-7 days",)"
       R"("total_pnl":600.0},)"
       R"({"avg_profit":0.0,"count":0,"max_minutes":999999.0,"min_minutes":10080.0,"range":"> 7 days",)"
       R"("total_pnl":-0.0}],)"
       R"("correlation_with_profit":0.946,"median_hold_minutes":120.0},"success":true})"},
  };
  // Each tool is called twice on the one folder, so a tool that wrote into the folder or kept
  // state between calls would be caught by the second comparison.
  for (const auto& c : cases) {
    // An argument the tool does not know must neither fail the call nor change a byte of the
    // answer.
    EXPECT_EQ(answer(c.tool, {{"report_dir", dir}, {"ignored", true}}), c.expected) << c.tool;
    // The folder is read anew and nothing in the answer depends on hash order.
    EXPECT_EQ(answer(c.tool, {{"report_dir", dir}}), c.expected) << c.tool;
  }
}

// Runs over kTools, so a tool gets this check only once its name is in that list.
TEST_F(AnalysisToolsTest, EveryToolRequiresReportDirAsAString) {
  // In turn: no argument at all, a value of the wrong type, an array in place of the object, null,
  // and an object that has the searches' other arguments but no folder. The empty object also
  // shows that the searches report a missing folder before a missing query or magic.
  const Json bad_args[] = {Json::object(), Json{{"report_dir", 5}}, Json::array({"x"}), Json(nullptr),
                           Json{{"query", "q"}, {"magic", "m"}}};
  for (const std::string& tool : kTools)
    for (const Json& args : bad_args)
      EXPECT_EQ(failure(tool, args), "Tool execution failed: report_dir is required") << tool << dump_compact(args);
}

// Two ways to fail: a folder without deals.csv, and one whose deals are good but whose
// metrics.json lacks fields. The second must not be treated like a folder with no metrics.json,
// which is accepted.
TEST_F(AnalysisToolsTest, EveryReportToolFailsOnAFolderItCannotLoad) {
  const std::string missing = scratch_ / "nowhere";
  const std::string bad_metrics = folder("bad", kRunDeals, "{\"net_profit\": 1}");
  // The expected text is taken from the reader itself, so the loop below checks that the tools
  // pass its message on unchanged, whatever its exact wording.
  std::string reader_message;
  try {
    Metrics::from_json("{\"net_profit\": 1}");
  } catch (const std::exception& e) {
    reader_message = e.what();
  }
  // If from_json did not throw, reader_message would still be empty. The ASSERT ends the test
  // here, before the loop could compare against a message that was never produced.
  ASSERT_NE(reader_message.find("missing field `profit_factor`"), std::string::npos) << reader_message;

  for (const std::string& tool : kTools) {
    if (tool == "compare_baseline") continue;  // reads metrics.json as plain JSON, covered below
    // The searches check their own arguments before they read the folder. With both given, each
    // tool gets as far as loading, and tools that need neither ignore them.
    const Json extra = {{"query", "x"}, {"magic", "x"}};
    Json args = extra;
    args["report_dir"] = missing;
    EXPECT_EQ(failure(tool, args), "Tool execution failed: deals.csv not found in " + missing) << tool;
    // Only the folder changes between the two calls; `args` keeps the query and magic set above.
    args["report_dir"] = bad_metrics;
    EXPECT_EQ(failure(tool, args), "Tool execution failed: " + reader_message) << tool;
  }
  // analyze_report was among the tools run on this folder. It has to fail before it writes, so no
  // analysis.json may be left behind.
  EXPECT_FALSE(path_exists(scratch_ / "bad/analysis.json"));
}

// The folder has no metrics.json either, so this also covers answers from deals alone. The
// expected texts keep the sign of zero: some totals print "-0.0" and the averages "0.0", and a
// change in how a sum starts would alter them.
TEST_F(AnalysisToolsTest, AHeaderOnlyDealsFileGivesEmptyResults) {
  const Json args = {{"report_dir", folder("empty", "")}};
  EXPECT_EQ(answer("analyze_costs", args),
            R"({"cost_analysis":{"avg_commission_per_trade":0.0,"avg_swap_per_trade":0.0,)"
            R"("commission_pct_of_profit":0.0,)"
            R"("cost_impact_on_win_rate":0.0,"net_profit_before_costs":-0.0,"swap_pct_of_profit":0.0,)"
            R"("total_commission":-0.0,"total_swap":-0.0},"success":true})");
  EXPECT_EQ(answer("analyze_layer_performance", args), R"({"layer_performance":[],"success":true})");
  // With no trades there is no best or worst: the day is an empty string and the hour -1, which
  // cannot be mistaken for midnight, hour 0.
  EXPECT_EQ(answer("analyze_time_performance", args),
            R"({"success":true,"time_performance":{"best_day":"","best_hour":-1,"by_day":[],"by_hour":[],)"
            R"("worst_day":"","worst_hour":-1}})");
  // A run with deals lists all six volume buckets, empty ones included. With no deals the list
  // itself is empty.
  EXPECT_EQ(answer("analyze_volume_vs_profit", args),
            R"({"success":true,"volume_analysis":{"by_volume_bucket":[],"correlation_with_profit":0.0}})");
  EXPECT_EQ(answer("list_deals", args), R"({"deals":[],"filtered_count":0,"success":true,"total_deals":0})");
  // An empty query is a valid one; only a missing or non-string query is refused.
  EXPECT_EQ(answer("search_deals_by_comment", {{"report_dir", args["report_dir"]}, {"query", ""}}),
            R"({"deals":[],"matched":0,"query":"","success":true})");
  EXPECT_EQ(answer("analyze_streaks", args),
            R"({"streak_analysis":{"current_streak":0,"current_streak_type":"","max_loss_end":"","max_loss_start":"",)"
            R"("max_loss_streak":0,"max_win_end":"","max_win_start":"","max_win_streak":0},"success":true})");
}

// ---- list_deals ----

// Closed deals 1 to 7 (and two that are not closed), times out of order.
constexpr std::string_view kFilterDeals =
    "2024.01.30 12:00:00,1,EURUSD,Buy,out,0.1,1,1,0,0,10,0,\"a\"\n"
    "2024.01.31 00:00:00,2,EURUSD,sell,out,0.5,1,2,0,0,-20,0,\"b\"\n"
    "2024.02.01 00:00:00,3,EURUSD,sell,OUT,1.0,1,3,0,0,10,0,\"c\"\n"
    "2024.01.31 23:59:59,4,EURUSD,buy,in/out,2.0,1,4,0,0,35.5,0,\"d\"\n"
    "2024.02.02 10:00:00,5,EURUSD,SELL,out,0.2,1,5,0,0,-1,0,\"e\"\n"
    "2024.02.02 10:00:00,6,EURUSD,buy,out,0.3,1,6,0,0,5,0,\"f\"\n"
    "2024.01.15 08:00:00,7,EURUSD,sell by,out by,0.1,1,7,0,0,10,0,\"g\"\n"
    "2024.03.01 00:00:00,8,EURUSD,buy,out,0.1,1,8,0,0,0,0,\"zero profit\"\n"
    "2024.03.01 00:00:00,9,EURUSD,buy,in,0.1,1,9,0,0,99,0,\"opening\"\n";

// Covers each filter alone and some together. Profit and volume bounds are inclusive: a minimum
// and maximum of 10 keep the three deals of exactly 10, and volumes 0.2 to 1 keep both ends. A
// filter of the wrong JSON type is ignored and does not fail the call.
TEST_F(AnalysisToolsTest, ListDealsFilters) {
  const std::string dir = folder("filters", kFilterDeals);
  using Ids = std::vector<std::string>;
  // Newest first. Deal 8 is left out for its zero profit and deal 9 because it opens a position,
  // while "OUT", "in/out" and "out by" all count as closing.
  const Ids all = {"5", "6", "3", "4", "2", "1", "7"};  // equal times keep file order
  struct Case {
    // The limit applies only as a non-negative integer: 5.0, 1e2 and "5" all leave the seven
    // deals, where an accepted 5 would cut them to five. It is applied after the other filters:
    // sells of at least 0.5 lots are deals 3 and 2, and a limit of 1 keeps the newer one, 3.
    Json filters;
    // Date bounds that are not a full day compare as text. For the end "2024.01.3", the time
    // "2024.01.30 12:00:00" begins with the bound and is longer, so it sorts after it and deal 1
    // drops out; "2024.01.15 08:00:00" sorts before it, so deal 7 stays.
    Ids expected;
  } cases[] = {
      {Json::object(), all},
      {{{"limit", 2}}, {"5", "6"}},
      {{{"limit", 0}}, {}},
      {{{"limit", -1}}, all},
      {{{"limit", 2.5}}, all},
      {{{"limit", 5.0}}, all},
      {{{"limit", 1e2}}, all},
      {{{"limit", "5"}}, all},
      {{{"deal_type", "sell"}}, {"5", "3", "2", "7"}},  // "SELL" lower-cased contains sell
      {{{"deal_type", "SELL"}}, {}},                    // the argument is not lower-cased
      {{{"deal_type", "buy"}}, {"6", "4", "1"}},
      {{{"deal_type", ""}}, all},
      {{{"deal_type", 5}}, all},  // wrong type: no filter
      {{{"min_profit", 10}, {"max_profit", 10}}, {"3", "1", "7"}},
      {{{"min_profit", 10.5}}, {"4"}},
      {{{"max_profit", -1}}, {"5", "2"}},
      {{{"min_profit", "10"}}, all},
      {{{"start_date", "2024.02.01"}}, {"5", "6", "3"}},
      {{{"end_date", "2024.01.31"}}, {"4", "2", "1", "7"}},  // the whole of January 31
      {{{"end_date", "2024.01.31 23:59:59"}}, {"4", "2", "1", "7"}},
      {{{"end_date", "2024.01.31 00:00:00"}}, {"2", "1", "7"}},  // a date and time: compared as written
      {{{"end_date", "2024.01.3"}}, {"7"}},                      // not a day: compared as written
      {{{"start_date", "2024.01.31"}, {"end_date", "2024.01.31"}}, {"4", "2"}},
      {{{"start_date", "2024.01.31"}, {"end_date", "2024.02.01 00:00:00"}}, {"3", "4", "2"}},
      // Dates written with dashes, as the server's own answers write them,
      // select what the terminal's dotted form does.
      {{{"start_date", "2024-02-01"}}, {"5", "6", "3"}},
      {{{"end_date", "2024-01-31"}}, {"4", "2", "1", "7"}},
      {{{"start_date", "2024-01-31"}, {"end_date", "2024-02-01T00:00:00"}}, {"3", "4", "2"}},
      {{{"start_date", "2024-01-31 23:59:59"}, {"end_date", "2024-02-01"}}, {"3", "4"}},
      {{{"start_date", "2024.02"}}, {"5", "6", "3"}},  // a prefix of the dotted form
      {{{"min_volume", 0.2}, {"max_volume", 1}}, {"5", "6", "3", "2"}},
      {{{"deal_type", "sell"}, {"min_volume", 0.5}, {"limit", 1}}, {"3"}},
  };
  for (const auto& c : cases) {
    // A copy, so that the failure messages below print the filters alone, without the scratch
    // path.
    Json args = c.filters;
    args["report_dir"] = dir;
    Json a = answer_json("list_deals", args);
    EXPECT_EQ(deal_ids(a), c.expected) << dump_compact(c.filters);
    // filtered_count is the number of deals listed, after the limit. With a limit of 2 it is 2,
    // although seven deals pass the filters.
    EXPECT_EQ(a.at("filtered_count"), c.expected.size()) << dump_compact(c.filters);
    // total_deals counts the rows of the file, so opening deals and those with zero profit are in
    // it whatever the filters are.
    EXPECT_EQ(a.at("total_deals"), 9) << dump_compact(c.filters);
  }
}

// Comparisons with NaN are false, so such a deal is neither below a minimum nor above a maximum.
// The deal also counts as closed, because NaN is not equal to zero.
TEST_F(AnalysisToolsTest, ListDealsNeverExcludesAProfitOrVolumeThatIsNotANumber) {
  // Both spellings, "NaN" for the volume and "nan" for the profit, have to be read as not a
  // number.
  const std::string dir = folder("nan", "2024.01.02 10:00:00,1,X,buy,out,NaN,1,1,0,0,nan,0,\"n\"\n");
  // No real number could pass these bounds, since each minimum is above its maximum. The deal can
  // only be listed because its values escape the comparisons. JSON has no NaN, so both come out as
  // null.
  const Json bounds = {
      {"report_dir", dir}, {"min_profit", 1}, {"max_profit", -1}, {"min_volume", 5}, {"max_volume", 0}};
  EXPECT_EQ(answer("list_deals", bounds),
            R"({"deals":[{"comment":"\"n\"","commission":0.0,"deal":"1","deal_type":"buy","magic":null,"price":1.0,)"
            R"("profit":null,"swap":0.0,"symbol":"X","time":"2024.01.02 10:00:00","volume":null}],)"
            R"("filtered_count":1,"success":true,"total_deals":1})");
}

// 120 matching deals are more than any of the three defaults: 100 for the list, 50 for the comment
// search and 100 for the magic search.
TEST_F(AnalysisToolsTest, DealListsDefaultToTheirLimits) {
  std::string lines;
  // Makes one deal a second from 10:00:00 on. Deal 119 gets minute 119 / 60 = 1 and second 119 %
  // 60 = 59, so times rise with the deal number and the newest deal is the last one.
  for (int i = 0; i < 120; ++i)
    lines += fmt::format("2024.01.02 10:{:02}:{:02},{},X,buy,out,0.1,1,1,0,0,1,0,\"grid\",m\n", i / 60, i % 60, i);
  const std::string dir = folder("many", lines);
  EXPECT_EQ(answer_json("list_deals", {{"report_dir", dir}}).at("filtered_count"), 100);
  // "matched" is the count after the limit, so it says 50 here and not 120.
  EXPECT_EQ(answer_json("search_deals_by_comment", {{"report_dir", dir}, {"query", "grid"}}).at("matched"), 50);
  EXPECT_EQ(answer_json("search_deals_by_magic", {{"report_dir", dir}, {"magic", "m"}}).at("matched"), 100);
  EXPECT_EQ(deal_ids(answer_json("list_deals", {{"report_dir", dir}, {"limit", 1}})), std::vector<std::string>{"119"});
}

// ---- searches ----

TEST_F(AnalysisToolsTest, SearchDealsByComment) {
  // Five deals of which two must not be found: deal 3 has zero profit and deal 4 is an opening
  // one, although both comments contain "grid".
  const std::string dir = folder("comments",
                                 "2024.01.02 10:00:00,1,X,buy,out,0.1,1,1,0,0,5,0,\"grid-1\"\n"
                                 "2024.01.03 10:00:00,2,X,sell,out,0.2,1,2,0,0,-5,0,\"Grid 2\"\n"
                                 "2024.01.04 10:00:00,3,X,sell,out,0.2,1,3,0,0,0,0,\"grid zero\"\n"
                                 "2024.01.05 10:00:00,4,X,sell,in,0.2,1,4,0,0,3,0,\"grid open\"\n"
                                 "2024.01.06 10:00:00,5,X,sell,out,0.2,1,5,0,0,1,0,\"ÜBER tp\"\n");
  // Letter case is ignored in the match, but the query is echoed as it was given. With a limit of
  // 1 the newer of deals 2 and 1 is kept. The quotes around a comment in deals.csv remain part of
  // its text.
  EXPECT_EQ(answer("search_deals_by_comment", {{"report_dir", dir}, {"query", "GRID"}, {"limit", 1}}),
            R"({"deals":[{"comment":"\"Grid 2\"","deal":"2","deal_type":"sell","magic":null,"profit":-5.0,)"
            R"("symbol":"X","time":"2024.01.03 10:00:00","volume":0.2}],"matched":1,"query":"GRID","success":true})");
  EXPECT_EQ(deal_ids(answer_json("search_deals_by_comment", {{"report_dir", dir}, {"query", "GRID"}})),
            (std::vector<std::string>{"2", "1"}));
  // Case is ignored beyond ASCII too; lower-casing single bytes would leave the two-byte "Ü"
  // different from "ü".
  EXPECT_EQ(deal_ids(answer_json("search_deals_by_comment", {{"report_dir", dir}, {"query", "über"}})),
            std::vector<std::string>{"5"});
  // Each comment contains the empty string, so this lists the closed deals with a profit or loss,
  // newest first.
  EXPECT_EQ(deal_ids(answer_json("search_deals_by_comment", {{"report_dir", dir}, {"query", ""}})),
            (std::vector<std::string>{"5", "2", "1"}));

  EXPECT_EQ(failure("search_deals_by_comment", {{"report_dir", dir}}), "Tool execution failed: query is required");
  // A number is not turned into a string: it counts as a missing query.
  EXPECT_EQ(failure("search_deals_by_comment", {{"report_dir", dir}, {"query", 1}}),
            "Tool execution failed: query is required");
  // The query is checked before the folder is read.
  EXPECT_EQ(failure("search_deals_by_comment", {{"report_dir", scratch_ / "none"}}),
            "Tool execution failed: query is required");
}

TEST_F(AnalysisToolsTest, SearchDealsByMagic) {
  // Covers the shapes of the row end: a fourteenth cell, a fifteenth that is ignored, and none at
  // all. Deal 4 carries a magic but opens a position, so no search may return it.
  const std::string dir = folder("magic",
                                 "2024.01.02 10:00:00,1,X,buy,out,0.1,1,1,0,0,5,0,\"a\",Grid77\n"
                                 "2024.01.03 10:00:00,2,X,buy,out,0.1,1,2,0,0,5,0,\"b\",grid7,ignored\n"
                                 "2024.01.04 10:00:00,3,X,buy,out,0.1,1,3,0,0,5,0,\"c\"\n"
                                 "2024.01.05 10:00:00,4,X,buy,in,0.1,1,4,0,0,5,0,\"d\",Grid77\n");
  // Unlike the comment search this one respects letter case: "Grid" finds "Grid77" but not
  // "grid7".
  EXPECT_EQ(answer("search_deals_by_magic", {{"report_dir", dir}, {"magic", "Grid"}}),
            R"({"deals":[{"comment":"\"a\"","deal":"1","deal_type":"buy","magic":"Grid77","profit":5.0,)"
            R"("symbol":"X","time":"2024.01.02 10:00:00","volume":0.1}],"magic":"Grid","matched":1,"success":true})");
  // Any part of the magic matches, so "7" finds both "grid7" and "Grid77".
  EXPECT_EQ(deal_ids(answer_json("search_deals_by_magic", {{"report_dir", dir}, {"magic", "7"}})),
            (std::vector<std::string>{"2", "1"}));
  EXPECT_EQ(deal_ids(answer_json("search_deals_by_magic", {{"report_dir", dir}, {"magic", ""}})),
            (std::vector<std::string>{"2", "1"}));  // only deals that have a magic
  // The argument has to be a string even when the magic looks like a number, since it is matched
  // as text.
  EXPECT_EQ(failure("search_deals_by_magic", {{"report_dir", dir}, {"magic", 77}}),
            "Tool execution failed: magic is required");

  // deals.csv as the extractor writes it carries no magic column.
  Deal d;
  d.time = "2024.01.02 10:00:00";
  // A closing entry and a profit other than zero make this a deal the search would list. Without
  // them a result of 0 below would prove nothing about the magic column.
  d.entry = "out";
  d.profit = 5.0;
  d.magic = "123";
  scratch_.write("extracted/deals.csv", deals_csv({d}));
  // The empty magic matches any deal that has one, so 0 matches means that the "123" set above did
  // not pass through the file.
  const Json extracted = {{"report_dir", scratch_ / "extracted"}, {"magic", ""}};
  EXPECT_EQ(answer_json("search_deals_by_magic", extracted).at("matched"), 0);
}

// ---- top losses and analyze_report ----

TEST_F(AnalysisToolsTest, TopLossesLimit) {
  // The run has two losing deals, so a limit of 10 still gives two entries and only smaller limits
  // shorten the list.
  const std::string dir = run_folder();
  struct Case {
    Json limit;
    // The limit in force, as the answer echoes it. A value that is not a non-negative integer
    // falls back to 10 without an error, 3.0 and null among them, while 0 is accepted and gives an
    // empty list.
    std::uint64_t used;
    size_t entries;
  } cases[] = {
      {1, 1, 1}, {0, 0, 0}, {-1, 10, 2}, {2.5, 10, 2}, {"5", 10, 2}, {nullptr, 10, 2}, {3.0, 10, 2},
  };
  for (const auto& c : cases) {
    Json a = answer_json("analyze_top_losses", {{"report_dir", dir}, {"limit", c.limit}});
    EXPECT_EQ(a.at("limit"), c.used) << dump_compact(c.limit);
    EXPECT_EQ(a.at("top_losses").size(), c.entries) << dump_compact(c.limit);
  }
}

// Ties three things together: the summary in the answer, the file on disk and the answers of the
// eight single tools must agree.
TEST_F(AnalysisToolsTest, AnalyzeReportRunsAllAnalyticsAndRewritesAnalysisJson) {
  const std::string dir = run_folder();
  // Longer than a few lines on purpose: if the file were overwritten from the start and not cut,
  // the tail of this text would remain after the new JSON.
  scratch_.write("run/analysis.json", "old content that is longer than the new one will be ...........");
  Json a = answer_json("analyze_report", {{"report_dir", dir}});
  EXPECT_EQ(a.at("analysis_file"), dir + "/analysis.json");
  EXPECT_EQ(a.at("analytics_run"), Json::array({"all"}));
  EXPECT_EQ(a.at("success"), true);

  // The summary holds what the single tools answer, under the file's keys.
  const Json args = {{"report_dir", dir}};
  // A reference into `a`, which therefore has to stay alive and unchanged to the end of the test.
  const Json& summary = a.at("summary");
  // The summary's keys differ from the tools' names, and not by one rule: "dd_events" belongs to
  // analyze_drawdown_events and "streak_analysis" to analyze_streaks.
  const std::pair<const char*, const char*> keys[] = {
      {"monthly", "analyze_monthly_pnl"},       {"dd_events", "analyze_drawdown_events"},
      {"top_losses", "analyze_top_losses"},     {"loss_sequences", "analyze_loss_sequences"},
      {"position_pairs", "analyze_position_pairs"}, {"direction_bias", "analyze_direction_bias"},
      {"streak_analysis", "analyze_streaks"},   {"concurrent_peak", "analyze_concurrent_peak"},
  };
  EXPECT_EQ(summary.size(), 8u);
  for (auto [key, tool] : keys) {
    // A single tool's answer is its result under one key, plus "success" and, for the top losses,
    // "limit". With those two erased, one member is left, and begin() reaches it without knowing
    // its name. A new extra field in an answer would have to be erased here as well.
    Json single = answer_json(tool, args);
    single.erase("success");
    single.erase("limit");
    EXPECT_EQ(summary.at(key), single.begin().value()) << key;
  }

  const std::string file = read_file(dir + "/analysis.json");
  EXPECT_EQ(file, dump_pretty(summary));
  const std::string start = "{\n  \"concurrent_peak\": {\n    \"peak_open\": 1,\n    \"peak_time\": \"2024.";
  // rfind with position 0 can only match at the very start, so this is a "starts with" check.
  // concurrent_peak comes first because keys are written in alphabetical order.
  EXPECT_EQ(file.rfind(start, 0), 0u) << file;
  // The file ends with the closing brace, without a line end after it.
  EXPECT_EQ(file.back(), '}');
}

TEST_F(AnalysisToolsTest, AnalyzeReportRunsTheRequestedAnalyticsOnly) {
  const std::string dir = run_folder();
  struct Case {
    // Null stands for leaving the argument out, which runs all eight.
    Json analytics;
    // The names as the answer repeats them: duplicates are dropped and the given order is kept.
    // Unknown names such as "streaks", or a known one in capitals, are listed here too but add
    // nothing to the summary.
    Json run;
    // Expected summary keys in alphabetical order, whatever order was asked for: streak_analysis
    // before drawdown_events still gives dd_events first.
    std::vector<std::string> keys;
  } cases[] = {
      {Json::array({"monthly_pnl", "monthly_pnl"}), Json::array({"monthly_pnl"}), {"monthly"}},
      {Json::array(), Json::array(), {}},
      {Json::array({"streaks", "MONTHLY_PNL"}), Json::array({"streaks", "MONTHLY_PNL"}), {}},
      {Json::array({"streak_analysis", "drawdown_events"}), Json::array({"streak_analysis", "drawdown_events"}),
       {"dd_events", "streak_analysis"}},
      {nullptr,
       Json::array({"all"}),
       {"concurrent_peak", "dd_events", "direction_bias", "loss_sequences", "monthly", "position_pairs",
        "streak_analysis", "top_losses"}},
  };
  for (const auto& c : cases) {
    Json args = {{"report_dir", dir}};
    if (!c.analytics.is_null()) args["analytics"] = c.analytics;
    Json a = answer_json("analyze_report", args);
    EXPECT_EQ(a.at("analytics_run"), c.run) << dump_compact(c.analytics);
    std::vector<std::string> keys;
    for (const auto& [k, v] : a.at("summary").items()) keys.push_back(k);
    EXPECT_EQ(keys, c.keys) << dump_compact(c.analytics);
    // The cases share one folder, so each call replaces the file of the case before it, and the
    // file must match its own call only.
    EXPECT_EQ(read_file(dir + "/analysis.json"), dump_pretty(a.at("summary"))) << dump_compact(c.analytics);
  }
  // The last case ran everything, so the file is long at this point. That makes the next call,
  // which must leave just "{}", a check that the old content is gone.
  EXPECT_EQ(read_file(dir + "/analysis.json").substr(0, 14), "{\n  \"concurren");

  answer("analyze_report", {{"report_dir", dir}, {"analytics", Json::array()}});
  EXPECT_EQ(read_file(dir + "/analysis.json"), "{}");

  // analysis.json is replaced: what is not an array of names, or a limit
  // that is not a count, is refused and the file stays as it was.
  const std::pair<Json, std::string> refused[] = {
      {{{"analytics", "monthly_pnl"}}, "analytics must be an array of strings, not a string"},
      {{{"analytics", Json::array({"monthly_pnl", 7})}}, "analytics must be an array of strings, not an array"},
      {{{"top_losses_limit", "3"}}, "top_losses_limit must be a non-negative integer, not a string"},
  };
  for (const auto& [extra, message] : refused) {
    Json args = {{"report_dir", dir}};
    // Adds the one bad argument to a call that is otherwise valid, so the refusal can only come
    // from it.
    args.update(extra);
    EXPECT_EQ(failure("analyze_report", args), "Tool execution failed: " + message);
  }
  // Still the result of the call before the refused ones, so the arguments were checked before
  // anything was written.
  EXPECT_EQ(read_file(dir + "/analysis.json"), "{}");
}

TEST_F(AnalysisToolsTest, AnalyzeReportTopLossesLimitAndPaths) {
  const std::string dir = run_folder();
  // The trailing slash is deliberate; the reported path below has to join the file name with a
  // single one.
  const Json args = {
      {"report_dir", dir + "/"}, {"analytics", Json::array({"top_losses"})}, {"top_losses_limit", 1}};
  Json a = answer_json("analyze_report", args);
  EXPECT_EQ(a.at("analysis_file"), dir + "/analysis.json");  // no second "/"
  EXPECT_EQ(a.at("summary").at("top_losses").size(), 1u);
  // The comment keeps its quotes from deals.csv, so in the JSON file they appear escaped. The
  // limit of 1 leaves the larger loss, 250 against 120.
  EXPECT_EQ(read_file(dir + "/analysis.json"),
            "{\n  \"top_losses\": [\n    {\n      \"comment\": \"\\\"Layer 3 sl\\\"\",\n"
            "      \"date\": \"2024-01-04\",\n"
            "      \"grid_depth_at_close\": 3,\n      \"loss_usd\": -250.0,\n      \"volume\": 0.5\n    }\n  ]\n}");

  // A relative folder is taken from the working folder.
  ScopedCwd cwd(scratch_.path());
  // The path comes back relative, as the folder was given, and is not expanded to an absolute one.
  EXPECT_EQ(answer_json("analyze_report", {{"report_dir", "run"}, {"analytics", Json::array()}}).at("analysis_file"),
            "run/analysis.json");
}

TEST_F(AnalysisToolsTest, AnalyzeReportFailsWhenAnalysisJsonCannotBeWritten) {
  const std::string dir = run_folder();
  // A directory stands where the file should go, with another inside it, so neither opening it for
  // writing nor renaming a file over it can succeed.
  create_dir_all(dir + "/analysis.json/inside");
  std::string text = failure("analyze_report", {{"report_dir", dir}});
  EXPECT_EQ(text.rfind("Tool execution failed: ", 0), 0u) << text;
  // Only a fragment is checked, since the error text depends on which system call fails.
  EXPECT_NE(text.find("os error"), std::string::npos) << text;
  EXPECT_TRUE(is_directory(dir + "/analysis.json/inside"));
}

// ---- compare_baseline ----

TEST_F(AnalysisToolsTest, CompareBaselineSetsTheRunBesideTheBaselineFile) {
  ScopedCwd cwd(scratch_.path());
  const std::string report = scratch_ / "run";
  // No baseline file is an answer and not an error: answer() requires "isError" to be false. The
  // report folder does not exist either, so the baseline is looked for first.
  EXPECT_EQ(answer("compare_baseline", {{"report_dir", scratch_ / "does-not-exist"}}),
            "No baseline.json found in config/");

  scratch_.write("config/baseline.json",
                 "{\n  \"net_profit\": 1000.0,\n  \"max_dd_pct\": 12.5,\n  \"total_trades\": 40\n}");
  // This metrics.json would not do for the report tools, which require the full set of fields.
  // Here it is shown as it stands: the unknown "expert" is kept, the integer 10 stays an integer
  // and 1e2 prints as 100.0.
  scratch_.write("run/metrics.json", R"({"net_profit": 1500.5, "max_dd_pct": 10, "expert": "Grid",)"
                                     R"( "win_rate_pct": 1e2})");
  // Improvements are the run's value less the baseline's: 1500.5 - 1000 = 500.5 for profit and 10
  // - 12.5 = -2.5 for drawdown, so a negative drawdown figure means the run did better. The two
  // further arguments have no effect.
  EXPECT_EQ(answer("compare_baseline", {{"report_dir", report}, {"baseline", "other"}, {"promote_dd_limit", 1}}),
            R"({"baseline":{"max_dd_pct":12.5,"net_profit":1000.0,"total_trades":40},)"
            R"("current":{"expert":"Grid","max_dd_pct":10,"net_profit":1500.5,"win_rate_pct":100.0},)"
            R"("improvements":{"drawdown":-2.5,"profit":500.5}})");

  // A relative report folder is taken from the working folder too.
  scratch_.write("config/baseline.json", read_file(report + "/metrics.json"));
  // The baseline is now a copy of the run's own metrics, so both differences are zero.
  EXPECT_EQ(answer_json("compare_baseline", {{"report_dir", "run"}}).at("improvements"),
            (Json{{"drawdown", 0.0}, {"profit", 0.0}}));

  // Valid JSON that is not an object is still shown, and the fields it cannot supply count as 0.
  // The improvements then equal the run's own values, 10 and 1500.5.
  scratch_.write("config/baseline.json", "[1, 2]");
  EXPECT_EQ(answer("compare_baseline", {{"report_dir", report}}).substr(0, 16), R"({"baseline":[1,2)");
  EXPECT_EQ(answer_json("compare_baseline", {{"report_dir", report}}).at("improvements"),
            (Json{{"drawdown", 10.0}, {"profit", 1500.5}}));

  // A field of the wrong type counts as 0 too; the string "1000" is not converted.
  scratch_.write("config/baseline.json", R"({"net_profit": "1000", "max_dd_pct": null})");
  EXPECT_EQ(answer_json("compare_baseline", {{"report_dir", report}}).at("improvements"),
            (Json{{"drawdown", 10.0}, {"profit", 1500.5}}));
}

TEST_F(AnalysisToolsTest, CompareBaselineFailures) {
  ScopedCwd cwd(scratch_.path());
  // Gives the JSON reader's own message for a text. "(read)" comes back only if the text parses,
  // and would then make the comparison below fail visibly.
  auto reader_message = [](std::string_view text) {
    try {
      read_json(text);
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string("(read)");
  };
  scratch_.write("run/metrics.json", "{}");
  // An empty file exists but is not JSON, so this is an error, unlike a missing baseline. The
  // metrics are valid here, so the message can only come from the baseline.
  scratch_.write("config/baseline.json", "");
  EXPECT_EQ(failure("compare_baseline", {{"report_dir", scratch_ / "run"}}),
            "Tool execution failed: " + reader_message(""));

  scratch_.write("config/baseline.json", "{}");
  EXPECT_EQ(failure("compare_baseline", {{"report_dir", scratch_ / "missing"}}),
            "Tool execution failed: No such file or directory (os error 2)");
  // A complete object followed by more text must be refused and not read up to the closing brace.
  scratch_.write("run/metrics.json", "{} x");
  EXPECT_EQ(failure("compare_baseline", {{"report_dir", scratch_ / "run"}}),
            "Tool execution failed: " + reader_message("{} x"));
}

// ---- the real reports, when present ----

struct RealReport {
  // A file name inside PELLONEX_REAL_FIXTURES_DIR; the test leaves out a report that is not there.
  const char* file;
  size_t round_trips;  // Total Trades as printed
  // Position holding times as the report prints them, in seconds.
  int min_hold_s, max_hold_s, avg_hold_s;
  double total_swap;  // of the deal rows, charged and credited alike
};

TEST_F(AnalysisToolsTest, RealReportsGiveEveryRoundTripItsPositionAndHoldTime) {
  const RealReport reports[] = {
      {"report-14-deals.html", 7, 1 * 3600 + 1 * 60 + 36, 12 * 3600 + 5 * 60 + 23, 5 * 3600 + 47 * 60 + 2, 4.28},
      {"report-290-deals.html", 145, 26, 29 * 3600 + 5 * 60, 1 * 3600 + 31 * 60 + 1, 2.27},
  };
  // One decimal, as the tools give hold minutes and trade hours, so the rounded values can be
  // compared with EXPECT_EQ.
  auto round1 = [](double x) { return std::round(x * 10.0) / 10.0; };
  bool any = false;
  for (const RealReport& r : reports) {
    const std::string report = path_join(PELLONEX_REAL_FIXTURES_DIR, r.file);
    if (!path_exists(report)) continue;
    any = true;
    const std::string dir = scratch_ / r.file;
    analytics::ReportExtractor().extract(report, dir);
    const Json args = {{"report_dir", dir}};

    const Json pairs = answer_json("analyze_position_pairs", args).at("position_pairs");
    // ASSERT, because the shortest and longest times below mean nothing when pairs are missing.
    ASSERT_EQ(pairs.size(), r.round_trips) << r.file;
    // Starts above any hold time in minutes, so the first pair replaces it.
    double shortest = 1e9, longest = 0.0;
    for (const Json& p : pairs) {
      const double minutes = p.at("hold_minutes").get<double>();
      EXPECT_GT(minutes, 0.0) << r.file << " " << dump_compact(p);
      shortest = std::min(shortest, minutes);
      longest = std::max(longest, minutes);
    }
    EXPECT_EQ(shortest, round1(r.min_hold_s / 60.0)) << r.file;
    EXPECT_EQ(longest, round1(r.max_hold_s / 60.0)) << r.file;

    const Json held = answer_json("analyze_hold_time_distribution", args).at("hold_time_analysis");
    size_t bucketed = 0;
    // The buckets together must hold every position once: one counted twice or left out would
    // change this sum.
    for (const Json& b : held.at("buckets")) bucketed += b.at("count").get<size_t>();
    EXPECT_EQ(bucketed, r.round_trips) << r.file;
    // Two roundings are allowed for: 0.05 minutes for the tool's one decimal, and 1/60 of a minute
    // for the whole seconds the report prints.
    EXPECT_NEAR(held.at("avg_hold_minutes").get<double>(), r.avg_hold_s / 60.0, 0.05 + 1.0 / 60) << r.file;

    const Json efficiency = answer_json("analyze_efficiency", args).at("efficiency_analysis");
    EXPECT_EQ(efficiency.at("avg_trade_duration_hours"), round1(r.avg_hold_s / 3600.0)) << r.file;
    EXPECT_NE(efficiency.at("profit_per_hour"), 0.0) << r.file;

    const Json costs = answer_json("analyze_costs", args).at("cost_analysis");
    EXPECT_EQ(costs.at("cost_impact_on_win_rate"), 0.0) << r.file;  // no trade changes sides by its costs
    EXPECT_EQ(costs.at("total_swap"), r.total_swap) << r.file;
  }
  // Reached with `any` false only when neither report exists. The test is then marked as skipped,
  // not passed; one report alone is enough to run it.
  if (!any) GTEST_SKIP() << "real tester reports not present in " << PELLONEX_REAL_FIXTURES_DIR;
}

// ---- through the built server ----

TEST(AnalysisToolsEndToEnd, ToolsAnswerFromTheServersWorkingFolder) {
  // The same tools through the real process. This shows that relative paths follow the server's
  // working folder and that one session carries several calls.
  pellonex::testing::Server server;
  ScratchDir work("pellonex-analysis-cwd");
  work.write("runs/a/deals.csv", std::string(kHeader) + std::string(kRunDeals));
  Metrics metrics;
  metrics.net_profit = 280.0;
  metrics.max_dd_pct = 3.68;
  metrics.total_trades = 4;
  work.write("runs/a/metrics.json", metrics.to_pretty_json());
  work.write("config/baseline.json", "{\"net_profit\": 200.0, \"max_dd_pct\": 4.0}");

  pellonex::testing::RunOptions options = server.options();
  // Only the child starts in this folder. The test's own working folder does not change, so
  // reading files below still goes through `work`.
  options.cwd = work.path();
  auto r = server.run(
      {pellonex::testing::initialize_line(1),
       pellonex::testing::tool_call_line(2, "compare_baseline", {{"report_dir", "runs/a"}}),
       pellonex::testing::tool_call_line(3, "list_deals", {{"report_dir", "runs/a"}, {"deal_type", "buy"}}),
       pellonex::testing::tool_call_line(4, "analyze_costs", {{"report_dir", "runs/b"}}),
       pellonex::testing::tool_call_line(5, "analyze_report",
                                         {{"report_dir", "runs/a"}, {"analytics", Json::array({"monthly_pnl"})}})},
      options);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto lines = r.out_lines();
  ASSERT_EQ(lines.size(), 5u) << r.out;
  auto result = [&](size_t i) { return read_json(lines[i]).at("result"); };

  // The difference 3.68 - 4.0 is not rounded, hence the long fraction. "current" lists fields the
  // test never set because Metrics writes all of its fields to the file.
  EXPECT_EQ(result(1).at("content").at(0).at("text"),
            R"({"baseline":{"max_dd_pct":4.0,"net_profit":200.0},"current":{"gross_loss":0.0,"gross_profit":0.0,)"
            R"("max_dd_pct":3.68,"net_profit":280.0,"profit_factor":0.0,"recovery_factor":0.0,"sharpe_ratio":0.0,)"
            R"("total_trades":4,"win_rate_pct":0.0},)"
            R"("improvements":{"drawdown":-0.31999999999999984,"profit":80.0}})");
  EXPECT_EQ(result(2).at("content").at(0).at("text"),
            R"({"deals":[{"comment":"\"Grid Layer 2 sl\"","commission":-1.0,"deal":"5","deal_type":"buy","magic":null,)"
            R"("price":1.11,"profit":-120.0,"swap":-0.5,"symbol":"EURUSD","time":"2024.01.03 16:00:00","volume":0.2}],)"
            R"("filtered_count":1,"success":true,"total_deals":9})");
  // The failed call is answered as a tool result in its place, and the server goes on to answer
  // the request after it.
  EXPECT_EQ(dump_compact(result(3)),
            R"({"content":[{"text":"Tool execution failed: deals.csv not found in runs/b","type":"text"}],)"
            R"("isError":true})");
  EXPECT_EQ(result(4).at("content").at(0).at("text"),
            R"({"analysis_file":"runs/a/analysis.json","analytics_run":["monthly_pnl"],"success":true,)"
            R"("summary":{"monthly":[{"green":true,"month":"2024-01","pnl":10280.0,"trades":5}]}})");
  EXPECT_EQ(read_file(work / "runs/a/analysis.json"),
            "{\n  \"monthly\": [\n    {\n      \"green\": true,\n      \"month\": \"2024-01\",\n"
            "      \"pnl\": 10280.0,\n"
            "      \"trades\": 5\n    }\n  ]\n}");
}

// A run from a tester report, where every deal has its own order ticket and
// profits leave commission and swap out (the balance moves by all three).
constexpr std::string_view kOwnTicketDeals =
    "2024.01.01 00:00:00,1,,balance,,0,0,,0,0,3000,3000,\"\"\n"
    "2024.01.10 04:30:00,2,XAUUSD,sell,in,0.03,2042.46,2,0,0,0,3000,\"DTE_1\"\n"
    "2024.01.10 05:02:38,3,XAUUSD,buy,out,0.03,2040.46,3,0,0,6,3006,\"\"\n"
    "2024.01.11 12:00:00,4,XAUUSD,sell,in,0.03,2031.18,4,0,0,0,3006,\"DTE_2\"\n"
    "2024.01.11 14:00:00,5,XAUUSD,buy,out,0.03,2031.6,5,0,-1.51,-1.26,3003.23,\"\"\n"
    "2024.01.12 09:00:00,6,XAUUSD,buy,in,0.01,2030,6,0,0,0,3003.23,\"DTE_3\"\n"
    "2024.01.12 09:30:00,7,XAUUSD,sell,out,0.01,2031,7,-0.1,0,1,3004.13,\"\"\n";

// Opening and closing deals share no ticket here, so they cannot be paired by order number as in
// kRunDeals.
TEST(AnalysisToolsEndToEnd, RunsWhereEveryDealHasItsOwnTicket) {
  pellonex::testing::Server server;
  ScratchDir work("pellonex-analysis-tickets");
  work.write("run/deals.csv", std::string(kHeader) + std::string(kOwnTicketDeals));
  const Json args = {{"report_dir", work / "run"}};
  Json through_11th = args;
  through_11th["end_date"] = "2024.01.11";
  auto r = server.run({pellonex::testing::initialize_line(1),
                       pellonex::testing::tool_call_line(2, "analyze_position_pairs", args),
                       pellonex::testing::tool_call_line(3, "list_deals", through_11th),
                       pellonex::testing::tool_call_line(4, "analyze_costs", args),
                       pellonex::testing::tool_call_line(5, "analyze_hold_time_distribution", args)});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto lines = r.out_lines();
  ASSERT_EQ(lines.size(), 5u) << r.out;
  // Two parses: the response line, then the JSON text inside it. It returns by value, which
  // matters to callers that loop over a part of it.
  auto answer = [&](size_t i) {
    return read_json(read_json(lines[i]).at("result").at("content").at(0).at("text").get<std::string>());
  };

  // Kept in a named variable because at() returns a reference into the object. Looping directly
  // over answer(1).at(...) would, before C++23, read from a temporary that is already destroyed.
  const Json pairs_answer = answer(1);
  std::vector<std::pair<std::string, double>> pairs;  // order, hold minutes
  for (const Json& p : pairs_answer.at("position_pairs"))
    pairs.emplace_back(p.at("order").get<std::string>(), p.at("hold_minutes").get<double>());
  // The order shown is the closing deal's ticket. From 04:30:00 to 05:02:38 is 32 minutes 38
  // seconds, which rounds to 32.6.
  EXPECT_EQ(pairs, (std::vector<std::pair<std::string, double>>{{"3", 32.6}, {"5", 120.0}, {"7", 30.0}}));

  const Json listed_answer = answer(2);
  std::vector<std::string> listed;
  for (const Json& d : listed_answer.at("deals")) listed.push_back(d.at("deal").get<std::string>());
  EXPECT_EQ(listed, (std::vector<std::string>{"5", "3"}));  // 11 January included

  // The swap-charged loss stays a loss after costs: 66.67 % before and after.
  EXPECT_EQ(answer(3).at("cost_analysis").at("cost_impact_on_win_rate"), 0.0);

  const Json held = answer(4).at("hold_time_analysis");
  // With an odd count the median is the middle value after sorting, not the middle position in the
  // file, which would be 120.
  EXPECT_EQ(held.at("median_hold_minutes"), 32.6);  // of 30, 32.6 and 120
  EXPECT_EQ(held.at("buckets").at(1).at("count"), 2);  // "15-60 min"
  EXPECT_EQ(held.at("buckets").at(2).at("count"), 1);  // "1-4 hours"
}

// A hedging run as the tester reports it (every deal its own ticket): a
// position closed in two parts, one closed in three (0.3 less three times
// 0.1), a closing deal larger than the oldest open position, which takes the
// rest from the next one, and a stop-out in the second of its entry.
// Opening deals carry a comment, most closing deals none.
std::vector<pellonex::testing::ReportRow> partial_close_rows() {
  // One ticket fills both the deal and the order cell, as in a report where each deal has its own.
  // Values stay text, with a space in the thousands, because they go into the report as printed.
  auto row = [](const char* time, const char* ticket, const char* type, const char* entry, const char* volume,
                const char* profit, const char* balance, const char* comment) {
    // The values are matched to ReportRow by position, so a reordered field there would shift
    // cells here, and the compiler would accept it since all are strings.
    return pellonex::testing::ReportRow{time,   ticket, "XAUUSD", type,    entry,   volume, "2042.46",
                                        ticket, "0.00", "0.00",   profit, balance, comment};
  };
  return {
      {"2024.03.04 00:00:00", "1", "", "balance", "", "", "", "", "0.00", "0.00", "10 000.00", "10 000.00", ""},
      row("2024.03.04 09:00:00", "2", "buy", "in", "0.30", "0.00", "10 000.00", "Layer 1"),
      row("2024.03.04 09:30:00", "3", "sell", "out", "0.10", "6.00", "10 006.00", ""),
      row("2024.03.04 10:00:00", "4", "sell", "out", "0.20", "9.00", "10 015.00", "tp 2050.00"),
      row("2024.03.05 08:00:00", "5", "sell", "in", "0.30", "0.00", "10 015.00", "Layer 2"),
      row("2024.03.05 08:15:00", "6", "buy", "out", "0.10", "-2.00", "10 013.00", ""),
      row("2024.03.05 09:00:00", "7", "buy", "out", "0.10", "3.00", "10 016.00", ""),
      row("2024.03.05 12:00:00", "8", "buy", "out", "0.10", "4.00", "10 020.00", ""),
      row("2024.03.06 10:00:00", "9", "buy", "in", "0.10", "0.00", "10 020.00", "Layer 3"),
      row("2024.03.06 10:30:00", "10", "buy", "in", "0.20", "0.00", "10 020.00", "Layer 4"),
      row("2024.03.06 11:00:00", "11", "sell", "out", "0.25", "5.00", "10 025.00", ""),
      row("2024.03.06 11:30:00", "12", "sell", "out", "0.05", "1.00", "10 026.00", ""),
      row("2024.03.07 14:00:00", "13", "sell", "in", "0.10", "0.00", "10 026.00", "Layer 5"),
      row("2024.03.07 14:00:00", "14", "buy", "out", "0.10", "-7.50", "10 018.50", "sl 2150.00"),
  };
}

TEST(AnalysisToolsEndToEnd, PartialClosesStopOutsAndEmptyCommentsOfATesterReport) {
  pellonex::testing::Server server;
  ScratchDir work("pellonex-analysis-partial");
  // The rows pass through the full report form, UTF-16LE with CRLF line ends, so the run also
  // covers the decoding, the empty cells and the spaced numbers.
  const std::string report = work.write(
      "report.htm", pellonex::testing::real_shape_bytes(pellonex::testing::tester_report_html({}, partial_close_rows())));
  const std::string dir = work / "run";
  analytics::ReportExtractor().extract(report, dir);
  const Json args = {{"report_dir", dir}};
  Json dashed = args;
  dashed["start_date"] = "2024-03-05";
  dashed["end_date"] = "2024-03-06";  // the whole day
  // A window from 10:45:00 to 11:00:00 with "T" between date and time. Deal 11 falls exactly on
  // the end and must be included; deal 12 at 11:30 must not.
  Json dashed_times = args;
  dashed_times["start_date"] = "2024-03-06T10:45:00";
  dashed_times["end_date"] = "2024-03-06T11:00:00";
  auto r = server.run({pellonex::testing::initialize_line(1),
                       pellonex::testing::tool_call_line(2, "analyze_position_pairs", args),
                       pellonex::testing::tool_call_line(3, "analyze_hold_time_distribution", args),
                       pellonex::testing::tool_call_line(4, "analyze_efficiency", args),
                       pellonex::testing::tool_call_line(5, "analyze_top_losses", args),
                       pellonex::testing::tool_call_line(6, "list_deals", dashed),
                       pellonex::testing::tool_call_line(7, "list_deals", dashed_times),
                       pellonex::testing::tool_call_line(8, "analyze_report", args)});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto lines = r.out_lines();
  ASSERT_EQ(lines.size(), 8u) << r.out;
  auto answer = [&](size_t i) {
    return read_json(read_json(lines[i]).at("result").at("content").at(0).at("text").get<std::string>());
  };

  // Every closing deal is a pair with the opening deal it closed: its own
  // volume and profit, the hold time from that opening deal.
  using Pair = std::tuple<std::string, double, double, double, std::string>;  // order, minutes, volume, profit, comment
  // Turns each pair into a tuple, so one comparison covers order, time, volume, profit and comment
  // together, and the list's order as well.
  auto pairs_of = [](const Json& list) {
    std::vector<Pair> pairs;
    for (const Json& p : list)
      pairs.emplace_back(p.at("order"), p.at("hold_minutes"), p.at("volume"), p.at("profit"), p.at("comment"));
    return pairs;
  };
  // Deal 11 closes 0.25 lots: 0.10 from deal 9 and 0.15 from deal 10. Its time runs from the older
  // one, 10:00 to 11:00, so 60 minutes. Deal 12 takes the last 0.05 of deal 10, 10:30 to 11:30. In
  // doubles 0.3 less 0.1 three times is not exactly zero, so the matching has to tolerate a tiny
  // remainder of deal 5.
  const std::vector<Pair> expected_pairs = {
      {"3", 30.0, 0.1, 6.0, ""},       {"4", 60.0, 0.2, 9.0, "\"tp 2050.00\""},
      {"6", 15.0, 0.1, -2.0, ""},      {"7", 60.0, 0.1, 3.0, ""},
      {"8", 240.0, 0.1, 4.0, ""},      {"11", 60.0, 0.25, 5.0, ""},
      {"12", 60.0, 0.05, 1.0, ""},     {"14", 0.0, 0.1, -7.5, "\"sl 2150.00\""},
  };
  EXPECT_EQ(pairs_of(answer(1).at("position_pairs")), expected_pairs);

  // The hold-time tools see the same eight positions, the stop-out in the
  // shortest bucket.
  const Json held = answer(2).at("hold_time_analysis");
  std::vector<int> counts;
  for (const Json& b : held.at("buckets")) counts.push_back(b.at("count").get<int>());
  // The minutes are 30, 60, 15, 60, 240, 60, 60 and 0. A time on a boundary goes up: 15 counts in
  // "15-60 min", the four of 60 in "1-4 hours" and 240 in "4-24 hours".
  EXPECT_EQ(counts, (std::vector<int>{1, 2, 4, 1, 0, 0}));
  EXPECT_EQ(held.at("buckets").at(0).at("total_pnl"), -7.5);
  EXPECT_EQ(held.at("avg_hold_minutes"), 65.6);  // 525 minutes over 8
  EXPECT_EQ(held.at("median_hold_minutes"), 60.0);
  const Json efficiency = answer(3).at("efficiency_analysis");
  EXPECT_EQ(efficiency.at("avg_trade_duration_hours"), 1.1);  // 8.75 hours over 8 closing deals
  // The profits 6 + 9 - 2 + 3 + 4 + 5 + 1 - 7.5 make 18.5, and 18.5 / 8.75 is 2.11.
  EXPECT_EQ(efficiency.at("profit_per_hour"), 2.11);           // 18.5 over 8.75 hours

  // A deal without a comment shows an empty one.
  const Json losses = answer(4).at("top_losses");
  // Deals 14 and 6 are the only losing ones, the larger loss first. ASSERT guards the indexed
  // reads below.
  ASSERT_EQ(losses.size(), 2u);
  EXPECT_EQ(losses.at(0).at("comment"), "\"sl 2150.00\"");
  EXPECT_EQ(losses.at(1).at("comment"), "");

  // Dates written with dashes select what the dotted ones do.
  auto listed = [](const Json& answer) {
    std::vector<std::pair<std::string, std::string>> out;  // deal, comment
    for (const Json& d : answer.at("deals")) out.emplace_back(d.at("deal"), d.at("comment"));
    return out;
  };
  // Opening deals 5, 9 and 10 lie in the range but are not listed. Deals 13 and 14 fall on 7
  // March, after the end day.
  EXPECT_EQ(listed(answer(5)),
            (std::vector<std::pair<std::string, std::string>>{{"12", ""}, {"11", ""}, {"8", ""}, {"7", ""}, {"6", ""}}));
  EXPECT_EQ(listed(answer(6)), (std::vector<std::pair<std::string, std::string>>{{"11", ""}}));

  EXPECT_EQ(pairs_of(answer(7).at("summary").at("position_pairs")), expected_pairs);
  // analyze_report was the last request, and server.run has returned with all eight answers by
  // now, so the file is read after it was written.
  EXPECT_EQ(pairs_of(read_json(read_file(path_join(dir, "analysis.json"))).at("position_pairs")), expected_pairs);
}

}  // namespace
}  // namespace pellonex::tools::handlers
