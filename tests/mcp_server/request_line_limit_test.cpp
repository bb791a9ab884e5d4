// Request lines longer than 64 MiB (67,108,864 bytes without the "\n")
// through the built server, on standard input and on a TCP connection: the
// line is read to its end and dropped without being held whole, answered on
// stdio with the parse error, and the session goes on with the next line.
#include "support/text.h"
#include "test_support/scratch_dir.h"
#include "test_support/server_process.h"
#include "test_support/tcp_session.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

namespace pellonex::testing {
namespace {

constexpr size_t kLimit = size_t{64} << 20;
const std::string kTooLong =
    R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error",)"
    R"("data":"request line longer than 67108864 bytes"}})";

// An "initialize" request with id 1 padded with blanks to exactly `length`
// bytes: within the limit it is a request like any other.
std::string padded_initialize(size_t length) {
  const std::string head = R"({"jsonrpc":"2.0","id":1,"method":"initialize")";
  std::string line = head;
  line.resize(length - 1, ' ');
  line += '}';
  return line;
}

// The peak resident memory of a running process in bytes, from /proc.
std::optional<size_t> peak_memory(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (starts_with(line, "VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  return std::nullopt;
}

// Well below twice the limit: the dropped line is never held whole.
constexpr size_t kPeakAllowed = kLimit + kLimit / 2;

const std::string kPingAnswer = R"({"jsonrpc":"2.0","id":2,"result":{}})";

TEST(RequestLineLimit, OnStdioALongerLineIsAParseErrorAndTheSessionGoesOn) {
  struct Case {
    const char* name;
    std::string line;  // sent with its "\n"
    bool answered;     // as a request, else with the parse error
  } cases[] = {
      {"at the limit", padded_initialize(kLimit), true},
      {"one byte more", padded_initialize(kLimit + 1), false},
      {"a carriage return before the line feed counts", padded_initialize(kLimit) + "\r", false},
  };
  Server server;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerSession session(server);
    ASSERT_TRUE(session.send(c.line));
    ASSERT_TRUE(session.send(request_line(2, "ping")));
    std::optional<std::string> first = session.read_line();
    ASSERT_TRUE(first) << session.err();
    if (c.answered) {
      EXPECT_TRUE(starts_with(*first, R"({"jsonrpc":"2.0","id":1,"result":)")) << first->substr(0, 200);
    } else {
      EXPECT_EQ(*first, kTooLong);
    }
    EXPECT_EQ(session.read_line(), kPingAnswer);
    if (const auto peak = peak_memory(session.pid()); peak && !c.answered) {
      EXPECT_LT(*peak, kPeakAllowed);
    }
    ProcessResult end = session.finish();
    EXPECT_EQ(end.exit_code, 0);
    EXPECT_EQ(contains(session.err(), "Failed to parse JSON: request line longer than 67108864 bytes"), !c.answered)
        << session.err();
  }

  // A last line that the end of input ends.
  ProcessResult r = server.run(padded_initialize(kLimit + 1));
  EXPECT_EQ(r.out, kTooLong + "\n");
  EXPECT_EQ(r.exit_code, 0);
}

TEST(RequestLineLimit, OnTcpALongerLineIsDroppedAndTheNextRequestAnswered) {
  ScratchDir scratch;
  const int port = free_loopback_port();
  ServerProcess server({"--port", std::to_string(port)}, scratch_env(scratch / "home", scratch / "pellox"),
                       scratch / "server.log");
  ASSERT_TRUE(server.wait_for_log("Listening on 127.0.0.1:" + std::to_string(port))) << server.log();
  LineClient client;
  ASSERT_TRUE(client.connect(port));
  client.send_line(padded_initialize(kLimit + 1));
  client.send_line(rpc(2, "ping"));
  EXPECT_EQ(client.read_line(), kPingAnswer);
  EXPECT_EQ(server.count_in_log("Failed to parse JSON: request line longer than 67108864 bytes"), 1);
  if (const auto peak = peak_memory(server.pid())) {
    EXPECT_LT(*peak, kPeakAllowed);
  }
}

}  // namespace
}  // namespace pellonex::testing
