#include "support/fs.h"

#include "support/error.h"
#include "support/paths.h"
#include "support/text.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <utility>

namespace pellonex {

std::string os_error_text(int errnum) {
  // The GNU strerror texts match the usual wording ("No such file or directory").
  return fmt::format("{} (os error {})", std::strerror(errnum), errnum);
}

namespace {

[[noreturn]] void throw_errno() { throw Error(os_error_text(errno)); }

// Closes the descriptor when the write fails.
void write_all(int fd, std::string_view data) {
  try {
    write_fd(fd, data);
  } catch (...) {
    ::close(fd);
    throw;
  }
}

// One read, from `offset` when one is given, retried when interrupted; the
// descriptor is closed before an error is thrown. 0 at the end of the file.
size_t read_some(int fd, char* data, size_t length, std::optional<std::uint64_t> offset) {
  for (;;) {
    const ssize_t r = offset ? ::pread(fd, data, length, static_cast<off_t>(*offset)) : ::read(fd, data, length);
    if (r >= 0) return static_cast<size_t>(r);
    if (errno == EINTR) continue;
    const int e = errno;
    ::close(fd);
    throw Error(os_error_text(e));
  }
}

void write_with_flags(const std::string& path, std::string_view data, int flags) {
  int fd = ::open(path.c_str(), flags | O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0) throw_errno();
  write_all(fd, data);
  if (::close(fd) != 0) throw_errno();
}

}  // namespace

void write_fd(int fd, std::string_view data) {
  const char* p = data.data();
  size_t left = data.size();
  while (left) {
    ssize_t w = ::write(fd, p, left);
    if (w < 0) {
      if (errno == EINTR) continue;
      throw_errno();
    }
    p += w;
    left -= static_cast<size_t>(w);
  }
}

std::string read_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw_errno();
  std::string out;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    throw Error(os_error_text(EISDIR));
  }
  // Read straight into the string, sized from fstat, growing only when the
  // file is longer than it said (reports run to a hundred megabytes).
  size_t used = 0;
  out.resize(::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 65536);
  for (;;) {
    if (used == out.size()) out.resize(out.size() * 2);
    const size_t r = read_some(fd, out.data() + used, out.size() - used, std::nullopt);
    if (r == 0) break;
    used += r;
  }
  out.resize(used);
  ::close(fd);
  return out;
}

std::string read_file_range(const std::string& path, std::uint64_t offset, size_t length) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw_errno();
  std::string out(length, '\0');
  size_t used = 0;
  while (used < length) {
    const size_t r = read_some(fd, out.data() + used, length - used, offset + used);
    if (r == 0) break;
    used += r;
  }
  ::close(fd);
  out.resize(used);
  return out;
}

std::string read_utf8_file(const std::string& path) {
  std::string data = read_file(path);
  if (!is_valid_utf8(data)) throw Error("stream did not contain valid UTF-8");
  return data;
}

std::optional<std::string> try_read_file(const std::string& path) {
  try {
    return read_file(path);
  } catch (const Error&) {
    return std::nullopt;
  }
}

std::optional<std::string> try_read_text_file(const std::string& path) {
  const auto bytes = try_read_file(path);
  if (!bytes) return std::nullopt;
  return decode_text_with_bom(*bytes);
}

void write_file(const std::string& path, std::string_view data) { write_with_flags(path, data, O_CREAT | O_TRUNC); }

void append_file(const std::string& path, std::string_view data) { write_with_flags(path, data, O_CREAT | O_APPEND); }

bool create_new_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    throw_errno();
  }
  if (::close(fd) != 0) throw_errno();
  return true;
}

void write_file_atomic(const std::string& path, std::string_view data) {
  std::random_device rd;
  std::string tmp = fmt::format("{}.tmp-{}-{:x}", path, ::getpid(), rd());
  int fd = ::open(tmp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0) throw_errno();
  try {
    write_all(fd, data);  // closes fd when it fails
  } catch (const Error&) {
    ::unlink(tmp.c_str());
    throw;
  }
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    throw Error(os_error_text(e));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    throw Error(os_error_text(e));
  }
}

