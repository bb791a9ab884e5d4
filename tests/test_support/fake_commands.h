// Stand-ins for the host commands the diagnostic tools run (ps, df, vm_stat,
// sysctl, kill, killall, wine; tests/fakes/diagnostics). For one scope, PATH
// holds nothing but the chosen stand-ins, so no real command, and above all
// no real kill, can be reached; each call is recorded for the test to check.
#pragma once

#include "models/config.h"
#include "support/json.h"
#include "test_support/fake_prefix.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace pellonex::testing {

class FakeCommands {
 public:
  // Every stand-in on PATH.
  FakeCommands();
  // Only the named stand-ins on PATH (an empty list: no command at all).
  explicit FakeCommands(std::initializer_list<std::string_view> names);

  // What the stand-in prints, on standard output and on standard error,
  // and its exit status.
  void output(std::string_view name, std::string_view text);
  void error_output(std::string_view name, std::string_view text);
  void status(std::string_view name, int code);
  // The recorded calls, one "name arg..." line each.
  std::string calls() const;
  // The path of a stand-in in the stand-ins' own folder.
  static std::string path_of(std::string_view name);
  // The PATH value in force.
  const std::string& path() const { return path_; }
  const std::string& record_dir() const { return record_.path(); }

 private:
  ScratchDir record_;
  ScratchDir bin_;
  ScopedEnv env_;
  std::string path_;
};

// A "tools/call" answered by a session over `config`: the result's text
// and its "isError" (handler failures come back as "Tool execution failed: ...").
struct ToolAnswer {
  std::string text;
  bool is_error = false;
};
ToolAnswer call_tool(const std::string& name, const Config& config, const Json& args = Json::object());

// Sets an entry's own modification time (a link itself, not its target).
void set_mtime(const std::string& path, std::int64_t sec, std::int64_t nsec = 0);
// Seconds since the epoch now.
std::int64_t now_seconds();

}  // namespace pellonex::testing
