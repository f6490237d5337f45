#include "store/run_files.h"

#include <utility>

#include "base/path.h"

namespace store {
namespace {

// Attempts at a fresh temporary name before a clash counts as a failure.
constexpr int kNameAttempts = 16;

}  // namespace

RunFiles::RunFiles(Env& env, std::string run_folder, std::vector<SavedFiles::Owner> owners)
    : env_(env), run_folder_(std::move(run_folder)), saved_(env, std::move(owners)) {
  // Opened now, so that its flush reports every write-back failure of the
  // run. Any failure leaves the safe way: each file flushed itself.
  if (!env_.OpenFileSystem(run_folder_, &file_system_).ok()) file_system_.reset();
}

base::Status RunFiles::MakeFolders(const std::string& path) {
  // One at a time: a file system that folds letter case by looking a name
  // up among those there (wine's, a case-folding FUSE volume) would make
  // both of two folders whose names differ in case, made at once, where it
  // should make one.
  base::MutexLock lock(&folders_mu_);
  base::Status st = env_.MakeFolders(path);
  if (!st.ok()) return st.WithText("mkdir " + path + ": " + st.text());
  if (file_system_) return st;
  // Where each file is flushed itself, so is each folder made on the way:
  // a file's name is no use in a folder that a power cut loses.
  const base::PathStyle& style = base::NativePaths();
  for (std::string folder = path; folder.size() > run_folder_.size();) {
    size_t sep = folder.find_last_of(style.separators);
    if (sep == std::string::npos) break;
    folder.resize(sep);
    (void)env_.SyncFolder(folder);
  }
  return st;
}

base::Status RunFiles::NewFile(const std::string& folder, const std::string& name,
                               std::unique_ptr<PendingFile>* file) {
  return PendingFile::Create(env_, temporaries_, unnamed_, /*durable=*/!file_system_, folder,
                             name, file);
}

base::Status RunFiles::Publish(size_t owner, PendingFile& file, const Earlier* earlier) {
  // What stands once interrupted stays as it was, for the last record.
  if (cancelled_.load()) {
    (void)file.Discard();
    return base::Status::Cancelled("rename " + file.path() + ": the backup is being interrupted");
  }
  if (earlier) StoreAsEarlier(owner, file, *earlier);
  return saved_.Publish(owner, file);
}

void RunFiles::StoreAsEarlier(size_t owner, PendingFile& file, const Earlier& earlier) {
  uint64_t size = 0;
  Sha256Digest sha256;
  // A failing digest fails the file's Publish.
  if (!file.Digest(&size, &sha256).ok() || size != earlier.size || sha256 != earlier.sha256) return;
  // The earlier copy as its run left it: there, of its size, not written to
  // since its record was. (A change of the same size within that second
  // goes unseen: the check of stored copies finds it.)
  FileInfo info;
  if (!env_.InfoAt(earlier.path, &info).ok() || info.size != size ||
      info.modified > earlier.written)
    return;
  if (clones_.load(std::memory_order_relaxed)) {
    base::Status st = file.ShareBlocksWith(earlier.path);
    if (st.ok()) return;
    if (!st.IsNotSupported()) return;  // this file keeps its bytes
    clones_.store(false, std::memory_order_relaxed);
  }
  // A link shares its identity with every other name of the file: one that
  // the run holds already (robots of one folder, a name listed twice) would
  // read as that file, and another owner's. Such a file keeps its bytes.
  if (!saved_.Claim(info.id, owner, file.name())) return;
  base::Status st = file.BecomeLinkTo(earlier.path);
  if (st.ok()) return;
  saved_.Unclaim(info.id);
  if (!st.IsNotSupported()) return;
  // Asked again for every file: a refusal may be this file's alone (the
  // most links it may have), and one that is the file system's costs a
  // call a file.
  base::MutexLock lock(&mu_);
  if (link_failure_.ok()) link_failure_ = st;
}

base::Status RunFiles::LinkFailure() const {
  base::MutexLock lock(&mu_);
  return link_failure_;
}

base::Status RunFiles::SaveRunFile(const std::string& name, std::string holder,
                                   const std::function<std::string_view()>& next) {
  // A named temporary file, never an unnamed one: it replaces the file
  // before it, which a link cannot. A run killed while writing it leaves it
  // behind, in the form the archive clears.
  std::string temp;
  std::unique_ptr<WritableFile> file;
  for (int attempt = 0;; ++attempt) {
    temp = base::JoinPath(run_folder_, TemporaryName());
    base::Status st = env_.NewFile(temp, 0666, &file);
    if (st.ok()) break;
    if (!st.IsAlreadyExists() || attempt == kNameAttempts) return st;
  }
  auto abandon = [&](const base::Status& st) {
    file.reset();
    (void)env_.RemoveFile(temp);
    return st;
  };
  for (std::string_view piece = next(); !piece.empty(); piece = next())
    if (base::Status st = file->Append(piece); !st.ok()) return abandon(st);
  FileId id;
  if (base::Status st = file->Sync(); !st.ok()) return abandon(st);
  if (base::Status st = file->Identity(&id); !st.ok()) return abandon(st);
  if (base::Status st = file->Close(); !st.ok()) return abandon(st);
  file.reset();
  if (base::Status st = saved_.PlaceHeld(temp, id, base::JoinPath(run_folder_, name),
                                         std::move(holder));
      !st.ok())
    return abandon(st);
  return {};
}

base::Status RunFiles::Flush() {
  if (!file_system_) return {};
  return file_system_->Sync();
}

void RunFiles::Cancel() {
  cancelled_.store(true);
  for (const std::string& temp : temporaries_.Close()) (void)env_.RemoveFile(temp);
}

}  // namespace store
