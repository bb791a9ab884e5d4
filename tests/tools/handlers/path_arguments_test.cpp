// Text arguments that name files or folders, through the built server: a NUL
// in one would reach the operating system as the end of the path, so that
// "Nul\0X" names "Nul" and "..\0x" the folder above. Every such argument is
// refused, naming it, and nothing is written.
#include "support/fs.h"
#include "support/json.h"
#include "support/json_reader.h"
#include "support/paths.h"
#include "test_support/fake_prefix.h"
#include "test_support/scratch_dir.h"
#include "test_support/server_process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pellonex {
namespace {

using testing::ScratchDir;

// One call to the server and the name of the argument that the refusal must mention.
struct PathCase {
  std::string tool;
  std::string argument;  // the one that holds the NUL
  Json arguments;
};

// The NUL is added as a string of length one. Written inside a literal such as "Nul\0X", it would
// end the text when the literal is converted to std::string, and the test would send a harmless
// "Nul".
std::string with_nul(std::string_view before, std::string_view after) {
  return std::string(before) + std::string(1, '\0') + std::string(after);
}

// One server run takes the whole table of calls. First the answers are checked one by one, then
// the work folder is searched for files that a shortened path would have created or changed.
TEST(PathArguments, ANulInAPathArgumentIsRefusedNamingItAndNothingIsWritten) {
  ScratchDir work("pellonex-nul-paths");
  // The part before the NUL often names something real, such as runs/a or plain.set. A shortened
  // path would then be found and used, instead of failing for a different reason.
  work.write("runs/a/metrics.json", "{\n  \"net_profit\": 1.0\n}");
  work.write("runs/a/deals.csv", "time,deal,symbol,type,entry,volume,price,order,commission,swap,profit,balance,comment\n");
  work.write("plain.set", "InpLots=0.1\n");
  const std::string project = work / "project";
  testing::make_dirs(project);

  pellonex::testing::Server server;
  // The configuration has to be in the server's home before server.run, so that the tools have a
  // project folder they could write to.
  write_file(server.home().path() + "/config/pellonex.yaml", "project_dir: " + project + "\n");

  // A case has exactly one argument with a NUL and leaves its other values plain, so the expected
  // message can name just one argument. Job ids, a symbol and an export format are in the table as
  // well: they are refused in the same way as paths. In compare_backtests the NUL sits in the
  // second list element, and the message names the list.
  const std::vector<PathCase> cases = {
      {"init_project", "name", {{"name", with_nul("Nul", "X")}}},
      {"validate_ea_syntax", "path", {{"path", with_nul("plain.set", ".mq5")}}},
      {"create_set_template", "ea", {{"ea", with_nul("Nul", "X")}}},
      {"compile_ea", "expert_path", {{"expert_path", with_nul("..", ".mq5")}}},
      {"compile_ea", "expert", {{"expert", with_nul("..", "x")}}},
      {"copy_indicator_to_project", "source_path", {{"source_path", with_nul("plain.set", "x")}}},
      {"copy_script_to_project", "target_name", {{"source_path", "plain.set"}, {"target_name", with_nul("Nul", "X")}}},
      {"read_set_file", "path", {{"path", with_nul("plain.set", "x")}}},
      {"write_set_file", "path", {{"path", with_nul("out.set", "x")}, {"parameters", {{"InpLots", "0.2"}}}}},
      {"patch_set_file", "path", {{"path", with_nul("plain.set", "x")}, {"patches", {{"InpLots", "0.2"}}}}},
      {"clone_set_file", "destination", {{"source", "plain.set"}, {"destination", with_nul("copy.set", "x")}}},
      {"diff_set_files", "file_b", {{"file_a", "plain.set"}, {"file_b", with_nul("plain.set", "x")}}},
      {"describe_sweep", "path", {{"path", with_nul("plain.set", "x")}}},
      {"set_from_optimization", "path", {{"path", with_nul("opt.set", "x")}, {"params", {{"InpLots", 0.2}}}}},
      {"analyze_report", "report_dir", {{"report_dir", with_nul("runs/a", "x")}}},
      {"list_deals", "report_dir", {{"report_dir", with_nul("runs/a", "x")}}},
      {"compare_baseline", "report_dir", {{"report_dir", with_nul("runs/a", "x")}}},
      {"promote_to_baseline", "report_dir", {{"report_dir", with_nul("runs/a", "x")}}},
      {"archive_report", "report_dir", {{"report_dir", with_nul("runs/a", "x")}, {"delete_after", true}}},
      {"tail_log", "file", {{"file", with_nul("plain.set", "x")}}},
      {"tail_log", "job_id", {{"job_id", with_nul("opt_1", "x")}}},
      {"export_report", "output_path", {{"report_dir", "runs/a"}, {"output_path", with_nul("runs/a/out.csv", "x")}}},
      {"export_report", "format", {{"report_dir", "runs/a"}, {"format", with_nul("csv", "x")}}},
      {"compare_backtests", "report_dirs", {{"report_dirs", {"runs/a", with_nul("runs/a", "x")}}}},
      {"get_backtest_status", "report_dir", {{"report_dir", with_nul("runs/a", "x")}}},
      {"get_backtest_crash_info", "report_dir", {{"report_dir", with_nul("runs/a", "x")}}},
      {"run_optimization", "set_file",
       {{"expert", "E"}, {"set_file", with_nul("plain.set", "x")}, {"from_date", "2024.01.01"}, {"to_date", "2024.02.01"}}},
      {"get_optimization_status", "job_id", {{"job_id", with_nul("opt_1", "x")}}},
      {"get_optimization_results", "report_file", {{"report_file", with_nul("opt.xml", "x")}}},
      {"get_optimization_results", "job_id", {{"job_id", with_nul("opt_1", "x")}}},
      {"check_symbol_data_status", "symbol",
       {{"symbol", with_nul("EURUSD", "x")}, {"from_date", "2024.01.01"}, {"to_date", "2024.02.01"}}},
  };

  // The initialize request takes id 0 and the first line of the output, so case i is sent with id
  // i + 1.
  std::vector<std::string> lines = {pellonex::testing::initialize_line(0)};
  for (size_t i = 0; i < cases.size(); ++i)
    lines.push_back(pellonex::testing::tool_call_line(static_cast<int>(i + 1), cases[i].tool, cases[i].arguments));
  pellonex::testing::RunOptions options = server.options();
  // Relative arguments such as "plain.set" and "runs/a" resolve against the work folder, which is
  // also where the checks at the end look.
  options.cwd = work.path();
  const auto r = server.run(lines, options);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto out = r.out_lines();
  // One line per request is needed before the loop may index the output: with a line too few,
  // out[i + 1] would run past the end, and with one too many the answers would be matched to the
  // wrong cases.
  ASSERT_EQ(out.size(), cases.size() + 1) << r.out;

  for (size_t i = 0; i < cases.size(); ++i) {
    // Adds the tool and the argument to a failure message, since the checks below are the same for
    // the whole table.
    SCOPED_TRACE(cases[i].tool + " " + cases[i].argument);
    // Skips the answer to initialize: the answer to case 0 is out[1].
    const Json result = read_json(out[i + 1]).at("result");
    EXPECT_EQ(result.at("isError"), true);
    EXPECT_EQ(result.at("content").at(0).at("text"),
              "Tool execution failed: " + cases[i].argument + " must not contain NUL characters");
  }
  // What the truncated names would have written.
  for (const char* left_out : {"project/Nul.mq5", "project/README.md", "out.set", "copy.set", "opt.set",
                               "runs/a/out.csv", "runs/a/report.csv", "Nul.set",
                               "config/baseline.json", ".pellox_history"})
    EXPECT_FALSE(path_exists(work / left_out)) << left_out;
  // patch_set_file asked for InpLots 0.2 in "plain.set\0x"; with the path cut at the NUL, the
  // value in this file would have changed.
  EXPECT_EQ(read_file(work / "plain.set"), "InpLots=0.1\n");
  // archive_report was called with delete_after on "runs/a\0x", which cut short names this very
  // report folder.
  EXPECT_TRUE(path_exists(work / "runs/a/metrics.json"));
}

}  // namespace
}  // namespace pellonex
