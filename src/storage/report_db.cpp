#include "storage/report_db.h"

#include "models/config.h"
#include "support/fs.h"
#include "support/json.h"
#include "support/paths.h"
#include "support/text.h"

#include <sqlite3.h>

#include <array>
#include <chrono>
#include <thread>
#include <limits>
#include <string_view>

namespace pellonex {
namespace {

using storage::ColumnType;
using storage::Connection;
using storage::Statement;

constexpr int kBusyTimeoutMs = 5000;

constexpr const char* kSchema = R"(CREATE TABLE IF NOT EXISTS reports (
    id TEXT PRIMARY KEY,
    expert TEXT NOT NULL,
    symbol TEXT NOT NULL,
    timeframe TEXT NOT NULL,
    model INTEGER NOT NULL DEFAULT 0,
    from_date TEXT NOT NULL DEFAULT '',
    to_date TEXT NOT NULL DEFAULT '',
    created_at TEXT NOT NULL,
    set_file_original TEXT,
    set_snapshot_path TEXT,
    report_dir TEXT NOT NULL,
    charts_dir TEXT,
    net_profit REAL,
    profit_factor REAL,
    max_dd_pct REAL,
    sharpe_ratio REAL,
    total_trades INTEGER,
    win_rate_pct REAL,
    recovery_factor REAL,
    deposit REAL,
    currency TEXT,
    leverage INTEGER,
    duration_seconds INTEGER,
    tags TEXT DEFAULT '[]',
    notes TEXT,
    verdict TEXT
);
CREATE INDEX IF NOT EXISTS idx_reports_expert ON reports(expert);
CREATE INDEX IF NOT EXISTS idx_reports_symbol ON reports(symbol);
CREATE INDEX IF NOT EXISTS idx_reports_created_at ON reports(created_at DESC);
)";

constexpr const char* kInsert =
    "INSERT OR REPLACE INTO reports (id, expert, symbol, timeframe, model, from_date, to_date, created_at, "
    "set_file_original, set_snapshot_path, report_dir, charts_dir, net_profit, profit_factor, max_dd_pct, "
    "sharpe_ratio, total_trades, win_rate_pct, recovery_factor, deposit, currency, leverage, duration_seconds, "
    "tags, notes, verdict) "
    "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18,?19,?20,?21,?22,?23,?24,?25,?26)";

constexpr std::string_view kEntrySelect =
    "SELECT id, expert, symbol, timeframe, model, from_date, to_date, created_at, set_file_original, "
    "set_snapshot_path, report_dir, charts_dir, net_profit, profit_factor, max_dd_pct, sharpe_ratio, "
    "total_trades, win_rate_pct, recovery_factor, deposit, currency, leverage, duration_seconds, tags, notes, "
    "verdict FROM reports";

constexpr std::array<std::string_view, 8> kSortColumns = {
    "net_profit",   "max_dd_pct",   "created_at",    "win_rate_pct",
    "sharpe_ratio", "total_trades", "profit_factor", "recovery_factor"};

constexpr std::uint64_t kMaxSqlLimit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// SQLite takes a LIMIT only as a signed 64-bit integer; a larger number
// would be read as a float and fail every statement at its first step, which
// the row reading would turn into an empty result. Any limit that large
// means "everything", which the largest integer says as well.
std::uint64_t sql_limit(std::uint64_t limit) { return limit < kMaxSqlLimit ? limit : kMaxSqlLimit; }

std::string limit_clause(std::uint64_t limit) {
  return " ORDER BY created_at DESC LIMIT " + std::to_string(sql_limit(limit));
}

std::string like_pattern(std::string_view text) {
  std::string p;
  p.reserve(text.size() + 2);
  p += '%';
  p += text;
  p += '%';
  return p;
}

std::string tags_text(const std::vector<std::string>& tags) {
  Json array = Json::array();
  for (const auto& t : tags) array.push_back(t);
  return dump_compact(array);
}

