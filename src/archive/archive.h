// Archive: the runs a Destination holds, as its folders and their records
// tell them: which runs there are of a kind and in which order, which run
// is live, which was killed, and which copy of a robot is good. Every
// reader of the history asks it; it only reads, but for the stray temporary
// files of killed runs, which ClearStrays removes.
//
// The order of the runs of a kind never depends on a clock: a run takes a
// number, one more than any before it in the Destination (new_run.h), and
// runs are ordered by it. Runs of earlier versions have none; they come
// before every numbered run, in the order of the instants their records
// started at. A run whose record cannot be read, or gives neither, stands
// by the local time in its folder's name: after the last run before it
// whose name gives no later time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/names.h"
#include "archive/record.h"
#include "base/status.h"
#include "store/env.h"

namespace archive {

struct Run {
  enum class Record {
    kNone,     // no record: a folder of an earlier version's run
    kDamaged,  // cannot be read, or is no record: no copy in it is known whole
    kRead,     // its head was read (its robots may still turn out damaged)
  };

  std::string folder;  // its name in the Destination
  RunTime time;        // the local time the name gives
  std::string kind;
  Record record = Record::kNone;
  RunRecord head;  // the record's own fields, when read; no robots
  // The record says "running", and no process holds the run's lock: it was
  // killed (power cut, kill -9), or is of a version that took no lock.
  bool killed = false;

  // Whether the record says the run is still under way, and it is.
  bool live() const {
    return record == Record::kRead && head.state == RunState::kRunning && !killed;
  }
};

// Whether `robot`'s copy in `run` is good, one a later copy can be compared
// with: the run ended (it is not running, nor was it killed), and the robot
// is complete there, or its only failures are names this platform refused
// to store (a name Windows programs cannot open, a name whose other letter
// case the robot saved).
bool IsGood(const Run& run, const RecordRobot& robot);

class Archive {
 public:
  Archive(store::Env& env, std::string destination)
      : env_(env), destination_(std::move(destination)) {}

  const std::string& destination() const { return destination_; }

  // The run folders of `kind` (every kind when empty), oldest first, with
  // their records' heads. A Destination that does not exist holds none;
  // one that cannot be listed fails with "list <Destination>: <reason>".
  base::Status Runs(std::string_view kind, std::vector<Run>* runs);

  // Reads the robots of `run`'s record in order, handing each to `each` as
  // it is read. Fails when the record cannot be read or is damaged; what
  // `each` was handed then is not to be trusted.
  base::Status ReadRobots(const Run& run, const std::function<void(const RecordRobot&)>& each);

  // Removes the temporary files that the killed `run` left in its folder
  // and its robots' folders. What cannot be removed stays.
  void ClearStrays(const Run& run);

 private:
  // Reads the head of `run`'s record into it.
  void ReadHead(Run* run);
  // Marks the runs that say "running" whose lock nobody holds.
  void FindKilled(std::vector<Run>* runs);

  store::Env& env_;
  const std::string destination_;
};

}  // namespace archive
