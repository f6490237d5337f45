// NewRun: a backup run's place in its Destination, from the moment it
// takes its number to its last record. While it lives it holds the run's
// own lock (archive.h: a live run), and nothing else of the Destination.
//
// Beginning takes the Destination's lock, so that two runs, or a run and a
// removal of old runs, never take a number or a folder at once; a run that
// finds it held waits. The number is one more than the highest of any run
// in the Destination, of any kind, or of a live run that has no record
// yet. The folder's name is the local time and the kind; when anything has
// that name already (a run of this second, the repeated hour of a clock
// put back, a file), the run waits for the clock's next second and takes
// that name, so a run never shares its folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "archive/record.h"
#include "base/status.h"
#include "store/env.h"
#include "store/run_files.h"

namespace archive {

// The wall clock, as a run reads it.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::time_t Now() = 0;
  // Returns once Now() reads another second than `t`, earlier or later.
  virtual void WaitForAnotherSecond(std::time_t t) = 0;

  // The system's.
  static Clock& System();
};

class NewRun {
 public:
  // Begins a run of `kind` in `destination` (made with its parents when
  // missing), whose record names `tool`. Failures: "mkdir <path>: <reason>"
  // (the Destination or the run folder), "lock <path>: <reason>" and "list
  // <Destination>: <reason>".
  static base::Status Begin(store::Env& env, const std::string& destination,
                            std::string_view kind, std::string tool, Clock& clock,
                            std::unique_ptr<NewRun>* run);
  // Gives the run's lock back: it is live no more.
  ~NewRun();
  NewRun(const NewRun&) = delete;
  NewRun& operator=(const NewRun&) = delete;

  // The run folder's path and name, and the run's number.
  const std::string& folder() const { return folder_; }
  const std::string& name() const { return name_; }
  uint64_t number() const { return head_.run; }
  // The clock's reading that named the folder.
  std::time_t started() const { return started_; }

  // Writes the record of the run in `state`, with `robots` robots, each
  // filled in by `robot(i, &entry)` in turn, in place of the one before,
  // whole and durably (RunFiles::SaveRunFile). A record that says the run
  // ended vouches for every file it lists: `files` puts everything on
  // stable storage first. The failure reads "<record path>: <reason>".
  base::Status WriteRecord(store::RunFiles& files, RunState state, size_t robots,
                           const std::function<void(size_t, RecordRobot*)>& robot);

 private:
  explicit NewRun(Clock& clock) : clock_(clock) {}

  Clock& clock_;
  std::unique_ptr<store::LockFile> locks_;  // holds the run's own lock, once taken
  std::string folder_, name_;
  std::time_t started_ = 0;
  RunRecord head_;  // the run's own fields; no robots
};

}  // namespace archive
