// The NLST listing: the bytes of its data connection read as one file name
// per line, in the order sent.
#pragma once

#include <string>
#include <vector>

#include "base/status.h"
#include "ftp/net.h"

namespace ftp {

// Reads `data` to the end of its stream and appends each line to *names,
// without its LF and one CR before it; bytes after the last LF form a last
// name (also without one CR at its end). A line of more than 65535 bytes
// fails, as does a failed read; *names then holds the lines read so far.
base::Status ReadNameList(net::Socket* data, std::vector<std::string>* names);

}  // namespace ftp
