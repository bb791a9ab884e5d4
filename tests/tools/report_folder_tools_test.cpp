// export_report, compare_backtests and get_backtest_history over report
// folders built by the test: the pipeline's own metrics.json, richer files
// with expert, symbol and dates, and folders that cannot be read.
#include "mcp_server/mcp_server.h"
#include "models/report.h"
#include "support/fs.h"
#include "support/paths.h"
#include "support/safe_output_path.h"
#include "support/text.h"
#include "test_support/fake_commands.h"
#include "test_support/fake_prefix.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace pellonex {
namespace {

using testing::make_dirs;
using testing::put_file;
using testing::ScopedCwd;
using testing::ScratchDir;

using Answer = testing::ToolAnswer;

// Puts the configuration last so the export and compare tests can leave it out. The history tests
// have to pass theirs, because reports_dir is what points the tool at the folders to list.
Answer call(const std::string& tool, const Json& args, const Config& config = Config{}) {
  return testing::call_tool(tool, config, args);
}

// metrics.json as the backtest pipeline writes it.
std::string pipeline_metrics(double net_profit, int total_trades = 57, double max_dd_pct = 12.5) {
  // The doubles go through dump_compact so that a whole number keeps its fraction: 100 is written
  // as 100.0, and the exact texts expected below rely on that. The drawdown and win rate are named
  // max_dd_pct and win_rate_pct here, while the compare and history answers call them drawdown_pct
  // and win_rate. There is no expert, symbol or expected_payoff, so those read as null unless
  // another file supplies them.
  return "{\n  \"net_profit\": " + dump_compact(Json(net_profit)) + ",\n  \"profit_factor\": 1.0,\n  \"max_dd_pct\": " +
         dump_compact(Json(max_dd_pct)) + ",\n  \"sharpe_ratio\": 0.85,\n  \"total_trades\": " + std::to_string(total_trades) +
         ",\n  \"recovery_factor\": 2.0,\n  \"win_rate_pct\": 48.2,\n  \"gross_profit\": 2000.0,\n"
         "  \"gross_loss\": -500.25\n}";
}

// What the backtest pipeline writes beside metrics.json: pipeline_metadata.json
// naming the run's expert, symbol and timeframe, and progress.log at DONE.
void pipeline_run_files(const std::string& dir, const std::string& expert, const std::string& symbol,
                        const std::string& timeframe, const std::string& done_at = "2024-01-05T14:30:12Z") {
  // Only the expert, symbol, timeframe and DONE time vary between callers; no expected answer in
  // these tests shows the other values.
  PipelineMetadata meta;
  meta.expert = expert;
  meta.symbol = symbol;
  meta.timeframe = timeframe;
  meta.from_date = "2024.01.01";
  meta.to_date = "2024.01.31";
  meta.deposit = 10000.0;
  meta.currency = "USD";
  meta.leverage = 500;
  meta.report_dir = dir;
  meta.files = FilePaths::in_report_dir(dir);
  put_file(dir + "/pipeline_metadata.json", meta.to_pretty_json());
  // done_at is written as given, which lets a caller plant a line that holds no time, such as
  // "DONE yesterday".
  put_file(dir + "/progress.log", "DONE " + done_at + "\n");
}

// ---------------------------------------------------------------- export_report

class ExportReport : public ::testing::Test {
 protected:
  // std::nullopt gives a folder without metrics.json, which is a different case from a file with
  // bad content. A second call with the same name reuses the folder: new metrics replace the old,
  // but std::nullopt does not remove a file that is already there.
  std::string folder(const std::string& name, const std::optional<std::string>& metrics) {
    make_dirs(scratch / name);
    if (metrics) put_file(scratch / (name + "/metrics.json"), *metrics);
    return scratch / name;
  }
  // Builds the whole answer text, keys in alphabetical order, so a test compares it byte for byte.
  // The paths are pasted in without JSON escaping, which holds only while they contain no quote or
  // backslash.
  std::string success(const std::string& format, const std::string& output, const std::string& source) {
    return R"({"format":")" + format + R"(","hint":"Exported report ready for analysis or sharing.","output_file":")" +
           output + R"(","source":")" + source + R"(","success":true})";
  }
  ScratchDir scratch;
};

