#include "base/stop.h"

#include <string>

#include "base/console.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/process.h"
#include "base/text.h"

namespace base {
namespace {

enum class Form { kLogLine, kPanic };

[[noreturn]] void Stop(Form form, const Status& failure, int exit_code) {
  // Taken for good by the first thread that stops. Never destroyed, so it
  // works until the very end.
  static Mutex* stopping = new Mutex;
  stopping->Lock();
  const std::string text = Printable(failure.text());
  if (form == Form::kLogLine) {
    Log("FATAL:" + text);
  } else {
    WriteStderr("panic: " + text + "\n");
    WriteTrace();
  }
  ExitNow(exit_code);
}

}  // namespace

void Fatal(const Status& failure, int exit_code) {
  Stop(Form::kLogLine, failure, exit_code);
}

void Panic(const Status& failure, int exit_code) {
  Stop(Form::kPanic, failure, exit_code);
}

}  // namespace base
