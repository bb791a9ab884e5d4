/*
 * Answers the report analysis tools: each handler reads files from a report folder, computes
 * figures from them and returns one JSON reply. Most handlers are a single call to
 * single_analytic, which loads the deals, runs one DealAnalyzer method fixed at compile time and
 * puts the result under a given key. handle_analyze_report runs a table of such methods and also
 * writes analysis.json, the one write made here. The list and search handlers turn pointers to
 * selected deals into rows, while handle_compare_baseline works from metrics.json instead of the
 * deals. Nothing is kept between calls, so each call loads its report again.
 */
#include "tools/handlers/analysis.h"

#include "analytics/analyze.h"
#include "analytics/deal_search.h"
#include "models/report_data.h"
#include "support/fs.h"
#include "support/json_reader.h"
#include "support/paths.h"
#include "support/text.h"
#include "tools/handlers/args.h"
#include "tools/handlers/mod.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace pellonex::tools::handlers::analysis {
namespace {

using analytics::analytic_json;
using analytics::DealAnalyzer;

// Relative to the server's working folder, where promote_to_baseline writes it.
constexpr const char* kBaselinePath = "config/baseline.json";
// Shared by analyze_report and analyze_top_losses, so both ask for the same number of losses when
// the call names none.
constexpr std::uint64_t kDefaultTopLosses = 10;
constexpr std::uint64_t kDefaultDealListLimit = 100;
constexpr std::uint64_t kDefaultCommentSearchLimit = 50;
constexpr std::uint64_t kDefaultMagicSearchLimit = 100;

std::string require_report_dir(const Json& args) {
  return require_path(args, "report_dir", "report_dir is required");
}

// An analytic taking only the deal list, as a JSON value.
template <auto Analytic>
Json run_analytic(const DealAnalyzer& analyzer, const std::vector<Deal>& deals) {
  // The method is a template argument, so each instantiation is an ordinary function of one
  // signature whose address fits SummaryAnalytic::run. A method that needs more than the deals, as
  // top_losses needs its limit, does not fit and is called directly.
  return analytic_json<Json>((analyzer.*Analytic)(deals));
}

// {"<key>": <the analytic's result>, "success": true} over the folder's deals.
template <auto Analytic>
Json single_analytic(const Json& args, const char* key) {
  // The deals live only in this local, which is enough because the analytic's result is turned
  // into JSON before the function returns.
  const ReportData data = load_report_data(require_report_dir(args));
  Json out = Json::object();
  out[key] = run_analytic<Analytic>(DealAnalyzer(), data.deals);
  out["success"] = true;
  return json_result(out, false);
}

// ---- analyze_report ----

// An analytic of analysis.json: its name in "analytics" and its key in the
// summary, in the order they run. top_losses takes the call's limit.
struct SummaryAnalytic {
  const char* name;
  const char* key;
  // Null marks the entry that needs the call's limit; handle_analyze_report then calls top_losses
  // itself. A second null entry would therefore also yield top losses.
  Json (*run)(const DealAnalyzer&, const std::vector<Deal>&);
};

// Name and key can differ: a request for "drawdown_events" fills "dd_events" in the summary, and
// "monthly_pnl" fills "monthly". The names are matched against the caller's "analytics", the keys
// are what readers of analysis.json find.
const SummaryAnalytic kSummaryAnalytics[] = {
    {"monthly_pnl", "monthly", run_analytic<&DealAnalyzer::monthly_pnl>},
    {"drawdown_events", "dd_events", run_analytic<&DealAnalyzer::reconstruct_dd_events>},
    {"top_losses", "top_losses", nullptr},
    {"loss_sequences", "loss_sequences", run_analytic<&DealAnalyzer::loss_sequences>},
    {"position_pairs", "position_pairs", run_analytic<&DealAnalyzer::position_pairs>},
    {"direction_bias", "direction_bias", run_analytic<&DealAnalyzer::direction_bias>},
    {"streak_analysis", "streak_analysis", run_analytic<&DealAnalyzer::streak_analysis>},
    {"concurrent_peak", "concurrent_peak", run_analytic<&DealAnalyzer::concurrent_peak>},
};

// The distinct names of "analytics" in order of first appearance; none (all
// analytics) when it is absent. analyze_report replaces analysis.json, so
// anything but an array of strings is refused.
std::optional<std::vector<std::string>> requested_analytics(const Json& args) {
  auto given = strict_strings(args, "analytics");
  // None and an empty list mean different things to the caller: none runs the whole table, an
  // empty list skips every entry.
  if (!given) return std::nullopt;
  std::vector<std::string> names;
  std::set<std::string> seen;
  // The set takes a copy of the name before the move empties it, so the order of the two matters.
  // For "top_losses", "monthly_pnl", "top_losses" the third insert fails and the first two names
  // remain, in that order.
  for (std::string& name : *given)
    if (seen.insert(name).second) names.push_back(std::move(name));
  return names;
}

// ---- deal rows ----

Json magic_json(const Deal& d) { return d.magic ? Json(*d.magic) : Json(nullptr); }

// The fuller row, for list_deals: it adds price, commission and swap to what the search rows
// carry.
Json listed_deal_row(const Deal& d) {
  return Json{{"time", d.time},   {"deal", d.deal},           {"symbol", d.symbol}, {"deal_type", d.deal_type},
              {"volume", d.volume}, {"price", d.price},       {"profit", d.profit}, {"commission", d.commission},
              {"swap", d.swap},     {"comment", d.comment},   {"magic", magic_json(d)}};
}

Json found_deal_row(const Deal& d) {
  return Json{{"time", d.time},     {"deal", d.deal},     {"symbol", d.symbol},   {"deal_type", d.deal_type},
              {"volume", d.volume}, {"profit", d.profit}, {"comment", d.comment}, {"magic", magic_json(d)}};
}

// Each pointer is dereferenced unchecked, so none may be null and the deals must still be alive.
// Callers keep their ReportData in a local until the rows are built.
Json rows(const std::vector<const Deal*>& deals, Json (*row)(const Deal&)) {
  Json out = Json::array();
  for (const Deal* d : deals) out.push_back(row(*d));
  return out;
}

// ---- compare_baseline ----

// The number under `key` of a JSON object, 0.0 for anything else.
double number_or_zero(const Json& side, const char* key) {
  // A missing or non-numeric figure counts as zero, so the difference is then made from the other
  // side alone: a current profit of 120 against a baseline without one gives 120.
  if (!side.is_object()) return 0.0;
  auto it = side.find(key);
  return it != side.end() && it->is_number() ? it->get<double>() : 0.0;
}

}  // namespace

