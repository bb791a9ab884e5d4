#include "support/file_lock.h"

#include "support/error.h"
#include "support/fs.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

namespace pellonex {
namespace {

// Notes are a line or two; a longer file is not one of ours to show whole.
constexpr size_t kMaxNote = 4096;
// The holder writes its note just after it took the lock and empties it just
// before it lets go, so an empty note is, as a rule, one of those moments:
// look again a few times before saying the holder left none.
constexpr int kNoteLooks = 20;
constexpr auto kBetweenNoteLooks = std::chrono::milliseconds(5);

void close_fd(int fd) { ::close(fd); }

// The lock file's descriptor, created when missing, or -1 with errno set.
// A symbolic link at the name is refused rather than followed (the note
// would land in whatever it points to), and so is anything but a regular
// file.
int open_lock_file(const std::string& path) {
  const int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_CREAT;
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat st {};
  const bool statted = ::fstat(fd, &st) == 0;
  if (!statted || !S_ISREG(st.st_mode)) {
    const int e = statted ? EINVAL : errno;
    close_fd(fd);
    errno = e;
    return -1;
  }
  return fd;
}

std::string open_error(const std::string& path, int errnum) {
  if (errnum == EINVAL) return not_regular_file_text(path);
  return os_error_text(errnum);
}

// True when the lock was taken, false when someone else holds it. Throws
// Error with the OS's text (the descriptor stays open).
bool lock_now(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return false;
    throw Error(os_error_text(errno));
  }
}

std::string read_note(int fd) {
  std::string note(kMaxNote, '\0');
  ssize_t r;
  do {
    r = ::pread(fd, note.data(), note.size(), 0);
  } while (r < 0 && errno == EINTR);
  note.resize(r > 0 ? static_cast<size_t>(r) : 0);
  return note;
}

// lock_now, the descriptor closed when the lock fails with an error.
bool lock_now_or_close(int fd) {
  try {
    return lock_now(fd);
  } catch (const Error&) {
    close_fd(fd);
    throw;
  }
}

// Takes the lock on the open file, or gives the holder's note; the
// descriptor is closed unless the lock was taken.
std::variant<int, FileLock::Busy> lock_or_holder(int fd) {
  for (int look = 1;; ++look) {
    if (lock_now_or_close(fd)) return fd;
    std::string note = read_note(fd);
    if (!note.empty() || look == kNoteLooks) {
      close_fd(fd);
      return FileLock::Busy{std::move(note)};
    }
    std::this_thread::sleep_for(kBetweenNoteLooks);
  }
}

}  // namespace

std::variant<FileLock, FileLock::Busy> FileLock::try_lock(const std::string& path) {
  const int fd = open_lock_file(path);
  if (fd < 0) throw Error(open_error(path, errno));
  auto outcome = lock_or_holder(fd);
  if (auto* busy = std::get_if<Busy>(&outcome)) return std::move(*busy);
  return FileLock(std::get<int>(outcome));
}

FileLock::State FileLock::state_of(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno == ENOENT ? State::missing : State::unknown;
  struct stat st {};
  State state = State::unknown;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    for (;;) {
      if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
        state = State::free;
        break;
      }
      if (errno == EINTR) continue;
      if (errno == EWOULDBLOCK) state = State::held;
      break;
    }
  }
  close_fd(fd);  // closing lets a shared lock go
  return state;
}

std::function<void()> FileLock::note_clearer() const {
  const int fd = fd_;
  const bool noted = noted_;
  return [fd, noted] {
    if (fd >= 0 && noted && ::ftruncate(fd, 0) != 0) {
    }
  };
}

FileLock::FileLock(FileLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), noted_(std::exchange(other.noted_, false)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
    noted_ = std::exchange(other.noted_, false);
  }
  return *this;
}

FileLock::~FileLock() { release(); }

void FileLock::write_note(std::string_view note) {
  if (fd_ < 0) throw Error("the lock is not held");
  if (::ftruncate(fd_, 0) != 0) throw Error(os_error_text(errno));
  noted_ = true;
  size_t done = 0;
  while (done < note.size()) {
    const ssize_t w = ::pwrite(fd_, note.data() + done, note.size() - done, static_cast<off_t>(done));
    if (w < 0) {
      if (errno == EINTR) continue;
      throw Error(os_error_text(errno));
    }
    done += static_cast<size_t>(w);
  }
}

void FileLock::release() {
  if (fd_ < 0) return;
  // A note that cannot be emptied only names a run that has ended; the
  // lock goes with the descriptor all the same.
  if (noted_ && ::ftruncate(fd_, 0) != 0) {
  }
  close_fd(std::exchange(fd_, -1));
  noted_ = false;
}

namespace {

// Whether the open file is still the one at the path.
bool still_at(int fd, const std::string& path) {
  struct stat held {}, now {};
  return ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &now) == 0 && held.st_dev == now.st_dev &&
         held.st_ino == now.st_ino;
}

// Between two tries of a lock that someone holds: short, as edits are.
constexpr auto kFirstPause = std::chrono::milliseconds(1);
constexpr auto kLongestPause = std::chrono::milliseconds(4);

}  // namespace

EditLock EditLock::acquire(const std::string& path, std::chrono::milliseconds limit) {
  return take(path, limit, true);
}

EditLock EditLock::acquire_if_present(const std::string& path, std::chrono::milliseconds limit) {
  return take(path, limit, false);
}

EditLock EditLock::take(const std::string& path, std::chrono::milliseconds limit, bool required) {
  // -1 where no regular file can be opened and none is required.
  auto open_file = [&] {
    if (required) return open_file_for_reading(path);
    try {
      return open_file_for_reading(path);
    } catch (const Error&) {
      return -1;
    }
  };
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto pause = kFirstPause;
  for (int fd = open_file(); fd >= 0;) {
    const bool taken = lock_now_or_close(fd);
    if (taken && still_at(fd, path)) return EditLock(fd);
    if (taken) {
      // The holder before us replaced the file: its successor is the one to lock.
      close_fd(fd);
      fd = open_file();
      continue;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      close_fd(fd);
      fail("{} is being edited by another call; gave up waiting after {} seconds", path,
           std::chrono::duration_cast<std::chrono::seconds>(limit).count());
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::duration_cast<decltype(pause)>(kLongestPause));
  }
  return EditLock();
}

EditLock::EditLock(EditLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

EditLock& EditLock::operator=(EditLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close_fd(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

EditLock::~EditLock() {
  if (fd_ >= 0) close_fd(fd_);  // closing lets the lock go
}

}  // namespace pellonex
