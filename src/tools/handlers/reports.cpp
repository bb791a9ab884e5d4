#include "tools/handlers/reports.h"

#include "storage/equity_chart.h"
#include "storage/job_log.h"
#include "storage/report_db.h"
#include "storage/report_housekeeping.h"
#include "support/fs.h"
#include "support/last_lines.h"
#include "support/paths.h"
#include "tools/handlers/args.h"
#include "tools/handlers/mod.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cmath>
#include <optional>
#include <span>
#include <string_view>

namespace pellonex::tools::handlers::reports {
namespace {

// The overloads turn a missing value into JSON null, so a row keeps the same keys whether or not a
// run has that figure, and a client can tell "not recorded" from zero.
Json optional_value(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }
Json optional_value(const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); }
Json optional_value(const std::optional<std::int64_t>& v) { return v ? Json(*v) : Json(nullptr); }

// Every key a row or report object of the report tools may carry, with the
// entry field it shows; each tool picks its own set of keys.
struct RowField {
  std::string_view key;
  // A plain function pointer: the lambdas in the table capture nothing and convert to it, which
  // lets the whole table be constexpr.
  Json (*value)(const ReportEntry&);
};

// Two columns appear under two keys: set_file and set_file_original both show set_file_original,
// and set_snapshot and set_snapshot_path both show set_snapshot_path. The tools differ in which
// spelling they return, so dropping either one breaks the lists that use it.
constexpr RowField kRowFields[] = {
    {"id", [](const ReportEntry& e) { return Json(e.id); }},
    {"expert", [](const ReportEntry& e) { return Json(e.expert); }},
    {"symbol", [](const ReportEntry& e) { return Json(e.symbol); }},
    {"timeframe", [](const ReportEntry& e) { return Json(e.timeframe); }},
    {"from_date", [](const ReportEntry& e) { return Json(e.from_date); }},
    {"to_date", [](const ReportEntry& e) { return Json(e.to_date); }},
    {"created_at", [](const ReportEntry& e) { return Json(e.created_at); }},
    {"report_dir", [](const ReportEntry& e) { return Json(e.report_dir); }},
    {"net_profit", [](const ReportEntry& e) { return optional_value(e.net_profit); }},
    {"profit_factor", [](const ReportEntry& e) { return optional_value(e.profit_factor); }},
    {"max_dd_pct", [](const ReportEntry& e) { return optional_value(e.max_dd_pct); }},
    {"sharpe_ratio", [](const ReportEntry& e) { return optional_value(e.sharpe_ratio); }},
    {"total_trades", [](const ReportEntry& e) { return optional_value(e.total_trades); }},
    {"win_rate_pct", [](const ReportEntry& e) { return optional_value(e.win_rate_pct); }},
    {"recovery_factor", [](const ReportEntry& e) { return optional_value(e.recovery_factor); }},
    {"deposit", [](const ReportEntry& e) { return optional_value(e.deposit); }},
    {"currency", [](const ReportEntry& e) { return optional_value(e.currency); }},
    {"leverage", [](const ReportEntry& e) { return optional_value(e.leverage); }},
    {"duration_seconds", [](const ReportEntry& e) { return optional_value(e.duration_seconds); }},
    {"set_file", [](const ReportEntry& e) { return optional_value(e.set_file_original); }},
    {"set_file_original", [](const ReportEntry& e) { return optional_value(e.set_file_original); }},
    {"set_snapshot", [](const ReportEntry& e) { return optional_value(e.set_snapshot_path); }},
    {"set_snapshot_path", [](const ReportEntry& e) { return optional_value(e.set_snapshot_path); }},
    {"charts_dir", [](const ReportEntry& e) { return optional_value(e.charts_dir); }},
    {"verdict", [](const ReportEntry& e) { return optional_value(e.verdict); }},
    {"tags", [](const ReportEntry& e) { return Json(e.tags); }},
    {"notes", [](const ReportEntry& e) { return optional_value(e.notes); }},
};

using Keys = std::span<const std::string_view>;

// A key added to one of these lists needs a row in kRowFields under the same spelling, otherwise
// the tool using the list throws when it runs.
constexpr std::string_view kListKeys[] = {
    "id",           "expert",   "symbol",     "timeframe",  "from_date", "to_date",
    "created_at",   "net_profit", "profit_factor", "max_dd_pct", "total_trades", "win_rate_pct",
    "set_file",     "charts_dir", "report_dir", "verdict",    "tags",      "notes"};
// The keys of kListKeys plus set_snapshot.
constexpr std::string_view kSearchKeys[] = {
    "id",         "expert",     "symbol",     "timeframe",     "from_date",  "to_date",  "created_at",
    "net_profit", "profit_factor", "max_dd_pct", "total_trades", "win_rate_pct", "set_file", "set_snapshot",
    "charts_dir", "report_dir", "verdict",    "tags",          "notes"};
// Leaves out win_rate_pct and report_dir, which the search rows carry.
constexpr std::string_view kHistoryKeys[] = {
    "id",         "expert",        "symbol",     "timeframe",    "from_date", "to_date",
    "created_at", "net_profit",    "profit_factor", "max_dd_pct", "total_trades", "set_file",
    "set_snapshot", "charts_dir",  "verdict",    "tags",         "notes"};
// Shared by the tag search and the note search, so a change here alters the output of both tools.
constexpr std::string_view kTagsAndNotesKeys[] = {
    "id",         "expert",        "symbol",     "timeframe",    "from_date",    "to_date",  "created_at", "net_profit",
    "profit_factor", "max_dd_pct", "total_trades", "win_rate_pct", "verdict",    "tags",     "set_file",   "notes"};
// Uses the long spellings set_file_original and set_snapshot_path where the other row lists say
// set_file and set_snapshot.
constexpr std::string_view kSetFileKeys[] = {
    "id",         "expert",        "symbol",     "timeframe",    "from_date", "to_date",
    "created_at", "net_profit",    "profit_factor", "max_dd_pct", "total_trades", "win_rate_pct",
    "verdict",    "tags",          "set_file_original", "set_snapshot_path"};
// The same keys as the tag and note searches, less notes.
constexpr std::string_view kDateRangeKeys[] = {
    "id",         "expert",        "symbol",     "timeframe",    "from_date",    "to_date", "created_at", "net_profit",
    "profit_factor", "max_dd_pct", "total_trades", "win_rate_pct", "verdict",    "tags",    "set_file"};
// The date range keys plus sharpe_ratio.
constexpr std::string_view kBestKeys[] = {
    "id",         "expert",        "symbol",     "timeframe",    "from_date",    "to_date",  "created_at", "net_profit",
    "profit_factor", "max_dd_pct", "win_rate_pct", "sharpe_ratio", "total_trades", "set_file", "verdict",  "tags"};
constexpr std::string_view kComparableKeys[] = {
    "id",         "expert",        "symbol",     "timeframe",    "from_date", "to_date",  "created_at", "net_profit",
    "profit_factor", "max_dd_pct", "win_rate_pct", "total_trades", "set_file", "verdict", "tags"};
// Every column but model.
constexpr std::string_view kReportKeys[] = {
    "id",          "expert",     "symbol",          "timeframe",     "from_date",      "to_date",
    "created_at",  "report_dir", "net_profit",      "profit_factor", "max_dd_pct",     "sharpe_ratio",
    "win_rate_pct", "recovery_factor", "deposit",   "total_trades",  "leverage",       "duration_seconds",
    "currency",    "set_file_original", "set_snapshot_path", "charts_dir", "notes",    "verdict",
    "tags"};

// Scans the table from the top and returns a reference into it. The table has static storage, so
// callers may keep the address, as rows does.
const RowField& row_field(std::string_view key) {
  for (const RowField& f : kRowFields)
    if (f.key == key) return f;
  // A misspelt key in a list is not noticed by the compiler; it surfaces here, the first time a
  // tool uses that list.
  throw Error(fmt::format("no row field {}", key));
}

// Builds the object for a single run, looking up its fields as it goes; rows is the counterpart
// for many runs.
Json row(const ReportEntry& e, Keys keys) {
  Json out = Json::object();
  for (std::string_view key : keys) out[std::string(key)] = row_field(key).value(e);
  return out;
}

Json rows(const std::vector<ReportEntry>& entries, Keys keys) {
  std::vector<const RowField*> fields;
  // The keys are resolved once, before the loop over the entries, so the table scan is not
  // repeated per run. It also means that an unknown key throws even when there are no entries to
  // show.
  for (std::string_view key : keys) fields.push_back(&row_field(key));
  Json out = Json::array();
  for (const auto& e : entries) {
    Json r = Json::object();
    for (const RowField* f : fields) r[std::string(f->key)] = f->value(e);
    out.push_back(std::move(r));
  }
  return out;
}

// The registry as every report tool opens it.
ReportDb open_registry() {
  // init runs before the handle is given out, so callers can query at once. An error from it is
  // not caught here and reaches the caller of the tool.
  ReportDb db(ReportDb::default_path());
  db.init();
  return db;
}

// How list_reports and get_latest_report answer a database that cannot be
// opened or read: plain text, not JSON.
Json db_error(const Error& e) { return tool_result(std::string("DB error: ") + e.what(), true); }

// A failing count leaves the listing standing: "total" is then 0.
std::uint64_t count_or_zero(const ReportDb& db) {
  // The count is an extra beside rows already read, so an Error from it is swallowed rather than
  // losing the listing. A total of 0 next to a non-empty listing therefore means that the count
  // failed.
  try {
    return db.count();
  } catch (const Error&) {
    return 0;
  }
}

// The fallback differs between tools, so each handler passes its own; it applies when arg_u64
// yields no number.
std::uint64_t limit_arg(const Json& args, std::uint64_t fallback) { return arg_u64(args, "limit").value_or(fallback); }

// The string elements of an array argument, in order; none when the value
// is absent or not an array.
std::optional<std::vector<std::string>> string_elements(const Json& args, std::string_view key) {
  const Json* v = arg(args, key);
  if (!v || !v->is_array()) return std::nullopt;
  // Elements of other types are skipped without an error: ["a", 5, "b"] gives a and b, and [5]
  // gives an empty vector. An empty vector is still a present value, unlike nullopt, and callers
  // rely on that difference.
  std::vector<std::string> out;
  for (const Json& element : *v)
    if (element.is_string()) out.push_back(element.get<std::string>());
  return out;
}

// An unknown id is an expected outcome, so it is returned as a result flagged as an error instead
// of being thrown.
Json not_found(const std::string& id) {
  return json_result(Json{{"error", "Report with id '" + id + "' not found"}, {"success", false}}, true);
}

// The entry must have a charts_dir, since it is dereferenced without a test; both callers check it
// first. A chart that cannot be loaded does not fail the call: the report gains equity_chart_error
// in place of the image keys.
void attach_chart(Json& report, const ReportEntry& entry) {
  EquityChart chart = load_equity_chart(*entry.charts_dir, entry.id);
  if (chart.base64) {
    report["equity_chart_base64"] = std::move(*chart.base64);
    report["equity_chart_format"] = "png";
  } else {
    // Reads error without testing it, so load_equity_chart has to set error whenever it leaves
    // base64 empty.
    report["equity_chart_error"] = std::move(*chart.error);
  }
}

// The four filters of the ranking and the summary.
ReportFilters population_filters(const Json& args) {
  // Filters that are not given stay unset. The date, profit and drawdown filters keep their
  // defaults, as the ranking and summary tools do not read them.
  ReportFilters filters;
  filters.expert = arg_string(args, "expert");
  filters.symbol = arg_string(args, "symbol");
  filters.timeframe = arg_string(args, "timeframe");
  filters.verdict = arg_string(args, "verdict");
  return filters;
}

// A share of the total as a whole percentage (halves away from zero), 0.0
// over no runs.
double rate(std::int64_t part, std::int64_t total) {
  // Without this test 0 / 0 would yield NaN, which is not a JSON number.
  if (total == 0) return 0.0;
  // The cast comes before the division, which would otherwise drop the fraction: 1 of 8 gives 12.5
  // and rounds to 13, and 2 of 3 gives 67.
  return std::round(static_cast<double>(part) / static_cast<double>(total) * 100.0);
}

}  // namespace