// The stored tags text back as a list; anything but a JSON array of strings
// (surrounding JSON white space allowed) is no tags at all.
std::vector<std::string> parse_tags(std::string_view text) {
  // nlohmann skips a leading UTF-8 byte-order mark, which is not JSON.
  if (starts_with(text, "\xEF\xBB\xBF")) return {};
  Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!value.is_array()) return {};
  std::vector<std::string> tags;
  tags.reserve(value.size());
  for (auto& item : value) {
    if (!item.is_string()) return {};
    tags.push_back(std::move(item.get_ref<std::string&>()));
  }
  return tags;
}

// Column readers of the row mapping: false when the value has the wrong type.
bool read_text(const Statement& row, int i, std::string& out) {
  if (row.column_type(i) != ColumnType::text) return false;
  out = row.column_text(i);
  return is_valid_utf8(out);
}

bool read_optional_text(const Statement& row, int i, std::optional<std::string>& out) {
  if (row.column_type(i) == ColumnType::null) {
    out.reset();
    return true;
  }
  std::string value;
  if (!read_text(row, i, value)) return false;
  out = std::move(value);
  return true;
}

bool read_integer(const Statement& row, int i, std::int64_t& out) {
  if (row.column_type(i) != ColumnType::integer) return false;
  out = row.column_int64(i);
  return true;
}

bool read_optional_integer(const Statement& row, int i, std::optional<std::int64_t>& out) {
  switch (row.column_type(i)) {
    case ColumnType::null: out.reset(); return true;
    case ColumnType::integer: out = row.column_int64(i); return true;
    default: return false;
  }
}

bool read_optional_float(const Statement& row, int i, std::optional<double>& out) {
  switch (row.column_type(i)) {
    case ColumnType::null: out.reset(); return true;
    case ColumnType::real: out = row.column_double(i); return true;
    case ColumnType::integer: out = static_cast<double>(row.column_int64(i)); return true;
    default: return false;
  }
}

// Steps through the rows of an entry select, appending the entries that map
// and pass `keep` to `out` until it holds `max_entries`; the number of rows
// stepped (mapped or not). A failing step (an I/O error, a damaged page, the
// busy timeout) fails the query: a list cut short must never pass for the
// whole answer.
template <typename Keep>
std::uint64_t read_entries_into(Statement& st, std::vector<ReportEntry>& out, std::uint64_t max_entries, Keep keep) {
  std::uint64_t stepped = 0;
  while (out.size() < max_entries && st.step()) {
    ++stepped;
    if (auto e = row_to_report_entry(st, UnreadableTags::as_empty_list); e && keep(*e)) out.push_back(std::move(*e));
  }
  return stepped;
}

std::vector<ReportEntry> read_entries(Statement& st) {
  std::vector<ReportEntry> out;
  read_entries_into(st, out, std::numeric_limits<std::uint64_t>::max(), [](const ReportEntry&) { return true; });
  return out;
}

// The first row that maps, for the single-entry reads.
std::optional<ReportEntry> read_first_entry(Statement& st) {
  while (st.step())
    if (auto e = row_to_report_entry(st, UnreadableTags::reject_row)) return e;
  return std::nullopt;
}

// " WHERE 1=1" and the clauses of the equality and LIKE filters, with their
// values in parameter order.
struct Condition {
  std::string sql = " WHERE 1=1";
  std::vector<std::string> params;

  void add(const char* clause, const std::optional<std::string>& value) {
    if (!value) return;
    sql += clause;
    params.push_back(*value);
  }
  void bind(Statement& st, int first = 1) const {
    for (size_t i = 0; i < params.size(); ++i) st.bind_text(first + static_cast<int>(i), params[i]);
  }
};

Condition filter_condition(const ReportFilters& f, bool with_after, bool symbol_by_index = true) {
  Condition c;
  if (f.expert) c.add(" AND expert LIKE ?", like_pattern(*f.expert));
  // "+symbol" is the same comparison, but keeps SQLite off the symbol index.
  c.add(symbol_by_index ? " AND symbol = ?" : " AND +symbol = ?", f.symbol);
  c.add(" AND timeframe = ?", f.timeframe);
  if (with_after) c.add(" AND created_at >= ?", f.after);
  c.add(" AND verdict = ?", f.verdict);
  return c;
}