TEST_F(ExportReport, PipelineMetricsInEachFormat) {
  const std::string dir = folder("run", pipeline_metrics(1234.5));
  // With neither format nor output_path given, the tool writes CSV to report.csv in the report
  // folder.
  Answer a = call("export_report", Json{{"report_dir", dir}});
  EXPECT_FALSE(a.is_error);
  EXPECT_EQ(a.text, success("csv", dir + "/report.csv", dir));
  // The rows come out sorted by key, not in the order pipeline_metrics writes them. 2000.0 keeps
  // its fraction and the integer 57 gains none.
  EXPECT_EQ(read_file(dir + "/report.csv"),
            "Metric,Value\ngross_loss,-500.25\ngross_profit,2000.0\nmax_dd_pct,12.5\nnet_profit,1234.5\n"
            "profit_factor,1.0\nrecovery_factor,2.0\nsharpe_ratio,0.85\ntotal_trades,57\nwin_rate_pct,48.2\n");

  EXPECT_EQ(call("export_report", Json{{"report_dir", dir}, {"format", "md"}}).text,
            success("md", dir + "/report.md", dir));
  EXPECT_EQ(read_file(dir + "/report.md"),
            "# Backtest Report: Unknown\n\n## Summary\n\n- **gross_loss**: -500.25\n- **gross_profit**: 2000.0\n"
            "- **max_dd_pct**: 12.5\n- **net_profit**: 1234.5\n- **profit_factor**: 1.0\n- **recovery_factor**: 2.0\n"
            "- **sharpe_ratio**: 0.85\n- **total_trades**: 57\n- **win_rate_pct**: 48.2\n");

  EXPECT_EQ(call("export_report", Json{{"report_dir", dir}, {"format", "json"}}).text,
            success("json", dir + "/report.json", dir));
  EXPECT_EQ(read_file(dir + "/report.json"),
            R"({"gross_loss":-500.25,"gross_profit":2000.0,"max_dd_pct":12.5,"net_profit":1234.5,)"
            R"("profit_factor":1.0,"recovery_factor":2.0,"sharpe_ratio":0.85,"total_trades":57,"win_rate_pct":48.2})");

  // Any other format, compared exactly, is refused and writes nothing; so
  // is a format that is not text, which read leniently would have been csv.
  const std::pair<Json, std::string> refused[] = {
      {"CSV", "Unknown format 'CSV': use csv, md or json"},
      {"xml", "Unknown format 'xml': use csv, md or json"},
      {"", "Unknown format '': use csv, md or json"},
      {5, "format must be a string, not the number 5"},
  };
  // The format is held as Json rather than text so that the number 5 can stand in the same table
  // as the unknown names.
  for (const auto& [format, message] : refused) {
    const Answer a = call("export_report", Json{{"report_dir", dir}, {"format", format}, {"output_path", "x.out"}});
    EXPECT_TRUE(a.is_error) << format;
    EXPECT_EQ(a.text, "Tool execution failed: " + message);
  }
  // This count also shows that the refused calls left no x.out behind, although each of them named
  // a valid output_path.
  EXPECT_EQ(list_dir(dir).size(), 4u);  // metrics.json and the three exports
}

TEST_F(ExportReport, MissingBrokenAndRicherMetrics) {
  // A folder without a run's metrics is refused in every format, and no
  // file is written.
  const std::optional<std::string> unreadable[] = {std::nullopt, "{broken", "[1,2]", "5"};
  // The same folder "empty" serves every round, so std::nullopt has to stay first in the list:
  // after any other entry a metrics.json from the earlier round would still be there. "[1,2]" and
  // "5" are valid JSON and are refused for not being objects.
  for (const std::optional<std::string>& metrics : unreadable) {
    const std::string dir = folder("empty", metrics);
    for (const char* format : {"csv", "md", "json"}) {
      const Answer a = call("export_report", Json{{"report_dir", dir}, {"format", format}});
      EXPECT_TRUE(a.is_error) << format;
      EXPECT_EQ(a.text, "Tool execution failed: No run metrics in " + dir +
                            ": metrics.json is missing, unreadable or not a JSON object");
    }
    EXPECT_EQ(list_dir(dir).size(), metrics ? 1u : 0u) << metrics.value_or("(none)");
  }
  // Values are compact JSON and not quoted for CSV; an array has no members.
  const std::string rich = folder("rich", R"({"expert":"My, EA","nested":{"b":[1,2.5],"a":null},"n":1e20})");
  call("export_report", Json{{"report_dir", rich}});
  EXPECT_EQ(read_file(rich + "/report.csv"),
            "Metric,Value\nexpert,\"My, EA\"\nn,1e+20\nnested,{\"a\":null,\"b\":[1,2.5]}\n");
  call("export_report", Json{{"report_dir", rich}, {"format", "md"}});
  // The title shows the expert as plain text, without the JSON quotes the CSV row has. The 45
  // characters are 19 up to the name, 6 for "My, EA", 2 line ends, 10 for the heading, 2 more line
  // ends and the first 6 of the first item.
  EXPECT_EQ(read_file(rich + "/report.md").substr(0, 45), "# Backtest Report: My, EA\n\n## Summary\n\n- **ex");
  // An object with no members is a run's metrics all the same.
  const std::string bare = folder("bare", "{}");
  call("export_report", Json{{"report_dir", bare}});
  EXPECT_EQ(read_file(bare + "/report.csv"), "Metric,Value\n");
}

