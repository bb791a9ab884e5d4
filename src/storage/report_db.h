// The report database "reports.db": one row per registered backtest run.
//
// `ReportDb` holds only the file's path. Every operation opens its own
// connection (write-ahead journal, 5000 ms busy timeout), runs each statement
// as its own transaction and closes the connection before returning, so any
// number of sessions and the backtest pipeline can use the file at once.
//
// Errors are Error carrying SQLite's (or the OS's) message unchanged. Queries
// that return entries skip rows that do not map to a ReportEntry; a failure
// while stepping through rows (busy timeout, I/O, a damaged page) fails the
// query like any other database error, so a list cut short is never taken
// for the whole answer.
#pragma once

#include "models/report_entry.h"
#include "storage/sqlite.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pellonex {

// Optional filters of `list`, `get_sorted_by` and `get_stats`; each
// operation honours the fields its comment names and ignores the rest.
struct ReportFilters {
  std::optional<std::string> expert;     // part of the expert name, LIKE "%{}%" (ASCII case ignored)
  std::optional<std::string> symbol;     // exact
  std::optional<std::string> timeframe;  // exact
  std::optional<std::string> after;      // lowest created_at, inclusive, as text
  std::optional<double> min_profit;      // lowest net profit
  std::optional<double> max_dd;          // highest max drawdown percentage
  std::optional<std::string> verdict;    // exact
};

struct ReportStats {
  std::int64_t total_count = 0;
  std::int64_t profitable_count = 0;  // net_profit > 0
  std::int64_t pass_verdict_count = 0;
  std::int64_t fail_verdict_count = 0;
  std::int64_t marginal_verdict_count = 0;
  std::optional<double> avg_net_profit;  // averages leave missing values out
  std::optional<double> avg_profit_factor;
  std::optional<double> avg_max_dd_pct;
  std::optional<double> avg_win_rate_pct;
  std::optional<double> avg_sharpe_ratio;

  bool operator==(const ReportStats&) const = default;
};

// A registered run's folders.
struct RunFolders {
  std::string id;
  std::string report_dir;
  std::optional<std::string> charts_dir;

  bool operator==(const RunFolders&) const = default;
};
using PurgeCandidate = RunFolders;

class ReportDb {
 public:
  explicit ReportDb(std::string path) : path_(std::move(path)) {}
  // installation_dir joined with "reports.db": where the pipeline and the
  // report tools keep the registry.
  static std::string default_path();

  const std::string& path() const { return path_; }

  // Creates the parent folders, the file, the table and its indexes when
  // missing; harmless to repeat.
  void init() const;
  storage::Connection connect() const;

  // Stores the entry, replacing (as a whole) a row with the same id.
  void insert(const ReportEntry& entry) const;
  // The same through a connection the caller holds, inside whatever
  // transaction it has open.
  static void insert(storage::Connection& db, const ReportEntry& entry);

  std::uint64_t count() const;
  std::optional<ReportEntry> get_latest() const;
  std::optional<ReportEntry> get_by_id(const std::string& id) const;

  // Newest first, at most `limit`; honours every filter. With min_profit or
  // max_dd only the newest 4 x limit rows that pass the other filters are
  // examined.
  std::vector<ReportEntry> list(std::uint64_t limit, const ReportFilters& filters) const;
  // Ordered by one of net_profit, max_dd_pct, created_at, win_rate_pct,
  // sharpe_ratio, total_trades, profit_factor, recovery_factor (rows where
  // it is NULL left out); honours expert, symbol, timeframe and verdict.
  std::vector<ReportEntry> get_sorted_by(const std::string& column, bool ascending, std::uint64_t limit,
                                         const ReportFilters& filters) const;
  std::vector<ReportEntry> get_comparable(const std::string& expert, const std::string& symbol,
                                          const std::string& timeframe, const std::optional<std::string>& exclude_id,
                                          std::uint64_t limit) const;
  std::vector<ReportEntry> search_by_tags(const std::vector<std::string>& tags, std::uint64_t limit) const;
  std::vector<ReportEntry> search_by_notes(const std::string& query, std::uint64_t limit) const;
  std::vector<ReportEntry> search_by_set_file(const std::string& text, std::uint64_t limit) const;
  std::vector<ReportEntry> search_by_date_range(const std::optional<std::string>& from_start,
                                                const std::optional<std::string>& from_end,
                                                const std::optional<std::string>& to_start,
                                                const std::optional<std::string>& to_end,
                                                std::uint64_t limit) const;

  // True when a row changed; nothing to assign, or an unknown id, is false.
  bool annotate(const std::string& id, const std::optional<std::string>& notes,
                const std::optional<std::vector<std::string>>& tags,
                const std::optional<std::string>& verdict) const;
  // The removed row's report_dir; none when no row had that id.
  std::optional<std::string> delete_entry(const std::string& id) const;
  // Every row but the keep_last newest, oldest first.
  std::vector<PurgeCandidate> list_purgeable(std::uint64_t keep_last) const;
  // The folders of every row, in no particular order.
  std::vector<RunFolders> list_run_folders() const;
  // Honours expert, symbol, timeframe and verdict.
  ReportStats get_stats(const ReportFilters& filters) const;

 private:
  std::string path_;
};

// How a row's tags column that cannot be read as text is taken: the listing
// queries count it as "[]", the single-entry reads reject the row.
enum class UnreadableTags { as_empty_list, reject_row };

// Maps one row of the entry select (26 columns in table order); none when a
// column holds a value of the wrong type.
std::optional<ReportEntry> row_to_report_entry(const storage::Statement& row, UnreadableTags unreadable_tags);

}  // namespace pellonex
