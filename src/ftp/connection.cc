// The conversation: connecting, commands and their replies, and the
// passive-mode transfers (the name list and downloads).
#include "ftp/connection.h"

#include <utility>

#include "base/text.h"
#include "ftp/pasv.h"

namespace ftp {
namespace {

// The reply reader's buffer; it grows while a line does not fit.
constexpr size_t kReplyBuffer = 4096;
// A longer reply line is a broken server, not a reason to grow forever.
constexpr size_t kMaxReplyLine = 1 << 20;
constexpr std::chrono::seconds kDataConnectTimeout{10};

}  // namespace

Connection::Connection(std::string addr, std::string port,
                       std::chrono::milliseconds stall_limit,
                       std::chrono::milliseconds connect_limit)
    : addr_(std::move(addr)),
      port_(std::move(port)),
      stall_limit_(stall_limit),
      connect_limit_(connect_limit) {}

Connection::~Connection() = default;

base::Status Connection::Connect() {
  // A controller that never answers the connection request holds the robot
  // no longer than one that never answers a command, nor than the connect
  // limit. Zero is no limit.
  std::chrono::milliseconds bound = stall_limit_;
  if (connect_limit_.count() > 0 && (bound.count() <= 0 || connect_limit_ < bound))
    bound = connect_limit_;
  if (base::Status st = net::Dial(addr_, port_, bound, &c_); !st.ok()) return st;
  if (base::Status st = c_.SetStallLimit(stall_limit_); !st.ok()) return st;
  conn_ = std::make_unique<LineReader>(&c_, kReplyBuffer, kMaxReplyLine,
                                       /*drop_cr_at_end=*/false);
  return readReply(2).err;
}

Reply Connection::Cmd(int exp, std::string_view line) {
  Reply r;
  if (lost()) {
    r.err = lost_;
    return r;
  }
  std::string out(line);
  out += "\r\n";
  if (base::Status st = c_.Write(out.data(), out.size()); !st.ok()) {
    r.err = Lose(st);
    return r;
  }
  return readReply(exp);
}

Reply Connection::readReply(int exp) {
  Reply r;
  if (lost()) {
    r.err = lost_;
    return r;
  }
  if (!conn_) {
    r.err = base::Status::Error("not connected");
    return r;
  }
  r = ReadReply(*conn_, exp);
  if (EndsConversation(r.err)) Lose(r.err);
  return r;
}

const base::Status& Connection::Lose(const base::Status& failure) {
  if (!lost()) {
    // A failed write is as final as a failed read: the server and the
    // client are out of step for good.
    lost_ = failure.IsStalled() ? failure : base::Status::ConnectionLost(failure.text());
  }
  return lost_;
}

base::Status Connection::Type(std::string_view t) {
  std::string line = "TYPE ";
  line += t;
  return Cmd(200, line).err;
}

base::Status Connection::Quit() { return Cmd(221, "QUIT").err; }

base::Status Connection::Passive(net::Socket* dconn) {
  Reply r = Cmd(227, "PASV");
  if (!r.err.ok()) return r.err;
  PassiveTarget t;
  if (base::Status st = ParsePassive(r.msg, &t); !st.ok()) return st;
  if (base::Status st = CheckPassiveTarget(t); !st.ok()) return st;
  // The data connection goes where the control connection goes: a reply
  // must not send the client to another host.
  if (base::Status st =
          net::DialTimeout(c_.peer(), static_cast<int>(t.port), kDataConnectTimeout, dconn);
      !st.ok())
    return st;
  return dconn->SetStallLimit(stall_limit_);
}

base::Status Connection::TransferFailed(net::Socket& dconn, const base::Status& failure) {
  if (failure.IsStalled()) return Lose(failure);
  (void)dconn.Close();
  (void)readReply(0);
  return lost() ? lost_ : failure;
}

base::Status Connection::NameList(Listing* files) {
  net::Socket dconn;  // closed on every way out
  if (base::Status st = Passive(&dconn); !st.ok()) return st;
  if (Reply r = Cmd(1, "NLST"); !r.err.ok()) return r.err;
  Listing names;
  if (base::Status st = ReadNameList(&dconn, &names); !st.ok()) {
    names = Listing();  // no need to hold it while the server answers
    return TransferFailed(dconn, st);
  }
  (void)dconn.Close();
  if (Reply r = readReply(226); !r.err.ok()) return r.err;
  *files = std::move(names);
  return {};
}

base::Status Connection::Download(const std::string& filename, store::OutputFile& to) {
  if (lost()) return lost_;
  if (filename.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
    return base::Status::Error("refusing to send RETR for \"" + base::Printable(filename) +
                               "\": a line end or NUL in the name");
  net::Socket dconn;  // closed on every way out
  if (base::Status st = Passive(&dconn); !st.ok()) return st;
  if (Reply r = Cmd(1, "RETR " + filename); !r.err.ok()) return r.err;
  if (base::Status st = copier_.Copy(dconn, to); !st.ok()) return TransferFailed(dconn, st);
  (void)dconn.Close();
  return readReply(2).err;
}

}  // namespace ftp
