// The built server measured as a client meets it, for the benchmarks that
// time whole tool calls: started afresh with its input from a file,
// answering initialize and the calls given, timed from spawn to exit, with
// its peak resident memory from wait4.
//
// Whatever the benchmark generates is written by a child process of its
// own, so the benchmark itself stays small: on Linux a program started with
// posix_spawn inherits the starter's resident high-water mark, and the
// server's peak would otherwise include the generator's.
#pragma once

#include "support/fs.h"
#include "support/json.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace pellonex::bench {

struct ServerRun {
  double seconds = 0;
  double peak_mib = 0;
  std::string out;
};

// ru_maxrss is in bytes on macOS, in KiB on Linux.
inline double peak_mib(const struct rusage& usage) {
#ifdef __APPLE__
  return static_cast<double>(usage.ru_maxrss) / 1048576.0;
#else
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
#endif
}

// The server from spawn to exit with `input_path` as its standard input and
// PELLOX_HOME=`home`. Ends the benchmark when the server fails. A caller
// that checks large answers in a child of its own leaves `read_output`
// false, so that the answers do not raise the peak the next server starts
// with.
inline ServerRun run_server(const std::string& server, const std::string& home, const std::string& input_path,
                            const std::string& output_path, bool read_output = true) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> env_storage = {"PELLOX_HOME=" + home, "NO_COLOR=1"};
  for (char** e = environ; *e; ++e)
    if (std::string_view(*e).substr(0, 12) != "PELLOX_HOME=") env_storage.emplace_back(*e);
  std::vector<char*> env;
  for (std::string& e : env_storage) env.push_back(e.data());
  env.push_back(nullptr);
  std::string program = server;
  char* argv[] = {program.data(), nullptr};

  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, env.data()) != 0) {
    std::perror("posix_spawn");
    std::exit(1);
  }
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  ServerRun run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
  run.peak_mib = peak_mib(usage);
  const bool failed = !WIFEXITED(status) || WEXITSTATUS(status) != 0;
  if (read_output || failed) run.out = read_file(output_path);
  if (failed) {
    std::fprintf(stderr, "server failed: %s\n", run.out.c_str());
    std::exit(1);
  }
  return run;
}

// The lines a client writes: initialize, then one call of `tool` for each
// of the arguments given.
inline std::string client_lines(std::string_view tool, const std::vector<Json>& calls) {
  std::string lines = dump_compact(Json{{"jsonrpc", "2.0"},
                                        {"id", 1},
                                        {"method", "initialize"},
                                        {"params",
                                         {{"protocolVersion", "2024-11-05"},
                                          {"capabilities", Json::object()},
                                          {"clientInfo", {{"name", "bench"}, {"version", "1"}}}}}}) +
                      "\n";
  int id = 2;
  for (const Json& arguments : calls)
    lines += dump_compact(Json{{"jsonrpc", "2.0"},
                               {"id", id++},
                               {"method", "tools/call"},
                               {"params", {{"name", tool}, {"arguments", arguments}}}}) +
             "\n";
  return lines;
}

// The text of the tool result in the server's answer with this id.
inline std::string answer_text(const std::string& out, int id) {
  const std::string marker = "\"id\":" + std::to_string(id) + ",";
  for (size_t start = 0; start < out.size();) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    const std::string_view line(out.data() + start, end - start);
    if (line.find(marker) != std::string_view::npos) {
      const Json response = Json::parse(line);
      return response["result"]["content"][0]["text"].get<std::string>();
    }
    start = end + 1;
  }
  return {};
}

}  // namespace pellonex::bench
