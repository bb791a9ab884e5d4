#include "optimization/optimizer.h"

#include "optimization/job_process.h"
#include "optimization/set_file.h"
#include "optimization/user_jobs.h"
#include "support/error.h"
#include "support/file_lock.h"
#include "support/fs.h"
#include "support/json_reader.h"
#include "support/paths.h"
#include "support/process.h"
#include "support/text.h"
#include "support/time.h"
#include "support/whole_report.h"
#include "wine/wine.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace pellonex::optimization {

const std::string_view kBatchText =
    "@echo off\n\"C:\\Program Files\\MetaTrader 5\\terminal64.exe\" /config:C:\\pellox_backtest.ini\n";

namespace {

constexpr std::uint64_t kMaxCount = std::numeric_limits<std::uint64_t>::max();
constexpr std::string_view kCompletionText = "Optimization complete";

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product;
  return __builtin_mul_overflow(a, b, &product) ? kMaxCount : product;
}

// The number of values a swept input takes, or none when the line is not a
// countable sweep.
std::optional<std::uint64_t> sweep_values(std::string_view line) {
  // The whole line is split, so the first piece is "name=value".
  const auto range = equals_range(line);
  if (!range || !is_sweep_flag(range->last)) return std::nullopt;
  const auto from = range_number(range->from);
  const auto step = range_number(range->step);
  const auto to = range_number(range->to);
  if (!from || !step || !to || !(*step > 0)) return std::nullopt;
  double steps = (*to - *from) / *step;
  if (std::isnan(steps) || steps < 0) steps = 0;
  // 2^64 - 1 is not a double; the nearest one is 2^64 itself.
  if (steps >= 18446744073709551615.0) return kMaxCount;
  steps = std::floor(steps);
  // Decimal steps are not exact in binary: (0.3 - 0.1) / 0.1 comes out just
  // below 2. A next value that lands on `to` within a few units in the last
  // place of the bounds is one the tester runs.
  const double next = steps + 1;
  const double scale = std::max({std::fabs(*from), std::fabs(*to), std::fabs(next * *step)});
  const double tolerance = 4 * std::numeric_limits<double>::epsilon() * scale;
  if (std::isfinite(scale) && std::fabs(*from + next * *step - *to) <= tolerance) steps = next;
  auto n = static_cast<std::uint64_t>(steps);
  return n == kMaxCount ? n : n + 1;
}

// The expert names the .set copy inside the tester profiles folder; a ".."
// component would put that read-only file anywhere the user can write.
void require_contained_name(const std::string& expert) {
  for (std::string_view part : split(expert, '/'))
    if (part == "..") fail("expert must not contain '..' path components: {}", expert);
}

Json value_or_null(const Json& doc, const char* key) {
  auto it = doc.find(key);
  return it == doc.end() ? Json(nullptr) : *it;
}

// The "pid" of a Job file: a non-negative integer reduced to its low 32
// bits; 0 when there is none.
std::uint32_t read_pid(const Json& doc) {
  auto it = doc.find("pid");
  if (it == doc.end()) return 0;
  if (it->is_number_unsigned()) return static_cast<std::uint32_t>(it->get<std::uint64_t>());
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
    return static_cast<std::uint32_t>(it->get<std::int64_t>());
  return 0;
}

// The Job file, claimed before a launch writes anything else. Job ids have
// one-second resolution, so of two launches in the same second the later
// finds the file taken and stops before it touches the earlier job's files
// (its .set copy, tester INI and batch file). A launch that fails before it
// fills the Job file in gives the claim back.
class JobFileClaim {
 public:
  explicit JobFileClaim(const std::string& job_id) : path_(*job_file_path(job_id)) {
    create_dir_all(std::string(kJobDir), 0777);
    if (!create_new_file(path_))
      fail("Optimization job {} already exists: another optimization was launched in the same second. "
           "Start again a second later.",
           job_id);
  }
  ~JobFileClaim() {
    if (!kept_) ::unlink(path_.c_str());
  }
  JobFileClaim(const JobFileClaim&) = delete;
  JobFileClaim& operator=(const JobFileClaim&) = delete;
  void keep() { kept_ = true; }

 private:
  std::string path_;
  bool kept_ = false;
};

