// The FTP client library's set-up: Init() must run once at start, before any
// task opens a connection.
#pragma once

#include "base/status.h"

namespace ftp {

// Prepares the platform's sockets (Windows: Winsock). Later calls return the
// first one's outcome.
base::Status Init();

}  // namespace ftp
