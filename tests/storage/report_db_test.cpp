/*
 * Exercises the report database against real SQLite files in a temporary folder, comparing
 * returned entries, stored column text and error messages with exact expected values. ReportDbTest
 * opens an initialised database for a test, and ReportListTest adds six runs chosen to sit on the
 * edges of the filters. Larger tests load thousands of runs through insert_all and compare
 * listings with an answer worked out in memory from the same vector. Where the registry would not
 * write a value itself, tests plant it through a raw connection or overwrite a page. The last
 * tests run writers at once from threads and from forked processes.
 */
#include "storage/report_db.h"

#include "storage/registry_fixture.h"
#include "storage/sqlite.h"
#include "support/fs.h"
#include "support/paths.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <limits>
#include <thread>

namespace pellonex {
namespace {

using storage::Connection;
using storage::Statement;
using testing::insert_all;
using testing::make_entry;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Gives a test its own initialised database in db_, plus raw SQL access to the same file. The
// helpers turn results into plain strings and id lists, so that one comparison covers both content
// and order.
class ReportDbTest : public testing::TempHome {
 protected:
  // The base SetUp has to run first: db_path() is built from the folder it creates.
  void SetUp() override {
    TempHome::SetUp();
    db_ = ReportDb(db_path());
    db_.init();
  }

  // Direct access for planting rows the registry itself would never write.
  Connection raw() const { return Connection(db_path(), SQLITE_OPEN_READWRITE); }
  // The temporary connection is closed at the end of the statement, so the change is on file
  // before the next call through db_ reads it.
  void exec(const std::string& sql) const { raw().execute_batch(sql); }
  // Returns the first column of the first row. SQL NULL comes back as the word "NULL", which keeps
  // it apart from an empty string but not from a stored text "NULL".
  std::string column_text(const std::string& sql) const {
    Connection c = raw();
    Statement st = c.prepare(sql);
    EXPECT_TRUE(st.step());
    return st.column_type(0) == storage::ColumnType::null ? "NULL" : st.column_text(0);
  }

  // The message of the error an operation fails with.
  template <typename Op>
  static std::string message(Op&& op) {
    // Only Error is turned into text; an exception of another type leaves the helper and fails the
    // test.
    try {
      op();
    } catch (const Error& e) {
      return e.what();
    }
    // A success must not look like an error with an empty message, so it gets a text that no
    // expected message equals.
    return "(no error)";
  }

  // Keeps the order of the entries, so comparisons against it check the sorting as well as the
  // selection.
  static std::vector<std::string> ids(const std::vector<ReportEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.id);
    return out;
  }

  // Holds a placeholder path until SetUp assigns the real one, because the temporary folder does
  // not exist yet when the fixture is constructed.
  ReportDb db_{""};
};

TEST_F(ReportDbTest, InitCreatesFoldersFileSchemaAndIsRepeatable) {
  // None of a, b and c exists, so init has to create the whole chain of folders before the file.
  ReportDb nested(path_join(dir(), "a/b/c/reports.db"));
  nested.init();
  EXPECT_TRUE(is_regular_file(nested.path()));
  struct stat st {};
  ASSERT_EQ(::stat(path_join(dir(), "a/b").c_str(), &st), 0);
  // umask can only be read by setting it, so the old value is put back at once. With a mask of 022
  // the folder is expected to have mode 0755.
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0777 & ~mask);

  Connection c(nested.path(), SQLITE_OPEN_READWRITE);
  // Sorted by name, not by type, so the table lands between the named indexes and the index SQLite
  // makes itself for a uniqueness constraint.
  Statement objects = c.prepare("SELECT type, name FROM sqlite_master ORDER BY name");
  std::vector<std::string> names;
  while (objects.step()) names.push_back(objects.column_text(0) + ":" + objects.column_text(1));
  EXPECT_THAT(names, ElementsAre("index:idx_reports_created_at", "index:idx_reports_expert",
                                 "index:idx_reports_symbol", "table:reports", "index:sqlite_autoindex_reports_1"));
  Statement mode = c.prepare("PRAGMA journal_mode");
  ASSERT_TRUE(mode.step());
  EXPECT_EQ(mode.column_text(0), "wal");

  // A row is present before the second init, so a repeat that recreated the table would show up as
  // a count of 0.
  nested.insert(make_entry("r1", "2024-05-01T10:00:00+00:00"));
  nested.init();
  EXPECT_EQ(nested.count(), 1u);
}

TEST_F(ReportDbTest, InsertRoundTripsEveryField) {
  ReportEntry e = make_entry("run_1", "2024-05-01T10:00:00+00:00");
  e.set_file_original = "/sets/trend.set";
  e.set_snapshot_path = "/data/reports/run_1/set_snapshot.set";
  e.charts_dir = "/tmp/pellonex/charts/run_1";
  // The tags cover what the JSON text has to carry: non-ASCII letters, double quotes and a control
  // character.
  e.tags = {"alpha", "größe \"q\"", "tab\there"};
  e.notes = "it's fine";
  e.verdict = "pass";
  // Neither number survives a careless conversion: -0.1 has no exact binary form and changes if it
  // is shortened, and the largest 64-bit integer needs 63 bits where a double holds 53.
  e.net_profit = -0.1;
  e.total_trades = std::numeric_limits<std::int64_t>::max();
  db_.insert(e);

  auto back = db_.get_by_id("run_1");
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, e);
  // Fixes the stored form as well as the round trip: no spaces between items, UTF-8 letters kept
  // as they are, quotes and the tab escaped. The raw string literal means that the backslashes are
  // really in the column.
  EXPECT_EQ(column_text("SELECT tags FROM reports"), R"(["alpha","größe \"q\"","tab\there"])");
}

TEST_F(ReportDbTest, EntryWithoutMetricsStoresNullsAndEmptyTagList) {
  ReportEntry e = make_entry("bare", "2024-05-01T10:00:00+00:00");
  e.net_profit = e.profit_factor = e.max_dd_pct = e.sharpe_ratio = e.win_rate_pct = e.recovery_factor = std::nullopt;
  e.total_trades = std::nullopt;
  db_.insert(e);
  EXPECT_EQ(column_text("SELECT tags FROM reports"), "[]");
  // COALESCE is NULL only when all seven columns are, so a single metric stored as 0 instead of
  // NULL would bring the count to 0.
  EXPECT_EQ(column_text("SELECT COUNT(*) FROM reports WHERE COALESCE(net_profit, profit_factor, max_dd_pct, "
                        "sharpe_ratio, total_trades, win_rate_pct, recovery_factor) IS NULL"),
            "1");
  EXPECT_EQ(db_.get_by_id("bare"), e);
}

