#include "pipeline/tester_set_file.h"

#include "optimization/optimizer.h"
#include "pipeline/progress.h"
#include "support/error.h"
#include "support/fs.h"
#include "support/log.h"
#include "support/paths.h"
#include "support/safe_output_path.h"
#include "support/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace pellonex::pipeline {
namespace {

constexpr std::string_view kOrigin = "pellonex::pipeline::backtest";

// Names tried for a run's copy before giving up: the first is free unless a
// file of the user's happens to bear it.
constexpr int kCopyNames = 16;

// `file` relative to `folder`, both canonical, when it lies below it.
std::optional<std::string> relative_below(const std::string& file, const std::string& folder) {
  const std::string prefix = folder == "/" ? folder : folder + "/";
  if (file.size() <= prefix.size() || file.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  std::string relative = file.substr(prefix.size());
  std::replace(relative.begin(), relative.end(), '/', '\\');
  return relative;
}

}  // namespace

TesterSetFile TesterSetFile::place(const std::string& set_file, const std::string& profiles_dir,
                                   std::string_view run_id) {
  if (!path_exists(set_file)) fail("Set file not found: {}", set_file);
  TesterSetFile out;
  const auto file = canonical_path(set_file);
  if (const auto folder = canonical_path(profiles_dir); file && folder) {
    if (auto relative = relative_below(*file, *folder)) {
      out.name_ = std::move(*relative);
      return out;
    }
  }
  try {
    create_dir_all(profiles_dir, 0777);
    // The name is taken by creating the file, so no file of the user's is
    // ever replaced; the copy then goes in its place.
    for (int n = 1; n <= kCopyNames && !out.copy_; ++n) {
      std::string name = n == 1 ? fmt::format("pellox_{}.set", run_id) : fmt::format("pellox_{}_{}.set", run_id, n);
      std::string path = path_join(profiles_dir, name);
      // A stop of the server between the copy's making and its step would
      // leave it behind.
      shutdown::exclusive([&] {
        if (!create_new_file(path)) return;
        out.remove_on_stop_ = shutdown::OnStop([path](std::string_view) {
          try {
            remove_file(path);
          } catch (const Error&) {
          }
        });
        out.copy_ = std::move(path);
        out.name_ = std::move(name);
      });
    }
    if (!out.copy_) fail("every name for the run's copy is taken");
    // In the form the tester loads, as the optimization launch hands it over.
    optimization::OptimizationRunner::write_utf16le_set(set_file, *out.copy_);
  } catch (const Error& e) {
    fail("Cannot copy the set file {} into the tester profiles folder {}: {}", set_file, profiles_dir, e.what());
  }
  log::info(kOrigin, "Copied {} to {} for the tester", set_file, *out.copy_);
  return out;
}

TesterSetFile::TesterSetFile(TesterSetFile&& other) noexcept
    : name_(std::move(other.name_)),
      copy_(std::exchange(other.copy_, std::nullopt)),
      remove_on_stop_(std::move(other.remove_on_stop_)) {}

TesterSetFile& TesterSetFile::operator=(TesterSetFile&& other) noexcept {
  if (this != &other) {
    remove_copy();
    name_ = std::move(other.name_);
    copy_ = std::exchange(other.copy_, std::nullopt);
    remove_on_stop_ = std::move(other.remove_on_stop_);
  }
  return *this;
}

TesterSetFile::~TesterSetFile() { remove_copy(); }

void TesterSetFile::remove_copy() noexcept {
  if (!copy_) return;
  shutdown::exclusive([&] {
    try {
      remove_file(*copy_);
    } catch (const Error& e) {
      log::warn(kOrigin, "Could not remove the run's set file {}: {}", *copy_, e.what());
    }
    remove_on_stop_.cancel();
  });
  copy_.reset();
}

void TesterSetFile::remove_left_copies(const std::string& profiles_dir, const std::string& reports_dir) {
  constexpr std::string_view kPrefix = "pellox_", kSuffix = ".set";
  // The run of a copy's name: the whole id, else the id before a "_<n>".
  auto run_dir_of = [&](std::string_view name) -> std::optional<std::string> {
    std::string_view id = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
    for (int look = 0; look < 2 && !id.empty(); ++look) {
      const std::string dir = path_join(reports_dir, id);
      if (is_directory(dir)) return dir;
      const size_t cut = id.rfind('_');
      if (cut == std::string_view::npos || cut + 1 == id.size() ||
          id.find_first_not_of("0123456789", cut + 1) != std::string_view::npos)
        break;
      id = id.substr(0, cut);
    }
    return std::nullopt;
  };
  for (const DirEntry& e : list_dir_or_empty(profiles_dir)) {
    if (e.is_dir || e.is_symlink || e.name.size() <= kPrefix.size() + kSuffix.size() ||
        !starts_with(e.name, kPrefix) || !ends_with(e.name, kSuffix))
      continue;
    const std::optional<std::string> run_dir = run_dir_of(e.name);
    if (!run_dir || run_alive(*run_dir)) continue;
    try {
      remove_file(e.path);
      log::info(kOrigin, "Removed {}, left behind by the run {}, which is not alive", e.path, *run_dir);
    } catch (const Error& err) {
      log::warn(kOrigin, "Could not remove {}: {}", e.path, err.what());
    }
  }
}

}  // namespace pellonex::pipeline
