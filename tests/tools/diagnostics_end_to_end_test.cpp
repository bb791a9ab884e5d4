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
  EXPECT_EQ(tool_text(*line), R"({"cpu_cores":0,"disk_space":null,)"
                              R"("memory":{"available_mb":0,"free_mb":0,"total_mb":0,"unit":"MB"},)"
                              R"("recommendations":["Low memory available. MT5 may crash during large )"
                              R"(optimizations."]})");

  EXPECT_EQ(try_read_file(scratch / "record/calls.log").value_or(""),
            "wine --version\nps aux\nkill -9 4242\nkillall wineserver\ndf -h -- " + fake.prefix() +
                "\nvm_stat\nsysctl -n hw.ncpu\n");
}

// A Mac's terminal as it really is: its logs and config/terminal.ini in
// UTF-16LE (and so an error log left in a report folder, and the prefix's
// wine.log and exported registry), 16 KiB memory pages, process ids that
// contain one another, and the server started outside the folder that holds
// its reports.
TEST(DiagnosticsEndToEnd, TheTerminalsRealFilesAndProcessesThroughTheServer) {
  ScratchDir scratch;
  FakePrefix fake(scratch.path());
  for (const char* dir : {"home", "record", "work/reports/stray_a", "work/reports/stray_b",
                          "pellox/reports/20240102_100000_MyEA_XAUUSD_M5_0"})
    make_dirs(scratch / dir);
  put_file(scratch / "pellox/config/pellonex.yaml", "terminal_dir: " + fake.terminal_dir() + "\n");
  fake.add_file("logs/20240102.log",
                testing::utf16le_with_bom("LL\t0\t10:00:01.234\tTerminal\tMetaTrader 5 x64 build 4410 started\r\n"
                                          "KO\t2\t10:00:05.100\tNetwork\tauthorization on Broker-Demo failed\r\n"));
  fake.add_file("config/terminal.ini", testing::utf16le_with_bom("[Common]\r\nLogin=5001234\r\nServer=Broker-Demo\r\n"));
  const std::string run = scratch / "pellox/reports/20240102_100000_MyEA_XAUUSD_M5_0";
  put_file(run + "/error.log", testing::utf16le_with_bom("tester: cannot open history\r\naccess violation\r\n"));
  put_file(fake.prefix() + "/wine.log", testing::utf16le_with_bom("0024:trace:x\r\n0024:err:module:load failed\r\n"));
  put_file(fake.prefix() + "/system.reg",
           testing::utf16le_with_bom("Windows Registry Editor Version 5.00\r\n\r\n\"ProductName\"=\"Windows 10\"\r\n"));
  put_file(scratch / "record/ps.out",
           "USER PID %CPU %MEM VSZ RSS TT STAT STARTED TIME COMMAND\n"
           "trader 3019 1.0 2.0 3 4 ?? S 10:00AM 0:01.00 C:\\Program Files\\MetaTrader 5\\terminal64.exe\n"
           "trader 30191 1.0 2.0 3 4 ?? S 10:00AM 0:01.00 C:\\Program Files\\MetaTrader 5\\terminal64.exe\n"
           "trader 30192 1.0 2.0 3 4 ?? S 10:00AM 0:01.00 C:\\Program Files\\MetaTrader 5\\MetaEditor64.exe\n"
           "trader 30230 0.0 0.1 3 4 s000 S+ 10:00AM 0:00.01 tail -f /Users/trader/MetaTrader 5/terminal64.log\n");
  put_file(scratch / "record/vm_stat.out",
           "Mach Virtual Memory Statistics: (page size of 16384 bytes)\n"
           "Pages free:                               131072.\n"
           "Pages active:                             262144.\n"
           "Pages inactive:                           262144.\n");

  testing::Env env =
      testing::scratch_env(scratch / "home", scratch / "pellox", std::string(PELLONEX_FAKES_DIR) + "/diagnostics");
  env.emplace_back("PELLONEX_FAKE_DIAG", scratch / "record");
  const int port = testing::free_loopback_port();
  testing::ServerProcess server({"--port", std::to_string(port)}, env, scratch / "server.log",
                                scratch / "work");
  ASSERT_TRUE(server.wait_for_log("Listening on 127.0.0.1:" + std::to_string(port))) << server.log();
  testing::LineClient client;
  ASSERT_TRUE(client.connect(port));
  client.send_line(rpc(1, "ping"));
  EXPECT_EQ(client.read_line(), R"({"jsonrpc":"2.0","id":1,"result":{}})");
  client.send_line(rpc(2, "initialize", R"({"protocolVersion":"2024-11-05"})"));
  ASSERT_TRUE(client.read_line());
  int id = 2;
  auto call = [&](const std::string& tool, const std::string& arguments) {
    client.send_line(tool_call(++id, tool, arguments));
    const auto line = client.read_line();
    return line ? Json::parse(tool_text(*line)) : Json();
  };

  EXPECT_EQ(call("kill_mt5_process", R"({"pid":"3019"})")["killed"], Json::array({"3019"}));
  EXPECT_EQ(call("kill_mt5_process", R"({"pid":30192})")["killed"], Json::array({"30192"}));
  EXPECT_EQ(call("kill_mt5_process", R"({"pid":30230})")["killed"], Json::array());
  EXPECT_EQ(call("get_mt5_logs", R"({"search":"failed"})")["content"],
            Json::array({"KO\t2\t10:00:05.100\tNetwork\tauthorization on Broker-Demo failed"}));
  EXPECT_EQ(call("search_mt5_errors", "{}")["errors_found"], 1);
  const Json config = call("validate_mt5_config", "{}");
  EXPECT_EQ(config["config_files_found"], Json::array({"config/terminal.ini"}));
  EXPECT_EQ(config["terminal_ini"], Json({{"login", "5001234"}, {"server", "Broker-Demo"}}));
  const Json processes = call("check_mt5_process", "{}");
  EXPECT_EQ(processes["total_instances"], 2) << processes;
  EXPECT_EQ(processes["wine_server_running"], false);
  EXPECT_EQ(call("check_system_resources", "{}")["memory"],
            Json({{"available_mb", 6144}, {"free_mb", 2048}, {"total_mb", 10240}, {"unit", "MB"}}));
  EXPECT_EQ(call("get_backtest_crash_info", "{}")["recent_failures"], 1);
  EXPECT_EQ(dump_compact(call("get_backtest_crash_info",
                              dump_compact(Json{{"report_dir", run}, {"check_recent", false}}))["crashes_found"]),
            R"([{"content":"tester: cannot open history\naccess violation","report_dir":")" + run +
                R"(","type":"error_log"},{"reason":"deals.csv not found - backtest likely failed","report_dir":")" +
                run + R"(","type":"missing_deals"}])");
  EXPECT_EQ(call("diagnose_wine", "{}")["recent_wine_errors"], Json::array({"0024:err:module:load failed"}));
  EXPECT_EQ(call("get_wine_prefix_info", "{}")["windows_version"], "Windows 10");

  EXPECT_EQ(try_read_file(scratch / "record/calls.log").value_or(""),
            "ps aux\nkill -15 3019\nps aux\nkill -15 30192\nps aux\nps aux\ndf -h -- " + fake.prefix() +
                "\nvm_stat\nsysctl -n hw.ncpu\n");
}

}  // namespace
}  // namespace pellonex
