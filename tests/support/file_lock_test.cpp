// The exclusive lock that keeps one backtest per terminal: two holders in
// one process conflict, the holder's note is what a refused caller reads,
// and nothing of a holder outlives it; and the lock of a file's edits, which
// follows the file through the replacing writes.
#include "support/file_lock.h"

#include "support/error.h"
#include "support/fs.h"
#include "support/paths.h"
#include "test_support/call_results.h"
#include "test_support/scratch_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <variant>

namespace pellonex {
namespace {

using testing::error_of;
using testing::names_in;
using testing::ScratchDir;

FileLock take(const std::string& path) {
  auto taken = FileLock::try_lock(path);
  if (!std::holds_alternative<FileLock>(taken)) throw Error("the lock was taken already");
  return std::move(std::get<FileLock>(taken));
}

TEST(FileLock, ASecondHolderInTheSameProcessIsRefusedWithTheFirstOnesNote) {
  ScratchDir dir;
  const std::string path = dir / "x.lock";
  EXPECT_EQ(FileLock::state_of(path), FileLock::State::missing);
  EXPECT_FALSE(path_exists(path)) << "asking creates nothing";

  FileLock first = take(path);
  first.write_note("run-1\n/reports/run-1\n");
  auto second = FileLock::try_lock(path);
  ASSERT_TRUE(std::holds_alternative<FileLock::Busy>(second));
  EXPECT_EQ(std::get<FileLock::Busy>(second).note, "run-1\n/reports/run-1\n");
  EXPECT_EQ(FileLock::state_of(path), FileLock::State::held);

  // Let go: the note goes with it, and the next holder gets the lock.
  first.release();
  EXPECT_FALSE(first.held());
  EXPECT_EQ(read_file(path), "");
  EXPECT_EQ(FileLock::state_of(path), FileLock::State::free);
  FileLock next = take(path);
  EXPECT_TRUE(next.held());

  // A moved lock is still held, and goes when its last owner does.
  FileLock moved = std::move(next);
  EXPECT_TRUE(std::holds_alternative<FileLock::Busy>(FileLock::try_lock(path)));
  { FileLock gone = std::move(moved); }
  EXPECT_EQ(FileLock::state_of(path), FileLock::State::free);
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
    EXPECT_EQ(FileLock::state_of(path), FileLock::State::unknown);
  }
  EXPECT_EQ(read_file(target), "keep");
  EXPECT_THROW(FileLock::try_lock(dir / "missing/x.lock"), Error);
}

TEST(FileLock, ItsStateIsToldWithoutTakingItFromAnyone) {
  ScratchDir dir;
  const std::string path = dir / "run.lock";
  EXPECT_EQ(FileLock::state_of(path), FileLock::State::missing);
  {
    FileLock held = take(path);
    EXPECT_EQ(FileLock::state_of(path), FileLock::State::held);
    // Telling took nothing: the holder holds it still, and a second try is refused.
    EXPECT_TRUE(held.held());
    EXPECT_TRUE(std::holds_alternative<FileLock::Busy>(FileLock::try_lock(path)));
    // A reader who may not write the file tells all the same.
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    EXPECT_EQ(FileLock::state_of(path), FileLock::State::held);
  }
  EXPECT_EQ(FileLock::state_of(path), FileLock::State::free);
  // Telling leaves it free for the next holder.
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  EXPECT_TRUE(std::holds_alternative<FileLock>(FileLock::try_lock(path)));
  create_dir_all(dir / "a folder");
  EXPECT_EQ(FileLock::state_of(dir / "a folder"), FileLock::State::unknown);
  ASSERT_EQ(::symlink(path.c_str(), (dir / "link").c_str()), 0);
  EXPECT_EQ(FileLock::state_of(dir / "link"), FileLock::State::unknown);
}

TEST(EditLock, AWaiterWhoseFileWasReplacedHoldsTheReplacement) {
  ScratchDir dir;
  const std::string path = dir.write("a.set", "A=1\n");
  const auto briefly = std::chrono::milliseconds(50);
  std::optional<EditLock> first(EditLock::acquire(path));
  ASSERT_TRUE(first->held());
  EXPECT_EQ(error_of([&] { EditLock::acquire(path, briefly); }),
            path + " is being edited by another call; gave up waiting after 0 seconds");

  // A second edit waits on the file as it is now; the first replaces it
  // and lets go.
  std::atomic<bool> second_holds{false};
  std::atomic<bool> done{false};
  std::thread second([&] {
    const EditLock lock = EditLock::acquire(path);
    second_holds = lock.held();
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  std::this_thread::sleep_for(briefly);
  write_file_atomic(path, "A=2\n");
  first.reset();
  while (!second_holds) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The second holds the file now at the path: a third still waits.
  EXPECT_EQ(error_of([&] { EditLock::acquire(path, briefly); }),
            path + " is being edited by another call; gave up waiting after 0 seconds");
  done = true;
  second.join();
  EXPECT_TRUE(EditLock::acquire(path, briefly).held());
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"a.set"});
}

TEST(EditLock, WhatCannotBeOpenedFailsAsReadingItWouldOrIsNotLocked) {
  ScratchDir dir;
  create_dir_all(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {dir / "missing.set", "No such file or directory (os error 2)"},
      {dir / "folder", "Is a directory (os error 21)"},
      {dir / "fifo", dir / "fifo" + " is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(error_of([&] { EditLock::acquire(c.path); }), c.error);
    EXPECT_EQ(error_of([&] { read_file(c.path); }), c.error);
    EXPECT_FALSE(EditLock::acquire_if_present(c.path).held());
  }
  EXPECT_FALSE(path_exists(dir / "missing.set"));
}

}  // namespace
}  // namespace pellonex
