// Client: what a robot's backup asks of its controller's FTP server, one
// conversation: connect and accept the greeting, list the file names, set
// the transfer type, download a file, say goodbye. Connection is the tool's
// (connection.h); tests put a scripted one in its place.
//
// Failures are returned as values. Once the conversation cannot go on in
// step, every later operation fails at once with the failure that ended it,
// whose code is ConnectionLost (the control connection ended, broke, or a
// reply passed its bound) or Stalled (a peer sent nothing for as long as it
// may); any other failure leaves the conversation usable.
#pragma once

#include <string>
#include <string_view>

#include "base/status.h"
#include "ftp/listing.h"
#include "store/output_file.h"

namespace ftp {

class Client {
 public:
  virtual ~Client() = default;

  // Opens the control connection and accepts a 2xx greeting.
  virtual base::Status Connect() = 0;
  // The server's list of names (NLST), in the order sent.
  virtual base::Status NameList(Listing* files) = 0;
  // TYPE <t>, expecting 200.
  virtual base::Status Type(std::string_view t) = 0;
  // RETR `filename` (as listed), its bytes written to `to`.
  virtual base::Status Download(const std::string& filename, store::OutputFile& to) = 0;
  // QUIT, expecting 221.
  virtual base::Status Quit() = 0;
};

// Whether `st` ended the conversation: nothing more goes to that server.
inline bool EndsConversation(const base::Status& st) {
  return st.IsConnectionLost() || st.IsStalled();
}

}  // namespace ftp
