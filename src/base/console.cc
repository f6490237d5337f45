// What both platforms' consoles share: the gate every write passes, line
// reading over the platform's reads of standard input, and the calendar
// time now.
#include "base/console.h"

#include <atomic>
#include <cstdlib>

#include "base/console_platform.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"

namespace base {
namespace {

// Writes of at most this many bytes reach a pipe or a terminal whole even
// when several threads write at once (the smallest such limit systems
// promise); longer ones need the streams to themselves.
constexpr size_t kWholeWrite = 512;

// The gate of both streams: a write of up to kWholeWrite bytes shares it,
// a longer one holds it alone, and SilenceOtherThreads takes it alone for
// good. Never destroyed, so it holds until the process is gone.
SharedMutex& gate = *new SharedMutex;
// Set, for good, before the gate is taken for good. Read before every write,
// so that no write starts after it is set: the silencer waits only for the
// writes under way, never for a stream of new ones (the lock lets readers
// pass a waiting writer).
std::atomic<bool> silenced{false};
// Held for good by the thread that silenced the others; every other thread
// that writes, or silences, afterwards waits on it.
Mutex& silencer = *new Mutex;
// Whether this thread silenced the others: its own writes pass the gate.
thread_local bool speaking_alone = false;

// For a thread that writes after the others were silenced: waits on the
// silencer's lock, which is held until the process ends.
[[noreturn]] void WaitForTheEnd() NO_THREAD_SAFETY_ANALYSIS {
  silencer.Lock();
  std::abort();  // not reached: the lock is never given back
}

void WriteThroughGate(StandardStream to, std::string_view text) {
  if (speaking_alone) return WriteStandardStream(to, text);
  if (silenced.load()) WaitForTheEnd();
  if (text.size() <= kWholeWrite) {
    SharedLock lock(&gate);
    WriteStandardStream(to, text);
  } else {
    ExclusiveLock lock(&gate);
    WriteStandardStream(to, text);
  }
}

}  // namespace

void Print(std::string_view text) { WriteThroughGate(StandardStream::kOutput, text); }
void WriteStderr(std::string_view text) { WriteThroughGate(StandardStream::kError, text); }

// Taken for good; the analysis cannot see a lock that is never released.
void SilenceOtherThreads() NO_THREAD_SAFETY_ANALYSIS {
  if (speaking_alone) return;
  silencer.Lock();  // a second silencer waits here for good
  silenced.store(true);
  gate.Lock();
  speaking_alone = true;
}

std::tm LocalNow() { return LocalTimeOf(std::time(nullptr)); }

Status StdinReader::ReadLine(std::string* line) {
  line->clear();
  for (;;) {
    for (size_t i = pos_; i < end_; ++i) {
      if (buf_[i] == '\n') {
        line->append(buf_ + pos_, i + 1 - pos_);
        pos_ = i + 1;
        return Status::OK();
      }
    }
    line->append(buf_ + pos_, end_ - pos_);
    pos_ = end_ = 0;
    size_t n = 0;
    Status status = ReadSome(buf_, sizeof buf_, &n);
    if (!status.ok()) {
      line->clear();
      return status;
    }
    if (n == 0) {
      line->clear();
      return Status::EndOfInput("EOF");
    }
    end_ = n;
  }
}

}  // namespace base
