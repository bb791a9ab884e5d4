// The built server in TCP mode, driven over loopback sockets the way a
// debugging client would: sessions per connection, side by side; lines that
// do not parse; peers that stop early; HTTP requests from browsers; the port.
#include "support/fs.h"
#include "support/paths.h"
#include "support/process.h"
#include "test_support/fake_prefix.h"
#include "test_support/tcp_session.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace pellonex {
namespace {

using namespace std::chrono_literals;
using testing::Env;
using testing::LineClient;
using testing::make_dirs;
using testing::put_file;
using testing::rpc;
using testing::ScratchDir;
using testing::ServerProcess;
using testing::tool_call;
using testing::tool_text;

// Runs the server as a separate process on a free loopback port and checks it from two sides: the
// exact lines its socket clients read back, and what it writes to its log. The fixture prepares a
// scratch home, starts the server and waits until it listens; the tests then open connections of
// their own. Two tests hold a tool call open with a gate file: they wait for the ".started" file
// beside it, act while the call is stuck, then create the gate to let it finish. The last test
// starts its own server because it needs a different descriptor limit.
const std::string kInitializeAnswer =
    R"({"jsonrpc":"2.0","id":1,"result":{"capabilities":{"experimental":{},"tools":{"listChanged":false}},)"
    R"("protocolVersion":"2024-11-05","serverInfo":{"name":"Pellonex","setup":{"hint":"Auto-verification )"
    R"(running... Use verify_setup tool for detailed status"},"version":"1.30.0"}}})";

class TcpServer : public ::testing::Test {
 protected:
  // The environment has to be complete before the process is constructed, and the port is picked
  // beforehand so that the server and its clients use the same number.
  void SetUp() override {
    make_dirs(scratch / "home");
    gate = scratch / "gate";
    // The folder with the fake programs leads the search path, so its entries are found before
    // programs of the same name in /usr/bin or /bin.
    Env env = testing::scratch_env(scratch / "home", scratch / "pellox",
                                   std::string(PELLONEX_FAKES_DIR) + "/host:/usr/bin:/bin");
    env.emplace_back("PELLONEX_FAKE_GATE", gate);
    port = testing::free_loopback_port();
    server = std::make_unique<ServerProcess>(std::vector<std::string>{"--port", std::to_string(port)}, env,
                                             scratch / "server.log");
    // Connecting before this line appears would race the server's startup. A fatal failure in
    // SetUp also keeps the test body from running.
    ASSERT_TRUE(server->wait_for_log("Listening on 127.0.0.1:" + std::to_string(port))) << server->log();
  }

  // A connected client whose session has been initialized.
  std::unique_ptr<LineClient> initialized_client() {
    // EXPECT is used here because the ASSERT macros return without a value and cannot be used in a
    // function that returns one.
    auto c = std::make_unique<LineClient>();
    EXPECT_TRUE(c->connect(port));
    // The id must be 1, since the answer is compared as a whole with kInitializeAnswer, id
    // included.
    c->send_line(rpc(1, "initialize", R"({"protocolVersion":"2024-11-05"})"));
    EXPECT_EQ(c->read_line(), kInitializeAnswer);
    return c;
  }

  // Skips the handshake on purpose: a refusal with code -32600 under id 9 already shows that the
  // server accepts a new connection, reads a line and answers it.
  bool still_serving() {
    LineClient probe;
    if (!probe.connect(port, "127.0.0.1", 2s)) return false;
    probe.send_line(rpc(9, "tools/list"));
    auto line = probe.read_line();
    return line && line->find(R"("id":9,"error":{"code":-32600)") != std::string::npos;
  }

  // Members are destroyed in reverse order, so the server object goes before the scratch folder
  // that holds its log and home. Keep server declared after scratch.
  ScratchDir scratch;
  std::string gate;
  int port = 0;
  std::unique_ptr<ServerProcess> server;
};

