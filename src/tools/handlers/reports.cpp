#include "tools/handlers/reports.h"

#include "storage/report_db.h"
#include "tools/handlers/args.h"
#include "tools/handlers/mod.h"

#include <array>
#include <optional>
#include <string_view>

namespace pellonex::tools::handlers::reports {
namespace {

Json optional_value(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }
Json optional_value(const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); }
Json optional_value(const std::optional<std::int64_t>& v) { return v ? Json(*v) : Json(nullptr); }

// Every key a row object of the report tools may carry, with the entry field
// it shows; each tool picks its own set of keys.
struct RowField {
  std::string_view key;
  Json (*value)(const ReportEntry&);
};

constexpr RowField kRowFields[] = {
    {"id", [](const ReportEntry& e) { return Json(e.id); }},
    {"expert", [](const ReportEntry& e) { return Json(e.expert); }},
    {"symbol", [](const ReportEntry& e) { return Json(e.symbol); }},
    {"timeframe", [](const ReportEntry& e) { return Json(e.timeframe); }},
    {"from_date", [](const ReportEntry& e) { return Json(e.from_date); }},
    {"to_date", [](const ReportEntry& e) { return Json(e.to_date); }},
    {"created_at", [](const ReportEntry& e) { return Json(e.created_at); }},
    {"net_profit", [](const ReportEntry& e) { return optional_value(e.net_profit); }},
    {"profit_factor", [](const ReportEntry& e) { return optional_value(e.profit_factor); }},
    {"max_dd_pct", [](const ReportEntry& e) { return optional_value(e.max_dd_pct); }},
    {"total_trades", [](const ReportEntry& e) { return optional_value(e.total_trades); }},
    {"win_rate_pct", [](const ReportEntry& e) { return optional_value(e.win_rate_pct); }},
    {"set_file", [](const ReportEntry& e) { return optional_value(e.set_file_original); }},
    {"set_snapshot", [](const ReportEntry& e) { return optional_value(e.set_snapshot_path); }},
    {"charts_dir", [](const ReportEntry& e) { return optional_value(e.charts_dir); }},
    {"report_dir", [](const ReportEntry& e) { return Json(e.report_dir); }},
    {"verdict", [](const ReportEntry& e) { return optional_value(e.verdict); }},
    {"tags", [](const ReportEntry& e) { return Json(e.tags); }},
    {"notes", [](const ReportEntry& e) { return optional_value(e.notes); }},
};

enum class RowKind { list, search, history };

bool row_has(RowKind kind, std::string_view key) {
  switch (kind) {
    case RowKind::list: return key != "set_snapshot";
    case RowKind::search: return true;
    case RowKind::history: return key != "report_dir" && key != "win_rate_pct";
  }
  return false;
}

Json rows(const std::vector<ReportEntry>& entries, RowKind kind) {
  Json out = Json::array();
  for (const auto& e : entries) {
    Json row = Json::object();
    for (const auto& f : kRowFields)
      if (row_has(kind, f.key)) row[std::string(f.key)] = f.value(e);
    out.push_back(std::move(row));
  }
  return out;
}

// A failing count leaves the listing standing: "total" is then 0.
std::uint64_t count_or_zero(const ReportDb& db) {
  try {
    return db.count();
  } catch (const Error&) {
    return 0;
  }
}

}  // namespace

Json handle_list_reports(const Json& args) {
  const std::uint64_t limit = arg_u64(args, "limit").value_or(30);
  ReportDb db(ReportDb::default_path());
  try {
    db.init();
  } catch (const Error& e) {
    return tool_result(std::string("DB error: ") + e.what(), true);
  }
  auto entries = db.list(limit, ReportFilters{});
  const std::uint64_t total = count_or_zero(db);
  return json_result(Json{{"reports", rows(entries, RowKind::list)}, {"returned", entries.size()}, {"total", total}},
                     false);
}

Json handle_search_reports(const Json& args) {
  const std::uint64_t limit = arg_u64(args, "limit").value_or(50);
  ReportDb db(ReportDb::default_path());
  db.init();
  ReportFilters filters;
  filters.expert = arg_string(args, "expert");
  filters.symbol = arg_string(args, "symbol");
  filters.timeframe = arg_string(args, "timeframe");
  filters.after = arg_string(args, "after");
  filters.min_profit = arg_number(args, "min_profit");
  filters.max_dd = arg_number(args, "max_dd");
  filters.verdict = arg_string(args, "verdict");
  auto entries = db.list(limit, filters);
  return json_result(Json{{"matched", entries.size()}, {"reports", rows(entries, RowKind::search)}}, false);
}

Json handle_get_history(const Json& args) {
  const std::uint64_t limit = arg_u64(args, "limit").value_or(50);
  ReportDb db(ReportDb::default_path());
  db.init();
  ReportFilters filters;
  filters.expert = arg_string(args, "ea");
  filters.symbol = arg_string(args, "symbol");
  filters.verdict = arg_string(args, "verdict");
  auto entries = db.list(limit, filters);
  const std::uint64_t total = count_or_zero(db);
  return json_result(Json{{"history", rows(entries, RowKind::history)}, {"returned", entries.size()}, {"total", total}},
                     false);
}

}  // namespace pellonex::tools::handlers::reports