TEST_F(ExportReport, TheMarkdownTitleNamesThePipelinesExpert) {
  const std::string dir = folder("run", pipeline_metrics(1234.5));
  // metrics.json names no expert here, so the title can only come from pipeline_metadata.json.
  // Without that file the same metrics are titled "Unknown", as in PipelineMetricsInEachFormat.
  pipeline_run_files(dir, "TrendEA", "EURUSD", "H1");
  call("export_report", Json{{"report_dir", dir}, {"format", "md"}});
  EXPECT_TRUE(starts_with(read_file(dir + "/report.md"),
                          "# Backtest Report: TrendEA\n\n## Summary\n\n- **gross_loss**"));
  // The export holds metrics.json's members alone.
  call("export_report", Json{{"report_dir", dir}});
  EXPECT_EQ(read_file(dir + "/report.csv"),
            "Metric,Value\ngross_loss,-500.25\ngross_profit,2000.0\nmax_dd_pct,12.5\nnet_profit,1234.5\n"
            "profit_factor,1.0\nrecovery_factor,2.0\nsharpe_ratio,0.85\ntotal_trades,57\nwin_rate_pct,48.2\n");
  // An expert of metrics.json's own, even one that is no text, stands.
  for (const auto& [metrics, title] : std::vector<std::pair<std::string, std::string>>{
           {R"({"expert":"OwnEA"})", "OwnEA"}, {R"({"expert":null})", "Unknown"}}) {
    // Only metrics.json is replaced; pipeline_metadata.json still names TrendEA. A title of
    // "Unknown" for the null expert therefore shows that the key's presence, not its value, stops
    // the fallback.
    put_file(dir + "/metrics.json", metrics);
    call("export_report", Json{{"report_dir", dir}, {"format", "md"}});
    // The title doubles as the switch for the expected item: "Unknown" belongs to the null expert,
    // anything else to "OwnEA" in its JSON quotes. A new row in the table above needs this
    // expression extended.
    EXPECT_EQ(read_file(dir + "/report.md"), "# Backtest Report: " + title + "\n\n## Summary\n\n- **expert**: " +
                                                 (title == "Unknown" ? "null" : "\"OwnEA\"") + "\n");
  }
}

TEST_F(ExportReport, OutputPathsAndRefusals) {
  const std::string dir = folder("run", pipeline_metrics(10));
  // An output_path is resolved before it is used, so the answer and the refusals show the folder
  // with links resolved, while "source" repeats report_dir as it was passed. The two differ when
  // the scratch folder is reached through a link.
  const std::string real = *canonical_path(dir);
  make_dirs(dir + "/out");
  make_dirs(scratch / "outside");
  make_dirs(scratch / "run2");  // a sibling whose name begins like the folder's

  // A relative output_path is taken from the report folder, not from the working folder.
  EXPECT_EQ(call("export_report", Json{{"report_dir", dir}, {"output_path", "out/share.csv"}}).text,
            success("csv", real + "/out/share.csv", dir));
  EXPECT_TRUE(is_regular_file(dir + "/out/share.csv"));
  // With an output_path the format only chooses the content.
  EXPECT_FALSE(call("export_report", Json{{"report_dir", dir}, {"format", "md"}, {"output_path", "x.txt"}}).is_error);

  const std::string outside = scratch / "outside/stolen.csv";
  // The three paths leave the folder in different ways: an absolute path, a climb through "..",
  // and a sibling. The last resolves to a path ending in "/run2/x.csv", which begins with the text
  // of the allowed ".../run", so a check that compared bare text prefixes would let it through.
  for (const std::string& out : {outside, std::string("../outside/stolen.csv"), std::string("../run2/x.csv")})
    EXPECT_EQ(call("export_report", Json{{"report_dir", dir}, {"output_path", out}}).text,
              "Tool execution failed: output_path '" + out + "' is outside the allowed directory '" + real + "'");
  // The refusal text alone would not show that nothing was written first, so both target folders
  // are checked as well. The later count of one file in "outside" also builds on its being empty
  // here.
  EXPECT_TRUE(list_dir(scratch / "outside").empty());
  EXPECT_TRUE(list_dir(scratch / "run2").empty());

  // No output_path is given, so only the format could steer the file name. The rfind call with
  // position 0 tests that the text starts with the prefix and leaves the rest of the message open.
  const Answer slash = call("export_report", Json{{"report_dir", dir}, {"format", "../../outside/evil"}});
  EXPECT_TRUE(slash.is_error);
  EXPECT_EQ(slash.text.rfind("Tool execution failed: ", 0), 0u);
  // A report.csv that links out of the folder is not written through.
  put_file(scratch / "outside/victim", "precious");
  // The default CSV export goes to report.csv, the very name that is a link here, so the call
  // needs no output_path to reach the case.
  const std::string linked = folder("linked", pipeline_metrics(1));
  ::symlink((scratch / "outside/victim").c_str(), (linked + "/report.csv").c_str());
  EXPECT_TRUE(call("export_report", Json{{"report_dir", linked}}).is_error);
  EXPECT_EQ(read_file(scratch / "outside/victim"), "precious");
  EXPECT_EQ(list_dir(scratch / "outside").size(), 1u);

  // The null entry means that the argument is left out altogether. Both calls must give the same
  // message: a report folder that does not exist is reported as having no metrics, whether or not
  // an output_path is there to be resolved.
  for (const Json& output_path : {Json(nullptr), Json("x.csv")}) {
    Json args = {{"report_dir", scratch / "missing"}};
    if (!output_path.is_null()) args["output_path"] = output_path;
    EXPECT_EQ(call("export_report", args).text, "Tool execution failed: No run metrics in " + scratch / "missing" +
                                                    ": metrics.json is missing, unreadable or not a JSON object");
  }
  EXPECT_EQ(call("export_report", Json{{"format", "csv"}}).text, "Tool execution failed: report_dir is required");
}

