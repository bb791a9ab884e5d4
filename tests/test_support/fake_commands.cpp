#include "test_support/fake_commands.h"

#include "mcp_server/mcp_server.h"
#include "support/fs.h"
#include "support/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <stdexcept>

namespace pellonex::testing {
namespace {

const std::string kStandIns = std::string(PELLONEX_FAKES_DIR) + "/diagnostics";

}  // namespace

FakeCommands::FakeCommands() : path_(kStandIns) {
  env_.set("PATH", path_);
  env_.set("PELLONEX_FAKE_DIAG", record_.path());
}

// path_ can be set from bin_ because bin_ is declared before it and so is built first.
FakeCommands::FakeCommands(std::initializer_list<std::string_view> names) : path_(bin_.path()) {
  // The stand-ins find their shared body beside themselves.
  for (std::string_view name : names) {
    // Each name also asks for stand_in.sh. The existence check lets the second and later names
    // pass, where symlink would fail on a link already there.
    for (std::string file : {std::string(name), std::string("stand_in.sh")}) {
      std::string link = bin_ / file;
      if (!path_exists(link) && ::symlink(path_join(kStandIns, file).c_str(), link.c_str()) != 0)
        throw std::runtime_error("symlink failed");
    }
  }
  env_.set("PATH", path_);
  env_.set("PELLONEX_FAKE_DIAG", record_.path());
}

void FakeCommands::output(std::string_view name, std::string_view text) {
  write_file(record_ / (std::string(name) + ".out"), text);
}

void FakeCommands::error_output(std::string_view name, std::string_view text) {
  write_file(record_ / (std::string(name) + ".err"), text);
}

// The status is written as decimal text with a line end, so 1 becomes "1\n".
void FakeCommands::status(std::string_view name, int code) {
  write_file(record_ / (std::string(name) + ".status"), std::to_string(code) + "\n");
}

// A missing log reads as an empty string, so a test can compare with "" to show that nothing was
// called.
std::string FakeCommands::calls() const { return try_read_file(record_ / "calls.log").value_or(""); }

std::string FakeCommands::path_of(std::string_view name) { return path_join(kStandIns, name); }

// Each call gets a new server, so no session state carries over. at() throws if the result lacks
// its first content entry or isError, which makes a malformed answer fail the test.
ToolAnswer call_tool(const std::string& name, const Config& config, const Json& args) {
  mcp::McpServer server(config);
  const Json result = server.handle_tool_call(name, args);
  return {result.at("content").at(0).at("text").get<std::string>(), result.at("isError").get<bool>()};
}

void set_mtime(const std::string& path, std::int64_t sec, std::int64_t nsec) {
  struct timespec times[2];
  // Entry 0 is the access time and entry 1 the modification time; both get the same value.
  times[0].tv_sec = static_cast<time_t>(sec);
  times[0].tv_nsec = static_cast<long>(nsec);
  times[1] = times[0];
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
    throw std::runtime_error("utimensat failed for " + path);
}

std::int64_t now_seconds() { return static_cast<std::int64_t>(::time(nullptr)); }

}  // namespace pellonex::testing
