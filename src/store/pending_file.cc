#include "store/pending_file.h"

#include <random>
#include <utility>

#include <fmt/format.h>

#include "base/path.h"

namespace store {
namespace {

// Attempts at a fresh temporary name before a clash counts as a failure.
constexpr int kNameAttempts = 16;

constexpr std::string_view kTemporaryStart = ".vornatch-", kTemporaryEnd = ".part";

// The first bytes of every file are written from memory and hashed as they
// pass, which costs less than having the kernel move them and reading them
// back: nearly every file of a controller's is smaller. Past them, the
// kernel moves the bytes, and a thread of the file's own hashes them.
constexpr uint64_t kFromMemory = uint64_t{4} << 20;

// A failure after which the file is gone: its code must not read as a
// name taken or one the file system cannot refuse, which leave the file
// waiting to be put in place another way.
base::Status Gone(const base::Status& st) {
  if (st.IsAlreadyExists() || st.IsNotSupported()) return base::Status::Error(st.text());
  return st;
}

}  // namespace

// Uniqueness comes from the exclusive create; the randomness only makes a
// clash (another task, another run, a controller's own file of that form)
// rare.
std::string TemporaryName() {
  thread_local std::mt19937_64 random{std::random_device{}()};
  return fmt::format("{}{:016x}{}", kTemporaryStart, random(), kTemporaryEnd);
}

bool IsTemporaryName(std::string_view name) {
  if (name.size() != kTemporaryStart.size() + 16 + kTemporaryEnd.size() ||
      !name.starts_with(kTemporaryStart) || !name.ends_with(kTemporaryEnd))
    return false;
  name.remove_prefix(kTemporaryStart.size());
  for (char c : name.substr(0, 16))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::string_view FileNameProblem(std::string_view name, const base::PathStyle& style) {
  if (name == "." || name == ".." ||
      name.find_first_of(std::string_view("/\\\r\n\0", 5)) != std::string_view::npos ||
      name.find_first_of(style.refused_in_names) != std::string_view::npos)
    return "not a plain file name";
  if (!base::NamesKeptAsWritten(name, style))
    return "Windows programs cannot open a name that ends in \".\" or \" \"";
  return {};
}

PendingFile::PendingFile(Env& env, Temporaries& temporaries, bool durable,
                         const std::string& folder, const std::string& name)
    : env_(env),
      temporaries_(temporaries),
      folder_(folder),
      path_(base::JoinPath(folder, name)),
      name_(name),
      durable_(durable) {}

PendingFile::~PendingFile() { (void)Discard(); }

base::Status PendingFile::Create(Env& env, Temporaries& temporaries, std::atomic<bool>& unnamed,
                                 bool durable, const std::string& folder,
                                 const std::string& name, std::unique_ptr<PendingFile>* file) {
  std::unique_ptr<PendingFile> f(new PendingFile(env, temporaries, durable, folder, name));
  // An unnamed file needs no place on the list of temporary files: it goes
  // with the process however that ends. The robot folders are all below
  // one destination, so once its file system refuses one, later downloads
  // do not ask again.
  if (unnamed.load(std::memory_order_relaxed)) {
    base::Status st = env.NewUnnamedFile(folder, &f->file_);
    if (st.ok()) {
      f->unnamed_ = true;
      f->digest_ = std::make_unique<FileDigest>(f->file_.get());
      *file = std::move(f);
      return st;
    }
    if (!st.IsNotSupported()) return f->Failure("open", st);
    unnamed.store(false, std::memory_order_relaxed);
  }
  if (base::Status st = f->OpenNamed(); !st.ok()) return st;
  f->digest_ = std::make_unique<FileDigest>(f->file_.get());
  *file = std::move(f);
  return {};
}

base::Status PendingFile::OpenNamed() {
  for (int attempt = 0;; ++attempt) {
    std::string temp = base::JoinPath(folder_, TemporaryName());
    if (!temporaries_.Enter(temp))
      return base::Status::Cancelled("open " + path_ + ": the backup is being interrupted");
    base::Status st = env_.NewFile(temp, 0666, &file_);
    temporaries_.Created(temp, st.ok());
    if (st.ok()) {
      temp_ = std::move(temp);
      return st;
    }
    if (!st.IsAlreadyExists() || attempt == kNameAttempts) return Failure("open", st);
  }
}

base::Status PendingFile::NameTemporary() {
  for (int attempt = 0;; ++attempt) {
    std::string temp = base::JoinPath(folder_, TemporaryName());
    base::Status st;
    if (!temporaries_.Enter(temp)) {
      st = base::Status::Cancelled("link " + path_ + ": the backup is being interrupted");
    } else {
      st = file_->Link(temp);
      temporaries_.Created(temp, st.ok());
      if (st.ok()) {
        unnamed_ = false;
        temp_ = std::move(temp);
        return st;
      }
      if (st.IsAlreadyExists() && attempt < kNameAttempts) continue;
      st = Failure("link", st);
    }
    (void)Discard();
    return st;
  }
}

base::Status PendingFile::Write(const char* data, size_t size) {
  if (!file_ || !digest_) return base::Status::Error("write " + path_ + ": the file is closed");
  if (base::Status st = file_->Append(std::string_view(data, size)); !st.ok())
    return Failure("write", st);
  digest_->Add(std::string_view(data, size));
  return {};
}

void PendingFile::WroteThroughHandle(uint64_t n) {
  if (digest_) digest_->AddWritten(n);
}

base::Status PendingFile::Digest(uint64_t* size, Sha256Digest* sha256) {
  if (!digested_) {
    if (!file_ || !digest_) return base::Status::Error("read " + path_ + ": the file is closed");
    if (base::Status st = digest_->Finish(&size_, &sha256_); !st.ok()) return Failure("read", st);
    digest_.reset();
    digested_ = true;
  }
  *size = size_;
  *sha256 = sha256_;
  return {};
}

base::Status PendingFile::ShareBlocksWith(const std::string& earlier) {
  if (!file_) return base::Status::Error("clone " + path_ + ": the file is closed");
  if (base::Status st = file_->CloneFrom(earlier); !st.ok()) return Failure("clone", st);
  return {};
}

base::Status PendingFile::BecomeLinkTo(const std::string& earlier) {
  if (!file_ && temp_.empty())
    return base::Status::Error("link " + path_ + ": the file was discarded");
  for (int attempt = 0;; ++attempt) {
    std::string temp = base::JoinPath(folder_, TemporaryName());
    if (!temporaries_.Enter(temp))
      return base::Status::Cancelled("link " + path_ + ": the backup is being interrupted");
    base::Status st = env_.LinkFile(earlier, temp);
    temporaries_.Created(temp, st.ok());
    if (st.ok()) {
      // Its own bytes go: the name it takes leads to the earlier file.
      digest_.reset();
      if (file_) (void)file_->Close();
      file_.reset();
      unnamed_ = false;
      if (!temp_.empty()) {
        (void)env_.RemoveFile(temp_);
        ForgetTemporary();
      }
      temp_ = std::move(temp);
      return st;
    }
    if (!st.IsAlreadyExists() || attempt == kNameAttempts)
      return st.WithText(fmt::format("link {} {}: {}", earlier, path_, st.text()));
  }
}

base::NativeHandle PendingFile::native_handle() const {
  if (!file_ || !digest_ || digest_->size() < kFromMemory) return base::kNoHandle;
  return file_->native_handle();
}

bool PendingFile::DigestReady() { return !digest_ || digest_->Ready(); }

base::Status PendingFile::WriteFailure(int err) const {
  return base::Status::Error(fmt::format("write {}: {}", path_, env_.ErrorText(err)));
}

base::Status PendingFile::Identity(FileId* id) const {
  // A link's is its earlier file's, under its temporary name.
  if (!file_ && !temp_.empty()) {
    if (base::Status st = env_.IdentityAt(temp_, id); !st.ok()) return Failure("stat", st);
    return {};
  }
  if (!file_) return base::Status::Error("stat " + path_ + ": the file is closed");
  if (base::Status st = file_->Identity(id); !st.ok()) return Failure("stat", st);
  return {};
}

base::Status PendingFile::Flush() {
  if (!file_) return {};
  if (!durable_) {
    // The run flushes its file system whole before its record vouches for
    // the file: that flush waits less for what is on its way already.
    file_->StartFlush();
    return {};
  }
  if (base::Status st = file_->Sync(); !st.ok()) {
    st = Failure("sync", st);
    (void)Discard();
    return st;
  }
  return {};
}

base::Status PendingFile::CloseTemporary() {
  if (!file_) return {};
  if (base::Status st = Flush(); !st.ok()) return st;
  // The handle is released even when closing fails; never retry it. A
  // failed close may have lost data (e.g. on network file systems).
  digest_.reset();  // no more reading back
  base::Status st = file_->Close();
  file_.reset();
  if (!st.ok()) {
    st = Failure("close", st);
    (void)Discard();
  }
  return st;
}

base::Status PendingFile::PlaceIfFree() {
  if (unnamed_) {
    if (base::Status st = Flush(); !st.ok()) return Gone(st);
    base::Status st = file_->Link(path_);
    if (st.IsAlreadyExists()) return Failure("link", st);
    if (!st.ok()) {
      st = Failure("link", st);
      (void)Discard();
      return Gone(st);
    }
    unnamed_ = false;
    if (durable_) (void)env_.SyncFolder(folder_);
    // Closed only once named, as a link needs the open file. A failed close
    // may have lost data: the name must not keep it.
    digest_.reset();
    st = file_->Close();
    file_.reset();
    if (!st.ok()) {
      (void)env_.RemoveFile(path_);
      return Gone(Failure("close", st));
    }
    return st;
  }
  if (temp_.empty()) return base::Status::Error("rename " + path_ + ": the file was discarded");
  if (base::Status st = CloseTemporary(); !st.ok()) return Gone(st);
  base::Status st = env_.RenameIfFree(temp_, path_, durable_);
  if (st.ok()) {
    ForgetTemporary();
    return st;
  }
  st = Failure("rename", st);
  if (!st.IsAlreadyExists() && !st.IsNotSupported()) (void)Discard();
  return st;
}

base::Status PendingFile::PlaceOver() {
  if (unnamed_) {
    if (base::Status st = NameTemporary(); !st.ok()) return st;
  }
  if (temp_.empty()) return base::Status::Error("rename " + path_ + ": the file was discarded");
  if (base::Status st = CloseTemporary(); !st.ok()) return st;
  if (base::Status st = env_.RenameOver(temp_, path_, durable_); !st.ok()) {
    st = Failure("rename", st);
    (void)Discard();
    return st;
  }
  ForgetTemporary();
  return {};
}

base::Status PendingFile::Discard() {
  digest_.reset();  // stops its reading before the file goes
  digested_ = false;
  base::Status st;
  if (file_) {
    if (base::Status closed = file_->Close(); !closed.ok()) st = Failure("close", closed);
    file_.reset();
  }
  unnamed_ = false;  // its data went with the handle
  if (!temp_.empty()) {
    (void)env_.RemoveFile(temp_);
    ForgetTemporary();
  }
  return st;
}

void PendingFile::ForgetTemporary() {
  temporaries_.Leave(temp_);
  temp_.clear();
}

base::Status PendingFile::Failure(std::string_view op, const base::Status& st) const {
  return st.WithText(fmt::format("{} {}: {}", op, path_, st.text()));
}

}  // namespace store
