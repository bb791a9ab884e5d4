/*
 * Turns the metrics.json that a run leaves in its report folder into an exported file, a
 * comparison of several runs, or a history of runs. The three entry points read metrics.json
 * through one reader and wrap it in a FolderMetrics, which fills in some absent keys from other
 * names, pipeline_metadata.json, the folder's name or progress.log. Comparison and history then
 * build flat JSON rows in which an unknown value is null, and filter, sort and subtract on those
 * rows alone. The folders are read afresh on each call, and only the export writes anything.
 */
#include "analytics/report_folder_summaries.h"

#include "support/error.h"
#include "support/fs.h"
#include "support/json_reader.h"
#include "support/paths.h"
#include "support/safe_output_path.h"
#include "support/text.h"
#include "support/time.h"


#include <algorithm>
#include <cmath>
#include <vector>

namespace pellonex {
namespace {

// Gives a pointer into `metrics`, valid only while that object lives unchanged. A key that holds
// JSON null still gives a pointer, which is how own_or tells a present key from an absent one.
const Json* member(const Json& metrics, std::string_view key) {
  if (!metrics.is_object()) return nullptr;
  auto it = metrics.find(key);
  return it == metrics.end() ? nullptr : &*it;
}

// Numbers come back as floats whatever their JSON form, so 100 reads 100.0.
Json number_at(const Json& metrics, std::string_view key) {
  const Json* v = member(metrics, key);
  if (!v || !v->is_number()) return nullptr;
  return v->get<double>();
}

// Counts only as non-negative JSON integers: a float 57.0 is no count.
Json count_at(const Json& metrics, std::string_view key) {
  const Json* v = member(metrics, key);
  if (!v) return nullptr;
  // The unsigned form is tested first because a count above the signed 64-bit range would turn
  // negative in the signed read below.
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v->get<std::int64_t>());
  return nullptr;
}

Json text_at(const Json& metrics, std::string_view key) {
  const Json* v = member(metrics, key);
  if (!v || !v->is_string()) return nullptr;
  return *v;
}

// Lets comparison calculate with rows that hold null: a run without a readable net_profit is
// compared as one with a profit of 0.
double number_or_zero(const Json& value) { return value.is_number() ? value.get<double>() : 0.0; }

// A file that cannot be read and one that does not parse both give none. The root may be any JSON
// value, so callers that need an object must check for it.
std::optional<Json> read_folder_json(const std::string& report_dir, std::string_view name) {
  auto bytes = try_read_file(path_join(report_dir, name));
  if (!bytes) return std::nullopt;
  try {
    return read_json(*bytes);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The form of progress.log's times, so that both sources of a run's time
// sort together.
constexpr const char* kRunTimeFormat = "%Y-%m-%dT%H:%M:%SZ";

// Takes the fields of `t` as UTC: 5 January 2024, 14:30:12 becomes "2024-01-05T14:30:12Z".
std::string utc_text(const CivilTime& t) {
  return format_utc(SystemTime(std::chrono::seconds(civil_to_unix(t))), kRunTimeFormat);
}

// A report id begins with its run's UTC start, "%Y%m%d_%H%M%S_" (the
// format's fields are read to their full widths, so 15 characters match it
// only as exactly those digits).
std::optional<CivilTime> report_id_time(std::string_view folder_name) {
  // The length test must come first, since index 15 exists only from 16 characters on.
  // "20240105_143012_x" passes; the same name without its second underscore does not.
  if (folder_name.size() < 16 || folder_name[15] != '_') return std::nullopt;
  return parse_civil(folder_name.substr(0, 15), "%Y%m%d_%H%M%S");
}

// The time of the DONE line the pipeline leaves in progress.log when a run
// has come to its end ("DONE 2024-01-05T14:30:12Z").
std::optional<CivilTime> done_time(const std::string& report_dir) {
  auto log = try_read_file(path_join(report_dir, "progress.log"));
  if (!log) return std::nullopt;
  // The first line starting with "DONE " decides: if its time does not parse, the result is none
  // and later lines are not tried.
  for (std::string_view line : lines(*log))
    if (starts_with(line, "DONE ")) return parse_civil(trim(line.substr(5)), kRunTimeFormat);
  return std::nullopt;
}

// The keys these tools look up, filled in from what the backtest pipeline
// writes into the same folder where metrics.json does not carry them: its
// metrics.json names the drawdown and win rate max_dd_pct and win_rate_pct,
// and the run's expert, symbol, timeframe and time are in
// pipeline_metadata.json, the folder's name (the report id) and progress.log.
// A key that metrics.json holds is taken as it stands, whatever its value.
class FolderMetrics {
 public:
  FolderMetrics(Json metrics, std::string report_dir, std::string folder_name)
      : metrics_(std::move(metrics)), report_dir_(std::move(report_dir)), folder_name_(std::move(folder_name)) {}

  // The object as read, without the filled-in keys.
  const Json& metrics() const { return metrics_; }

  Json number(std::string_view key) const { return own_or(key, number_at); }
  Json text(std::string_view key) const { return own_or(key, text_at); }
  // Counts have no second source: a total_trades absent from metrics.json stays null.
  Json count(std::string_view key) const { return count_at(metrics_, key); }

 private:
  using Lookup = Json (*)(const Json&, std::string_view);

  Json own_or(std::string_view key, Lookup lookup) const {
    // A present key ends the search even when its type is wrong: with "win_rate": "57" and
    // "win_rate_pct": 57.0 the answer is null. Metrics that are not an object also stop here, so
    // the other files are not consulted for them.
    if (!metrics_.is_object() || member(metrics_, key)) return lookup(metrics_, key);
    if (key == "drawdown_pct") return lookup(metrics_, "max_dd_pct");
    if (key == "win_rate") return lookup(metrics_, "win_rate_pct");
    // From here on `lookup` is not used and the answer is text or null, so these keys are to be
    // asked for through text().
    if (key == "expert" || key == "symbol") return text_at(metadata(), key);
    if (key == "period") return text_at(metadata(), "timeframe");
    if (key == "backtest_date") return run_time();
    return nullptr;
  }

  // Read on first need and then kept. A missing or malformed file is kept as JSON null, so it is
  // not tried again, and text_at answers null for it.
  const Json& metadata() const {
    if (!metadata_) metadata_ = read_folder_json(report_dir_, "pipeline_metadata.json").value_or(Json(nullptr));
    return *metadata_;
  }

  // The start time in the folder's name wins; the log, which holds the end time, is opened only
  // when the name gives none.
  Json run_time() const {
    std::optional<CivilTime> t = report_id_time(folder_name_);
    if (!t) t = done_time(report_dir_);
    return t ? Json(utc_text(*t)) : Json(nullptr);
  }

  Json metrics_;
  std::string report_dir_;
  std::string folder_name_;
  mutable std::optional<Json> metadata_;
};

// Metrics that parse but are not an object still give a FolderMetrics, one whose lookups are all
// null.
std::optional<FolderMetrics> read_folder(const std::string& report_dir, const std::string& folder_name) {
  auto metrics = read_folder_metrics(report_dir);
  if (!metrics) return std::nullopt;
  return FolderMetrics(std::move(*metrics), report_dir, folder_name);
}

// Every key is set, with null for an unknown value, because comparison and compare_report_folders
// index these rows as const JSON, where a key must exist.
Json run_summary(const FolderMetrics& m, const std::string& report_dir) {
  return Json{{"drawdown_pct", m.number("drawdown_pct")},
              {"expected_payoff", m.number("expected_payoff")},
              {"expert", m.text("expert")},
              {"net_profit", m.number("net_profit")},
              {"profit_factor", m.number("profit_factor")},
              {"recovery_factor", m.number("recovery_factor")},
              {"report_dir", report_dir},
              {"sharpe_ratio", m.number("sharpe_ratio")},
              {"symbol", m.text("symbol")},
              {"total_trades", m.count("total_trades")},
              {"win_rate", m.number("win_rate")}};
}

// Both arguments are run_summary rows. Differences are run minus base, so a positive drawdown_diff
// means the run drew down more than the base.
Json comparison(const Json& base, const Json& run) {
  const double base_profit = number_or_zero(base["net_profit"]);
  const double base_drawdown = number_or_zero(base["drawdown_pct"]);
  const double base_factor = number_or_zero(base["profit_factor"]);
  const double profit = number_or_zero(run["net_profit"]);
  const double drawdown = number_or_zero(run["drawdown_pct"]);
  const double factor = number_or_zero(run["profit_factor"]);
  // Dividing by the absolute base keeps the sign meaning better or worse when the base lost money:
  // from -200 to 100 is 300 / 200, or +150%. A base of 0 gives 0 instead of a division by zero.
  const double pct_change = base_profit == 0.0 ? 0.0 : (profit - base_profit) / std::fabs(base_profit) * 100.0;
  // Against a base with profit 100 and drawdown 10, a run with 120 and 8 is "better" and one with
  // 120 and 12 is "mixed". An equal profit is "mixed" even with less drawdown, and a lower profit
  // is "worse" whatever the drawdown.
  const char* verdict = profit > base_profit && drawdown <= base_drawdown ? "better"
                        : profit >= base_profit                           ? "mixed"
                                                                          : "worse";
  return Json{{"compare_to", base["report_dir"]},
              {"drawdown_diff", drawdown - base_drawdown},
              {"profit_diff", profit - base_profit},
              {"profit_factor_diff", factor - base_factor},
              {"profit_pct_change", pct_change},
              {"report", run["report_dir"]},
              {"verdict", verdict}};
}

// A filter rejects only on a known value: a run whose expert or symbol is null passes. The expert
// filter matches part of the name and is ignored when empty.
bool history_passes(const Json& item, const HistoryFilters& filters) {
  const Json& expert = item["expert"];
  if (expert.is_string() && filters.expert && !filters.expert->empty() &&
      !contains(expert.get_ref<const std::string&>(), *filters.expert))
    return false;
  const Json& symbol = item["symbol"];
  // The symbol must match in full, so a filter of "EURUSD" drops "EURUSDm".
  if (symbol.is_string() && filters.symbol && symbol.get_ref<const std::string&>() != *filters.symbol) return false;
  return true;
}

// Here report_dir is the bare folder name, not a path as in run_summary. A name that is not valid
// UTF-8 becomes an empty string, since JSON text cannot carry such bytes.
Json history_item(const FolderMetrics& m, const std::string& folder_name) {
  return Json{{"date", m.text("backtest_date")},
              {"drawdown_pct", m.number("drawdown_pct")},
              {"expected_payoff", m.number("expected_payoff")},
              {"expert", m.text("expert")},
              {"net_profit", m.number("net_profit")},
              {"period", m.text("period")},
              {"profit_factor", m.number("profit_factor")},
              {"report_dir", is_valid_utf8(folder_name) ? folder_name : std::string()},
              {"symbol", m.text("symbol")},
              {"total_trades", m.count("total_trades")},
              {"win_rate", m.number("win_rate")}};
}

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

std::optional<Json> read_folder_metrics(const std::string& report_dir) {
  return read_folder_json(report_dir, "metrics.json");
}

// Any format other than "csv" and "md" gives JSON, so callers check the name first. The expert
// comes separately because it may be known only from pipeline_metadata.json.
std::string render_metrics_export(const Json& metrics, std::string_view format, const Json& expert) {
  std::string out;
  if (format == "csv") {
    out = "Metric,Value\n";
    // Values are written as JSON text, so a string keeps its quotes. Metrics that are not an
    // object leave just the header line.
    if (metrics.is_object())
      for (const auto& [key, value] : metrics.items()) out += key + "," + dump_compact(value) + "\n";
  } else if (format == "md") {
    out = "# Backtest Report: " + (expert.is_string() ? expert.get<std::string>() : std::string("Unknown")) +
          "\n\n## Summary\n\n";
    if (metrics.is_object())
      for (const auto& [key, value] : metrics.items()) out += "- **" + key + "**: " + dump_compact(value) + "\n";
  } else {
    out = dump_compact(metrics);
  }
  return out;
}

std::string export_report_file(const std::string& report_dir, const std::string& format,
                               const std::optional<std::string>& output_path) {
  // Both refusals come before the output file is named, so nothing is
  // written: an unknown format would give a file no reader expects, and a
  // folder without a run's metrics a near-empty export answered as success.
  if (format != "csv" && format != "md" && format != "json")
    fail("Unknown format '{}': use csv, md or json", format);
  auto found = read_folder_metrics(report_dir);
  if (!found || !found->is_object())
    fail("No run metrics in {}: metrics.json is missing, unreadable or not a JSON object", report_dir);
  // The folder name can stay empty: it serves only the run's date, and the export asks only for
  // the expert.
  const FolderMetrics metrics(std::move(*found), report_dir, std::string());
  std::string target;
  if (output_path) {
    target = safe_output_path(*output_path, report_dir);
  } else {
    // The format names the default file, which must stay in the folder.
    if (contains(format, "/")) fail("format must not contain '/' when no output_path is given: {}", format);
    target = path_join(report_dir, "report." + format);
    if (!write_stays_inside(target, report_dir))
      fail("Refusing to write through the symbolic link {}: it leads outside {}", target, report_dir);
  }
  // The body lists metrics.json's own keys under their own names, while the "md" heading may show
  // an expert filled in from elsewhere.
  write_file_atomic(target, render_metrics_export(metrics.metrics(), format, metrics.text("expert")));
  return target;
}

Json compare_report_folders(const Json& report_dirs) {
  Json summaries = Json::array();
  for (const Json& element : report_dirs) {
    const std::string dir = element.is_string() ? element.get<std::string>() : std::string();
    // A folder without readable metrics is skipped, so the base of the comparison is the first
    // readable folder, not necessarily the first one listed, and count can be below the number of
    // folders given.
    if (auto metrics = read_folder(dir, std::string())) summaries.push_back(run_summary(*metrics, dir));
  }

  Json analysis = nullptr;
  Json verdict = nullptr;
  if (summaries.size() >= 2) {
    analysis = Json::array();
    // Each run is set against the first, not against its neighbour: three summaries give two
    // entries.
    for (size_t i = 1; i < summaries.size(); ++i) analysis.push_back(comparison(summaries[0], summaries[i]));
    const Json* best = nullptr;
    for (const Json& s : summaries) {
      const Json& profit = s["net_profit"];
      // With >= a tie goes to the later run: profits 50, 80, 80 pick the third. Runs without a
      // numeric profit are passed over, and when no run has one the verdict stays null.
      if (profit.is_number() && (!best || profit.get<double>() >= (*best)["net_profit"].get<double>())) best = &s;
    }
    if (best) verdict = "Best: " + (*best)["report_dir"].get<std::string>();
  }
  // Taken before the result is built, because the list below moves `summaries` away before it
  // reaches "count". The verdict text is likewise complete by then, as `best` points into
  // `summaries`.
  const size_t count = summaries.size();
  return Json{{"analysis", std::move(analysis)},
              {"comparisons", std::move(summaries)},
              {"count", count},
              {"success", true},
              {"verdict", std::move(verdict)}};
}

Json backtest_history(const std::string& reports_folder, const HistoryFilters& filters, std::uint64_t limit) {
  struct Item {
    std::string date;
    Json json;
  };
  std::vector<Item> items;
  // A reports folder that does not exist gives an empty history, not an error.
  if (path_exists(reports_folder)) {
    for (const DirEntry& entry : list_dir(reports_folder)) {
      if (!entry.is_dir) continue;
      auto metrics = read_folder(entry.path, entry.name);
      if (!metrics) continue;
      Json item = history_item(*metrics, entry.name);
      // Filtering comes before the total is taken, so total counts the matching runs only.
      if (!history_passes(item, filters)) continue;
      // The date is copied out before the item is moved into the list; a run without one gets an
      // empty string.
      std::string date = item["date"].is_string() ? item["date"].get<std::string>() : std::string();
      items.push_back({std::move(date), std::move(item)});
    }
  }
  // Newest first by comparing text, which works because the times made here are UTC with
  // fixed-width fields, largest unit first. Undated runs sort last, and equal dates keep the
  // listing's order.
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.date > b.date; });

  const size_t total = items.size();
  Json history = Json::array();
  // The limit applies after sorting, so it keeps the newest runs: 12 matches with a limit of 5
  // give count 5 and total 12.
  for (size_t i = 0; i < total && i < limit; ++i) history.push_back(std::move(items[i].json));
  const size_t count = history.size();
  return Json{{"count", count},
              {"filters", Json{{"expert", optional_text(filters.expert)}, {"symbol", optional_text(filters.symbol)}}},
              {"hint", count > 0 ? "Use compare_backtests to analyze differences between results."
                                 : "No backtest history found. Run a backtest first with run_backtest."},
              {"history", std::move(history)},
              {"success", true},
              {"total", total}};
}

}  // namespace pellonex