// A newest-first listing filtered by a symbol, walked along the time index.
//
// Without statistics SQLite takes the symbol's rows from the symbol index and
// sorts all of them by time before it returns the first: for a common symbol
// a sort of most of the table for 30 rows (0.13 s at 100,000 rows). Walking
// the time index instead stops after about fetch x total / matches rows:
// short when the symbol is common and the other filters match often, but the
// whole table when they match little (a verdict, a rare expert). Which plan
// is cheaper turns on how selective those other filters are, which nothing
// tells in advance; a table row costs the walk about what it costs the
// symbol index. So the walk goes in steps and hands over to SQLite's own plan
// as soon as it stops paying:
//  - a first look at the newest runs, no more of them than a quarter of the
//    symbol's runs (counted index-only, up to 4,000) plus a margin for the
//    rows asked for;
//  - when that finds some but not enough, the rate at which it found them
//    tells how much further the walk must go; it goes on only when that is
//    at most half of the symbol's runs, and stops halfway when the matches
//    no longer come at anything like that rate (runs reviewed only lately).
// What a walk that hands over has spent stays well under SQLite's own time,
// while a common symbol is listed in a few milliseconds. Either way the
// answer is the same. `read` runs the entry select with a condition and a
// LIMIT and gives the rows it stepped; `full` tells when the answer is
// complete. False means the listing is SQLite's to answer.
template <typename Read, typename Full>
bool list_along_time_index(Connection& db, const ReportFilters& filters, std::uint64_t fetch, Read read, Full full) {
  constexpr std::uint64_t kFirstCount = 4'000;
  // The probes (counts, edges) only choose the plan: one that fails leaves
  // the plan to SQLite, while a failing read fails the listing.
  auto symbol_rows = [&](std::uint64_t bound) -> std::optional<std::uint64_t> {
    try {
      Statement st = db.prepare("SELECT COUNT(*) FROM (SELECT 1 FROM reports WHERE symbol = ? LIMIT " +
                                std::to_string(bound) + ")");
      st.bind_text(1, *filters.symbol);
      if (st.step()) return static_cast<std::uint64_t>(st.column_int64(0));
    } catch (const Error&) {
    }
    return std::nullopt;
  };
  // The created_at of the n-th newest run: an inner none when there are
  // fewer runs, an outer none when it cannot be had as text.
  auto edge = [&](std::uint64_t n) -> std::optional<std::optional<std::string>> {
    try {
      Statement st = db.prepare("SELECT created_at FROM reports ORDER BY created_at DESC LIMIT 1 OFFSET " +
                                std::to_string(n - 1));
      if (!st.step()) return std::optional<std::string>();
      if (st.column_type(0) == ColumnType::text) return std::optional<std::string>(st.column_text(0));
    } catch (const Error&) {
    }
    return std::nullopt;
  };

  const Condition along_time = filter_condition(filters, /*with_after=*/true, /*symbol_by_index=*/false);
  std::uint64_t walked = 0, found = 0;
  std::optional<std::string> newer;  // where the previous step stopped
  bool at_oldest = false;
  // Walks the next `rows` runs; false when a probe failed.
  auto step = [&](std::uint64_t rows) {
    const auto older = edge(walked + rows);
    if (!older) return false;
    Condition c = along_time;
    c.add(" AND created_at >= ?", *older);
    c.add(" AND created_at < ?", newer);
    found += read(c, fetch - found);
    walked += rows;
    newer = *older;
    at_oldest = !*older;
    return true;
  };
  auto answered = [&] { return found == fetch || full() || at_oldest; };

  const auto counted = symbol_rows(kFirstCount);
  if (!counted || fetch >= *counted / 4) return false;  // few runs: their index and a sort is the cheap plan
  if (!step(*counted / 4 + 8 * fetch)) return false;    // fetch < 1,000 here
  if (answered()) return true;
  if (found < 4) return false;  // too few to tell a rate

  const std::uint64_t missing = fetch - found;
  const std::uint64_t further = missing * walked / found + missing * walked / found / 4;
  const std::uint64_t total = walked + further;
  const auto symbol_total = *counted < kFirstCount ? counted : symbol_rows(2 * total);
  if (!symbol_total || 2 * total > *symbol_total) return false;
  const std::uint64_t found_before = found, walked_before = walked;
  if (!step(further / 2)) return false;
  if (answered()) return true;
  // Expected in that half: found_before / walked_before per run.
  if ((found - found_before) * walked_before * 4 < found_before * (further / 2)) return false;
  return step(further - further / 2) && answered();
}

