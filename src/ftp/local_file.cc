// The download's file, whatever the platform: the temporary name, putting
// the file in place, and the failure texts.
#include "ftp/local_file.h"

#include <atomic>
#include <random>
#include <utility>

#include <fmt/format.h>

#include "base/path.h"
#include "ftp/local_file_test_peer.h"
#include "ftp/temporaries.h"

namespace ftp {
namespace {

// A fresh temporary name. Uniqueness comes from the exclusive create; the
// randomness only makes a clash (another task, another run, a controller's
// own file of that form) rare.
std::string TemporaryName() {
  thread_local std::mt19937_64 random{std::random_device{}()};
  return fmt::format(".vornatch-{:016x}.part", random());
}

// Cleared for good once a file system refuses an unnamed file: the robot
// folders are all below one destination, so later downloads do not ask
// again.
std::atomic<bool> unnamed_allowed{true};

}  // namespace

void LocalFileTestPeer::AllowUnnamed(bool allow) { unnamed_allowed.store(allow); }

LocalFile::~LocalFile() { (void)Close(); }

base::Status LocalFile::CreateTemporary(const std::string& folder,
                                        const std::string& name) {
  (void)Close();
  folder_ = folder;
  path_ = base::JoinPath(folder, name);
  name_ = name;
  // An unnamed file needs no place on the list of temporary files: it goes
  // with the process however that ends.
  if (unnamed_allowed.load(std::memory_order_relaxed)) {
    int err = OpenUnnamed(folder, &fd_);
    if (err == 0) {
      unnamed_ = true;
      return {};
    }
    if (!UnnamedRefused(err)) return Failure("open", err);
    unnamed_allowed.store(false, std::memory_order_relaxed);
  }
  Temporaries& temporaries = Temporaries::Process();
  for (int attempt = 0;; ++attempt) {
    std::string temp = base::JoinPath(folder, TemporaryName());
    if (!temporaries.Enter(temp))
      return base::Status::Error("open " + path_ + ": the backup is being interrupted");
    int err = Open(temp, /*exclusive=*/true, &fd_);
    temporaries.Created(temp, err == 0);
    if (err == 0) {
      temp_ = std::move(temp);
      return {};
    }
    if (!NameTaken(err) || attempt == 16) return Failure("open", err);
  }
}

base::Status LocalFile::NameTemporary() {
  Temporaries& temporaries = Temporaries::Process();
  for (int attempt = 0;; ++attempt) {
    std::string temp = base::JoinPath(folder_, TemporaryName());
    base::Status st;
    if (!temporaries.Enter(temp)) {
      st = base::Status::Error("link " + path_ + ": the backup is being interrupted");
    } else {
      int err = LinkUnnamed(fd_, temp);
      temporaries.Created(temp, err == 0);
      if (err == 0) {
        unnamed_ = false;
        temp_ = std::move(temp);
        return {};
      }
      if (NameTaken(err) && attempt < 16) continue;
      st = Failure("link", err);
    }
    (void)Close();
    return st;
  }
}

base::Status LocalFile::Create(const std::string& path) {
  (void)Close();
  path_ = path;
  if (int err = Open(path, /*exclusive=*/false, &fd_); err != 0)
    return Failure("open", err);
  return {};
}

base::Status LocalFile::Write(const char* data, size_t size) {
  if (int err = WriteAll(fd_, data, size); err != 0) return WriteFailure(err);
  return {};
}

base::Status LocalFile::WriteFailure(int err) const { return Failure("write", err); }

base::Status LocalFile::Identity(FileId* id) const {
  if (int err = IdentityOf(fd_, id); err != 0) return Failure("stat", err);
  return {};
}

base::Status LocalFile::CloseTemporary() {
  if (fd_ == -1) return {};
  // The handle is released even when closing fails; never retry it. A
  // failed close may have lost data (e.g. on network file systems).
  if (int err = CloseFile(std::exchange(fd_, -1)); err != 0) {
    base::Status st = Failure("close", err);
    (void)Close();
    return st;
  }
  return {};
}

base::Status LocalFile::PublishIfFree(Placed* placed) {
  *placed = Placed::kYes;
  if (unnamed_) {
    int err = LinkUnnamed(fd_, path_);
    if (NameTaken(err)) {
      *placed = Placed::kNameTaken;
      return {};
    }
    if (err != 0) {
      base::Status st = Failure("link", err);
      (void)Close();
      return st;
    }
    unnamed_ = false;
    // Closed only once named, as a link needs the open file. A failed close
    // may have lost data: the name must not keep it.
    if (err = CloseFile(std::exchange(fd_, -1)); err != 0) {
      Remove(path_);
      return Failure("close", err);
    }
    return {};
  }
  if (temp_.empty()) return Close();  // written in place (LocalFileTestPeer)
  if (base::Status st = CloseTemporary(); !st.ok()) return st;
  int err = RenameIfFree(temp_, path_);
  if (err == 0) {
    Temporaries::Process().Leave(temp_);
    temp_.clear();
  } else if (NameTaken(err)) {
    *placed = Placed::kNameTaken;
  } else if (CannotRefuse(err)) {
    *placed = Placed::kCannotTell;
  } else {
    base::Status st = Failure("rename", err);
    (void)Close();
    return st;
  }
  return {};
}

base::Status LocalFile::Publish() {
  if (unnamed_) {
    if (base::Status st = NameTemporary(); !st.ok()) return st;
  }
  if (temp_.empty()) return Close();
  if (base::Status st = CloseTemporary(); !st.ok()) return st;
  if (int err = RenameOver(temp_, path_); err != 0) {
    base::Status st = Failure("rename", err);
    (void)Close();
    return st;
  }
  Temporaries::Process().Leave(temp_);
  temp_.clear();
  return {};
}

base::Status LocalFile::IdentityAt(const std::string& path, FileId* id, bool* found) {
  *found = false;
  if (int err = IdentityOfPath(path, id); err != 0) {
    if (NotFound(err)) return {};
    return base::Status::Error(fmt::format("stat {}: {}", path, ErrorText(err)));
  }
  *found = true;
  return {};
}

base::Status LocalFile::Close() {
  base::Status st;
  if (fd_ != -1) {
    if (int err = CloseFile(std::exchange(fd_, -1)); err != 0) st = Failure("close", err);
  }
  unnamed_ = false;  // its data went with the handle
  if (!temp_.empty()) {
    Remove(temp_);
    Temporaries::Process().Leave(temp_);
    temp_.clear();
  }
  return st;
}

void LocalFile::RemoveTemporaries() {
  for (const std::string& temp : Temporaries::Process().Close()) Remove(temp);
}

base::Status LocalFile::Failure(std::string_view op, int err) const {
  return base::Status::Error(fmt::format("{} {}: {}", op, path_, ErrorText(err)));
}

}  // namespace ftp
