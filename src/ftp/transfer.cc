// Passive-mode transfers: the data connection, the name list and downloads.
#include <chrono>
#include <string_view>

#include "ftp/copy.h"
#include "ftp/ftp.h"
#include "ftp/listing.h"
#include "ftp/local_file.h"
#include "ftp/pasv.h"

namespace ftp {
namespace {

constexpr std::chrono::seconds kDataConnectTimeout{10};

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

  base::Status result = [&]() -> base::Status {
    net::Socket dconn;  // closed on every way out, before the file
    if (base::Status st = Passive(&dconn); !st.ok()) return st;
    Reply r = Cmd(1, "RETR %s", filename);
    if (!r.err.ok()) return r.err;
    if (base::Status st = copier.Copy(dconn, file); !st.ok()) {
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

  base::Status closed = file.Close();
  return result.ok() ? closed : result;
}

}  // namespace ftp
