// The control conversation: connecting, commands and their replies.
#include <utility>

#include "ftp/ftp.h"

namespace ftp {
namespace {

// The reply reader's buffer; it grows while a line does not fit.
constexpr size_t kReplyBuffer = 4096;
// A longer reply line is a broken server, not a reason to grow forever.
constexpr size_t kMaxReplyLine = 1 << 20;

}  // namespace

Connection::Connection(std::string addr, std::string port,
                       std::chrono::milliseconds stall_limit)
    : addr_(std::move(addr)), port_(std::move(port)), stall_limit_(stall_limit) {}

Connection::~Connection() = default;

base::Status Connection::Connect() {
  debug("Connecting to", addr_ + ":" + port_);
  if (base::Status st = net::Dial(addr_, port_, &c_); !st.ok()) return st;
  if (base::Status st = c_.SetStallLimit(stall_limit_); !st.ok()) return st;
  conn_ = std::make_unique<LineReader>(&c_, kReplyBuffer, kMaxReplyLine,
                                       /*drop_cr_at_end=*/false);
  Reply greeting = readReply(2);
  if (!greeting.err.ok()) return greeting.err;
  debugResponse(greeting.code, greeting.msg);
  return {};
}

Reply Connection::SendCommand(int exp, const std::string& line) {
  Reply r;
  if (lost()) {
    r.err = lost_;
    return r;
  }
  std::string out = line + "\r\n";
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
  if (r.lost) Lose(r.err);
  return r;
}

const base::Status& Connection::Lose(const base::Status& failure) {
  if (!lost()) lost_ = failure;
  return lost_;
}

base::Status Connection::Type(std::string_view t) {
  Reply r = Cmd(200, "TYPE %s", t);
  if (!r.err.ok()) return r.err;
  debugResponse(r.code, r.msg);
  return {};
}

base::Status Connection::Quit() {
  Reply r = Cmd(221, "QUIT");
  if (!r.err.ok()) return r.err;
  debugResponse(r.code, r.msg);
  return {};
}

void Connection::debugResponse(int code, const std::string& msg) {
  if (Debug) base::Log(fmt::format("code: {}, msg: {}\n", code, msg));
}

}  // namespace ftp
