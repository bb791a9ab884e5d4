// Fills a report database with 100,000 registered runs and times each
// report tool's answer (init, query, count and the JSON text), as a client
// would see it. Beside each figure, when the sqlite3 command line is on
// PATH, the time it takes for the statements of that call as the registry's
// schema and queries write them (SQLite choosing its own plan), on the same
// database. Prints a Markdown table. Usage: build/bench/registry [rows]
#include "storage/report_db.h"
#include "support/fs.h"
#include "support/paths.h"
#include "support/process.h"
#include "tools/handlers/reports.h"

#include <fmt/format.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace pellonex;
namespace reports = pellonex::tools::handlers::reports;
using Clock = std::chrono::steady_clock;

namespace {

// Compares the report handlers with the sqlite3 command line on one throwaway database. The runs
// made here are inserted by main, which then builds a table of cases, pairing a handler and its
// arguments with hand-written SQL for the same question. time_case takes the two sides in turns,
// with SqliteCli running the SQL in a process of its own, and hands back a Timing. From that main
// prints a table row and notes the cases over their limits. The database has to be filled before
// the cases are built, because some of them quote a generated run.
std::vector<ReportEntry> make_runs(int rows) {
  static const char* experts[] = {"TrendRider", "GridMaster", "Scalper", "MeanRevert", "Breakout",
                                  "NightOwl",   "Carry",      "Momentum", "Hedger",    "Pyramid"};
  // EURUSD is picked outright for half of the runs and once in eight for the rest, 1/2 + 1/16 =
  // 56%; the other symbols get 1/16, about 6%. The case labels in main quote these shares, so
  // changing this list or the draw makes them wrong.
  static const char* symbols[] = {"EURUSD", "GBPUSD", "USDJPY", "XAUUSD", "AUDUSD", "USDCHF", "EURJPY", "US30"};
  // W1 is left out here because it is set separately below as the rare timeframe, and MN1 because
  // a case in main relies on it matching no run.
  static const char* timeframes[] = {"M1", "M5", "M15", "H1", "H4", "D1"};
  // The fixed seed makes the data repeatable. All fields draw from this one generator in turn, so
  // adding, removing or reordering a draw changes the values that follow it, in this run and in
  // the later ones.
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> profit(-5000.0, 8000.0), dd(1.0, 60.0), pf(0.5, 3.0), win(20.0, 80.0);
  std::vector<ReportEntry> runs;
  runs.reserve(static_cast<size_t>(rows));
  for (int i = 0; i < rows; ++i) {
    ReportEntry e;
    // Each expert comes in a few versions: 40 distinct names in all, and a
    // rarely tried one.
    e.expert = fmt::format("{}_v{}", experts[rng() % 10], rng() % 4);
    // This replaces a name already drawn, so the random sequence is not disturbed. With 100,000
    // rows it hits 101 runs (0, 997, up to 99,700), few enough for the rare expert case.
    if (i % 997 == 0) e.expert = "Sentinel_v1";
    // Most research happens on one instrument.
    e.symbol = rng() % 2 ? "EURUSD" : symbols[rng() % 8];
    e.timeframe = timeframes[rng() % 6];
    // At 100,000 rows this gives 100 runs, from 0 to 99,891.
    if (i % 1009 == 0) e.timeframe = "W1";
    e.model = static_cast<std::int64_t>(rng() % 3);
    // One run every two minutes from 2024-01-01 on.
    std::int64_t t = 1704067200 + std::int64_t{i} * 120;
    // Run 0 has t = 1704067200, which is day 19723 and second 0 of that day.
    std::int64_t days = t / 86400, secs = t % 86400;
    // Civil date from days since the epoch (Howard Hinnant's algorithm).
    std::int64_t z = days + 719468, era = z / 146097, doe = z - era * 146097;
    // The formula counts years from March, so that a leap day falls at the end of a year. For day
    // 19723, z is 739191, era 5 and doe 8706, which gives yoe 23 and doy 306.
    std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365, doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Continuing with doy 306: mp is 10 (March being 0), d is 306 - 306 + 1 = 1 and m is 10 - 9 =
    // 1, so 1 January.
    std::int64_t mp = (5 * doy + 2) / 153, d = doy - (153 * mp + 2) / 5 + 1, m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the March-based year before, hence the added one: 23 + 5 *
    // 400 + 1 = 2024.
    std::int64_t y = yoe + era * 400 + (m <= 2);
    // The zero-padded fixed width makes text order equal to time order, which the SQL below needs
    // for ORDER BY created_at and for comparing with '2024-05-12'. Run 99,999 falls on 2024-05-18
    // at 21:18, so with the default size that filter matches the last 4,960 runs.
    e.created_at = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}+00:00", y, m, d, secs / 3600, secs / 60 % 60,
                               secs % 60);
    // Runs lie two minutes apart, so the time part alone keeps the ids distinct. They hold just
    // letters, digits and underscores, which lets main put one between single quotes in SQL
    // without escaping.
    e.id = fmt::format("{:04}{:02}{:02}_{:02}{:02}{:02}_{}_{}_{}_{}", y, m, d, secs / 3600, secs / 60 % 60, secs % 60,
                       e.expert, e.symbol, e.timeframe, e.model);
    // The dates are the same in every run, so the date range case, which asks for from_date from
    // 2023.01.01 on, matches the whole table.
    e.from_date = "2023.01.01";
    e.to_date = "2023.12.31";
    // This is text for the row; no such folder is created here.
    e.report_dir = "/Users/trader/pellonex/reports/" + e.id;
    // About a third of the runs name a set file. Its name carries the expert, which is what the
    // set file case for "Scalper" searches.
    if (rng() % 3 == 0) {
      e.set_file_original = "/Users/trader/sets/" + e.expert + ".set";
      e.set_snapshot_path = e.report_dir + "/set_snapshot.set";
    }
    if (rng() % 2) e.charts_dir = "/tmp/pellonex/charts/" + e.id;
    if (rng() % 20) {  // a few runs failed before their metrics
      e.net_profit = profit(rng);
      e.profit_factor = pf(rng);
      e.max_dd_pct = dd(rng);
      // The ratios come from fresh draws and are not derived from the profit factor stored above.
      // The Sharpe ratio lies between -0.5 and 2, the recovery factor between 1 and 6.
      e.sharpe_ratio = pf(rng) - 1.0;
      e.total_trades = static_cast<std::int64_t>(rng() % 2000);
      e.win_rate_pct = win(rng);
      e.recovery_factor = pf(rng) * 2;
    }
    e.deposit = 10000.0;
    e.currency = "USD";
    e.leverage = 500;
    e.duration_seconds = static_cast<std::int64_t>(60 + rng() % 900);
    // One run in 50 is reviewed.
    if (rng() % 50 == 0) {
      // About 2% of the runs get a verdict, split three ways, so "pass" marks some 670 of 100,000.
      // The verdict "great" must stay out of this list, as several cases use it to match nothing.
      static const char* verdicts[] = {"pass", "fail", "marginal"};
      e.verdict = verdicts[rng() % 3];
      e.notes = "reviewed";
      e.tags = {"reviewed", e.symbol};
    }
    runs.push_back(std::move(e));
  }
  return runs;
}

