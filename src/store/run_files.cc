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

base::Status RunFiles::Publish(size_t owner, PendingFile& file) {
  // What stands once interrupted stays as it was, for the last record.
  if (cancelled_.load()) {
    (void)file.Discard();
    return base::Status::Cancelled("rename " + file.path() + ": the backup is being interrupted");
  }
  return saved_.Publish(owner, file);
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
