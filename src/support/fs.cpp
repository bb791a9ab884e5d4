#include "support/fs.h"

#include "support/error.h"
#include "support/paths.h"
#include "support/text.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <utility>

namespace pellonex {

std::string os_error_text(int errnum) {
  // The GNU strerror texts match the usual wording ("No such file or directory").
  return fmt::format("{} (os error {})", std::strerror(errnum), errnum);
}

std::string not_regular_file_text(const std::string& path) { return path + " is not a regular file"; }

void changed_while_read(const std::string& path) { fail("{} changed while it was being read", path); }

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

// A descriptor opened for reading, closed when it goes out of scope.
class ReadFd {
 public:
  explicit ReadFd(int fd) : fd_(fd) {}
  ~ReadFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  ReadFd(const ReadFd&) = delete;
  ReadFd& operator=(const ReadFd&) = delete;
  int get() const { return fd_; }
  // Hands the descriptor over without closing it.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// One read, from `offset` when one is given, retried when interrupted; 0 at
// the end of the file.
size_t read_some(int fd, char* data, size_t length, std::optional<std::uint64_t> offset) {
  for (;;) {
    const ssize_t r = offset ? ::pread(fd, data, length, static_cast<off_t>(*offset)) : ::read(fd, data, length);
    if (r >= 0) return static_cast<size_t>(r);
    if (errno != EINTR) throw_errno();
  }
}

// Opens a file to be read and refuses anything but a regular file. The test
// is made on the opened descriptor, so the file read is the file tested;
// O_NONBLOCK lets the open of a FIFO return at once instead of waiting for
// a writer (it changes nothing for a regular file).
int open_for_reading(const std::string& path, struct stat& st) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    // A socket cannot be opened at all (ENXIO, EOPNOTSUPP on macOS); say
    // what it is.
    struct stat entry;
    if ((e == ENXIO || e == EOPNOTSUPP) && ::stat(path.c_str(), &entry) == 0 && !S_ISREG(entry.st_mode))
      throw Error(not_regular_file_text(path));
    throw Error(os_error_text(e));
  }
  ReadFd guard(fd);
  if (::fstat(fd, &st) != 0) throw_errno();
  if (S_ISDIR(st.st_mode)) throw Error(os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) throw Error(not_regular_file_text(path));
  return guard.release();
}

// After a whole file was read: the file still has the size and modification
// time it had when it was opened (a write that leaves the size as it was
// still moves the time, to the resolution of the file system's clock), and
// `bytes_read` is that size.
void require_unchanged_since(int fd, const struct stat& st, std::uint64_t bytes_read, const std::string& path) {
  struct stat end;
  if (::fstat(fd, &end) != 0 || end.st_size != st.st_size || (st.st_size > 0 && bytes_read != static_cast<std::uint64_t>(st.st_size)))
    changed_while_read(path);
  const struct timespec before = stat_mtime(st), after = stat_mtime(end);
  if (before.tv_sec != after.tv_sec || before.tv_nsec != after.tv_nsec) changed_while_read(path);
}

// Reads the whole of an opened regular file into `buffer`, which offers
// data(), size() and grow(capacity, keep). The buffer is one byte larger
// than the size the file gave, so a file that grew shows at the first read
// past that size.
template <typename Buffer>
size_t read_opened_file(int fd, const struct stat& st, const std::string& path, SizeChange change,
                        Buffer& buffer) {
  const size_t said = static_cast<size_t>(st.st_size);
  buffer.grow(said > 0 ? said + 1 : 65536, 0);
  size_t used = 0;
  for (;;) {
    if (used == buffer.size()) {
      // More bytes than the file said it held: it is being written.
      if (change == SizeChange::refuse && said > 0) changed_while_read(path);
      buffer.grow(buffer.size() * 2, used);
    }
    const size_t r = read_some(fd, buffer.data() + used, buffer.size() - used, std::nullopt);
    if (r == 0) break;
    used += r;
  }
  if (change == SizeChange::refuse) require_unchanged_since(fd, st, used, path);
  return used;
}

