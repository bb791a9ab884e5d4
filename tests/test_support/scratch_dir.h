// A temporary folder for one test, removed with everything in it afterwards.
#pragma once

#include "support/fs.h"
#include "support/paths.h"

#include <cstdlib>
#include <string>
#include <string_view>

namespace pellonex::testing {

class ScratchDir {
 public:
  ScratchDir() {
    std::string tmpl = "/tmp/pellonex-test-XXXXXX";
    path_ = ::mkdtemp(tmpl.data()) ? tmpl : std::string();
  }
  ~ScratchDir() {
    if (!path_.empty()) remove_all(path_);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const { return path_join(path_, name); }
  // Writes `data` to the named file and returns its path.
  std::string write(std::string_view name, std::string_view data) const {
    std::string p = file(name);
    write_file(p, data);
    return p;
  }

 private:
  std::string path_;
};

}  // namespace pellonex::testing
