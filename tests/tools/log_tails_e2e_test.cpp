// tail_log, get_mt5_logs, search_mt5_errors and the Wine and crash
// diagnostics through the built server on logs far larger than the memory
// the server is given: the last lines, the first lines and the error lines
// come back all the same, since only they, a piece of the file and the line
// being tested are ever held.
#include "support/fs.h"
#include "support/json.h"
#include "support/json_reader.h"
#include "support/text.h"
#include "test_support/server_process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pellonex {
namespace {

using testing::initialize_line;
using testing::ScratchDir;
using testing::Server;
using testing::tool_call_line;

constexpr std::uint64_t kLogBytes = std::uint64_t{320} << 20;
constexpr std::uint64_t kServerMemory = std::uint64_t{160} << 20;
constexpr std::uint64_t kFeedEvery = std::uint64_t{1} << 20;

// `head`, then a hole up to kLogBytes (zero bytes, which take no disk
// space) with `feed` at each MiB when it is given, then `tail`.
void write_large_log(const std::string& path, const std::string& head, const std::string& tail,
                     const std::string& feed = "") {
  const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
  for (std::uint64_t at = kFeedEvery; !feed.empty() && at < kLogBytes; at += kFeedEvery)
    ASSERT_EQ(::pwrite(fd, feed.data(), feed.size(), static_cast<off_t>(at)), static_cast<ssize_t>(feed.size()));
  ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(kLogBytes)), static_cast<ssize_t>(tail.size()));
  ::close(fd);
}

std::string tool_text(const std::string& line) {
  const Json response = read_json(line);
  return response["result"]["content"][0]["text"].get<std::string>();
}

TEST(LogTailsEndToEnd, TheLastLinesOfLogsLargerThanTheServersMemory) {
  ScratchDir scratch;
  const std::string terminal = scratch / "terminal";
  create_dir_all(terminal + "/Tester/logs");
  // An optimization's log in UTF-8, a tester log in UTF-16LE as the terminal writes it.
  write_large_log(scratch / "job.log", "optimization started\n", "\npass 9 done\r\npass 10 done\nOptimization complete");
  write_large_log(terminal + "/Tester/logs/agent.log", "\xFF\xFE" + utf8_to_utf16le("agent started\r\n"),
                  utf8_to_utf16le("\r\nOrder failed\r\nlast line\r\n"));

  Server server;
  server.home().write("config/pellonex.yaml", "terminal_dir: " + terminal + "\n");
  testing::RunOptions options = server.options();
  options.address_space_limit = kServerMemory;
  options.timeout = std::chrono::seconds(120);
  const auto run = server.run(
      {initialize_line(1), tool_call_line(2, "tail_log", Json{{"file", scratch / "job.log"}, {"lines", 2}}),
       tool_call_line(3, "get_mt5_logs", Json{{"log_type", "tester"}, {"lines", 2}}),
       tool_call_line(4, "get_mt5_logs", Json{{"log_type", "tester"}, {"lines", 1}, {"search", "FAILED"}})},
      options);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto out = run.out_lines();
  ASSERT_EQ(out.size(), 4u) << run.out;

  EXPECT_EQ(tool_text(out[1]), "pass 10 done\nOptimization complete");
  const std::string folder = terminal + "/Tester/logs";
  EXPECT_EQ(tool_text(out[2]), R"({"content":["Order failed","last line"],"found":true,"lines_returned":2,)"
                               R"("lines_total":4,"log_path":")" + folder + R"(","log_type":"tester"})");
  EXPECT_EQ(tool_text(out[3]), R"({"content":["Order failed"],"found":true,"lines_returned":1,)"
                               R"("lines_total":4,"log_path":")" + folder + R"(","log_type":"tester"})");
}

