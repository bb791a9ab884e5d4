// Guards for files whose name or folder a caller chooses: the written file
// must stay inside an allowed folder, whatever ".." components or symbolic
// links the name goes through.
#pragma once

#include <optional>
#include <string>

namespace pellonex {

// The absolute path to write for `output_path` (relative ones are taken
// inside `allowed_base`), or an Error:
//   "allowed base directory does not exist: {}"
//   "output_path has no parent directory"
//   "output_path parent directory does not exist: {}"
//   "output_path must include a filename"
//   "output_path '{}' is outside the allowed directory '{}'"
// The folder is resolved through its links before the comparison, which
// goes component by component ("reports2" does not lie in "reports"). An
// existing symbolic link as the file itself is followed to where a write
// would land, and refused when that is outside the base or nowhere. Creates
// nothing.
std::string safe_output_path(const std::string& output_path, const std::string& allowed_base);

// Whether writing `file`, which lies directly in `base`, changes nothing
// outside `base`: true unless `file` is a symbolic link whose target is
// missing or resolves outside the base. Files of fixed names in a folder
// that someone else may have prepared go through this before a write.
bool write_stays_inside(const std::string& file, const std::string& base);

// The canonical absolute form of an existing path (links, "." and ".."
// resolved); none when it cannot be resolved.
std::optional<std::string> canonical_path(const std::string& path);

}  // namespace pellonex