// ------------------------------------------------------------ compare_backtests

class CompareBacktests : public ::testing::Test {
 protected:
  // The folder itself comes into being with the file, so every folder made here has a
  // metrics.json. For an unreadable one the tests name a path that was never created.
  std::string folder(const std::string& name, const std::string& metrics) {
    put_file(scratch / (name + "/metrics.json"), metrics);
    return scratch / name;
  }
  // For answers that must succeed. A failed EXPECT does not stop the helper, so an error text
  // still goes on to the parser; tests that expect an error use call directly.
  Json compare(const Json& dirs) {
    Answer a = call("compare_backtests", Json{{"report_dirs", dirs}});
    EXPECT_FALSE(a.is_error) << a.text;
    return Json::parse(a.text);
  }
  ScratchDir scratch;
};

// With base a and run b the differences are run minus base: profit 150 - 100 = 50, drawdown 10 -
// 12.5 = -2.5, and 50 of 100 is a change of 50 percent. More profit with a shallower drawdown
// makes b "better".
TEST_F(CompareBacktests, TwoPipelineFolders) {
  const std::string a = folder("a", pipeline_metrics(100));
  const std::string b = folder("b", pipeline_metrics(150, 60, 10));
  pipeline_run_files(a, "TrendEA", "EURUSD", "H1");
  pipeline_run_files(b, "TrendEA_v2", "XAUUSD", "M5");
  auto summary = [&](const std::string& dir, const char* dd, const char* expert, const char* net, const char* symbol,
                     int trades) {
    // The numbers that vary are passed as text so that "100.0" is matched exactly. expected_payoff
    // is null because pipeline_metrics has no such key.
    return R"({"drawdown_pct":)" + std::string(dd) + R"(,"expected_payoff":null,"expert":")" + expert +
           R"(","net_profit":)" + net + R"(,"profit_factor":1.0,"recovery_factor":2.0,"report_dir":")" + dir +
           R"(","sharpe_ratio":0.85,"symbol":")" + symbol + R"(","total_trades":)" + std::to_string(trades) +
           R"(,"win_rate":48.2})";
  };
  EXPECT_EQ(call("compare_backtests", Json{{"report_dirs", {a, b}}}).text,
            R"({"analysis":[{"compare_to":")" + a + R"(","drawdown_diff":-2.5,"profit_diff":50.0,"profit_factor_diff":0.0,)"
            R"("profit_pct_change":50.0,"report":")" + b + R"(","verdict":"better"}],"comparisons":[)" +
                summary(a, "12.5", "TrendEA", "100.0", "EURUSD", 57) + "," +
                summary(b, "10.0", "TrendEA_v2", "150.0", "XAUUSD", 60) +
                R"(],"count":2,"success":true,"verdict":"Best: )" + b + R"("})");

  folder("c", pipeline_metrics(100));
  folder("d", pipeline_metrics(99.5));
  // Folder c equals a in both profit and drawdown, which is neither better nor worse, hence
  // "mixed". Folder d loses 0.5 of profit at the same drawdown, which is enough for "worse".
  EXPECT_EQ(compare({a, scratch / "c"})["analysis"][0]["verdict"], "mixed");
  EXPECT_EQ(compare({a, scratch / "d"})["analysis"][0]["verdict"], "worse");
  // Equal profits: the later one is best.
  EXPECT_EQ(compare({a, scratch / "c"})["verdict"], "Best: " + (scratch / "c"));
}

