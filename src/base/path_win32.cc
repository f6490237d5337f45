#include "base/path.h"

namespace base {

const PathStyle& NativePaths() { return kWindowsPaths; }

}  // namespace base
