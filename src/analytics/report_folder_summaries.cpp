/*
 * Turns the metrics.json of report folders into an export file, a comparison of several runs, or a
 * filtered history list. All three start from read_folder_metrics, which yields nothing when the
 * file cannot be read or parsed: the export then goes on with an empty object, while the other two
 * leave the folder out. Comparison and history rows take their metrics through typed lookups that
 * give JSON null for a missing key or a wrong type, so a row has the same keys whatever the file
 * held. The export writes values as stored. Nothing is kept between calls.
 */
#include "analytics/report_folder_summaries.h"

#include "support/error.h"
#include "support/fs.h"
#include "support/json_reader.h"
#include "support/paths.h"
#include "support/safe_output_path.h"
#include "support/text.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace pellonex {
namespace {

// The result points into `metrics` and is good only while that document lives unchanged. A
// document that is not an object counts as having no members, so the lookups below accept whatever
// parsed.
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
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  // A JSON value built from a signed integer keeps the signed kind even when positive, so 57 can
  // arrive as either kind. A negative one such as -1 falls through to null.
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v->get<std::int64_t>());
  return nullptr;
}

Json text_at(const Json& metrics, std::string_view key) {
  const Json* v = member(metrics, key);
  if (!v || !v->is_string()) return nullptr;
  return *v;
}

double number_or_zero(const Json& value) { return value.is_number() ? value.get<double>() : 0.0; }

// Absent metrics stay in the row as null instead of being dropped: comparison reads rows through
// const references, where operator[] requires the key to exist.
Json run_summary(const Json& metrics, const std::string& report_dir) {
  return Json{{"drawdown_pct", number_at(metrics, "drawdown_pct")},
              {"expected_payoff", number_at(metrics, "expected_payoff")},
              {"expert", text_at(metrics, "expert")},
              {"net_profit", number_at(metrics, "net_profit")},
              {"profit_factor", number_at(metrics, "profit_factor")},
              {"recovery_factor", number_at(metrics, "recovery_factor")},
              {"report_dir", report_dir},
              {"sharpe_ratio", number_at(metrics, "sharpe_ratio")},
              {"symbol", text_at(metrics, "symbol")},
              {"total_trades", count_at(metrics, "total_trades")},
              {"win_rate", number_at(metrics, "win_rate")}};
}

