// The server resolves ".pellox_jobs" against its working folder; tests that
// run that code in-process move into a scratch folder for their duration.
#pragma once

#include "support/paths.h"

#include <unistd.h>

#include <stdexcept>
#include <string>

namespace pellonex::testing {

class ScopedWorkingDir {
 public:
  explicit ScopedWorkingDir(const std::string& dir) : saved_(current_dir()) {
    if (::chdir(dir.c_str()) != 0) throw std::runtime_error("cannot enter " + dir);
  }
  ~ScopedWorkingDir() { (void)!::chdir(saved_.c_str()); }
  ScopedWorkingDir(const ScopedWorkingDir&) = delete;
  ScopedWorkingDir& operator=(const ScopedWorkingDir&) = delete;

 private:
  std::string saved_;
};

}  // namespace pellonex::testing
