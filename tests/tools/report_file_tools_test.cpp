// promote_to_baseline and tail_log on files of the working folder, and the
// report tools through the built server started in a working folder of its own.
#include "support/json_reader.h"
#include "test_support/call_results.h"
#include "test_support/report_workspace.h"
#include "test_support/server_process.h"
#include "tools/handlers/reports.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace pellonex::tools::handlers::reports {
namespace {

using pellonex::testing::error_of;
using pellonex::testing::text_of;

// Calls the handlers directly, so a failure arrives as an exception and its message lacks the
// "Tool execution failed: " prefix that the end-to-end test below sees.
class ReportFileToolsTest : public pellonex::testing::ReportWorkspace {
 protected:
  Json promote(const Json& args) { return handle_promote_to_baseline(config(), args); }
  Json tail(const Json& args) { return handle_tail_log(config(), args); }
  // A Job file as the optimization launch writes it.
  static void write_job(const std::string& job_id, const Json& members) {
    // The path is relative, like the job folder the handler reads, so this works only while the
    // test's own folder is the working folder.
    create_dir_all(".pellox_jobs");
    write_file(".pellox_jobs/" + job_id + ".json", dump_pretty(members));
  }
};

TEST_F(ReportFileToolsTest, PromoteCopiesMetricsByteForByte) {
  const std::string run = path_join(reports(), "run");
  // The double blank and the missing final line end would not survive parsing and writing again,
  // so equality below means the bytes were copied.
  const std::string metrics = "{\n  \"net_profit\": 100.0,\n  \"odd\":  [1,2]\n}";
  put(path_join(run, "metrics.json"), metrics);

  // Without a "config" folder the copy fails, and none is made.
  EXPECT_EQ(error_of([&] { promote(Json{{"report_dir", run}}); }),
            "Cannot write config/baseline.json: No such file or directory (os error 2)");
  // Has to be checked before the next step creates the folder.
  EXPECT_FALSE(path_exists("config"));

  create_dir_all("config");
  write_file("config/baseline.json", "old");
  ::chmod(path_join(run, "metrics.json").c_str(), 0640);
  // The slash at the end of report_dir must not be doubled in the reported source.
  EXPECT_EQ(text_of(promote(Json{{"report_dir", run + "/"}})),
            R"({"baseline_file":"config/baseline.json","source":")" + run + R"(/metrics.json","success":true})");
  EXPECT_EQ(read_file("config/baseline.json"), metrics);
  struct stat st;
  // An ASSERT, because st holds nothing usable if stat fails.
  ASSERT_EQ(::stat("config/baseline.json", &st), 0);
  // The baseline already existed, yet it takes the permission bits of metrics.json.
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // A folder without metrics.json leaves the baseline as it was.
  EXPECT_EQ(error_of([&] { promote(Json{{"report_dir", path_join(reports(), "none")}}); }),
            "No such file or directory (os error 2)");
  EXPECT_EQ(read_file("config/baseline.json"), metrics);
  EXPECT_EQ(error_of([&] { promote(Json{{"report_dir", false}}); }), "report_dir is required");
}

TEST_F(ReportFileToolsTest, TailLogKeepsTheLastLines) {
  write_file("two.log", "a\r\nb\n");
  // Zero lines is a valid request and gives empty text, while a string or a negative number falls
  // back to the default. CRLF comes out as a plain line feed, and the last line's end is dropped.
  const struct {
    Json lines;
    std::string text;
  } cases[] = {{1, "b"}, {2, "a\nb"}, {50, "a\nb"}, {0, ""}, {"1", "a\nb"}, {-1, "a\nb"}};
  for (const auto& c : cases) EXPECT_EQ(text_of(tail(Json{{"file", "two.log"}, {"lines", c.lines}})), c.text);

  // A carriage return not before a line feed stays; so does a last line
  // without its line feed.
  write_file("cr.log", "x\ry\n\nlast\r");
  // The empty line counts, so the three lines are "x\ry", "" and "last\r", which is the whole
  // file.
  EXPECT_EQ(text_of(tail(Json{{"file", "cr.log"}, {"lines", 3}})), "x\ry\n\nlast\r");
  write_file("empty.log", "");
  EXPECT_EQ(text_of(tail(Json{{"file", "empty.log"}})), "");

  std::string many;
  for (int i = 1; i <= 60; ++i) many += "line " + std::to_string(i) + "\n";
  write_file("many.log", many);
  const std::string last50 = text_of(tail(Json{{"file", path_join(cwd(), "many.log")}}));
  // With no count given, 50 lines are kept: 60 - 50 + 1 = 11 is the first. Joined without a final
  // line feed, 50 lines hold 49 of them.
  EXPECT_EQ(last50.substr(0, 8), "line 11\n");
  EXPECT_EQ(last50.substr(last50.size() - 7), "line 60");
  EXPECT_EQ(std::count(last50.begin(), last50.end(), '\n'), 49);

  write_file("bad.log", "ok\n\xff\xfe\n");
  // One malformed line fails the call; the readable first line is not returned.
  EXPECT_EQ(error_of([&] { tail(Json{{"file", "bad.log"}}); }), "stream did not contain valid UTF-8");
  EXPECT_EQ(error_of([&] { tail(Json{{"file", "missing.log"}}); }), "No such file or directory (os error 2)");
}

TEST_F(ReportFileToolsTest, TailLogFindsTheJobsLog) {
  const std::string log = put(path_join(dir(), "tmp/mt5opt_20240501_100000.log"), "start\nOptimization complete\n");
  write_file("other.log", "other\n");
  write_job("20240501_100000", Json{{"combinations", 12}, {"job_id", "20240501_100000"}, {"log_file", log}, {"pid", 1}});

  // When both are given, the job's log wins over the file.
  EXPECT_EQ(text_of(tail(Json{{"job_id", "20240501_100000"}, {"file", "other.log"}, {"lines", 1}})),
            "Optimization complete");
  // A job_id that is not a string is ignored, so the file is used.
  EXPECT_EQ(text_of(tail(Json{{"job_id", 12}, {"file", "other.log"}})), "other");

  write_job("no_log", Json{{"job_id", "no_log"}});
  write_job("number_log", Json{{"log_file", 5}});
  write_job("array", Json::array({Json{{"log_file", log}}}));
  // Once a job is found there is no falling back: the first row names a readable file and still
  // fails because its job has no log. A log_file that is a number, or a job file holding an array,
  // counts as no log.
  for (const Json& args : {Json{{"job_id", "no_log"}, {"file", "other.log"}}, Json{{"job_id", "number_log"}},
                           Json{{"job_id", "array"}}, Json{{"file", 1}}, Json(nullptr)})
    EXPECT_EQ(error_of([&] { tail(args); }), "Could not determine log file") << args.dump();

  EXPECT_EQ(error_of([&] { tail(Json{{"job_id", "absent"}}); }), "No such file or directory (os error 2)");
  // The comma before the closing brace makes this invalid JSON.
  const std::string broken = "{\"log_file\": \"x\",}";
  write_file(".pellox_jobs/broken.json", broken);
  std::string reader_message;
  try {
    // The expected message is taken from the reader itself, so the test follows its wording. The
    // ASSERT below catches a reader that accepts the text, which would leave the message empty.
    read_json(broken);
  } catch (const std::exception& e) {
    reader_message = e.what();
  }
  ASSERT_FALSE(reader_message.empty());
  EXPECT_EQ(error_of([&] { tail(Json{{"job_id", "broken"}}); }), reader_message);

  // A job id names a file of the job folder and nothing else.
  put(path_join(dir(), "elsewhere.json"), dump_pretty(Json{{"log_file", log}}));
  EXPECT_EQ(error_of([&] { tail(Json{{"job_id", "../../elsewhere"}}); }), "Invalid job_id: ../../elsewhere");
  // The id is 15 characters long; the explicit length of 16 takes in the NUL, where the plain
  // constructor would stop before it and give the existing job's id.
  EXPECT_EQ(error_of([&] { tail(Json{{"job_id", std::string("20240501_100000\0", 16)}}); }),
            "job_id must not contain NUL characters");
}

// As a client sees the tools: the server started in its own working folder.
TEST(ReportToolsEndToEnd, FileToolsWorkInTheServersWorkingFolder) {
  // The reports lie in the server's home, while the config, job and history folders are looked up
  // in the working folder, so two separate folders are needed.
  pellonex::testing::Server server;
  pellonex::testing::TempDir work("pellonex-report-cwd");
  const std::string run = server.home().write("reports/20240501_100000_E_EURUSD_M5_1/metrics.json", "{}");
  const std::string run_dir = *path_parent(run);
  // Writing any file here makes the config folder, which promote_to_baseline does not create
  // itself.
  work.write("config/.keep", "");
  work.write(".pellox_jobs/j1.json", dump_pretty(Json{{"log_file", work.file("j1.log")}}));
  work.write("j1.log", "one\ntwo\n");

  pellonex::testing::RunOptions options = server.options();
  options.cwd = work.path();
  // The order matters: the baseline must be promoted before archive_report deletes the run it is
  // copied from.
  auto result = server.run(
      {pellonex::testing::initialize_line(1),
       pellonex::testing::tool_call_line(2, "tail_log", Json{{"job_id", "j1"}, {"lines", 1}}),
       pellonex::testing::tool_call_line(3, "promote_to_baseline", Json{{"report_dir", run_dir}}),
       pellonex::testing::tool_call_line(4, "archive_report", Json{{"report_dir", run_dir}, {"delete_after", true}}),
       pellonex::testing::tool_call_line(5, "archive_report", Json{{"report_dir", work.path()}}),
       pellonex::testing::tool_call_line(6, "get_report_by_id", Json{{"id", "x"}}),
       pellonex::testing::tool_call_line(7, "annotate_history", Json{{"report_name", "x"}, {"notes", "n"}})},
      options);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const auto out = result.out_lines();
  // One answer per request, so out[i] belongs to the request with id i + 1.
  ASSERT_EQ(out.size(), 7u) << result.out;
  auto result_of = [&](size_t i) { return dump_compact(read_json(out[i]).at("result")); };
  auto tool_text = [](const std::string& text, bool is_error) {
    return dump_compact(
        Json{{"content", Json::array({Json{{"type", "text"}, {"text", text}}})}, {"isError", is_error}});
  };
  EXPECT_EQ(result_of(1), tool_text("two", false));
  EXPECT_EQ(result_of(2), tool_text(R"({"baseline_file":"config/baseline.json","source":")" + run_dir +
                                        R"(/metrics.json","success":true})",
                                    false));
  // The copy outlives the run folder, which is gone by now.
  EXPECT_EQ(read_file(work.file("config/baseline.json")), "{}");
  EXPECT_EQ(result_of(3), tool_text(R"({"archive_path":".pellox_history/20240501_100000_E_EURUSD_M5_1.tar.gz",)"
                                    R"("deleted":true,"success":true})",
                                    false));
  EXPECT_TRUE(is_regular_file(work.file(".pellox_history/20240501_100000_E_EURUSD_M5_1.tar.gz")));
  EXPECT_FALSE(path_exists(run_dir));
  // The working folder is a real folder but not a report, so it is refused by its place before
  // anything is archived or deleted.
  EXPECT_EQ(result_of(4), tool_text("Tool execution failed: Refusing to archive " + work.path() +
                                        ": it is not inside the reports folder " +
                                        path_join(server.home().path(), "reports"),
                                    true));
  // Failures come in two forms: an exception gives prefixed text, while an unknown report gives a
  // JSON body with success false. Both set isError.
  EXPECT_EQ(result_of(5), tool_text(R"({"error":"Report with id 'x' not found","success":false})", true));
  EXPECT_EQ(result_of(6), tool_text(R"({"id":"x","notes":"n","success":false,"verdict":null})", true));
}

}  // namespace
}  // namespace pellonex::tools::handlers::reports