// The sqlite3 command line's time for the statements of one call: a script
// that opens the database afresh (a cold page cache, as each call of the
// tools has) and runs them `runs` times, with the rows written to
// /dev/null, less the time of the same process with nothing to run.
class SqliteCli {
 public:
  SqliteCli(std::string program, std::string db, std::string scratch)
      : program_(std::move(program)), db_(std::move(db)), scratch_(std::move(scratch)) {}

  // Both processes pay for start-up, so the difference is the cost of opening the database and
  // running the SQL. Noise can push it to zero or below for very fast statements, which is why
  // time_case puts a floor under its first estimate.
  double per_run_ms(const std::string& sql, int runs) {
    std::string script = ".output /dev/null\n";
    // A semicolon is added after the text, so sql has to come without a final one; several
    // statements are joined by ";\n" inside it.
    for (int i = 0; i < runs; ++i) script += ".open " + db_ + "\n" + sql + ";\n";
    const double busy = process_ms(script);
    return (busy - process_ms(".output /dev/null\n")) / runs;
  }

 private:
  double process_ms(const std::string& script) {
    // The script is rewritten under the same name for each process, so two measurements must not
    // overlap. Writing it happens before the clock starts. The path goes unquoted into the .read
    // command and therefore must not contain spaces.
    const std::string path = path_join(scratch_, "cli.sql");
    write_file(path, script);
    auto start = Clock::now();
    ProcessOutput out = run_capture({program_, "-batch", db_, ".read " + path});
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    // Anything on stderr counts as a failure even when the exit status is zero, since a statement
    // that did not run would otherwise pass for a very fast one.
    if (!out.success() || !out.err.empty()) {
      fmt::print(stderr, "sqlite3 failed: {}\n", out.err);
      std::exit(1);
    }
    return ms;
  }