// The pipeline's own drawdowns decide between two runs: more profit bought
// with a deeper drawdown is mixed, not better.
TEST_F(CompareBacktests, PipelineDrawdownsWeighInTheVerdict) {
  // Together the rows fix the rule: "better" needs more profit and a drawdown that is no deeper,
  // so a difference of 0 is still fine. Equal profit with a drawdown 72 points shallower stays
  // "mixed", and less profit at the same drawdown is "worse".
  struct Case {
    double base_profit, base_dd, profit, dd;
    double drawdown_diff;
    const char* verdict;
  } cases[] = {
      {100, 22, 150, 94, 72.0, "mixed"},
      {100, 94, 150, 22, -72.0, "better"},
      {100, 22, 150, 22, 0.0, "better"},
      {100, 94, 100, 22, -72.0, "mixed"},
      {100, 22, 50, 22, 0.0, "worse"},
  };
  for (const Case& c : cases) {
    // Both folders are reused, and each round overwrites the metrics.json of the one before. The
    // drawdowns are whole numbers, so 94 - 22 is exactly 72 and can be compared without a
    // tolerance.
    const std::string base = folder("base", pipeline_metrics(c.base_profit, 57, c.base_dd));
    const std::string run = folder("run", pipeline_metrics(c.profit, 57, c.dd));
    const Json comparison = compare({base, run})["analysis"][0];
    EXPECT_EQ(comparison["drawdown_diff"], c.drawdown_diff) << c.base_dd << " to " << c.dd;
    EXPECT_EQ(comparison["verdict"], c.verdict) << c.base_dd << " to " << c.dd;
  }
}

// A metrics.json that holds the keys looked up is read as it stands, over
// what the pipeline's files say; one of them that is no number or text
// reads as null.
TEST_F(CompareBacktests, KeysOfMetricsJsonItselfStand) {
  // Each value exists under two names with different numbers, so the answer shows which was read:
  // 5 and 60 come from the answer's own names, 50 and 6 would come from the pipeline's.
  const std::string own = folder("own", R"({"net_profit":10,"drawdown_pct":5,"max_dd_pct":50,"win_rate":60,)"
                                        R"("win_rate_pct":6,"expert":"OwnEA","symbol":"GBPUSD"})");
  pipeline_run_files(own, "MetaEA", "EURUSD", "H1");
  // drawdown_pct is text and expert is null, yet both keys are present, so neither max_dd_pct nor
  // the metadata's MetaEA steps in. The symbol is missing altogether and is therefore taken from
  // the metadata.
  const std::string odd = folder("odd", R"({"net_profit":10,"drawdown_pct":"5","max_dd_pct":50,"expert":null})");
  pipeline_run_files(odd, "MetaEA", "EURUSD", "H1");
  const Json answer = compare({own, odd});
  const Json& first = answer["comparisons"][0];
  EXPECT_EQ(first["drawdown_pct"], 5.0);
  EXPECT_EQ(first["win_rate"], 60.0);
  EXPECT_EQ(first["expert"], "OwnEA");
  EXPECT_EQ(first["symbol"], "GBPUSD");
  const Json& second = answer["comparisons"][1];
  EXPECT_EQ(second["drawdown_pct"], nullptr);
  EXPECT_EQ(second["expert"], nullptr);
  EXPECT_EQ(second["symbol"], "EURUSD");
  // Neither win_rate nor win_rate_pct is in this file, so there is nothing to read.
  EXPECT_EQ(second["win_rate"], nullptr);

  // pipeline_metadata.json that cannot be read leaves its keys null.
  put_file(own + "/pipeline_metadata.json", "{broken");
  const std::string plain = folder("plain", pipeline_metrics(5));
  put_file(plain + "/pipeline_metadata.json", "{broken");
  // The second folder is there because a comparison needs two. The drawdown checked next does not
  // depend on the metadata, so it is still found through max_dd_pct.
  EXPECT_EQ(compare({plain, own})["comparisons"][0]["expert"], nullptr);
  EXPECT_EQ(compare({plain, own})["comparisons"][0]["drawdown_pct"], 12.5);
}

TEST_F(CompareBacktests, DifferencesAgainstTheFirstReadableFolder) {
  const std::string base = folder("base", R"({"net_profit":-200,"drawdown_pct":10,"profit_factor":0.8})");
  const std::string up = folder("up", R"({"net_profit":-100,"drawdown_pct":12.5,"profit_factor":0.9})");
  const std::string flat = folder("flat", R"({"net_profit":"n/a","expert":"EA","symbol":"EURUSD","total_trades":57.0})");
  const std::string gone = scratch / "gone";
  // "gone" comes first and has no metrics, so base becomes the baseline and the count is 3, not 4.
  const Json answer = compare({gone, base, flat, up});
  EXPECT_EQ(answer["count"], 3);
  // Values that are missing or not numbers count as 0 in the differences. For flat that gives a
  // profit difference of 0 - (-200) = 200, a drawdown of 0 - 10 = -10 and a factor of 0 - 0.8 =
  // -0.8. The percentage divides by the size of the baseline, 100 / 200 = 50 for up, so a loss
  // that shrinks reads as a gain. 0.09999999999999998 is what 0.9 - 0.8 gives in doubles.
  EXPECT_EQ(answer["analysis"],
            Json::parse(R"([{"compare_to":")" + base + R"(","drawdown_diff":-10.0,"profit_diff":200.0,)"
                        R"("profit_factor_diff":-0.8,"profit_pct_change":100.0,"report":")" + flat +
                        R"(","verdict":"better"},{"compare_to":")" + base + R"(","drawdown_diff":2.5,"profit_diff":100.0,)"
                        R"("profit_factor_diff":0.09999999999999998,"profit_pct_change":50.0,"report":")" + up +
                        R"(","verdict":"mixed"}])"));
  // The folder without a numeric profit is passed over for the verdict.
  EXPECT_EQ(answer["verdict"], "Best: " + up);
  // Index 1 is flat, because the unreadable folder takes no place in the list.
  EXPECT_EQ(answer["comparisons"][1]["expert"], "EA");
  // 57.0 is a floating-point number in JSON, and total_trades is read only from an integer.
  EXPECT_EQ(answer["comparisons"][1]["total_trades"], nullptr);

  // A zero baseline profit gives no percentage.
  folder("zero", R"({"net_profit":0})");
  // The profit falls from 0 to -100 here; the percentage is set to 0.0 instead of dividing by
  // zero.
  EXPECT_EQ(compare({scratch / "zero", up})["analysis"][0]["profit_pct_change"], 0.0);
}

