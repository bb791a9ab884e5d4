/*
 * Checks two helpers against real folders and symbolic links: dir_size, which totals file bytes,
 * and lies_inside, which tells whether a path names an entry strictly below a base folder. Each
 * test builds its own tree in the fixture's workspace. The second one moves the process's working
 * folder, which must come after its table of cases because relative paths resolve against it.
 */
#include "storage/report_housekeeping.h"

#include "test_support/report_workspace.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace pellonex {
namespace {

class HousekeepingTest : public testing::ReportWorkspace {};

TEST_F(HousekeepingTest, DirSizeCountsRegularFilesWithoutFollowingLinksBelowTheRoot) {
  EXPECT_EQ(dir_size(path_join(dir(), "missing")), 0u);

  const std::string big = put(path_join(dir(), "big.bin"), std::string(5000, 'b'));
  const std::string run = path_join(reports(), "run");
  put(path_join(run, "ten.txt"), "0123456789");
  ASSERT_EQ(::symlink(big.c_str(), path_join(run, "link-to-big").c_str()), 0);
  ASSERT_EQ(::symlink(dir().c_str(), path_join(run, "link-to-everything").c_str()), 0);
  // Only the 10 bytes of ten.txt count; following link-to-big alone would add 5000.
  EXPECT_EQ(dir_size(run), 10u);

  put(path_join(run, "sub/deeper/seven.txt"), "1234567");
  EXPECT_EQ(dir_size(run), 17u);
  EXPECT_EQ(dir_size(big), 5000u);

  // A link at the root is followed.
  const std::string root_link = path_join(dir(), "root-link");
  ASSERT_EQ(::symlink(run.c_str(), root_link.c_str()), 0);
  EXPECT_EQ(dir_size(root_link), 17u);
}

TEST_F(HousekeepingTest, LiesInsideResolvesLinksExceptTheNamedEntryItself) {
  create_dir_all(path_join(reports(), "run"));
  const std::string outside = path_join(dir(), "outside");
  create_dir_all(path_join(outside, "data"));
  ASSERT_EQ(::symlink(outside.c_str(), path_join(reports(), "link").c_str()), 0);
  // The working folder reaches the reports folder through "../reports".
  const struct {
    std::string path;
    // Hangs on where the parent resolves: link is an entry of reports, but link/data lands in
    // outside/data.
    bool inside;
  } cases[] = {
      {path_join(reports(), "run"), true},
      {path_join(reports(), "run/"), true},
      {path_join(reports(), "run/."), true},
      {path_join(reports(), "run/nested"), true},
      {path_join(reports(), "not-yet"), true},
      {"../reports/run", true},
      {path_join(reports(), "link"), true},  // deleting it removes only the link
      {path_join(reports(), "link/data"), false},
      {path_join(reports(), "link/"), true},  // names the link too
      {reports(), false},
      {reports() + "/", false},
      {path_join(reports(), "run/.."), false},
      {path_join(reports(), "run/../../outside"), false},
      {path_join(dir(), "reports-old/run"), false},
      {path_join(outside, "data"), false},
      {path_join(dir(), "gone/run"), false},
      {"/", false},
      {"", false},
      {"run", false},
      {std::string(path_join(reports(), "run")) + std::string("\0/x", 3), false},
  };
  // The last case keeps its NUL through the explicit length 3; a C call would stop there and see
  // only run, which is inside.
  for (const auto& c : cases) EXPECT_EQ(lies_inside(c.path, reports()), c.inside) << c.path;
  EXPECT_FALSE(lies_inside(path_join(reports(), "run"), path_join(dir(), "no-such-base")));

  // A relative name counts from the working folder.
  ASSERT_EQ(::chdir(reports().c_str()), 0);
  // The same "run" was false in the table, before the chdir.
  EXPECT_TRUE(lies_inside("run", reports()));
}

}  // namespace
}  // namespace pellonex
