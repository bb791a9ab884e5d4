/*
 * Makes uniquely named temporary folders for tests, fills them and deletes them, with small
 * helpers to list, probe and name things. A ScratchDir owns the folder it created, and write()
 * builds its target through operator/. CompileStaging stores just a stem: it searches /tmp by name
 * whenever roots() is called, and its destructor deletes what that search finds then.
 */
#include "test_support/scratch_dir.h"

#include "support/error.h"
#include "support/fs.h"
#include "support/paths.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <stdexcept>

namespace pellonex::testing {

ScratchDir::ScratchDir(std::string_view prefix) {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp && *tmp ? tmp : "/tmp";
  std::string pattern = path_join(base, std::string(prefix) + "-XXXXXX");
  // mkdtemp replaces the X's in place, so it needs a writable buffer, and afterwards `pattern`
  // holds the real path.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  // An exception leaving a destructor would end the test program, so a failed removal is
  // swallowed.
  try {
    remove_all(path_);
  } catch (...) {
  }
}

std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  for (const DirEntry& e : list_dir(folder)) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  return names;
}

std::string link_text(const std::string& path) {
  char buf[4096];
  // readlink adds no terminating zero; the string is built from the returned length.
  const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
  return n < 0 ? std::string("(not a link)") : std::string(buf, static_cast<size_t>(n));
}

std::string ScratchDir::operator/(std::string_view relative) const { return path_join(path_, relative); }

std::string ScratchDir::write(std::string_view relative, std::string_view content) const {
  std::string target = *this / relative;
  if (auto parent = path_parent(target)) create_dir_all(*parent);
  write_file(target, content);
  return target;
}

bool takes_names_that_are_not_utf8(const std::string& folder) {
  const std::string probe = path_join(folder, unique_name("\xFF\xFE-probe"));
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    // Just EILSEQ means refusal; another error, such as a missing folder, throws rather than
    // silently skipping a test.
    if (errno == EILSEQ) return false;
    throw std::runtime_error("cannot create a file in " + folder + ": " + os_error_text(errno));
  }
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

std::string unique_name(std::string_view prefix) {
  static std::atomic<unsigned> counter{0};
  return std::string(prefix) + "_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
}

}  // namespace pellonex::testing

namespace pellonex::testing {

std::vector<std::string> CompileStaging::roots() const {
  // mkdtemp's six characters follow the stem and an underscore.
  const std::string prefix = "mt5_compile_" + stem_ + "_";
  std::vector<std::string> out;
  // The exact length keeps longer stems out: for stem "a", "mt5_compile_a_b_XXXXXX" has eight
  // characters after the prefix, not six.
  for (const DirEntry& e : list_dir_or_empty("/tmp"))
    if (e.name.size() == prefix.size() + 6 && e.name.compare(0, prefix.size(), prefix) == 0) out.push_back(e.path);
  std::sort(out.begin(), out.end());
  return out;
}

CompileStaging::~CompileStaging() {
  for (const std::string& root : roots()) {
    try {
      remove_all(root);
    } catch (...) {
    }
  }
}

}  // namespace pellonex::testing
