// The project folder and what the expert tools write into it: new project
// skeletons and copies of indicator and script sources. Every file lands
// directly in the folder; the folder itself is never created.
#pragma once

#include "compile/project_templates.h"
#include "models/config.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pellonex {

// project_dir when set (a relative one stays relative to the working
// folder), else the working folder; "Cannot determine project directory"
// when that is unknown.
std::string project_folder(const Config& config);

struct ProjectCopy {
  std::string destination;
  std::uint64_t bytes_copied = 0;
};

// Copies `source` into `folder` as "<target_name>.<ext>" (the source's
// extension, else "mq5"), or under the source's own file name, or as
// "<fallback_stem>.<ext>" when that name is not UTF-8; an existing file is
// replaced and the source's permission bits go with the copy. Every
// failure is an Error: "Source file not found: {}", the refusal of a
// target name holding "/" or of a destination that is a link leading out
// of the folder, "Failed to copy file: {}".
ProjectCopy copy_into_project(const std::string& folder, const std::string& source,
                              const std::optional<std::string>& target_name, std::string_view fallback_stem);

struct ProjectSkeleton {
  std::string source_path;  // <folder>/<name>.mq5
  std::string readme_path;  // <folder>/README.md
};

// Writes "<name>.mq5" from the template and README.md into `folder`,
// replacing files of the same names. A name holding "/" is refused before
// anything is written; a failed README write leaves the source in place.
ProjectSkeleton write_project_skeleton(const std::string& folder, const std::string& name, EaTemplate kind);

}  // namespace pellonex