std::uint64_t read_count(Connection& db) {
  Statement st = db.prepare("SELECT COUNT(*) FROM reports");
  if (!st.step()) throw Error("Query returned no rows");
  return static_cast<std::uint64_t>(st.column_int64(0));
}

// Rows of (id, report_dir, charts_dir); rows of other types are skipped.
std::vector<RunFolders> read_run_folders(Statement& st) {
  std::vector<RunFolders> out;
  while (st.step()) {
    RunFolders f;
    if (read_text(st, 0, f.id) && read_text(st, 1, f.report_dir) && read_optional_text(st, 2, f.charts_dir))
      out.push_back(std::move(f));
  }
  return out;
}

void bind_entry(Statement& st, const ReportEntry& e) {
  st.bind_text(1, e.id);
  st.bind_text(2, e.expert);
  st.bind_text(3, e.symbol);
  st.bind_text(4, e.timeframe);
  st.bind_int64(5, e.model);
  st.bind_text(6, e.from_date);
  st.bind_text(7, e.to_date);
  st.bind_text(8, e.created_at);
  st.bind(9, e.set_file_original);
  st.bind(10, e.set_snapshot_path);
  st.bind_text(11, e.report_dir);
  st.bind(12, e.charts_dir);
  st.bind(13, e.net_profit);
  st.bind(14, e.profit_factor);
  st.bind(15, e.max_dd_pct);
  st.bind(16, e.sharpe_ratio);
  st.bind(17, e.total_trades);
  st.bind(18, e.win_rate_pct);
  st.bind(19, e.recovery_factor);
  st.bind(20, e.deposit);
  st.bind(21, e.currency);
  st.bind(22, e.leverage);
  st.bind(23, e.duration_seconds);
  st.bind_text(24, tags_text(e.tags));
  st.bind(25, e.notes);
  st.bind(26, e.verdict);
}

}  // namespace

std::optional<ReportEntry> row_to_report_entry(const Statement& row, UnreadableTags unreadable_tags) {
  ReportEntry e;
  bool ok = read_text(row, 0, e.id) && read_text(row, 1, e.expert) && read_text(row, 2, e.symbol) &&
            read_text(row, 3, e.timeframe) && read_integer(row, 4, e.model) && read_text(row, 5, e.from_date) &&
            read_text(row, 6, e.to_date) && read_text(row, 7, e.created_at) &&
            read_optional_text(row, 8, e.set_file_original) && read_optional_text(row, 9, e.set_snapshot_path) &&
            read_text(row, 10, e.report_dir) && read_optional_text(row, 11, e.charts_dir) &&
            read_optional_float(row, 12, e.net_profit) && read_optional_float(row, 13, e.profit_factor) &&
            read_optional_float(row, 14, e.max_dd_pct) && read_optional_float(row, 15, e.sharpe_ratio) &&
            read_optional_integer(row, 16, e.total_trades) && read_optional_float(row, 17, e.win_rate_pct) &&
            read_optional_float(row, 18, e.recovery_factor) && read_optional_float(row, 19, e.deposit) &&
            read_optional_text(row, 20, e.currency) && read_optional_integer(row, 21, e.leverage) &&
            read_optional_integer(row, 22, e.duration_seconds);
  if (!ok) return std::nullopt;
  std::string tags;
  if (read_text(row, 23, tags)) {
    e.tags = parse_tags(tags);
  } else if (unreadable_tags == UnreadableTags::reject_row) {
    return std::nullopt;
  }
  if (!read_optional_text(row, 24, e.notes) || !read_optional_text(row, 25, e.verdict)) return std::nullopt;
  return e;
}