// std::string as the buffer of read_opened_file.
struct StringBuffer {
  std::string& text;
  char* data() { return text.data(); }
  size_t size() const { return text.size(); }
  void grow(size_t capacity, size_t) { text.resize(capacity); }
};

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

int open_file_for_reading(const std::string& path) {
  struct stat st;
  return open_for_reading(path, st);
}

std::string read_file(const std::string& path, SizeChange change) {
  struct stat st;
  const ReadFd fd(open_for_reading(path, st));
  // Read straight into the string, sized from fstat.
  std::string out;
  StringBuffer buffer{out};
  out.resize(read_opened_file(fd.get(), st, path, change, buffer));
  return out;
}

std::string read_file_range(const std::string& path, std::uint64_t offset, size_t length) {
  struct stat st;
  const ReadFd fd(open_for_reading(path, st));
  std::string out(length, '\0');
  size_t used = 0;
  while (used < length) {
    const size_t r = read_some(fd.get(), out.data() + used, length - used, offset + used);
    if (r == 0) break;
    used += r;
  }
  out.resize(used);
  return out;
}

OpenFile::OpenFile(const std::string& path) : path_(path), fd_(open_for_reading(path, st_)) {}

OpenFile::~OpenFile() { ::close(fd_); }

size_t OpenFile::read_at(std::uint64_t offset, char* data, size_t length) const {
  size_t used = 0;
  while (used < length) {
    const size_t r = read_some(fd_, data + used, length - used, offset + used);
    if (r == 0) break;
    used += r;
  }
  return used;
}

void OpenFile::require_unchanged(std::uint64_t bytes_read) const {
  require_unchanged_since(fd_, st_, bytes_read, path_);
}

std::string read_utf8_file(const std::string& path, SizeChange change) {
  std::string data = read_file(path, change);
  if (!is_valid_utf8(data)) throw Error("stream did not contain valid UTF-8");
  return data;
}

namespace {

// Buffers from this size on are mapped memory on huge pages, where the
// system has them: a fresh buffer of small pages takes a page fault every
// 4 KiB, which cost more than the read itself on a 40 MB report.
#ifdef MADV_HUGEPAGE
constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kHugeFrom = 2 * kHugePage;
#endif

}  // namespace

FileBytes::FileBytes(FileBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      huge_(std::exchange(other.huge_, false)) {}

FileBytes& FileBytes::operator=(FileBytes&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    huge_ = std::exchange(other.huge_, false);
  }
  return *this;
}

void FileBytes::release() {
  if (huge_)
    ::munmap(data_, capacity_);
  else
    delete[] data_;
  data_ = nullptr;
  size_ = capacity_ = 0;
  huge_ = false;
}

void FileBytes::reserve(size_t capacity, size_t keep) {
  char* data = nullptr;
  bool huge = false;
#ifdef MADV_HUGEPAGE
  if (capacity >= kHugeFrom) {
    // Start on a huge-page boundary: map a huge page more than needed and
    // give back what lies before the boundary and after the buffer. The
    // last, partial huge page stays in small pages, so the buffer holds no
    // more memory than its bytes.
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    capacity = (capacity + page - 1) / page * page;
    void* map = ::mmap(nullptr, capacity + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) throw Error(os_error_text(errno));
    const auto start = reinterpret_cast<std::uintptr_t>(map);
    const std::uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
    if (aligned > start) ::munmap(map, aligned - start);
    if (const size_t tail = kHugePage - (aligned - start)) ::munmap(reinterpret_cast<char*>(aligned + capacity), tail);
    data = reinterpret_cast<char*>(aligned);
    ::madvise(data, capacity, MADV_HUGEPAGE);  // advice only: small pages serve too
    huge = true;
  }
#endif
  if (!data) data = new char[capacity];  // not zeroed: the read fills it
  if (keep) std::memcpy(data, data_, keep);
  release();
  data_ = data;
  capacity_ = capacity;
  huge_ = huge;
}

