// For tests only: a download's file at a path the test chooses, such as
// /dev/full, rather than a temporary file put in place.
#pragma once

#include <string>

#include "ftp/local_file.h"

namespace ftp {

class LocalFileTestPeer {
 public:
  // Opens `path` itself for writing, creating it or cutting it to length 0.
  static base::Status Create(LocalFile* f, const std::string& path) {
    return f->Create(path);
  }
  // Whether temporary files may be unnamed (as the file system allows), or
  // always have a name of their own, as where it does not.
  static void AllowUnnamed(bool allow);
};

}  // namespace ftp
