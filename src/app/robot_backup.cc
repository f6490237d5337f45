#include "app/robot_backup.h"

#include <chrono>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "app/fs.h"
#include "base/console.h"
#include "base/duration.h"
#include "base/log.h"
#include "base/text.h"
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

void Backup(const Robot& robot, Filter filter, const std::string& destination,
            base::WaitGroup& wg, bool* failed) {
  AtExit signal_end([&wg] { wg.Done(); });
  auto start = std::chrono::steady_clock::now();
  // Names and hosts come from the project file, listed names from the
  // controller: none of them reaches the terminal with its control bytes.
  const std::string name = base::Printable(robot.Name);
  base::Print("Backing up " + name + " at " + base::Printable(robot.Host) + "\n");

  const std::string dirname = destination + "/" + robot.Name;
  check(MakeFolders(dirname));

  ftp::Connection conn(robot.Host, "21");
  conn.Connect();
  // Declared after signal_end, so QUIT goes out before the run hears of the
  // end of this task.
  AtExit quit([&conn] { conn.Quit(); });

  ftp::Listing files;
  if (!conn.NameList(&files).ok()) {
    base::Log("error getting list of files");
    *failed = true;  // before the run hears of the end of this task
    return;
  }
  conn.Type("I");

  std::vector<base::Status> errors;
  for (std::string_view listed : files) {
    if (!filter(listed)) continue;
    const std::string file(listed);
    base::Log(name + ": Downloading " + base::Printable(file));
    base::Status s = conn.Download(file, dirname);
    if (!s.ok()) errors.push_back(std::move(s));
  }
  if (!errors.empty()) {
    *failed = true;
    base::Log(fmt::format("There were {} errors.\n", errors.size()));
    for (const base::Status& e : errors) base::Log(base::Printable(e.text()));
  }
  base::Log(fmt::format(
      "Finished backing up {} in {}\n", name,
      base::FormatDuration(std::chrono::steady_clock::now() - start)));
}

}  // namespace app
