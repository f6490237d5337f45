// Whole-file operations, for the project file: reading it, creating it
// empty, and replacing its content in one step. Failure texts name the
// operation and the file, followed by the system's reason; codes as Env's.
#pragma once

#include <string>
#include <string_view>

#include "base/status.h"
#include "store/env.h"

namespace store {

// Reads the whole file at `path` into `*content`. NotFound when the file
// does not exist.
base::Status ReadWholeFile(Env& env, const std::string& path, std::string* content);

// Creates the file at `path`, empty. Fails if a file of that name exists by
// then, so a file that appeared meanwhile is never cut. A failure to close
// the new file is ignored. POSIX: read and write permission for all less the
// process's file-creation mask; Windows: what its folder hands down.
base::Status CreateEmptyFile(Env& env, const std::string& path);

// Makes `content` the whole content of the file at `path`, so that the file
// holds either its old or its new content whatever happens: the bytes go to a
// new file in the same folder, are flushed to disk, and that file is renamed
// over `path`. On failure the temporary file is removed and the old file is
// left as it was.
// POSIX: an existing file's permission bits (and, where allowed, its owner)
// are kept, a new file gets 0644 less the file-creation mask, and a symbolic
// link is followed and its target replaced. Windows: the file gets the
// permissions its folder hands down (an existing file's own are not carried
// over), and a symbolic link is replaced, not followed.
base::Status ReplaceFile(Env& env, const std::string& path, std::string_view content);

// Whether `file_name` is the name of a temporary file that ReplaceFile made
// for a file called `name` in the same folder: one a process that ended
// while it replaced the file left behind.
bool IsReplacementOf(std::string_view file_name, std::string_view name);

}  // namespace store