TEST_F(ReportDbTest, InsertWithSameIdReplacesTheWholeRow) {
  db_.insert(make_entry("same", "2024-05-01T10:00:00+00:00"));
  // Gives the first row notes, a tag and a verdict, so that there is something to lose when the
  // same id is inserted again. The second insert must not merge with them.
  ASSERT_TRUE(db_.annotate("same", "keep me", std::vector<std::string>{"t"}, "pass"));
  ReportEntry again = make_entry("same", "2024-05-02T10:00:00+00:00");
  again.net_profit = 9.0;
  db_.insert(again);
  EXPECT_EQ(db_.count(), 1u);
  auto back = db_.get_by_id("same");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->net_profit, 9.0);
  EXPECT_EQ(back->notes, std::nullopt);
  EXPECT_EQ(back->verdict, std::nullopt);
  EXPECT_TRUE(back->tags.empty());
}

TEST_F(ReportDbTest, EmptyTableAndUnknownId) {
  EXPECT_EQ(db_.count(), 0u);
  EXPECT_EQ(db_.get_latest(), std::nullopt);
  EXPECT_EQ(db_.get_by_id("nope"), std::nullopt);
  // The newest run is inserted second of three, so get_latest has to go by created_at; taking the
  // last inserted row would give "mid".
  db_.insert(make_entry("old", "2024-05-01T10:00:00+00:00"));
  db_.insert(make_entry("new", "2024-05-03T10:00:00+00:00"));
  db_.insert(make_entry("mid", "2024-05-02T10:00:00+00:00"));
  EXPECT_EQ(db_.get_latest()->id, "new");
  EXPECT_EQ(db_.get_by_id("nope"), std::nullopt);
}

