#include "store/whole_file.h"

#include <memory>
#include <utility>

#include <fmt/format.h>

#include "base/path.h"

namespace store {
namespace {

// Tries at a fresh name for the new content before a clash counts as a
// failure.
constexpr int kNameAttempts = 100;

// A temporary file's name: ".<name>.<process>-<attempt>.tmp".
constexpr std::string_view kTemporarySuffix = ".tmp";

base::Status Fail(std::string_view op, const std::string& path, const base::Status& st) {
  return st.WithText(fmt::format("{} {}: {}", op, path, st.text()));
}

// The folder part of `path` with its trailing separator ("" for the working
// folder), and the rest.
std::pair<std::string, std::string> SplitPath(const std::string& path) {
  size_t sep = path.find_last_of(base::NativePaths().separators);
  if (sep == std::string::npos) return {"", path};
  return {path.substr(0, sep + 1), path.substr(sep + 1)};
}

}  // namespace

base::Status ReadWholeFile(Env& env, const std::string& path, std::string* content) {
  content->clear();
  std::unique_ptr<ReadableFile> file;
  if (base::Status st = env.OpenFile(path, &file); !st.ok()) return Fail("open", path, st);
  char buf[65536];
  for (;;) {
    size_t n = 0;
    if (base::Status st = file->Read(buf, sizeof buf, &n); !st.ok()) {
      content->clear();
      return Fail("read", path, st);
    }
    if (n == 0) return {};
    content->append(buf, n);
  }
}

base::Status CreateEmptyFile(Env& env, const std::string& path) {
  std::unique_ptr<WritableFile> file;
  if (base::Status st = env.NewFile(path, 0666, &file); !st.ok()) return Fail("create", path, st);
  (void)file->Close();
  return {};
}

base::Status ReplaceFile(Env& env, const std::string& path, std::string_view content) {
  // Renaming over a symbolic link would replace the link itself, so the new
  // file goes next to its target instead (where the platform follows links).
  const std::string target = env.ReplacedPath(path);
  Permissions kept;
  if (base::Status st = env.PermissionsOf(target, &kept); !st.ok())
    return Fail("stat", target, st);

  auto [dir, name] = SplitPath(target);
  std::string tmp;
  std::unique_ptr<WritableFile> file;
  // Made anew under a fresh name: never someone else's file. Until its mode
  // is set it is readable by the owner alone when the old file exists, as
  // that file may be private.
  for (int attempt = 0; !file; ++attempt) {
    tmp = fmt::format("{}.{}.{}-{}{}", dir, name, env.ProcessId(), attempt, kTemporarySuffix);
    base::Status st = env.NewFile(tmp, kept.exists ? 0600 : 0644, &file);
    if (!st.ok() && (!st.IsAlreadyExists() || attempt == kNameAttempts - 1))
      return Fail("create", tmp, st);
  }
  auto abandon = [&](const base::Status& st) {
    file.reset();
    (void)env.RemoveFile(tmp);
    return st;
  };
  if (kept.exists) {
    if (base::Status st = file->SetPermissions(kept); !st.ok())
      return abandon(Fail("chmod", tmp, st));
  }
  if (base::Status st = file->Append(content); !st.ok()) return abandon(Fail("write", tmp, st));
  if (base::Status st = file->Sync(); !st.ok()) return abandon(Fail("sync", tmp, st));
  if (base::Status st = file->Close(); !st.ok()) return abandon(Fail("close", tmp, st));
  file.reset();
  // Durable: the rename itself is on the disk before "Project saved.".
  if (base::Status st = env.RenameOver(tmp, target, /*durable=*/true); !st.ok())
    return abandon(Fail(fmt::format("rename {} to", tmp), target, st));
  return {};
}

bool IsReplacementOf(std::string_view file_name, std::string_view name) {
  if (!file_name.starts_with('.')) return false;
  file_name.remove_prefix(1);
  if (!file_name.starts_with(name)) return false;
  file_name.remove_prefix(name.size());
  if (!file_name.starts_with('.') || !file_name.ends_with(kTemporarySuffix)) return false;
  file_name.remove_prefix(1);
  file_name.remove_suffix(kTemporarySuffix.size());
  // "<process>-<attempt>"
  const size_t dash = file_name.find('-');
  auto digits = [](std::string_view d) {
    return !d.empty() && d.find_first_not_of("0123456789") == std::string_view::npos;
  };
  return dash != std::string_view::npos && digits(file_name.substr(0, dash)) &&
         digits(file_name.substr(dash + 1));
}

}  // namespace store
