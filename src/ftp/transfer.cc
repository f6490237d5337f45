// Passive-mode transfers: the data connection, the name list and downloads.
#include <chrono>
#include <string_view>

#include "base/text.h"
#include "ftp/copy.h"
#include "ftp/ftp.h"
#include "ftp/listing.h"
#include "ftp/local_file.h"
#include "ftp/pasv.h"

namespace ftp {
namespace {

constexpr std::chrono::seconds kDataConnectTimeout{10};

// A name that would leave `dest`, name `dest` itself or its parent, could
// not be sent as one command line, or would reach past a plain file here.
bool UnsafeName(std::string_view name) {
  return name == "." || name == ".." ||
         name.find_first_of(std::string_view("/\\\r\n\0", 5)) != std::string_view::npos ||
         name.find_first_of(RefusedNameChars()) != std::string_view::npos;
}

}  // namespace

base::Status Connection::Passive(net::Socket* dconn) {
  Reply r = Cmd(227, "PASV");
  if (!r.err.ok()) return r.err;
  debugResponse(r.code, r.msg);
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

base::Status Connection::NameList(Listing* files) {
  net::Socket dconn;  // closed on every way out
  if (base::Status st = Passive(&dconn); !st.ok()) return st;
  Reply r = Cmd(1, "NLST");
  if (!r.err.ok()) return r.err;
  debugResponse(r.code, r.msg);

  debug("Getting list of files...");
  Listing names;
  if (base::Status st = ReadNameList(&dconn, &names); !st.ok()) {
    // A stalled server is not waited for a second time.
    if (dconn.stalled()) return Lose(st);
    names = Listing();  // no need to hold it while the server answers
    // Keep the conversation in step: the completion reply is consumed.
    (void)dconn.Close();
    (void)readReply(0);
    return lost() ? lost_ : st;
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
  ReplacingPublisher replacing;
  return Download(filename, dest, replacing);
}

base::Status Connection::Download(const std::string& filename, const std::string& dest,
                                  Publisher& publisher) {
  if (lost()) return lost_;
  if (filename.empty() || filename[0] == '-') return {};
  if (UnsafeName(filename))
    return base::Status::Error("refusing to download \"" + base::Printable(filename) +
                               "\": not a plain file name");
  // Written beside its final name, which it takes only once complete.
  LocalFile file;
  if (base::Status st = file.CreateTemporary(dest, filename); !st.ok()) return st;

  base::Status result = [&]() -> base::Status {
    net::Socket dconn;  // closed on every way out, before the file
    if (base::Status st = Passive(&dconn); !st.ok()) return st;
    Reply r = Cmd(1, "RETR %s", filename);
    if (!r.err.ok()) return r.err;
    if (base::Status st = copier_.Copy(dconn, file); !st.ok()) {
      // A stalled server is not waited for a second time.
      if (dconn.stalled()) return Lose(st);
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
  // The temporary file goes with `file`.
  if (!result.ok()) return lost() ? lost_ : result;
  return publisher.Publish(file);
}

}  // namespace ftp