Json handle_analyze_report(const Config&, const Json& args) {
  // All arguments are read before the report is loaded and long before analysis.json is replaced.
  // The losses limit is read even when top_losses is not among the requested analytics.
  const std::string report_dir = require_report_dir(args);
  const auto requested = requested_analytics(args);
  const std::uint64_t limit = strict_u64(args, "top_losses_limit").value_or(kDefaultTopLosses);
  const ReportData data = load_report_data(report_dir);

  const DealAnalyzer analyzer;
  Json summary = Json::object();
  for (const SummaryAnalytic& a : kSummaryAnalytics) {
    // The table sets the running order, not the request; the request only decides which entries
    // are skipped.
    if (requested && std::find(requested->begin(), requested->end(), a.name) == requested->end()) continue;
    summary[a.key] =
        a.run ? a.run(analyzer, data.deals) : analytic_json<Json>(analyzer.top_losses(data.deals, limit));
  }

  const std::string path = path_join(report_dir, "analysis.json");
  // Replaced through a temporary file, so a failed write leaves the previous
  // analysis in place rather than half a file.
  write_file_atomic(path, dump_pretty(summary));

  Json out = Json::object();
  // A folder name can hold bytes that are not UTF-8. The reply gets a repaired copy, while the
  // write above used the path as it is.
  out["analysis_file"] = utf8_lossy(path);
  // Echoes the distinct names as requested, or the single word "all" when the call named none.
  out["analytics_run"] = requested ? Json(*requested) : Json::array({"all"});
  out["success"] = true;
  // Moved out only now, since the file was written from the same value above.
  out["summary"] = std::move(summary);
  return json_result(out, false);
}

