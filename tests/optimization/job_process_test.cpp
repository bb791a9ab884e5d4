// Whether a job's process is alive, from a table of processes: the leader of
// the launch's process group by its recorded start, or what it left running
// in its group; and the start time as ps gives it for a process of the test.
#include "optimization/job_process.h"


#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

namespace pellonex::optimization {
namespace {

constexpr std::int64_t kLaunch = 1'800'000'000;  // the recorded start, 2027-01-15T08:00:00Z
const std::string kStarted = "2027-01-15T08:00:00+00:00";

using Entry = ProcessTable::Entry;

TEST(JobProcess, TheLaunchsGroupByItsLeadersStart) {
  struct Case {
    const char* name;
    std::vector<Entry> processes;
    bool alive;
  };
  const std::vector<Case> cases = {
      {"the leader runs", {{500, 500, false, kLaunch}}, true},
      {"ps put the start a second off", {{500, 500, false, kLaunch + 1}}, true},
      {"the id is another process's", {{500, 500, false, kLaunch + 3600}}, false},
      {"the id is another process's, in the job's old group id",
       {{500, 500, false, kLaunch - 86400}, {501, 500, false, kLaunch + 5}},
       false},
      {"the leader is a zombie", {{500, 500, true, kLaunch}}, false},
      {"the leader is a zombie, Wine runs on in its group",
       {{500, 500, true, kLaunch}, {501, 500, false, kLaunch}},
       true},
      // The application's Wine: the script has ended and been reaped.
      {"the leader is gone, Wine runs on in its group", {{501, 500, false, kLaunch + 1}}, true},
      {"the leader is gone, a zombie is left in its group", {{501, 500, true, kLaunch}}, false},
      {"a process of another group", {{501, 777, false, kLaunch}}, false},
      {"no process", {{1, 1, false, kLaunch - 86400}}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(ProcessTable(c.processes).job_alive(500, kStarted), c.alive) << c.name;

  const ProcessTable running({{500, 500, false, kLaunch}});
  EXPECT_FALSE(running.job_alive(500, "")) << "no start recorded";
  EXPECT_FALSE(running.job_alive(500, "2027-01-15 08:00:00")) << "not RFC 3339";
  EXPECT_FALSE(running.job_alive(500, "2027-01-15T08:00:00+02:00")) << "not UTC";
  EXPECT_TRUE(running.job_alive(500, "2027-01-15T08:00:00.250Z"));
  EXPECT_FALSE(running.job_alive(0, kStarted));
}

TEST(JobProcess, StartTimesAsPsGivesThem) {
  const auto own = process_start_time(static_cast<std::uint32_t>(::getpid()));
  ASSERT_TRUE(own);
  const auto seconds = rfc3339_seconds(*own);
  ASSERT_TRUE(seconds);
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // This test's process started moments ago (a loaded machine may take a while).
  EXPECT_LE(*seconds, now + 2);
  EXPECT_GT(*seconds, now - 3600);

  const auto table = ProcessTable::read();
  ASSERT_TRUE(table);
  EXPECT_TRUE(table->job_alive(static_cast<std::uint32_t>(::getpid()), *own));
  EXPECT_FALSE(process_start_time(0));
  EXPECT_FALSE(process_start_time(2147483647));
}

}  // namespace
}  // namespace pellonex::optimization
