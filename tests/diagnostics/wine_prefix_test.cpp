// The size walk below a Wine prefix.
#include "diagnostics/wine_prefix.h"
#include "test_support/fake_prefix.h"

#include <unistd.h>

#include <gtest/gtest.h>

namespace pellonex::diagnostics {
namespace {

using testing::make_dirs;
using testing::put_file;
using testing::ScratchDir;

TEST(CalculateSize, CountsRegularFilesAndLinkSizesButEntersNoLinkedFolder) {
  ScratchDir dir;
  put_file(dir / "a.bin", std::string(1000, 'a'));
  put_file(dir / "deep/er/b.bin", std::string(24, 'b'));
  make_dirs(dir / "empty");
  // A link to a file adds the link's own size: the length of its target text.
  ASSERT_EQ(::symlink("a.bin", (dir / "link-to-file").c_str()), 0);
  ASSERT_EQ(::symlink("/", (dir / "deep/root").c_str()), 0);
  ASSERT_EQ(::symlink(dir.path().c_str(), (dir / "deep/er/loop").c_str()), 0);
  ASSERT_EQ(::symlink("missing", (dir / "dangling").c_str()), 0);

  std::uint64_t total = 7;  // the caller's running total
  calculate_size(dir.path(), total);
  EXPECT_EQ(total, 7u + 1000 + 24 + 5);

  std::uint64_t none = 0;
  calculate_size(dir / "no-such-folder", none);
  EXPECT_EQ(none, 0u);
}

}  // namespace
}  // namespace pellonex::diagnostics
