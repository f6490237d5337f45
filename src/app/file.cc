// The project file's whole-file operations over the platform's system calls
// (file_platform.h).
#include "app/file.h"

#include <utility>

#include <fmt/format.h>

#include "app/file_platform.h"
#include "base/path.h"

namespace app {
namespace {

namespace sys = file_platform;

base::Status Fail(std::string_view op, const std::string& path, int err) {
  return base::Status::Error(fmt::format("{} {}: {}", op, path, sys::ErrorText(err)));
}

// The folder part of `path` with its trailing separator ("" for the working
// folder), and the rest.
std::pair<std::string, std::string> SplitPath(const std::string& path) {
  size_t sep = path.find_last_of(base::NativePaths().separators);
  if (sep == std::string::npos) return {"", path};
  return {path.substr(0, sep + 1), path.substr(sep + 1)};
}

}  // namespace

base::Status ReadWholeFile(const std::string& path, std::string* content,
                           bool* missing) {
  content->clear();
  *missing = false;
  sys::Handle h = sys::kNone;
  if (int err = sys::OpenToRead(path, &h); err != 0) {
    *missing = sys::NotFound(err);
    return Fail("open", path, err);
  }
  char buf[65536];
  for (;;) {
    size_t n = 0;
    if (int err = sys::ReadSome(h, buf, sizeof buf, &n); err != 0) {
      (void)sys::Close(h);
      content->clear();
      return Fail("read", path, err);
    }
    if (n == 0) break;
    content->append(buf, n);
  }
  (void)sys::Close(h);  // read-only: nothing can be lost at close
  return base::Status::OK();
}

base::Status CreateEmptyFile(const std::string& path) {
  sys::Handle h = sys::kNone;
  if (int err = sys::CreateNew(path, 0666, &h); err != 0) return Fail("create", path, err);
  (void)sys::Close(h);
  return base::Status::OK();
}

base::Status ReplaceFile(const std::string& path, std::string_view content) {
  // Renaming over a symbolic link would replace the link itself, so the new
  // file goes next to its target instead (where the platform follows links).
  const std::string target = sys::ReplacedPath(path);
  sys::Kept kept;
  if (int err = sys::ReadKept(target, &kept); err != 0) return Fail("stat", target, err);

  auto [dir, name] = SplitPath(target);
  std::string tmp;
  sys::Handle h = sys::kNone;
  // Opened exclusively under a fresh name: never someone else's file. Until
  // its mode is set it is readable by the owner alone when the old file
  // exists, as that file may be private.
  for (int attempt = 0; h == sys::kNone; ++attempt) {
    tmp = fmt::format("{}.{}.{}-{}.tmp", dir, name, sys::ProcessId(), attempt);
    int err = sys::CreateNew(tmp, kept.exists ? 0600 : 0644, &h);
    if (err != 0 && (!sys::NameTaken(err) || attempt == 99)) return Fail("create", tmp, err);
  }
  auto abandon = [&](base::Status s) {
    if (h != sys::kNone) (void)sys::Close(h);
    sys::Remove(tmp);
    return s;
  };
  if (kept.exists) {
    if (int err = sys::ApplyKept(h, kept); err != 0) return abandon(Fail("chmod", tmp, err));
  }
  if (int err = sys::WriteAll(h, content); err != 0) return abandon(Fail("write", tmp, err));
  if (int err = sys::Sync(h); err != 0) return abandon(Fail("sync", tmp, err));
  if (int err = sys::Close(std::exchange(h, sys::kNone)); err != 0)
    return abandon(Fail("close", tmp, err));
  if (int err = sys::RenameOver(tmp, target); err != 0)
    return abandon(Fail(fmt::format("rename {} to", tmp), target, err));
  // Make the rename itself durable. The new content is in place already, so
  // a failure here is not worth stopping for.
  sys::SyncFolder(dir);
  return base::Status::OK();
}

}  // namespace app