TEST_F(TcpServer, EachConnectionIsASessionOfItsOwn) {
  auto a = initialized_client();
  LineClient b;
  ASSERT_TRUE(b.connect(port));
  // A is initialized by now and B is not, so a refusal here shows that the handshake state is not
  // shared between connections.
  b.send_line(rpc(1, "tools/list"));
  EXPECT_EQ(b.read_line(),
            R"({"jsonrpc":"2.0","id":1,"error":{"code":-32600,"message":"Received request before initialization was complete"}})");

  a->send_line(tool_call(2, "get_active_account"));
  EXPECT_EQ(tool_text(a->read_line().value_or("")),
            R"({"account":null,"available_servers":[],)"
            R"("hint":"No active MT5 account detected. Open MT5 and login to an account first.",)"
            R"("ready_for_backtest":false,"server":null,"success":true,"symbol_count":0,"symbols":[]})");

  // The refused request does not spoil the session: B can still initialize, even with the id it
  // has just used.
  b.send_line(rpc(1, "initialize"));
  EXPECT_EQ(b.read_line(), kInitializeAnswer);
  b.send_line(tool_call(2, "list_scripts"));
  EXPECT_EQ(tool_text(b.read_line().value_or("")), R"({"count":0,"scripts":[],"scripts_dir":null,"success":true})");

  const std::string log = server->log();
  EXPECT_NE(log.find(" INFO pellonex: Starting Pellonex MCP server on TCP port " + std::to_string(port) + "\n"),
            std::string::npos)
      << log;
  // One line for A and one for B.
  EXPECT_EQ(server->count_in_log(" INFO pellonex: New connection from 127.0.0.1:"), 2) << log;
}

TEST_F(TcpServer, ASlowCallHoldsUpOnlyItsOwnConnection) {
  // healthcheck's detailed facts run the toolchain's version command; the
  // stand-in waits at the gate, so connection A sits inside a tool call.
  auto a = initialized_client();
  a->send_line(tool_call(2, "healthcheck", R"({"detailed":true})"));
  // Queued behind the healthcheck on the same connection; its answer, read last, shows that A's
  // messages are handled in order.
  a->send_line(rpc(3, "tools/call", R"({"name":"list_experts","arguments":null})"));
  // Polls for up to 1000 times 10 ms, about ten seconds, until the call has reached the gate.
  // Without this wait B could be served before A's call had begun, and the test would prove
  // nothing.
  for (int i = 0; i < 1000 && !path_exists(gate + ".started"); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(path_exists(gate + ".started")) << server->log();

  auto b = initialized_client();
  b->send_line(tool_call(2, "verify_setup"));
  auto answer = b->read_line();
  ASSERT_TRUE(answer);
  EXPECT_NE(tool_text(*answer).find(R"("config_file":{"ok":true,)"), std::string::npos) << *answer;
  // Checked after B has its complete answer and before the gate opens; later, A's answer could
  // already have arrived.
  EXPECT_FALSE(a->has_pending_input()) << "A is still inside its tool call";

  put_file(gate, "");
  auto slow = a->read_line();
  ASSERT_TRUE(slow);
  EXPECT_NE(tool_text(*slow).find(R"("cxx_version":"c++ (stand-in) 12.2.0\nCopyright (C) the stand-in")"),
            std::string::npos)
      << *slow;
  EXPECT_EQ(a->read_line(),
            R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"text":"{\"count\":0,\"experts\":[],\"success\":true}",)"
            R"("type":"text"}],"isError":false}})")
      << "A's next message waited for its slow call, in order";
}

TEST_F(TcpServer, LinesThatDoNotParseAreLoggedAndSkipped) {
  LineClient c;
  ASSERT_TRUE(c.connect(port));
  // Malformed JSON is not answered on TCP; a line that is valid JSON with an
  // id is a request its client waits for, answered under that id.
  c.send_raw("{not json\n\n   \r\n[\"2.0\",7]\n");
  // 1e309 is beyond the largest double, about 1.8e308. The reported column 78 is the last digit of
  // that number.
  c.send_raw("{\"jsonrpc\":\"2.0\",\"id\":8,\"method\":\"tools/call\",\"params\":{\"arguments\":{\"n\":1e309}}}\n");
  c.send_line(rpc(1, "initialize"));
  // The array has its id in second place, hence the answer under 7. Column 9 is the closing
  // bracket of ["2.0",7].
  EXPECT_EQ(c.read_line(),
            R"({"jsonrpc":"2.0","id":7,"error":{"code":-32700,"message":"Parse error",)"
            R"("data":"invalid length 2, expected struct McpRequest with 4 elements at line 1 column 9"}})");
  EXPECT_EQ(c.read_line(), R"({"jsonrpc":"2.0","id":8,"error":{"code":-32700,"message":"Parse error",)"
                           R"("data":"number out of range at line 1 column 78"}})");
  EXPECT_EQ(c.read_line(), kInitializeAnswer);
  // The three are {not json, the array and the number out of range; the empty line and the line of
  // blanks are not counted.
  EXPECT_EQ(server->count_in_log("ERROR pellonex: Failed to parse JSON: "), 3) << server->log();

  // Bytes that are not UTF-8 end this connection only.
  c.send_raw("{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"x\xFF\"}\n");
  // The byte 0xFF cannot occur in UTF-8. Unlike bad JSON, which is skipped, it ends the
  // connection.
  EXPECT_TRUE(c.closed_by_server());
  EXPECT_TRUE(server->wait_for_log("ERROR pellonex: Failed to read: stream did not contain valid UTF-8"))
      << server->log();
  EXPECT_TRUE(still_serving());
}

