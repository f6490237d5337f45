#include "app/run_record.h"

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <functional>
#include <iterator>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include "app/json_writer.h"
#include "base/console.h"
#include "base/text.h"

namespace app {
namespace {

using namespace std::string_view_literals;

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

bool FromHex(std::string_view hex, std::string* bytes) {
  if (hex.size() % 2 != 0) return false;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  bytes->clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = digit(hex[i]), lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes->push_back(static_cast<char>(hi << 4 | lo));
  }
  return true;
}

// "Name": ..., and "NameHex": ... after it when the name is not UTF-8.
void AppendName(std::string* out, std::string_view name) {
  *out += "\"Name\": ";
  AppendJsonString(out, name);
  if (!ValidUtf8(name)) *out += ", \"NameHex\": \"" + Hex(name) + "\"";
}

// Where a value of the record goes: the object or list it stands in, and
// for a member its key.
enum class Frame { kRecord, kRobots, kRobot, kFailures, kFiles, kFile, kOther };

// Reads the record as RapidJSON's reader goes by, keeping what the record
// model holds and passing over everything else. Robots are read one at a
// time into the same object, whose file entries are read into again, so
// that a plant's record costs no allocation per file after the first robot;
// each robot is handed over, or kept, as it ends.
class RecordHandler {
 public:
  RecordHandler(RunRecord* record, const std::function<void(const RecordRobot&)>& each)
      : record_(record), each_(each) {}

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
    return true;
  }

