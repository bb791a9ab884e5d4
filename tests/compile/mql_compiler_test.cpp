/*
 * Compiles small MQL sources through MqlCompiler against a fake terminal, so no real MetaEditor is
 * needed. A marker in the source text, such as FAKE_COMPILE_ERROR, picks the outcome the fake
 * produces. The tests then hold the returned CompileResult against the files in its staging folder
 * and, in some cases, against the Wine calls the fake recorded. A result keeps its staging folder
 * in use for as long as it lives, so the lifetime of results matters wherever a test compiles more
 * than once. The last three tests call the compiler's static helpers directly, with no terminal.
 */
#include "compile/mql_compiler.h"

#include "support/error.h"
#include "support/fs.h"
#include "support/paths.h"
#include "support/text.h"
#include "test_support/fake_terminal.h"

#include <gtest/gtest.h>

#include <optional>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace pellonex {
namespace {

using namespace std::chrono_literals;
using testing::FakeTerminal;
using testing::FakeTerminalOptions;
using testing::ScratchDir;
using testing::unique_name;

// Each compilation stages in a folder of its own in /tmp, named after the
// source's stem; every test uses a stem of its own and removes those
// folders afterwards.
struct StagingRoot {
  std::string stem;
  // Declared after stem because its initialiser reads stem, and members are initialised in the
  // order of declaration.
  testing::CompileStaging staging;
  explicit StagingRoot(std::string_view prefix) : stem(unique_name(prefix)), staging(stem) {}
  // The stage folder of a compilation.
  std::string stage(const CompileResult& r) const { return path_join(r.staging_root, stem); }
};

// Pairs a fake terminal with a scratch project folder. Each call to compiler() builds a new
// MqlCompiler, so whatever carries over between two compilations of a test does not live in a
// compiler object.
struct CompileFixture {
  FakeTerminal terminal;
  ScratchDir project{"mql-project"};
  explicit CompileFixture(FakeTerminalOptions options = {}) : terminal(std::move(options)) {}

