// The backup of one robot: its folder, one control connection, the listing,
// then each accepted file downloaded in list order.
#include <chrono>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "app/fs.h"
#include "app/project.h"
#include "base/console.h"
#include "base/duration.h"
#include "base/log.h"
#include "ftp/ftp.h"

namespace app {
namespace {

// Runs `f` when the scope ends, however it ends.
template <typename F>
class AtExit {
 public:
  explicit AtExit(F f) : f_(std::move(f)) {}
  ~AtExit() { f_(); }
  AtExit(const AtExit&) = delete;
  AtExit& operator=(const AtExit&) = delete;

 private:
  F f_;
};

}  // namespace

void Robot::Backup(Filter filter, const std::string& destination,
                   base::WaitGroup& wg) const {
  AtExit signal_end([&wg] { wg.Done(); });
  auto start = std::chrono::steady_clock::now();
  base::Print("Backing up " + Name + " at " + Host + "\n");

  const std::string dirname = destination + "/" + Name;
  check(MakeFolders(dirname));

  ftp::Connection conn(Host, "21");
  conn.Connect();
  // Declared after signal_end, so QUIT goes out before the run hears of the
  // end of this task.
  AtExit quit([&conn] { conn.Quit(); });

  std::vector<std::string> files;
  if (!conn.NameList(&files).ok()) {
    base::Log("error getting list of files");
    return;
  }
  conn.Type("I");

  std::vector<base::Status> errors;
  for (const std::string& file : files) {
    if (!filter(file)) continue;
    base::Log(Name + ": Downloading " + file);
    base::Status s = conn.Download(file, dirname);
    if (!s.ok()) errors.push_back(std::move(s));
  }
  if (!errors.empty()) {
    base::Log(fmt::format("There were {} errors.\n", errors.size()));
    for (const base::Status& e : errors) base::Log(e.text());
  }
  base::Log(fmt::format(
      "Finished backing up {} in {}\n", Name,
      base::FormatDuration(std::chrono::steady_clock::now() - start)));
}

}  // namespace app