Json handle_analyze_monthly_pnl(const Config&, const Json& args) {
  return single_analytic<&DealAnalyzer::monthly_pnl>(args, "monthly_pnl");
}

// The result sits under "drawdown_events" here but under "dd_events" in analysis.json.
Json handle_analyze_drawdown_events(const Config&, const Json& args) {
  return single_analytic<&DealAnalyzer::reconstruct_dd_events>(args, "drawdown_events");
}

Json handle_analyze_top_losses(const Config&, const Json& args) {
  const ReportData data = load_report_data(require_report_dir(args));
  const std::uint64_t limit = arg_u64(args, "limit").value_or(kDefaultTopLosses);
  Json out = Json::object();
  // The limit in effect is echoed, so a caller that gave none sees the default of 10.
  out["limit"] = limit;
  out["success"] = true;
  out["top_losses"] = analytic_json<Json>(DealAnalyzer().top_losses(data.deals, limit));
  return json_result(out, false);
}

Json handle_analyze_loss_sequences(const Config&, const Json& args) {
  return single_analytic<&DealAnalyzer::loss_sequences>(args, "loss_sequences");
}

Json handle_analyze_position_pairs(const Config&, const Json& args) {
  return single_analytic<&DealAnalyzer::position_pairs>(args, "position_pairs");
}

Json handle_analyze_direction_bias(const Config&, const Json& args) {
  return single_analytic<&DealAnalyzer::direction_bias>(args, "direction_bias");
}

Json handle_analyze_streaks(const Config&, const Json& args) {
  return single_analytic<&DealAnalyzer::streak_analysis>(args, "streak_analysis");
}

Json handle_analyze_concurrent_peak(const Config&, const Json& args) {
  return single_analytic<&DealAnalyzer::concurrent_peak>(args, "concurrent_peak");
}

Json handle_compare_baseline(const Config&, const Json& args) {
  const std::string report_dir = require_report_dir(args);
  // The caller's own figures, when it gives them as the catalog describes,
  // are the baseline; otherwise the one promote_to_baseline stored.
  Json baseline;
  // A baseline of another type than object is passed over and the stored file is used instead.
  if (const Json* given = arg(args, "baseline"); given && given->is_object()) {
    baseline = *given;
  } else {
    if (!path_exists(kBaselinePath)) return tool_result("No baseline.json found in config/", false);
    baseline = read_json(read_utf8_file(kBaselinePath));
  }
  Json current = read_json(read_utf8_file(path_join(report_dir, "metrics.json")));

  // Both differences are current minus baseline, and must be taken before the two objects are
  // moved into the reply. Profit 1500 against 1200 gives 300; drawdown 8.5 against 10 gives -1.5,
  // so a smaller drawdown shows as a negative number.
  const double profit = number_or_zero(current, "net_profit") - number_or_zero(baseline, "net_profit");
  const double drawdown = number_or_zero(current, "max_dd_pct") - number_or_zero(baseline, "max_dd_pct");
  Json out = Json::object();
  out["baseline"] = std::move(baseline);
  out["current"] = std::move(current);
  out["improvements"] = Json{{"drawdown", drawdown}, {"profit", profit}};
  return json_result(out, false);
}

