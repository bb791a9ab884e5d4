// File helpers: whole-file reads and writes, atomic replacement, folders,
// listings and modification times. Failures throw Error with the OS's text
// ("No such file or directory (os error 2)").
#pragma once

#include "support/text.h"

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellonex {

// Every whole-file read opens the file without waiting (a FIFO's open
// would wait for a writer), looks at what the descriptor holds and reads
// only a regular file: a FIFO, a device (/dev/zero never ends, /dev/stdin
// is the session's own input) or a socket is refused with "{path} is not a
// regular file", a folder with the OS's "Is a directory (os error 21)".
//
// How a read takes a file whose size changes while it is read.
enum class SizeChange {
  // The file is rewritten by another program (a report, a .set file): a
  // size or modification time at the end that is not the one at the start,
  // or bytes read that are not that size, fail the read with "{path}
  // changed while it was being read", rather than take a text that is half
  // one version of the file and half another. A file that says it is empty
  // and still is at the end is read to its end (the kernel's /proc files
  // give no size).
  refuse,
  // A log that its writer appends to: the bytes up to the end of the file
  // as the read meets it.
  accept,
};

std::string read_file(const std::string& path, SizeChange change = SizeChange::refuse);
// Opens the file as the whole-file readers do, with their refusals and
// errors, and gives its close-on-exec descriptor to the caller to close.
int open_file_for_reading(const std::string& path);
// Reads the file as UTF-8; throws "stream did not contain valid UTF-8"
// when it is not.
std::string read_utf8_file(const std::string& path, SizeChange change = SizeChange::refuse);
std::optional<std::string> try_read_file(const std::string& path);
// Up to `length` bytes of the file from `offset` on (fewer at its end).
std::string read_file_range(const std::string& path, std::uint64_t offset, size_t length);
// Reads a text file in any of the encodings the terminal writes, told by
// its byte-order mark: UTF-16LE or UTF-16BE (its logs, terminal.ini), or
// UTF-8 with the mark dropped or without one; none when the file cannot be
// read, or has no UTF-16 mark and is not valid UTF-8. The terminal may be
// writing its logs meanwhile: they are read as they stand.
std::optional<std::string> try_read_text_file(const std::string& path);

// The refusal of a read whose file was written while it was read: "{path}
// changed while it was being read".
[[noreturn]] void changed_while_read(const std::string& path);

// A regular file opened for a reader that takes it in pieces rather than
// whole (the last lines of a log, the rows of a spreadsheet): the same
// refusals as read_file, and the size and modification time it had when it
// was opened, which the reader can check it still has at the end.
class OpenFile {
 public:
  explicit OpenFile(const std::string& path);
  ~OpenFile();
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  const std::string& path() const { return path_; }
  // The size when the file was opened.
  std::uint64_t size() const { return static_cast<std::uint64_t>(st_.st_size); }
  // Up to `length` bytes from `offset` on: fewer only at the end of the file.
  size_t read_at(std::uint64_t offset, char* data, size_t length) const;
  // Fails with "{path} changed while it was being read" unless the file has
  // the size and modification time it was opened with and `bytes_read` is
  // that size.
  void require_unchanged(std::uint64_t bytes_read) const;

 private:
  friend class TextReader;

  std::string path_;
  struct stat st_ {};  // filled by the open, so before fd_
  int fd_ = -1;
};

struct FileText;
enum class Utf16Mark;

// A whole file's bytes in memory of their own, for the large files that are
// read once and scanned in place (tester and optimization reports run to a
// hundred megabytes). Read, never mapped: a mapped file that another program
// shortens ends the reader with SIGBUS. Large buffers sit on huge pages where
// the system offers them, which spares most of the page faults of filling a
// fresh buffer.
class FileBytes {
 public:
  FileBytes() = default;
  FileBytes(FileBytes&& other) noexcept;
  FileBytes& operator=(FileBytes&& other) noexcept;
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;
  ~FileBytes() { release(); }

  std::string_view view() const { return {data_, size_}; }
  // Frees the bytes; the view is empty afterwards.
  void release();

 private:
  friend FileBytes read_file_bytes(const std::string& path);
  friend class TextReader;
  // Room for `capacity` bytes, the first `keep` of the old ones kept.
  void reserve(size_t capacity, size_t keep);
  // The whole of a regular file opened as `fd`, whose fstat is `st`.
  static FileBytes read_opened(int fd, const struct stat& st, const std::string& path);

  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
  bool huge_ = false;  // mapped memory rather than the heap
};

// read_file's refusals and errors, SizeChange::refuse.
FileBytes read_file_bytes(const std::string& path);

// A large file read whole for its text. One that begins with a UTF-16 mark
// is decoded to UTF-8 piece by piece as it is read, so its bytes, twice its
// text, are never held whole (tester reports are UTF-16); an unpaired
// surrogate becomes U+FFFD and an odd last byte is dropped. Any other file
// is kept as read, for the caller to take as UTF-8. read_file_bytes's
// refusals and errors, "changed while it was being read" included.
enum class Utf16Mark {
  dropped,  // the text starts after the mark
  kept,     // the mark is decoded too: the text begins with U+FEFF
};
struct FileText {
  FileBytes text;  // the UTF-8 of a UTF-16 file, else the bytes as read
  TextEncoding encoding = TextEncoding::utf8;  // as the file's mark tells it
  std::string head;  // the file's first bytes as read, up to 512
  std::uint64_t size = 0;  // the bytes the file held, all of them read
  bool utf16() const { return encoding == TextEncoding::utf16le || encoding == TextEncoding::utf16be; }
};
FileText read_file_text(const std::string& path, Utf16Mark mark);

class Utf16Pieces;

// A file's text read from its start a piece at a time, for a reader that
// takes it as it comes (the rows of a spreadsheet of hundreds of megabytes)
// and so never holds it whole: a file that begins with a UTF-16 mark is
// decoded as read_file_text decodes it, its mark dropped; any other file
// gives its bytes as they stand. The same refusals and errors as
// read_file_text, "changed while it was being read" included.
class TextReader {
 public:
  explicit TextReader(const std::string& path, size_t piece = size_t{1} << 20);
  ~TextReader();
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;

  // The file's first bytes as read, up to 512.
  const std::string& head() const { return head_; }
  // The file as opened, to read parts of it again.
  const OpenFile& file() const { return file_; }
  bool utf16() const { return encoding_ == TextEncoding::utf16le || encoding_ == TextEncoding::utf16be; }
  // The text read and not yet taken.
  std::string_view text() const { return {buffer_.get(), size_}; }
  // Takes the first `taken` bytes of text() and reads the next piece of the
  // file's text after the rest (possibly nothing); false at the end of the
  // file, once it is found to have held still. The pages of the buffer are
  // filled again and again, never fresh ones for each piece: filling fresh
  // memory costs more than reading the file.
  bool next(size_t taken);
  // The whole text from the start, as read_file_text gives it, for a reader
  // that cannot take it in pieces: read again from the file opened, never
  // from the path, which another program may have given a new file since.
  FileText whole(Utf16Mark mark);

 private:
  OpenFile file_;
  std::string head_;
  TextEncoding encoding_ = TextEncoding::utf8;
  size_t piece_;
  std::uint64_t offset_ = 0;  // of the bytes not yet read, when they are not UTF-16
  std::unique_ptr<Utf16Pieces> units_;
  std::unique_ptr<char[]> buffer_;
  size_t size_ = 0, capacity_ = 0;
};

void write_file(const std::string& path, std::string_view data);

struct AtomicWriteOptions {
  // Permission bits of the written file; none keeps those of the file it
  // replaces (a new file gets 0644 less the umask, as write_file gives it).
  std::optional<unsigned> mode{};
  // The entry at the path is the server's own to replace whatever it is: a
  // symbolic link there is replaced itself rather than followed, and a
  // read-only file is replaced all the same.
  bool replace_entry = false;
};
// Replaces the file whole or not at all: the data goes to a temporary file
// in the target's own folder (created exclusively, ".<name>.tmp-<8 hex
// digits>" with the name cut to 200 bytes at a character boundary), is
// flushed to disk (fsync; on macOS fcntl F_FULLFSYNC, which also has the
// drive write out its cache, and fsync when that fails, as it does on file
// systems that do not support it) and renamed over the target, so neither
// a reader nor a failure (a full disk, the file-size limit, the process
// killed half-way) ever leaves a cut file in its place. A symbolic link at
// the path is followed to its last target, which is the file replaced, and
// stays a link. An existing file keeps its permission bits, and its owner
// where the server may give it. On failure the temporary file is removed
// and Error names the path with the OS's text ("Cannot write {path}: No
// space left on device (os error 28)"); the old file stays as it was. An
// existing target that is neither a regular file nor a folder (a FIFO, a
// device) is refused with "{path} is not a regular file", as the readers
// refuse it; a folder fails as writing it does ("Cannot write {path}: Is a
// directory (os error 21)").
void write_file_atomic(const std::string& path, std::string_view data, const AtomicWriteOptions& options = {});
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
// The copy replaces `to` as write_file_atomic does and takes the permission
// bits of `from`.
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

// The modification time of a stat record, to the nanosecond (the field's
// name differs between macOS and Linux).
struct timespec stat_mtime(const struct stat& st);
// The modification time of the entry itself (a symbolic link is not
// followed), none when it cannot be read.
std::optional<struct timespec> own_modified_time(const std::string& path);
// Whether both paths lead to one existing file, whatever their spelling
// (relative, through links, with ".."): the same device and inode.
bool same_file(const std::string& a, const std::string& b);

}  // namespace pellonex
