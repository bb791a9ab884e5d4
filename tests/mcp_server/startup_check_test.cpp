// The start-up check that "initialize" starts, seen from the built server:
// first-run discovery once per missing file, the session's own
// configuration untouched, and the warning for a file that cannot be written.
#include "support/fs.h"
#include "support/paths.h"
#include "test_support/fake_prefix.h"
#include "test_support/tcp_session.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace pellonex {
namespace {

using namespace std::chrono_literals;
using testing::LineClient;
using testing::make_dirs;
using testing::put_file;
using testing::rpc;
using testing::ScratchDir;
using testing::ServerProcess;
using testing::tool_call;
using testing::tool_text;

// Holds one server on its own port with one connected client. Members are destroyed in reverse
// order, so the client and the server go before the scratch folder that holds their files.
class StartupCheck : public ::testing::Test {
 protected:
  // Called by each test because the tests need different homes. The MetaTrader folder has to exist
  // before the process starts, since discovery runs as the session loads. ASSERT_TRUE requires the
  // return type to stay void.
  void start(const std::string& pellox_home) {
    make_dirs(scratch / "home");
    make_dirs(scratch / "home/.wine/drive_c/Program Files/MetaTrader 5");
    port = testing::free_loopback_port();
    server = std::make_unique<ServerProcess>(std::vector<std::string>{"-p", std::to_string(port)},
                                             testing::scratch_env(scratch / "home", pellox_home),
                                             scratch / "server.log");
    ASSERT_TRUE(client.connect(port));
  }
  // Reads the answer as well, so that the next read_line belongs to the next request. A missing
  // answer becomes an empty string, which fails the caller's search.
  std::string initialize(int id) {
    client.send_line(rpc(id, "initialize"));
    return client.read_line().value_or("");
  }
  // Matches the server's file only if start was given scratch / "pellox".
  std::string config_path() const { return scratch / "pellox/config/pellonex.yaml"; }

  ScratchDir scratch;
  int port = 0;
  std::unique_ptr<ServerProcess> server;
  LineClient client;
};

TEST_F(StartupCheck, FirstRunDiscoversOnceAndAMissingFileIsWrittenAgain) {
  start(scratch / "pellox");
  EXPECT_NE(initialize(1).find(R"("id":1,"result")"), std::string::npos);
  client.send_line(tool_call(2, "verify_setup"));
  const std::string answer = tool_text(client.read_line().value_or(""));
  EXPECT_NE(answer.find(R"("config_file":{"ok":true,)"), std::string::npos) << answer;
  EXPECT_NE(answer.find(R"("terminal_dir":{"detail":")" + scratch.path() +
                        R"(/home/.wine/drive_c/Program Files/MetaTrader 5","ok":true})"),
            std::string::npos)
      << answer;

  // The session wrote the file before its first line; the check that
  // "initialize" started only read it.
  std::this_thread::sleep_for(300ms);
  // One line is already there, so waiting for it would prove nothing; the pause gives an unwanted
  // second write time to show before the count.
  EXPECT_EQ(server->count_in_log("INFO pellonex::models::config: Config written to " + config_path()), 1)
      << server->log();

  remove_file(config_path());
  initialize(3);
  // The check may finish after the answer to "initialize", so the test waits for the second such
  // line, the first being from the session's load, before it looks for the file.
  EXPECT_TRUE(server->wait_for_log("Config written to " + config_path(), 2)) << server->log();
  EXPECT_TRUE(is_regular_file(config_path()));
  client.send_line(tool_call(4, "list_experts"));
  EXPECT_NE(tool_text(client.read_line().value_or("")).find(R"("success":true)"), std::string::npos)
      << "the session goes on with what it loaded";
}

// A regular file stands where the home folder should be, so creating anything below it fails with
// "Not a directory", whatever the user's permissions.
TEST_F(StartupCheck, AnUnwritableConfigurationIsRetriedAtEveryInitialize) {
  put_file(scratch / "not-a-folder");
  start(scratch / "not-a-folder");
  const std::string warning = "WARN pellonex::models::config: Could not save auto-discovered config: Not a directory";
  EXPECT_NE(initialize(1).find(R"("id":1,"result")"), std::string::npos);
  EXPECT_NE(initialize(2).find(R"("id":2,"result")"), std::string::npos);
  EXPECT_TRUE(server->wait_for_log(warning, 3)) << "the session's load and one per initialize\n" << server->log();

  // The session holds the discovered values although nothing was written.
  client.send_line(tool_call(3, "healthcheck"));
  // Both values together show the point: no file exists, yet the terminal folder is known.
  const std::string answer = tool_text(client.read_line().value_or(""));
  EXPECT_NE(answer.find(R"("config_exists":false,)"), std::string::npos) << answer;
  EXPECT_NE(answer.find(R"("mt5_dir_found":true,)"), std::string::npos) << answer;
}

}  // namespace
}  // namespace pellonex
