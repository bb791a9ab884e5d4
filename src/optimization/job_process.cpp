#include "optimization/job_process.h"

#include "support/error.h"
#include "support/process.h"
#include "support/text.h"

#include <fmt/format.h>

#include <array>
#include <cstdlib>

namespace pellonex::optimization {
namespace {

// ps derives a start time from the boot time and the process's age, which
// a clock adjustment can move by a second; an unrelated process that got
// the id has started hours later.
constexpr std::int64_t kStartSlack = 2;

ProcessOptions ps_options() {
  ProcessOptions options;
  options.env = {{"TZ", "UTC0"}, {"LC_ALL", "C"}};
  return options;
}

std::optional<std::uint32_t> read_id(std::string_view text) {
  std::uint64_t value = 0;
  if (text.empty() || text.size() > 10) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 0x7fffffff) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

// ps's lstart in the C locale: "Mon Jan  4 18:10:58 2027", five words.
std::optional<std::int64_t> lstart_seconds(const std::vector<std::string_view>& words) {
  if (words.size() != 5) return std::nullopt;
  static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  int month = 0;
  for (size_t i = 0; i < kMonths.size(); ++i)
    if (words[1] == kMonths[i]) month = static_cast<int>(i) + 1;
  if (month == 0) return std::nullopt;
  const std::string rest = fmt::format("{}-{}-{} {}", words[4], month, words[2], words[3]);
  const auto civil = parse_civil(rest, "%Y-%m-%d %H:%M:%S");
  if (!civil) return std::nullopt;
  return civil_to_unix(*civil);
}

// One line of `ps -o pid=,pgid=,stat=,lstart=`.
std::optional<ProcessTable::Entry> read_entry(std::string_view line) {
  const std::vector<std::string_view> words = split_whitespace(line);
  if (words.size() != 8) return std::nullopt;
  const auto pid = read_id(words[0]);
  const auto pgid = read_id(words[1]);
  const auto started = lstart_seconds({words.begin() + 3, words.end()});
  if (!pid || !pgid || !started) return std::nullopt;
  return ProcessTable::Entry{*pid, *pgid, starts_with(words[2], "Z"), *started};
}

std::optional<ProcessOutput> run_ps(const std::vector<std::string>& argv) {
  try {
    ProcessOutput out = run_capture(argv, ps_options());
    if (out.success()) return out;
  } catch (const Error&) {
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> process_start_time(std::uint32_t pid) {
  if (pid == 0 || pid > 0x7fffffff) return std::nullopt;
  const auto out = run_ps({"ps", "-o", "lstart=", "-p", std::to_string(pid)});
  if (!out) return std::nullopt;
  const auto seconds = lstart_seconds(split_whitespace(trim(out->out)));
  if (!seconds) return std::nullopt;
  return rfc3339_utc(SystemTime(std::chrono::seconds(*seconds)));
}

std::optional<ProcessTable> ProcessTable::read() {
  const auto out = run_ps({"ps", "-A", "-o", "pid=,pgid=,stat=,lstart="});
  if (!out) return std::nullopt;
  std::vector<Entry> entries;
  for (std::string_view line : lines(out->out))
    if (auto entry = read_entry(line)) entries.push_back(*entry);
  if (entries.empty()) return std::nullopt;
  return ProcessTable(std::move(entries));
}

bool ProcessTable::job_alive(std::uint32_t pid, std::string_view started) const {
  const auto recorded = rfc3339_seconds(started);
  if (pid == 0 || !recorded) return false;
  for (const Entry& e : entries_) {
    if (e.pid != pid) continue;
    // The id names another process: the job's has ended, and with it its
    // group (an id is not given again while a group of that id exists).
    if (std::llabs(e.started - *recorded) > kStartSlack) return false;
    if (!e.zombie) return true;
  }
  // The leader has ended (or is a zombie): the job lives on in what it
  // started in its group, as Wine does behind the application's script.
  for (const Entry& e : entries_)
    if (e.pgid == pid && e.pid != pid && !e.zombie && e.started >= *recorded - kStartSlack) return true;
  return false;
}

std::optional<std::int64_t> rfc3339_seconds(std::string_view text) {
  if (text.size() < 19) return std::nullopt;
  std::string_view rest = text.substr(19);
  if (!rest.empty() && rest.front() == '.') {
    rest.remove_prefix(1);
    while (!rest.empty() && rest.front() >= '0' && rest.front() <= '9') rest.remove_prefix(1);
  }
  // This server writes UTC times only.
  if (rest != "+00:00" && rest != "Z") return std::nullopt;
  const auto civil = parse_civil(text.substr(0, 19), "%Y-%m-%dT%H:%M:%S");
  if (!civil) return std::nullopt;
  return civil_to_unix(*civil);
}

}  // namespace pellonex::optimization
