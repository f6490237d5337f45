/*
 * Plays back the scripted answers held in FakeClient's fields. Each operation first records its
 * command through Send, then returns the field set for it through Answer. Once an answer that
 * ftp::EndsConversation accepts has been given, it is kept in ended_, and every later operation
 * returns that answer at once without recording anything.
 */
#include "testing/fake_client.h"

namespace testing_util {

base::Status FakeClient::Send(const std::string& what) {
  if (!ended_.ok()) return ended_;
  sent.push_back(what);
  return {};
}

base::Status FakeClient::Answer(const base::Status& result) {
  if (ftp::EndsConversation(result)) ended_ = result;
  return result;
}

base::Status FakeClient::Connect() {
  if (base::Status st = Send("CONNECT"); !st.ok()) return st;
  return Answer(connect);
}

base::Status FakeClient::NameList(ftp::Listing* out) {
  if (base::Status st = Send("NLST"); !st.ok()) return st;
  // A failed listing leaves *out untouched. Names are added one by one, so a name that
  // Listing::Add refuses fails the whole listing.
  if (!listing.ok()) return Answer(listing);
  ftp::Listing got;
  for (const std::string& name : names)
    if (base::Status st = got.Add(name); !st.ok()) return st;
  *out = std::move(got);
  return {};
}

base::Status FakeClient::Type(std::string_view t) {
  if (base::Status st = Send("TYPE " + std::string(t)); !st.ok()) return st;
  return Answer(type);
}

base::Status FakeClient::Download(const std::string& filename, store::OutputFile& to) {
  if (base::Status st = Send("RETR " + filename); !st.ok()) return st;
  auto it = files.find(filename);
  if (it == files.end()) return base::Status::Error("550 " + filename + ": No such file.");
  const File& f = it->second;
  if (base::Status st = to.Write(f.content.data(), f.content.size()); !st.ok()) return st;
  return Answer(f.result);
}

base::Status FakeClient::Quit() {
  if (base::Status st = Send("QUIT"); !st.ok()) return st;
  return Answer(quit);
}

}  // namespace testing_util
