#include "store/run_files.h"

#include <utility>

namespace store {

RunFiles::RunFiles(Env& env, std::vector<SavedFiles::Owner> owners)
    : env_(env), saved_(env, std::move(owners)) {}

base::Status RunFiles::MakeFolders(const std::string& path) {
  base::Status st = env_.MakeFolders(path);
  if (!st.ok()) return st.WithText("mkdir " + path + ": " + st.text());
  return st;
}

base::Status RunFiles::NewFile(const std::string& folder, const std::string& name,
                               std::unique_ptr<PendingFile>* file) {
  return PendingFile::Create(env_, temporaries_, unnamed_, folder, name, file);
}

base::Status RunFiles::Publish(size_t owner, PendingFile& file) {
  // What stands once interrupted stays as it was, for the last record.
  if (cancelled_.load()) {
    (void)file.Discard();
    return base::Status::Cancelled("rename " + file.path() + ": the backup is being interrupted");
  }
  return saved_.Publish(owner, file);
}

base::Status RunFiles::SaveWholeFile(size_t owner, const std::string& folder,
                                     const std::string& name, std::string_view content) {
  bool given = false;
  return SaveWholeFile(owner, folder, name, [&]() -> std::string_view {
    return std::exchange(given, true) ? std::string_view() : content;
  });
}

base::Status RunFiles::SaveWholeFile(size_t owner, const std::string& folder,
                                     const std::string& name,
                                     const std::function<std::string_view()>& next) {
  std::unique_ptr<PendingFile> file;
  if (base::Status st = PendingFile::Create(env_, whole_files_, unnamed_, folder, name, &file);
      !st.ok())
    return st;
  for (std::string_view piece = next(); !piece.empty(); piece = next())
    if (base::Status st = file->Write(piece.data(), piece.size()); !st.ok()) return st;
  return saved_.Publish(owner, *file);
}

void RunFiles::Cancel() {
  cancelled_.store(true);
  for (const std::string& temp : temporaries_.Close()) (void)env_.RemoveFile(temp);
}

}  // namespace store
