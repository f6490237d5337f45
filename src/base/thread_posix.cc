#include "base/thread.h"

#include <pthread.h>

#include <memory>
#include <string>

#include "base/posix_util.h"

namespace base {
namespace {

void* RunTask(void* arg) {
  std::unique_ptr<std::function<void()>> task(
      static_cast<std::function<void()>*>(arg));
  (*task)();
  return nullptr;
}

}  // namespace

Status StartTask(std::function<void()> task, size_t stack_bytes) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attr, stack_bytes);
  auto* arg = new std::function<void()>(std::move(task));
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, RunTask, arg);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete arg;
    return Status::Error("start task: " + ErrnoText(rc));
  }
  return Status::OK();
}

void WaitForTaskThreads() {}

}  // namespace base
