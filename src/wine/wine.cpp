/*
 * Derives a terminal's Wine locations from path text alone and turns a Windows program into a
 * command that can be started. wine_launch chooses between a direct call with added variables and
 * a generated script, and hides that choice in a WineCommand, so start_wine_command treats both
 * alike. In the script case the file at script_path must still be in place when the command is
 * started.
 */
#include "wine/wine.h"

#include "support/fresh_files.h"
#include "support/paths.h"
#include "support/error.h"
#include "support/text.h"

#include <fmt/format.h>

namespace pellonex {

std::string tester_ini_host_path(std::string_view prefix) {
  return path_join(path_join(prefix, "drive_c"), "backtest_config.ini");
}

bool is_app_wine(std::string_view wine_executable) { return contains(wine_executable, "MetaTrader 5.app"); }

// Only levels are counted, folder names are not checked: "/p/drive_c/Program Files/MetaTrader 5"
// gives "/p".
std::optional<std::string> wine_prefix_of(std::string_view terminal_dir) {
  auto p1 = path_parent(terminal_dir);
  if (!p1) return std::nullopt;
  auto p2 = path_parent(*p1);
  if (!p2) return std::nullopt;
  return path_parent(*p2);
}

std::optional<std::string> wine_root_of(std::string_view wine_executable) {
  auto bin = path_parent(wine_executable);
  if (!bin) return std::nullopt;
  return path_parent(*bin);
}

std::string app_wine_library_path(std::string_view wine_root) {
  const std::string lib = path_join(wine_root, "lib");
  return path_join(lib, "external") + ":" + lib + ":/usr/lib:/usr/local/lib";
}

std::string shell_quote(std::string_view value) {
  std::string out = "'";
  for (char c : value) {
    // The quote is closed, an escaped one added and a new quote opened: it's becomes 'it'\''s'. An
    // empty value still yields the word ''.
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += '\'';
  return out;
}

void write_script(const std::string& path, std::string_view text) { write_fresh_file(path, text, 0755); }

WineCommand wine_launch(const std::string& wine_executable, const std::string& prefix, const WineProgram& program,
                        const std::string& script_path) {
  if (!is_app_wine(wine_executable)) {
    std::vector<std::string> args{program.direct};
    args.insert(args.end(), program.args.begin(), program.args.end());
    return WineCommand{wine_executable, std::move(args), {{"WINEPREFIX", prefix}, {"WINEDEBUG", "-all"}}};
  }
  // The application's Wine needs the libraries of its own bundle: the
  // script sets their path with the prefix before it starts Wine.
  auto root = wine_root_of(wine_executable);
  // Failing here comes before write_script, so no script is left behind.
  if (!root) fail("Cannot derive Wine root from wine_exe");
  std::string command = shell_quote(wine_executable) + " " + shell_quote(program.in_script);
  for (const std::string& arg : program.args) command += " " + shell_quote(arg);
  // The exports must precede the command for Wine to inherit them. The final & lets the shell exit
  // at once, so the started process is the shell, not Wine.
  const std::string script = fmt::format(
      "#!/bin/sh\n"
      "export DYLD_FALLBACK_LIBRARY_PATH={}\n"
      "export WINEPREFIX={}\n"
      "export WINEDEBUG='-all'\n"
      "{} >/dev/null 2>&1 &\n",
      shell_quote(app_wine_library_path(*root)), shell_quote(prefix), command);
  write_script(script_path, script);
  return WineCommand{"/bin/sh", {script_path}, {}};
}

DetachedChild start_wine_command(const WineCommand& command) {
  std::vector<std::string> argv{command.program};
  argv.insert(argv.end(), command.args.begin(), command.args.end());
  ProcessOptions options;
  options.env = command.env;
  return DetachedChild::spawn(argv, options);
}

}  // namespace pellonex
