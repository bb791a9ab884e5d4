// Edits of one .set file from several clients at once, through the built
// server over TCP: every patch that was answered with success is in the
// file at the end, whichever session or server made it.
#include "support/fs.h"
#include "support/text.h"
#include "test_support/scratch_dir.h"
#include "test_support/server_process.h"
#include "test_support/tcp_session.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace pellonex::testing {
namespace {

// Patches each client sends, one key each, all before reading an answer, so
// the sessions' edits overlap as much as the server lets them.
constexpr int kPatchesPerClient = 150;

TEST(SetFileEdits, EveryAnsweredPatchFromConcurrentClientsIsInTheFile) {
  struct Case {
    const char* what;
    int servers;  // the two clients go to the first server, or one to each
  } cases[] = {
      {"two sessions of one server", 1},
      {"two servers", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir scratch{"set-edits"};
    const std::string set = scratch.write("shared.set", "Lots=0.1\r\nTP=50||10||10||100||Y\r\n");
    create_dir_all(scratch / "home");
    const Env env = scratch_env(scratch / "home", scratch / "pellox");

    std::vector<std::unique_ptr<ServerProcess>> servers;
    std::vector<int> ports;
    for (int s = 0; s < c.servers; ++s) {
      ports.push_back(free_loopback_port());
      servers.push_back(std::make_unique<ServerProcess>(std::vector<std::string>{"--port", std::to_string(ports[s])},
                                                        env, scratch / fmt::format("server{}.log", s)));
      ASSERT_TRUE(servers[s]->wait_for_log("Listening on 127.0.0.1:" + std::to_string(ports[s])))
          << servers[s]->log();
    }
    const std::vector<std::string> keys = {"Alpha", "Beta"};
    LineClient clients[2];
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(clients[i].connect(ports[i % ports.size()]));
      clients[i].send_line(rpc(1, "initialize", R"({"protocolVersion":"2024-11-05"})"));
      ASSERT_TRUE(clients[i].read_line());
    }

    std::vector<std::thread> senders;
    for (int i = 0; i < 2; ++i)
      senders.emplace_back([&, i] {
        std::string batch;
        for (int n = 0; n < kPatchesPerClient; ++n)
          batch += tool_call(2 + n, "patch_set_file",
                             dump_compact(Json{{"path", set}, {"patches", {{fmt::format("{}{:03}", keys[i], n), n}}}})) +
                   "\n";
        clients[i].send_raw(batch);
      });
    for (std::thread& t : senders) t.join();

    for (int i = 0; i < 2; ++i) {
      for (int n = 0; n < kPatchesPerClient; ++n) {
        std::optional<std::string> line = clients[i].read_line(std::chrono::seconds(60));
        ASSERT_TRUE(line) << keys[i] << " patch " << n << " got no answer";
        ASSERT_EQ(tool_text(*line), dump_compact(Json{{"parameters_patched", 1}, {"path", set}, {"success", true}}))
            << *line;
      }
    }

    const std::string text = read_file(set);
    std::vector<std::string> missing;
    for (const std::string& key : keys)
      for (int n = 0; n < kPatchesPerClient; ++n) {
        const std::string line = fmt::format("{}{:03}={}\r\n", key, n, n);
        if (text.find(line) == std::string::npos) missing.push_back(line.substr(0, line.size() - 2));
      }
    EXPECT_TRUE(missing.empty()) << missing.size() << " answered patches are not in the file, the first "
                                 << (missing.empty() ? "" : missing.front());
    EXPECT_TRUE(starts_with(text, "Lots=0.1\r\nTP=50||10||10||100||Y\r\n")) << text.substr(0, 200);
    EXPECT_EQ(lines(text).size(), 2u + 2 * kPatchesPerClient);
    for (const std::string& name : names_in(scratch.path()))
      EXPECT_FALSE(starts_with(name, ".")) << name << ": no lock or temporary file is left beside the .set";
  }
}

}  // namespace
}  // namespace pellonex::testing
