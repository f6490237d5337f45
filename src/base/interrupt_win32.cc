#include <windows.h>

#include "base/interrupt_platform.h"
#include "base/process.h"
#include "base/win32.h"

namespace base {

// Called by the system on a thread of its own for each event.
int __stdcall OnConsoleControl(unsigned long type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      Interrupted(static_cast<int>(type));  // does not return
  }
  return FALSE;  // logging off, shutting down: what the system does by default
}

Status StartCatching() {
  if (!::SetConsoleCtrlHandler(OnConsoleControl, TRUE))
    return Status::Error("SetConsoleCtrlHandler: " + ErrorText(::GetLastError()));
  return Status::OK();
}

void StopCatching() { (void)::SetConsoleCtrlHandler(OnConsoleControl, FALSE); }

// Each event comes on a thread of its own: a further one finds the
// interruption under way and ends the process at once.
void LetRequestsEndTheProcess() {}

// As the system ends a console program on Ctrl+C, whichever event it was.
void EndAs(int /*request*/) { ExitNow(static_cast<int>(STATUS_CONTROL_C_EXIT)); }

}  // namespace base
