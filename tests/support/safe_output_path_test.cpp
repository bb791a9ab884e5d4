// The output-path guard over a scratch tree with ".." tricks and symbolic
// links in every place a write could escape through.
#include "support/safe_output_path.h"

#include "support/error.h"
#include "support/with_extension.h"
#include "test_support/fake_prefix.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace pellonex {
namespace {

using testing::make_dirs;
using testing::put_file;
using testing::ScratchDir;

// Folds the returned path and the text of a thrown Error into one string, so the tests compare
// success and refusal the same way. Any other exception type passes through and fails the test.
std::string outcome(const std::string& output_path, const std::string& base) {
  try {
    return safe_output_path(output_path, base);
  } catch (const Error& e) {
    return std::string("error: ") + e.what();
  }
}

class SafeOutputPath : public ::testing::Test {
 protected:
  // symlink() stores its target as text and does not need it to exist, so good.csv can be linked
  // before sub/t.csv is written. evil.csv leads to an existing file outside, while dangling.csv
  // names a file that is never made, so that writing through it would create one outside.
  void SetUp() override {
    make_dirs(scratch / "reports/sub");
    make_dirs(scratch / "reports2");
    make_dirs(scratch / "outside");
    put_file(scratch / "outside/target.csv", "precious");
    ::symlink((scratch / "reports/sub").c_str(), (scratch / "reports/inlink").c_str());
    ::symlink((scratch / "outside").c_str(), (scratch / "reports/outlink").c_str());
    ::symlink((scratch / "outside/target.csv").c_str(), (scratch / "reports/evil.csv").c_str());
    ::symlink((scratch / "outside/nothing.csv").c_str(), (scratch / "reports/dangling.csv").c_str());
    ::symlink((scratch / "reports/sub/t.csv").c_str(), (scratch / "reports/good.csv").c_str());
    put_file(scratch / "reports/sub/t.csv");
    ::symlink((scratch / "reports").c_str(), (scratch / "baselink").c_str());
    // The scratch path may itself run through a link, as temporary folders do on macOS. Expected
    // results are therefore built from the resolved root, while most tests pass the unresolved
    // spelling as the base.
    root = canonical_path(scratch.path()).value();
    base = root + "/reports";
  }

  // The message quotes output_path exactly as the caller gave it but shows the base in resolved
  // form.
  std::string outside_message(const std::string& output_path) const {
    return "error: output_path '" + output_path + "' is outside the allowed directory '" + base + "'";
  }

  ScratchDir scratch;
  std::string root;
  std::string base;
};

TEST_F(SafeOutputPath, AcceptsPathsThatStayInsideTheBase) {
  // Left unresolved on purpose: each expected value starts with the canonical base, so the cases
  // also check that the base is resolved before the comparison.
  const std::string b = scratch / "reports";
  struct Case {
    std::string output_path;
    std::string expected;
  } cases[] = {
      {"x.csv", base + "/x.csv"},
      {"sub/x.csv", base + "/sub/x.csv"},
      {"sub/../x.csv", base + "/x.csv"},
      {"../reports/sub/x.csv", base + "/sub/x.csv"},
      {"./sub//x.csv", base + "/sub/x.csv"},
      {root + "/reports/sub/x.csv", base + "/sub/x.csv"},
      // A folder link that stays inside is resolved; a file link that does too is kept.
      {"inlink/x.csv", base + "/sub/x.csv"},
      {"good.csv", base + "/good.csv"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.output_path, b), c.expected) << c.output_path;
  // The base itself may be named through a link or with "..".
  EXPECT_EQ(outcome("x.csv", scratch / "baselink"), base + "/x.csv");
  // "reports/sub/.." resolves to reports, so the answer is the same as for the plain base.
  EXPECT_EQ(outcome("x.csv", scratch / "reports/sub/.."), base + "/x.csv");
}

TEST_F(SafeOutputPath, RefusesEveryWayOut) {
  const std::string b = scratch / "reports";
  // "../reports2/x.csv" resolves to a sibling whose path begins with the text of the base, so a
  // bare string prefix test would accept it. In "inlink/../../outside/x.csv" the link stands for
  // reports/sub, and the two ".." then climb to the root above reports.
  for (const std::string& escape : {std::string("../x.csv"), std::string("sub/../../x.csv"),
                                    std::string("../reports2/x.csv"), root + "/outside/x.csv", std::string("/x.csv"),
                                    std::string("outlink/x.csv"), std::string("evil.csv"),
                                    std::string("dangling.csv"), std::string("inlink/../../outside/x.csv")})
    EXPECT_EQ(outcome(escape, b), outside_message(escape)) << escape;
}

TEST_F(SafeOutputPath, MessagesForPathsThatNameNoFileInAnExistingFolder) {
  const std::string b = scratch / "reports";
  // The missing folder is inside the base, so the complaint is about its absence, and the resolved
  // path is printed.
  EXPECT_EQ(outcome("missing/x.csv", b), "error: output_path parent directory does not exist: " + base + "/missing");
  // "sub/.." ends in "..", which names a folder and not a file, though it leads no further than
  // the base.
  EXPECT_EQ(outcome("sub/..", b), "error: output_path must include a filename");
  EXPECT_EQ(outcome("/", b), "error: output_path has no parent directory");
  // A base that does not exist has no canonical form, so the message repeats it as passed.
  EXPECT_EQ(outcome("x.csv", scratch / "nowhere"),
            "error: allowed base directory does not exist: " + (scratch / "nowhere"));
}

TEST_F(SafeOutputPath, WriteStaysInsideOnlyBlocksLinksLeadingOut) {
  const std::string b = scratch / "reports";
  // A missing plain.csv is fine because the write creates it inside. dangling.csv has a missing
  // target too but is refused, so absence alone does not settle the answer: where the link points
  // does.
  EXPECT_TRUE(write_stays_inside(b + "/plain.csv", b));   // not there yet
  EXPECT_TRUE(write_stays_inside(b + "/sub/t.csv", b));   // an ordinary file
  EXPECT_TRUE(write_stays_inside(b + "/good.csv", b));    // a link to a file inside
  EXPECT_FALSE(write_stays_inside(b + "/evil.csv", b));
  EXPECT_FALSE(write_stays_inside(b + "/dangling.csv", b));
}

// Only the last extension changes, so "a.tar.gz" gives "a.tar.mq5", and the leading dot of
// ".hidden" belongs to the name. A trailing "/" or "/." is dropped first, paths without a file
// name ("", "/", "a/..") come back untouched, and an empty extension removes the dot as well.
TEST(WithExtension, RenamesTheLastExtensionLikeAFileName) {
  struct Case {
    const char* path;
    const char* ext;
    const char* expected;
  } cases[] = {
      {"Alpha", "mq5", "Alpha.mq5"},        {"Alpha.old", "mq5", "Alpha.mq5"},
      {"Alpha.mq5", "mq5", "Alpha.mq5"},    {"a.tar.gz", "mq5", "a.tar.mq5"},
      {"/x/y/EA.mq5", "set", "/x/y/EA.set"}, {".hidden", "set", ".hidden.set"},
      {"dir/Alpha/", "mq5", "dir/Alpha.mq5"}, {"Alpha/.", "mq5", "Alpha.mq5"},
      {"", "mq5", ""},                      {"/", "mq5", "/"},
      {"a/..", "mq5", "a/.."},              {"x.mq5", "", "x"},
  };
  for (const Case& c : cases) EXPECT_EQ(with_extension(c.path, c.ext), c.expected) << c.path;
}

}  // namespace
}  // namespace pellonex
