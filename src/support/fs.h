// File helpers: the only place that opens files by hand. Failures throw
// Error with the OS's text ("No such file or directory (os error 2)").
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellonex {

std::string read_file(const std::string& path);
// Reads the file as UTF-8; throws "stream did not contain valid UTF-8"
// when it is not.
std::string read_utf8_file(const std::string& path);
std::optional<std::string> try_read_file(const std::string& path);
// Up to `length` bytes of the file from `offset` on (fewer at its end).
std::string read_file_range(const std::string& path, std::uint64_t offset, size_t length);
// Reads a text file in any of the encodings the terminal writes, told by
// its byte-order mark: UTF-16LE or UTF-16BE (its logs, terminal.ini), or
// UTF-8 with the mark dropped or without one; none when the file cannot be
// read, or has no UTF-16 mark and is not valid UTF-8.
std::optional<std::string> try_read_text_file(const std::string& path);

void write_file(const std::string& path, std::string_view data);
// Writes a temporary file beside the target and renames it into place, so a
// reader never sees half a file.
void write_file_atomic(const std::string& path, std::string_view data);
void append_file(const std::string& path, std::string_view data);
// Creates an empty file where no entry exists yet, in one step that no other
// process can interleave with; false when the entry exists already.
bool create_new_file(const std::string& path);
// Writes all of `data` to an open descriptor, again after an interrupted
// call. Throws Error with the OS's text; the descriptor stays open.
void write_fd(int fd, std::string_view data);

// Creates the folder and every missing parent; an existing folder is fine.
// `mode` is the permission of each created folder before the umask.
void create_dir_all(const std::string& path, unsigned mode = 0755);
// Creates one folder whose parent exists; false, with nothing changed, when
// something already stands at the path. Creating is the test, so of two
// callers racing for the same name exactly one gets true.
bool create_dir_new(const std::string& path, unsigned mode = 0755);
void remove_file(const std::string& path);
// Removes a folder and everything in it; a missing path is fine. Symbolic
// links are removed, never followed.
void remove_all(const std::string& path);
void copy_file(const std::string& from, const std::string& to);
void rename_path(const std::string& from, const std::string& to);

struct DirEntry {
  std::string name;   // file name
  std::string path;   // folder joined with name
  bool is_dir = false;      // follows symbolic links
  bool is_file = false;     // follows symbolic links
  bool is_symlink = false;  // the entry itself
};
// The entries of a folder (without "." and ".."), in the order the file
// system gives them; throws when the folder cannot be read.
std::vector<DirEntry> list_dir(const std::string& path);
// The same, with no entries when the folder cannot be read (for walks that
// pass over what they cannot see).
std::vector<DirEntry> list_dir_or_empty(const std::string& path);

// A file written in pieces (large generated files that are streamed rather
// than built whole): created or truncated on construction with `mode` before
// the process's file-creation mask. Throws Error with the OS's text.
class FileWriter {
 public:
  explicit FileWriter(const std::string& path, unsigned mode = 0666);
  ~FileWriter();
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  void write(std::string_view data);
  // Closes the file, reporting a failed close; the destructor closes silently.
  void close();

 private:
  int fd_ = -1;
};

// A file's bytes for reading once, mapped rather than copied when it is a
// non-empty regular file (reports run to a hundred megabytes). Throws Error
// with the OS's text when the file cannot be opened or read.
class MappedFile {
 public:
  explicit MappedFile(const std::string& path);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  std::string_view bytes() const { return map_ ? std::string_view(static_cast<const char*>(map_), size_) : copy_; }

 private:
  void* map_ = nullptr;
  size_t size_ = 0;
  std::string copy_;  // files that cannot be mapped are read instead
};

// The modification time of a stat record, to the nanosecond (the field's
// name differs between macOS and Linux).
struct timespec stat_mtime(const struct stat& st);
// The modification time of the entry itself (a symbolic link is not
// followed), none when it cannot be read.
std::optional<struct timespec> own_modified_time(const std::string& path);

}  // namespace pellonex
