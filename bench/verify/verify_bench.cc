// Times the check of stored copies (archive/verify.h) over a Destination it
// writes in a temporary folder: `runs` runs of kind tp of one robot with
// `files` files of `size` bytes each, the later runs' files hard links to
// the first's (as unchanged files are stored) or, with --copies, full
// copies. Each worker count is timed `rounds` times after one check that
// warms the page cache; the median wall time and the rate in MiB/s of the
// bytes hashed are printed, one line per count.
//
//   verify_bench [--files N] [--size BYTES] [--runs N] [--copies]
//                [--workers 1,2,4] [--rounds N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive/record.h"
#include "archive/verify.h"
#include "store/env.h"
#include "store/sha256.h"

namespace {

namespace fs = std::filesystem;

class Quiet final : public archive::VerifyListener {
 public:
  void Found(const archive::Run&, const archive::Finding&) override { ++findings; }
  void Checked(const archive::Run&) override {}
  size_t findings = 0;
};

std::vector<size_t> Counts(const std::string& list) {
  std::vector<size_t> counts;
  size_t from = 0;
  while (from <= list.size()) {
    size_t to = list.find(',', from);
    if (to == std::string::npos) to = list.size();
    counts.push_back(std::stoul(list.substr(from, to - from)));
    from = to + 1;
  }
  return counts;
}

}  // namespace

int main(int argc, char** argv) {
  size_t files = 2000, size = 256 << 10, runs = 1, rounds = 5;
  bool copies = false;
  std::string workers = "1,2";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--files") files = std::stoul(next());
    else if (a == "--size") size = std::stoul(next());
    else if (a == "--runs") runs = std::stoul(next());
    else if (a == "--rounds") rounds = std::stoul(next());
    else if (a == "--workers") workers = next();
    else if (a == "--copies") copies = true;
    else {
      std::fprintf(stderr, "verify_bench: unknown word %s\n", a.c_str());
      return 2;
    }
  }

  const fs::path dest = fs::temp_directory_path() / ("verify-bench-" + std::to_string(::getpid()));
  std::string content(size, '\0');
  archive::RecordRobot robot;
  robot.name = "R1";
  robot.state = archive::RobotState::kComplete;
  for (size_t f = 0; f < files; ++f) {
    for (size_t b = 0; b < size; ++b) content[b] = static_cast<char>((f * 131 + b * 7) & 0xFF);
    store::Sha256 sha;
    sha.Update(content);
    robot.files.push_back({"f" + std::to_string(f) + ".tp", size, sha.Finish()});
    for (size_t r = 0; r < runs; ++r) {
      const fs::path folder = dest / ("2026-12-" + std::to_string(10 + r) + "T02-30-00_tp") / "R1";
      fs::create_directories(folder);
      const fs::path path = folder / robot.files.back().name;
      if (r > 0 && !copies) {
        fs::create_hard_link(dest / "2026-12-10T02-30-00_tp" / "R1" / robot.files.back().name, path);
      } else {
        std::ofstream(path, std::ios::binary) << content;
      }
    }
  }
  for (size_t r = 0; r < runs; ++r) {
    archive::RunRecord record;
    record.tool = "Vornatch 1.0.0";
    record.kind = "tp";
    record.run = r + 1;
    record.state = archive::RunState::kComplete;
    record.robots = {robot};
    std::ofstream(dest / ("2026-12-" + std::to_string(10 + r) + "T02-30-00_tp") / "vornatch-run.json",
                  std::ios::binary)
        << archive::EncodeRecord(record);
  }

  const double hashed_mib =
      static_cast<double>(files) * static_cast<double>(size) * (copies ? runs : 1) / (1 << 20);
  std::printf("%zu runs x %zu files of %zu bytes (%s): %.1f MiB to hash\n", runs, files, size,
              copies ? "full copies" : "linked", hashed_mib);
  int status = 0;
  // One check that fails unless every file is as recorded.
  auto check = [&](size_t workers) {
    Quiet quiet;
    archive::VerifySummary summary;
    const auto start = std::chrono::steady_clock::now();
    base::Status st = archive::VerifyRuns(store::Env::Default(), dest.string(), "tp",
                                          {.workers = workers}, nullptr, quiet, &summary);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!st.ok() || quiet.findings != 0 || summary.files != files * runs) {
      std::fprintf(stderr, "verify_bench: the check went wrong: %s, %zu findings\n",
                   st.text().c_str(), quiet.findings);
      status = 1;
    }
    return s;
  };
  (void)check(1);  // the page cache holds the files now
  for (size_t n : Counts(workers)) {
    std::vector<double> seconds;
    for (size_t round = 0; round < rounds; ++round) seconds.push_back(check(n));
    std::sort(seconds.begin(), seconds.end());
    const double median = seconds[seconds.size() / 2];
    std::printf("workers %zu: median %.3f s over %zu rounds (min %.3f, max %.3f), %.0f MiB/s\n", n,
                median, seconds.size(), seconds.front(), seconds.back(), hashed_mib / median);
  }
  fs::remove_all(dest);
  return status;
}