TEST_F(TcpServer, APeerThatStopsSendingStillGetsItsAnswers) {
  LineClient c;
  ASSERT_TRUE(c.connect(port));
  c.send_line(rpc(1, "initialize"));
  c.send_raw(tool_call(2, "search_experts", R"({"pattern":"x"})"));  // the last line needs no line feed
  // Closes only the sending half, so the server sees the end of input while the client can still
  // read. The unfinished last line must then be handled as a complete one.
  c.shutdown_write();
  EXPECT_EQ(c.read_line(), kInitializeAnswer);
  EXPECT_EQ(tool_text(c.read_line().value_or("")), R"({"count":0,"matches":[],"pattern":"x","success":true})");
  EXPECT_TRUE(c.closed_by_server());

  // A peer that vanishes with its request unanswered, and one that goes
  // while its call runs, cost the server nothing but those connections.
  LineClient gone;
  ASSERT_TRUE(gone.connect(port));
  gone.send_line(rpc(1, "initialize"));
  gone.close();
  auto leaving = initialized_client();
  leaving->send_line(tool_call(2, "healthcheck", R"({"detailed":true})"));
  for (int i = 0; i < 1000 && !path_exists(gate + ".started"); ++i) std::this_thread::sleep_for(10ms);
  // The wait above puts this close inside the running call, and opening the gate afterwards lets
  // the call end with nobody left to read its answer.
  leaving->close();
  put_file(gate, "");

  EXPECT_TRUE(still_serving());
  // A zero timeout only asks whether the process has exited; no status means it is still running.
  EXPECT_FALSE(server->wait_exit(0ms));
  EXPECT_EQ(server->count_in_log("Failed to parse JSON"), 0) << server->log();
}

TEST_F(TcpServer, HttpRequestsFromABrowserAreClosedUnanswered) {
  auto curl = find_program("curl");
  if (!curl) GTEST_SKIP() << "curl is not installed";
  // What a web page's fetch() would POST: JSON-RPC lines as the body.
  put_file(scratch / "body", rpc(1, "initialize") + "\n" + tool_call(2, "verify_setup") + "\n");
  // With --http0.9 curl accepts a reply that has no HTTP status line, so a raw JSON answer would
  // show up in its output instead of being rejected by curl. Its own limit of 10 s ends before the
  // 20 s given to run_capture.
  ProcessOutput out = run_capture({*curl, "-s", "-S", "--http0.9", "--max-time", "10", "-X", "POST", "-H",
                                   "Content-Type: text/plain", "--data-binary", "@" + (scratch / "body"),
                                   "http://127.0.0.1:" + std::to_string(port) + "/"},
                                  {.timeout = 20s});
  EXPECT_FALSE(out.success());
  EXPECT_EQ(out.out, "") << "nothing was answered";
  EXPECT_TRUE(server->wait_for_log("it sent an HTTP request")) << server->log();
  const std::string log = server->log();
  EXPECT_NE(log.find("ERROR pellonex: Closing connection from 127.0.0.1:"), std::string::npos) << log;
  // The body holds valid JSON-RPC but the header lines do not, so a parse failure in the log would
  // mean reading had continued past the request line.
  EXPECT_EQ(log.find("Failed to parse JSON"), std::string::npos) << "closed at the request line\n" << log;

  // Covers a plain path, the asterisk form, a lower-case header line with no request line before
  // it, and a full URL as the target.
  for (const std::string first : {"GET /mcp HTTP/1.1", "OPTIONS * HTTP/1.1", "host: 127.0.0.1",
                                  "POST http://127.0.0.1/ HTTP/1.1"}) {
    LineClient c;
    ASSERT_TRUE(c.connect(port));
    c.send_line(first);
    c.send_line(rpc(1, "initialize"));
    EXPECT_TRUE(c.closed_by_server()) << first;
    // Nothing may be left to read either: the initialize sent after the HTTP line stays
    // unanswered.
    EXPECT_FALSE(c.read_line(0ms)) << first;
  }

  // Lines that merely begin like a method name are ordinary bad JSON.
  LineClient c;
  ASSERT_TRUE(c.connect(port));
  c.send_line("GETTING /started");
  c.send_line(rpc(1, "initialize"));
  EXPECT_EQ(c.read_line(), kInitializeAnswer);
}

