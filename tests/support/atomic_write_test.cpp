// write_file_atomic: a file is replaced whole or not at all, keeps its
// permission bits, and a symbolic link at the path stays a link while its
// target changes.
#include "support/error.h"
#include "support/fs.h"
#include "support/paths.h"
#include "support/text.h"
#include "test_support/scratch_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace pellonex {
namespace {

using testing::link_text;
using testing::names_in;
using testing::ScratchDir;

mode_t mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

mode_t current_umask() {
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

// The error of one write_file_atomic call made in a child process after
// `prepare` (a limit, a user of its own); "(written)" when the write went
// through.
std::string write_in_child(const std::string& path, const std::string& data, const std::function<void()>& prepare) {
  int fds[2];
  if (::pipe(fds) != 0) return "(no pipe)";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    prepare();
    std::string said = "(written)";
    try {
      write_file_atomic(path, data);
    } catch (const Error& e) {
      said = e.what();
    }
    write_fd(fds[1], said);
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string said;
  char buf[512];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status)) return "(child ended by signal " + std::to_string(WTERMSIG(status)) + ")";
  return said;
}

// Writes of more than `limit` bytes fail, with SIGXFSZ ignored as the
// server has it; at its default the signal ends the writer instead.
std::function<void()> file_size_limit(rlim_t limit, void (*on_sigxfsz)(int) = SIG_IGN) {
  return [limit, on_sigxfsz] {
    ::signal(SIGXFSZ, on_sigxfsz);
    struct rlimit rl {limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &rl);
  };
}

TEST(AtomicWrite, AFailedWriteLeavesTheOldFileWholeAndNoTemporaryFile) {
  ScratchDir dir;
  const std::string old_text(6000, 'o');
  const std::string path = dir.write("params.set", old_text);
  // Past the limit of 4096 bytes the write fails half-way through.
  EXPECT_EQ(write_in_child(path, std::string(10000, 'n'), file_size_limit(4096)),
            "Cannot write " + path + ": File too large (os error 27)");
  EXPECT_EQ(read_file(path), old_text);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"params.set"});

  // Failures before and at the rename leave nothing behind either.
  EXPECT_THROW(write_file_atomic(dir / "missing/params.set", "x"), Error);
  create_dir_all(dir / "folder");
  try {
    write_file_atomic(dir / "folder", "x", {.replace_entry = true});
    ADD_FAILURE() << "a folder was replaced";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot write " + dir / "folder" + ": Is a directory (os error 21)");
  }
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"folder", "params.set"}));
  EXPECT_TRUE(names_in(dir / "folder").empty());
}

TEST(AtomicWrite, TheTemporaryNameKeepsWholeCharactersOfALongName) {
  // A writer killed half-way (past the file-size limit, SIGXFSZ at its
  // default) leaves its temporary file behind, so its name can be seen. The
  // name is cut to 200 bytes, never through a character: APFS and HFS+
  // refuse names that are not valid UTF-8.
  auto repeat = [](std::string_view s, int n) {
    std::string out;
    for (int k = 0; k < n; ++k) out += s;
    return out;
  };
  const struct {
    std::string name;
    size_t stem_bytes;  // of the name, in the temporary name
  } cases[] = {
      {repeat("\xE6\x97\xA5", 70) + ".set", 198},        // 3-byte characters; 200 bytes cut the 67th
      {"a" + repeat("\xC3\xA9", 110) + ".set", 199},      // 2-byte characters
      {"x" + repeat("\xF0\x9F\x93\x88", 60) + ".set", 197},  // 4-byte characters
      {repeat("p", 240) + ".set", 200},
      {"params.set", 10},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    const std::string path = dir / c.name;
    EXPECT_EQ(write_in_child(path, std::string(10000, 'n'), file_size_limit(4096, SIG_DFL)),
              "(child ended by signal " + std::to_string(SIGXFSZ) + ")");
    const std::vector<std::string> names = names_in(dir.path());
    ASSERT_EQ(names.size(), 1u) << c.name;
    const std::string& tmp = names[0];
    const std::string stem = c.name.substr(0, c.stem_bytes);
    EXPECT_TRUE(is_valid_utf8(tmp)) << c.name.size() << "-byte name";
    ASSERT_EQ(tmp.size(), 1 + stem.size() + 13) << tmp;
    EXPECT_EQ(tmp.substr(0, 1 + stem.size()), "." + stem) << tmp;
    EXPECT_EQ(tmp.substr(1 + stem.size(), 5), ".tmp-") << tmp;
  }
}

TEST(AtomicWrite, AReplacedFileKeepsItsPermissionBitsAndANewOneGetsTheUsualMode) {
  ScratchDir dir;
  for (mode_t mode : {0600, 0640, 0755, 0604}) {
    SCOPED_TRACE(mode);
    const std::string path = dir.write("f", "old");
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    write_file_atomic(path, "new");
    EXPECT_EQ(read_file(path), "new");
    EXPECT_EQ(mode_of(path), mode);
    remove_file(path);
  }
  write_file_atomic(dir / "new", "n");
  EXPECT_EQ(mode_of(dir / "new"), 0644 & ~current_umask());
  // A mode given replaces the file's own.
  write_file_atomic(dir / "new", "m", {.mode = 0604});
  EXPECT_EQ(mode_of(dir / "new"), 0604u);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"new"});
}