// ---- listing ----

Json handle_list_reports(const Json& args) {
  const std::uint64_t limit = limit_arg(args, 30);
  ReportDb db(ReportDb::default_path());
  std::vector<ReportEntry> entries;
  // db and entries are declared ahead of the try block because both are used after it. An Error
  // from init or list ends the call with the plain text answer, while a failing count later does
  // not.
  try {
    db.init();
    entries = db.list(limit, ReportFilters{});
  } catch (const Error& e) {
    return db_error(e);
  }
  // Counted apart from the listing, so a client can see that more runs exist than were returned:
  // with 45 runs stored and the default limit, returned is 30 and total is 45.
  const std::uint64_t total = count_or_zero(db);
  return json_result(Json{{"reports", rows(entries, kListKeys)}, {"returned", entries.size()}, {"total", total}},
                     false);
}

// Passes on the filters that were given and leaves the rest unset.
Json handle_search_reports(const Json& args) {
  const std::uint64_t limit = limit_arg(args, 50);
  ReportDb db = open_registry();
  ReportFilters filters;
  filters.expert = arg_string(args, "expert");
  filters.symbol = arg_string(args, "symbol");
  filters.timeframe = arg_string(args, "timeframe");
  filters.after = arg_string(args, "after");
  filters.min_profit = arg_number(args, "min_profit");
  filters.max_dd = arg_number(args, "max_dd");
  filters.verdict = arg_string(args, "verdict");
  auto entries = db.list(limit, filters);
  // matched is the number of rows in this answer. The query was given the limit, so a value equal
  // to the limit may mean that further runs fit the filters.
  return json_result(Json{{"matched", entries.size()}, {"reports", rows(entries, kSearchKeys)}}, false);
}

