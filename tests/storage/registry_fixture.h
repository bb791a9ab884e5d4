// Shared by the report database and report tool tests: a temporary folder
// that PELLOX_HOME points at for the test's duration, and entry builders.
#pragma once

#include "models/report_entry.h"
#include "storage/report_db.h"
#include "storage/sqlite.h"
#include "support/fs.h"
#include "support/paths.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace pellonex::testing {

class TempHome : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = temp_root() + "/pellonex-registry-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    if (const char* old = std::getenv("PELLOX_HOME")) saved_home_ = old;
    set_home(dir_);
  }
  void TearDown() override {
    if (saved_home_)
      ::setenv("PELLOX_HOME", saved_home_->c_str(), 1);
    else
      ::unsetenv("PELLOX_HOME");
    remove_all(dir_);
  }

  static void set_home(const std::string& home) { ::setenv("PELLOX_HOME", home.c_str(), 1); }
  const std::string& dir() const { return dir_; }
  std::string db_path() const { return path_join(dir_, "reports.db"); }

 private:
  static std::string temp_root() {
    const char* t = std::getenv("TMPDIR");
    return t && *t ? t : "/tmp";
  }
  std::string dir_;
  std::optional<std::string> saved_home_;
};

// A registered run as the pipeline makes it: metrics present, no tags,
// notes or verdict.
inline ReportEntry make_entry(const std::string& id, const std::string& created_at,
                              const std::string& expert = "TrendRider", const std::string& symbol = "EURUSD",
                              const std::string& timeframe = "M5") {
  ReportEntry e;
  e.id = id;
  e.expert = expert;
  e.symbol = symbol;
  e.timeframe = timeframe;
  e.model = 1;
  e.from_date = "2024.01.01";
  e.to_date = "2024.03.31";
  e.created_at = created_at;
  e.report_dir = "/data/reports/" + id;
  e.net_profit = 250.5;
  e.profit_factor = 1.8;
  e.max_dd_pct = 12.0;
  e.sharpe_ratio = 1.1;
  e.total_trades = 80;
  e.win_rate_pct = 55.0;
  e.recovery_factor = 2.5;
  e.deposit = 10000.0;
  e.currency = "USD";
  e.leverage = 100;
  e.duration_seconds = 42;
  return e;
}

// Registers many runs at once, through one connection in one transaction:
// ReportDb::insert commits and syncs every row on its own, about a
// millisecond each.
inline void insert_all(const ReportDb& db, const std::vector<ReportEntry>& entries) {
  storage::Connection connection = db.connect();
  connection.execute_batch("BEGIN IMMEDIATE");
  for (const ReportEntry& entry : entries) ReportDb::insert(connection, entry);
  connection.execute_batch("COMMIT");
}

// Which leaf page of the table "reports" `damage_reports_page` overwrites.
enum class ReportsLeaf { middle, last };

// Overwrites one leaf page of the table "reports" with junk, as a disk fault
// or a copy cut short would, and returns the rowid of a row that was on it.
// The file must be closed by every connection. Finds the page by walking
// the table's b-tree from its root page in the file itself (SQLite's file
// format: big-endian page size at offset 16, interior table pages of type
// 5 with the child page and the child's largest rowid in each cell, leaf
// pages of type 13).
inline std::int64_t damage_reports_page(const std::string& db_path, ReportsLeaf which) {
  std::int64_t page_number = 0, last_rowid = 0;
  {
    storage::Connection db(db_path, SQLITE_OPEN_READWRITE);
    db.execute_batch("PRAGMA wal_checkpoint(TRUNCATE)");
    storage::Statement root = db.prepare("SELECT rootpage FROM sqlite_master WHERE type = 'table' AND name = 'reports'");
    EXPECT_TRUE(root.step());
    page_number = root.column_int64(0);
    storage::Statement max = db.prepare("SELECT MAX(rowid) FROM reports");
    EXPECT_TRUE(max.step());
    last_rowid = max.column_int64(0);
  }
  std::string file = read_file(db_path);
  auto byte = [&](size_t at) { return static_cast<std::uint32_t>(static_cast<unsigned char>(file.at(at))); };
  auto be16 = [&](size_t at) { return byte(at) << 8 | byte(at + 1); };
  auto be32 = [&](size_t at) { return be16(at) << 16 | be16(at + 2); };
  const size_t page_size = be16(16) == 1 ? 65536 : be16(16);
  std::int64_t rowid = last_rowid;
  while (true) {
    const size_t page = static_cast<size_t>(page_number - 1) * page_size;
    const size_t header = page + (page_number == 1 ? 100 : 0);
    if (byte(header) == 13) break;
    EXPECT_EQ(byte(header), 5u) << "not a table b-tree page: " << page_number;
    if (which == ReportsLeaf::last) {
      page_number = be32(header + 8);
      continue;
    }
    const size_t cell = page + be16(header + 12 + 2 * (be16(header + 3) / 2));
    page_number = be32(cell);
    rowid = 0;
    for (size_t at = cell + 4, n = 0; n < 9; ++at, ++n) {
      if (n == 8) {
        rowid = rowid << 8 | byte(at);
        break;
      }
      rowid = rowid << 7 | (byte(at) & 0x7f);
      if (!(byte(at) & 0x80)) break;
    }
  }
  file.replace(static_cast<size_t>(page_number - 1) * page_size, page_size, std::string(page_size, 'x'));
  write_file(db_path, file);
  return rowid;
}

}  // namespace pellonex::testing