Json handle_list_deals(const Config&, const Json& args) {
  const ReportData data = load_report_data(require_report_dir(args));
  analytics::DealFilter filter;
  filter.deal_type = arg_string(args, "deal_type");
  filter.min_profit = arg_number(args, "min_profit");
  filter.max_profit = arg_number(args, "max_profit");
  // Dates have a reader of their own because the terminal writes dates with dots and they are
  // compared as text: "-" sorts before ".", so "2025-06-01" left as typed would come before every
  // dotted time of 2025.
  filter.start_date = arg_tester_date(args, "start_date");
  filter.end_date = arg_tester_date(args, "end_date");
  filter.min_volume = arg_number(args, "min_volume");
  filter.max_volume = arg_number(args, "max_volume");
  const std::uint64_t limit = arg_u64(args, "limit").value_or(kDefaultDealListLimit);

  const auto deals = analytics::filter_deals(data.deals, filter, limit);
  Json out = Json::object();
  out["deals"] = rows(deals, listed_deal_row);
  // Counts the rows in this reply, chosen with the limit already applied, whereas total_deals
  // counts the whole report.
  out["filtered_count"] = deals.size();
  out["success"] = true;
  out["total_deals"] = data.deals.size();
  return json_result(out, false);
}

Json handle_search_deals_by_comment(const Config&, const Json& args) {
  const std::string report_dir = require_report_dir(args);
  const std::string query = require_string(args, "query", "query is required");
  const std::uint64_t limit = arg_u64(args, "limit").value_or(kDefaultCommentSearchLimit);
  // Loaded after the query is in hand, so the report is not read for a call that lacks one.
  const ReportData data = load_report_data(report_dir);

  const auto deals = analytics::search_by_comment(data.deals, query, limit);
  Json out = Json::object();
  out["deals"] = rows(deals, found_deal_row);
  out["matched"] = deals.size();
  out["query"] = query;
  out["success"] = true;
  return json_result(out, false);
}

Json handle_search_deals_by_magic(const Config&, const Json& args) {
  const std::string report_dir = require_report_dir(args);
  // Taken and echoed as text; the rows carry each deal's own magic value, or null where it has
  // none.
  const std::string magic = require_string(args, "magic", "magic is required");
  const std::uint64_t limit = arg_u64(args, "limit").value_or(kDefaultMagicSearchLimit);
  const ReportData data = load_report_data(report_dir);

  const auto deals = analytics::search_by_magic(data.deals, magic, limit);
  Json out = Json::object();
  out["deals"] = rows(deals, found_deal_row);
  out["magic"] = magic;
  out["matched"] = deals.size();
  out["success"] = true;
  return json_result(out, false);
}

Json handle_analyze_profit_distribution(const Config&, const Json& args) {
  return single_analytic<&DealAnalyzer::profit_distribution>(args, "profit_distribution");
}

Json handle_analyze_time_performance(const Config&, const Json& args) {
  return single_analytic<&DealAnalyzer::time_performance>(args, "time_performance");
}

// The reply key is "hold_time_analysis", after the analyzer's method rather than the handler's
// name.
Json handle_analyze_hold_time_distribution(const Config&, const Json& args) {
  return single_analytic<&DealAnalyzer::hold_time_analysis>(args, "hold_time_analysis");
}

Json handle_analyze_layer_performance(const Config&, const Json& args) {
  return single_analytic<&DealAnalyzer::layer_performance>(args, "layer_performance");
}

Json handle_analyze_volume_vs_profit(const Config&, const Json& args) {
  return single_analytic<&DealAnalyzer::volume_analysis>(args, "volume_analysis");
}

Json handle_analyze_costs(const Config&, const Json& args) {
  return single_analytic<&DealAnalyzer::cost_analysis>(args, "cost_analysis");
}

Json handle_analyze_efficiency(const Config&, const Json& args) {
  return single_analytic<&DealAnalyzer::efficiency_analysis>(args, "efficiency_analysis");
}

}  // namespace pellonex::tools::handlers::analysis