FileBytes FileBytes::read_opened(int fd, const struct stat& st, const std::string& path) {
  FileBytes bytes;
  struct Buffer {
    FileBytes& bytes;
    char* data() { return bytes.data_; }
    size_t size() const { return bytes.capacity_; }
    void grow(size_t capacity, size_t keep) { bytes.reserve(capacity, keep); }
  } buffer{bytes};
  bytes.size_ = read_opened_file(fd, st, path, SizeChange::refuse, buffer);
  return bytes;
}

FileBytes read_file_bytes(const std::string& path) {
  struct stat st;
  const ReadFd fd(open_for_reading(path, st));
  return FileBytes::read_opened(fd.get(), st, path);
}

// The units of a UTF-16 file read in pieces from an offset on: whole units
// only, a unit or a high surrogate that a piece ends inside held back for
// the next, so that a pair split between two reads stays one character.
class Utf16Pieces {
 public:
  Utf16Pieces(const OpenFile& file, std::uint64_t offset, bool little_endian, size_t piece)
      : file_(file), offset_(offset), little_endian_(little_endian), piece_(piece & ~size_t{1}),
        buffer_(new char[piece_ + 4]) {}

  bool little_endian() const { return little_endian_; }

  // The whole units of the next piece, valid until the next call; none once
  // the file has been read to its end and found to have held still. An odd
  // last byte is dropped.
  std::optional<std::string_view> next() {
    if (done_) return std::nullopt;
    std::memmove(buffer_.get(), buffer_.get() + held_at_, held_);
    const size_t r = file_.read_at(offset_, buffer_.get() + held_, piece_);
    offset_ += r;
    // More than the file said it held: it is being written.
    if (file_.size() > 0 && offset_ > file_.size()) changed_while_read(file_.path());
    const size_t n = held_ + r;
    size_t whole = n & ~size_t{1};
    if (r > 0 && whole >= 2) {
      // A high surrogate may have its pair in the next piece.
      const auto* b = reinterpret_cast<const unsigned char*>(buffer_.get() + whole - 2);
      const unsigned unit = little_endian_ ? b[0] | (b[1] << 8) : (b[0] << 8) | b[1];
      if (unit >= 0xD800 && unit <= 0xDBFF) whole -= 2;
    }
    if (r == 0) {
      file_.require_unchanged(offset_);
      done_ = true;
    }
    held_ = n - whole;
    held_at_ = whole;
    return std::string_view(buffer_.get(), whole);
  }

 private:
  const OpenFile& file_;
  std::uint64_t offset_;
  bool little_endian_;
  size_t piece_;
  std::unique_ptr<char[]> buffer_;
  size_t held_ = 0, held_at_ = 0;  // the bytes held back, and where they are
  bool done_ = false;
};

TextReader::TextReader(const std::string& path, size_t piece) : file_(path), piece_(std::max<size_t>(piece, 2)) {
  constexpr size_t kHead = 512;
  head_.resize(kHead);
  head_.resize(file_.read_at(0, head_.data(), kHead));
  encoding_ = bom_encoding(head_);
}

TextReader::~TextReader() = default;

bool TextReader::next(size_t taken) {
  size_ -= taken;
  std::memmove(buffer_.get(), buffer_.get() + taken, size_);
  auto room = [&](size_t more) {
    if (size_ + more <= capacity_) return;
    capacity_ = std::max(capacity_ * 2, size_ + more);
    std::unique_ptr<char[]> grown(new char[capacity_]);
    std::memcpy(grown.get(), buffer_.get(), size_);
    buffer_ = std::move(grown);
  };
  if (utf16()) {
    if (!units_) units_ = std::make_unique<Utf16Pieces>(file_, 2, encoding_ == TextEncoding::utf16le, piece_);
    const auto units = units_->next();
    if (!units) return false;
    room(units->size() / 2 * 3);
    size_ = static_cast<size_t>(utf16_to_utf8(*units, units_->little_endian(), buffer_.get() + size_) - buffer_.get());
    return true;
  }
  room(piece_);
  const size_t r = file_.read_at(offset_, buffer_.get() + size_, piece_);
  size_ += r;
  offset_ += r;
  if (file_.size() > 0 && offset_ > file_.size()) changed_while_read(file_.path());
  if (r > 0) return true;
  file_.require_unchanged(offset_);
  return false;
}

