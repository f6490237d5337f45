// FileDigest: the size and SHA-256 of a file as it is written, taken beside
// the writing rather than after it. Bytes written from memory are hashed as
// they pass. Bytes the kernel moved into the file (never seen by this
// process) are read back from it, behind the writer, by a thread of the
// file's own, so that the digest of a large download runs on another core
// than its copy, and goes on while the next file is downloaded (Ready);
// where no thread is to be had, by the writer at the end.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

#include "base/mutex.h"
#include "base/status.h"
#include "base/thread_annotations.h"
#include "store/env.h"
#include "store/sha256.h"

namespace store {

class FileDigest {
 public:
  // `file` is read back for the bytes the kernel wrote; it outlives this.
  explicit FileDigest(WritableFile* file);
  ~FileDigest();
  FileDigest(const FileDigest&) = delete;
  FileDigest& operator=(const FileDigest&) = delete;

  // `bytes` were written from memory, next in the file.
  void Add(std::string_view bytes) EXCLUDES(mu_);
  // The next `n` bytes of the file were written by the kernel.
  void AddWritten(uint64_t n) EXCLUDES(mu_);
  // The bytes written so far.
  uint64_t size() const { return size_; }
  // Whether Finish would not wait: every byte written is hashed, but what
  // the writer itself still has to read back, which is little.
  bool Ready() EXCLUDES(mu_);
  // The size and digest of everything written; fails when what the kernel
  // wrote cannot be read back. Once only.
  base::Status Finish(uint64_t* size, Sha256Digest* sha256) EXCLUDES(mu_);

 private:
  // Hashes the file from `hashed_` up to `upto`: the writer's, through a
  // small buffer of its own; the reading thread's, through `buffer`.
  base::Status ReadBack(uint64_t upto);
  base::Status ReadBack(uint64_t upto, char* buffer, size_t size);
  void Reader();
  // Waits until the reading thread (if any) has ended, taking its failure.
  void StopReader() EXCLUDES(mu_);

  WritableFile* file_;
  Sha256 sha_;
  uint64_t size_ = 0;  // bytes written so far; only the writer's thread
  // Hashed is only ever touched by one thread at a time: the writer's
  // while there is no reading thread, else the reading thread until it is
  // stopped.
  uint64_t hashed_ = 0;
  std::thread reader_;  // once the file is large
  bool no_reader_ = false;  // none could be started; only the writer's thread

  // Guards what the writer tells the reading thread, and its answer.
  base::Mutex mu_;
  std::condition_variable_any changed_;
  uint64_t written_ GUARDED_BY(mu_) = 0;  // what the kernel wrote, in all
  uint64_t read_back_ GUARDED_BY(mu_) = 0;  // what the reading thread has hashed
  bool stopping_ GUARDED_BY(mu_) = false;   // finish what was written, then end
  bool abandoned_ GUARDED_BY(mu_) = false;  // end at once: the file is given up
  base::Status failed_ GUARDED_BY(mu_);
};

}  // namespace store
