#include "base/stop.h"

#include <string>

#include "base/console.h"
#include "base/process.h"
#include "base/text.h"

namespace base {

void Panic(const Status& failure, int exit_code) {
  // The first thread that stops speaks alone from here on; any other that
  // stops, or writes, meanwhile waits until the process is gone.
  SilenceOtherThreads();
  WriteStderr("panic: " + Printable(failure.text()) + "\n");
  WriteTrace();
  ExitNow(exit_code);
}

}  // namespace base