  MqlCompiler compiler(CompileOptions options = {}) const {
    // The local copy gives begin() and end() the same container to point into. The terminal's
    // variables go after those the test passed in.
    auto env = terminal.env();
    options.env.insert(options.env.end(), env.begin(), env.end());
    // Fills in a limit only where the test gave none, so a fake that hangs cannot block the run
    // forever, while the 300 ms of the hang test stays as given.
    if (!options.timeout) options.timeout = 60s;
    return MqlCompiler(terminal.config(), std::move(options));
  }
};

TEST(MqlCompiler, WarningsStagedIncludesAndTheCompiledFile) {
  CompileFixture f;
  StagingRoot root("PlxWarn");
  // The comment in the source is the switch: the fake reads the marker and reports one warning
  // while still producing an .ex5.
  const std::string source = f.project.write("src/" + root.stem + ".mq5", "// FAKE_COMPILE_WARNING\n");
  f.project.write("src/top.mqh", "// top\n");
  f.project.write("src/Inc/Util.mqh", "// util\n");
  f.project.write("src/Deep/er/x.mqh", "// deep\n");
  f.project.write("src/Upper.MQH", "// not staged: upper-case extension\n");
  f.project.write("src/Other.mq5", "// not staged: another source\n");

  CompileResult r = f.compiler().compile(source);

  EXPECT_TRUE(r.success);
  EXPECT_TRUE(r.errors.empty());
  // One warning gives two entries, because the summary line with its count of 1 is taken as a
  // warning line too. Its "0 errors" does not make it an error line, so errors stays empty.
  EXPECT_EQ(r.warnings, (std::vector<std::string>{root.stem + ".mq5(7,9) : warning 43: possible loss of data due to type conversion",
                                                  "Result: 0 errors, 1 warnings, 104 msec elapsed"}));
  // The main source and the three .mqh files, at whatever depth. Upper.MQH and Other.mq5 are
  // neither counted nor copied.
  EXPECT_EQ(r.files_synced, 4u);
  const std::string stage = root.stage(r);
  EXPECT_EQ(r.binary_path, path_join(stage, root.stem + ".ex5"));
  EXPECT_EQ(r.binary_size, file_size(path_join(stage, root.stem + ".ex5")).value());
  EXPECT_GT(r.binary_size, 0u);
  EXPECT_EQ(read_file(path_join(stage, root.stem + ".mq5")), "// FAKE_COMPILE_WARNING\n");
  // The folders below the source's own folder are kept, so that an include by relative path still
  // resolves from the stage.
  for (const char* staged : {"top.mqh", "Inc/Util.mqh", "Deep/er/x.mqh"})
    EXPECT_TRUE(path_exists(path_join(stage, staged))) << staged;
  for (const char* skipped : {"Upper.MQH", "Other.mq5"}) EXPECT_FALSE(path_exists(path_join(stage, skipped)));

  auto calls = f.terminal.wine_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].program, path_join(f.terminal.terminal_dir(), "metaeditor64.exe"));
  // The switch and the path form a single argument, and the path is that of the staged copy, not
  // of the project's source.
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"/compile:" + path_join(stage, root.stem + ".mq5"), "/log"}));
  EXPECT_EQ(calls[0].env["WINEPREFIX"], f.terminal.prefix());
  EXPECT_EQ(calls[0].env["WINEDEBUG"], "-all");
  EXPECT_EQ(calls[0].cwd, f.terminal.terminal_dir());
  // The staging root is the compilation's own, private to this user.
  EXPECT_EQ(root.staging.roots(), std::vector<std::string>{r.staging_root});
  // lstat does not follow links, so a link in place of the folder would show its own mode. The
  // mask keeps the permission bits alone, and 0700 leaves access to the owner only.
  struct stat st;
  ASSERT_EQ(::lstat(r.staging_root.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(MqlCompiler, ErrorLinesFromUtf16AndUtf8LogsAlike) {
  // Both rounds expect the same lines. The second marker only changes the encoding of the log, so
  // a difference in the result would come from decoding.
  for (const char* marker : {"FAKE_COMPILE_ERROR", "FAKE_COMPILE_ERROR FAKE_COMPILE_UTF8_LOG"}) {
    CompileFixture f;
    StagingRoot root("PlxErr");
    const std::string source = f.project.write(root.stem + ".mq5", std::string("// ") + marker + "\n");
    CompileResult r = f.compiler().compile(source);
    EXPECT_FALSE(r.success) << marker;
    // Two errors and the summary line, in the order of the log. The summary's "0 warnings" keeps
    // it out of the warnings.
    EXPECT_EQ(r.errors, (std::vector<std::string>{
                            root.stem + ".mq5(12,5) : error 256: 'undefined_thing' - undeclared identifier",
                            root.stem + ".mq5(20,1) : error 149: '}' - unexpected token",
                            "Result: 2 errors, 0 warnings, 61 msec elapsed"}))
        << marker;
    EXPECT_TRUE(r.warnings.empty()) << marker;
    EXPECT_EQ(r.binary_path, std::nullopt);
    EXPECT_EQ(r.binary_size, 0u);
    EXPECT_EQ(r.files_synced, 1u);
    // The log really was UTF-16LE in the first round.
    const bool utf16 = read_file(path_join(root.stage(r), root.stem + ".log")).substr(0, 2) == "\xFF\xFE";
    // The first marker has no "UTF8" in it, so its log must begin with the UTF-16LE byte order
    // mark, and the second log must not. Without this check both rounds could pass on the same
    // encoding.
    EXPECT_EQ(utf16, !contains(marker, "UTF8")) << marker;
  }
}

TEST(MqlCompiler, OutcomesWithoutAVerdictInTheLog) {
  {
    // An .ex5 beside error lines: not a success, but the file is reported.
    CompileFixture f;
    StagingRoot root("PlxErrBin");
    auto r = f.compiler().compile(f.project.write(root.stem + ".mq5", "// FAKE_COMPILE_ERROR FAKE_COMPILE_KEEP_BINARY\n"));
    EXPECT_FALSE(r.success);
    // The two error lines and the summary, as in the test above. The file that was kept does not
    // cancel them.
    EXPECT_EQ(r.errors.size(), 3u);
    EXPECT_EQ(r.binary_path, path_join(root.stage(r), root.stem + ".ex5"));
    EXPECT_GT(r.binary_size, 0u);
  }
  {
    // No .ex5 and no error line: the log's tail stands in for the errors.
    CompileFixture f;
    StagingRoot root("PlxNoBin");
    auto r = f.compiler().compile(f.project.write(root.stem + ".mq5", "// FAKE_COMPILE_NO_BINARY\n"));
    const std::string log = MqlCompiler::read_log(path_join(root.stage(r), root.stem + ".log"));
    // The exact comparison below needs the whole log in the message. A tail holds at most 500
    // bytes, so a shorter log is quoted in full; the next test covers a longer one.
    ASSERT_LT(log.size(), 500u);
    EXPECT_EQ(r.errors, std::vector<std::string>{"Compilation failed. Log:\n" + log});
    EXPECT_FALSE(r.success);
  }
  {
    // MetaEditor wrote nothing at all.
    CompileFixture f;
    StagingRoot root("PlxNothing");
    auto r = f.compiler().compile(f.project.write(root.stem + ".mq5", "// FAKE_COMPILE_NO_OUTPUT\n"));
    // An empty log still yields one entry, the bare heading, so a failed compilation does not come
    // back without an error.
    EXPECT_EQ(r.errors, std::vector<std::string>{"Compilation failed. Log:\n"});
    EXPECT_TRUE(r.warnings.empty());
    EXPECT_FALSE(r.success);
  }
}

TEST(MqlCompiler, LongLogTailIsCutAtACharacterBoundary) {
  CompileFixture f;
  StagingRoot root("PlxTail");
  const std::string source = f.project.write(root.stem + ".mq5", "// FAKE_COMPILE_NO_BINARY\n");
  // The names are full of two-byte characters and make the log long, so that a cut counted in
  // bytes can fall in the middle of a character.
  for (int i = 0; i < 12; ++i) f.project.write("\xC3\xA9t\xC3\xA9_" + std::to_string(i) + ".mqh", "");
  auto r = f.compiler().compile(source);
  ASSERT_EQ(r.errors.size(), 1u);
  const std::string prefix = "Compilation failed. Log:\n";
  ASSERT_TRUE(starts_with(r.errors[0], prefix));
  const std::string tail = r.errors[0].substr(prefix.size());
  const std::string log = MqlCompiler::read_log(path_join(root.stage(r), root.stem + ".log"));
  // Well above 500 bytes, so the tail really has been cut and the checks below are not met by a
  // log quoted whole.
  ASSERT_GT(log.size(), 600u);
  EXPECT_TRUE(ends_with(log, tail));
  EXPECT_TRUE(is_valid_utf8(tail));
  // The limit is 500 bytes, and reaching a character boundary costs at most one of them here. If
  // the 500th byte from the end is the second half of a two-byte character, the tail starts one
  // byte later and has 499.
  EXPECT_LE(tail.size(), 500u);
  EXPECT_GE(tail.size(), 499u);
  // Twelve includes and the source itself.
  EXPECT_EQ(r.files_synced, 13u);
}

TEST(MqlCompiler, EachCompilationStagesInAFolderOfItsOwnAndRemovesOnlyUnusedOnes) {
  CompileFixture f;
  StagingRoot root("PlxAgain");
  const std::string source = f.project.write(root.stem + ".mq5", "// clean\n");
  const std::string extra = f.project.write("Extra.mqh", "// extra\n");
  // While its caller holds its result, a compilation's folder is in use:
  // the next compilation of the stem leaves it alone.
  std::optional<CompileResult> first = f.compiler().compile(source);
  EXPECT_EQ(first->files_synced, 2u);
  ASSERT_TRUE(path_exists(path_join(root.stage(*first), "Extra.mqh")));
  // With the include gone from the project, a stage that reused the first folder would show itself
  // by a leftover Extra.mqh or by a count of 2.
  remove_file(extra);
  // The results are held in optionals so that reset() can end the life of each at a chosen point,
  // which is what lets go of its folder.
  std::optional<CompileResult> second = f.compiler().compile(source);
  EXPECT_TRUE(second->success);
  EXPECT_EQ(second->files_synced, 1u);
  EXPECT_NE(second->staging_root, first->staging_root);
  EXPECT_FALSE(path_exists(path_join(root.stage(*second), "Extra.mqh")));
  EXPECT_TRUE(path_exists(path_join(root.stage(*first), "Extra.mqh")));
  EXPECT_TRUE(path_exists(*first->binary_path));
  EXPECT_EQ(root.staging.roots().size(), 2u);

  // Once let go, nothing uses the earlier folders any more: the next
  // compilation removes them, and only the newest of the stem stays.
  first.reset();
  // The name is copied out first, because the result cannot be read once it has been reset.
  const std::string second_root = second->staging_root;
  second.reset();
  const CompileResult third = f.compiler().compile(source);
  EXPECT_EQ(root.staging.roots(), std::vector<std::string>{third.staging_root});
  EXPECT_NE(third.staging_root, second_root);

  // An explicit removal acts at once, although third is still alive and holds its folder.
  f.compiler().remove_staging(third);
  EXPECT_TRUE(root.staging.roots().empty());
  // A staging root named outside the staging base is not removed.
  ScratchDir elsewhere("not-staging");
  CompileResult foreign;
  // A result built by hand, whose root exists but lies elsewhere. remove_staging must judge the
  // path and not take the field at its word.
  foreign.staging_root = elsewhere.path();
  f.compiler().remove_staging(foreign);
  EXPECT_TRUE(is_directory(elsewhere.path()));
}

TEST(MqlCompiler, StagingLeftByRunsThatDiedGoesAndNothingElse) {
  CompileFixture f;
  ScratchDir base("staging-base");
  CompileOptions for_run;  // a backtest's, whose caller removes the folder
  for_run.staging_base = base.path();
  // This flag is what sets the two kinds of folder apart: cleanup may take a folder marked this
  // way once it is no longer in use, but not one compiled without the flag.
  for_run.staging_removed_by_caller = true;
  CompileOptions kept;  // compile_ea's
  kept.staging_base = base.path();
  auto compile = [&](const char* stem, const CompileOptions& options) {
    return f.compiler(options).compile(f.project.write(std::string(stem) + ".mq5", "// clean\n"));
  };
  // A run that died before it removed its folder let go of its result.
  const std::string dead = *path_file_name(compile("PlxDead", for_run).staging_root);
  // Kept in a named variable so that its folder is still in use during the cleanup. The result for
  // PlxDead was a temporary and ended with its own statement.
  const CompileResult in_use = compile("PlxInUse", for_run);
  // This result is a temporary as well, so its folder is no longer in use either. It stays because
  // its options did not leave the removal to the caller.
  const std::string compile_ea = *path_file_name(compile("PlxKept", kept).staging_root);
  create_dir_all(base / "mt5_compile_PlxOld_abcdef");  // no lock file: not a folder to judge
  base.write("mt5_compile_file", "not a folder\n");

  f.compiler(for_run).remove_left_staging();
  std::vector<std::string> expected = {*path_file_name(in_use.staging_root), compile_ea, "mt5_compile_PlxOld_abcdef",
                                       "mt5_compile_file"};
  // The whole listing is compared, so the expected names are put in sorted order first. A missing
  // name and an extra one both fail the test.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(testing::names_in(base.path()), expected);
  EXPECT_FALSE(path_exists(base / dead));
}

TEST(MqlCompiler, AnIncludeNamedSourceIsStagedAsTheMainFile) {
  CompileFixture f;
  StagingRoot root("PlxStrategy");
  // The source has the extension of an include, so a search for includes comes across it too. It
  // must be staged once, under the .mq5 name, and not a second time as .mqh.
  const std::string source = f.project.write(root.stem + ".mqh", "// strategy\n");
  f.project.write("Helper.mqh", "// helper\n");
  auto r = f.compiler().compile(source);
  EXPECT_TRUE(r.success);
  EXPECT_EQ(r.files_synced, 2u);  // the source and Helper.mqh, not the source twice
  EXPECT_EQ(read_file(path_join(root.stage(r), root.stem + ".mq5")), "// strategy\n");
  EXPECT_FALSE(path_exists(path_join(root.stage(r), root.stem + ".mqh")));
}

TEST(MqlCompiler, ApplicationWineCompilesThroughAQuotedScript) {
  FakeTerminalOptions options;
  options.app_wine = true;
  // The prefix and the stem below both carry quotes, blanks and command substitutions. If the
  // shell expanded any of them, a file named PWNED would appear.
  options.prefix_name = "pre fix's $(touch PWNED);";
  CompileFixture f(options);
  StagingRoot root("it's a $(touch PWNED); `touch PWNED` name");
  const std::string source = f.project.write(root.stem + ".mq5", "// FAKE_COMPILE_WARNING\n");
  auto r = f.compiler().compile(source);
  EXPECT_TRUE(r.success);
  EXPECT_EQ(r.warnings.size(), 2u);
  // A relative touch writes to the current folder, which is the test's own before the script's cd
  // and the terminal folder after it. Both places are checked.
  EXPECT_FALSE(path_exists("PWNED"));
  EXPECT_FALSE(path_exists(path_join(f.terminal.terminal_dir(), "PWNED")));

  const std::string staged = path_join(root.stage(r), root.stem + ".mq5");
  const std::string metaeditor = path_join(path_join(path_join(path_join(f.terminal.prefix(), "drive_c"), "Program Files"),
                                                     "MetaTrader 5"),
                                           "MetaEditor64.exe");
  // Two parents up from the executable: /x/bin/wine gives /x. The library path lists that root's
  // folders before the system's.
  const std::string wine_root = *path_parent(*path_parent(f.terminal.wine_executable()));
  const std::string lib = wine_root + "/lib/external:" + wine_root + "/lib:/usr/lib:/usr/local/lib";
  // Quotes a value for sh in single quotes, inside which nothing is expanded. A quote within the
  // value closes the string, adds an escaped quote and opens it again, so it's becomes 'it'\''s'.
  auto q = [](const std::string& v) {
    std::string out;
    for (char c : v) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return "'" + out + "'";
  };
  // The script is compared in full, as its order matters: the exports and the cd must come before
  // the line that starts Wine.
  EXPECT_EQ(read_file(path_join(r.staging_root, "mt5_compile.sh")),
            "#!/bin/sh\nexport DYLD_FALLBACK_LIBRARY_PATH=" + q(lib) + "\nexport WINEPREFIX=" + q(f.terminal.prefix()) +
                "\nexport WINEDEBUG='-all'\ncd " + q(f.terminal.terminal_dir()) + "\n" + q(f.terminal.wine_executable()) +
                " " + q(metaeditor) + " " + q("/compile:" + staged) + " /log 2>/dev/null\n");

  // The recorded call shows the other side of the quoting: after the shell has read the script,
  // the program, arguments and variables arrive with their plain values.
  auto calls = f.terminal.wine_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].wine, f.terminal.wine_executable());
  EXPECT_EQ(calls[0].program, metaeditor);
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"/compile:" + staged, "/log"}));
  EXPECT_EQ(calls[0].env["WINEPREFIX"], f.terminal.prefix());
  EXPECT_EQ(calls[0].env["DYLD_FALLBACK_LIBRARY_PATH"], lib);
  EXPECT_EQ(calls[0].cwd, f.terminal.terminal_dir());
}