  std::string program_, db_, scratch_;
};

// sqlite_ms stays empty when there is no command line to measure, and main then leaves those table
// cells blank.
struct Timing {
  double median_ms = 0, max_ms = 0;
  std::optional<double> sqlite_ms;
};

// Takes its own copy, so sorting leaves the caller's samples in order. The list must not be empty.
// The callers pass 15, 5 or 31 values, where the middle one is exact; an even count would give the
// upper of the two middle values.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Both sides in turns (a few calls of the tool, then the command line), so
// that a machine whose load changes from second to second weighs on both
// alike: the median and slowest of 15 calls, the median of 5 rounds of the
// command line.
Timing time_case(const std::function<Json(const Json&)>& handler, const Json& args, SqliteCli* cli,
                 const std::string& sql) {
  constexpr int kRounds = 5, kCallsPerRound = 3;
  auto call = [&] {
    // The time covers the handler up to its returned Json; looking for an error comes after the
    // clock is read. An error answer ends the program, because its time would say nothing about
    // the query.
    auto start = Clock::now();
    Json result = handler(args);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (result.at("isError").get<bool>()) {
      fmt::print(stderr, "error answer: {}\n", result.at("content").at(0).at("text").get<std::string>());
      std::exit(1);
    }
    return ms;
  };
  call();  // warm the page cache and the statement paths
  // Enough runs per command-line process that its start-up, which is taken
  // off, leaves the figure of a fast statement readable.
  int cli_runs = 5;
  // Aims at about 40 ms of work per process, judged by a trial of five runs. A statement of 2 ms
  // gets 20 runs; one of 0.05 ms is counted as 0.1, which asks for 400 and is cut to 200; one of
  // 30 ms asks for 1 and is raised to 5.
  if (cli) cli_runs = std::clamp(static_cast<int>(40.0 / std::max(cli->per_run_ms(sql, 5), 0.1)), 5, 200);
  std::vector<double> calls, cli_rounds;
  for (int round = 0; round < kRounds; ++round) {
    for (int i = 0; i < kCallsPerRound; ++i) calls.push_back(call());
    if (cli) cli_rounds.push_back(cli->per_run_ms(sql, cli_runs));
  }
  Timing t;
  t.median_ms = median(calls);
  t.max_ms = *std::max_element(calls.begin(), calls.end());
  if (cli) t.sqlite_ms = median(cli_rounds);
  return t;
}

// The statements of the tools, as the schema and the queries write them.
const std::string kSelect =
    "SELECT id, expert, symbol, timeframe, model, from_date, to_date, created_at, set_file_original, "
    "set_snapshot_path, report_dir, charts_dir, net_profit, profit_factor, max_dd_pct, sharpe_ratio, "
    "total_trades, win_rate_pct, recovery_factor, deposit, currency, leverage, duration_seconds, tags, notes, "
    "verdict FROM reports";
const std::string kCount = "SELECT COUNT(*) FROM reports";

// The filter must be empty or begin with " AND ", because it is appended straight after WHERE 1=1.
std::string newest(const std::string& where, int limit) {
  return fmt::format("{} WHERE 1=1{} ORDER BY created_at DESC LIMIT {}", kSelect, where, limit);
}

