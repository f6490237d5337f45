#include "testing/project_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <regex>

#include <signal.h>

#include "store/sha256.h"
#include "testing/tool.h"

namespace testing_util {

namespace fs = std::filesystem;

void ProjectDir::WriteProject(const std::vector<RobotEntry>& robots,
                              const std::string& dest) const {
  std::string json = R"({"Destination":")" + dest + R"(","Version":"1.0.0","Robots":[)";
  for (size_t i = 0; i < robots.size(); ++i) {
    if (i) json += ",";
    json += R"({"Name":")" + robots[i].name + R"(","Host":")" + robots[i].host + R"("})";
  }
  json += "]}";
  WriteFile(path() / "vornatch.json", json);
}

RunResult ProjectDir::Backup(const std::string& kind, std::chrono::seconds timeout,
                             const std::vector<std::string>& wrapper) const {
  RunOptions o;
  o.cwd = path();
  o.timeout = timeout;
  RunResult r;
  if (wrapper.empty()) {
    r = RunTool({"backup", kind}, o);
  } else {
    std::vector<std::string> argv = wrapper;
    for (const std::string& w : ToolArgv()) argv.push_back(w);
    argv.insert(argv.end(), {"backup", kind});
    r = Run(wrapper[0], argv, o);
  }
  EXPECT_FALSE(r.timed_out);
  return r;
}

std::vector<fs::path> ProjectDir::Runs(const std::string& dest) const {
  std::vector<fs::path> runs;
  if (!fs::exists(path() / dest)) return runs;
  // Everything but the Destination's own files, which every run shares.
  for (const auto& e : fs::directory_iterator(path() / dest)) {
    const fs::path name = e.path().filename();
    if (name != archive::kLockName && name != archive::kStatusName &&
        name != archive::kMetricsName)
      runs.push_back(e.path());
  }
  std::sort(runs.begin(), runs.end());
  return runs;
}

ScriptedRobots::ScriptedRobots(Block block, const std::vector<Robot>& robots) {
  for (size_t i = 0; i < robots.size(); ++i) {
    entries_.push_back({robots[i].name, Controller(block, static_cast<int>(i) + 2)});
    servers_.push_back(
        std::make_unique<ScriptServer>(robots[i].script, entries_.back().host, kControllerPort));
  }
}

SimulatedRobots::SimulatedRobots(Block block,
                                 const std::vector<std::pair<std::string, Files>>& robots) {
  std::vector<PyFtpd::Serve> serve;
  for (size_t i = 0; i < robots.size(); ++i) {
    // Named by place: a robot's Name need not make a folder's.
    const fs::path folder = folders_.path() / std::to_string(i);
    fs::create_directories(folder);
    for (const auto& [name, content] : robots[i].second) WriteFile(folder / name, content);
    entries_.push_back({robots[i].first, Controller(block, static_cast<int>(i) + 2)});
    serve.push_back({entries_.back().host, folder});
  }
  server_ = std::make_unique<PyFtpd>(serve, kControllerPort);
}

namespace {

bool Holds(const fs::path& file, size_t offset, const std::string& part) {
  std::string content = ReadFile(file);
  return content.size() >= offset + part.size() &&
         content.compare(offset, part.size(), part) == 0;
}

}  // namespace

bool SomeFileHolds(const fs::path& root, size_t offset, const std::string& part) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec) && Holds(it->path(), offset, part)) return true;
  }
  // A download under way may have no name yet (an unnamed temporary file):
  // it is found through the descriptor of the process writing it, whose
  // link names the folder it is in ("<folder>/#<number> (deleted)").
  const std::string folder = fs::weakly_canonical(root, ec).string() + "/";
  for (const auto& proc : fs::directory_iterator("/proc", ec)) {
    const std::string pid = proc.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code fd_ec;
    for (const auto& fd : fs::directory_iterator(proc.path() / "fd", fd_ec)) {
      std::error_code link_ec;
      std::string target = fs::read_symlink(fd.path(), link_ec).string();
      if (!link_ec && target.starts_with(folder) && Holds(fd.path(), offset, part)) return true;
    }
  }
  return false;
}

namespace {

// An elapsed-time text.
constexpr char kDuration[] =
    R"(((?:\d+h)?(?:\d+m)?\d+(?:\.\d+)?s|\d+(?:\.\d+)?(?:ms|µs)|\d+ns|0))";

}  // namespace

std::map<std::string, std::string> BackupTree(const fs::path& run) {
  std::map<std::string, std::string> files = Tree(run);
  files.erase("vornatch-run.json");
  return files;
}

void EraseDestinationFiles(std::map<std::string, std::string>* tree, const std::string& prefix) {
  for (const char* name : {archive::kLockName, archive::kStatusName, archive::kMetricsName})
    tree->erase(prefix + name);
}

RunResult BackupKilledMidDownload(const ProjectDir& dir, const std::string& host) {
  const fs::path pid_file = dir.path() / "tool.pid";
  const std::string big = KilledMidDownloadBig();
  ScriptServer::Script script = ScriptServer::Serving({{"a.tp", "A"}, {"big.tp", big}});
  script.handlers["RETR"] = [&](Session& s, const std::string& line) {
    if (line != "RETR big.tp") return ScriptServer::Default(s, line);
    s.Reply("150 Here it comes.");
    bool sent = false;
    s.SendDataFrom([&]() -> std::string_view {
      if (sent) {
        ::kill(std::stoi(ReadFile(pid_file)), SIGKILL);
        return {};
      }
      sent = true;
      return std::string_view(big).substr(0, kKilledAfter);
    });
  };
  ScriptServer server(script, host, kControllerPort);
  dir.WriteProject({{"R1", server.address()}});
  return dir.Backup("tp", std::chrono::seconds(60),
                    {"/bin/sh", "-c", "echo $$ > tool.pid; exec \"$0\" \"$@\""});
}

archive::RunRecord RecordOf(const ProjectDir& dir, const std::string& dest) {
  archive::RunRecord record;
  auto runs = dir.Runs(dest);
  EXPECT_EQ(runs.size(), 1u) << "run folders";
  if (runs.size() != 1) return record;
  const std::string text = ReadFile(runs[0] / archive::kRecordName);
  base::Status st = archive::ParseRecord(text, &record);
  EXPECT_TRUE(st.ok()) << st.text() << "\n" << text;
  return record;
}

store::Sha256Digest Sha256Of(const std::string& bytes) {
  store::Sha256 sha;
  sha.Update(bytes);
  return sha.Finish();
}

bool HasFinalLine(const std::string& out) {
  static const std::regex final_line(std::string("Backed up all robots in ") +
                                     kDuration + "$");
  return std::regex_search(out, final_line);
}

bool HasFailureLine(const std::string& out, const std::string& failures) {
  const std::string tail = " with failures on " + failures;
  if (!out.ends_with(tail)) return false;
  static const std::regex start(std::string("Backup finished in ") + kDuration + "$");
  return std::regex_search(out.substr(0, out.size() - tail.size()), start);
}

}  // namespace testing_util
