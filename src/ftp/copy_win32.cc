// Windows has no splice: every download goes through the buffer (copy.cc).
#include "ftp/copy.h"

namespace ftp {

struct Copier::Kernel {};

Copier::Copier(bool /*in_kernel*/) : in_kernel_(false) {}

Copier::~Copier() = default;

base::Status Copier::CopyInKernel(net::Socket& /*from*/, store::OutputFile& /*to*/,
                                  bool* refused) {
  *refused = true;
  return {};
}

void Copier::ResetKernel() { kernel_.reset(); }

}  // namespace ftp
