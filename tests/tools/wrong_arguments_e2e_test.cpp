// What a client's call does when an argument has another JSON type than the
// tool reads, through the built server with whole request lines: the tools
// that delete, replace, stop or kill refuse it before anything changes,
// while the read-only tools take their defaults; the .set writers write
// numbers, booleans and plain values as given; an answer that reports a
// failure is marked isError.
#include "storage/registry_fixture.h"
#include "storage/report_db.h"
#include "support/fs.h"
#include "support/json_reader.h"
#include "support/paths.h"
#include "support/text.h"
#include "test_support/fake_commands.h"
#include "test_support/server_process.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pellonex::testing {
namespace {

// One session over `calls` (tool name and arguments), in the folder `cwd`;
// gives each call's tool result in order.
std::vector<Json> results_of(const Server& server, const std::vector<std::pair<std::string, Json>>& calls,
                             const std::string& cwd) {
  std::vector<std::string> lines = {initialize_line(0)};
  for (size_t i = 0; i < calls.size(); ++i)
    lines.push_back(tool_call_line(static_cast<int>(i) + 1, calls[i].first, calls[i].second));
  RunOptions options = server.options();
  options.cwd = cwd;
  const ProcessResult r = server.run(lines, options);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const auto out = r.out_lines();
  std::vector<Json> results;
  for (size_t i = 1; i < out.size(); ++i) results.push_back(read_json(out[i]).at("result"));
  EXPECT_EQ(results.size(), calls.size()) << r.out;
  return results;
}

std::string text(const Json& result) { return result.at("content").at(0).at("text").get<std::string>(); }

std::string refusal(const std::string& message) { return "Tool execution failed: " + message; }

// 25 registered runs, each with its report folder in the reports folder.
class RegistryOfRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    ReportDb registry(db());
    registry.init();
    for (int i = 0; i < 25; ++i) {
      ReportEntry e = make_entry(fmt::format("202401{:02}_100000_E_EURUSD_M5_1", i + 1),
                                 fmt::format("2024-01-{:02}T10:00:00+00:00", i + 1));
      e.report_dir = *path_parent(server.home().write("reports/" + e.id + "/metrics.json", "{}"));
      folders.push_back(e.report_dir);
      registry.insert(e);
    }
  }
  std::string db() const { return path_join(server.home().path(), "reports.db"); }
  std::uint64_t runs() const { return ReportDb(db()).count(); }
  bool every_folder_stands() const {
    for (const std::string& f : folders)
      if (!is_regular_file(path_join(f, "metrics.json"))) return false;
    return true;
  }

  Server server;
  std::vector<std::string> folders;
};

TEST_F(RegistryOfRuns, PruneReportsWithAStringKeepLastOrDryRunDeletesNothing) {
  const auto results = results_of(server,
                                  {
                                      {"prune_reports", {{"keep_last", "100"}}},
                                      {"prune_reports", {{"dry_run", "true"}}},
                                      {"prune_reports", {{"keep_last", 100}, {"dry_run", "false"}}},
                                      {"prune_reports", {{"keep_last", 5}, {"dry_run", true}}},
                                  },
                                  server.home().path());
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(text(results[0]), refusal("keep_last must be a non-negative integer, not a string"));
  EXPECT_EQ(text(results[1]), refusal("dry_run must be a boolean, not a string"));
  EXPECT_EQ(text(results[2]), refusal("dry_run must be a boolean, not a string"));
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(results[i].at("isError"), true) << i;
  // Given with their own types, the same arguments are read.
  EXPECT_EQ(text(results[3]), R"({"dry_run":true,"freed_bytes":0,"kept":5,"pruned":0,"success":true,"would_prune":20})");
  EXPECT_EQ(runs(), 25u);
  EXPECT_TRUE(every_folder_stands());
}

