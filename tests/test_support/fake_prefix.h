// Test scaffolding for the terminal's side of the world: environment
// overrides, and a Wine prefix holding a fake MetaTrader 5
// folder (config/common.ini, Bases/<server>/history/<symbol>, MQL5/...).
#pragma once

#include "models/config.h"
#include "test_support/scoped_env.h"
#include "test_support/scratch_dir.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pellonex::testing {

// Writes `data` at `path`, creating the folders above it.
void put_file(const std::string& path, std::string_view data = {});
void make_dirs(const std::string& path);
// FF FE followed by the UTF-16LE form of the text.
std::string utf16le_with_bom(std::string_view utf8);
// Replaces every `from` in `text` by `to`.
std::string replace_all(std::string text, std::string_view from, std::string_view to);

// <root>/<name>/drive_c/Program Files/MetaTrader 5 with its MQL5 folders.
// FakeTerminal builds its installation on this layout.
class FakePrefix {
 public:
  explicit FakePrefix(const std::string& root, std::string_view name = "prefix");

  const std::string& prefix() const { return prefix_; }
  const std::string& terminal_dir() const { return terminal_; }
  std::string experts_dir() const;
  std::string scripts_dir() const;

  // config/common.ini as the terminal writes it (UTF-16LE with FF FE, CRLF).
  void write_common_ini(std::string_view login, std::string_view server) const;
  void write_common_ini_bytes(std::string_view bytes) const;
  // Bases/<server>/history/<symbol>/<file>.
  void add_history(std::string_view server, std::string_view symbol, std::string_view file = "2024.hcc") const;
  // A file below the terminal folder; returns its full path.
  std::string add_file(std::string_view rel, std::string_view data = {}) const;

  // The settings discovery would give for this terminal (the Wine unset).
  Config config() const;

 private:
  std::string prefix_;
  std::string terminal_;
};

// Collects what the code under test writes to standard error (the log).
class CapturedStderr {
 public:
  CapturedStderr();
  ~CapturedStderr();
  CapturedStderr(const CapturedStderr&) = delete;
  CapturedStderr& operator=(const CapturedStderr&) = delete;
  // Stops capturing (once) and gives what was written, without colours.
  std::string finish();

 private:
  ScratchDir dir_;
  int saved_fd_ = -1;
  std::string text_;
};

}  // namespace pellonex::testing
