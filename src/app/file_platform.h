// The system calls that file.cc is made of, for file.cc alone; the
// implementations are file_posix.cc and file_win32.cc. Paths are UTF-8.
// Each call that can fail returns 0 or the system's error number (errno,
// GetLastError), whose text is ErrorText.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace app::file_platform {

// An open file: a descriptor, or a Windows HANDLE; kNone for none.
using Handle = std::intptr_t;
inline constexpr Handle kNone = -1;

std::string ErrorText(int err);
// The file, or a folder on the way to it, does not exist.
bool NotFound(int err);
// A file of that name exists already.
bool NameTaken(int err);

// This process's number, for temporary names no other process takes.
unsigned long ProcessId();

int OpenToRead(const std::string& path, Handle* h);
// Reads up to `cap` bytes; *got == 0 at the end of the file.
int ReadSome(Handle h, char* buf, size_t cap, size_t* got);
// Creates `path` for writing; fails (NameTaken) when the name exists.
// `mode`: the permission bits less the file-creation mask (POSIX; Windows
// gives the new file what its folder hands down).
int CreateNew(const std::string& path, unsigned mode, Handle* h);
int WriteAll(Handle h, std::string_view data);
// Flushes what was written to the disk.
int Sync(Handle h);
// Releases `h` even when it fails.
int Close(Handle h);
// Puts `from` in place of `to`, replacing a file there.
int RenameOver(const std::string& from, const std::string& to);
void Remove(const std::string& path);
// Makes a rename in `dir` ("" for the working folder) durable, where the
// system needs that asked; failures are ignored.
void SyncFolder(const std::string& dir);

// What a replacement keeps of the file it replaces. POSIX: its permission
// bits and, where allowed, its owner; Windows: nothing (`exists` stays
// false).
struct Kept {
  bool exists = false;
  unsigned mode = 0;
  unsigned owner = 0, group = 0;
};
// The file that replacing `path` writes: a symbolic link's target (POSIX),
// else `path` itself.
std::string ReplacedPath(const std::string& path);
// Reads what replacing `path` keeps; a missing file is no failure.
int ReadKept(const std::string& path, Kept* kept);
// Gives the new file `h` what `kept` holds.
int ApplyKept(Handle h, const Kept& kept);

}  // namespace app::file_platform
