// The diagnostic tools through the built server, as a client calls them:
// the server's PATH holds only the stand-ins of tests/fakes/diagnostics, so
// the processes it "stops" exist only in a stand-in's listing.
#include "support/fs.h"
#include "support/paths.h"
#include "test_support/fake_commands.h"
#include "test_support/fake_prefix.h"
#include "test_support/tcp_session.h"

#include <gtest/gtest.h>

#include <memory>

namespace pellonex {
namespace {

using testing::FakeCommands;
using testing::FakePrefix;
using testing::make_dirs;
using testing::put_file;
using testing::rpc;
using testing::ScratchDir;
using testing::tool_call;
using testing::tool_text;

TEST(DiagnosticsEndToEnd, ToolsRunOnlyTheStandInsOnTheServersPath) {
  ScratchDir scratch;
  FakePrefix fake(scratch.path());
  make_dirs(fake.prefix() + "/drive_c/windows/system32");
  make_dirs(scratch / "home");
  make_dirs(scratch / "record");
  put_file(scratch / "pellox/config/pellonex.yaml",
           "wine_executable: " + FakeCommands::path_of("wine") + "\nterminal_dir: " + fake.terminal_dir() + "\n");
  put_file(scratch / "record/wine.out", "wine-9.0\n");
  put_file(scratch / "record/ps.out",
           "USER PID %CPU %MEM VSZ RSS TT STAT STARTED TIME COMMAND\n"
           "trader 4242 1.0 2.0 3 4 ?? S 10:00AM 0:01.00 C:\\MT5\\terminal64.exe\n");

  testing::Env env =
      testing::scratch_env(scratch / "home", scratch / "pellox", std::string(PELLONEX_FAKES_DIR) + "/diagnostics");
  env.emplace_back("PELLONEX_FAKE_DIAG", scratch / "record");
  const int port = testing::free_loopback_port();
  testing::ServerProcess server({"--port", std::to_string(port)}, env, scratch / "server.log");
  ASSERT_TRUE(server.wait_for_log("Listening on 127.0.0.1:" + std::to_string(port))) << server.log();
  testing::LineClient client;
  ASSERT_TRUE(client.connect(port));
  client.send_line(rpc(1, "initialize", R"({"protocolVersion":"2024-11-05"})"));
  ASSERT_TRUE(client.read_line());

  client.send_line(tool_call(2, "diagnose_wine"));
  auto line = client.read_line();
  ASSERT_TRUE(line);
  EXPECT_EQ(tool_text(*line), R"({"errors":[],"prefix_exists":true,"prefix_health":"healthy","prefix_size_mb":0,)"
                              R"("warnings":[],"wine_executable":")" +
                                  FakeCommands::path_of("wine") + R"(","wine_prefix":")" + fake.prefix() +
                                  R"(","wine_version":"wine-9.0"})");

  client.send_line(tool_call(3, "kill_mt5_process", R"({"force":true})"));
  line = client.read_line();
  ASSERT_TRUE(line);
  EXPECT_EQ(tool_text(*line), R"~({"failed":[],"force":true,"killed":["4242"],"message":"Killed 1 MT5 process(es)"})~");

  client.send_line(tool_call(4, "check_system_resources"));
  line = client.read_line();
  ASSERT_TRUE(line);
  EXPECT_EQ(tool_text(*line), R"({"cpu_cores":0,"disk_space":null,"memory":{"free_mb":0,"total_mb":0,"unit":"MB"},)"
                              R"("recommendations":["Low memory available. MT5 may crash during large )"
                              R"(optimizations."]})");

  EXPECT_EQ(try_read_file(scratch / "record/calls.log").value_or(""),
            "wine --version\nps aux\nkill -9 4242\nkillall wineserver\ndf -h /\nvm_stat\nsysctl -n hw.ncpu\n");
}

}  // namespace
}  // namespace pellonex
