// Replacing a path's last extension, as a file name is renamed: "Alpha.old"
// and "Alpha" both become "Alpha.mq5", "a.tar.gz" becomes "a.tar.mq5".
#pragma once

#include <string>
#include <string_view>

namespace pellonex {

// `path` with its last extension set to `extension` (added when it has
// none; an empty one removes it). A path without a file name ("", "/",
// "a/..") comes back unchanged; trailing "/" and "/." go with the old name.
std::string with_extension(std::string_view path, std::string_view extension);

}  // namespace pellonex
