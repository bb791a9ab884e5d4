/*
 * Fixes how paths are taken apart, joined and checked as text, and what the queries on the file
 * system answer. The text tests touch no file and compare strings, with nullopt for a part that a
 * path lacks. The last test lays out files, a folder and symbolic links in a temporary folder,
 * then asks about each by path.
 */
#include "support/paths.h"

#include "support/error.h"
#include "test_support/server_process.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pellonex {
namespace {

using Opt = std::optional<std::string>;

TEST(PathText, ParentFileNameStemAndExtension) {
  struct Case {
    const char* path;
    // An empty string and nullopt are different answers: "a" has the parent "" but "/" has none,
    // and "report." has the extension "" but "a" has none.
    Opt parent, name, stem, ext;
  };
  // A name is split at its last dot unless that is its first byte: "..." gives ".." and "", while
  // ".bashrc" is all stem. A trailing slash or "/." is passed over, but a final ".." leaves no
  // name. Backslashes separate nothing.
  const Case cases[] = {
      {"/a/b.txt", "/a", "b.txt", "b", "txt"},
      {"/a/b/", "/a", "b", "b", std::nullopt},
      {"/a//b", "/a", "b", "b", std::nullopt},
      {"/a", "/", "a", "a", std::nullopt},
      {"/", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"a", "", "a", "a", std::nullopt},
      {"./a", ".", "a", "a", std::nullopt},
      {"a/b/..", "a/b", std::nullopt, std::nullopt, std::nullopt},
      {"foo.txt/.", "", "foo.txt", "foo", "txt"},
      {"dir/archive.tar.gz", "dir", "archive.tar.gz", "archive.tar", "gz"},
      {"/home/u/.bashrc", "/home/u", ".bashrc", ".bashrc", std::nullopt},
      {"report.", "", "report.", "report", ""},
      {"x/...", "x", "...", "..", ""},
      {"C:\\MT5\\report.htm", "", "C:\\MT5\\report.htm", "C:\\MT5\\report", "htm"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_parent(c.path), c.parent) << c.path;
    EXPECT_EQ(path_file_name(c.path), c.name) << c.path;
    EXPECT_EQ(path_stem(c.path), c.stem) << c.path;
    EXPECT_EQ(path_extension(c.path), c.ext) << c.path;
  }
}

TEST(PathText, JoinLetsAnAbsolutePartReplaceTheBase) {
  EXPECT_EQ(path_join("a", "b"), "a/b");
  EXPECT_EQ(path_join("a/", "b"), "a/b");
  EXPECT_EQ(path_join("/data", "/other"), "/other");
  // An empty base adds no slash, which would turn the relative "b" into the absolute "/b".
  EXPECT_EQ(path_join("", "b"), "b");
  EXPECT_EQ(path_join("a", ""), "a/");
  EXPECT_EQ(path_join("/", "x"), "/x");
  EXPECT_TRUE(is_absolute("/x"));
  EXPECT_FALSE(is_absolute("x/"));
  EXPECT_FALSE(is_absolute(""));
}

// The checks for texts that become a path or one entry of a folder: a NUL
// anywhere, or a "/", is what they look for; dots, backslashes and line
// breaks are left to the callers that care.
TEST(PathText, NulAndOneComponentChecks) {
  struct Case {
    std::string text;
    bool nul;
    bool one_component;
  };
  // Texts with a NUL are given their length, since a bare literal would end at the NUL. The empty
  // text passes both checks.
  const std::vector<Case> cases = {
      {"opt_20240101_000000", false, true},
      {"", false, true},
      {"..", false, true},
      {"a\\b\nc", false, true},
      {"a/b", false, false},
      {"/", false, false},
      {std::string("a\0b", 3), true, false},
      {std::string("\0", 1), true, false},
      {std::string("..\0/x", 5), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(holds_nul(c.text), c.nul);
    EXPECT_EQ(is_one_component(c.text), c.one_component);
    if (c.nul) {
      try {
        require_no_nul(c.text, "report_dir");
        // Reached only when the call above returns without throwing.
        ADD_FAILURE();
      } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "report_dir must not contain NUL characters");
      }
    } else {
      EXPECT_NO_THROW(require_no_nul(c.text, "report_dir"));
    }
  }
}

TEST(PathQueries, FollowSymbolicLinksAndCountFailuresAsMissing) {
  testing::TempDir dir;
  std::string file = dir.write("f.txt", "12345");
  std::string sub = dir.join("sub");
  // No other step makes the folder sub, so this write has to create it for the checks on sub and
  // to_dir to hold.
  dir.write("sub/x", "");
  ASSERT_EQ(::symlink(file.c_str(), dir.join("to_file").c_str()), 0);
  ASSERT_EQ(::symlink(sub.c_str(), dir.join("to_dir").c_str()), 0);
  // symlink() does not need its target to exist, so this succeeds and leaves a link to nothing.
  ASSERT_EQ(::symlink(dir.join("gone").c_str(), dir.join("broken").c_str()), 0);

  EXPECT_TRUE(path_exists(file) && is_regular_file(file) && !is_directory(file));
  EXPECT_TRUE(path_exists(sub) && is_directory(sub) && !is_regular_file(sub));
  EXPECT_TRUE(is_regular_file(dir.join("to_file")));
  EXPECT_TRUE(is_directory(dir.join("to_dir")));
  EXPECT_FALSE(path_exists(dir.join("broken")));
  EXPECT_FALSE(path_exists(dir.join("missing")));
  // Looking below a regular file fails with a different error (ENOTDIR) from a missing name, and
  // must still count as missing.
  EXPECT_FALSE(path_exists(file + "/below_a_file"));
  EXPECT_EQ(file_size(file), 5u);
  // The size is that of the target; a link's own size would be the length of the path it holds.
  EXPECT_EQ(file_size(dir.join("to_file")), 5u);
  EXPECT_EQ(file_size(dir.join("missing")), std::nullopt);
}

}  // namespace
}  // namespace pellonex