Json handle_get_history(const Json& args) {
  const std::uint64_t limit = limit_arg(args, 50);
  ReportDb db = open_registry();
  ReportFilters filters;
  // This tool calls the expert filter "ea"; an "expert" argument is not read here.
  filters.expert = arg_string(args, "ea");
  filters.symbol = arg_string(args, "symbol");
  filters.verdict = arg_string(args, "verdict");
  auto entries = db.list(limit, filters);
  // The count takes no filters, so total covers the registry as a whole, not the runs that fit ea,
  // symbol and verdict.
  const std::uint64_t total = count_or_zero(db);
  return json_result(Json{{"history", rows(entries, kHistoryKeys)}, {"returned", entries.size()}, {"total", total}},
                     false);
}

// ---- searches ----

Json handle_search_reports_by_tags(const Json& args) {
  auto tags = string_elements(args, "tags");
  // Rejects a missing or non-array value. An empty array gets past this test, and so does one
  // without any strings; both search with an empty list.
  if (!tags) throw Error("tags array is required");
  const std::uint64_t limit = limit_arg(args, 50);
  auto entries = open_registry().search_by_tags(*tags, limit);
  // The tags echoed are the strings that were searched for, so elements skipped as non-strings do
  // not appear.
  return json_result(Json{{"matched", entries.size()}, {"reports", rows(entries, kTagsAndNotesKeys)}, {"tags", *tags}},
                     false);
}