FileText TextReader::whole(Utf16Mark mark) {
  FileText out;
  out.head = head_;
  out.encoding = encoding_;
  if (!out.utf16()) {
    // The descriptor is read only at offsets, so it still stands at the start.
    out.text = FileBytes::read_opened(file_.fd_, file_.st_, file_.path());
    out.size = out.text.view().size();
    return out;
  }
  const bool little_endian = out.encoding == TextEncoding::utf16le;
  const size_t said = static_cast<size_t>(file_.size());
  // Three bytes of UTF-8 at most for each two-byte unit: the text never
  // outgrows a file that keeps its size, and the pages it does not fill are
  // never touched.
  FileBytes& text = out.text;
  text.reserve(said > 0 ? said / 2 * 3 + 16 : 65536, 0);
  Utf16Pieces pieces(file_, mark == Utf16Mark::dropped ? 2 : 0, little_endian, size_t{1} << 20);
  size_t used = 0;
  while (const auto units = pieces.next()) {
    if (used + units->size() / 2 * 3 > text.capacity_)
      text.reserve(std::max(text.capacity_ * 2, used + units->size() / 2 * 3), used);
    used = static_cast<size_t>(utf16_to_utf8(*units, little_endian, text.data_ + used) - text.data_);
  }
  text.size_ = used;
  out.size = file_.size();  // every byte was read: the file was found to have held still
  return out;
}

FileText read_file_text(const std::string& path, Utf16Mark mark) { return TextReader(path).whole(mark); }

std::optional<std::string> try_read_file(const std::string& path) {
  try {
    return read_file(path);
  } catch (const Error&) {
    return std::nullopt;
  }
}

