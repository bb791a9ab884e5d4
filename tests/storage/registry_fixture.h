// Shared by the report database and report tool tests: a temporary folder
// that PELLOX_HOME points at for the test's duration, and entry builders.
#pragma once

#include "models/report_entry.h"
#include "support/fs.h"
#include "support/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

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

}  // namespace pellonex::testing