Json handle_search_reports_by_notes(const Json& args) {
  // Required arguments are checked before the registry is opened, so a bad call does not touch the
  // database.
  const std::string query = require_string(args, "query", "query is required");
  const std::uint64_t limit = limit_arg(args, 50);
  auto entries = open_registry().search_by_notes(query, limit);
  return json_result(Json{{"matched", entries.size()}, {"query", query}, {"reports", rows(entries, kTagsAndNotesKeys)}},
                     false);
}

Json handle_get_reports_by_set_file(const Json& args) {
  const std::string set_file = require_string(args, "set_file", "set_file is required");
  const std::uint64_t limit = limit_arg(args, 50);
  // The temporary registry lives until the end of this statement, which is long enough because the
  // entries are held in a variable of their own.
  auto entries = open_registry().search_by_set_file(set_file, limit);
  return json_result(
      Json{{"matched", entries.size()}, {"reports", rows(entries, kSetFileKeys)}, {"set_file", set_file}}, false);
}

Json handle_search_reports_by_date_range(const Json& args) {
  // All four bounds are optional: from_start and from_end concern the start date of a run,
  // to_start and to_end its end date. A bound that was not sent is echoed as null.
  const auto from_start = arg_string(args, "from_start");
  const auto from_end = arg_string(args, "from_end");
  const auto to_start = arg_string(args, "to_start");
  const auto to_end = arg_string(args, "to_end");
  const std::uint64_t limit = limit_arg(args, 50);
  // The bounds are echoed as sent and compared in the tester's date form.
  auto entries = open_registry().search_by_date_range(tester_date(from_start), tester_date(from_end),
                                                      tester_date(to_start), tester_date(to_end), limit);
  return json_result(Json{{"from_end", optional_value(from_end)},
                          {"from_start", optional_value(from_start)},
                          {"matched", entries.size()},
                          {"reports", rows(entries, kDateRangeKeys)},
                          {"to_end", optional_value(to_end)},
                          {"to_start", optional_value(to_start)}},
                     false);
}

// ---- one run in full ----