// Every tool of the catalog that deletes, replaces, stops or kills, called
// with one argument of another type: refused in words that name it and the
// type wanted, and nothing is changed. The read-only tools take their
// defaults for the same kind of argument.
TEST_F(RegistryOfRuns, ToolsThatChangeThingsRefuseWrongTypedArgumentsAndReadersTakeDefaults) {
  // Stand-ins for every command the tools run, so that a tool that took a
  // wrong argument for a default could stop no real process.
  FakeCommands commands;
  const std::string work = server.home().path();
  const std::string run = folders.front();
  const std::string set_file = server.home().write("mine.set", "Lots=0.1\nPeriod=14");
  const std::string ea = server.home().write("Mine.mq5", "input double Lots = 0.1;\n");
  struct Case {
    const char* tool;
    Json args;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"prune_reports", {{"keep_last", 2.5}}, "keep_last must be a non-negative integer, not the number 2.5"},
      {"archive_report", {{"report_dir", run}, {"delete_after", "yes"}}, "delete_after must be a boolean, not a string"},
      {"archive_all_reports", {{"keep_last", "0"}}, "keep_last must be a non-negative integer, not a string"},
      {"clean_cache", {{"dry_run", nullptr}}, "dry_run must be a boolean, not null"},
      {"kill_mt5_process", {{"pid", Json::array({1})}}, "pid must be a string or a number, not an array"},
      {"kill_mt5_process", {{"force", 1}}, "force must be a boolean, not the number 1"},
      {"run_backtest", {{"expert", "Mine"}, {"skip_clean", "true"}}, "skip_clean must be a boolean, not a string"},
      {"run_optimization",
       {{"expert", "Mine"}, {"set_file", set_file}, {"from_date", "2024.01.01"}, {"to_date", "2024.02.01"},
        {"deposit", "5000"}},
       "deposit must be a non-negative integer, not a string"},
      {"compile_ea", {{"expert_path", 5}, {"expert", "Mine"}}, "expert_path must be a string, not the number 5"},
      {"copy_indicator_to_project", {{"source_path", ea}, {"target_name", false}},
       "target_name must be a string, not a boolean"},
      {"copy_script_to_project", {{"source_path", ea}, {"target_name", 3}},
       "target_name must be a string, not the number 3"},
      {"init_project", {{"name", "Mine"}, {"template", Json::array()}}, "template must be a string, not an array"},
      {"create_set_template", {{"ea", ea}, {"output_path", 1}}, "output_path must be a string, not the number 1"},
      {"export_report", {{"report_dir", run}, {"output_path", true}}, "output_path must be a string, not a boolean"},
      {"analyze_report", {{"report_dir", run}, {"analytics", "monthly_pnl"}},
       "analytics must be an array of strings, not a string"},
      {"annotate_history", {{"history_id", "x"}, {"tags", "a,b"}}, "tags must be an array of strings, not a string"},
      {"write_set_file", {{"path", set_file}, {"parameters", {{"Lots", {{"value", 0.2}, {"optimize", "yes"}}}}}},
       "optimize of parameter Lots must be a boolean, not a string"},
      {"set_from_optimization", {{"path", set_file}, {"params", {{"Lots", Json::array({0.2})}}}},
       "parameter Lots must be a string, a number or a boolean, not an array"},
  };
  std::vector<std::pair<std::string, Json>> calls;
  for (const Case& c : cases) calls.emplace_back(c.tool, c.args);
  // Read-only tools: a limit given as text is the default limit.
  calls.emplace_back("list_reports", Json{{"limit", "5"}});
  calls.emplace_back("get_backtest_history", Json{{"limit", "x"}, {"expert", 7}});

  const auto results = results_of(server, calls, work);
  ASSERT_EQ(results.size(), calls.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(text(results[i]), refusal(cases[i].message)) << cases[i].tool;
    EXPECT_EQ(results[i].at("isError"), true) << cases[i].tool;
  }
  EXPECT_EQ(read_json(text(results[cases.size()])).at("returned"), 25);
  const Json history = read_json(text(results[cases.size() + 1]));
  EXPECT_EQ(history.at("count"), 10);
  EXPECT_EQ(history.at("total"), 25);

  EXPECT_EQ(runs(), 25u);
  EXPECT_TRUE(every_folder_stands());
  EXPECT_EQ(list_dir(run).size(), 1u) << "nothing written into the run's folder";
  EXPECT_EQ(read_file(set_file), "Lots=0.1\nPeriod=14");
  for (const char* made : {".pellox_history", "Mine.set", "Mine.ex5", "Mine.mq5.mq5", "README.md", "5.mq5"})
    EXPECT_FALSE(path_exists(path_join(work, made))) << made;
  // No process was listed, stopped or killed.
  for (std::string_view call : lines(commands.calls()))
    for (const char* command : {"ps ", "kill ", "killall ", "pkill "})
      EXPECT_FALSE(starts_with(call, command)) << call;
}

