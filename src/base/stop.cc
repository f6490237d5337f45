#include "base/stop.h"

#include <string>

#include "base/console.h"
#include "base/log.h"
#include "base/process.h"
#include "base/text.h"

namespace base {
namespace {

enum class Form { kLogLine, kPanic };

[[noreturn]] void Stop(Form form, const Status& failure, int exit_code) {
  // The first thread that stops speaks alone from here on; any other that
  // stops, or writes, meanwhile waits until the process is gone.
  SilenceOtherThreads();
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