std::string ReportDb::default_path() { return path_join(Config::installation_dir(), "reports.db"); }

Connection ReportDb::connect() const {
  // One connection per operation, used only by the thread that opened it,
  // so SQLite's per-connection mutex is not needed.
  Connection db(path_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
  db.set_extended_result_codes(true);
  db.set_busy_timeout(kBusyTimeoutMs);
  // Turning a new file over to the write-ahead journal needs an exclusive
  // lock that SQLite asks for once, without its busy handler: when several
  // callers meet a new database at the same moment, all but one would fail
  // at once with "database is locked". Waiting here as the busy timeout
  // would keeps the promise that a lock is waited for up to 5000 ms. Once the
  // file is in WAL mode the statement changes nothing and takes no lock.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
  while (true) {
    try {
      db.execute_batch("PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON;");
      return db;
    } catch (const storage::SqliteError& e) {
      if (!e.is_busy() || std::chrono::steady_clock::now() >= deadline) throw;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void ReportDb::init() const {
  if (auto parent = path_parent(path_); parent && !parent->empty()) create_dir_all(*parent, 0777);
  Connection db = connect();
  db.execute_batch(kSchema);
}

void ReportDb::insert(const ReportEntry& entry) const {
  Connection db = connect();
  insert(db, entry);
}

void ReportDb::insert(Connection& db, const ReportEntry& entry) {
  Statement st = db.prepare(kInsert);
  bind_entry(st, entry);
  st.run();
}

std::uint64_t ReportDb::count() const {
  Connection db = connect();
  return read_count(db);
}

std::optional<ReportEntry> ReportDb::get_latest() const {
  Connection db = connect();
  Statement st = db.prepare(std::string(kEntrySelect) + " ORDER BY created_at DESC LIMIT 1");
  return read_first_entry(st);
}

std::optional<ReportEntry> ReportDb::get_by_id(const std::string& id) const {
  Connection db = connect();
  Statement st = db.prepare(std::string(kEntrySelect) + " WHERE id = ?");
  st.bind_text(1, id);
  return read_first_entry(st);
}

std::vector<ReportEntry> ReportDb::list(std::uint64_t limit, const ReportFilters& filters) const {
  Connection db = connect();
  const bool number_filter = filters.min_profit.has_value() || filters.max_dd.has_value();
  std::uint64_t fetch = limit;
  if (number_filter) fetch = limit > kMaxSqlLimit / 4 ? kMaxSqlLimit : limit * 4;
  auto keep = [&](const ReportEntry& e) {
    if (filters.min_profit && e.net_profit.value_or(std::numeric_limits<double>::lowest()) < *filters.min_profit)
      return false;
    if (filters.max_dd && e.max_dd_pct.value_or(100.0) > *filters.max_dd) return false;
    return true;
  };
  std::vector<ReportEntry> out;
  auto read = [&](const Condition& cond, std::uint64_t rows) {
    Statement st = db.prepare(std::string(kEntrySelect) + cond.sql + limit_clause(rows));
    cond.bind(st);
    return read_entries_into(st, out, limit, keep);
  };

  if (filters.symbol && fetch > 0) {
    if (list_along_time_index(db, filters, fetch, read, [&] { return out.size() == limit; })) return out;
    out.clear();
  }
  read(filter_condition(filters, /*with_after=*/true), fetch);
  return out;
}

std::vector<ReportEntry> ReportDb::get_sorted_by(const std::string& column, bool ascending, std::uint64_t limit,
                                                 const ReportFilters& filters) const {
  Connection db = connect();
  bool known = false;
  for (auto c : kSortColumns) known = known || c == column;
  if (!known) fail("Invalid sort column: {}", column);
  Condition cond = filter_condition(filters, /*with_after=*/false);
  // The column is one of the fixed names above, never the caller's text.
  std::string sql = std::string(kEntrySelect) + cond.sql;
  if (column != "created_at") sql += " AND " + column + " IS NOT NULL";
  sql += " ORDER BY " + column + (ascending ? " ASC" : " DESC") + " LIMIT " + std::to_string(sql_limit(limit));
  Statement st = db.prepare(sql);
  cond.bind(st);
  return read_entries(st);
}

std::vector<ReportEntry> ReportDb::get_comparable(const std::string& expert, const std::string& symbol,
                                                  const std::string& timeframe,
                                                  const std::optional<std::string>& exclude_id,
                                                  std::uint64_t limit) const {
  Connection db = connect();
  // Without statistics SQLite takes the symbol index here, and most runs
  // share one symbol; the unary "+" (which changes no comparison) leaves it
  // the expert index, whose names are many.
  std::string sql = std::string(kEntrySelect) + " WHERE expert = ? AND +symbol = ? AND timeframe = ?";
  if (exclude_id) sql += " AND id != ?";
  Statement st = db.prepare(sql + limit_clause(limit));
  st.bind_text(1, expert);
  st.bind_text(2, symbol);
  st.bind_text(3, timeframe);
  if (exclude_id) st.bind_text(4, *exclude_id);
  return read_entries(st);
}

std::vector<ReportEntry> ReportDb::search_by_tags(const std::vector<std::string>& tags, std::uint64_t limit) const {
  Connection db = connect();
  std::string sql = std::string(kEntrySelect) + " WHERE 1=1";
  if (!tags.empty()) {
    sql += " AND (";
    for (size_t i = 0; i < tags.size(); ++i) sql += i ? " OR tags LIKE ?" : "tags LIKE ?";
    sql += ")";
  }
  Statement st = db.prepare(sql + limit_clause(limit));
  for (size_t i = 0; i < tags.size(); ++i) st.bind_text(static_cast<int>(i) + 1, like_pattern(tags[i]));
  return read_entries(st);
}

std::vector<ReportEntry> ReportDb::search_by_notes(const std::string& query, std::uint64_t limit) const {
  Connection db = connect();
  Statement st = db.prepare(std::string(kEntrySelect) + " WHERE notes LIKE ?" + limit_clause(limit));
  st.bind_text(1, like_pattern(query));
  return read_entries(st);
}

std::vector<ReportEntry> ReportDb::search_by_set_file(const std::string& text, std::uint64_t limit) const {
  Connection db = connect();
  Statement st = db.prepare(std::string(kEntrySelect) + " WHERE set_file_original LIKE ? OR set_snapshot_path LIKE ?" +
                            limit_clause(limit));
  std::string pattern = like_pattern(text);
  st.bind_text(1, pattern);
  st.bind_text(2, pattern);
  return read_entries(st);
}

std::vector<ReportEntry> ReportDb::search_by_date_range(const std::optional<std::string>& from_start,
                                                        const std::optional<std::string>& from_end,
                                                        const std::optional<std::string>& to_start,
                                                        const std::optional<std::string>& to_end,
                                                        std::uint64_t limit) const {
  Connection db = connect();
  Condition cond;
  cond.add(" AND from_date >= ?", from_start);
  cond.add(" AND from_date <= ?", from_end);
  cond.add(" AND to_date >= ?", to_start);
  cond.add(" AND to_date <= ?", to_end);
  Statement st = db.prepare(std::string(kEntrySelect) + cond.sql + limit_clause(limit));
  cond.bind(st);
  return read_entries(st);
}

bool ReportDb::annotate(const std::string& id, const std::optional<std::string>& notes,
                        const std::optional<std::vector<std::string>>& tags,
                        const std::optional<std::string>& verdict) const {
  Connection db = connect();
  std::string assignments;
  std::vector<std::string> values;
  auto assign = [&](const char* column, std::string value) {
    if (!assignments.empty()) assignments += ", ";
    assignments += column;
    assignments += " = ?";
    values.push_back(std::move(value));
  };
  if (notes) assign("notes", *notes);
  if (tags) assign("tags", tags_text(*tags));
  if (verdict) assign("verdict", *verdict);
  if (values.empty()) return false;
  Statement st = db.prepare("UPDATE reports SET " + assignments + " WHERE id = ?");
  int i = 1;
  for (const auto& v : values) st.bind_text(i++, v);
  st.bind_text(i, id);
  st.run();
  return db.changes() > 0;
}

std::optional<std::string> ReportDb::delete_entry(const std::string& id) const {
  Connection db = connect();
  std::optional<std::string> report_dir;
  try {
    Statement st = db.prepare("SELECT report_dir FROM reports WHERE id = ?");
    st.bind_text(1, id);
    std::string dir;
    if (st.step() && read_text(st, 0, dir)) report_dir = std::move(dir);
  } catch (const Error&) {
    // Not knowing the folder does not stop the row's removal.
  }
  Statement del = db.prepare("DELETE FROM reports WHERE id = ?");
  del.bind_text(1, id);
  del.run();
  return report_dir;
}

std::vector<PurgeCandidate> ReportDb::list_purgeable(std::uint64_t keep_last) const {
  Connection db = connect();
  std::uint64_t total = read_count(db);
  if (keep_last >= total) return {};
  Statement st = db.prepare("SELECT id, report_dir, charts_dir FROM reports ORDER BY created_at ASC LIMIT ?");
  st.bind_int64(1, static_cast<std::int64_t>(total - keep_last));
  return read_run_folders(st);
}

std::vector<RunFolders> ReportDb::list_run_folders() const {
  Connection db = connect();
  Statement st = db.prepare("SELECT id, report_dir, charts_dir FROM reports");
  return read_run_folders(st);
}

ReportStats ReportDb::get_stats(const ReportFilters& filters) const {
  Connection db = connect();
  Condition cond = filter_condition(filters, /*with_after=*/false);
  Statement st = db.prepare(
      "SELECT COUNT(*), AVG(net_profit), AVG(profit_factor), AVG(max_dd_pct), AVG(win_rate_pct), "
      "AVG(sharpe_ratio), SUM(CASE WHEN net_profit > 0 THEN 1 ELSE 0 END), "
      "SUM(CASE WHEN verdict = 'pass' THEN 1 ELSE 0 END), SUM(CASE WHEN verdict = 'fail' THEN 1 ELSE 0 END), "
      "SUM(CASE WHEN verdict = 'marginal' THEN 1 ELSE 0 END) FROM reports" +
      cond.sql);
  cond.bind(st);
  if (!st.step()) throw Error("Query returned no rows");
  auto integer = [&](int i) -> std::int64_t {
    switch (st.column_type(i)) {
      case ColumnType::null: return 0;
      case ColumnType::integer: return st.column_int64(i);
      default: fail("Invalid column type at index {}", i);
    }
  };
  auto average = [&](int i) -> std::optional<double> {
    std::optional<double> v;
    if (!read_optional_float(st, i, v)) fail("Invalid column type at index {}", i);
    return v;
  };
  ReportStats s;
  if (st.column_type(0) != ColumnType::integer) fail("Invalid column type at index 0");
  s.total_count = st.column_int64(0);
  s.avg_net_profit = average(1);
  s.avg_profit_factor = average(2);
  s.avg_max_dd_pct = average(3);
  s.avg_win_rate_pct = average(4);
  s.avg_sharpe_ratio = average(5);
  s.profitable_count = integer(6);
  s.pass_verdict_count = integer(7);
  s.fail_verdict_count = integer(8);
  s.marginal_verdict_count = integer(9);
  return s;
}

}  // namespace pellonex
