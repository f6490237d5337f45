// Passive-mode transfers: the data connection, the name list and downloads.
#include <chrono>
#include <string_view>

#include "ftp/ftp.h"
#include "ftp/listing.h"
#include "ftp/local_file.h"
#include "ftp/pasv.h"

namespace ftp {
namespace {

constexpr std::chrono::seconds kDataConnectTimeout{10};
// The write buffer in front of a downloaded file.
constexpr size_t kCopyBuffer = 4096;

// A name that would leave `dest` or could not be sent as one command line.
bool UnsafeName(std::string_view name) {
  return name.find_first_of(std::string_view("/\\\r\n\0", 5)) != std::string_view::npos;
}

// `name` in quotes, with control bytes spelled out so that the text stays
// on one log line.
std::string Quoted(std::string_view name) {
  std::string out = "\"";
  for (char ch : name) {
    auto u = static_cast<unsigned char>(ch);
    if (u < 0x20 || u == 0x7f)
      out += fmt::format("\\x{:02x}", u);
    else
      out += ch;
  }
  return out + "\"";
}

// The local copy of a download behind its write buffer. Bytes go to the file
// when the buffer is full and at Flush().
class FileSink {
 public:
  explicit FileSink(LocalFile* file) : file_(file) {}

  char* space() { return buf_ + used_; }
  size_t room() const { return sizeof buf_ - used_; }
  base::Status Commit(size_t n) {
    used_ += n;
    return used_ == sizeof buf_ ? Flush() : base::Status();
  }
  base::Status Flush() {
    size_t n = used_;
    used_ = 0;
    return n ? file_->Write(buf_, n) : base::Status();
  }

 private:
  LocalFile* file_;
  char buf_[kCopyBuffer];
  size_t used_ = 0;
};

// Moves everything the data connection delivers into `to`, up to the end of
// its stream. The one place where download bytes move.
base::Status CopyData(net::Socket& from, FileSink& to) {
  for (;;) {
    size_t got = 0;
    if (base::Status st = from.Read(to.space(), to.room(), &got); !st.ok())
      return st;
    if (got == 0) return {};
    if (base::Status st = to.Commit(got); !st.ok()) return st;
  }
}

}  // namespace

base::Status Connection::Passive(net::Socket* dconn) {
  if (!passiveRegexp) return base::Status::Error("ftp: Init() was not called");
  Reply r = Cmd(227, "PASV");
  if (!r.err.ok()) return r.err;
  debugResponse(r.code, r.msg);
  PassiveTarget t;
  if (base::Status st = ParsePassive(*passiveRegexp, r.msg, &t); !st.ok()) return st;
  if (base::Status st = CheckPassiveTarget(t); !st.ok()) return st;
  // The data connection goes where the control connection goes: a reply
  // must not send the client to another host.
  return net::DialTimeout(c.peer(), static_cast<int>(t.port), kDataConnectTimeout,
                          dconn);
}

base::Status Connection::NameList(std::vector<std::string>* files) {
  net::Socket dconn;  // closed on every way out
  if (base::Status st = Passive(&dconn); !st.ok()) return st;
  Reply r = Cmd(1, "NLST");
  if (!r.err.ok()) return r.err;
  debugResponse(r.code, r.msg);

  debug("Getting list of files...");
  std::vector<std::string> names;
  if (base::Status st = ReadNameList(&dconn, &names); !st.ok()) {
    // Keep the conversation in step: the completion reply is consumed.
    (void)dconn.Close();
    (void)readReply(0);
    return st;
  }
  (void)dconn.Close();
  debugf("Received list of %d files\n", names.size());
  debug("Waiting for response from main connection...");
  r = readReply(226);
  if (!r.err.ok()) return r.err;
  debugResponse(r.code, r.msg);
  *files = std::move(names);
  return {};
}

base::Status Connection::Download(const std::string& filename,
                                  const std::string& dest) {
  if (filename.empty() || filename[0] == '-') return {};
  if (UnsafeName(filename))
    return base::Status::Error("refusing to download " + Quoted(filename) +
                               ": not a plain file name");
  LocalFile file;
  if (base::Status st = file.Create(dest + "/" + filename); !st.ok()) return st;
  FileSink sink(&file);

  base::Status result = [&]() -> base::Status {
    net::Socket dconn;  // closed on every way out, before the file
    if (base::Status st = Passive(&dconn); !st.ok()) return st;
    Reply r = Cmd(1, "RETR %s", filename);
    if (!r.err.ok()) return r.err;
    if (base::Status st = CopyData(dconn, sink); !st.ok()) {
      // Keep the conversation in step: the completion reply is consumed.
      (void)dconn.Close();
      (void)readReply(0);
      return st;
    }
    (void)dconn.Close();
    r = readReply(2);
    if (!r.err.ok()) return r.err;
    debugResponse(r.code, r.msg);
    return {};
  }();

  base::Status flushed = sink.Flush();
  base::Status closed = file.Close();
  if (!result.ok()) return result;
  return flushed.ok() ? closed : flushed;
}

}  // namespace ftp
