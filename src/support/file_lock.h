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

#include <optional>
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
  // Whether someone holds the lock on `path`, without creating the file:
  // none when nobody does, or when the file is missing or cannot be opened.
  // It takes the lock for a moment to find out, and writes nothing.
  static std::optional<Busy> holder_of(const std::string& path);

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

 private:
  explicit FileLock(int fd) : fd_(fd) {}

  int fd_ = -1;
  bool noted_ = false;
};

}  // namespace pellonex