TEST_F(CompareBacktests, TooFewFoldersAndNonStringElements) {
  const std::string a = folder("a", pipeline_metrics(100));
  // Two folders were named, so the call succeeds even though only one can be read. With nothing to
  // compare, analysis and verdict are null rather than empty.
  EXPECT_EQ(call("compare_backtests", Json{{"report_dirs", {a, scratch / "gone"}}}).text,
            R"({"analysis":null,"comparisons":[{"drawdown_pct":12.5,"expected_payoff":null,"expert":null,)"
            R"("net_profit":100.0,"profit_factor":1.0,"recovery_factor":2.0,"report_dir":")" + a +
                R"(","sharpe_ratio":0.85,"symbol":null,"total_trades":57,"win_rate":48.2}],"count":1,"success":true,"verdict":null})");

  // Naming fewer than two folders is an error, judged by the length of the list and not by what
  // can be read. This message is a JSON object without the "Tool execution failed: " prefix.
  const Answer one = call("compare_backtests", Json{{"report_dirs", {a}}});
  EXPECT_TRUE(one.is_error);
  EXPECT_EQ(one.text, R"({"error":"At least 2 report directories required for comparison"})");
  for (const Json& args : {Json::object(), Json{{"report_dirs", a}}})
    EXPECT_EQ(call("compare_backtests", args).text, "Tool execution failed: report_dirs array is required");

  // An element that is not a string stands for the working folder.
  put_file(scratch / "metrics.json", R"({"net_profit":5})");
  // The metrics.json just written lies directly in the scratch folder, so that has to be the
  // working folder while compare runs.
  ScopedCwd cwd(scratch.path());
  const Json answer = compare({7, a});
  // The 7 is read as an empty path, and that is what the answer reports. Its profit of 5 loses to
  // the 100 of a.
  EXPECT_EQ(answer["comparisons"][0]["report_dir"], "");
  EXPECT_EQ(answer["verdict"], "Best: " + a);
}

// --------------------------------------------------------- get_backtest_history

class BacktestHistory : public ::testing::Test {
 protected:
  // Without an existing reports folder the tests could not tell a skipped entry from a missing
  // folder, so it is made before each of them.
  void SetUp() override {
    config.reports_dir = reports;
    make_dirs(reports);
  }
  void run(const std::string& name, const std::string& metrics) { put_file(reports + "/" + name + "/metrics.json", metrics); }
  Json history(const Json& args) {
    Answer a = call("get_backtest_history", args, config);
    EXPECT_FALSE(a.is_error) << a.text;
    return Json::parse(a.text);
  }
  // Keeps the order of the answer, since that order is what most callers check. report_dir is the
  // bare folder name here, not a path as in the other two tools.
  static std::vector<std::string> dirs(const Json& answer) {
    std::vector<std::string> out;
    for (const Json& item : answer["history"]) out.push_back(item["report_dir"]);
    return out;
  }

  ScratchDir scratch;
  // Initialized from scratch, so it has to be declared after it: members are built in the order of
  // declaration.
  std::string reports = scratch / "reports";
  Config config;
};