Json handle_get_latest_report(const Config&, const Json& args) {
  // The chart is included unless the caller turns it off, which makes for a much larger answer
  // because the image travels as base64 text.
  const bool include_chart = arg_bool(args, "include_chart").value_or(true);
  ReportDb db(ReportDb::default_path());
  std::optional<ReportEntry> entry;
  try {
    db.init();
    entry = db.get_latest();
  } catch (const Error& e) {
    return db_error(e);
  }
  // An empty database is no database error: it gets a JSON answer with success false, unlike the
  // plain text of db_error.
  if (!entry)
    return json_result(Json{{"error", "No reports found in database"}, {"success", false}}, true);
  Json report = row(*entry, kReportKeys);
  if (include_chart) {
    // With a chart requested, the report carries either the image keys or equity_chart_error, so a
    // client can tell why no image came. With include_chart false it has neither.
    if (entry->charts_dir)
      attach_chart(report, *entry);
    else
      report["equity_chart_error"] = "No charts_dir available for this report";
  }
  return json_result(Json{{"report", std::move(report)}, {"success", true}}, false);
}

Json handle_get_report_by_id(const Config&, const Json& args) {
  const std::string id = require_string(args, "id", "id is required");
  const bool include_chart = arg_bool(args, "include_chart").value_or(true);
  // A database error is not caught here, in contrast to the latest report, so it leaves the
  // handler as an exception.
  auto entry = open_registry().get_by_id(id);
  if (!entry) return not_found(id);
  Json report = row(*entry, kReportKeys);
  // Unlike the latest report, a run without a chart folder gets no chart key.
  if (include_chart && entry->charts_dir) attach_chart(report, *entry);
  return json_result(Json{{"report", std::move(report)}, {"success", true}}, false);
}

// ---- ranking, summary, comparable runs ----

Json handle_get_best_reports(const Json& args) {
  ReportDb db = open_registry();
  // Without arguments the answer is the ten runs with the highest profit factor.
  const std::string sort_by = arg_string(args, "sort_by").value_or("profit_factor");
  const std::string order = arg_string(args, "order").value_or("desc");
  const std::uint64_t limit = limit_arg(args, 10);
  // Only the exact text "asc" ranks lowest first; "order" is echoed as given.
  auto entries = db.get_sorted_by(sort_by, order == "asc", limit, population_filters(args));
  return json_result(Json{{"matched", entries.size()},
                          {"order", order},
                          {"reports", rows(entries, kBestKeys)},
                          {"sort_by", sort_by}},
                     false);
}

Json handle_get_reports_summary(const Json& args) {
  ReportDb db = open_registry();
  // The same filters as in the ranking, so both tools can be asked about the same set of runs.
  const ReportStats s = db.get_stats(population_filters(args));
  // Averages without a value come out as null, whereas the two rates are 0.0 over no runs. Both
  // rates divide by total_count, so runs without a verdict lower pass_rate: 3 passes among 8 runs
  // give 37.5, rounded to 38.
  return json_result(Json{{"total_count", s.total_count},
                          {"profitable_count", s.profitable_count},
                          {"pass_verdict_count", s.pass_verdict_count},
                          {"fail_verdict_count", s.fail_verdict_count},
                          {"marginal_verdict_count", s.marginal_verdict_count},
                          {"avg_net_profit", optional_value(s.avg_net_profit)},
                          {"avg_profit_factor", optional_value(s.avg_profit_factor)},
                          {"avg_max_dd_pct", optional_value(s.avg_max_dd_pct)},
                          {"avg_win_rate_pct", optional_value(s.avg_win_rate_pct)},
                          {"avg_sharpe_ratio", optional_value(s.avg_sharpe_ratio)},
                          {"profitable_rate", rate(s.profitable_count, s.total_count)},
                          {"pass_rate", rate(s.pass_verdict_count, s.total_count)}},
                     false);
}

Json handle_get_comparable_reports(const Json& args) {
  ReportDb db = open_registry();
  std::string expert, symbol, timeframe, exclude;
  // A reference run takes precedence: its expert, symbol and timeframe are used, and arguments of
  // those names are ignored. Without report_id all three have to be given.
  if (auto report_id = arg_string(args, "report_id")) {
    auto reference = db.get_by_id(*report_id);
    if (!reference) return not_found(*report_id);
    expert = reference->expert;
    symbol = reference->symbol;
    timeframe = reference->timeframe;
    // The reference would match its own expert, symbol and timeframe, so it is left out of the
    // results unless exclude_id names another run instead.
    exclude = arg_string(args, "exclude_id").value_or(*report_id);
  } else {
    expert = require_string(args, "expert", "expert or report_id is required");
    symbol = require_string(args, "symbol", "symbol or report_id is required");
    timeframe = require_string(args, "timeframe", "timeframe or report_id is required");
    exclude = arg_string(args, "exclude_id").value_or("");
  }
  const std::uint64_t limit = limit_arg(args, 20);
  // An empty exclude stands for "none" and is passed as nullopt, so the query is not asked to
  // leave out a run with an empty id. The answer still echoes the empty text.
  auto entries = db.get_comparable(expert, symbol, timeframe,
                                   exclude.empty() ? std::nullopt : std::optional<std::string>(exclude), limit);
  return json_result(Json{{"exclude_id", exclude},
                          {"expert", expert},
                          {"matched", entries.size()},
                          {"reports", rows(entries, kComparableKeys)},
                          {"symbol", symbol},
                          {"timeframe", timeframe}},
                     false);
}

