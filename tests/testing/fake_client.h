// FakeClient: a scripted conversation with a controller in place of
// ftp::Connection, for unit tests of what a robot's backup does with each
// answer. It behaves as a real conversation does once it has ended: a
// failure with the code ConnectionLost or Stalled fails every later
// operation at once with that failure, and nothing more is sent.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "ftp/client.h"

namespace testing_util {

class FakeClient final : public ftp::Client {
 public:
  struct File {
    std::string content;  // written to the file the download is given
    base::Status result;  // then returned (a failed completion reply, ...)
  };

  // What each operation returns; a download of a name not in `files` fails
  // as a controller's 550 does.
  base::Status connect;
  base::Status listing;  // a failure here: `names` are not given
  std::vector<std::string> names;
  base::Status type;
  std::map<std::string, File> files;
  base::Status quit;

  // What was sent, in order: "CONNECT", "NLST", "TYPE I", "RETR <name>",
  // "QUIT".
  std::vector<std::string> sent;

  base::Status Connect() override;
  base::Status NameList(ftp::Listing* files) override;
  base::Status Type(std::string_view t) override;
  base::Status Download(const std::string& filename, store::OutputFile& to) override;
  base::Status Quit() override;

 private:
  // Records `what` as sent, unless the conversation has ended; then returns
  // the failure that ended it.
  base::Status Send(const std::string& what);
  base::Status Answer(const base::Status& result);

  base::Status ended_;
};

}  // namespace testing_util
