// The exclusive lock that keeps one backtest per terminal: two holders in
// one process conflict, the holder's note is what a refused caller reads,
// and nothing of a holder outlives it.
#include "support/file_lock.h"

#include "support/error.h"
#include "support/fs.h"
#include "support/paths.h"
#include "test_support/scratch_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <variant>

namespace pellonex {
namespace {

using testing::ScratchDir;

FileLock take(const std::string& path) {
  auto taken = FileLock::try_lock(path);
  if (!std::holds_alternative<FileLock>(taken)) throw Error("the lock was taken already");
  return std::move(std::get<FileLock>(taken));
}

TEST(FileLock, ASecondHolderInTheSameProcessIsRefusedWithTheFirstOnesNote) {
  ScratchDir dir;
  const std::string path = dir / "x.lock";
  EXPECT_EQ(FileLock::holder_of(path), std::nullopt);
  EXPECT_FALSE(path_exists(path)) << "asking creates nothing";

  FileLock first = take(path);
  first.write_note("run-1\n/reports/run-1\n");
  auto second = FileLock::try_lock(path);
  ASSERT_TRUE(std::holds_alternative<FileLock::Busy>(second));
  EXPECT_EQ(std::get<FileLock::Busy>(second).note, "run-1\n/reports/run-1\n");
  auto holder = FileLock::holder_of(path);
  ASSERT_TRUE(holder);
  EXPECT_EQ(holder->note, "run-1\n/reports/run-1\n");

  // Let go: the note goes with it, and the next holder gets the lock.
  first.release();
  EXPECT_FALSE(first.held());
  EXPECT_EQ(read_file(path), "");
  EXPECT_EQ(FileLock::holder_of(path), std::nullopt);
  FileLock next = take(path);
  EXPECT_TRUE(next.held());

  // A moved lock is still held, and goes when its last owner does.
  FileLock moved = std::move(next);
  EXPECT_TRUE(std::holds_alternative<FileLock::Busy>(FileLock::try_lock(path)));
  { FileLock gone = std::move(moved); }
  EXPECT_EQ(FileLock::holder_of(path), std::nullopt);
}

TEST(FileLock, AHolderThatWroteNoNoteIsStillAHolder) {
  ScratchDir dir;
  const std::string path = dir / "x.lock";
  FileLock silent = take(path);
  auto busy = FileLock::try_lock(path);
  ASSERT_TRUE(std::holds_alternative<FileLock::Busy>(busy));
  EXPECT_EQ(std::get<FileLock::Busy>(busy).note, "");
}

TEST(FileLock, OnlyARegularFileAtTheNameIsUsed) {
  ScratchDir dir;
  const std::string target = dir.write("elsewhere.txt", "keep");
  ASSERT_EQ(::symlink(target.c_str(), (dir / "link.lock").c_str()), 0);
  create_dir_all(dir / "folder.lock");
  for (const std::string& path : {dir / "link.lock", dir / "folder.lock"}) {
    SCOPED_TRACE(path);
    EXPECT_THROW(FileLock::try_lock(path), Error);
    EXPECT_EQ(FileLock::holder_of(path), std::nullopt);
  }
  EXPECT_EQ(read_file(target), "keep");
  EXPECT_THROW(FileLock::try_lock(dir / "missing/x.lock"), Error);
}

}  // namespace
}  // namespace pellonex