// ---- annotation, baseline, job log ----

Json handle_annotate_history(const Json& args) {
  // "history_id" decides whenever it is present, whatever its type.
  const Json* id_value = arg(args, "history_id");
  if (!id_value) id_value = arg(args, "report_name");
  if (!id_value || !id_value->is_string()) throw Error("history_id is required");
  const std::string id = id_value->get<std::string>();
  // What it is given replaces what the run had.
  const auto notes = strict_string(args, "notes");
  const auto verdict = strict_string(args, "verdict");
  const auto tags = strict_strings(args, "tags");
  const bool changed = open_registry().annotate(id, notes, tags, verdict);
  // No run with the id, or nothing to change: a failure, said by isError too.
  return json_result(
      Json{{"id", id}, {"notes", optional_value(notes)}, {"success", changed}, {"verdict", optional_value(verdict)}},
      !changed);
}

Json handle_promote_to_baseline(const Config&, const Json& args) {
  const std::string report_dir = require_path(args, "report_dir", "report_dir is required");
  const std::string source = path_join(report_dir, "metrics.json");
  // A relative path, so the baseline belongs to the directory the process runs in, not to the
  // report's folder.
  constexpr const char* kBaseline = "config/baseline.json";
  // Comes before the answer is built, so an exception from the copy prevents a result that claims
  // success.
  copy_file(source, kBaseline);
  return json_result(Json{{"baseline_file", kBaseline}, {"source", source}, {"success", true}}, false);
}

Json handle_tail_log(const Config&, const Json& args) {
  std::string file;
  if (auto job_id = arg_path(args, "job_id"))
    file = job_log_file(*job_id);
  else if (auto given = arg_path(args, "file"))
    file = *given;
  else
    throw Error("Could not determine log file");
  const std::uint64_t lines = arg_u64(args, "lines").value_or(50);
  // A job's log grows while its optimization runs: read it as it stands.
  LastLinesRequest request;
  request.count = lines;
  // UTF-8 text has lines or fails, never none.
  const auto tail = read_last_lines(file, LogText::utf8, request);
  return tool_result(fmt::format("{}", fmt::join(tail->lines, "\n")), false);
}

// ---- housekeeping ----

Json handle_prune_reports(const Config& config, const Json& args) {
  const std::uint64_t keep_last = strict_u64(args, "keep_last").value_or(20);
  const bool dry_run = strict_bool(args, "dry_run").value_or(false);
  // The chart folders of all runs sit side by side in one temporary folder.
  const PruneBounds bounds{config.reports_dir_path(), path_parent(Config::charts_temp_dir("run")).value_or("")};
  const PruneOutcome out = prune_reports(open_registry(), keep_last, dry_run, bounds);
  return json_result(Json{{"dry_run", dry_run},
                          {"freed_bytes", out.freed_bytes},
                          {"kept", keep_last},
                          {"pruned", out.pruned},
                          {"success", true},
                          {"would_prune", out.would_prune}},
                     false);
}

Json handle_archive_report(const Config& config, const Json& args) {
  const std::string report_dir = require_path(args, "report_dir", "report_dir is required");
  const bool delete_after = strict_bool(args, "delete_after").value_or(false);
  const ArchiveOutcome out = archive_report(report_dir, delete_after, config.reports_dir_path());
  return json_result(Json{{"archive_path", out.archive_path}, {"deleted", out.deleted}, {"success", out.success}},
                     !out.success);
}

Json handle_archive_all_reports(const Config& config, const Json& args) {
  const std::uint64_t keep_last = strict_u64(args, "keep_last").value_or(10);
  const std::uint64_t archived = archive_all_reports(config.reports_dir_path(), keep_last);
  return json_result(Json{{"archived", archived}, {"kept", keep_last}, {"success", true}}, false);
}

}  // namespace pellonex::tools::handlers::reports
