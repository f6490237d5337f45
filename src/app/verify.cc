#include "app/verify.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "archive/verify.h"
#include "base/console.h"
#include "base/mutex.h"
#include "base/text.h"
#include "base/thread_annotations.h"

namespace app {
namespace {

using archive::Finding;

// A run's lines are printed in one piece, unless they grow past this:
// then in pieces of whole lines, so that a run with a million findings
// costs no more memory than this.
constexpr size_t kMostHeld = size_t{64} << 10;

// How often the progress line is drawn again.
constexpr std::chrono::milliseconds kRedraw{250};

std::string MiB(uint64_t bytes) {
  return fmt::format("{:.1f}", static_cast<double>(bytes) / (1024.0 * 1024.0));
}

// The progress line on standard error, drawn again and again in place by a
// thread of its own, and at the end of a run when it is due: "\r", the text,
// and spaces over what is left of the line before; erased the same way
// before anything is printed, and at the end. Only "\r" and spaces, so that
// every console shows it alike.
class ProgressLine {
 public:
  explicit ProgressLine(const archive::VerifyProgress& progress) : progress_(progress) {
    try {
      drawer_ = std::thread([this] { Draw(); });
    } catch (const std::system_error&) {
      // No thread to be had: the check goes on without its progress line.
    }
  }
  ~ProgressLine() {
    {
      base::MutexLock lock(&mu_);
      stopping_ = true;
      stop_.notify_all();
    }
    if (drawer_.joinable()) drawer_.join();
    base::MutexLock lock(&mu_);
    Erase();
  }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Prints `text` on standard output with the line erased first: the next
  // drawing comes after it.
  void Print(const std::string& text) EXCLUDES(mu_) {
    base::MutexLock lock(&mu_);
    Erase();
    base::Print(text);
  }

  // Draws the line unless it was drawn a moment ago: a check shorter than
  // the time between two drawings shows it too.
  void DrawIfDue() EXCLUDES(mu_) {
    base::MutexLock lock(&mu_);
    if (std::chrono::steady_clock::now() - drawn_ >= kRedraw) DrawNow();
  }

 private:
  void Draw() EXCLUDES(mu_) {
    base::MutexLock lock(&mu_);
    while (!stopping_) {
      stop_.wait_for(mu_, kRedraw);
      if (!stopping_) DrawNow();
    }
  }
  void DrawNow() REQUIRES(mu_) {
    if (!progress_.counted) return;
    std::string text = fmt::format("Verifying: {} of {} files, {} of {} MiB",
                                   progress_.files_done.load(), progress_.files_total.load(),
                                   MiB(progress_.bytes_done), MiB(progress_.bytes_total));
    const size_t width = text.size();
    if (width < shown_) text.append(shown_ - width, ' ');
    std::string line = "\r";
    line += text;
    base::WriteStderr(line);
    shown_ = width;
    drawn_ = std::chrono::steady_clock::now();
  }
  void Erase() REQUIRES(mu_) {
    if (shown_ == 0) return;
    // "\r", spaces over the line, "\r".
    std::string blank(shown_ + 2, ' ');
    blank.front() = '\r';
    blank.back() = '\r';
    base::WriteStderr(blank);
    shown_ = 0;
  }

  const archive::VerifyProgress& progress_;
  // Guards what stands on the terminal's last line: held while the line is
  // drawn or erased, and while standard output is written in its place.
  base::Mutex mu_;
  std::condition_variable_any stop_;
  size_t shown_ GUARDED_BY(mu_) = 0;  // the width of the line drawn, 0: none
  std::chrono::steady_clock::time_point drawn_ GUARDED_BY(mu_);  // when last drawn
  bool stopping_ GUARDED_BY(mu_) = false;
  std::thread drawer_;
};

// A finding's line; a run's own, as the line that names the run when it
// is the run's first.
std::string LineOf(const archive::Run& run, const Finding& f, bool first) {
  const std::string who = base::Printable(f.robot);
  const std::string what = base::Printable(f.name);
  switch (f.what) {
    case Finding::What::kRecordUnreadable:
      return first ? run.folder + ": its record cannot be read\n" : "  its record cannot be read\n";
    case Finding::What::kKilled:
      return first ? run.folder + ": the run was killed\n" : "  the run was killed\n";
    case Finding::What::kMissing:
      return "  " + who + ": " + what + ": missing\n";
    case Finding::What::kChanged:
      return "  " + who + ": " + what + ": changed\n";
    case Finding::What::kNotRegular:
      return "  " + who + ": " + what + ": not a regular file\n";
    case Finding::What::kUnreadable:
      return "  " + who + ": " + what + ": cannot be read (" + base::Printable(f.reason) + ")\n";
    case Finding::What::kNotInRecord:
      return "  " + who + ": " + what + ": not in the record\n";
    case Finding::What::kFolderUnlisted:
      return "  " + who + ": its folder cannot be listed (" + base::Printable(f.reason) + ")\n";
  }
  return "";
}

// Prints each run's lines as they are found.
class Printer final : public archive::VerifyListener {
 public:
  explicit Printer(ProgressLine* progress) : progress_(progress) {}

  void Found(const archive::Run& run, const Finding& f) override {
    const bool first = !begun_;
    if (first) {
      begun_ = true;
      const bool own = f.what == Finding::What::kRecordUnreadable ||
                       f.what == Finding::What::kKilled;
      if (!own) held_ = run.folder + ":\n";
      held_ += LineOf(run, f, own);
    } else {
      held_ += LineOf(run, f, false);
    }
    if (held_.size() >= kMostHeld) Flush();
  }
  void Checked(const archive::Run&) override {
    Flush();
    begun_ = false;
    if (progress_) progress_->DrawIfDue();
  }

 private:
  void Flush() {
    if (held_.empty()) return;
    if (progress_) {
      progress_->Print(held_);
    } else {
      base::Print(held_);
    }
    held_.clear();
  }

  ProgressLine* const progress_;
  std::string held_;    // the run's lines not printed yet
  bool begun_ = false;  // the run's first line was made
};

}  // namespace

size_t VerifyWorkers() {
  return std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
}

Outcome Verify(store::Env& disk, const std::string& destination, std::string_view kind,
               const VerifyHow& how) {
  archive::VerifyProgress progress;
  archive::VerifySummary summary;
  base::Status st;
  {
    std::unique_ptr<ProgressLine> line;
    if (how.progress_line) line = std::make_unique<ProgressLine>(progress);
    Printer printer(line.get());
    st = archive::VerifyRuns(disk, destination, kind, {.workers = how.workers}, &progress,
                             printer, &summary);
  }
  check(st);
  if (summary.records == 0) {
    base::Print(fmt::format("No backup of kind {} in {}", kind, base::Printable(destination)));
    return Outcome::kFindings;
  }
  std::string last = fmt::format("Checked {} runs and {} files: {} runs with findings",
                                 summary.checked, summary.files, summary.runs_with_findings);
  if (summary.under_way > 0)
    last += fmt::format("; {} runs under way, not checked", summary.under_way);
  base::Print(last);
  return summary.checked > 0 && summary.runs_with_findings == 0 ? Outcome::kDone
                                                                : Outcome::kFindings;
}

}  // namespace app
