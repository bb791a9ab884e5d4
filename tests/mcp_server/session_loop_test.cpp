// The request loop that both transports run, fed through a pipe: what each
// transport's rules change, and what ends a session.
#include "mcp_server/session_loop.h"

#include "support/error.h"
#include "support/fs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pellonex::mcp {
namespace {

const std::string kPing1 = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
const std::string kPing2 = R"({"jsonrpc":"2.0","id":2,"method":"ping"})";
const std::string kPong1 = R"({"jsonrpc":"2.0","id":1,"result":{}})" "\n";
const std::string kPong2 = R"({"jsonrpc":"2.0","id":2,"result":{}})" "\n";
const std::string kNotification = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";
const std::string kNoJsonrpc =
    R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error",)"
    R"("data":"missing field `jsonrpc` at line 1 column 2"}})" "\n";

// What a session wrote, which lines its refusal rule was shown and the
// error it ended with, if any.
struct Session {
  std::vector<std::string> written;
  std::vector<std::string> shown;
  std::optional<std::string> error;
};

// Runs one session over `input` with the given parse-error rule; lines
// starting with "STOP" are refused and a write of a line holding "id":2
// fails when `failing_write` is set.
Session run(const std::string& input, bool answer_parse_errors, bool failing_write = false) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  // The writer runs beside the session, so an input larger than the pipe
  // holds cannot block the test.
  std::thread feeder([&] {
    write_fd(fds[1], input);
    ::close(fds[1]);
  });
  Session session;
  McpServer server{Config{}};
  SessionRules rules{
      .read_failure = "Failed to read",
      .answer_parse_errors = answer_parse_errors,
      .write =
          [&](std::string_view line) {
            if (failing_write && line.find(R"("id":2)") != std::string_view::npos) throw Error("Broken pipe (os error 32)");
            session.written.emplace_back(line);
          },
      .refuse =
          [&](std::string_view line) {
            session.shown.emplace_back(line);
            return line.substr(0, 4) == "STOP";
          },
  };
  try {
    serve_session(server, fds[0], rules);
  } catch (const Error& e) {
    session.error = e.what();
  }
  ::close(fds[0]);
  feeder.join();
  return session;
}

TEST(SessionLoop, EachTransportsRulesDecideOnlyWhatTheyName) {
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> answered;   // a line that does not parse is answered
    std::vector<std::string> only_logged;  // it is only logged
  };
  const std::vector<Case> cases = {
      {"requests in order, blank lines and notifications unanswered",
       kPing1 + "\n\n   \t\n" + kNotification + "\r\n" + kPing2, {kPong1, kPong2}, {kPong1, kPong2}},
      {"a line that does not parse, then the session goes on", "{}\n" + kPing1 + "\n", {kNoJsonrpc, kPong1}, {kPong1}},
      {"a line that is not UTF-8 ends the session", kPing1 + "\n\xC3(\n" + kPing2 + "\n", {kPong1}, {kPong1}},
      {"a refused line ends the session", kPing1 + "\nSTOP here\n" + kPing2 + "\n", {kPong1}, {kPong1}},
      {"the end of input ends it", "", {}, {}},
  };
  for (const Case& c : cases) {
    for (bool answer : {true, false}) {
      const Session s = run(c.input, answer);
      EXPECT_EQ(s.written, answer ? c.answered : c.only_logged) << c.name;
      EXPECT_EQ(s.error, std::nullopt) << c.name;
    }
  }
}

TEST(SessionLoop, EveryNonBlankLineIsShownToTheRuleTrimmedBeforeItIsParsed) {
  const Session s = run("  " + kPing1 + " \r\n\n{}\nSTOP\n" + kPing2 + "\n", false);
  EXPECT_EQ(s.shown, (std::vector<std::string>{kPing1, "{}", "STOP"}));
}

TEST(SessionLoop, AFailedWriteEndsTheSessionWithItsErrorAndNothingMoreIsRead) {
  const Session s = run(kPing1 + "\n" + kPing2 + "\n" + kPing1 + "\n", true, true);
  EXPECT_EQ(s.error, "Broken pipe (os error 32)");
  EXPECT_EQ(s.written, std::vector<std::string>{kPong1});
  EXPECT_EQ(s.shown, (std::vector<std::string>{kPing1, kPing2}));
}

}  // namespace
}  // namespace pellonex::mcp
