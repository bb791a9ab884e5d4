// tail_log and get_mt5_logs through the built server on logs far larger
// than the memory the server is given: the last lines come back all the
// same, since only they and a piece of the file are ever held.
#include "support/fs.h"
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

// `head`, then a hole up to kLogBytes (zero bytes, which take no disk
// space), then `tail`.
void write_large_log(const std::string& path, const std::string& head, const std::string& tail) {
  const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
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

}  // namespace
}  // namespace pellonex
