/*
 * Derives Wine folders by stepping up from known paths, and prepares the library path, quoted
 * words and executable files that shell scripts need.
 */
#include "wine/wine.h"

#include "support/fresh_files.h"
#include "support/paths.h"
#include "support/text.h"

namespace pellonex {

std::string tester_ini_host_path(std::string_view prefix) {
  return path_join(path_join(prefix, "drive_c"), "backtest_config.ini");
}

bool is_app_wine(std::string_view wine_executable) { return contains(wine_executable, "MetaTrader 5.app"); }

std::optional<std::string> wine_prefix_of(std::string_view terminal_dir) {
  auto p1 = path_parent(terminal_dir);
  if (!p1) return std::nullopt;
  auto p2 = path_parent(*p1);
  if (!p2) return std::nullopt;
  // The third step's own empty result passes straight through, so a path too short here also gives
  // none.
  return path_parent(*p2);
}

std::optional<std::string> wine_root_of(std::string_view wine_executable) {
  auto bin = path_parent(wine_executable);
  if (!bin) return std::nullopt;
  return path_parent(*bin);
}

std::string app_wine_library_path(std::string_view wine_root) {
  const std::string lib = path_join(wine_root, "lib");
  // The external folder comes first because the entries are searched in order.
  return path_join(lib, "external") + ":" + lib + ":/usr/lib:/usr/local/lib";
}

// For example, it's becomes 'it'\''s', and an empty value becomes '', which still counts as one
// word.
std::string shell_quote(std::string_view value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += '\'';
  return out;
}

void write_script(const std::string& path, std::string_view text) { write_fresh_file(path, text, 0755); }

}  // namespace pellonex