TEST(SetFileWriters, NumbersBooleansAndPlainValuesAreWrittenAsGiven) {
  Server server;
  const std::string file = server.home().write("ea.set", "Lots=0.5\nPeriod=50\nMode=keep");
  const auto results = results_of(
      server,
      {
          {"write_set_file", {{"path", file}, {"parameters", {{"Lots", {{"value", 0.2}}}, {"Period", 20}}}}},
          {"write_set_file",
           {{"path", "swept.set"},
            {"parameters",
             {{"Lots", {{"value", 0.2}, {"from", 0.1}, {"step", 0.1}, {"to", 1}, {"optimize", true}}},
              {"Trail", true},
              {"Name", "Trend"}}}}},
          {"set_from_optimization", {{"path", "best.set"}, {"params", {{"Lots", 0.2}, {"Period", 14}, {"On", false}}}}},
          // A shape no line can hold: refused, and the file stays as it was.
          {"write_set_file", {{"path", file}, {"parameters", {{"Lots", 0.3}, {"Period", nullptr}}}}},
      },
      server.home().path());
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(text(results[0]), R"({"parameters_written":2,"path":")" + file + R"(","success":true})");
  EXPECT_EQ(text(results[1]), R"({"parameters_written":3,"path":"swept.set","success":true})");
  EXPECT_EQ(text(results[2]), R"({"parameters_written":3,"path":"best.set","success":true})");
  EXPECT_EQ(text(results[3]), refusal("parameter Period must be a string, a number or a boolean, not null"));
  EXPECT_EQ(results[3].at("isError"), true);
  EXPECT_EQ(read_file(file), "Lots=0.2\nPeriod=20");
  EXPECT_EQ(read_file(server.home().file("swept.set")), "Lots=0.2||0.1||0.1||1||Y\nName=Trend\nTrail=true");
  EXPECT_EQ(read_file(server.home().file("best.set")), "Lots=0.2\nOn=false\nPeriod=14");
}

TEST_F(RegistryOfRuns, AnswersThatReportAFailureAreMarkedIsError) {
  const std::string work = server.home().path();
  const std::string missing = path_join(work, "reports/20230101_000000_E_EURUSD_M5_1");
  const std::string bare = *path_parent(server.home().write("reports/bare/deals.csv", "x"));
  const auto results = results_of(server,
                                  {
                                      {"archive_report", {{"report_dir", missing}, {"delete_after", true}}},
                                      {"annotate_history", {{"history_id", "no-such-run"}, {"notes", "n"}}},
                                      {"export_report", {{"report_dir", bare}}},
                                      {"export_report", {{"report_dir", folders.front()}, {"format", "xml"}}},
                                      {"check_mt5_status", Json::object()},
                                  },
                                  work);
  ASSERT_EQ(results.size(), 5u);
  for (size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i].at("isError"), true) << i;
  // The bodies stay as they were.
  EXPECT_EQ(text(results[0]), R"({"archive_path":".pellox_history/20230101_000000_E_EURUSD_M5_1.tar.gz",)"
                              R"("deleted":false,"success":false})");
  EXPECT_EQ(text(results[1]), R"({"id":"no-such-run","notes":"n","success":false,"verdict":null})");
  EXPECT_EQ(text(results[2]), refusal("No run metrics in " + bare +
                                      ": metrics.json is missing, unreadable or not a JSON object"));
  EXPECT_EQ(text(results[3]), refusal("Unknown format 'xml': use csv, md or json"));
  EXPECT_EQ(read_json(text(results[4])).at("success"), false);
  // Neither export wrote a file.
  EXPECT_EQ(list_dir(bare).size(), 1u);
  EXPECT_EQ(list_dir(folders.front()).size(), 1u);
}

}  // namespace
}  // namespace pellonex::testing
