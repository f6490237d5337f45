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
  return saved_.Publish(owner, file);
}

void RunFiles::Cancel() {
  for (const std::string& temp : temporaries_.Close()) (void)env_.RemoveFile(temp);
}

}  // namespace store
