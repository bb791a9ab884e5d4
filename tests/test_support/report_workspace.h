// A workspace for the report tools that touch files: PELLOX_HOME (holding
// reports.db and the reports folder "reports"), TMPDIR (holding the chart
// folders) and the working folder (".pellox_history", ".pellox_jobs",
// "config/baseline.json") all inside one temporary folder; the test process
// works in that working folder until the test ends.
#pragma once

#include "models/config.h"
#include "storage/registry_fixture.h"
#include "storage/report_db.h"
#include "support/fs.h"
#include "support/paths.h"
#include "support/process.h"
#include "support/text.h"
#include "test_support/scoped_env.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace pellonex::testing {

class ReportWorkspace : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    env_.set("TMPDIR", path_join(dir(), "tmp"));
    create_dir_all(reports());
    create_dir_all(charts_root());
    create_dir_all(cwd());
    saved_cwd_ = current_dir();
    ASSERT_EQ(::chdir(cwd().c_str()), 0);
  }
  void TearDown() override {
    EXPECT_EQ(::chdir(saved_cwd_.c_str()), 0);
    TempHome::TearDown();
  }

  std::string reports() const { return path_join(dir(), "reports"); }
  std::string charts_root() const { return path_join(dir(), "tmp/pellonex/charts"); }
  std::string cwd() const { return path_join(dir(), "cwd"); }
  static Config config() { return Config{}; }

  // Writes a file (and its folders) and returns its path.
  static std::string put(const std::string& path, std::string_view content) {
    if (auto parent = path_parent(path); parent && !parent->empty()) create_dir_all(*parent);
    write_file(path, content);
    return path;
  }
  // The entry's own modification time (not a link's target's).
  static void set_mtime(const std::string& path, time_t seconds) {
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
  }
  // The member names of a gzip tar archive, sorted.
  static std::vector<std::string> archive_members(const std::string& archive) {
    ProcessOutput out = run_capture({"tar", "tzf", archive});
    EXPECT_TRUE(out.success()) << out.err;
    std::vector<std::string> names;
    for (auto line : lines(out.out)) names.emplace_back(line);
    std::sort(names.begin(), names.end());
    return names;
  }

  ScopedEnv env_;

 private:
  std::string saved_cwd_;
};

}  // namespace pellonex::testing