void create_dir_all(const std::string& path, unsigned mode) {
  if (path.empty() || is_directory(path)) return;
  // The deepest folder first, so a failure reports what stands in the way
  // of the path itself ("Not a directory" below a file, "File exists" for a
  // file at the path).
  int rc = ::mkdir(path.c_str(), static_cast<mode_t>(mode));
  if (rc != 0 && errno == ENOENT) {
    if (auto parent = path_parent(path); parent && !parent->empty()) create_dir_all(*parent, mode);
    rc = ::mkdir(path.c_str(), static_cast<mode_t>(mode));
  }
  if (rc != 0) {
    int e = errno;
    // Made by someone else in the meantime.
    if (e == EEXIST && is_directory(path)) return;
    throw Error(os_error_text(e));
  }
}

bool create_dir_new(const std::string& path, unsigned mode) {
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0) return true;
  if (errno == EEXIST) return false;
  throw_errno();
}

void remove_file(const std::string& path) {
  if (::unlink(path.c_str()) != 0) throw_errno();
}

void remove_all(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return;
    throw_errno();
  }
  if (S_ISDIR(st.st_mode)) {
    for (const auto& e : list_dir(path)) remove_all(e.path);
    if (::rmdir(path.c_str()) != 0) throw_errno();
  } else if (::unlink(path.c_str()) != 0) {
    throw_errno();
  }
}

void copy_file(const std::string& from, const std::string& to) {
  std::string data = read_file(from);
  write_file(to, data);
  struct stat st;
  if (::stat(from.c_str(), &st) == 0) ::chmod(to.c_str(), st.st_mode & 07777);
}

void rename_path(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) throw_errno();
}

std::vector<DirEntry> list_dir(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (!dir) throw_errno();
  std::vector<DirEntry> out;
  while (struct dirent* d = ::readdir(dir)) {
    std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    DirEntry e;
    e.name = std::string(name);
    e.path = path_join(path, name);
    struct stat st;
    if (::lstat(e.path.c_str(), &st) == 0) e.is_symlink = S_ISLNK(st.st_mode);
    if (::stat(e.path.c_str(), &st) == 0) {
      e.is_dir = S_ISDIR(st.st_mode);
      e.is_file = S_ISREG(st.st_mode);
    }
    out.push_back(std::move(e));
  }
  ::closedir(dir);
  return out;
}

std::vector<DirEntry> list_dir_or_empty(const std::string& path) {
  try {
    return list_dir(path);
  } catch (const Error&) {
    return {};
  }
}

FileWriter::FileWriter(const std::string& path, unsigned mode) {
  fd_ = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd_ < 0) throw_errno();
}

FileWriter::~FileWriter() {
  if (fd_ >= 0) ::close(fd_);
}

void FileWriter::write(std::string_view data) {
  if (fd_ < 0) throw Error(os_error_text(EBADF));
  int fd = fd_;
  fd_ = -1;  // write_all closes the descriptor when it fails
  write_all(fd, data);
  fd_ = fd;
}

void FileWriter::close() {
  if (fd_ < 0) return;
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) throw_errno();
}

MappedFile::MappedFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw_errno();
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    int flags = MAP_PRIVATE;
#ifdef MAP_POPULATE
    flags |= MAP_POPULATE;  // the file is read whole: fault it in at once
#endif
    void* map = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, flags, fd, 0);
    if (map != MAP_FAILED) {
      map_ = map;
      size_ = static_cast<size_t>(st.st_size);
      ::close(fd);
      return;
    }
  }
  ::close(fd);
  copy_ = read_file(path);
}

MappedFile::~MappedFile() {
  if (map_) ::munmap(map_, size_);
}

struct timespec stat_mtime(const struct stat& st) {
#ifdef __APPLE__
  return st.st_mtimespec;
#else
  return st.st_mtim;
#endif
}

std::optional<struct timespec> own_modified_time(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return stat_mtime(st);
}

}  // namespace pellonex
