// One registered backtest run: a row of the report database's "reports"
// table, fields in column order. The backtest pipeline fills every field and
// registers the entry; the report tools read entries back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pellonex {

struct ReportEntry {
  std::string id;  // the report id, also the name of the run's report folder
  std::string expert;
  std::string symbol;
  std::string timeframe;  // "M5"
  std::int64_t model = 0;  // the tester's modelling mode number
  std::string from_date;   // tester date "YYYY.MM.DD"
  std::string to_date;
  std::string created_at;  // registration time, RFC 3339 UTC
  std::optional<std::string> set_file_original;
  std::optional<std::string> set_snapshot_path;  // <report_dir>/set_snapshot.set
  std::string report_dir;
  std::optional<std::string> charts_dir;
  std::optional<double> net_profit;
  std::optional<double> profit_factor;
  std::optional<double> max_dd_pct;
  std::optional<double> sharpe_ratio;
  std::optional<std::int64_t> total_trades;
  std::optional<double> win_rate_pct;
  std::optional<double> recovery_factor;
  std::optional<double> deposit;
  std::optional<std::string> currency;
  std::optional<std::int64_t> leverage;
  std::optional<std::int64_t> duration_seconds;
  std::vector<std::string> tags;  // empty at registration
  std::optional<std::string> notes;    // unset at registration
  std::optional<std::string> verdict;  // unset at registration; "pass", "fail", "marginal" are counted

  bool operator==(const ReportEntry&) const = default;
};

}  // namespace pellonex
