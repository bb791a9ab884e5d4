/*
 * Puts files directly into a given folder, either a copy of one source or the two files of a new
 * project. Both writers keep one order: settle the file name, refuse a slash in a name the caller
 * chose, check the destination for a link leading out, and only then write. Failures leave as
 * exceptions, and nothing is remembered between calls.
 */
#include "compile/project_files.h"

#include "support/error.h"
#include "support/fs.h"
#include "support/paths.h"
#include "support/safe_output_path.h"
#include "support/text.h"

#include <unistd.h>

#include <climits>

namespace pellonex {
namespace {

std::optional<std::string> working_folder() {
  char buf[PATH_MAX];
  if (!::getcwd(buf, sizeof buf)) return std::nullopt;
  return std::string(buf);
}

// A file name chosen by the caller must not lead out of the folder it is
// written into.
void refuse_slash(const std::string& name, std::string_view what) {
  if (contains(name, "/")) fail("{} must not contain '/': {}", what, name);
}

// A link already standing at the destination would carry the write to its
// target; that is only allowed while the target stays inside the folder.
void refuse_link_out(const std::string& file, const std::string& folder) {
  if (!write_stays_inside(file, folder))
    fail("Refusing to write through the symbolic link {}: it leads outside {}", file, folder);
}

}  // namespace

std::string project_folder(const Config& config) {
  if (config.project_dir) return *config.project_dir;
  auto cwd = working_folder();
  if (!cwd) fail("Cannot determine project directory");
  return *cwd;
}

ProjectCopy copy_into_project(const std::string& folder, const std::string& source,
                              const std::optional<std::string>& target_name, std::string_view fallback_stem) {
  if (!path_exists(source)) fail("Source file not found: {}", source);
  auto source_ext = path_extension(source);
  // The extension comes without its dot, so "a/panel.mqh" with target_name "Gauge" becomes
  // "Gauge.mqh"; a source with no extension gives "Gauge.mq5".
  const std::string ext = source_ext && is_valid_utf8(*source_ext) ? *source_ext : "mq5";

  std::string file_name;
  if (target_name) {
    refuse_slash(*target_name, "target_name");
    file_name = *target_name + "." + ext;
  } else if (auto own = path_file_name(source); own && is_valid_utf8(*own)) {
    file_name = *own;
  } else {
    file_name = std::string(fallback_stem) + "." + ext;
  }

  const std::string destination = path_join(folder, file_name);
  refuse_link_out(destination, folder);
  try {
    // The copy's own error is caught only to put the context in front of its text; the refusals
    // above stay outside the try and keep their wording.
    copy_file(source, destination);
  } catch (const Error& e) {
    fail("Failed to copy file: {}", e.what());
  }
  // An unreadable size is reported as 0 bytes, not as a failure, since the copy itself has already
  // succeeded.
  return {destination, file_size(destination).value_or(0)};
}

ProjectSkeleton write_project_skeleton(const std::string& folder, const std::string& name, EaTemplate kind) {
  refuse_slash(name, "Project name");
  ProjectSkeleton out{path_join(folder, name + ".mq5"), path_join(folder, "README.md")};
  refuse_link_out(out.source_path, folder);
  // Both destinations are checked before the first write, so a refused README leaves no source
  // file behind.
  refuse_link_out(out.readme_path, folder);
  write_file_atomic(out.source_path, render_ea_source(kind, name));
  write_file_atomic(out.readme_path, render_project_readme(name));
  return out;
}

}  // namespace pellonex
