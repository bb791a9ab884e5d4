// The .set file of a run where the tester reads it. The tester takes the
// inputs that ExpertParameters names from its profiles folder
// (MQL5/Profiles/Tester), by a name relative to that folder; a host path,
// or one relative to the server's working folder, means nothing to the
// terminal under Wine, which would then run the expert with its default
// inputs. So a .set file that lies in the profiles folder is named by its
// place there, and any other is copied in under a name of the run's own.
//
//   TesterSetFile set = TesterSetFile::place(*params.set_file, profiles_dir, run_id);
//   ini += "ExpertParameters=" + set.name() + "\n";
//   ...  // the copy goes when `set` does, or when the server is asked to stop
//
// A copy outlives its run only when the run's server was killed outright;
// remove_left_copies removes those at the start of a later run.
#pragma once

#include "support/stop_request.h"

#include <optional>
#include <string>
#include <string_view>

namespace pellonex::pipeline {

class TesterSetFile {
 public:
  // Throws Error: "Set file not found: {}" when `set_file` does not exist;
  // "Cannot copy the set file {} into the tester profiles folder {}: {}"
  // when the copy cannot be made (the file is no .set text, the folder
  // cannot be created or written).
  static TesterSetFile place(const std::string& set_file, const std::string& profiles_dir, std::string_view run_id);

  TesterSetFile() = default;
  TesterSetFile(TesterSetFile&& other) noexcept;
  TesterSetFile& operator=(TesterSetFile&& other) noexcept;
  TesterSetFile(const TesterSetFile&) = delete;
  TesterSetFile& operator=(const TesterSetFile&) = delete;
  ~TesterSetFile();

  // What ExpertParameters says: the path relative to the profiles folder,
  // with the terminal's "\" between folders.
  const std::string& name() const { return name_; }
  // The run's own copy, none when the file was named where it lies.
  const std::optional<std::string>& copy() const { return copy_; }

  // Removes from `profiles_dir` the copies "pellox_<report id>.set" (or
  // "pellox_<report id>_<n>.set") whose run has a folder in `reports_dir`
  // and is not alive (pipeline/progress.h): copies its server, killed, left
  // behind. Other files, copies of live runs and copies whose run's folder
  // is not there are left alone. Never fails.
  static void remove_left_copies(const std::string& profiles_dir, const std::string& reports_dir);

 private:
  void remove_copy() noexcept;

  std::string name_;
  std::optional<std::string> copy_;
  shutdown::OnStop remove_on_stop_;
};

}  // namespace pellonex::pipeline