TEST(MqlCompiler, LinksPlantedAtTheSharedNamesAreNeitherFollowedNorRemoved) {
  FakeTerminalOptions options;
  options.app_wine = true;
  CompileFixture f(options);
  StagingRoot root("PlxPlanted");
  // write returns the path of the file, so victim_dir names keep.txt inside the folder, and its
  // content can be read back below.
  const std::string victim_dir = f.project.write("victim/keep.txt", "mine\n");
  const std::string victim_file = f.project.write("victim.sh", "precious\n");
  // The names a compilation once took in the shared folders.
  const std::string fixed_root = "/tmp/mt5_compile_" + root.stem;
  ASSERT_EQ(::symlink(path_join(f.project.path(), "victim").c_str(), fixed_root.c_str()), 0);
  const std::string fixed_script = path_join(f.terminal.temp_dir(), "mt5_compile.sh");
  ASSERT_EQ(::symlink(victim_file.c_str(), fixed_script.c_str()), 0);

  auto r = f.compiler().compile(f.project.write("src/" + root.stem + ".mq5", "// clean\n"));
  EXPECT_TRUE(r.success);
  // Staging through the link would have added files to the victim folder or emptied it. One entry
  // with its old content rules out both.
  EXPECT_EQ(list_dir(path_join(f.project.path(), "victim")).size(), 1u);
  EXPECT_EQ(read_file(victim_dir), "mine\n");
  EXPECT_EQ(read_file(victim_file), "precious\n");
  // The links themselves must survive with their targets unchanged, so they were not replaced
  // either.
  EXPECT_EQ(testing::link_text(fixed_root), path_join(f.project.path(), "victim"));
  EXPECT_EQ(testing::link_text(fixed_script), victim_file);
  struct stat st;
  // lstat looks at the name itself, so a link to a folder or a file would not pass as the real
  // directory and regular file expected here.
  ASSERT_EQ(::lstat(r.staging_root.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  ASSERT_EQ(::lstat(path_join(r.staging_root, "mt5_compile.sh").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // This link lies directly in /tmp, outside the scratch folders, so the test removes it by hand.
  remove_file(fixed_root);
}

TEST(MqlCompiler, ConfigurationAndSourceErrorsInOrder) {
  FakeTerminal t;
  ScratchDir dir;
  const std::string source = dir.write("Good.mq5", "// clean\n");
  Config good = t.config();
  struct Case {
    Config config;
    std::string source;
    std::string message;
  };
  Config no_terminal = good;
  no_terminal.terminal_dir.reset();
  Config no_editor = good;
  // The folder exists but holds no metaeditor64.exe, so the check for the editor fails and not the
  // one for a missing setting.
  no_editor.terminal_dir = dir.path();
  Config no_wine = good;
  no_wine.wine_executable.reset();
  Config bare_app_wine = good;
  // A bare relative name has no parent folders from which a Wine root could be worked out.
  bare_app_wine.wine_executable = "MetaTrader 5.app";
  const std::vector<Case> cases = {
      {good, dir / "Missing.mq5", "Source file not found: " + (dir / "Missing.mq5")},
      {no_terminal, source, "terminal_dir not configured"},
      {no_editor, source, "metaeditor64.exe not found at: " + (dir / "metaeditor64.exe")},
      {no_wine, source, "wine_executable not configured"},
  };
  for (const auto& c : cases) {
    try {
      MqlCompiler(c.config).compile(c.source);
      // Records the failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << "no error: " << c.message;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }

  StagingRoot root("PlxRoot");
  const std::string rooted = dir.write(root.stem + ".mq5", "// clean\n");
  try {
    MqlCompiler(bare_app_wine).compile(rooted);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Cannot derive Wine root");
  }
  // The source was valid and the error came from deriving the Wine root, yet no staging folder of
  // this stem is left behind.
  EXPECT_TRUE(root.staging.roots().empty());

  // Last, as the file system may not take the name.
  if (!testing::takes_names_that_are_not_utf8(dir.path())) GTEST_SKIP() << testing::kNotUtf8NamesRefused;
  const std::string bad_name = dir.write("\xFF\xFE.mq5", "// clean\n");
  try {
    MqlCompiler(good).compile(bad_name);
    ADD_FAILURE() << "no error for a source name that is not UTF-8";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Invalid source file name");
  }
}

TEST(MqlCompiler, TerminalFolderTooShallowForAPrefixFailsBeforeStaging) {
  // "a/MetaTrader 5" has only two parents ("a" and the empty path).
  ScratchDir dir;
  dir.write("a/MetaTrader 5/metaeditor64.exe", "");
  StagingRoot root("PlxShallow");
  const std::string source = dir.write(root.stem + ".mq5", "// clean\n");
  // The shallow path only works as a relative one, so the test moves into the scratch folder for
  // the call. The old folder is restored before the checks, and the catch makes sure that line is
  // reached after an Error.
  const std::string saved = current_dir();
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  Config config;
  config.terminal_dir = "a/MetaTrader 5";
  config.wine_executable = testing::fake_wine_path();
  // Stays empty if nothing is thrown, and the comparison at the end then fails.
  std::string message;
  try {
    MqlCompiler(config).compile(source);
  } catch (const Error& e) {
    message = e.what();
  }
  ASSERT_EQ(::chdir(saved.c_str()), 0);
  EXPECT_EQ(message, "Could not determine Wine prefix from MT5 directory");
  EXPECT_TRUE(root.staging.roots().empty());
}

TEST(MqlCompiler, AHangingMetaEditorIsStoppedAtTheGivenLimit) {
  CompileFixture f;
  StagingRoot root("PlxHang");
  const std::string source = f.project.write(root.stem + ".mq5", "// FAKE_COMPILE_HANG\n");
  // Runs the callable and returns the text of its Error, or "no error", so that a compilation that
  // ends normally fails the comparison with a readable message.
  auto message = [&](auto&& compile) {
    try {
      compile();
    } catch (const Error& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  // The limit of the options, and one given for a single compilation.
  EXPECT_EQ(message([&] { f.compiler(CompileOptions{.timeout = 300ms}).compile(source); }),
            "Compilation timed out: MetaEditor did not finish within 300 ms and was stopped");
  // The options allow 60 seconds but the message names 1, so the limit given to the call wins. It
  // also shows the wording: 1000 ms is written as "1 second", while 300 ms stays in milliseconds.
  EXPECT_EQ(message([&] { f.compiler(CompileOptions{.timeout = 60s}).compile(source, 1000ms); }),
            "Compilation timed out: MetaEditor did not finish within 1 second and was stopped");
  // A compilation that fails with an error takes its staging folder with it.
  EXPECT_TRUE(root.staging.roots().empty());
}

TEST(MqlCompiler, SourceNamesThatCannotNameAStageAreRefusedBeforeAnythingIsTouched) {
  // A stem of "." or ".." would make the stage folder the staging base
  // itself or its parent, and staging starts by emptying the stage folder.
  CompileFixture f;
  ScratchDir base("staging-base");
  const std::string neighbour = base.write("neighbour.txt", "keep me\n");
  // A real file of this name exists, so the path cut off at its NUL byte would be found. The
  // refusal must therefore come from the check of the name. That entry gives its length of 9
  // because a string built from a plain literal would end at the NUL.
  f.project.write("nul", "");
  const std::vector<std::string> sources = {
      f.project.write("...mq5", "// clean\n"),          // stem ".."
      f.project.write("..mq5", "// clean\n"),           // stem "."
      f.project.write("back\\slash.mq5", "// clean\n"),
      f.project.write("line\nbreak.mq5", "// clean\n"),
      f.project.write("carriage\rreturn.mq5", "// clean\n"),
      f.project / std::string("nul\0x.mq5", 9),          // the file system sees "nul"
      f.project / "src/..",                             // no file name at all
  };
  // Creates the src folder, so that "src/.." in the list leads to an existing place.
  f.project.write("src/keep.mqh", "");
  for (const std::string& source : sources) {
    try {
      f.compiler(CompileOptions{.staging_base = base.path()}).compile(source);
      ADD_FAILURE() << "compiled " << source;
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "Invalid source file name") << source;
    }
    // Only the neighbour is in the base: no stage was created there and nothing was removed.
    EXPECT_EQ(list_dir(base.path()).size(), 1u) << source;
    EXPECT_EQ(read_file(neighbour), "keep me\n") << source;
  }
  EXPECT_TRUE(f.terminal.wine_calls().empty());
}

TEST(MqlCompiler, StagingNeverRemovesAboveTheStageFolder) {
  ScratchDir base("staging-base");
  const std::string neighbour = base.write("neighbour.txt", "keep me\n");
  const std::string source = base.write("src/Good.mq5", "// clean\n");
  // Both paths lead back to the base itself, so emptying either would delete the neighbour. The
  // helper is called directly because compile() turns such names away before it gets this far.
  for (const std::string& stage : {base / "sub/..", base.path() + "/."}) {
    try {
      MqlCompiler::sync_project_to_experts(source, stage);
      ADD_FAILURE() << stage;
    } catch (const Error& e) {
      // The message quotes the path as it was passed in, with its dots unresolved.
      EXPECT_TRUE(starts_with(e.what(), "Refusing to remove " + stage + ": it is not inside ")) << e.what();
    }
    EXPECT_EQ(read_file(neighbour), "keep me\n");
  }
  // A stage folder of a plain name is emptied and filled as usual.
  base.write("stage/stale.txt", "old\n");
  EXPECT_EQ(MqlCompiler::sync_project_to_experts(source, base / "stage"), 1u);
  EXPECT_FALSE(path_exists(base / "stage/stale.txt"));
  EXPECT_TRUE(path_exists(base / "stage/Good.mq5"));
  EXPECT_EQ(read_file(neighbour), "keep me\n");
}

TEST(MqlCompilerLog, LineTests) {
  struct Case {
    const char* line;
    bool error, warning;
  };
  // A line can be an error, a warning, both or neither: "Result: 3 errors, 1 warnings" is both.
  // Letter case does not matter, as the WARNING and Error rows show. An information line that
  // merely mentions error handling is no error, but one that carries ": error:" is.
  const Case cases[] = {
      {"Result: 0 errors, 0 warnings, 98 msec elapsed", false, false},
      {"file.mq5(12,5) : error 256: undeclared identifier", true, false},
      {"C:\\x\\file.mq5 : information: compiling 'file.mq5'", false, false},
      {"x.mq5 : information: error handling code generated", false, false},
      {"x.mq5(1,1) : information: : error: forced", true, false},
      {"Result: 10 errors, 20 warnings", false, false},
      {"Result: 3 errors, 1 warnings", true, true},
      {"x.mq5(3,3) : WARNING 43: loss of data", false, true},
      {"x.mq5(3,3) : Error: something", true, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MqlCompiler::is_error_line(c.line), c.error) << c.line;
    EXPECT_EQ(MqlCompiler::is_warning_line(c.line), c.warning) << c.line;
  }
}

TEST(MqlCompilerLog, ReadLogDecoding) {
  ScratchDir dir;
  // U+00E9, then U+1F600 as a surrogate pair (dropped), then an odd byte.
  const std::string utf16 = std::string("\xFF\xFE", 2) + utf8_to_utf16le("a\xC3\xA9\xF0\x9F\x98\x80z\r\n") + "\x41";
  // Only the pair and the odd byte are lost. The é comes back as two UTF-8 bytes, and the line
  // ending keeps its carriage return.
  EXPECT_EQ(MqlCompiler::read_log(dir.write("u16.log", utf16)), "a\xC3\xA9z\r\n");
  // E2 82 begins a three-byte character that 41 cannot finish, so the two bytes become one U+FFFD
  // and the A is kept. The expected literal is split because \xBDA would be read as one hex
  // escape.
  EXPECT_EQ(MqlCompiler::read_log(dir.write("u8.log", "ok \xE2\x82\x41\n")), "ok \xEF\xBF\xBD" "A\n");
  // A missing log reads as an empty one and raises no error, the same text as a log holding only
  // the byte order mark.
  EXPECT_EQ(MqlCompiler::read_log(dir / "missing.log"), "");
  EXPECT_EQ(MqlCompiler::read_log(dir.write("mark-only.log", "\xFF\xFE")), "");
}

}  // namespace
}  // namespace pellonex
