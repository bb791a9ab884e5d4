// tail_log, get_mt5_logs and search_mt5_errors on logs of a gigabyte, the
// size an expert that prints on every tick writes in a day: a job's log in
// UTF-8 and a tester log in UTF-16LE with a byte-order mark, CRLF, a line in
// a thousand naming a failed order. The search goes through each log whole
// from a terminal folder of its own (its logs folder holding a hard link to
// the log) and answers every failed order. Each call runs in a server of its
// own (started afresh, answering initialize and the one call, timed from
// spawn to exit), three times; the figures are the best and median times
// and the server's peak resident memory, and each answer is checked against
// the lines the generator wrote, by a child process (the search's answers
// run to megabytes, which the benchmark itself never holds).
//
//   build/bench/log_tail                 1024 MiB logs
//   build/bench/log_tail 256             logs of another size, in MiB
//   build/bench/log_tail --server PATH   another server binary
//
// The logs are written in a temporary folder by a child process of this
// program and removed at the end; they take twice the size given on disk.
#include "models/os_info.h"
#include "support/fs.h"
#include "support/json.h"
#include "support/paths.h"
#include "support/process.h"
#include "support/text.h"

#include "server_run.h"

#include <fmt/format.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

using namespace pellonex;

namespace {

constexpr int kLines = 50;

std::string log_line(std::uint64_t i) {
  const unsigned ms = static_cast<unsigned>(i % 86400000);
  const std::string stamp = fmt::format("{:02}:{:02}:{:02}.{:03}", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
  if (i % 1000 == 999) return fmt::format("KO\t2\t{}\tTrade\tfailed order #{} sell 0.10 EURUSD at market", stamp, i);
  return fmt::format("LL\t0\t{}\tSampleEA (EURUSD,M5)\ttick {} bid 1.{:05} ask 1.{:05} spread 2", stamp, i,
                     8000 + i % 9000, 8002 + i % 9000);
}

constexpr std::uint64_t kMaxErrors = 1000000;

// The answer of search_mt5_errors over a log of `count` lines named `name`,
// asked for kMaxErrors matches: every failed order.
std::string search_answer(const std::string& name, std::uint64_t count) {
  Json errors = Json::array();
  for (std::uint64_t i = 999; i < count; i += 1000)
    errors.push_back({{"content", log_line(i)}, {"file", name}, {"line", i + 1}, {"pattern", "failed"}});
  const Json answer{{"errors_found", errors.size()},
                    {"errors", std::move(errors)},
                    {"hours_searched", 24},
                    {"max_errors", kMaxErrors},
                    {"suggestion", "Found potential errors. Review the 'content' field for details."}};
  return dump_compact(answer);
}

// Writes lines until the file holds `bytes`, then a last line without its
// line feed, as a log being written looks; `expected` gets the answers:
// the last lines, the last lines that hold "order", and the line count;
// `expected`.errors the search's answer, the log being named
// "<encoding>.log" in the terminal folder of its search.
void write_log(bool utf16, std::uint64_t bytes, const std::string& path, const std::string& expected) {
  FileWriter out(path);
  if (utf16) out.write("\xFF\xFE");
  std::deque<std::string> last, last_orders;
  auto keep = [](std::deque<std::string>& lines, const std::string& line) {
    lines.push_back(line);
    if (lines.size() > kLines) lines.pop_front();
  };
  std::string chunk;
  std::uint64_t written = utf16 ? 2 : 0, count = 0;
  for (bool done = false; !done; ++count) {
    const std::string line = log_line(count);
    done = written + chunk.size() * (utf16 ? 2 : 1) >= bytes;
    chunk += line;
    if (!done) chunk += "\r\n";
    keep(last, line);
    if (line.find("order") != std::string::npos) keep(last_orders, line);
    if (chunk.size() >= (1u << 20) || done) {
      const std::string data = utf16 ? utf8_to_utf16le(chunk) : chunk;
      out.write(data);
      written += data.size();
      chunk.clear();
    }
  }
  out.close();
  const Json answers{{"last", std::vector<std::string>(last.begin(), last.end())},
                     {"last_orders", std::vector<std::string>(last_orders.begin(), last_orders.end())},
                     {"total", count}};
  write_file(expected, dump_compact(answers));
  write_file(expected + ".errors", search_answer(utf16 ? "utf16.log" : "utf8.log", count));
}

struct Figures {
  double best_s = 0, median_s = 0, peak_mib = 0;
  bool same = false;
};

Figures measure(const std::string& self, const std::string& server, const std::string& home, const std::string& dir,
                std::string_view tool, const Json& arguments, const std::string& expected_path) {
  const std::string input = path_join(dir, "request.jsonl");
  write_file(input, bench::client_lines(tool, {arguments}));
  std::vector<double> times;
  Figures f;
  for (int i = 0; i < 3; ++i) {
    bench::ServerRun run = bench::run_server(server, home, input, path_join(dir, "out.jsonl"), false);
    times.push_back(run.seconds);
    f.peak_mib = std::max(f.peak_mib, run.peak_mib);
  }
  const ProcessOutput same = run_capture({self, "--same", expected_path, path_join(dir, "out.jsonl")});
  f.same = same.success();
  if (!f.same) std::fprintf(stderr, "answer: %s\n", same.err.c_str());
  std::sort(times.begin(), times.end());
  f.best_s = times.front();
  f.median_s = times[times.size() / 2];
  return f;
}

std::string joined(const Json& lines) {
  std::string out;
  for (const Json& line : lines) {
    if (!out.empty()) out += '\n';
    out += line.get<std::string>();
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == "--write") {
    write_log(std::string(argv[2]) == "utf16", std::strtoull(argv[3], nullptr, 10), argv[4], argv[5]);
    return 0;
  }
  if (argc == 4 && std::string(argv[1]) == "--same") {
    const std::string answer = bench::answer_text(read_file(argv[3]), 2);
    if (answer == read_file(argv[2])) return 0;
    std::fprintf(stderr, "%s", answer.substr(0, 400).c_str());
    return 1;
  }
  const std::string self = executable_path().value_or(argv[0]);
  std::string server = path_join(path_parent(path_parent(self).value_or(".")).value_or("."), "pellonex");
  std::uint64_t mib = 1024;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--server" && i + 1 < argc)
      server = argv[++i];
    else
      mib = std::strtoull(argv[i], nullptr, 10);
  }

  char tmpl[] = "/tmp/pellonex-bench-tail-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  const std::string home = path_join(dir, "home");
  const std::string terminal = path_join(dir, "terminal");
  create_dir_all(path_join(home, "config"));
  create_dir_all(path_join(terminal, "Tester/logs"));
  write_file(path_join(home, "config/pellonex.yaml"), "terminal_dir: " + terminal + "\n");

  struct Log {
    const char* encoding;
    std::string path;
  };
  const std::vector<Log> logs = {{"utf8", path_join(dir, "job.log")},
                                 {"utf16", path_join(terminal, "Tester/logs/agent.log")}};
  for (const Log& log : logs) {
    ProcessOutput written =
        run_capture({self, "--write", log.encoding, std::to_string(mib << 20), log.path, log.path + ".json"});
    if (!written.success()) {
      std::fprintf(stderr, "writing the log failed: %s\n", written.err.c_str());
      return 1;
    }
  }
  const Json utf8_answers = Json::parse(read_file(logs[0].path + ".json"));
  const Json utf16_answers = Json::parse(read_file(logs[1].path + ".json"));
  auto mt5_answer = [&](const Json& lines) {
    Json answer{{"content", lines},          {"found", true},
                {"lines_returned", lines.size()}, {"lines_total", utf16_answers["total"]},
                {"log_path", path_join(terminal, "Tester/logs")}, {"log_type", "tester"}};
    return dump_compact(answer);
  };

  // A terminal folder for the search of each log, its logs folder holding
  // a hard link to the log.
  std::vector<std::string> search_homes;
  for (const Log& log : logs) {
    const std::string search_home = path_join(dir, std::string("home-") + log.encoding);
    const std::string search_terminal = path_join(dir, std::string("terminal-") + log.encoding);
    create_dir_all(path_join(search_home, "config"));
    create_dir_all(path_join(search_terminal, "logs"));
    write_file(path_join(search_home, "config/pellonex.yaml"), "terminal_dir: " + search_terminal + "\n");
    if (::link(log.path.c_str(), path_join(search_terminal, "logs/" + std::string(log.encoding) + ".log").c_str()) != 0) {
      std::perror("link");
      return 1;
    }
    search_homes.push_back(search_home);
  }
  // The expected answers of the tails, for the child that checks them.
  auto answer_file = [&, n = 0](const std::string& answer) mutable {
    const std::string path = path_join(dir, "expected-" + std::to_string(n++) + ".txt");
    write_file(path, answer);
    return path;
  };

  struct Call {
    const char* name;
    const Log& log;
    std::string_view tool;
    Json arguments;
    std::string expected_path;
    std::string home;
  };
  const std::vector<Call> calls = {
      {"tail_log, UTF-8", logs[0], "tail_log", Json{{"file", logs[0].path}, {"lines", kLines}},
       answer_file(joined(utf8_answers["last"])), home},
      {"get_mt5_logs, UTF-16LE", logs[1], "get_mt5_logs", Json{{"log_type", "tester"}, {"lines", kLines}},
       answer_file(mt5_answer(utf16_answers["last"])), home},
      {"get_mt5_logs search, UTF-16LE", logs[1], "get_mt5_logs",
       Json{{"log_type", "tester"}, {"lines", kLines}, {"search", "ORDER"}}, answer_file(mt5_answer(utf16_answers["last_orders"])), home},
      {"search_mt5_errors, UTF-8", logs[0], "search_mt5_errors", Json{{"max_errors", kMaxErrors}},
       logs[0].path + ".json.errors", search_homes[0]},
      {"search_mt5_errors, UTF-16LE", logs[1], "search_mt5_errors", Json{{"max_errors", kMaxErrors}},
       logs[1].path + ".json.errors", search_homes[1]},
  };
  std::printf("%-32s %9s %7s %9s %9s %12s\n", "call (last 50 lines, or errors)", "file MiB", "best s", "median s", "peak MiB",
              "same answer");
  for (const Call& call : calls) {
    const Figures f = measure(self, server, call.home, dir, call.tool, call.arguments, call.expected_path);
    const double file_mib = static_cast<double>(*file_size(call.log.path)) / 1048576.0;
    std::printf("%-32s %9.0f %7.2f %9.2f %9.1f %12s\n", call.name, file_mib, f.best_s, f.median_s, f.peak_mib,
                f.same ? "yes" : "NO");
    std::fflush(stdout);
  }
  remove_all(dir);
  return 0;
}