std::string string_or_empty(const Json& doc, const char* key) {
  auto it = doc.find(key);
  return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Whether the process the job's launch started is alive (job_process.h);
// not when the processes cannot be listed.
bool job_alive(const Json& doc, const std::optional<ProcessTable>& processes) {
  return processes && processes->job_alive(read_pid(doc), string_or_empty(doc, "pid_started_at"));
}

// A Job file's JSON; a top-level value that is not an object holds no keys.
Json read_job_file(const std::string& path) {
  Json doc = read_json(read_utf8_file(path));
  return doc.is_object() ? doc : Json::object();
}

bool log_reports_completion(const Json& doc) {
  auto it = doc.find("log_file");
  if (it == doc.end() || !it->is_string()) return false;
  const std::string log = it->get<std::string>();
  if (log.empty() || !path_exists(log)) return false;
  try {
    return contains(read_utf8_file(log, SizeChange::accept), kCompletionText);
  } catch (const Error&) {
    return false;
  }
}

// The Job file at an entry of the job folder; none for an entry that is no
// readable Job file (a folder, another encoding, or a Job file still being
// written), which the job tools pass over.
std::optional<Json> job_doc(const DirEntry& entry) {
  if (path_extension(entry.path) != "json") return std::nullopt;
  try {
    return read_job_file(entry.path);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// "completed" by the log wins over a live process; by the report, once the
// process has ended: the terminal writes its report before it closes.
const char* job_status(const Json& doc, const std::optional<ProcessTable>& processes) {
  if (log_reports_completion(doc)) return "completed";
  if (job_alive(doc, processes)) return "running";
  return job_report(doc) ? "completed" : "stopped";
}

// The moment a job was launched, to the second: when its process started,
// else when its Job file was written.
std::optional<std::int64_t> launch_seconds(const Json& doc) {
  if (auto started = rfc3339_seconds(string_or_empty(doc, "pid_started_at"))) return started;
  return rfc3339_seconds(string_or_empty(doc, "started_at"));
}

// The job a record of the user's stands for, by the id its Job file has.
std::string job_name(const Json& record) {
  const std::string id = string_or_empty(record, "job_id");
  return id.empty() ? string_or_empty(record, "job_file") : id;
}

}  // namespace

std::string job_report_base(const std::string& wine_prefix) {
  return path_join(wine_prefix, "drive_c/pellox_opt_report");
}

std::optional<std::string> job_report(const Json& job) {
  const std::string prefix = string_or_empty(job, "wine_prefix");
  if (prefix.empty()) return std::nullopt;
  const std::string base = job_report_base(prefix);
  const std::optional<std::int64_t> launched = launch_seconds(job);
  for (const char* extension : {".htm", ".htm.xml", ".html", ".xml"}) {
    const std::string path = base + extension;
    if (!is_regular_file(path)) continue;
    // File times have whole seconds on some file systems: a report of the
    // second of the launch counts.
    const auto modified = own_modified_time(path);
    if (launched && (!modified || modified->tv_sec < *launched)) continue;
    if (report_file_is_whole(path)) return path;
  }
  return std::nullopt;
}

std::optional<std::string> job_file_path(std::string_view job_id) {
  if (!is_one_component(job_id)) return std::nullopt;
  return path_join(kJobDir, std::string(job_id) + ".json");
}

std::string tester_ini_text(const OptimizationParams& p) {
  return fmt::format(
      "[Tester]\nExpert={}\nSymbol={}\nPeriod=M5\nDeposit={}\nCurrency={}\nLeverage={}\nModel={}\nFromDate={}\n"
      "ToDate={}\nReport=C:\\pellox_opt_report\nOptimization=2\nExpertParameters={}.set\nShutdownTerminal=1\n",
      p.expert, p.symbol, p.deposit, p.currency, p.leverage, static_cast<unsigned>(p.model), p.from_date, p.to_date,
      p.expert);
}

OptimizationResult OptimizationRunner::run(const OptimizationParams& params) const {
  if (params.expert.empty()) fail("expert is required");
  if (params.set_file.empty()) fail("set_file is required");
  if (params.from_date.empty()) fail("from_date is required");
  if (params.to_date.empty()) fail("to_date is required");
  // Values written into the tester INI are lines of it: a line break would
  // add keys of the caller's choosing (another report path, a shutdown flag).
  require_single_line(params.expert, "expert");
  require_single_line(params.symbol, "symbol");
  require_single_line(params.currency, "currency");
  require_single_line(params.from_date, "from_date");
  require_single_line(params.to_date, "to_date");
  require_contained_name(params.expert);

  if (!path_exists(params.set_file)) fail("Set file not found: {}", params.set_file);

  const std::string stamp = format_utc(std::chrono::system_clock::now(), "%Y%m%d_%H%M%S");
  const std::string job_id = "opt_" + stamp;
  const std::string log_file = "/tmp/mt5opt_" + stamp + ".log";

  const std::uint64_t combinations = count_combinations(params.set_file);

  if (!config_.terminal_dir) fail("terminal_dir not configured");
  if (!config_.wine_executable) fail("wine_executable not configured");
  const std::string& terminal_dir = *config_.terminal_dir;

  const std::string tester_dir =
      path_join(get_wine_prefix_dir(terminal_dir), "drive_c/Program Files/MetaTrader 5/MQL5/Profiles/Tester");
  JobFileClaim claim(job_id);
  create_dir_all(tester_dir, 0777);
  write_utf16le_set(params.set_file, tester_dir + "/" + params.expert + ".set");
  reset_optmode(terminal_dir);

  const std::string prefix = get_wine_prefix_dir(terminal_dir);
  write_file_atomic(path_join(prefix, "drive_c/pellox_backtest.ini"), tester_ini_text(params));
  write_file_atomic(path_join(prefix, "drive_c/pellox_run.bat"), kBatchText);

  // Wine's own cmd.exe runs the batch file, started the way a backtest
  // starts the terminal: WINEPREFIX names the prefix (Wine would otherwise
  // use ~/.wine, which holds no C:\pellox_run.bat), WINEDEBUG is "-all", and
  // the application's Wine gets its library path through its launch script.
  // The arguments go separately so that Wine sees cmd.exe as the program
  // rather than one long file name. Standard streams stay on /dev/null and
  // the working folder is the server's.
  const WineProgram cmd{"cmd.exe", "cmd.exe", {"/c", "C:\\pellox_run.bat"}};
  DetachedChild launched = start_wine_command(wine_launch(
      *config_.wine_executable, prefix, cmd, path_join(Config::temp_dir(), "mt5_optimization_launch.sh")));
  const auto pid = static_cast<std::uint32_t>(launched.pid());
  // Read while the process is still unreaped, so that it is listed even if
  // it has ended already: with the pid, it tells this job's process from
  // any later one given the same id.
  const std::optional<std::string> started = process_start_time(pid);
  launched.release();

  OptimizationResult result;
  result.job_id = job_id;
  result.pid = pid;
  result.log_file = log_file;
  result.combinations = combinations;
  const Json job = write_job_metadata(job_id, pid, started, params, log_file, combinations, prefix);
  claim.keep();
  // Servers in other working folders see the job through the user's record.
  try {
    record_user_job(job, *job_file_path(job_id));
  } catch (const Error& e) {
    fail("Optimization job {} was launched (pid: {}), but servers in other working folders cannot see it: {}", job_id,
         pid, e.what());
  }
  result.message = fmt::format("Optimization launched (pid: {}). Runs for 2-6 hours. Do NOT kill this process.", pid);
  return result;
}

std::uint64_t OptimizationRunner::count_combinations(const std::string& set_file) {
  const std::string text = read_set_text(set_file).text;
  std::uint64_t total = 1;
  for (std::string_view raw : lines(text)) {
    std::string_view line = trim(raw);
    if (line.empty() || line.front() == ';' || !contains(line, "=")) continue;
    if (auto n = sweep_values(line)) total = saturating_mul(total, *n);
  }
  return total == 0 ? 1 : total;
}

std::string OptimizationRunner::get_wine_prefix_dir(const std::string& terminal_dir) {
  auto prefix = wine_prefix_of(terminal_dir);
  if (!prefix) fail("Cannot determine Wine prefix from terminal_dir");
  return std::move(*prefix);
}

void OptimizationRunner::write_utf16le_set(const std::string& source, const std::string& destination) {
  // The source's own byte-order mark is decoded with it, so the copy holds
  // exactly one.
  const std::string text = read_set_text(source).text;
  if (auto parent = path_parent(destination); parent && !parent->empty()) create_dir_all(*parent, 0777);
  // The copy of an earlier launch is read-only, so it is replaced rather
  // than overwritten; replacing the entry itself also keeps a symbolic link
  // planted there from redirecting the write.
  write_file_atomic(destination, encode_with_bom(text, TextEncoding::utf16le), {.mode = 0444, .replace_entry = true});
}

void OptimizationRunner::reset_optmode(const std::string& terminal_dir) {
  const std::string path = path_join(terminal_dir, "terminal.ini");
  if (!path_exists(path)) return;
  // The terminal writes its settings as UTF-16LE with a mark, as it does
  // its .set files: read the same way, and written back in the encoding
  // they came in. No other edit of the server's comes in between.
  const EditLock lock = EditLock::acquire(path);
  const SetText file = read_set_text(path);
  std::string out;
  bool first = true;
  for (std::string_view line : lines(file.text)) {
    if (line.empty() || starts_with(line, "LastOptimization=")) continue;
    if (!first) out += '\n';
    first = false;
    out += starts_with(line, "OptMode=") ? std::string_view("OptMode=0") : line;
  }
  write_file_atomic(path, encode_with_bom(out, file.encoding));
}

Json OptimizationRunner::write_job_metadata(const std::string& job_id, std::uint32_t pid,
                                            const std::optional<std::string>& pid_started_at,
                                            const OptimizationParams& params, const std::string& log_file,
                                            std::uint64_t combinations, const std::string& wine_prefix) {
  create_dir_all(std::string(kJobDir), 0777);
  Json job = {
      {"combinations", combinations},
      {"expert", params.expert},
      {"from_date", params.from_date},
      {"job_id", job_id},
      {"log_file", utf8_lossy(log_file)},
      {"pid", pid},
      {"set_file", utf8_lossy(params.set_file)},
      {"started_at", rfc3339_utc(std::chrono::system_clock::now())},
      {"symbol", params.symbol},
      {"to_date", params.to_date},
      {"wine_prefix", utf8_lossy(wine_prefix)},
  };
  if (pid_started_at) job["pid_started_at"] = *pid_started_at;
  // Renamed into place, so a status call never reads half a Job file.
  write_file_atomic(*job_file_path(job_id), dump_pretty(job));
  return job;
}

Json OptimizationRunner::get_job_status(std::string_view job_id) const {
  auto path = job_file_path(job_id);
  if (!path || !path_exists(*path))
    return Json{{"message", fmt::format("Job {} not found", job_id)}, {"status", "not_found"}};

  const Json doc = read_job_file(*path);
  const std::uint32_t pid = read_pid(doc);
  const char* status = job_status(doc, pid != 0 ? ProcessTable::read() : std::nullopt);
  auto log = doc.find("log_file");
  return Json{
      {"expert", value_or_null(doc, "expert")},
      {"job_id", job_id},
      {"log_file", log != doc.end() && log->is_string() ? log->get<std::string>() : std::string()},
      {"pid", pid},
      {"started_at", value_or_null(doc, "started_at")},
      {"status", status},
      {"symbol", value_or_null(doc, "symbol")},
  };
}

std::vector<Json> OptimizationRunner::list_jobs() const {
  std::vector<Json> jobs;
  const std::string dir(kJobDir);
  if (!path_exists(dir)) return jobs;
  const std::vector<DirEntry> entries = list_dir(dir);
  const std::optional<ProcessTable> processes = entries.empty() ? std::nullopt : ProcessTable::read();
  for (const DirEntry& entry : entries) {
    const std::optional<Json> doc = job_doc(entry);
    if (!doc) continue;
    auto stem = path_stem(entry.path);
    jobs.push_back(Json{
        {"expert", value_or_null(*doc, "expert")},
        {"job_id", stem && is_valid_utf8(*stem) ? *stem : std::string("unknown")},
        {"started_at", value_or_null(*doc, "started_at")},
        {"status", job_alive(*doc, processes) ? "running" : "stopped"},
    });
  }
  return jobs;
}

std::optional<std::string> OptimizationRunner::running_job() {
  const std::string dir(kJobDir);
  std::vector<DirEntry> entries = is_directory(dir) ? list_dir_or_empty(dir) : std::vector<DirEntry>{};
  std::vector<UserJob> records = user_jobs();
  if (entries.empty() && records.empty()) return std::nullopt;
  const std::optional<ProcessTable> processes = ProcessTable::read();
  std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  for (const DirEntry& entry : entries) {
    auto stem = path_stem(entry.path);
    const std::optional<Json> doc = stem ? job_doc(entry) : std::nullopt;  // as list_jobs takes them
    if (doc && std::string_view(job_status(*doc, processes)) == "running") return utf8_lossy(*stem);
  }
  for (const UserJob& record : records) {
    if (std::string_view(job_status(record.job, processes)) == "running") return job_name(record.job);
    // Ended for good: a job's process does not come back. Without a list of
    // the processes nothing is known, and the record stays.
    if (processes) forget_user_job(record);
  }
  return std::nullopt;
}

bool OptimizationRunner::is_process_running(std::uint32_t pid) {
  // kill reads a number beyond the positive pid range as a process group or
  // as -1, every process, and answers 0 for it: no job's process has such an id.
  if (pid == 0 || pid > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) return false;
  try {
    return run_capture({"kill", "-0", std::to_string(pid)}).success();
  } catch (const Error&) {
    return false;
  }
}

}  // namespace pellonex::optimization
