/*
 * Cuts the old extension off the end of the path by its length and appends the new one.
 */
#include "support/with_extension.h"

#include "support/paths.h"

namespace pellonex {

std::string with_extension(std::string_view path, std::string_view extension) {
  auto name = path_file_name(path);
  auto stem = path_stem(path);
  if (!name || !stem) return std::string(path);
  // The file name ends the path once trailing "/" and "/." are dropped.
  std::string_view p = path;
  for (;;) {
    if (p.size() > 1 && p.back() == '/')
      p.remove_suffix(1);
    else if (p.size() > 2 && p.substr(p.size() - 2) == "/.")
      p.remove_suffix(2);
    else
      break;
  }
  // "a.tar.gz" (8) less its stem "a.tar" (5) drops 3 characters, the dot included.
  std::string out(p.substr(0, p.size() - (name->size() - stem->size())));
  if (!extension.empty()) {
    // The dot is added here, so `extension` comes without one.
    out += '.';
    out.append(extension);
  }
  return out;
}

}  // namespace pellonex
