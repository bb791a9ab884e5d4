// An exclusive advisory lock on a file: one holder at a time of something
// that sessions and server processes share (a terminal's tester).
//
// The lock is flock(2)'s, which belongs to the open file rather than to the
// process: two locks taken in one process conflict just as two taken in two
// processes do, and the system drops the lock when its holder's process
// ends, however it ends, so a server killed in the middle of a run never
// leaves the resource locked. The descriptor is close-on-exec, so no program
// the holder starts can keep the lock alive after it.
//
// The holder writes a short note into the file saying who it is; whoever
// finds the lock taken reads that note to say who holds it.
//
//   auto taken = FileLock::try_lock(path);
//   if (auto* busy = std::get_if<FileLock::Busy>(&taken)) refuse(busy->note);
//   FileLock lock = std::move(std::get<FileLock>(taken));
//   lock.write_note("run 42\n");
//   ...                // released by release() or when `lock` goes away
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

namespace pellonex {

class FileLock {
 public:
  // The lock is held by someone else; `note` is what that holder wrote
  // (empty when it wrote nothing).
  struct Busy {
    std::string note;
  };

  // Takes the lock on `path` without waiting, creating the file when it is
  // missing (never through a symbolic link, and only as a regular file).
  // Throws Error with the OS's text when the file cannot be opened or
  // locked.
  static std::variant<FileLock, Busy> try_lock(const std::string& path);
  // Whether a holder has the lock on `path`, asked without taking it from
  // anyone: the file is opened read-only (a reader who may not write it can
  // still tell) and a shared lock is tried for a moment, so testers never
  // hold each other up, and a holder, which takes its lock before the file
  // bears its name, is never kept from it. Nothing is created or written.
  enum class State {
    held,     // a holder has it
    free,     // the file is there and nobody holds it
    missing,  // no file at `path`
    unknown,  // the file cannot be opened or tested (no permission, not a regular file)
  };
  static State state_of(const std::string& path);

  FileLock() = default;
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  bool held() const { return fd_ >= 0; }
  // Replaces the file's content with `note`. Throws Error with the OS's text.
  void write_note(std::string_view note);
  // Empties a note this holder wrote, so none outlives it, and lets the
  // lock go. Never fails; nothing happens when the lock is not held.
  void release();
  // Empties the note the way release() does, without letting the lock go:
  // for a server that is about to end and must leave no note naming a
  // holder that will be gone. Safe from another thread while the lock is
  // held; the function must not outlive the lock.
  std::function<void()> note_clearer() const;

 private:
  explicit FileLock(int fd) : fd_(fd) {}

  int fd_ = -1;
  bool noted_ = false;
};

// The exclusive right to edit one file: held from the read of the file to
// the rename that replaces it (write_file_atomic), so that two calls, in
// two sessions or two servers, editing one file one after the other each
// find the other's edit in what they read, rather than both reading the same
// text and the later rename dropping the earlier edit.
//
// The lock is flock(2)'s on the file itself, so nothing is left in the
// user's folders and a holder that dies lets go. A replacing write puts a
// new file (a new inode) at the path, and a lock on the old one guards
// nothing from then on: whoever waited on it would edit a file no one reads
// any more. So once the lock is taken, the path is looked at again, and
// when it no longer leads to the locked file the lock is taken again on the
// file now there. The holder keeps its lock until after its rename, so a
// call that opens the path after the rename reads the finished edit.
//
// Only the server's own edits take the lock; another program writing the
// file (the terminal, an editor) is not held back by it.
//
//   const EditLock lock = EditLock::acquire(path);  // before the read
//   text = read(path); ... write_file_atomic(path, edited);
//   // released when `lock` goes away, after the rename
class EditLock {
 public:
  // Waits for the lock on the file at `path` (symbolic links followed), at
  // most `limit`. A file that cannot be opened fails as reading it would
  // ("No such file or directory (os error 2)", "{path} is not a regular
  // file", ...); a lock not taken in time fails with "{path} is being edited
  // by another call; gave up waiting after {} seconds".
  static EditLock acquire(const std::string& path, std::chrono::milliseconds limit = kDefaultLimit);
  // The same for a file that a whole write may create: where no regular
  // file can be opened there is nothing to lock, and the lock is not held.
  static EditLock acquire_if_present(const std::string& path, std::chrono::milliseconds limit = kDefaultLimit);

  EditLock() = default;
  EditLock(EditLock&& other) noexcept;
  EditLock& operator=(EditLock&& other) noexcept;
  EditLock(const EditLock&) = delete;
  EditLock& operator=(const EditLock&) = delete;
  ~EditLock();

  bool held() const { return fd_ >= 0; }

 private:
  // An edit holds the lock for a read and a write of a small file; a minute
  // is far beyond any, and spares a call a wait without end on a holder
  // that was stopped.
  static constexpr std::chrono::milliseconds kDefaultLimit{60000};

  explicit EditLock(int fd) : fd_(fd) {}
  // `required`: a file that cannot be opened fails as reading it would,
  // rather than leaving the lock not held.
  static EditLock take(const std::string& path, std::chrono::milliseconds limit, bool required);

  int fd_ = -1;
};

}  // namespace pellonex
