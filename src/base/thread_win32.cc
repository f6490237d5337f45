#include "base/thread.h"

#include <windows.h>

#include <errno.h>
#include <process.h>
#include <string.h>

#include <climits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace base {
namespace {

unsigned __stdcall RunTask(void* arg) {
  std::unique_ptr<std::function<void()>> task(static_cast<std::function<void()>*>(arg));
  (*task)();
  return 0;
}

// The threads of the tasks started and not yet waited for; the mutex
// guards the list alone, never held while waiting.
std::mutex threads_mu;
std::vector<HANDLE>& Threads() {
  static auto* threads = new std::vector<HANDLE>;  // never destroyed: used until the end
  return *threads;
}

}  // namespace

Status StartTask(std::function<void()> task, size_t stack_bytes) {
  if (stack_bytes > UINT_MAX) return Status::Error("start task: stack too large");
  auto* arg = new std::function<void()>(std::move(task));
  // The size reserves the stack's address space; pages are committed as the
  // stack grows, so a small reservation is what keeps many threads cheap.
  // _beginthreadex rather than CreateThread: the C runtime's per-thread data
  // is set up with the thread.
  uintptr_t thread = ::_beginthreadex(nullptr, static_cast<unsigned>(stack_bytes), RunTask,
                                      arg, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == 0) {
    int error = errno;
    delete arg;
    return Status::Error(std::string("start task: ") + ::strerror(error));
  }
  // Detached: nobody joins it; the handle is kept only to see it gone.
  std::lock_guard<std::mutex> lock(threads_mu);
  Threads().push_back(reinterpret_cast<HANDLE>(thread));
  return Status::OK();
}

void WaitForTaskThreads() {
  std::vector<HANDLE> threads;
  {
    std::lock_guard<std::mutex> lock(threads_mu);
    threads.swap(Threads());
  }
  for (HANDLE thread : threads) {
    ::WaitForSingleObject(thread, INFINITE);
    ::CloseHandle(thread);
  }
}

}  // namespace base
