// Compiling one MQL5 source with MetaEditor under Wine.
//
// The source is staged with the .mqh files of its folder tree into a folder
// of the compilation's own, /tmp/mt5_compile_<stem>_XXXXXX/<stem>/ (a name
// no other compilation has, made exclusively), MetaEditor compiles the
// staged copy and writes <stem>.log and <stem>.ex5 beside it. Two
// compilations at once, of one source or of two with the same name, from
// any session or server, never share a file. Nothing is copied into the
// terminal's folders.
//
// While it compiles, and while its caller holds its result, a compilation
// holds a lock (support/file_lock.h) on a file in its staging root, so any
// server tells a root in use from one left over. The root stays after the compilation until its caller removes
// it (remove_staging), or, for a caller that keeps it (compile_ea, whose
// answer names the .ex5 in it), until the next compilation of the same
// stem, which removes every root of that stem that no compilation holds.
// A root whose caller was to remove it (a backtest) and that no compilation
// holds is the leftover of a run whose server died: remove_left_staging
// removes those. A stop of the server (support/stop_request.h) stops
// MetaEditor and removes the root of a compilation in progress.
//
//   MqlCompiler compiler(config.clone());
//   CompileResult r = compiler.compile("/path/to/MyEA.mq5");
//   if (!r.success) ... r.errors ...
#pragma once

#include "models/config.h"
#include "support/file_lock.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pellonex {

// The outcome of a compilation that ran MetaEditor.
struct CompileResult {
  // The log's error lines in log order; when no .ex5 came out and no line
  // counts as an error, the single entry "Compilation failed. Log:\n" with
  // the log's last 500 bytes.
  std::vector<std::string> errors;
  std::vector<std::string> warnings;        // the log's warning lines
  std::optional<std::string> binary_path;   // the .ex5, when it exists
  std::uint64_t binary_size = 0;            // its size, 0 without one
  std::size_t files_synced = 0;             // the source plus the staged .mqh files
  bool success = false;                     // the .ex5 exists and errors is empty
  // The folder this compilation made for itself, holding the stage folder
  // (and the compile script, for the application's Wine).
  std::string staging_root;
  // The lock that marks the folder in use, held while any copy of this
  // result lives, so no other compilation or run removes the folder while
  // its caller still uses the files.
  std::shared_ptr<const FileLock> staging_in_use;
};

// Where the compiler puts its files and how long it waits. The defaults are
// the production ones; tests stage elsewhere and bound the wait.
// Every member has an initializer, so that a designated initializer may
// leave any of them out without a warning.
struct CompileOptions {
  // Each staging root is a new <staging_base>/mt5_compile_<stem>_XXXXXX.
  std::string staging_base = "/tmp";
  // Added to the environment MetaEditor's Wine runs with.
  std::vector<std::pair<std::string, std::string>> env{};
  // None: wait as long as MetaEditor runs. When set and exceeded,
  // MetaEditor's process group is killed and the compilation fails with
  // "Compilation timed out: MetaEditor did not finish within {} and was
  // stopped" ("300 seconds", or "250 ms" for a limit of no whole seconds).
  std::optional<std::chrono::milliseconds> timeout{};
  // The caller removes the staging root once it is done with it (a
  // backtest). False: it keeps it (compile_ea).
  bool staging_removed_by_caller = false;
};

class MqlCompiler {
 public:
  explicit MqlCompiler(Config config, CompileOptions options = {});

  // Stages, compiles and reads the log. Errors (in the order they are
  // tested): "Source file not found: {}", "terminal_dir not configured",
  // "metaeditor64.exe not found at: {}", "wine_executable not configured",
  // "Could not determine Wine prefix from MT5 directory", "Invalid source
  // file name" (a stem that is empty, "." or "..", not UTF-8, or holds "/",
  // "\\", a line break or NUL; tested before anything is created or
  // removed), "Source file has no parent directory", "Cannot derive Wine
  // root", the time-out above, or the OS's text of a file or process
  // failure. A compilation that ran but produced nothing is a result with
  // success false, never an error.
  //
  // The staging root is made anew (mode 0700, never an existing entry) and
  // named in the result; a compilation that fails with an error removes it
  // again. Nothing else is ever removed but the stage folder inside it, and
  // only after their resolved parents prove to be the staging base and the
  // staging root.
  CompileResult compile(const std::string& source) const;
  // The same with its own limit on MetaEditor's run in place of the
  // options' one (none: no limit).
  CompileResult compile(const std::string& source, std::optional<std::chrono::milliseconds> timeout) const;

  // The staging step: (re)creates stage_dir, copies the source to
  // stage_dir/<stem>.mq5 and every .mqh file below the source's folder to
  // the same relative place under stage_dir; returns the number of files
  // copied. An existing stage_dir is removed first, and only when its last
  // component is a plain name (never "." or ".."), so the removal stays
  // inside the folder above it; otherwise the step fails with "Refusing to
  // remove {}: it is not inside {}" before touching anything. The staging
  // folder and its parent are never walked, so a source lying above them
  // (one in /tmp itself) does not stage its own staged copies.
  static std::size_t sync_project_to_experts(const std::string& source, const std::string& stage_dir);

  // Removes the staging root a compilation made (`result.staging_root`),
  // once nothing needs its files: only a folder named mt5_compile_... that
  // lies directly in the staging base. Never fails.
  void remove_staging(const CompileResult& result) const;

  // Removes, from the staging base, the roots whose caller was to remove
  // them and that no compilation holds: those of runs whose server ended
  // before it could. Roots of servers that do not lock their roots, and
  // anything that is not a folder of this user's named mt5_compile_..., are
  // left alone. Never fails.
  void remove_left_staging() const;

  // A compile log's text: UTF-16LE after FF FE (surrogate units dropped, an
  // odd last byte ignored), else UTF-8 with invalid sequences replaced.
  // Missing or unreadable: empty. Never fails.
  static std::string read_log(const std::string& path);

  // The line tests, on the lower-cased line: an error line holds ": error:",
  // or "error" without "0 error" and "information"; a warning line likewise
  // with "warning".
  static bool is_error_line(std::string_view line);
  static bool is_warning_line(std::string_view line);

  // The script text for the application's Wine (every value single-quoted).
  static std::string compile_script(const std::string& library_path, const std::string& prefix,
                                    const std::string& terminal_dir, const std::string& wine_executable,
                                    const std::string& metaeditor, const std::string& staged_source);

 private:
  // Everything after the staging root exists: staging, MetaEditor's run and
  // its verdict, filled into `result`.
  void compile_in(const std::string& source, const std::string& stem, const std::string& prefix,
                  std::optional<std::chrono::milliseconds> timeout, CompileResult& result) const;
  // Removes the roots of `stem` other than `own_root` that no compilation
  // holds, whoever made them.
  void remove_unused_staging(const std::string& stem, const std::string& own_root) const;

  Config config_;
  CompileOptions options_;
};

}  // namespace pellonex
