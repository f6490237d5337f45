#include "archive/record.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include "archive/names.h"
#include "base/console.h"
#include "base/json_writer.h"
#include "base/text.h"

namespace archive {
namespace {

using namespace std::string_view_literals;

// What a reader holds of one robot at most. A run's listing has at most a
// million names, each of which becomes at most one file and one failure;
// past these bounds a record is no run's.
constexpr size_t kMostFiles = size_t{1} << 20;
constexpr size_t kMostNames = size_t{1} << 21;  // failures, skipped, unstorable
// Failure texts are kept up to this many bytes a robot, then only counted:
// nothing that reads a record needs more of them, and a plant's robot with
// a million failed downloads still reads.
constexpr size_t kMostFailureBytes = size_t{16} << 20;
// The deepest a record's own form nests is 5 (record, Robots, robot, Files,
// file); what it passes over may nest a little deeper, no more.
constexpr size_t kMostDepth = 32;

constexpr std::string_view kRunWords[] = {"running", "complete", "failures", "interrupted"};
constexpr std::string_view kRobotWords[] = {"complete", "failed", "unfinished"};

bool ValidUtf8(std::string_view s) {
  // Nearly every name is ASCII: a look at each byte settles it.
  if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return true;
  while (!s.empty()) {
    size_t n = base::Utf8SequenceLength(s);
    if (n == 0) return false;
    s.remove_prefix(n);
  }
  return true;
}

std::string Hex(std::string_view bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool FromHex(std::string_view hex, std::string* bytes) {
  if (hex.size() % 2 != 0) return false;
  bytes->clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = HexDigit(hex[i]), lo = HexDigit(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes->push_back(static_cast<char>(hi << 4 | lo));
  }
  return true;
}

bool DigestFromHex(std::string_view hex, store::Sha256Digest* digest) {
  if (hex.size() != 2 * digest->size()) return false;
  for (size_t i = 0; i < digest->size(); ++i) {
    int hi = HexDigit(hex[2 * i]), lo = HexDigit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    (*digest)[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
  return true;
}

template <typename State, size_t N>
bool StateOf(std::string_view word, const std::string_view (&words)[N], State* state) {
  for (size_t i = 0; i < N; ++i) {
    if (word == words[i]) {
      *state = static_cast<State>(i);
      return true;
    }
  }
  return false;
}

// "Name": ..., and "NameHex": ... after it when the name is not UTF-8.
void AppendName(std::string* out, std::string_view name) {
  *out += "\"Name\": ";
  base::AppendJsonString(out, name);
  if (!ValidUtf8(name)) *out += ", \"NameHex\": \"" + Hex(name) + "\"";
}

// A list of names, each an object of its own: "[]", or one per line.
void AppendNames(std::string* out, const std::vector<std::string>& names) {
  for (size_t i = 0; i < names.size(); ++i) {
    *out += i == 0 ? "\n        {" : ",\n        {";
    AppendName(out, names[i]);
    *out += "}";
  }
  *out += names.empty() ? "]" : "\n      ]";
}

// Where a value of the record goes: the object or list it stands in, and
// for a member its key.
enum class Frame {
  kRecord,
  kRobots,
  kRobot,
  kFailures,
  kNames,  // Skipped or Unstorable
  kName,   // one of their entries
  kFiles,
  kFile,
  kOther
};

// Reads the record as RapidJSON's reader goes by, keeping what the record
// model holds and passing over everything else. Robots are read one at a
// time into the same object, whose file entries are read into again, so
// that a plant's record costs no allocation per file after the first robot;
// each robot is handed over, or kept, as it ends. With `head_only` it stops
// at the robots once the run's own fields are read.
class RecordHandler {
 public:
  RecordHandler(RunRecord* record, const std::function<void(const RecordRobot&)>& each,
                bool head_only)
      : record_(record), each_(each), head_only_(head_only) {}

  bool Null() { return Value(nullptr, nullptr, true, "null"); }
  bool Bool(bool) { return Value(nullptr, nullptr, false, "true or false"); }
  bool Int(int) { return Value(nullptr, nullptr, false, "a negative number"); }
  bool Int64(int64_t) { return Value(nullptr, nullptr, false, "a negative number"); }
  bool Uint(unsigned v) {
    uint64_t u = v;
    return Value(nullptr, &u, false, "a number");
  }
  bool Uint64(uint64_t v) { return Value(nullptr, &v, false, "a number"); }
  bool Double(double) { return Value(nullptr, nullptr, false, "a number with a fraction"); }
  bool RawNumber(const char*, rapidjson::SizeType, bool) { return Fail("a raw number"); }
  bool String(const char* s, rapidjson::SizeType n, bool) {
    const std::string_view text(s, n);
    // The input is checked as it is read; an escape may still spell half
    // a surrogate pair, which is no character.
    if (!ValidUtf8(text)) return Fail("a text that is not UTF-8");
    return Value(&text, nullptr, false, "a text");
  }
  bool Key(const char* s, rapidjson::SizeType n, bool) {
    key_.assign(s, n);
    if (head_only_ && entries_.size() == 1 && key_ == "Robots" && record_->state) {
      stopped_ = true;
      return false;
    }
    return true;
  }

  bool StartObject() {
    if (entries_.empty()) return Push(Frame::kRecord);
    switch (entries_.back().frame) {
      case Frame::kRobots:
        robot_.name.clear();
        robot_.host.clear();
        robot_.state = RobotState::kUnfinished;
        robot_.failures.clear();
        robot_.skipped.clear();
        robot_.unstorable.clear();
        failure_bytes_ = 0;
        files_ = 0;
        return Push(Frame::kRobot);
      case Frame::kFiles: {
        if (files_ == kMostFiles) return Fail("a robot with too many files");
        if (files_ == robot_.files.size()) robot_.files.emplace_back();
        RecordFile& f = robot_.files[files_++];
        f.name.clear();
        f.size = 0;
        f.sha256 = {};
        return Push(Frame::kFile);
      }
      case Frame::kNames: {
        std::vector<std::string>& names = *names_;
        if (!CountName()) return false;
        names.emplace_back();
        return Push(Frame::kName);
      }
      case Frame::kOther:
        return Push(Frame::kOther);
      case Frame::kFailures:
        return Fail("a failure that is an object, not a text");
      default:  // a member's value
        if (Member() == Frame::kOther) return Push(Frame::kOther);
        return Fail("\"" + key_ + "\" is an object");
    }
  }
  bool EndObject(rapidjson::SizeType) {
    const Entry done = std::move(entries_.back());
    entries_.pop_back();
    switch (done.frame) {
      case Frame::kFile:
        if (!done.digest) return Fail("a file without its \"SHA256\"");
        return Unhex(&robot_.files[files_ - 1].name, done.hex);
      case Frame::kName:
        return Unhex(&names_->back(), done.hex);
      case Frame::kRobot:
        break;
      case Frame::kRecord:
        if (!record_->state) return Fail("no \"State\"");
        return true;
      default:
        return true;
    }
    robot_.files.resize(files_);
    if (!Unhex(&robot_.name, done.hex)) return false;
    // Copied, not moved: a copy takes the room it needs and no more, and
    // `robot_` keeps its own for the next one.
    if (each_) {
      each_(robot_);
    } else {
      record_->robots.push_back(robot_);
    }
    return true;
  }
  bool StartArray() {
    if (entries_.empty()) return Fail("not an object");
    switch (entries_.back().frame) {
      case Frame::kOther:
        return Push(Frame::kOther);
      case Frame::kRecord:
      case Frame::kRobot:
      case Frame::kFile:
      case Frame::kName: {
        const Frame member = Member();
        if (member == Frame::kFiles) files_ = 0;
        if (member == Frame::kNames) {
          names_ = key_ == "Skipped" ? &robot_.skipped : &robot_.unstorable;
          names_->clear();
        }
        if (member == Frame::kRobots || member == Frame::kFailures || member == Frame::kFiles ||
            member == Frame::kNames || member == Frame::kOther)
          return Push(member);
        return Fail("\"" + key_ + "\" is a list");
      }
      default:
        return Fail("a list where an item belongs");
    }
  }
  bool EndArray(rapidjson::SizeType) {
    entries_.pop_back();
    return true;
  }

  const std::string& failure() const { return failure_; }
  // Whether the reading stopped where a head ends.
  bool stopped() const { return stopped_; }

 private:
  struct Entry {
    Frame frame;
    std::string hex = {};  // a robot's or a name's NameHex
    bool digest = false;   // a file's SHA256 was read
  };

  // What the member whose key was read last holds, in the object it stands
  // in: a field of that object (its frame), one of the lists, or something
  // passed over.
  Frame Member() const {
    switch (entries_.back().frame) {
      case Frame::kRecord:
        if (key_ == "Robots") return Frame::kRobots;
        return OneOf(key_, {"Tool", "Kind", "Run", "Started", "Ended", "State"}) ? Frame::kRecord
                                                                                 : Frame::kOther;
      case Frame::kRobot:
        if (key_ == "Failures") return Frame::kFailures;
        if (key_ == "Files") return Frame::kFiles;
        if (key_ == "Skipped" || key_ == "Unstorable") return Frame::kNames;
        return OneOf(key_, {"Name", "NameHex", "Host", "State"}) ? Frame::kRobot : Frame::kOther;
      case Frame::kFile:
        return OneOf(key_, {"Name", "NameHex", "Size", "SHA256"}) ? Frame::kFile : Frame::kOther;
      case Frame::kName:
        return OneOf(key_, {"Name", "NameHex"}) ? Frame::kName : Frame::kOther;
      default:
        return Frame::kOther;
    }
  }

  static bool OneOf(const std::string& key, std::initializer_list<std::string_view> keys) {
    for (std::string_view k : keys)
      if (key == k) return true;
    return false;
  }

  bool CountName() {
    if (robot_.failures.size() + robot_.skipped.size() + robot_.unstorable.size() >= kMostNames)
      return Fail("a robot with too many failures or names");
    return true;
  }

  // A value that is no object or list: `text`, `number`, null, or another
  // kind (`what`).
  bool Value(const std::string_view* text, const uint64_t* number, bool null,
             const char* what) {
    if (entries_.empty()) return Fail("not an object");
    switch (entries_.back().frame) {
      case Frame::kOther:
        return true;
      case Frame::kRobots:
        return Fail(std::string("a robot that is ") + what + ", not an object");
      case Frame::kFiles:
        return Fail(std::string("a file that is ") + what + ", not an object");
      case Frame::kNames:
        return Fail(std::string("a name that is ") + what + ", not an object");
      case Frame::kFailures: {
        if (!text) return Fail(std::string("a failure that is ") + what + ", not a text");
        if (!CountName()) return false;
        // Past the bytes kept, a failure is only counted.
        failure_bytes_ += text->size();
        robot_.failures.emplace_back(failure_bytes_ <= kMostFailureBytes ? *text : ""sv);
        return true;
      }
      default:
        break;  // a member's value
    }
    auto field = [&](std::string* to) {
      if (text) {
        to->assign(*text);
        return true;
      }
      if (null) {
        to->clear();  // none
        return true;
      }
      return Fail("\"" + key_ + "\" is " + what + ", not a text");
    };
    auto word = [&]() -> std::string_view {
      if (!text) {
        Fail("\"" + key_ + "\" is " + what + ", not a text");
        return {};
      }
      return *text;
    };
    switch (Member()) {
      case Frame::kOther:
        return true;
      case Frame::kRobots:
      case Frame::kFailures:
      case Frame::kFiles:
      case Frame::kNames:
        if (null) return true;  // none
        return Fail("\"" + key_ + "\" is " + what + ", not a list");
      case Frame::kRecord: {
        if (key_ == "Tool") return field(&record_->tool);
        if (key_ == "Kind") return field(&record_->kind);
        if (key_ == "Started") return field(&record_->started);
        if (key_ == "Ended") return field(&record_->ended);
        if (key_ == "Run") {
          if (!number || *number == 0 || *number > kMostRuns)
            return Fail(std::string("\"Run\" is ") + what + ", not a run's number");
          record_->run = *number;
          return true;
        }
        RunState state;
        std::string_view w = word();
        if (!text) return false;
        if (!StateOf(w, kRunWords, &state)) return Fail("\"State\" is no run's state");
        record_->state = state;
        return true;
      }
      case Frame::kRobot: {
        if (key_ == "Name") return field(&robot_.name);
        if (key_ == "NameHex") return field(&entries_.back().hex);
        if (key_ == "Host") return field(&robot_.host);
        std::string_view w = word();
        if (!text) return false;
        if (!StateOf(w, kRobotWords, &robot_.state)) return Fail("\"State\" is no robot's state");
        return true;
      }
      case Frame::kName:
        if (key_ == "Name") return field(&names_->back());
        return field(&entries_.back().hex);
      case Frame::kFile: {
        RecordFile& f = robot_.files[files_ - 1];
        if (key_ == "Name") return field(&f.name);
        if (key_ == "NameHex") return field(&entries_.back().hex);
        if (key_ == "SHA256") {
          if (!text || !DigestFromHex(*text, &f.sha256))
            return Fail("\"SHA256\" is not 64 hex digits");
          entries_.back().digest = true;
          return true;
        }
        if (!number) return Fail(std::string("\"Size\" is ") + what + ", not a whole number");
        f.size = *number;
        return true;
      }
    }
    return true;
  }

  bool Push(Frame f) {
    if (entries_.size() == kMostDepth) return Fail("nested too deeply");
    entries_.push_back({f});
    return true;
  }

  // A name's hex spelling, when its object gave one, is the name.
  bool Unhex(std::string* name, const std::string& hex) {
    if (!hex.empty() && !FromHex(hex, name)) return Fail("\"NameHex\" is not hex");
    return true;
  }

  bool Fail(std::string why) {
    if (failure_.empty()) failure_ = std::move(why);
    return false;
  }

  RunRecord* record_;
  const std::function<void(const RecordRobot&)>& each_;
  const bool head_only_;
  std::vector<Entry> entries_;  // the objects and lists the reader is in
  std::string key_;             // the key of the member whose value comes next
  RecordRobot robot_;           // each robot in turn
  size_t files_ = 0;            // its file entries read so far
  size_t failure_bytes_ = 0;    // of its failures' texts
  std::vector<std::string>* names_ = nullptr;  // the list of names being read
  bool stopped_ = false;
  std::string failure_;
};

// The bytes of a file, a buffer at a time, as RapidJSON's reader takes its
// input; a failed read ends the input, and says so.
class FileStream {
 public:
  using Ch = char;
  // `buffer` bytes a read: little for a head, which is all that is wanted
  // of most records.
  FileStream(store::ReadableFile& file, size_t buffer)
      : file_(file), size_(buffer), buffer_(new char[buffer]) {}

  Ch Peek() {
    if (pos_ == end_ && !Refill()) return '\0';
    return *pos_;
  }
  Ch Take() {
    Ch c = Peek();
    if (pos_ != end_) {
      ++pos_;
      ++taken_;
    }
    return c;
  }
  size_t Tell() const { return taken_; }
  // Never written to.
  Ch* PutBegin() { return nullptr; }
  void Put(Ch) {}
  void Flush() {}
  size_t PutEnd(Ch*) { return 0; }

  const base::Status& failure() const { return failure_; }

 private:
  bool Refill() {
    if (!failure_.ok() || done_) return false;
    size_t got = 0;
    if (base::Status st = file_.Read(buffer_.get(), size_, &got); !st.ok()) {
      failure_ = base::Status::Error("read: " + st.text());
      return false;
    }
    done_ = got == 0;
    pos_ = buffer_.get();
    end_ = pos_ + got;
    return got > 0;
  }

  store::ReadableFile& file_;
  const size_t size_;
  std::unique_ptr<char[]> buffer_;
  const char* pos_ = nullptr;
  const char* end_ = nullptr;
  size_t taken_ = 0;
  bool done_ = false;
  base::Status failure_;
};

// Strict JSON in UTF-8 (every byte checked), read without recursion.
constexpr unsigned kParseFlags = rapidjson::kParseValidateEncodingFlag | rapidjson::kParseIterativeFlag;

template <typename Stream>
base::Status ReadRecordFrom(Stream& in, RunRecord* record,
                            const std::function<void(const RecordRobot&)>& each,
                            const base::Status* read_failure, bool head_only = false) {
  *record = RunRecord();
  RecordHandler handler(record, each, head_only);
  rapidjson::Reader reader;
  rapidjson::ParseResult done = reader.Parse<kParseFlags>(in, handler);
  if (done || handler.stopped()) return {};
  if (read_failure && !read_failure->ok()) return read_failure->WithText("not a run record: " + read_failure->text());
  std::string why = handler.failure();
  if (why.empty())
    why = fmt::format("{} (at byte {})", rapidjson::GetParseError_En(done.Code()), done.Offset());
  return base::Status::Error("not a run record: " + why);
}

}  // namespace

std::string_view WordOf(RunState state) { return kRunWords[static_cast<size_t>(state)]; }
std::string_view WordOf(RobotState state) { return kRobotWords[static_cast<size_t>(state)]; }

std::string EncodeRecord(const RunRecord& record) {
  RecordEncoder encoder(record);
  for (const RecordRobot& r : record.robots) encoder.Add(r);
  encoder.End();
  return encoder.Take();
}

RecordEncoder::RecordEncoder(const RunRecord& head) {
  std::string& out = out_;
  out = "{\n";
  auto field = [&](const char* key, std::string_view value) {
    out += fmt::format("  \"{}\": ", key);
    base::AppendJsonString(&out, value);
    out += ",\n";
  };
  field("Tool", head.tool);
  field("Kind", head.kind);
  if (head.run != 0) out += fmt::format("  \"Run\": {},\n", head.run);
  field("Started", head.started);
  if (head.ended.empty()) {
    out += "  \"Ended\": null,\n";
  } else {
    field("Ended", head.ended);
  }
  field("State", head.state ? WordOf(*head.state) : ""sv);
  out += "  \"Robots\": [";
}

void RecordEncoder::Add(const RecordRobot& r) {
  std::string& out = out_;
  out += first_ ? "\n" : ",\n";
  first_ = false;
  out += "    {\n      ";
  AppendName(&out, r.name);
  out += ",\n      \"Host\": ";
  base::AppendJsonString(&out, r.host);
  out += ",\n      \"State\": ";
  base::AppendJsonString(&out, WordOf(r.state));
  out += ",\n      \"Failures\": [";
  for (size_t i = 0; i < r.failures.size(); ++i) {
    out += i == 0 ? "\n        " : ",\n        ";
    base::AppendJsonString(&out, r.failures[i]);
  }
  out += r.failures.empty() ? "],\n" : "\n      ],\n";
  out += "      \"Skipped\": [";
  AppendNames(&out, r.skipped);
  out += ",\n      \"Unstorable\": [";
  AppendNames(&out, r.unstorable);
  out += ",\n      \"Files\": [";
  for (size_t i = 0; i < r.files.size(); ++i) {
    const RecordFile& f = r.files[i];
    out += i == 0 ? "\n        {" : ",\n        {";
    AppendName(&out, f.name);
    fmt::format_to(std::back_inserter(out), ", \"Size\": {}, \"SHA256\": \"{}\"}}", f.size,
                   store::HexOf(f.sha256));
  }
  out += r.files.empty() ? "]\n    }" : "\n      ]\n    }";
}

void RecordEncoder::End() { out_ += first_ ? "]\n}\n" : "\n  ]\n}\n"; }

base::Status ParseRecord(std::string_view text, RunRecord* record) {
  rapidjson::MemoryStream in(text.data(), text.size());
  return ReadRecordFrom(in, record, nullptr, nullptr);
}

base::Status ReadRecord(store::ReadableFile& file, RunRecord* record,
                        const std::function<void(const RecordRobot&)>& each) {
  // Read as it goes: a plant's record runs to tens of megabytes, and
  // holding its bytes besides what they say would double what it costs.
  FileStream in(file, size_t{64} << 10);
  return ReadRecordFrom(in, record, each, &in.failure());
}

base::Status ReadRecordHead(store::ReadableFile& file, RunRecord* head) {
  FileStream in(file, size_t{4} << 10);
  // Robots read on the way (a record whose State comes after them) are
  // passed over.
  static const std::function<void(const RecordRobot&)> kNone = [](const RecordRobot&) {};
  return ReadRecordFrom(in, head, kNone, &in.failure(), /*head_only=*/true);
}

void AppendNameMembers(std::string* out, std::string_view name) { AppendName(out, name); }

std::string RecordTime(std::time_t t) {
  std::tm local = base::LocalTimeOf(t);
  long offset = base::UtcOffsetOf(t) / 60;  // minutes
  char sign = offset < 0 ? '-' : '+';
  offset = std::labs(offset);
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}{}{:02d}:{:02d}",
                     local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                     local.tm_min, local.tm_sec, sign, offset / 60, offset % 60);
}

bool ParseRecordTime(std::string_view text, int64_t* seconds) {
  // "YYYY-MM-DDTHH:MM:SS+hh:mm"
  if (text.size() != 25) return false;
  auto num = [&](size_t at, size_t n, int* v) {
    *v = 0;
    for (size_t i = at; i < at + n; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      *v = *v * 10 + (text[i] - '0');
    }
    return true;
  };
  int y, mo, d, h, mi, s, oh, om;
  if (!num(0, 4, &y) || text[4] != '-' || !num(5, 2, &mo) || text[7] != '-' ||
      !num(8, 2, &d) || text[10] != 'T' || !num(11, 2, &h) || text[13] != ':' ||
      !num(14, 2, &mi) || text[16] != ':' || !num(17, 2, &s) ||
      (text[19] != '+' && text[19] != '-') || !num(20, 2, &oh) || text[22] != ':' ||
      !num(23, 2, &om))
    return false;
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60 || oh > 23 || om > 59)
    return false;
  // Days since 1970-01-01 of a date in the proleptic Gregorian calendar.
  const int yy = mo <= 2 ? y - 1 : y;
  const int era = yy / 400;
  const int yoe = yy - era * 400;
  const int doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int64_t days = int64_t{era} * 146097 + doe - 719468;
  const int64_t offset = (int64_t{oh} * 60 + om) * 60 * (text[19] == '-' ? -1 : 1);
  *seconds = days * 86400 + int64_t{h} * 3600 + mi * 60 + s - offset;
  return true;
}

}  // namespace archive
