// Tools that read a file named by the call, through the built server over
// standard input, given what is not a regular file: a FIFO (whose open would
// wait for a writer), /dev/zero (which never ends) and /dev/stdin (the
// session's own input). Each call is answered at once with the refusal, in
// the shape the tool gives for a file it cannot read, and the session goes
// on to its next request.
#include "support/fs.h"
#include "support/json.h"
#include "support/paths.h"
#include "test_support/fake_prefix.h"
#include "test_support/scratch_dir.h"
#include "test_support/server_process.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace pellonex {
namespace {

using testing::FakePrefix;
using testing::initialize_line;
using testing::make_dirs;
using testing::put_file;
using testing::RunOptions;
using testing::ScratchDir;
using testing::Server;
using testing::tool_call_line;

// Where the special file of a kind is made: a FIFO in place, or a link to
// the device.
struct Kind {
  const char* name;
  std::string device;  // empty for a FIFO
};

void PrintTo(const Kind& kind, std::ostream* out) { *out << kind.name; }

void make_special(const Kind& kind, const std::string& path) {
  if (kind.device.empty())
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
  else
    ASSERT_EQ(::symlink(kind.device.c_str(), path.c_str()), 0) << path;
}

struct Call {
  std::string tool;
  Json args;
  // The answer's text (or, with text_is_prefix, how it begins) and isError,
  // or a check of the answer's JSON text.
  std::string text;
  bool is_error = true;
  std::function<void(const Json&)> check = nullptr;
  bool text_is_prefix = false;
};

// Sends the calls in one session over standard input, in the folder `cwd`,
// and checks that each is answered, in order, as its Call says: none waits
// on `special`, and the output holds the answers and nothing else.
void expect_answers(const Server& server, const std::string& cwd, const std::vector<Call>& calls,
                    const std::string& special) {
  std::vector<std::string> lines = {initialize_line(1)};
  for (size_t i = 0; i < calls.size(); ++i)
    lines.push_back(tool_call_line(static_cast<int>(i) + 2, calls[i].tool, calls[i].args));
  RunOptions options = server.options();
  options.cwd = cwd;
  options.timeout = std::chrono::seconds(60);
  const auto result = server.run(lines, options);
  ASSERT_FALSE(result.timed_out) << "a call waited on " << special;
  EXPECT_EQ(result.exit_code, 0);

  const auto out = result.out_lines();
  ASSERT_EQ(out.size(), calls.size() + 1) << "the output is not one answer for each call on " << special;
  for (size_t i = 0; i < calls.size(); ++i) {
    const Call& call = calls[i];
    const Json response = Json::parse(out[i + 1]);
    EXPECT_EQ(response["id"], static_cast<int>(i) + 2);
    const Json& answer = response["result"];
    const std::string text = answer["content"][0]["text"];
    EXPECT_EQ(answer["isError"], call.is_error) << call.tool << ": " << text;
    if (call.check)
      call.check(Json::parse(text));
    else if (call.text_is_prefix)
      EXPECT_EQ(text.rfind(call.text, 0), 0u) << call.tool << ": " << text;
    else
      EXPECT_EQ(text, call.text) << call.tool;
  }
}

std::string refused(const std::string& path) { return path + " is not a regular file"; }
std::string failed(const std::string& path) { return "Tool execution failed: " + refused(path); }
std::string soft(const std::string& message) { return dump_compact(Json{{"error", message}, {"success", false}}); }

class NonRegularFiles : public ::testing::TestWithParam<Kind> {};

TEST_P(NonRegularFiles, EveryToolThatReadsANamedFileRefusesItAtOnce) {
  const Kind& kind = GetParam();
  ScratchDir work("plx-special");
  // The file named directly by the calls: the device itself, or a FIFO.
  const std::string special = kind.device.empty() ? work / "special.set" : kind.device;
  if (kind.device.empty()) make_special(kind, special);
  const std::string ok = work.write("ok.set", "Lots: 0.1\n");

  // A report folder whose files are special, and one that is whole.
  const std::string run = work / "run";
  make_dirs(run);
  for (const char* name : {"metrics.json", "deals.csv"}) make_special(kind, path_join(run, name));
  const std::string whole = work / "whole";
  put_file(path_join(whole, "metrics.json"), R"({"net_profit": 12.5})");
  // A folder whose error log is special and whose deals are not nearly empty.
  const std::string crashed = work / "crashed";
  make_dirs(crashed);
  make_special(kind, path_join(crashed, "error.log"));
  put_file(path_join(crashed, "deals.csv"), std::string(200, 'x'));

  // The terminal's folders: a .set file and a log that are special, beside a
  // readable log with an error line.
  FakePrefix prefix(work.path());
  const std::string profiles = work / "profiles";
  make_dirs(profiles);
  make_special(kind, path_join(profiles, "special.set"));
  make_dirs(path_join(prefix.terminal_dir(), "logs"));
  make_special(kind, path_join(prefix.terminal_dir(), "logs/special.log"));
  put_file(path_join(prefix.terminal_dir(), "logs/20240101.log"), "order failed\n");
  prefix.add_file("metaeditor64.exe");
  make_dirs(work / "project");
  make_dirs(work / "config");
  // The compiler stages a source in the shared temporary folder, under its
  // stem: a stem of this test's own.
  const std::string stem = testing::unique_name("PlxSpecial");
  const std::string source = work / (stem + ".mq5");
  make_special(kind, source);
  const testing::CompileStaging staging(stem);

  Server server;
  server.home().write("config/pellonex.yaml", "wine_executable: /bin/false\nterminal_dir: " + prefix.terminal_dir() +
                                                  "\ntester_profiles_dir: " + profiles +
                                                  "\nproject_dir: " + work / "project" + "\n");

  const std::vector<Call> calls = {
      {"read_set_file", {{"path", special}}, failed(special)},
      {"patch_set_file", {{"path", special}, {"patches", {{"Lots", 0.2}}}}, failed(special)},
      {"describe_sweep", {{"path", special}}, failed(special)},
      {"diff_set_files", {{"file_a", special}, {"file_b", ok}}, failed(special)},
      {"diff_set_files", {{"file_a", ok}, {"file_b", special}}, failed(special)},
      {"clone_set_file", {{"source", special}, {"destination", work / "clone.set"}}, failed(special)},
      {"tail_log", {{"file", special}}, failed(special)},
      {"get_optimization_results", {{"file", special}}, failed(special)},
      {"validate_ea_syntax", {{"path", special}}, failed(special)},
      {"create_set_template", {{"ea", special}}, failed(special)},
      {"run_optimization",
       {{"expert", "Plx"}, {"set_file", special}, {"from_date", "2024.01.01"}, {"to_date", "2024.02.01"}},
       failed(special)},
      {"copy_indicator_to_project", {{"source_path", special}}, soft("Failed to copy file: " + refused(special))},
      {"copy_script_to_project", {{"source_path", special}}, soft("Failed to copy file: " + refused(special))},
      {"compile_ea", {{"expert_path", source}}, soft("Compilation failed: " + refused(source))},
      {"promote_to_baseline", {{"report_dir", run}}, failed(path_join(run, "metrics.json"))},
      {"list_deals", {{"report_dir", run}}, failed(path_join(run, "deals.csv"))},
      // An unreadable metrics.json is a missing one for these: no run's
      // metrics to export.
      {"export_report", {{"report_dir", run}, {"format", "json"}},
       "Tool execution failed: No run metrics in " + run + ": metrics.json is missing, unreadable or not a JSON object"},
      {"compare_backtests", {{"report_dirs", {run, whole}}}, "", false,
       [&](const Json& answer) {
         EXPECT_EQ(answer["count"], 1);
         EXPECT_EQ(answer["comparisons"][0]["report_dir"], whole);
       }},
      {"get_backtest_crash_info", {{"report_dir", crashed}, {"check_recent", false}},
       R"({"common_patterns":[],"crashes_found":[],"recent_failures":0})", false},
      {"list_set_files", Json::object(),
       dump_compact(Json{{"set_files",
                          {{{"name", "special"},
                            {"param_count", 0},
                            {"path", path_join(profiles, "special.set")},
                            {"sweep_count", 0}}}}}),
       false},
      {"search_mt5_errors", Json::object(), "", false,
       [](const Json& answer) {
         ASSERT_EQ(answer["errors_found"], 1);
         EXPECT_EQ(answer["errors"][0]["file"], "20240101.log");
       }},
  };

  expect_answers(server, work.path(), calls, special);
  EXPECT_FALSE(path_exists(work / "clone.set"));
  EXPECT_FALSE(path_exists(work / "config/baseline.json"));
  EXPECT_FALSE(path_exists(path_join(run, "report.json")));
}

// The writing tools given a FIFO (whose open would wait for a reader) or
// the session's own output (where the text would land in the protocol
// stream) as the file to write: each refuses it at once, writes nothing
// through it and leaves the entry as it was.
class NonRegularTargets : public ::testing::TestWithParam<Kind> {};

TEST_P(NonRegularTargets, EveryToolThatWritesANamedFileRefusesItAtOnce) {
  const Kind& kind = GetParam();
  ScratchDir work("plx-special-out");
  const std::string special = kind.device.empty() ? work / "special.set" : kind.device;
  if (kind.device.empty()) make_special(kind, special);
  const std::string source = work.write("source.set", "Lots=0.1\n");
  // A report folder whose chosen export file is special.
  const std::string run = work / "run";
  put_file(path_join(run, "metrics.json"), R"({"net_profit": 12.5})");
  make_special(kind, path_join(run, "export.json"));
  // An expert whose template goes to a special file in its folder.
  const std::string expert = work.write("PlxOut.mq5", "input double Lots = 0.1;\n");
  make_special(kind, work / "PlxOut.set");

  // The output paths of export_report and create_set_template must stay in
  // their folders, so a link out to the session's output is refused before
  // any write; a FIFO there is refused as it stands.
  const bool fifo = kind.device.empty();
  const std::string export_file = path_join(run, "export.json");
  const std::string template_file = work / "PlxOut.set";
  // Where a link to the session's output leads depends on the system (a
  // pipe under /proc, a device): the call fails in the system's words.
  const std::string direct = fifo ? failed(special) : "Tool execution failed: ";
  const std::vector<Call> calls = {
      {"write_set_file", {{"path", special}, {"parameters", {{"Lots", 0.2}}}}, direct, true, nullptr, !fifo},
      {"set_from_optimization", {{"path", special}, {"params", {{"Lots", "0.2"}}}}, direct, true, nullptr, !fifo},
      {"clone_set_file", {{"source", source}, {"destination", special}}, direct, true, nullptr, !fifo},
      {"export_report",
       {{"report_dir", run}, {"format", "json"}, {"output_path", "export.json"}},
       fifo ? failed(export_file)
            : "Tool execution failed: output_path 'export.json' is outside the allowed directory '" + run + "'"},
      {"create_set_template",
       {{"ea", expert}, {"output_path", "PlxOut.set"}},
       fifo ? failed(template_file)
            : "Tool execution failed: output_path 'PlxOut.set' is outside the allowed directory '" + work.path() +
                  "'"},
  };
  expect_answers(Server(), work.path(), calls, special);
  struct stat st {};
  for (const std::string& path : {special, export_file, template_file}) {
    ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
    EXPECT_FALSE(S_ISREG(st.st_mode)) << path << " was replaced by a file";
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, NonRegularTargets,
                         ::testing::Values(Kind{"Fifo", ""}, Kind{"SessionOutput", "/dev/stdout"}),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Kinds, NonRegularFiles,
                         ::testing::Values(Kind{"Fifo", ""}, Kind{"Device", "/dev/zero"},
                                           Kind{"SessionInput", "/dev/stdin"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pellonex
