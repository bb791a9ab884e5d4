// A private temporary folder for one test, removed with everything in it
// when the test ends.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pellonex::testing {

class ScratchDir {
 public:
  // Created under $TMPDIR (or /tmp) with a name starting with `prefix`.
  explicit ScratchDir(std::string_view prefix = "pellonex-test");
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  // path() joined with a relative path.
  std::string operator/(std::string_view relative) const;
  std::string join(std::string_view relative) const { return *this / relative; }
  std::string file(std::string_view relative) const { return *this / relative; }
  // Writes a file below the folder (creating its folders) and returns its path.
  std::string write(std::string_view relative, std::string_view content) const;

 private:
  std::string path_;
};

using TempDir = ScratchDir;

// The names of a folder's entries, sorted (a test that checks that nothing
// was left behind compares them).
std::vector<std::string> names_in(const std::string& folder);
// What a symbolic link holds, "(not a link)" for anything else.
std::string link_text(const std::string& path);

// Whether the file system of `folder` takes a file name that is not UTF-8.
// Linux's file systems take any bytes; APFS, macOS's, refuses such a name
// with EILSEQ. A test's case that needs one is skipped where it is refused:
//   if (!takes_names_that_are_not_utf8(dir.path())) GTEST_SKIP() << kNotUtf8NamesRefused;
bool takes_names_that_are_not_utf8(const std::string& folder);
inline constexpr const char* kNotUtf8NamesRefused =
    "this file system refuses file names that are not UTF-8 (EILSEQ), as APFS does";

// A short name unique to this process and call, for things that must live
// outside the scratch folder (the compiler's /tmp staging folders).
std::string unique_name(std::string_view prefix);

// The compiler's staging folders in /tmp of the sources named `stem`
// (/tmp/mt5_compile_<stem>_XXXXXX), removed when this goes. A test gives
// its sources a stem of its own (unique_name), so only its own are touched.
class CompileStaging {
 public:
  explicit CompileStaging(std::string stem) : stem_(std::move(stem)) {}
  ~CompileStaging();
  CompileStaging(const CompileStaging&) = delete;
  CompileStaging& operator=(const CompileStaging&) = delete;

  const std::string& stem() const { return stem_; }
  // The staging roots there are now, sorted.
  std::vector<std::string> roots() const;

 private:
  std::string stem_;
};

}  // namespace pellonex::testing
