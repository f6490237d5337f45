#include "store/file_digest.h"

#include <algorithm>
#include <memory>
#include <system_error>

namespace store {
namespace {

// Bytes of the kernel's left unhashed before a thread of the file's own
// takes over reading them back. The kernel writes only past the first bytes
// of a file (PendingFile::native_handle), so a file it writes to is a large
// one: its reader starts at once.
constexpr uint64_t kReaderFrom = uint64_t{256} << 10;
// One read back by the reading thread: within the caches, and few calls
// for a large file.
constexpr size_t kChunk = size_t{256} << 10;
// One read back by the writer: at most this much memory per download at
// work (hundreds at once), in a handful of calls for a small file.
constexpr size_t kWriterChunk = size_t{16} << 10;

}  // namespace

FileDigest::FileDigest(WritableFile* file) : file_(file) {}

FileDigest::~FileDigest() {
  if (!reader_.joinable()) return;
  {
    base::MutexLock lock(&mu_);
    abandoned_ = true;
    changed_.notify_all();
  }
  reader_.join();
}

void FileDigest::Add(std::string_view bytes) {
  // In file order: what the kernel wrote before comes first.
  StopReader();
  if (hashed_ < size_) {
    if (base::Status st = ReadBack(size_); !st.ok()) {
      base::MutexLock lock(&mu_);
      if (failed_.ok()) failed_ = st;
    }
  }
  sha_.Update(bytes);
  size_ += bytes.size();
  hashed_ = size_;
}

void FileDigest::AddWritten(uint64_t n) {
  size_ += n;
  if (reader_.joinable()) {
    base::MutexLock lock(&mu_);
    written_ = size_;
    changed_.notify_all();
    return;
  }
  if (size_ - hashed_ < kReaderFrom || no_reader_) return;
  {
    base::MutexLock lock(&mu_);
    written_ = size_;
  }
  try {
    reader_ = std::thread([this] { Reader(); });
  } catch (const std::system_error&) {
    // No thread to be had (a limit on threads, or memory): the writer reads
    // the file back itself, at the end, as for a small file.
    no_reader_ = true;
  }
}

bool FileDigest::Ready() {
  if (!reader_.joinable()) return true;
  base::MutexLock lock(&mu_);
  return read_back_ == written_ || !failed_.ok();
}

base::Status FileDigest::Finish(uint64_t* size, Sha256Digest* sha256) {
  StopReader();
  if (hashed_ < size_) {
    if (base::Status st = ReadBack(size_); !st.ok()) return st;
  }
  {
    base::MutexLock lock(&mu_);
    if (!failed_.ok()) return failed_;
  }
  *size = size_;
  *sha256 = sha_.Finish();
  return {};
}

base::Status FileDigest::ReadBack(uint64_t upto) {
  // Held only while it is used: hundreds of downloads at once need not
  // each keep one.
  const size_t size = static_cast<size_t>(std::min<uint64_t>(kWriterChunk, upto - hashed_));
  return ReadBack(upto, std::make_unique_for_overwrite<char[]>(size).get(), size);
}

base::Status FileDigest::ReadBack(uint64_t upto, char* buffer, size_t size) {
  while (hashed_ < upto) {
    size_t got = 0;
    size_t want = static_cast<size_t>(std::min<uint64_t>(size, upto - hashed_));
    if (base::Status st = file_->ReadAt(hashed_, buffer, want, &got); !st.ok()) return st;
    if (got == 0) return base::Status::Error("the file holds less than was written to it");
    sha_.Update(std::string_view(buffer, got));
    hashed_ += got;
  }
  return {};
}

void FileDigest::Reader() {
  auto buffer = std::make_unique_for_overwrite<char[]>(kChunk);
  for (;;) {
    uint64_t upto = 0;
    {
      base::MutexLock lock(&mu_);
      while (written_ == hashed_ && !stopping_ && !abandoned_) changed_.wait(mu_);
      if (abandoned_ || (stopping_ && written_ == hashed_)) return;
      upto = written_;
    }
    base::Status st = ReadBack(upto, buffer.get(), kChunk);
    base::MutexLock lock(&mu_);
    if (!st.ok()) {
      failed_ = st;
      return;
    }
    read_back_ = upto;
  }
}

void FileDigest::StopReader() {
  if (!reader_.joinable()) return;
  {
    base::MutexLock lock(&mu_);
    stopping_ = true;
    changed_.notify_all();
  }
  reader_.join();
  base::MutexLock lock(&mu_);
  stopping_ = false;
}

}  // namespace store