TEST(AtomicWrite, AReplacedFileKeepsItsOwnerWhenTheServerMayGiveItBack) {
  if (::geteuid() != 0) GTEST_SKIP() << "only a privileged process can write a file for another owner";
  ScratchDir dir;
  const std::string path = dir.write("terminal.ini", "old");
  ASSERT_EQ(::chown(path.c_str(), 4242, 4343), 0);
  write_file_atomic(path, "new");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4242u);
  EXPECT_EQ(st.st_gid, 4343u);
}

TEST(AtomicWrite, AReadOnlyFileIsRefusedAsWritingItWouldBe) {
  ScratchDir dir;
  // The folder is open to all, so only the file's own bits stand in the way.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  const std::string path = dir.write("f", "old");
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  // A privileged test writes as an unprivileged user, as the server runs.
  const auto unprivileged = [] {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(1);
  };
  EXPECT_EQ(write_in_child(path, "new", unprivileged), "Cannot write " + path + ": Permission denied (os error 13)");
  EXPECT_EQ(read_file(path), "old");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"f"});
}

TEST(AtomicWrite, ASymbolicLinkStaysALinkAndItsLastTargetIsReplaced) {
  struct Case {
    const char* name;
    // Links made in the folder "links", each (link name, link text); the
    // write goes to the first.
    std::vector<std::pair<std::string, std::string>> links;
    std::string target;  // below the scratch folder
    bool target_exists;
  } cases[] = {
      {"absolute", {{"a.set", "(scratch)/real/a.set"}}, "real/a.set", true},
      {"relative, into another folder", {{"a.set", "../real/a.set"}}, "real/a.set", true},
      {"a link to a link", {{"a.set", "b.set"}, {"b.set", "../real/a.set"}}, "real/a.set", true},
      {"dangling: the target is created", {{"a.set", "../real/new.set"}}, "real/new.set", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    create_dir_all(dir / "links");
    create_dir_all(dir / "real");
    if (c.target_exists) {
      dir.write(c.target, "old");
      ASSERT_EQ(::chmod((dir / c.target).c_str(), 0640), 0);
    }
    for (const auto& [name, text] : c.links) {
      std::string resolved = text;
      if (resolved.rfind("(scratch)", 0) == 0) resolved = dir.path() + resolved.substr(9);
      ASSERT_EQ(::symlink(resolved.c_str(), (dir / "links/" + name).c_str()), 0);
    }
    const std::string first = dir / "links/" + c.links[0].first;
    const std::string first_text = link_text(first);
    write_file_atomic(first, "new");
    EXPECT_EQ(link_text(first), first_text);
    EXPECT_EQ(read_file(dir / c.target), "new");
    if (c.target_exists) {
      EXPECT_EQ(mode_of(dir / c.target), 0640u);
    }
    EXPECT_EQ(names_in(dir / "real"), std::vector<std::string>{*path_file_name(c.target)});
    EXPECT_EQ(names_in(dir / "links").size(), c.links.size());
  }
}

TEST(AtomicWrite, AnEntryOfTheServersOwnIsReplacedNotFollowed) {
  ScratchDir dir;
  const std::string elsewhere = dir.write("elsewhere.txt", "someone else's");
  const std::string copy = dir / "copy.set";
  ASSERT_EQ(::symlink(elsewhere.c_str(), copy.c_str()), 0);
  write_file_atomic(copy, "first", {.mode = 0444, .replace_entry = true});
  EXPECT_EQ(link_text(copy), "(not a link)");
  EXPECT_EQ(read_file(copy), "first");
  EXPECT_EQ(read_file(elsewhere), "someone else's");
  // Read-only as it was left, and replaced all the same.
  EXPECT_EQ(mode_of(copy), 0444u);
  write_file_atomic(copy, "second", {.mode = 0444, .replace_entry = true});
  EXPECT_EQ(read_file(copy), "second");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"copy.set", "elsewhere.txt"}));
}

TEST(AtomicWrite, WhatIsNeitherAFileNorAFolderIsRefusedAsItStands) {
  ScratchDir dir;
  create_dir_all(dir / "folder");
  try {
    write_file_atomic(dir / "folder", "x");
    ADD_FAILURE() << "a folder was written";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot write " + dir / "folder" + ": Is a directory (os error 21)");
  }
  EXPECT_TRUE(is_directory(dir / "folder"));
  // A FIFO without a reader is refused at once rather than waited on, and
  // stays a FIFO; so does one reached through a link.
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::symlink("fifo", (dir / "link").c_str()), 0);
  for (const std::string& path : {fifo, dir / "link"}) {
    try {
      write_file_atomic(path, "through");
      ADD_FAILURE() << "a FIFO was written through " << path;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), path + " is not a regular file");
    }
  }
  struct stat st {};
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"fifo", "folder", "link"}));
  // The server's own entry is replaced whatever it is.
  write_file_atomic(fifo, "own", {.replace_entry = true});
  EXPECT_EQ(read_file(fifo), "own");
}

TEST(AtomicWrite, ACopyReplacesItsDestinationWithTheSourcesBits) {
  ScratchDir dir;
  const std::string source = dir.write("source.set", "Lots=0.2\n");
  ASSERT_EQ(::chmod(source.c_str(), 0600), 0);
  const std::string destination = dir.write("destination.set", "Lots=0.1\n");
  ASSERT_EQ(::chmod(destination.c_str(), 0644), 0);
  copy_file(source, destination);
  EXPECT_EQ(read_file(destination), "Lots=0.2\n");
  EXPECT_EQ(mode_of(destination), 0600u);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"destination.set", "source.set"}));
}

}  // namespace
}  // namespace pellonex