// Rows written by other tools or older versions: each case plants one value
// into an otherwise good row.
TEST_F(ReportDbTest, RowMappingOfStoredValues) {
  // The two flags differ because the reads differ in strictness: tags that are NULL or a blob
  // still give a listed row with no tags, while get_by_id gives nothing. A wrongly typed value in
  // the other columns tested drops the row from both.
  struct Case {
    const char* name;
    // Pasted unquoted after SET, so it must be valid SQL, with text in its own quotes.
    const char* assignment;
    bool listed;                       // by the listing queries
    bool by_id;                        // by get_by_id
    std::vector<std::string> tags;     // when listed
  };
  // SQLite converts a value to the column's type only when nothing is lost. Thus leverage 100.0
  // becomes the integer 100 and the row reads normally, while 100.5 stays a real and the row is
  // skipped. The number 7 in tags becomes the text "7", which is valid JSON but no array, so the
  // tags read as empty. One bad item empties the whole list: ["x",1] does not give "x". The case
  // "good" assigns a column to itself as the control.
  const Case cases[] = {
      {"good", "notes = notes", true, true, {"x"}},
      {"tags_invalid_json", "tags = '[\"x\"'", true, true, {}},
      {"tags_not_array", "tags = '{\"a\":1}'", true, true, {}},
      {"tags_non_string", "tags = '[\"x\",1]'", true, true, {}},
      {"tags_trailing", "tags = '[\"x\"] y'", true, true, {}},
      {"tags_white_space", "tags = ' [\"x\"]\n'", true, true, {"x"}},
      {"tags_bom", "tags = char(65279) || '[\"x\"]'", true, true, {}},
      {"tags_null", "tags = NULL", true, false, {}},
      {"tags_blob", "tags = x'5b5d'", true, false, {}},
      {"tags_number_becomes_text", "tags = 7", true, true, {}},
      {"real_total_trades", "total_trades = 1.5", false, false, {}},
      {"real_leverage", "leverage = 100.5", false, false, {}},
      {"real_duration", "duration_seconds = 2.5", false, false, {}},
      {"real_model", "model = 1.5", false, false, {}},
      {"whole_real_is_stored_as_integer", "leverage = 100.0", true, true, {"x"}},
      {"integer_net_profit", "net_profit = 7", true, true, {"x"}},
      {"text_net_profit", "net_profit = 'a lot'", false, false, {}},
      {"blob_expert", "expert = x'41'", false, false, {}},
      {"invalid_utf8_symbol", "symbol = CAST(x'ff' AS TEXT)", false, false, {}},
      {"blob_notes", "notes = x'00'", false, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A file for each case keeps the rows apart: the UPDATE has no WHERE and must hit one row
    // only. The check after the loop also reopens one of these files by its case name.
    ReportDb db(path_join(dir(), std::string(c.name) + ".db"));
    db.init();
    ReportEntry e = make_entry(c.name, "2024-05-01T10:00:00+00:00");
    e.tags = {"x"};
    db.insert(e);
    Connection(db.path(), SQLITE_OPEN_READWRITE).execute_batch(std::string("UPDATE reports SET ") + c.assignment);

    auto listed = db.list(10, {});
    // Must stop the test on a mismatch, since the next check reads listed[0].
    ASSERT_EQ(listed.size(), c.listed ? 1u : 0u);
    if (c.listed) {
      EXPECT_EQ(listed[0].tags, c.tags);
    }
    // With one row in the table, get_latest is expected to be as strict as get_by_id. The count
    // stays 1 in every case, because a row that cannot be mapped is still a row.
    EXPECT_EQ(db.get_by_id(c.name).has_value(), c.by_id);
    EXPECT_EQ(db.get_latest().has_value(), c.by_id);
    EXPECT_EQ(db.count(), 1u);
  }
  // An INTEGER in a REAL column reads as that number.
  ReportDb db(path_join(dir(), "integer_net_profit.db"));
  EXPECT_EQ(db.get_by_id("integer_net_profit")->net_profit, 7.0);
}

TEST_F(ReportDbTest, UnmappableNewestRowHidesNothingButItself) {
  db_.insert(make_entry("older", "2024-05-01T10:00:00+00:00"));
  db_.insert(make_entry("newest", "2024-05-02T10:00:00+00:00"));
  exec("UPDATE reports SET tags = NULL WHERE id = 'newest'");
  // The latest run is picked before it is mapped, so an unreadable newest row gives no answer and
  // not the next older run. The listing maps NULL tags to an empty list and shows both.
  EXPECT_EQ(db_.get_latest(), std::nullopt);
  EXPECT_EQ(ids(db_.list(10, {})), (std::vector<std::string>{"newest", "older"}));
}

// A page of the file overwritten (a disk fault, a copy cut short): every
// query that reaches the rows on it fails with SQLite's message instead of
// answering with the rows it read before, and so does an insert that must
// write there.
TEST_F(ReportDbTest, ADamagedPageFailsTheQueriesThatReachIt) {
  std::vector<ReportEntry> runs;
  // 3000 rows spread the table over many leaf pages, so that damage to one leaves others readable.
  // The zero-padded ids and times sort as text in the order of i; run 2999 gets 00:49:59.
  for (int i = 0; i < 3000; ++i) {
    ReportEntry e = make_entry(fmt::format("run{:04}", i),
                               fmt::format("2024-06-01T{:02}:{:02}:{:02}+00:00", i / 3600, i / 60 % 60, i % 60));
    // Set file, notes and tag are the same on every run, so each search below matches all rows and
    // cannot miss the damaged page.
    e.set_file_original = "/s/TrendRider.set";
    e.notes = "checked";
    e.tags = {"t"};
    runs.push_back(e);
  }
  // insert_all closes its connection on return, which the page overwriting below requires.
  insert_all(db_, runs);
  // A fresh table numbers its rows from 1 in insertion order.
  const std::string on_page = runs.at(static_cast<size_t>(
      testing::damage_reports_page(db_path(), testing::ReportsLeaf::middle) - 1)).id;
  ReportFilters symbol, expert;
  symbol.symbol = "EURUSD";
  expert.expert = "Trend";
  // The limit of 5000 is above the 3000 rows, so no query can stop early before it comes to the
  // damaged page. get_by_id gets the id of a row that was on that page, and list_purgeable(0)
  // keeps no run back, so it has to read them all.
  const std::pair<const char*, std::function<void()>> queries[] = {
      {"list", [&] { db_.list(5000, {}); }},
      {"list by symbol", [&] { db_.list(5000, symbol); }},
      {"list by expert", [&] { db_.list(5000, expert); }},
      {"get_sorted_by", [&] { db_.get_sorted_by("net_profit", false, 5000, {}); }},
      {"get_comparable", [&] { db_.get_comparable("TrendRider", "EURUSD", "M5", std::nullopt, 5000); }},
      {"search_by_tags", [&] { db_.search_by_tags({"t"}, 5000); }},
      {"search_by_notes", [&] { db_.search_by_notes("checked", 5000); }},
      {"search_by_set_file", [&] { db_.search_by_set_file("TrendRider", 5000); }},
      {"search_by_date_range", [&] { db_.search_by_date_range("2024.01.01", {}, {}, {}, 5000); }},
      {"get_by_id", [&] { db_.get_by_id(on_page); }},
      {"list_purgeable", [&] { db_.list_purgeable(0); }},
      {"list_run_folders", [&] { db_.list_run_folders(); }},
      {"get_stats", [&] { db_.get_stats({}); }},
  };
  // The name goes into the failure text, because the expected message is the same for all the
  // queries.
  for (const auto& [name, query] : queries) EXPECT_EQ(message(query), "database disk image is malformed") << name;
  // Rows the queries do not reach still read.
  EXPECT_EQ(db_.get_by_id("run2999")->id, "run2999");
  // The newest run sits at the other end of the table from the middle leaf, so looking it up does
  // not touch the junk.
  EXPECT_EQ(db_.get_latest()->id, "run2999");

  // A new row gets the largest rowid and so belongs on the last leaf. Damage in the middle alone
  // would not stop the insert, hence a second page is overwritten.
  testing::damage_reports_page(db_path(), testing::ReportsLeaf::last);
  EXPECT_EQ(message([&] { db_.insert(make_entry("late", "2024-06-02T00:00:00+00:00")); }),
            "database disk image is malformed");
}

// Adds six runs whose values sit just on or beside the limits the tests use. Tests derived from it
// depend on these exact rows, so a changed value here moves expected lists and counts in several
// of them.
class ReportListTest : public ReportDbTest {
 protected:
  void SetUp() override {
    ReportDbTest::SetUp();
    // Newest first: r6 .. r1.
    auto add = [&](const char* id, const char* created, const char* expert, const char* symbol, const char* tf,
                   std::optional<double> profit, std::optional<double> dd, std::optional<std::string> verdict) {
      ReportEntry e = make_entry(id, created, expert, symbol, tf);
      // Overwrites the builder's default metrics even when the argument is empty; otherwise r3
      // would keep a profit of 250.5 and not stand for a run without metrics.
      e.net_profit = profit;
      e.max_dd_pct = dd;
      e.verdict = std::move(verdict);
      db_.insert(e);
    };
    // The near misses are deliberate. r3 has no profit or drawdown, and r4 has a lower-case symbol
    // and one extra letter in the expert name. r5 starts exactly at midnight. r6 has a profit of
    // 99.99, just under 100, and the verdict "Pass" with a capital.
    add("r1", "2024-05-01T09:00:00+00:00", "TrendRider", "EURUSD", "M5", 150.0, 10.0, "pass");
    add("r2", "2024-05-02T09:00:00+00:00", "GridMaster", "GBPUSD", "H1", 50.0, 30.0, "fail");
    add("r3", "2024-05-03T09:00:00+00:00", "trendrider_v2", "EURUSD", "H1", std::nullopt, std::nullopt, "pass");
    add("r4", "2024-05-04T09:00:00+00:00", "TrendXRider", "eurusd", "M5", 300.0, 25.0, std::nullopt);
    add("r5", "2024-05-05T00:00:00+00:00", "Scalper", "EURUSD", "M5", 100.0, 5.0, "marginal");
    add("r6", "2024-05-05T23:59:59.5+00:00", "Scalper", "USDJPY", "M1", 99.99, 100.0, "Pass");
  }
};

TEST_F(ReportListTest, FiltersAndNewestFirstOrder) {
  struct Case {
    const char* name;
    ReportFilters filters;
    std::uint64_t limit;
    std::vector<std::string> expected;
  };
  // Builds a filter set in one expression, so that a case in the table names only the fields it
  // sets.
  auto f = [](auto setter) {
    ReportFilters r;
    setter(r);
    return r;
  };
  // Both number limits are inclusive: min_profit 100 keeps r5 at exactly 100 and drops r6 at
  // 99.99, and max_dd 25 keeps r4 at exactly 25. Times compare as text, and a shorter text sorts
  // before a longer one that begins with it, so "2024-05-05" lies before r5's midnight and
  // includes it. The huge limits check that neither the limit nor four times the limit wraps
  // around to a small or negative number.
  const Case cases[] = {
      {"no filter", {}, 50, {"r6", "r5", "r4", "r3", "r2", "r1"}},
      {"limit", {}, 2, {"r6", "r5"}},
      {"limit 0", {}, 0, {}},
      {"limit beyond SQLite's integers", {}, std::numeric_limits<std::uint64_t>::max(),
       {"r6", "r5", "r4", "r3", "r2", "r1"}},
      {"expert part, ASCII case ignored", f([](auto& r) { r.expert = "RIDER"; }), 50, {"r4", "r3", "r1"}},
      {"underscore is any one character", f([](auto& r) { r.expert = "Trend_Rider"; }), 50, {"r4"}},
      {"percent is any run", f([](auto& r) { r.expert = "T%R%D"; }), 50, {"r4", "r3", "r1"}},
      {"symbol exact", f([](auto& r) { r.symbol = "EURUSD"; }), 50, {"r5", "r3", "r1"}},
      {"timeframe exact", f([](auto& r) { r.timeframe = "H1"; }), 50, {"r3", "r2"}},
      {"verdict exact", f([](auto& r) { r.verdict = "pass"; }), 50, {"r3", "r1"}},
      {"after a bare date takes that day", f([](auto& r) { r.after = "2024-05-05"; }), 50, {"r6", "r5"}},
      {"after is inclusive", f([](auto& r) { r.after = "2024-05-04T09:00:00+00:00"; }), 50, {"r6", "r5", "r4"}},
      {"min_profit, none counts as lowest", f([](auto& r) { r.min_profit = 100.0; }), 50, {"r5", "r4", "r1"}},
      {"min_profit lowest keeps runs without profit",
       f([](auto& r) { r.min_profit = std::numeric_limits<double>::lowest(); }), 50,
       {"r6", "r5", "r4", "r3", "r2", "r1"}},
      {"max_dd, none counts as 100", f([](auto& r) { r.max_dd = 25.0; }), 50, {"r5", "r4", "r1"}},
      {"max_dd 100 keeps runs without one", f([](auto& r) { r.max_dd = 100.0; }), 50,
       {"r6", "r5", "r4", "r3", "r2", "r1"}},
      // Only the newest 4 x limit rows are examined: r6..r3, of which r5 and r4 pass.
      {"number filter window", f([](auto& r) { r.min_profit = 100.0; }), 1, {"r5"}},
      {"number filter window cuts older matches", f([](auto& r) { r.min_profit = 150.0; }), 1, {"r4"}},
      {"number filter window misses", f([](auto& r) { r.min_profit = 150.0; r.after = "2024-05-05"; }), 1, {}},
      {"huge limit with a number filter", f([](auto& r) { r.max_dd = 30.0; }),
       std::numeric_limits<std::uint64_t>::max() / 2, {"r5", "r4", "r2", "r1"}},
      {"filters combine", f([](auto& r) { r.expert = "rider"; r.timeframe = "M5"; r.min_profit = 200.0; }), 50,
       {"r4"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(db_.list(c.limit, c.filters)), c.expected) << c.name;
}

TEST_F(ReportListTest, NumberFilterReadsAtMostFourTimesTheLimit) {
  // 3 newest of 20 reach 100, older ones also do: with limit 5 only 20 rows are read.
  ReportDb db(path_join(dir(), "window.db"));
  db.init();
  std::vector<ReportEntry> all;
  for (int i = 0; i < 30; ++i) {
    ReportEntry e = make_entry(fmt::format("w{:02}", i), fmt::format("2024-06-01T10:00:{:02}+00:00", i));
    // Eight runs reach 100: w27 to w29 and w00 to w04. Limit 5 allows 20 rows, w29 down to w10, so
    // the older five are not read and the answer stays at three although five were asked for.
    e.net_profit = (i >= 27 || i < 5) ? 500.0 : 1.0;
    all.push_back(e);
  }
  insert_all(db, all);
  ReportFilters f;
  f.min_profit = 100.0;
  EXPECT_EQ(ids(db.list(5, f)), (std::vector<std::string>{"w29", "w28", "w27"}));
}

// A symbol that most runs share is listed by walking the time index; a rare
// one through its own index. Both give the same newest-first answer.
TEST_F(ReportDbTest, SymbolFilterAnswersAlikeForCommonAndRareSymbols) {
  std::vector<ReportEntry> runs;
  for (int i = 0; i < 3000; ++i) {
    // Puts XAUUSD on 30 of the 3000 runs, so limit 50 is more than the rare symbol can fill and
    // far less than the common one has.
    const char* symbol = i % 100 == 7 ? "XAUUSD" : "EURUSD";
    ReportEntry e = make_entry(fmt::format("s{:04}", i), fmt::format("2024-08-01T{:02}:{:02}:{:02}+00:00", i / 3600,
                                                                     i / 60 % 60, i % 60),
                               "TrendRider", symbol, i % 3 ? "M5" : "H1");
    // The six passes fall on multiples of 500, which are all EURUSD. XAUUSD with "pass" therefore
    // has to give an empty list at each limit.
    e.verdict = i % 500 == 0 ? std::optional<std::string>("pass") : std::nullopt;
    runs.push_back(e);
  }
  insert_all(db_, runs);
  // Works out the answer from the vector alone. Times rise with the index, so going down from 2999
  // is newest first. A null verdict means no filter and is tested before the comparison, which
  // must not see a null pointer.
  auto expected = [&](const std::string& symbol, const char* verdict, std::uint64_t limit) {
    std::vector<std::string> out;
    for (int i = 2999; i >= 0 && out.size() < limit; --i)
      if (runs[i].symbol == symbol && (!verdict || runs[i].verdict == verdict)) out.push_back(runs[i].id);
    return out;
  };
  for (const char* symbol : {"EURUSD", "XAUUSD"}) {
    // The cast gives both items of the list one type; a bare nullptr beside a string literal would
    // not compile here.
    for (const char* verdict : {static_cast<const char*>(nullptr), "pass"}) {
      for (std::uint64_t limit : {1u, 50u, 5000u}) {
        SCOPED_TRACE(fmt::format("{} {} {}", symbol, verdict ? verdict : "-", limit));
        ReportFilters f;
        f.symbol = symbol;
        if (verdict) f.verdict = verdict;
        EXPECT_EQ(ids(db_.list(limit, f)), expected(symbol, verdict, limit));
      }
    }
  }
}

// The plain newest-first scan that every listing must answer like: the
// text filters, then the number filter over at most fetch rows that pass
// them. Expert names in these tests hold no LIKE wildcard and one case.
std::vector<std::string> plain_scan(const std::vector<ReportEntry>& runs, const ReportFilters& f, std::uint64_t limit) {
  // Only min_profit widens the window here. A max_dd filter is not modelled, so a case that uses
  // one cannot be checked against this scan.
  const std::uint64_t fetch = f.min_profit ? limit * 4 : limit;
  std::vector<std::string> out;
  std::uint64_t passed = 0;
  // Ends at the first of three limits: no runs left, the window used up, or enough results. With
  // min_profit, limit 1 and a window of 4, it can end with nothing although an older run would
  // match.
  for (auto it = runs.rbegin(); it != runs.rend() && passed < fetch && out.size() < limit; ++it) {
    const ReportEntry& e = *it;
    if ((f.symbol && e.symbol != *f.symbol) || (f.verdict && e.verdict != f.verdict) ||
        (f.timeframe && e.timeframe != *f.timeframe) || (f.expert && e.expert.find(*f.expert) == std::string::npos) ||
        (f.after && e.created_at < *f.after))
      continue;
    // Counted after the text filters and before the profit test: rows of another symbol use up
    // none of the window, rows with too little profit do.
    ++passed;
    // Reads the profit without checking that there is one, so runs passed in together with a
    // min_profit filter must all have it.
    if (!f.min_profit || *e.net_profit >= *f.min_profit) out.push_back(e.id);
  }
  return out;
}

ReportFilters with_symbol(const char* symbol, const std::function<void(ReportFilters&)>& set = {}) {
  ReportFilters f;
  f.symbol = symbol;
  // The default argument is an empty function, and calling that would throw.
  if (set) set(f);
  return f;
}

// Runs registered one second apart, oldest first.
std::string second(int i) { return fmt::format("2024-08-01T{:02}:{:02}:{:02}+00:00", i / 3600, i / 60 % 60, i % 60); }

// Symbol listings walk the newest runs along the time index first and hand
// over to SQLite's own plan when that stops paying; whichever way a listing
// goes, it answers as the plain newest-first scan does. The runs mix a common
// symbol, one on 6% of them, one found only among the oldest runs, and other
// filters that match often, rarely or never.
TEST_F(ReportDbTest, SymbolListingsAnswerAsAPlainNewestFirstScan) {
  std::vector<ReportEntry> runs;
  for (int i = 0; i < 4000; ++i) {
    // The first condition wins, so US30 is on 250 of the 4000 runs. XAUUSD gets 93 runs, all below
    // index 300, so a walk from the newest end meets none of them for the first 3700 runs.
    const char* symbol = i % 16 == 3 ? "US30" : i < 300 && i % 3 == 0 ? "XAUUSD" : "EURUSD";
    // The periods 211 and 199 share no factor with 16, so the rare values do meet US30, but
    // seldom: Sentinel twice, at 211 and 3587, and W1 once, at 995.
    ReportEntry e = make_entry(fmt::format("s{:04}", i), second(i), i % 211 == 0 ? "Sentinel" : "TrendRider", symbol,
                               i % 199 == 0 ? "W1" : "M5");
    if (i % 97 == 0) e.verdict = "pass";
    // Profits cycle from -40 to 80. For EURUSD with min_profit 70 and limit 1, the four newest
    // runs have 40, 30, 20 and 10, so the right answer is an empty list even though run 3990 has
    // 80.
    e.net_profit = i % 13 * 10.0 - 40.0;
    runs.push_back(e);
  }
  insert_all(db_, runs);
  const std::pair<const char*, ReportFilters> cases[] = {
      {"common symbol", with_symbol("EURUSD")},
      {"symbol on 6%", with_symbol("US30")},
      {"symbol only among the oldest runs", with_symbol("XAUUSD")},
      {"common symbol, rare verdict", with_symbol("EURUSD", [](auto& f) { f.verdict = "pass"; })},
      {"symbol on 6%, rare verdict", with_symbol("US30", [](auto& f) { f.verdict = "pass"; })},
      {"symbol on 6%, rare expert", with_symbol("US30", [](auto& f) { f.expert = "Sentinel"; })},
      {"symbol on 6%, rare timeframe", with_symbol("US30", [](auto& f) { f.timeframe = "W1"; })},
      {"symbol on 6%, verdict matching none", with_symbol("US30", [](auto& f) { f.verdict = "great"; })},
      {"symbol on 6%, recent runs", with_symbol("US30", [](auto& f) { f.after = "2024-08-01T01:00:00"; })},
      {"common symbol, min_profit", with_symbol("EURUSD", [](auto& f) { f.min_profit = 70.0; })},
      {"symbol on 6%, min_profit and a rare verdict",
       with_symbol("US30", [](auto& f) { f.min_profit = 0.0; f.verdict = "pass"; })},
  };
  // The limits go from a single row to more than the table holds, so a listing may end early, part
  // way or only at the oldest run.
  for (const auto& [name, f] : cases)
    for (std::uint64_t limit : {1u, 5u, 30u, 500u, 5000u})
      EXPECT_EQ(ids(db_.list(limit, f)), plain_scan(runs, f, limit)) << name << ", limit " << limit;
}

// One symbol on every run: the walk goes on past its first look when the
// matches come steadily, and hands over when they stop (verdicts given only
// to the latest runs) or thin out, answering as the plain scan does each time.
TEST_F(ReportDbTest, SymbolListingsGoOnOrHandOverAsTheMatchesCome) {
  std::vector<ReportEntry> runs;
  for (int i = 0; i < 12000; ++i) {
    // H1 is on 75 of the latest 1500 runs, one in 20, and on 175 of the 10500 before them, one in
    // 60. Limit 60 is filled in the dense part, 100 needs 25 more from the sparse part, and 400 is
    // more than the 250 there are.
    const bool thinning = i >= 10500 ? i % 20 == 0 : i % 60 == 0;
    ReportEntry e = make_entry(fmt::format("m{:05}", i), second(i), i % 40 == 0 ? "Steady" : "TrendRider", "EURUSD",
                               thinning ? "H1" : "M5");
    // Gives 20 passes, all among the latest 200 runs. Limit 10 is met there, while 50 and above
    // have to search all the older runs and find no more.
    if (i >= 11800 && i % 10 == 0) e.verdict = "pass";
    e.net_profit = i % 7 * 10.0;
    runs.push_back(e);
  }
  insert_all(db_, runs);
  const std::pair<const char*, ReportFilters> cases[] = {
      {"steady matches", with_symbol("EURUSD", [](auto& f) { f.expert = "Steady"; })},
      {"steady matches and min_profit",
       with_symbol("EURUSD", [](auto& f) { f.expert = "Steady"; f.min_profit = 30.0; })},
      {"matches only among the latest runs", with_symbol("EURUSD", [](auto& f) { f.verdict = "pass"; })},
      {"matches thinning out", with_symbol("EURUSD", [](auto& f) { f.timeframe = "H1"; })},
  };
  // Expert "Steady" is on 300 runs, so its limits up to 250 are filled and 400 is not; the limits
  // thus cover both endings for the steady case too.
  for (const auto& [name, f] : cases)
    for (std::uint64_t limit : {10u, 50u, 60u, 100u, 250u, 400u})
      EXPECT_EQ(ids(db_.list(limit, f)), plain_scan(runs, f, limit)) << name << ", limit " << limit;
}

TEST_F(ReportListTest, SortedByColumn) {
  // r3 has no profit and is left out of the ranking altogether, not placed last, which is why five
  // of the six runs come back.
  EXPECT_EQ(ids(db_.get_sorted_by("net_profit", false, 50, {})),
            (std::vector<std::string>{"r4", "r1", "r5", "r6", "r2"}));
  EXPECT_EQ(ids(db_.get_sorted_by("net_profit", true, 2, {})), (std::vector<std::string>{"r2", "r6"}));
  EXPECT_EQ(db_.get_sorted_by("created_at", true, 50, {}).size(), 6u);
  ReportFilters f;
  f.symbol = "EURUSD";
  f.after = "2099";  // not honoured by the ranking
  f.min_profit = 1e9;
  // The symbol does narrow the ranking: r1, r3 and r5 are EURUSD, and r3 drops out for having no
  // drawdown. If after or min_profit counted, the list would be empty.
  EXPECT_EQ(ids(db_.get_sorted_by("max_dd_pct", true, 50, f)), (std::vector<std::string>{"r5", "r1"}));
  // Adds a seventh run that lacks only the Sharpe ratio. It is missing from the ranking by that
  // column, which stays at 6, and present in the one by recovery factor, which gives 7.
  db_.insert([] {
    ReportEntry e = make_entry("no_sharpe", "2024-05-06T00:00:00+00:00");
    e.sharpe_ratio = std::nullopt;
    return e;
  }());
  EXPECT_EQ(db_.get_sorted_by("sharpe_ratio", false, 50, {}).size(), 6u);
  EXPECT_EQ(db_.get_sorted_by("recovery_factor", false, std::numeric_limits<std::uint64_t>::max(), {}).size(), 7u);
  // Column names must match exactly: a different case is refused, and so is "id", although the
  // table has that column.
  for (const char* bad : {"Net_Profit", "id", "net_profit; DROP TABLE reports", ""}) {
    try {
      db_.get_sorted_by(bad, true, 5, {});
      // Reached only if no error was thrown, which would otherwise pass unnoticed.
      ADD_FAILURE() << bad;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Invalid sort column: ") + bad);
    }
  }
  // Six runs from the fixture plus one: the refused names, the one holding a DROP TABLE among
  // them, left the table as it was.
  EXPECT_EQ(db_.count(), 7u);
}

TEST_F(ReportListTest, Comparable) {
  // Expert, symbol and timeframe must all match; r6 has the same expert but another symbol and
  // timeframe.
  EXPECT_EQ(ids(db_.get_comparable("Scalper", "EURUSD", "M5", std::nullopt, 50)), (std::vector<std::string>{"r5"}));
  EXPECT_EQ(ids(db_.get_comparable("Scalper", "EURUSD", "M5", std::string("r5"), 50)),
            (std::vector<std::string>{}));
  // An empty id to leave out matches no run, so it has the same effect as giving none.
  EXPECT_EQ(ids(db_.get_comparable("Scalper", "EURUSD", "M5", std::string(""), 50)),
            (std::vector<std::string>{"r5"}));
  db_.insert(make_entry("r7", "2024-05-07T00:00:00+00:00", "Scalper", "EURUSD", "M5"));
  EXPECT_EQ(ids(db_.get_comparable("Scalper", "EURUSD", "M5", std::string("r5"), 50)),
            (std::vector<std::string>{"r7"}));
  // Unlike the expert filter of list, this comparison is exact and heeds case.
  EXPECT_EQ(ids(db_.get_comparable("scalper", "EURUSD", "M5", std::nullopt, 50)), (std::vector<std::string>{}));
}

TEST_F(ReportListTest, SearchesByTagsNotesSetFileAndDates) {
  // The arguments left empty keep their columns, so the verdicts given by the fixture stay in
  // place.
  db_.annotate("r1", "it's \"quoted\" 100%", std::vector<std::string>{"Alphabet", "beta"}, std::nullopt);
  db_.annotate("r2", "plain", std::vector<std::string>{"gamma"}, std::nullopt);
  db_.annotate("r3", std::nullopt, std::vector<std::string>{"say \"hi\""}, std::nullopt);
  exec("UPDATE reports SET tags = NULL WHERE id = 'r6'");

  using V = std::vector<std::string>;
  EXPECT_EQ(ids(db_.search_by_tags({"alpha"}, 50)), V{"r1"});
  // One matching tag is enough, and the result follows the time of the runs, not the order of the
  // tags.
  EXPECT_EQ(ids(db_.search_by_tags({"gamma", "BETA"}, 50)), (V{"r2", "r1"}));
  // No tags at all means no filter, so even r6 with its NULL tags is listed.
  EXPECT_EQ(ids(db_.search_by_tags({}, 2)), (V{"r6", "r5"}));
  // An empty tag is a filter that any tag text satisfies, including "[]", but NULL does not. That
  // is the one difference from the search without tags, and it drops r6.
  EXPECT_EQ(ids(db_.search_by_tags({""}, 50)), (V{"r5", "r4", "r3", "r2", "r1"}));
  EXPECT_EQ(ids(db_.search_by_tags({"say \"hi\""}, 50)), V{});  // stored escaped
  EXPECT_EQ(ids(db_.search_by_tags({"' OR 1=1 --"}, 50)), V{});

  EXPECT_EQ(ids(db_.search_by_notes("'", 50)), V{"r1"});
  // The same holds for notes: an empty text finds the runs that have notes and skips those where
  // they are NULL.
  EXPECT_EQ(ids(db_.search_by_notes("", 50)), (V{"r2", "r1"}));
  EXPECT_EQ(ids(db_.search_by_notes("PLAIN", 50)), V{"r2"});
  EXPECT_EQ(ids(db_.search_by_notes("x') OR ('1'='1", 50)), V{});

  ReportEntry s1 = make_entry("s1", "2024-06-01T00:00:00+00:00");
  // s1 has the name only in the original path and s2 only in the snapshot path, so finding both
  // shows that either column counts and that case is ignored.
  s1.set_file_original = "/sets/Trend_A.set";
  ReportEntry s2 = make_entry("s2", "2024-06-02T00:00:00+00:00");
  s2.set_snapshot_path = "/data/reports/s2/trend_a.set";
  db_.insert(s1);
  db_.insert(s2);
  EXPECT_EQ(ids(db_.search_by_set_file("trend_a", 50)), (V{"s2", "s1"}));
  EXPECT_EQ(ids(db_.search_by_set_file("trend_a", 1)), V{"s2"});

  ReportEntry d = make_entry("d", "2024-06-03T00:00:00+00:00");
  d.from_date = "2023.02.01";
  d.to_date = "2023.06.30";
  db_.insert(d);
  // The first two bounds apply to the start of the tested period and the last two to its end. An
  // empty bound is open, and bounds are inclusive: run d is found with both pairs set to its own
  // dates.
  auto range = [&](std::optional<std::string> a, std::optional<std::string> b, std::optional<std::string> c,
                   std::optional<std::string> e) { return ids(db_.search_by_date_range(a, b, c, e, 50)); };
  EXPECT_EQ(range("2024.01.01", {}, {}, {}).size(), 8u);
  EXPECT_EQ(range({}, "2023.12.31", {}, {}), V{"d"});
  EXPECT_EQ(range("2023.02.01", "2023.02.01", "2023.06.30", "2023.06.30"), V{"d"});
  EXPECT_EQ(range({}, {}, "2023.07.01", "2023.12.31"), V{});
  // A hyphen sorts below the dot: this bound keeps the 2023 run only, where
  // "2024.12.31" would keep every run.
  EXPECT_EQ(range({}, "2024-12-31", {}, {}), V{"d"});
  EXPECT_EQ(range({}, "2024.12.31", {}, {}).size(), 9u);
  EXPECT_EQ(range({}, {}, {}, {}).size(), 9u);
}

TEST_F(ReportListTest, AnnotateDeleteAndPurge) {
  // An empty optional leaves the column alone, so the verdict "pass" must still be there
  // afterwards.
  EXPECT_TRUE(db_.annotate("r1", std::string("n"), std::nullopt, std::nullopt));
  auto r1 = db_.get_by_id("r1");
  EXPECT_EQ(r1->notes, "n");
  EXPECT_EQ(r1->verdict, "pass");
  // An empty list and an empty text are values, not "leave alone": they are stored and replace
  // what was there.
  EXPECT_TRUE(db_.annotate("r1", std::nullopt, std::vector<std::string>{}, std::string("")));
  r1 = db_.get_by_id("r1");
  EXPECT_EQ(r1->notes, "n");
  EXPECT_EQ(r1->verdict, "");
  EXPECT_EQ(column_text("SELECT tags FROM reports WHERE id = 'r1'"), "[]");
  // With nothing to change the answer is false even for an existing id, so false does not by
  // itself mean that the run is missing.
  EXPECT_FALSE(db_.annotate("r1", std::nullopt, std::nullopt, std::nullopt));
  EXPECT_FALSE(db_.annotate("missing", std::string("n"), std::nullopt, std::nullopt));

  // Hands back the folder of the deleted run. On the second call the row is gone and there is no
  // folder to return.
  EXPECT_EQ(db_.delete_entry("r2"), "/data/reports/r2");
  EXPECT_EQ(db_.delete_entry("r2"), std::nullopt);
  exec("UPDATE reports SET report_dir = x'41' WHERE id = 'r3'");
  EXPECT_EQ(db_.delete_entry("r3"), std::nullopt);  // the folder is unknown, the row still goes
  EXPECT_EQ(db_.count(), 4u);

  db_.annotate("r4", std::nullopt, std::nullopt, std::nullopt);
  exec("UPDATE reports SET charts_dir = '/charts/r5' WHERE id = 'r5'");
  // The number is how many of the newest runs to keep, and the rest come oldest first. Four runs
  // are left here, so 0 gives all of them, 3 gives r1 only, and 4 or more gives none.
  EXPECT_EQ(db_.list_purgeable(0),
            (std::vector<PurgeCandidate>{{"r1", "/data/reports/r1", std::nullopt},
                                         {"r4", "/data/reports/r4", std::nullopt},
                                         {"r5", "/data/reports/r5", "/charts/r5"},
                                         {"r6", "/data/reports/r6", std::nullopt}}));
  EXPECT_EQ(db_.list_purgeable(3), (std::vector<PurgeCandidate>{{"r1", "/data/reports/r1", std::nullopt}}));
  EXPECT_TRUE(db_.list_purgeable(4).empty());
  EXPECT_TRUE(db_.list_purgeable(std::numeric_limits<std::uint64_t>::max()).empty());
}

TEST_F(ReportListTest, Stats) {
  ReportStats all = db_.get_stats({});
  // r3 counts in the total but not in the averages, which divide by the five runs that have a
  // value: 699.99 / 5 for the profit and 170 / 5 = 34 for the drawdown.
  EXPECT_EQ(all.total_count, 6);
  EXPECT_EQ(all.profitable_count, 5);
  EXPECT_EQ(all.pass_verdict_count, 2);  // "Pass" is not "pass"
  EXPECT_EQ(all.fail_verdict_count, 1);
  EXPECT_EQ(all.marginal_verdict_count, 1);
  EXPECT_DOUBLE_EQ(*all.avg_net_profit, (150.0 + 50.0 + 300.0 + 100.0 + 99.99) / 5);
  EXPECT_DOUBLE_EQ(*all.avg_max_dd_pct, (10.0 + 30.0 + 25.0 + 5.0 + 100.0) / 5);

  ReportFilters f;
  f.expert = "rider";
  f.min_profit = 1e9;  // not honoured by the statistics
  ReportStats some = db_.get_stats(f);
  // "rider" finds r1, r3 and r4; r3 has no profit and so is not counted as profitable.
  EXPECT_EQ(some.total_count, 3);
  EXPECT_EQ(some.profitable_count, 2);

  f.symbol = "nothing";
  ReportStats none = db_.get_stats(f);
  // When no run matches, the result is the same as a fresh ReportStats, not an error.
  EXPECT_EQ(none, ReportStats{});
}

// The answers when the file is not what it should be.
TEST_F(ReportDbTest, FailuresCarrySqliteAndSystemMessages) {
  std::string junk = path_join(dir(), "junk.db");
  std::string text(4096, 'x');
  write_file(junk, text);
  ReportDb bad(junk);
  EXPECT_EQ(message([&] { bad.init(); }), "file is not a database");
  // The failed init must leave a foreign file byte for byte as it was.
  EXPECT_EQ(read_file(junk), text);
  EXPECT_EQ(message([&] { bad.count(); }), "file is not a database");
  EXPECT_EQ(message([&] { bad.list(5, {}); }), "file is not a database");
  // The column name is invalid too, but the file is opened first, so its error is the one
  // reported.
  EXPECT_EQ(message([&] { bad.get_sorted_by("bogus", true, 5, {}); }), "file is not a database");
  EXPECT_EQ(message([&] { bad.insert(make_entry("x", "t")); }), "file is not a database");

  // init is not called on this handle, so the table is missing; the other operations do not create
  // it on their own.
  ReportDb no_table(path_join(dir(), "empty.db"));
  EXPECT_EQ(message([&] { no_table.count(); }), "no such table: reports");
  EXPECT_EQ(message([&] { no_table.get_by_id("x"); }), "no such table: reports");
  EXPECT_EQ(message([&] { no_table.delete_entry("x"); }), "no such table: reports");

  write_file(path_join(dir(), "plainfile"), "x");
  // The two paths fail at different points. In the first, a folder would have to be made below a
  // regular file; in the second, the regular file stands where the parent folder itself should be.
  ReportDb under_file(path_join(dir(), "plainfile/sub/reports.db"));
  EXPECT_EQ(message([&] { under_file.init(); }), "Not a directory (os error 20)");
  ReportDb file_as_folder(path_join(dir(), "plainfile/reports.db"));
  EXPECT_EQ(message([&] { file_as_folder.init(); }), "File exists (os error 17)");

  // The parent folder exists, so creating folders succeeds and the error comes from SQLite when it
  // opens the path.
  ReportDb folder_as_file(dir());
  EXPECT_EQ(message([&] { folder_as_file.init(); }), "unable to open database file");
}

TEST_F(ReportDbTest, BareFileNameCreatesNoFolder) {
  std::string cwd = current_dir();
  // The working directory belongs to the whole process. It is set back at the end because TearDown
  // removes this folder and later tests would be left in a deleted one.
  ASSERT_EQ(::chdir(dir().c_str()), 0);
  ReportDb("bare.db").init();
  EXPECT_TRUE(is_regular_file(path_join(dir(), "bare.db")));
  ASSERT_EQ(::chdir(cwd.c_str()), 0);
}

// Writers wait for each other within the busy timeout: concurrent inserts,
// each through its own connection as the pipeline and sessions do, lose
// nothing and report nothing.
TEST_F(ReportDbTest, ConcurrentInsertsFromManyConnectionsLoseNoRow) {
  // Neither the folder nor the file exists yet, so the threads also compete in creating the
  // folder, the schema and the journal mode.
  ReportDb fresh(path_join(dir(), "concurrent/reports.db"));
  constexpr int kThreads = 8;
  constexpr int kPerThread = 60;
  std::atomic<int> failures{0};
  std::string first_failure;
  std::mutex m;
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop changes it while the threads run; the rest is shared and
    // outlives them, since they are joined below.
    threads.emplace_back([&, t] {
      // Start together, so that they meet the new file at the same moment.
      ready++;
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int i = 0; i < kPerThread; ++i) {
        try {
          ReportDb db(fresh.path());  // a new handle per registration, as the callers make it
          db.init();
          // Thread and counter make the id unique. Two equal ids would replace each other and look
          // like a lost row.
          db.insert(make_entry(fmt::format("t{}_{}", t, i), fmt::format("2024-07-01T00:{:02}:{:02}+00:00", t, i)));
          // Mixes reads in with the writes, so a listing has to get along with writers too.
          if (i % 10 == 0) db.list(5, {});
        } catch (const Error& e) {
          std::lock_guard lock(m);
          // Only the first message is kept; the lock guards the string, which the atomic counter
          // alone would not.
          if (failures++ == 0) first_failure = e.what();
        }
      }
    });
  }
  // After the joins no thread writes first_failure any more, so it can be read without the lock.
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0) << first_failure;
  EXPECT_EQ(fresh.count(), static_cast<std::uint64_t>(kThreads * kPerThread));
}

