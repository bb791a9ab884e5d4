#include "pipeline/tester_set_file.h"

#include "optimization/optimizer.h"
#include "support/error.h"
#include "support/fs.h"
#include "support/log.h"
#include "support/paths.h"
#include "support/safe_output_path.h"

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
      if (!create_new_file(path)) continue;
      out.copy_ = std::move(path);
      out.name_ = std::move(name);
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
    : name_(std::move(other.name_)), copy_(std::exchange(other.copy_, std::nullopt)) {}

TesterSetFile& TesterSetFile::operator=(TesterSetFile&& other) noexcept {
  if (this != &other) {
    remove_copy();
    name_ = std::move(other.name_);
    copy_ = std::exchange(other.copy_, std::nullopt);
  }
  return *this;
}

TesterSetFile::~TesterSetFile() { remove_copy(); }

void TesterSetFile::remove_copy() noexcept {
  if (!copy_) return;
  try {
    remove_file(*copy_);
  } catch (const Error& e) {
    log::warn(kOrigin, "Could not remove the run's set file {}: {}", *copy_, e.what());
  }
  copy_.reset();
}

}  // namespace pellonex::pipeline