// Both arguments are run_summary rows. A null metric enters the arithmetic as 0.0, so the
// differences are numbers in every case.
Json comparison(const Json& base, const Json& run) {
  const double base_profit = number_or_zero(base["net_profit"]);
  const double base_drawdown = number_or_zero(base["drawdown_pct"]);
  const double base_factor = number_or_zero(base["profit_factor"]);
  const double profit = number_or_zero(run["net_profit"]);
  const double drawdown = number_or_zero(run["drawdown_pct"]);
  const double factor = number_or_zero(run["profit_factor"]);
  // Dividing by the absolute value keeps the sign meaning gain or loss when the base lost money:
  // from -200 to -100 gives 100 / 200 * 100 = 50. A base of zero has no percentage and reports
  // 0.0.
  const double pct_change = base_profit == 0.0 ? 0.0 : (profit - base_profit) / std::fabs(base_profit) * 100.0;
  // "better" needs strictly more profit and no larger drawdown. Profit 120 against 100 with
  // drawdown 8 against 5 is "mixed", and so is equal profit whatever the drawdown.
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

// A filter rejects only a run that has the text and does not match it; a run without an expert or
// symbol passes. The expert filter looks for a part of the name, and an empty one filters nothing;
// the symbol must be equal.
bool history_passes(const Json& metrics, const HistoryFilters& filters) {
  const Json expert = text_at(metrics, "expert");
  if (expert.is_string() && filters.expert && !filters.expert->empty() &&
      !contains(expert.get_ref<const std::string&>(), *filters.expert))
    return false;
  const Json symbol = text_at(metrics, "symbol");
  if (symbol.is_string() && filters.symbol && symbol.get_ref<const std::string&>() != *filters.symbol) return false;
  return true;
}

// Here report_dir is the bare folder name, not a path. A name that is not valid UTF-8 becomes
// empty text, since JSON text cannot hold such bytes.
Json history_item(const Json& metrics, const std::string& folder_name) {
  return Json{{"date", text_at(metrics, "backtest_date")},
              {"drawdown_pct", number_at(metrics, "drawdown_pct")},
              {"expected_payoff", number_at(metrics, "expected_payoff")},
              {"expert", text_at(metrics, "expert")},
              {"net_profit", number_at(metrics, "net_profit")},
              {"period", text_at(metrics, "period")},
              {"profit_factor", number_at(metrics, "profit_factor")},
              {"report_dir", is_valid_utf8(folder_name) ? folder_name : std::string()},
              {"symbol", text_at(metrics, "symbol")},
              {"total_trades", count_at(metrics, "total_trades")},
              {"win_rate", number_at(metrics, "win_rate")}};
}

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

std::optional<Json> read_folder_metrics(const std::string& report_dir) {
  auto bytes = try_read_file(path_join(report_dir, "metrics.json"));
  if (!bytes) return std::nullopt;
  try {
    return read_json(*bytes);
  } catch (const std::exception&) {
    // A damaged file counts as absent, so one bad folder does not end a scan over many.
    return std::nullopt;
  }
}

// Any format other than "csv" and "md" gives the whole document as JSON. With metrics that are not
// an object, those two produce only their heading.
std::string render_metrics_export(const Json& metrics, std::string_view format) {
  std::string out;
  if (format == "csv") {
    out = "Metric,Value\n";
    if (metrics.is_object())
      for (const auto& [key, value] : metrics.items()) out += key + "," + dump_compact(value) + "\n";
  } else if (format == "md") {
    const Json expert = text_at(metrics, "expert");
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
  const Json metrics = read_folder_metrics(report_dir).value_or(Json::object());
  std::string target;
  if (output_path) {
    target = safe_output_path(*output_path, report_dir);
  } else {
    // The format names the default file, which must stay in the folder.
    if (contains(format, "/")) fail("format must not contain '/' when no output_path is given: {}", format);
    target = path_join(report_dir, "report." + format);
    // The name check above cannot see a link already standing at the default name, so the target
    // is tested before anything is written.
    if (!write_stays_inside(target, report_dir))
      fail("Refusing to write through the symbolic link {}: it leads outside {}", target, report_dir);
  }
  write_file_atomic(target, render_metrics_export(metrics, format));
  return target;
}

// The base is the first folder that could be read, not necessarily the first one listed: if A of
// A, B, C is unreadable, C is compared with B and count is 2.
Json compare_report_folders(const Json& report_dirs) {
  Json summaries = Json::array();
  for (const Json& element : report_dirs) {
    const std::string dir = element.is_string() ? element.get<std::string>() : std::string();
    if (auto metrics = read_folder_metrics(dir)) summaries.push_back(run_summary(*metrics, dir));
  }

  Json analysis = nullptr;
  Json verdict = nullptr;
  if (summaries.size() >= 2) {
    analysis = Json::array();
    for (size_t i = 1; i < summaries.size(); ++i) analysis.push_back(comparison(summaries[0], summaries[i]));
    const Json* best = nullptr;
    for (const Json& s : summaries) {
      const Json& profit = s["net_profit"];
      // With >= the later of two equal profits wins: 100, 250, 250 picks the third. Rows with a
      // null profit are passed over, and if no row has one the verdict stays null.
      if (profit.is_number() && (!best || profit.get<double>() >= (*best)["net_profit"].get<double>())) best = &s;
    }
    if (best) verdict = "Best: " + (*best)["report_dir"].get<std::string>();
  }
  // Taken before the result is built, because the entries there are evaluated in order and
  // "comparisons" moves the array away before "count" is reached.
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
  if (path_exists(reports_folder)) {
    for (const DirEntry& entry : list_dir(reports_folder)) {
      if (!entry.is_dir) continue;
      auto metrics = read_folder_metrics(entry.path);
      if (!metrics || !history_passes(*metrics, filters)) continue;
      Json item = history_item(*metrics, entry.name);
      // Copied out before the item is moved. A run without a date gets empty text, which sorts
      // behind every dated one.
      std::string date = item["date"].is_string() ? item["date"].get<std::string>() : std::string();
      items.push_back({std::move(date), std::move(item)});
    }
  }
  // Dates compare as text, in descending order: "2024.03.10" comes before "2024.03.09". Equal
  // dates keep the order of the folder listing.
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.date > b.date; });

  // Counts what passed the filters before the limit cuts the list: 12 matches with a limit of 5
  // give total 12 and count 5.
  const size_t total = items.size();
  Json history = Json::array();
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