  bool StartObject() {
    if (entries_.empty()) return Push(Frame::kRecord);
    switch (entries_.back().frame) {
      case Frame::kRobots:
        robot_.name.clear();
        robot_.host.clear();
        robot_.state.clear();
        robot_.failures.clear();
        files_ = 0;
        return Push(Frame::kRobot);
      case Frame::kFiles: {
        if (files_ == robot_.files.size()) robot_.files.emplace_back();
        RecordFile& f = robot_.files[files_++];
        f.name.clear();
        f.size = 0;
        f.sha256.clear();
        return Push(Frame::kFile);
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
    if (done.frame == Frame::kFile) return Unhex(&robot_.files[files_ - 1].name, done.hex);
    if (done.frame != Frame::kRobot) return true;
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
      case Frame::kFile: {
        const Frame member = Member();
        if (member == Frame::kFiles) files_ = 0;
        if (member == Frame::kRobots || member == Frame::kFailures || member == Frame::kFiles ||
            member == Frame::kOther)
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

 private:
  struct Entry {
    Frame frame;
    std::string hex = {};  // a robot's or a file's NameHex
  };

  // What the member whose key was read last holds, in the object it stands
  // in: a field of that object (its frame), one of the lists, or something
  // passed over.
  Frame Member() const {
    switch (entries_.back().frame) {
      case Frame::kRecord:
        if (key_ == "Robots") return Frame::kRobots;
        return OneOf(key_, {"Tool", "Kind", "Started", "Ended", "State"}) ? Frame::kRecord
                                                                           : Frame::kOther;
      case Frame::kRobot:
        if (key_ == "Failures") return Frame::kFailures;
        if (key_ == "Files") return Frame::kFiles;
        return OneOf(key_, {"Name", "NameHex", "Host", "State"}) ? Frame::kRobot : Frame::kOther;
      case Frame::kFile:
        return OneOf(key_, {"Name", "NameHex", "Size", "SHA256"}) ? Frame::kFile : Frame::kOther;
      default:
        return Frame::kOther;
    }
  }

  static bool OneOf(const std::string& key, std::initializer_list<std::string_view> keys) {
    for (std::string_view k : keys)
      if (key == k) return true;
    return false;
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
      case Frame::kFailures:
        if (!text) return Fail(std::string("a failure that is ") + what + ", not a text");
        robot_.failures.emplace_back(*text);
        return true;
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
    switch (Member()) {
      case Frame::kOther:
        return true;
      case Frame::kRobots:
      case Frame::kFailures:
      case Frame::kFiles:
        if (null) return true;  // none
        return Fail("\"" + key_ + "\" is " + what + ", not a list");
      case Frame::kRecord:
        if (key_ == "Tool") return field(&record_->tool);
        if (key_ == "Kind") return field(&record_->kind);
        if (key_ == "Started") return field(&record_->started);
        if (key_ == "Ended") return field(&record_->ended);
        return field(&record_->state);
      case Frame::kRobot:
        if (key_ == "Name") return field(&robot_.name);
        if (key_ == "NameHex") return field(&entries_.back().hex);
        if (key_ == "Host") return field(&robot_.host);
        return field(&robot_.state);
      case Frame::kFile: {
        RecordFile& f = robot_.files[files_ - 1];
        if (key_ == "Name") return field(&f.name);
        if (key_ == "NameHex") return field(&entries_.back().hex);
        if (key_ == "SHA256") return field(&f.sha256);
        if (!number) return Fail(std::string("\"Size\" is ") + what + ", not a whole number");
        f.size = *number;
        return true;
      }
    }
    return true;
  }

  bool Push(Frame f) {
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
  std::vector<Entry> entries_;  // the objects and lists the reader is in
  std::string key_;             // the key of the member whose value comes next
  RecordRobot robot_;           // each robot in turn
  size_t files_ = 0;            // its file entries read so far
  std::string failure_;
};

// The bytes of a file, a buffer at a time, as RapidJSON's reader takes its
// input; a failed read ends the input, and says so.
class FileStream {
 public:
  using Ch = char;
  explicit FileStream(store::ReadableFile& file) : file_(file), buffer_(new char[kBuffer]) {}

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
  static constexpr size_t kBuffer = 64 * 1024;

  bool Refill() {
    if (!failure_.ok() || done_) return false;
    size_t got = 0;
    if (base::Status st = file_.Read(buffer_.get(), kBuffer, &got); !st.ok()) {
      failure_ = base::Status::Error("read: " + st.text());
      return false;
    }
    done_ = got == 0;
    pos_ = buffer_.get();
    end_ = pos_ + got;
    return got > 0;
  }

  store::ReadableFile& file_;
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
                            const base::Status* read_failure) {
  *record = RunRecord();
  RecordHandler handler(record, each);
  rapidjson::Reader reader;
  rapidjson::ParseResult done = reader.Parse<kParseFlags>(in, handler);
  if (done) return {};
  if (read_failure && !read_failure->ok()) return read_failure->WithText("not a run record: " + read_failure->text());
  std::string why = handler.failure();
  if (why.empty())
    why = fmt::format("{} (at byte {})", rapidjson::GetParseError_En(done.Code()), done.Offset());
  return base::Status::Error("not a run record: " + why);
}

}  // namespace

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
    AppendJsonString(&out, value);
    out += ",\n";
  };
  field("Tool", head.tool);
  field("Kind", head.kind);
  field("Started", head.started);
  if (head.ended.empty()) {
    out += "  \"Ended\": null,\n";
  } else {
    field("Ended", head.ended);
  }
  field("State", head.state);
  out += "  \"Robots\": [";
}

void RecordEncoder::Add(const RecordRobot& r) {
  std::string& out = out_;
  out += first_ ? "\n" : ",\n";
  first_ = false;
  out += "    {\n      ";
  AppendName(&out, r.name);
  out += ",\n      \"Host\": ";
  AppendJsonString(&out, r.host);
  out += ",\n      \"State\": ";
  AppendJsonString(&out, r.state);
  out += ",\n      \"Failures\": [";
  for (size_t i = 0; i < r.failures.size(); ++i) {
    out += i == 0 ? "\n        " : ",\n        ";
    AppendJsonString(&out, r.failures[i]);
  }
  out += r.failures.empty() ? "],\n" : "\n      ],\n";
  out += "      \"Files\": [";
  for (size_t i = 0; i < r.files.size(); ++i) {
    const RecordFile& f = r.files[i];
    out += i == 0 ? "\n        {" : ",\n        {";
    AppendName(&out, f.name);
    fmt::format_to(std::back_inserter(out), ", \"Size\": {}, \"SHA256\": \"{}\"}}", f.size,
                   f.sha256);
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
  FileStream in(file);
  return ReadRecordFrom(in, record, each, &in.failure());
}

std::string RecordTime(std::time_t t) {
  std::tm local = base::LocalTimeOf(t);
  long offset = base::UtcOffsetOf(t) / 60;  // minutes
  char sign = offset < 0 ? '-' : '+';
  offset = std::labs(offset);
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}{}{:02d}:{:02d}",
                     local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                     local.tm_min, local.tm_sec, sign, offset / 60, offset % 60);
}

}  // namespace app