std::optional<std::string> try_read_text_file(const std::string& path) {
  try {
    return decode_text_with_bom(read_file(path, SizeChange::accept));
  } catch (const Error&) {
    return std::nullopt;
  }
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

namespace {

// Symbolic links deeper than this are taken for a loop, as the system does.
constexpr int kMaxLinkDepth = 40;
// Room for the temporary file's suffix within the usual 255-byte name limit.
constexpr size_t kMaxTempStem = 200;
// Someone else may hold a temporary name by chance; a few fresh draws do.
constexpr int kTempAttempts = 8;

std::string read_link(const std::string& path) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) throw_errno();
    if (static_cast<size_t>(n) < target.size()) {
      target.resize(static_cast<size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

// The folder part and the last component of a path as written ("." for a
// bare name); the name is empty when the path ends in "/".
std::pair<std::string, std::string> split_folder(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// Where a write to `path` lands: symbolic links at the path followed, one
// after the other, to the last target (which need not exist yet).
std::string final_target(const std::string& path) {
  std::string target = path;
  for (int depth = 0;; ++depth) {
    struct stat st;
    if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return target;
    if (depth == kMaxLinkDepth) throw Error(os_error_text(ELOOP));
    std::string link = read_link(target);
    target = is_absolute(link) ? std::move(link) : path_join(split_folder(target).first, link);
  }
}

std::string temp_name_for(const std::string& folder, const std::string& name) {
  std::random_device rd;
  // Hidden, and named after the file it stands in for, so a leftover of a
  // killed process is recognised and no listing of .set files shows it.
  // Cut at a character boundary: APFS and HFS+ refuse a name that is not
  // valid UTF-8, and a cut through a character would leave a lone byte.
  return path_join(folder, fmt::format(".{}.tmp-{:08x}", truncate_utf8(name, kMaxTempStem), rd()));
}

// fsync() on macOS passes the data to the drive but may leave it in the
// drive's own cache, where a power loss still takes it; F_FULLFSYNC has the
// drive write it out. When that fails (file systems that do not support
// it, some network ones) fsync() is the flush, as SQLite does it.
int flush_to_disk(int fd) {
#ifdef F_FULLFSYNC
  if (::fcntl(fd, F_FULLFSYNC) == 0) return 0;
#endif
  return ::fsync(fd);
}

void sync_folder(const std::string& folder) {
  // Makes the rename itself durable; a folder that cannot be opened or
  // synced (some file systems refuse) costs only that.
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  flush_to_disk(fd);
  ::close(fd);
}

}  // namespace

namespace {

// A refusal of write_file_atomic that names the path already.
class NotAFileToReplace : public Error {
  using Error::Error;
};

void replace_whole(const std::string& path, std::string_view data, const AtomicWriteOptions& options) {
  if (path.empty()) throw Error(os_error_text(ENOENT));
  const std::string target = options.replace_entry ? path : final_target(path);
  auto [folder, name] = split_folder(target);
  // A path ending in "/", "." or ".." names no file to put in place.
  if (name.empty() || name == "." || name == "..") return write_file(target, data);

  struct stat old {};
  bool existing = true;
  if (::lstat(target.c_str(), &old) != 0) {
    if (errno != ENOENT) throw_errno();
    existing = false;
  }
  const bool replaces_file = existing && S_ISREG(old.st_mode);
  if (existing && !options.replace_entry) {
    if (S_ISDIR(old.st_mode)) return write_file(target, data);  // fails as writing a folder does
    // Opening a FIFO for writing waits for a reader, and a device such as
    // /dev/stdout would take the text into whatever it leads to (on stdio,
    // the protocol stream): neither is a file to replace.
    if (!replaces_file) throw NotAFileToReplace(not_regular_file_text(path));
    // Renaming would go past a file the user made read-only; refuse as
    // writing it would.
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) throw_errno();
  }
  std::optional<mode_t> mode;
  if (options.mode)
    mode = static_cast<mode_t>(*options.mode & 07777);
  else if (replaces_file)
    mode = old.st_mode & 07777;

  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < kTempAttempts && fd < 0; ++attempt) {
    tmp = temp_name_for(folder, name);
    // Private until its permission bits are set; otherwise it is a new file
    // with the usual mode.
    fd = ::open(tmp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, mode ? 0600 : 0644);
    if (fd < 0 && errno != EEXIST) throw_errno();
  }
  if (fd < 0) throw Error(os_error_text(EEXIST));

  auto abandon = [&](int e) {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    throw Error(os_error_text(e));
  };
  if (replaces_file && (old.st_uid != ::geteuid() || old.st_gid != ::getegid())) {
    // Only a privileged server can give the file back to its owner; when it
    // cannot, the file becomes ours, as with any editor's save.
    const bool given_back = ::fchown(fd, old.st_uid, old.st_gid) == 0;
    (void)given_back;
  }
  if (mode && ::fchmod(fd, *mode) != 0) abandon(errno);
  try {
    write_fd(fd, data);
  } catch (const Error&) {
    ::close(fd);
    ::unlink(tmp.c_str());
    throw;
  }
  if (flush_to_disk(fd) != 0) abandon(errno);
  const int closed = ::close(fd);
  fd = -1;
  if (closed != 0) abandon(errno);
  if (::rename(tmp.c_str(), target.c_str()) != 0) abandon(errno);
  sync_folder(folder);
}

}  // namespace

void write_file_atomic(const std::string& path, std::string_view data, const AtomicWriteOptions& options) {
  // The OS's text alone ("Permission denied (os error 13)") does not say
  // which of the files a tool touches it was about.
  try {
    replace_whole(path, data, options);
  } catch (const NotAFileToReplace&) {
    throw;
  } catch (const Error& e) {
    fail("Cannot write {}: {}", path, e.what());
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
  const std::string data = read_file(from);
  AtomicWriteOptions options;
  struct stat st;
  if (::stat(from.c_str(), &st) == 0) options.mode = st.st_mode & 07777;
  write_file_atomic(to, data, options);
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

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

}  // namespace pellonex