TEST_F(BacktestHistory, NewestFirstWithFiltersAndLimit) {
  // The dates do not follow the names: r2 is from May, r3 from April and r1 from March. An order
  // by name or by creation would therefore not pass for newest first.
  run("r1", R"({"backtest_date":"2024.03.01","expert":"TrendEA","symbol":"EURUSD","net_profit":10,"period":"H1","total_trades":5})");
  run("r2", R"({"backtest_date":"2024.05.01","expert":"TrendEA_v2","symbol":"XAUUSD","win_rate":51.5})");
  run("r3", R"({"backtest_date":"2024.04.01","expert":"Scalper","symbol":"EURUSD"})");
  run("r4", R"({"net_profit":1.5})");     // no date, no expert, no symbol: passes every filter, sorts last
  run("broken", "{");                      // skipped
  make_dirs(reports + "/no-metrics");      // skipped
  put_file(reports + "/loose.json", "{}"); // a file, not a folder

  // "count" is what the limit let through and "total" is what passed the filters: 2 of 4. The
  // broken file, the empty folder and the loose file are in neither.
  EXPECT_EQ(call("get_backtest_history", Json{{"limit", 2}}, config).text,
            R"({"count":2,"filters":{"expert":null,"symbol":null},"hint":"Use compare_backtests to analyze differences between results.",)"
            R"("history":[{"date":"2024.05.01","drawdown_pct":null,"expected_payoff":null,"expert":"TrendEA_v2","net_profit":null,)"
            R"("period":null,"profit_factor":null,"report_dir":"r2","symbol":"XAUUSD","total_trades":null,"win_rate":51.5},)"
            R"({"date":"2024.04.01","drawdown_pct":null,"expected_payoff":null,"expert":"Scalper","net_profit":null,)"
            R"("period":null,"profit_factor":null,"report_dir":"r3","symbol":"EURUSD","total_trades":null,"win_rate":null}],)"
            R"("success":true,"total":4})");
  EXPECT_EQ(dirs(history(Json::object())), (std::vector<std::string>{"r2", "r3", "r1", "r4"}));

  // The expert filter is a case-sensitive substring, the symbol filter an exact match.
  EXPECT_EQ(dirs(history(Json{{"expert", "TrendEA"}})), (std::vector<std::string>{"r2", "r1", "r4"}));
  EXPECT_EQ(dirs(history(Json{{"expert", "trendea"}})), (std::vector<std::string>{"r4"}));
  EXPECT_EQ(dirs(history(Json{{"symbol", "EURUSD"}})), (std::vector<std::string>{"r3", "r1", "r4"}));
  EXPECT_EQ(dirs(history(Json{{"symbol", "EUR"}})), (std::vector<std::string>{"r4"}));
  // An empty symbol still filters: it has to equal the run's symbol exactly, so only r4, which has
  // none, is left.
  EXPECT_EQ(dirs(history(Json{{"symbol", ""}})), (std::vector<std::string>{"r4"}));
  // A filter given as empty text is echoed as "", while one left out is echoed as null.
  EXPECT_EQ(history(Json{{"expert", ""}, {"symbol", "XAUUSD"}})["filters"], (Json{{"expert", ""}, {"symbol", "XAUUSD"}}));
  EXPECT_EQ(history(Json{{"expert", "TrendEA"}})["history"][1]["total_trades"], 5);

  // A limit that is not a non-negative integer means 10; 0 keeps nothing.
  for (const Json& limit : {Json(-1), Json(2.0), Json("2")}) EXPECT_EQ(history(Json{{"limit", limit}})["count"], 4);
  // The hint follows the count and not the total, so a limit of 0 gives the text for an empty
  // history although four runs exist.
  const Json none = history(Json{{"limit", 0}});
  EXPECT_EQ(none["count"], 0);
  EXPECT_EQ(none["total"], 4);
  EXPECT_EQ(none["hint"], "No backtest history found. Run a backtest first with run_backtest.");
}