TEST_F(TcpServer, ListensOnTheIpv4LoopbackOnly) {
  LineClient other;
  EXPECT_FALSE(other.connect(port, "127.0.0.2", 300ms));

  int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  // A machine without IPv6 cannot create the socket, and this half of the test is then passed
  // over.
  if (fd >= 0) {
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_port = htons(static_cast<uint16_t>(port));
    addr.sin6_addr = in6addr_loopback;
    EXPECT_NE(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
}

TEST_F(TcpServer, APortInUseEndsTheSecondServerWithStatusOne) {
  // The fixture's server already holds the port when this one starts.
  ServerProcess second({"--port", std::to_string(port)},
                       testing::scratch_env(scratch / "home", scratch / "pellox"), scratch / "second.log");
  EXPECT_EQ(second.wait_exit(10s), 1);
  const std::string log = second.log();
  EXPECT_NE(log.find("Starting Pellonex MCP server on TCP port " + std::to_string(port)), std::string::npos) << log;
  EXPECT_NE(log.find("Error: Address already in use"), std::string::npos) << log;
  // The start message comes before the bind, the listening message only after it succeeds, so the
  // log must contain the first without the second.
  EXPECT_EQ(log.find("Listening on"), std::string::npos) << log;
  EXPECT_TRUE(still_serving());
}

TEST(TcpServerDescriptors, RunningOutOfDescriptorsPausesAcceptingAndServingGoesOn) {
  ScratchDir scratch;
  make_dirs(scratch / "home");
  const int port = testing::free_loopback_port();
  // The final argument limits the process to 64 open descriptors.
  ServerProcess server({"--port", std::to_string(port)}, testing::scratch_env(scratch / "home", scratch / "pellox"),
                       scratch / "server.log", std::nullopt, 64);
  ASSERT_TRUE(server.wait_for_log("Listening on 127.0.0.1:" + std::to_string(port))) << server.log();

  // Idle clients until the server has no descriptor left for the next one;
  // the kernel keeps queueing the rest.
  auto first = std::make_unique<LineClient>();
  ASSERT_TRUE(first->connect(port));
  std::vector<std::unique_ptr<LineClient>> idle;
  // With the first client this makes 71 connections, more than 64 descriptors can hold. Each
  // connect still succeeds because the kernel completes it before the server accepts.
  for (int i = 0; i < 70; ++i) {
    idle.push_back(std::make_unique<LineClient>());
    ASSERT_TRUE(idle.back()->connect(port)) << i;
  }
  ASSERT_TRUE(server.wait_for_log("ERROR pellonex: Failed to accept a connection: Too many open files"))
      << server.log();
  EXPECT_FALSE(server.wait_exit(500ms)) << server.log();

  // A session accepted before still works meanwhile.
  first->send_line(rpc(1, "initialize"));
  EXPECT_EQ(first->read_line(), kInitializeAnswer);

  // Clients that leave free their descriptors: the queued ones are taken
  // and a new client is served.
  idle.clear();
  // It queues behind the clients that were never accepted, so its answer shows that accepting has
  // resumed and the queue was worked off.
  LineClient later;
  ASSERT_TRUE(later.connect(port));
  later.send_line(rpc(1, "initialize"));
  EXPECT_EQ(later.read_line(), kInitializeAnswer) << server.log();
  EXPECT_FALSE(server.wait_exit(0ms)) << server.log();
  // The search is case-sensitive: it matches the "Error: " line of a server that gives up, not the
  // "ERROR pellonex: " lines expected above.
  EXPECT_EQ(server.log().find("Error: "), std::string::npos) << server.log();
}

}  // namespace
}  // namespace pellonex