// The same across processes (several servers on one data folder), where
// SQLite's file locks rather than its in-process bookkeeping do the waiting.
TEST_F(ReportDbTest, ConcurrentInsertsFromManyProcessesLoseNoRow) {
  // The parent opens no connection through this handle before the forks. The children take only
  // its path and open their own, since an SQLite connection must not be carried across a fork.
  ReportDb shared(path_join(dir(), "processes/reports.db"));
  constexpr int kProcesses = 4;
  constexpr int kPerProcess = 60;
  // The children start together, when the parent closes the pipe, so that
  // they meet the new file at the same moment.
  int start[2];
  ASSERT_EQ(::pipe(start), 0);
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(start[1]);
      char c;
      // Nothing is ever written to the pipe. read blocks until every copy of the write end is
      // closed, the parent's and those the children inherited, which is why a child closes its own
      // copy first.
      while (::read(start[0], &c, 1) > 0) {
      }
      // Becomes the exit status, held to 100 because only eight bits reach the parent and 256
      // would read as 0. The child leaves through _exit, as returning would run the fixture's
      // TearDown and delete the folder the others are still using.
      int failures = 0;
      for (int i = 0; i < kPerProcess; ++i) {
        try {
          ReportDb db(shared.path());
          db.init();
          db.insert(make_entry(fmt::format("p{}_{}", p, i), fmt::format("2024-07-01T01:{:02}:{:02}+00:00", p, i)));
        } catch (const Error& e) {
          // A failed expectation in a child would not reach the parent's test result, so the first
          // message goes to stderr and the count to the exit status.
          if (failures++ == 0) fmt::print(stderr, "process {}: {}\n", p, e.what());
        }
      }
      ::_exit(failures > 100 ? 100 : failures);
    }
    children.push_back(pid);
  }
  ::close(start[0]);
  ::close(start[1]);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A child killed by a signal has no meaningful exit status, so a normal exit is checked first.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "failed inserts in one process";
  }
  // 4 processes with 60 runs each make 240 rows; a smaller count means an insert reported success
  // without its row being kept.
  EXPECT_EQ(shared.count(), static_cast<std::uint64_t>(kProcesses * kPerProcess));
}

}  // namespace
}  // namespace pellonex