// Takes a filter of the same form as newest. AVG skips NULL metrics while COUNT(*) counts those
// runs too, so the averages can rest on fewer rows than the count.
std::string stats(const std::string& where) {
  return "SELECT COUNT(*), AVG(net_profit), AVG(profit_factor), AVG(max_dd_pct), AVG(win_rate_pct), "
         "AVG(sharpe_ratio), SUM(CASE WHEN net_profit > 0 THEN 1 ELSE 0 END), "
         "SUM(CASE WHEN verdict = 'pass' THEN 1 ELSE 0 END), SUM(CASE WHEN verdict = 'fail' THEN 1 ELSE 0 END), "
         "SUM(CASE WHEN verdict = 'marginal' THEN 1 ELSE 0 END) FROM reports WHERE 1=1" +
         where;
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
  std::string pattern = "/tmp/pellonex-bench-registry-XXXXXX";
  if (!::mkdtemp(pattern.data())) return 1;
  const std::string home = pattern;
  ::setenv("PELLOX_HOME", home.c_str(), 1);

  ReportDb db(ReportDb::default_path());
  db.init();
  auto runs = make_runs(rows);
  auto fill_start = Clock::now();
  {
    // One transaction for the whole fill: a commit per row would sync the
    // file 100,000 times.
    storage::Connection connection = db.connect();
    connection.execute_batch("BEGIN IMMEDIATE");
    for (const ReportEntry& run : runs) ReportDb::insert(connection, run);
    connection.execute_batch("COMMIT");
  }
  double fill_s = std::chrono::duration<double>(Clock::now() - fill_start).count();
  fmt::print("registry: {} rows inserted in {:.2f} s; database {:.1f} MB\n", db.count(), fill_s,
             static_cast<double>(file_size(db.path()).value_or(0) + file_size(db.path() + "-wal").value_or(0)) / 1e6);

  // full_scan: no index of the schema can serve the filter (a part of a
  // name, a timeframe, verdict or tag that matches almost nothing, a metric
  // order, an aggregate), so SQLite reads every row whatever the plan.
  struct Case {
    const char* label;
    std::function<Json(const Json&)> handler;
    Json args;
    std::string sql;
    bool full_scan = false;
  };
  const Config config;
  auto with_config = [&](Json (*handler)(const Config&, const Json&)) {
    return [&config, handler](const Json& args) { return handler(config, args); };
  };
  const ReportEntry& some = runs[static_cast<size_t>(rows) / 2];
  const std::string by_id = kSelect + " WHERE id = '" + some.id + "'";
  const std::string and_count = ";\n" + kCount;
  const Case cases[] = {
      {"list_reports (limit 30)", reports::handle_list_reports, Json::object(), newest("", 30) + and_count},
      {"list_reports limit 500", reports::handle_list_reports, Json{{"limit", 500}}, newest("", 500) + and_count},
      {"search_reports (no filter, limit 50)", reports::handle_search_reports, Json::object(), newest("", 50)},
      {"search_reports expert \"rider\"", reports::handle_search_reports, Json{{"expert", "rider"}},
       newest(" AND expert LIKE '%rider%'", 50)},
      {"search_reports expert \"Scalper_v2\"", reports::handle_search_reports, Json{{"expert", "Scalper_v2"}},
       newest(" AND expert LIKE '%Scalper_v2%'", 50)},
      {"search_reports expert matching none", reports::handle_search_reports, Json{{"expert", "NoSuchEA"}},
       newest(" AND expert LIKE '%NoSuchEA%'", 50), true},
      {"search_reports symbol (56% of runs)", reports::handle_search_reports, Json{{"symbol", "EURUSD"}},
       newest(" AND symbol = 'EURUSD'", 50)},
      {"search_reports symbol (6% of runs)", reports::handle_search_reports, Json{{"symbol", "XAUUSD"}},
       newest(" AND symbol = 'XAUUSD'", 50)},
      {"search_reports symbol matching none", reports::handle_search_reports, Json{{"symbol", "BTCUSD"}},
       newest(" AND symbol = 'BTCUSD'", 50)},
      {"search_reports symbol (6%) + verdict \"pass\"", reports::handle_search_reports,
       Json{{"symbol", "US30"}, {"verdict", "pass"}}, newest(" AND symbol = 'US30' AND verdict = 'pass'", 50)},
      {"search_reports symbol (6%) + rare expert", reports::handle_search_reports,
       Json{{"symbol", "US30"}, {"expert", "Sentinel"}}, newest(" AND expert LIKE '%Sentinel%' AND symbol = 'US30'", 50)},
      {"search_reports symbol (6%) + rare timeframe", reports::handle_search_reports,
       Json{{"symbol", "US30"}, {"timeframe", "W1"}}, newest(" AND symbol = 'US30' AND timeframe = 'W1'", 50)},
      {"search_reports symbol (56%) + verdict matching none", reports::handle_search_reports,
       Json{{"symbol", "EURUSD"}, {"verdict", "great"}}, newest(" AND symbol = 'EURUSD' AND verdict = 'great'", 50)},
      {"search_reports timeframe", reports::handle_search_reports, Json{{"timeframe", "H4"}},
       newest(" AND timeframe = 'H4'", 50)},
      {"search_reports timeframe matching none", reports::handle_search_reports, Json{{"timeframe", "MN1"}},
       newest(" AND timeframe = 'MN1'", 50), true},
      {"search_reports verdict \"pass\"", reports::handle_search_reports, Json{{"verdict", "pass"}},
       newest(" AND verdict = 'pass'", 50)},
      {"search_reports verdict matching none", reports::handle_search_reports, Json{{"verdict", "great"}},
       newest(" AND verdict = 'great'", 50), true},
      {"search_reports after (last week)", reports::handle_search_reports, Json{{"after", "2024-05-12"}},
       newest(" AND created_at >= '2024-05-12'", 50)},
      {"search_reports min_profit 5000", reports::handle_search_reports, Json{{"min_profit", 5000}}, newest("", 200)},
      {"search_reports max_dd 5", reports::handle_search_reports, Json{{"max_dd", 5}}, newest("", 200)},
      {"search_reports expert+symbol+timeframe+min_profit", reports::handle_search_reports,
       Json{{"expert", "Trend"}, {"symbol", "EURUSD"}, {"timeframe", "H1"}, {"min_profit", 0}},
       newest(" AND expert LIKE '%Trend%' AND symbol = 'EURUSD' AND timeframe = 'H1'", 200)},
      {"get_history (no filter)", reports::handle_get_history, Json::object(), newest("", 50) + and_count},
      {"get_history ea", reports::handle_get_history, Json{{"ea", "Breakout"}},
       newest(" AND expert LIKE '%Breakout%'", 50) + and_count},
      {"get_history ea matching none", reports::handle_get_history, Json{{"ea", "NoSuchEA"}},
       newest(" AND expert LIKE '%NoSuchEA%'", 50) + and_count, true},
      {"get_history symbol+verdict", reports::handle_get_history, Json{{"symbol", "EURUSD"}, {"verdict", "fail"}},
       newest(" AND symbol = 'EURUSD' AND verdict = 'fail'", 50) + and_count},
      {"get_history symbol (6%) + verdict \"pass\"", reports::handle_get_history,
       Json{{"symbol", "US30"}, {"verdict", "pass"}},
       newest(" AND symbol = 'US30' AND verdict = 'pass'", 50) + and_count},
      {"get_latest_report", with_config(reports::handle_get_latest_report), Json::object(),
       kSelect + " ORDER BY created_at DESC LIMIT 1"},
      {"get_report_by_id", with_config(reports::handle_get_report_by_id), Json{{"id", some.id}}, by_id},
      {"get_best_reports (profit_factor, limit 10)", reports::handle_get_best_reports, Json::object(),
       kSelect + " WHERE 1=1 AND profit_factor IS NOT NULL ORDER BY profit_factor DESC LIMIT 10", true},
      {"get_best_reports net_profit asc, symbol", reports::handle_get_best_reports,
       Json{{"sort_by", "net_profit"}, {"order", "asc"}, {"symbol", "XAUUSD"}},
       kSelect + " WHERE 1=1 AND symbol = 'XAUUSD' AND net_profit IS NOT NULL ORDER BY net_profit ASC LIMIT 10"},
      {"get_best_reports created_at", reports::handle_get_best_reports, Json{{"sort_by", "created_at"}},
       kSelect + " WHERE 1=1 ORDER BY created_at DESC LIMIT 10"},
      {"get_reports_summary (all runs)", reports::handle_get_reports_summary, Json::object(), stats(""), true},
      {"get_reports_summary expert", reports::handle_get_reports_summary, Json{{"expert", "Carry"}},
       stats(" AND expert LIKE '%Carry%'"), true},
      {"get_comparable_reports report_id", reports::handle_get_comparable_reports, Json{{"report_id", some.id}},
       by_id + ";\n" +
           fmt::format("{} WHERE expert = '{}' AND symbol = '{}' AND timeframe = '{}' AND id != '{}' ORDER BY "
                       "created_at DESC LIMIT 20",
                       kSelect, some.expert, some.symbol, some.timeframe, some.id)},
      {"search_reports_by_tags \"reviewed\"", reports::handle_search_reports_by_tags,
       Json{{"tags", Json::array({"reviewed"})}}, newest(" AND (tags LIKE '%reviewed%')", 50)},
      {"search_reports_by_tags matching none", reports::handle_search_reports_by_tags,
       Json{{"tags", Json::array({"nothing"})}}, newest(" AND (tags LIKE '%nothing%')", 50), true},
      {"search_reports_by_notes \"reviewed\"", reports::handle_search_reports_by_notes, Json{{"query", "reviewed"}},
       kSelect + " WHERE notes LIKE '%reviewed%' ORDER BY created_at DESC LIMIT 50"},
      {"get_reports_by_set_file \"Scalper\"", reports::handle_get_reports_by_set_file, Json{{"set_file", "Scalper"}},
       kSelect +
           " WHERE set_file_original LIKE '%Scalper%' OR set_snapshot_path LIKE '%Scalper%' ORDER BY created_at "
           "DESC LIMIT 50"},
      {"search_reports_by_date_range from_start", reports::handle_search_reports_by_date_range,
       Json{{"from_start", "2023.01.01"}}, newest(" AND from_date >= '2023.01.01'", 50)},
  };

  std::optional<SqliteCli> cli;
  if (auto program = find_program("sqlite3"))
    cli.emplace(*program, db.path(), home);
  else
    fmt::print("sqlite3 is not on PATH: no command-line figures\n");
  if (std::getenv("PELLONEX_BENCH_SQL")) {
    fmt::print("\nThe statements of each call, as the sqlite3 column runs them:\n\n");
    for (const auto& c : cases) fmt::print("-- {}\n{};\n", c.label, c.sql);
  }

  // What every call spends before its query: ReportDb::init on a
  // connection of its own (the file, its write-ahead log and shared-memory
  // index opened and closed, the schema script).
  {
    std::vector<double> ms;
    for (int i = 0; i < 31; ++i) {
      auto start = Clock::now();
      db.init();
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    fmt::print("ReportDb::init alone, which every call runs before its query: median {:.2f} ms\n", median(ms));
  }

  fmt::print("\n| tool and arguments | median ms | max ms | sqlite3 ms | × sqlite3 |\n|---|---:|---:|---:|---:|\n");
  std::vector<std::string> misses;
  for (const auto& c : cases) {
    const Timing t = time_case(c.handler, c.args, cli ? &*cli : nullptr, c.sql);
    std::string sqlite_ms, ratio;
    if (t.sqlite_ms) {
      sqlite_ms = fmt::format("{:.2f}", *t.sqlite_ms);
      ratio = fmt::format("{:.2f}", t.median_ms / *t.sqlite_ms);
      if (t.median_ms > 1.5 * *t.sqlite_ms) misses.push_back(fmt::format("{} ({}x sqlite3)", c.label, ratio));
    }
    if (!c.full_scan && t.median_ms >= 50.0) misses.push_back(fmt::format("{} ({:.1f} ms)", c.label, t.median_ms));
    fmt::print("| {} | {:.2f} | {:.2f} | {} | {} |\n", c.label, t.median_ms, t.max_ms, sqlite_ms, ratio);
  }
  fmt::print("\nmedians within 1.5x of sqlite3{} and under 50 ms wherever an index serves: {}\n",
             cli ? "" : " (not measured)", misses.empty() ? "yes" : "NO");
  for (const auto& m : misses) fmt::print("  missed: {}\n", m);
  if (std::getenv("PELLONEX_BENCH_KEEP"))
    fmt::print("kept: {}\n", db.path());
  else
    remove_all(home);
  return 0;
}
