#include "compile/mql_compiler.h"

#include "support/error.h"
#include "support/file_lock.h"
#include "support/fs.h"
#include "support/log.h"
#include "support/paths.h"
#include "support/process.h"
#include "support/safe_output_path.h"
#include "support/stop_request.h"
#include "support/text.h"
#include "wine/wine.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <variant>
#include <utility>

namespace pellonex {
namespace {

constexpr std::string_view kOrigin = "pellonex::compile::mql_compiler";
constexpr size_t kLogExcerptBytes = 500;
constexpr std::string_view kStagingPrefix = "mt5_compile_";
// The lock a compilation holds in its staging root, named for who removes
// the root afterwards: the caller (a backtest), or the next compilation of
// the stem (compile_ea keeps it).
constexpr std::string_view kRemovedByCallerLock = "compiling_removed_by_caller.lock";
constexpr std::string_view kKeptLock = "compiling_kept.lock";

struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool valid = false;
  bool operator==(const FileId& o) const { return valid && o.valid && dev == o.dev && ino == o.ino; }
};

FileId id_of(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return {};
  return {st.st_dev, st.st_ino, true};
}

// Walks `dir` (no link followed, unreadable folders skipped) and copies
// every .mqh below it to the same relative place under `stage`.
void stage_includes(const std::string& dir, const std::string& rel, const std::string& stage,
                    const std::string& skip_rel, const FileId (&skip)[2], size_t& count) {
  for (const auto& e : list_dir_or_empty(dir)) {
    const std::string entry_rel = rel.empty() ? e.name : rel + "/" + e.name;
    if (e.is_dir && !e.is_symlink) {
      const FileId id = id_of(e.path);
      if (id == skip[0] || id == skip[1]) continue;
      stage_includes(e.path, entry_rel, stage, skip_rel, skip, count);
      continue;
    }
    if (entry_rel == skip_rel || path_extension(e.name) != "mqh") continue;
    const std::string target = path_join(stage, entry_rel);
    if (auto parent = path_parent(target)) create_dir_all(*parent);
    copy_file(e.path, target);
    ++count;
  }
}

// The folder part and the last component of a path, split at its last "/"
// as written (no component is dropped or folded, so "a/." ends in ".").
std::pair<std::string, std::string> split_last(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// Whether `path` names an entry directly inside the folder `root`, judged
// on resolved paths: its last component is a plain name and the folder
// holding it resolves (links followed) to where `root` resolves. The entry
// itself is not followed, since removing a link removes only the link.
bool is_direct_child(const std::string& path, const std::string& root) {
  const auto [folder, name] = split_last(path);
  if (name.empty() || !is_plain_name(name)) return false;
  const auto real_folder = canonical_path(folder);
  const auto real_root = canonical_path(root);
  return real_folder && real_root && *real_folder == *real_root;
}

void require_direct_child(const std::string& path, const std::string& root) {
  if (!is_direct_child(path, root)) fail("Refusing to remove {}: it is not inside {}", path, root);
}

// A stem that names the staged files and their folders: one plain, UTF-8
// path component (an empty stem, "." or ".." would make the stage folder
// the staging base itself or its parent).
bool is_valid_stem(const std::optional<std::string>& stem) {
  return stem && !stem->empty() && is_plain_name(*stem) && is_valid_utf8(*stem);
}

// "300 seconds", or "250 ms" for a limit of no whole seconds.
std::string limit_text(std::chrono::milliseconds limit) {
  if (limit.count() == 1000) return "1 second";
  if (limit.count() % 1000 == 0) return fmt::format("{} seconds", limit.count() / 1000);
  return fmt::format("{} ms", limit.count());
}

// A new folder <base>/mt5_compile_<stem>_XXXXXX, readable only by this
// user. mkdtemp makes it exclusively under a name nobody has, so no other
// compilation (of this server or another) and nothing planted in the
// shared folder is ever used or removed in its place.
std::string make_staging_root(const std::string& base, const std::string& stem) {
  std::string name = path_join(base, std::string(kStagingPrefix) + stem + "_XXXXXX");
  if (::mkdtemp(name.data()) == nullptr) throw Error(os_error_text(errno));
  return name;
}

// Takes the compilation's lock in its fresh root. The file is locked under
// a name of its own and only then renamed to the name others test, so a
// lock file found under that name has always been held by its maker.
FileLock lock_staging_root(const std::string& root, bool removed_by_caller) {
  const std::string making = path_join(root, "compiling.lock.new");
  auto taken = FileLock::try_lock(making);
  if (std::holds_alternative<FileLock::Busy>(taken)) fail("{} is taken by another compilation", root);
  FileLock lock = std::move(std::get<FileLock>(taken));
  rename_path(making, path_join(root, removed_by_caller ? kRemovedByCallerLock : kKeptLock));
  return lock;
}

// Whether the root of a finished compilation can go: a folder of this
// user's (not a link) holding one of the two lock files, which nobody holds.
// `kept_too`: a root compile_ea kept counts as well as a caller's.
bool is_unused_root(const std::string& root, bool kept_too) {
  struct stat st;
  if (::lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  const FileLock::State by_caller = FileLock::state_of(path_join(root, kRemovedByCallerLock));
  if (by_caller != FileLock::State::missing) return by_caller == FileLock::State::free;
  return kept_too && FileLock::state_of(path_join(root, kKeptLock)) == FileLock::State::free;
}

void remove_root(const std::string& root) {
  try {
    remove_all(root);
    log::info(kOrigin, "Removed the staging folder {}, which no compilation uses", root);
  } catch (const Error& e) {
    log::warn(kOrigin, "Cannot remove the staging folder {}: {}", root, e.what());
  }
}

std::string size_error(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return os_error_text(errno);
  return {};
}

}  // namespace

MqlCompiler::MqlCompiler(Config config, CompileOptions options)
    : config_(std::move(config)), options_(std::move(options)) {}

bool MqlCompiler::is_error_line(std::string_view line) {
  const std::string l = to_lower(line);
  return contains(l, ": error:") || (contains(l, "error") && !contains(l, "0 error") && !contains(l, "information"));
}

bool MqlCompiler::is_warning_line(std::string_view line) {
  const std::string l = to_lower(line);
  return contains(l, ": warning:") ||
         (contains(l, "warning") && !contains(l, "0 warning") && !contains(l, "information"));
}

std::string MqlCompiler::read_log(const std::string& path) {
  auto bytes = try_read_file(path);
  if (!bytes) return {};
  const std::string& b = *bytes;
  // MetaEditor writes its log as UTF-16LE with a mark; a log in any other
  // form is taken as UTF-8. Each unit becomes its own character and
  // surrogate units are dropped, not paired.
  if (bom_encoding(b) != TextEncoding::utf16le) return utf8_lossy(b);
  std::string out;
  out.reserve(b.size());
  const auto* p = reinterpret_cast<const unsigned char*>(b.data());
  for (size_t i = 2; i + 1 < b.size(); i += 2) {
    char32_t unit = p[i] | (p[i + 1] << 8);
    if (unit < 0xD800 || unit > 0xDFFF) append_utf8(out, unit);
  }
  return out;
}

std::string MqlCompiler::compile_script(const std::string& library_path, const std::string& prefix,
                                        const std::string& terminal_dir, const std::string& wine_executable,
                                        const std::string& metaeditor, const std::string& staged_source) {
  return fmt::format(
      "#!/bin/sh\n"
      "export DYLD_FALLBACK_LIBRARY_PATH={}\n"
      "export WINEPREFIX={}\n"
      "export WINEDEBUG='-all'\n"
      "cd {}\n"
      "{} {} {} /log 2>/dev/null\n",
      shell_quote(library_path), shell_quote(prefix), shell_quote(terminal_dir), shell_quote(wine_executable),
      shell_quote(metaeditor), shell_quote("/compile:" + staged_source));
}

std::size_t MqlCompiler::sync_project_to_experts(const std::string& source, const std::string& stage_dir) {
  auto stem = path_stem(source);
  if (!is_valid_stem(stem)) fail("Invalid source file name");
  auto parent = path_parent(source);
  if (!parent) fail("Source file has no parent directory");
  // A bare file name lies in the working folder, and so do its includes.
  const std::string folder = parent->empty() ? "." : *parent;

  require_direct_child(stage_dir, split_last(stage_dir).first);
  remove_all(stage_dir);
  create_dir_all(stage_dir);
  copy_file(source, path_join(stage_dir, *stem + ".mq5"));
  size_t count = 1;

  const FileId skip[2] = {id_of(stage_dir), id_of(path_parent(stage_dir).value_or(stage_dir))};
  stage_includes(folder, "", stage_dir, path_file_name(source).value_or(""), skip, count);
  log::info(kOrigin, "Project sync: {} \u2192 {} ({} file(s))", folder, stage_dir, count);
  return count;
}

CompileResult MqlCompiler::compile(const std::string& source) const { return compile(source, options_.timeout); }

CompileResult MqlCompiler::compile(const std::string& source, std::optional<std::chrono::milliseconds> timeout) const {
  if (!path_exists(source)) fail("Source file not found: {}", source);
  if (!config_.terminal_dir) fail("terminal_dir not configured");
  const std::string& terminal_dir = *config_.terminal_dir;
  const std::string metaeditor = path_join(terminal_dir, "metaeditor64.exe");
  if (!path_exists(metaeditor)) fail("metaeditor64.exe not found at: {}", metaeditor);
  if (!config_.wine_executable) fail("wine_executable not configured");
  auto prefix = wine_prefix_of(terminal_dir);
  if (!prefix) fail("Could not determine Wine prefix from MT5 directory");
  auto stem = path_stem(source);
  if (!is_valid_stem(stem)) fail("Invalid source file name");

  create_dir_all(options_.staging_base);
  CompileResult result;
  // Should the server be asked to stop meanwhile, the root goes with it.
  shutdown::OnStop remove_on_stop;
  shutdown::exclusive([&] {
    result.staging_root = make_staging_root(options_.staging_base, *stem);
    remove_on_stop = shutdown::OnStop([root = result.staging_root](std::string_view) {
      try {
        remove_all(root);
      } catch (const Error&) {
      }
    });
  });
  try {
    result.staging_in_use =
        std::make_shared<const FileLock>(lock_staging_root(result.staging_root, options_.staging_removed_by_caller));
    remove_unused_staging(*stem, result.staging_root);
    compile_in(source, *stem, *prefix, timeout, result);
  } catch (...) {
    remove_staging(result);
    throw;
  }
  return result;
}

void MqlCompiler::remove_unused_staging(const std::string& stem, const std::string& own_root) const {
  // mkdtemp's six characters follow the stem and an underscore, so roots of
  // one stem are told from those of a longer one by their length.
  const std::string prefix = std::string(kStagingPrefix) + stem + "_";
  for (const DirEntry& e : list_dir_or_empty(options_.staging_base)) {
    if (e.name.size() != prefix.size() + 6 || !starts_with(e.name, prefix) || same_file(e.path, own_root)) continue;
    if (is_unused_root(e.path, true) && is_direct_child(e.path, options_.staging_base)) remove_root(e.path);
  }
}

void MqlCompiler::remove_left_staging() const {
  for (const DirEntry& e : list_dir_or_empty(options_.staging_base)) {
    if (!starts_with(e.name, kStagingPrefix)) continue;
    if (is_unused_root(e.path, false) && is_direct_child(e.path, options_.staging_base)) remove_root(e.path);
  }
}

void MqlCompiler::remove_staging(const CompileResult& result) const {
  const std::string& root = result.staging_root;
  if (!starts_with(path_file_name(root).value_or(""), kStagingPrefix) || !is_direct_child(root, options_.staging_base))
    return;
  try {
    remove_all(root);
  } catch (const Error& e) {
    log::warn(kOrigin, "Cannot remove the staging folder {}: {}", root, e.what());
  }
}

void MqlCompiler::compile_in(const std::string& source, const std::string& stem, const std::string& prefix,
                             std::optional<std::chrono::milliseconds> timeout, CompileResult& result) const {
  const std::string& terminal_dir = *config_.terminal_dir;
  const std::string& wine = *config_.wine_executable;
  const std::string metaeditor = path_join(terminal_dir, "metaeditor64.exe");
  if (!path_parent(source)) fail("Source file has no parent directory");
  const std::string stage_dir = path_join(result.staging_root, stem);
  const std::string staged_source = path_join(stage_dir, stem + ".mq5");
  const size_t files_synced = sync_project_to_experts(source, stage_dir);
  log::info(kOrigin, "Staged {} file(s) to: {}", files_synced, staged_source);

  ProcessOptions run;
  run.timeout = timeout;
  run.env = options_.env;
  // A stop of the server stops MetaEditor too (its process group), before
  // its staging root goes.
  shutdown::OnStop stop_metaeditor;
  run.on_start = [&stop_metaeditor](int pid) {
    stop_metaeditor = shutdown::OnStop([pid](std::string_view) { kill_process_group(pid); });
  };
  std::vector<std::string> argv;
  if (is_app_wine(wine)) {
    auto root = wine_root_of(wine);
    if (!root) fail("Cannot derive Wine root");
    const std::string script_metaeditor = path_join(
        path_join(path_join(path_join(prefix, "drive_c"), "Program Files"), "MetaTrader 5"), "MetaEditor64.exe");
    // The script is the compilation's own too, beside its stage folder.
    const std::string script_path = path_join(result.staging_root, "mt5_compile.sh");
    write_script(script_path, compile_script(app_wine_library_path(*root), prefix, terminal_dir, wine,
                                             script_metaeditor, staged_source));
    argv = {"/bin/sh", script_path};
  } else {
    argv = {wine, metaeditor, "/compile:" + staged_source, "/log"};
    run.env.insert(run.env.begin(), {{"WINEPREFIX", prefix}, {"WINEDEBUG", "-all"}});
    run.cwd = terminal_dir;
  }
  // MetaEditor's exit status means nothing; its verdict is in the log.
  const ProcessOutput ran = run_capture(argv, run);
  stop_metaeditor.cancel();  // reaped: its id is no longer its own
  if (ran.timed_out)
    fail("Compilation timed out: MetaEditor did not finish within {} and was stopped", limit_text(*timeout));

  const std::string log_text = read_log(path_join(stage_dir, stem + ".log"));
  log::info(kOrigin, "Compile log ({} chars):\n{}", log_text.size(), truncate_utf8(log_text, kLogExcerptBytes));

  result.files_synced = files_synced;
  for (std::string_view line : lines(log_text)) {
    if (is_error_line(line)) result.errors.emplace_back(line);
    if (is_warning_line(line)) result.warnings.emplace_back(line);
  }
  const std::string binary = path_join(stage_dir, stem + ".ex5");
  if (!path_exists(binary)) {
    if (result.errors.empty())
      result.errors.push_back(fmt::format("Compilation failed. Log:\n{}", tail_utf8(log_text, kLogExcerptBytes)));
    return;
  }
  auto size = file_size(binary);
  if (!size) throw Error(size_error(binary));
  result.binary_path = binary;
  result.binary_size = *size;
  result.success = result.errors.empty();
}

}  // namespace pellonex
