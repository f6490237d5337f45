#include "base/path.h"

namespace base {

// A POSIX file name may hold "\": the kernel never takes it for a separator,
// so a Name with one is a single folder, inside the run folder like any.
const PathStyle& NativePaths() { return kPosixPaths; }

}  // namespace base
