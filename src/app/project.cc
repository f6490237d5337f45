#include "app/project.h"

#include <fmt/format.h>

#include <string>

#include "app/answer.h"
#include "app/exit_status.h"
#include "app/project_json.h"
#include "base/console.h"
#include "base/stop.h"
#include "store/whole_file.h"

namespace app {
namespace {

constexpr char kProjectFile[] = "vornatch.json";
// The project file's own format version, written by the first-run dialogue;
// it is not the program's version and does not follow it.
constexpr char kFileFormatVersion[] = "1.0.0";

// The first-run dialogue: asks until the user confirms a destination.
std::string AskDestination() {
  for (;;) {
    base::Print("Where should backups be stored?\n");
    std::string destination = ReadAnswer();
    for (;;) {
      base::Print(fmt::format("Destination: {}\n", destination));
      base::Print("Is this correct? (Y/N)\n");
      std::string answer = ReadAnswer();
      if (IsYes(answer)) return destination;
      if (IsNo(answer)) break;
    }
  }
}

}  // namespace

void check(const base::Status& err) {
  if (!err.ok()) base::Panic(err, kNothingDone);
}

Project& InitProject(store::Env& disk) {
  // The one project of the process; kept to the end, as tasks may still be
  // using it when some thread stops the process.
  static Project* project = new Project;
  Project& p = *project;

  std::string content;
  base::Status read = store::ReadWholeFile(disk, kProjectFile, &content);
  // A file of no bytes is what a first start leaves when it is cut short
  // (input ended, Ctrl+C at the prompt): it counts as no file, so that the
  // dialogue runs again. It is left as it is, never cut or made anew; the
  // save replaces it whole and keeps its mode, which for a file left so is
  // the mode a first start gives a new one.
  bool left_empty = read.ok() && content.empty();
  if (read.ok() && !left_empty) {
    base::Status parsed = ParseProject(content, &p);
    if (!parsed.ok()) {
      check(base::Status::Error(
          fmt::format("parse {}: {}", kProjectFile, parsed.text())));
    }
    return p;
  }
  if (!read.ok() && !read.IsNotFound()) check(read);

  if (!left_empty) check(store::CreateEmptyFile(disk, kProjectFile));
  base::Print(fmt::format("{} config file created.\n", kProjectFile));
  p.Destination = AskDestination();
  p.Version = kFileFormatVersion;
  p.Save(disk);
  return p;
}

void Project::Save(store::Env& disk) const {
  check(store::ReplaceFile(disk, kProjectFile, EncodeProject(*this)));
  base::Print("Project saved.\n");
}

bool HasRobotsOrSaySo(const Project& project) {
  if (project.Robots && !project.Robots->empty()) return true;
  base::Print(
      "Your project does not have any robots. Please run `Vornatch add` to "
      "add one.\n");
  return false;
}

}  // namespace app
