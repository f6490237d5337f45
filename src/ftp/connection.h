// Connection: the tool's FTP client for one robot controller, one
// conversation over a control connection, with passive-mode listings and
// downloads (client.h says what each operation does and how failures end
// a conversation). It never logs in.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/status.h"
#include "ftp/client.h"
#include "ftp/copy.h"
#include "ftp/line_reader.h"
#include "ftp/listing.h"
#include "ftp/net.h"
#include "ftp/reply.h"
#include "store/output_file.h"

namespace ftp {

class Connection final : public Client {
 public:
  // `stall_limit`: how long a read of the control connection or of a data
  // connection may wait without a single byte before it fails (and ends the
  // conversation); zero waits for ever. Connect waits for the control
  // connection no longer than the shorter of it and `connect_limit` (zero:
  // no limit of its own).
  Connection(std::string addr, std::string port,
             std::chrono::milliseconds stall_limit = std::chrono::milliseconds(0),
             std::chrono::milliseconds connect_limit = std::chrono::milliseconds(0));
  ~Connection() override;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  base::Status Connect() override;
  base::Status NameList(Listing* files) override;
  base::Status Type(std::string_view t) override;
  // A name holding CR, LF or NUL cannot be sent as one command line: it
  // fails before anything is sent. A listing past Listing's limits fails
  // like any broken listing.
  base::Status Download(const std::string& filename, store::OutputFile& to) override;
  // Leaves the socket open; it is released with the Connection.
  base::Status Quit() override;

 private:
  // Tests hold a conversation one command at a time through it
  // (connection_test_peer.h).
  friend class ConnectionTestPeer;

  // Sends one command line and reads its reply, checked against `exp` as
  // ReadReply does (reply.h). A failed write returns code 0 and reads
  // nothing.
  Reply Cmd(int exp, std::string_view line);
  // Reads one reply without sending anything.
  Reply readReply(int exp);
  // PASV, then a data connection to the port that the reply names, on the
  // address the control connection is connected to (never to another host),
  // with 10 s to connect. The caller owns and closes *dconn.
  base::Status Passive(net::Socket* dconn);
  // After a transfer's data failed: keeps the conversation in step by
  // consuming the completion reply, unless the data connection stalled (a
  // stalled server is not waited for a second time). Returns what the
  // transfer fails with.
  base::Status TransferFailed(net::Socket& dconn, const base::Status& failure);

  // Ends the conversation with `failure`, unless it has ended already;
  // returns the failure that ended it (ConnectionLost, or Stalled).
  const base::Status& Lose(const base::Status& failure);
  bool lost() const { return !lost_.ok(); }

  net::Socket c_;                     // the control connection
  std::unique_ptr<LineReader> conn_;  // reads replies from c_
  std::string addr_;                  // the server's host, as given
  std::string port_;                  // the server's port, in decimal
  std::chrono::milliseconds stall_limit_;
  std::chrono::milliseconds connect_limit_;
  base::Status lost_;                 // the failure that ended the conversation
  Copier copier_;                     // moves download bytes, reused
};

}  // namespace ftp