// Folders the pipeline wrote: the run's time from its report id, else from
// progress.log's DONE line; expert, symbol and period from
// pipeline_metadata.json; drawdown and win rate from metrics.json's own names.
TEST_F(BacktestHistory, PipelineFoldersNewestFirstWithTheirRunsFacts) {
  // Each DONE time lies minutes after the time in the folder's name, so the date in the answer
  // tells which of the two was used.
  struct Run {
    const char* name;
    const char* expert;
    const char* symbol;
    const char* timeframe;
    const char* done_at;
  } runs[] = {
      {"20240102_100000_TrendEA_EURUSD_H1_0", "TrendEA", "EURUSD", "H1", "2024-01-02T10:05:00Z"},
      {"20240101_090000_Scalper_XAUUSD_M5_1", "Scalper", "XAUUSD", "M5", "2024-01-01T09:01:00Z"},
      {"20240103_120000_TrendEA_v2_GBPUSD_M15_0", "TrendEA_v2", "GBPUSD", "M15", "2024-01-03T12:09:00Z"},
      // Renamed by hand: the DONE line tells its time.
      {"best-run", "TrendEA", "XAUUSD", "H4", "2024-01-02T18:00:00Z"},
      // Neither an id nor a DONE line (a malformed one): no date, so last.
      {"copied", "Scalper", "EURUSD", "M1", "yesterday"},
  };
  for (const Run& r : runs) {
    run(r.name, pipeline_metrics(42, 57, 20.5));
    pipeline_run_files(reports + "/" + r.name, r.expert, r.symbol, r.timeframe, r.done_at);
  }
  // An id whose time is no calendar time is no id.
  run("20241301_250000_X_EURUSD_H1_0", pipeline_metrics(1));
  // Month 13 and hour 25 rule the name out as a time, so the DONE line decides. Its date is the
  // day before the oldest valid id, which puts this folder after all the other dated ones.
  put_file(reports + "/20241301_250000_X_EURUSD_H1_0/progress.log", "DONE 2023-12-31T00:00:00Z\n");
  make_dirs(scratch / "elsewhere");
  // The linked folder gets no pipeline_metadata.json, so its run has neither expert nor symbol and
  // passes every filter below. Its date comes from the name of the link.
  put_file(scratch / "elsewhere/metrics.json", pipeline_metrics(7));
  ::symlink((scratch / "elsewhere").c_str(), (reports + "/20240104_000000_L_EURUSD_H1_0").c_str());  // a link counts

  const Json all = history(Json{{"limit", 20}});
  // best-run, at 18:00 on January 2, falls between the runs of January 3 and of 10:00 on January
  // 2. Dates taken from names and from DONE lines are thus sorted as one sequence.
  EXPECT_EQ(dirs(all), (std::vector<std::string>{"20240104_000000_L_EURUSD_H1_0",
                                                 "20240103_120000_TrendEA_v2_GBPUSD_M15_0", "best-run",
                                                 "20240102_100000_TrendEA_EURUSD_H1_0",
                                                 "20240101_090000_Scalper_XAUUSD_M5_1",
                                                 "20241301_250000_X_EURUSD_H1_0", "copied"}));
  // The date is the id's 20240103_120000 rewritten as a UTC time; the DONE line's 12:09 is not
  // used when the id holds a valid time.
  EXPECT_EQ(all["history"][1],
            Json::parse(R"({"date":"2024-01-03T12:00:00Z","drawdown_pct":20.5,"expected_payoff":null,)"
                        R"("expert":"TrendEA_v2","net_profit":42.0,"period":"M15","profit_factor":1.0,)"
                        R"("report_dir":"20240103_120000_TrendEA_v2_GBPUSD_M15_0","symbol":"GBPUSD",)"
                        R"("total_trades":57,"win_rate":48.2})"));
  EXPECT_EQ(all["history"][2]["date"], "2024-01-02T18:00:00Z");
  EXPECT_EQ(all["history"][5]["date"], "2023-12-31T00:00:00Z");
  EXPECT_EQ(all["history"][6]["date"], nullptr);

  // The filters see the pipeline's expert and symbol.
  EXPECT_EQ(dirs(history(Json{{"expert", "TrendEA"}})),
            (std::vector<std::string>{"20240104_000000_L_EURUSD_H1_0", "20240103_120000_TrendEA_v2_GBPUSD_M15_0",
                                      "best-run", "20240102_100000_TrendEA_EURUSD_H1_0",
                                      "20241301_250000_X_EURUSD_H1_0"}));
  // Both filters must hold: best-run has the symbol but another expert, and copied has the expert
  // but another symbol. The link is kept even though its name contains EURUSD, so filters do not
  // read the symbol from the folder name.
  EXPECT_EQ(dirs(history(Json{{"expert", "Scalper"}, {"symbol", "XAUUSD"}})),
            (std::vector<std::string>{"20240104_000000_L_EURUSD_H1_0", "20240101_090000_Scalper_XAUUSD_M5_1",
                                      "20241301_250000_X_EURUSD_H1_0"}));
}

TEST_F(BacktestHistory, MissingAndUnlistableReportsFolders) {
  // A reports folder that does not exist is an empty history and a success, while a path that
  // exists but cannot be listed, as below, is an error.
  config.reports_dir = scratch / "none";
  EXPECT_EQ(call("get_backtest_history", Json::object(), config).text,
            R"({"count":0,"filters":{"expert":null,"symbol":null},"hint":"No backtest history found. Run a backtest first with run_backtest.",)"
            R"("history":[],"success":true,"total":0})");
  put_file(scratch / "plain-file");
  config.reports_dir = scratch / "plain-file";
  EXPECT_EQ(call("get_backtest_history", Json::object(), config).text,
            "Tool execution failed: Not a directory (os error 20)");
  // A folder name that is not UTF-8 is reported as the empty text.
  config.reports_dir = reports;
  // GTEST_SKIP returns from the test, so this stands after the checks that work on any file
  // system.
  if (!testing::takes_names_that_are_not_utf8(reports)) GTEST_SKIP() << testing::kNotUtf8NamesRefused;
  // The byte 0xFF never occurs in UTF-8, so this name cannot be put into the JSON answer as it is.
  // The run is still listed, with its name left empty.
  run("\xFF", R"({"net_profit":1})");
  EXPECT_EQ(history(Json::object())["history"][0]["report_dir"], "");
}

}  // namespace
}  // namespace pellonex