// Every line of the terminal's logs is tested, the hole's lines of a MiB
// of zero bytes included, and only the error lines are kept.
TEST(LogTailsEndToEnd, TheErrorLinesOfLogsLargerThanTheServersMemory) {
  ScratchDir scratch;
  const std::string terminal = scratch / "terminal";
  const std::string logs = terminal + "/logs";
  create_dir_all(logs);
  write_large_log(logs + "/job.log", "optimization started\n", "\ncrash in pass 10\r\nlast line", "\n");
  write_large_log(logs + "/terminal.log", "\xFF\xFE" + utf8_to_utf16le("terminal started\r\n"),
                  utf8_to_utf16le("\r\n  Order failed: error 134\r\nlast line"), utf8_to_utf16le("\n"));
  // A line before the hole, one ended by each feed in it, the one the tail
  // ends, then the error line.
  const std::uint64_t error_line = 1 + kLogBytes / kFeedEvery + 1;
  Json errors = Json::array();
  for (const DirEntry& e : list_dir(logs)) {
    if (e.name == "job.log") errors.push_back({{"content", "crash in pass 10"}, {"file", e.name}, {"line", error_line}, {"pattern", "crash"}});
    for (const char* pattern : {"error", "failed"})
      if (e.name == "terminal.log")
        errors.push_back({{"content", "Order failed: error 134"}, {"file", e.name}, {"line", error_line}, {"pattern", pattern}});
  }
  const Json expected{{"errors", errors},
                      {"errors_found", 3},
                      {"hours_searched", 24},
                      {"max_errors", 50},
                      {"suggestion", "Found potential errors. Review the 'content' field for details."}};

  Server server;
  server.home().write("config/pellonex.yaml", "terminal_dir: " + terminal + "\n");
  testing::RunOptions options = server.options();
  options.address_space_limit = kServerMemory;
  options.timeout = std::chrono::seconds(120);
  const auto run = server.run({initialize_line(1), tool_call_line(2, "search_mt5_errors", Json::object())}, options);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto out = run.out_lines();
  ASSERT_EQ(out.size(), 2u) << run.out;
  EXPECT_EQ(tool_text(out[1]), dump_compact(expected));
}


// wine.log's latest error lines, system.reg's first lines (UTF-16LE, as
// regedit exports it) and error.log's first lines, the holes' lines of a
// MiB of zero bytes among them; after error.log's first lines comes a hole
// with no line feed, read through only to tell that it is text.
TEST(LogTailsEndToEnd, TheWineAndCrashLogsLargerThanTheServersMemory) {
  ScratchDir scratch;
  const std::string prefix = scratch / "prefix";
  const std::string terminal = prefix + "/drive_c/Program Files/MetaTrader 5";
  create_dir_all(terminal);
  create_dir_all(prefix + "/drive_c/windows/system32");
  write_large_log(prefix + "/wine.log", "0009:err:module:first\n", "\n0024:fixme:ntdll:later\n0030:err:seh:last", "\n");
  write_large_log(prefix + "/system.reg",
                  "\xFF\xFE" + utf8_to_utf16le("WINE REGISTRY Version 2\r\n\"ProductName\"=\"Windows 10\"\r\n"),
                  utf8_to_utf16le("\"ProductName\"=\"Windows 11\"\r\n"), utf8_to_utf16le("\n"));
  const std::string report = scratch / "report";
  create_dir_all(report);
  std::string first_lines;
  for (int i = 1; i <= 20; ++i) first_lines += "line " + std::to_string(i) + "\n";
  write_large_log(report + "/error.log", first_lines, "the end");

  Server server;
  server.home().write("config/pellonex.yaml", "terminal_dir: " + terminal + "\n");
  testing::RunOptions options = server.options();
  options.address_space_limit = kServerMemory;
  options.timeout = std::chrono::seconds(120);
  const auto run = server.run({initialize_line(1), tool_call_line(2, "diagnose_wine", Json::object()),
                               tool_call_line(3, "get_wine_prefix_info", Json::object()),
                               tool_call_line(4, "get_backtest_crash_info",
                                              Json{{"report_dir", report}, {"check_recent", false}})},
                              options);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto out = run.out_lines();
  ASSERT_EQ(out.size(), 4u) << run.out;

  EXPECT_EQ(read_json(tool_text(out[1]))["recent_wine_errors"],
            Json::array({"0030:err:seh:last", "0024:fixme:ntdll:later", "0009:err:module:first"}));
  // The last ProductName of the first 50 lines; the one at the end is past them.
  EXPECT_EQ(read_json(tool_text(out[2]))["windows_version"], "Windows 10");
  const Json crashes = read_json(tool_text(out[3]))["crashes_found"];
  ASSERT_EQ(crashes.size(), 2u) << tool_text(out[3]);
  EXPECT_EQ(crashes[0]["type"], "error_log");
  first_lines.pop_back();
  EXPECT_EQ(crashes[0]["content"], first_lines);
}

}  // namespace
}  // namespace pellonex
