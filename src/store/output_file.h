// OutputFile: where a download's bytes go, as the store hands it to the FTP
// client. The client writes every byte through Write, or moves bytes in the
// kernel through native_handle() where there is one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/native_handle.h"
#include "base/status.h"

namespace store {

class OutputFile {
 public:
  // Writes all of `data`; the failure's text names the operation and the
  // file ("write <path>: <reason>").
  virtual base::Status Write(const char* data, size_t size) = 0;
  // The platform's handle for moving bytes in the kernel; base::kNoHandle
  // when there is none, or not yet: a file may take its first bytes through
  // Write and have a handle once it has grown, so it is asked again as the
  // bytes come.
  virtual base::NativeHandle native_handle() const = 0;
  // `n` more bytes were written through native_handle().
  virtual void WroteThroughHandle(uint64_t n) = 0;
  // The failure of a write made through native_handle(), from the
  // platform's error number, in the form Write gives.
  virtual base::Status WriteFailure(int err) const = 0;

 protected:
  ~OutputFile() = default;
};

}  // namespace store
