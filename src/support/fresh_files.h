// Files created under names in shared temporary folders (the launch and
// compile scripts), where another user may have planted a symbolic link or
// a file of their own under the very name about to be used. Whatever stands
// there is removed (a link itself, never what it points to) and the file is
// created anew, so no write ever goes through somebody else's link.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace pellonex {

// Writes `data` to a file newly created at `path` with the given mode
// (umask not applied). Throws Error with the OS's text.
void write_fresh_file(const std::string& path, std::string_view data, mode_t mode);

}  // namespace pellonex
