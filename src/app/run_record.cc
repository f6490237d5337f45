#include "app/run_record.h"

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/json_writer.h"
#include "base/console.h"
#include "base/text.h"

namespace app {
namespace {

bool ValidUtf8(std::string_view s) {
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

// Reads the record as it goes by, keeping what the record model holds and
// passing over everything else. Where a value lands is told by the keys of
// the objects above it.
class RecordReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit RecordReader(RunRecord* record) : record_(record) {}

  bool null() override { return Value(nullptr, nullptr, true); }
  bool boolean(bool) override { return Value(nullptr, nullptr, false); }
  bool number_integer(number_integer_t v) override {
    if (v < 0) return Fail("a negative number");
    uint64_t u = static_cast<uint64_t>(v);
    return Value(nullptr, &u, false);
  }
  bool number_unsigned(number_unsigned_t v) override {
    uint64_t u = v;
    return Value(nullptr, &u, false);
  }
  bool number_float(number_float_t, const string_t&) override {
    return Value(nullptr, nullptr, false);
  }
  bool string(string_t& v) override { return Value(&v, nullptr, false); }
  bool binary(binary_t&) override { return Value(nullptr, nullptr, false); }

  bool start_object(std::size_t) override {
    const Place p = Here();
    if (frames_.empty()) {
      frames_.push_back({Frame::kRecord});
      return true;
    }
    if (p == Place::kRobotsItem) {
      record_->robots.emplace_back();
      frames_.push_back({Frame::kRobot});
    } else if (p == Place::kFilesItem) {
      record_->robots.back().files.emplace_back();
      frames_.push_back({Frame::kFile});
    } else if (p == Place::kOther) {
      frames_.push_back({Frame::kOther});
    } else {
      return Fail("an object where another value belongs");
    }
    return true;
  }
  bool key(string_t& k) override {
    frames_.back().key = k;
    return true;
  }
  bool end_object() override {
    Frame& f = frames_.back();
    if (f.kind == Frame::kRobot) Unhex(&record_->robots.back().name, f.hex);
    if (f.kind == Frame::kFile) Unhex(&record_->robots.back().files.back().name, f.hex);
    frames_.pop_back();
    return ok_;
  }
  bool start_array(std::size_t) override {
    const Place p = Here();
    if (p == Place::kRobots)
      frames_.push_back({Frame::kRobots});
    else if (p == Place::kFailures)
      frames_.push_back({Frame::kFailures});
    else if (p == Place::kFiles)
      frames_.push_back({Frame::kFiles});
    else if (p == Place::kOther)
      frames_.push_back({Frame::kOther});
    else
      return Fail("a list where another value belongs");
    return true;
  }
  bool end_array() override {
    frames_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    return Fail(e.what());
  }

  const std::string& failure() const { return failure_; }

 private:
  struct Frame {
    enum Kind { kRecord, kRobots, kRobot, kFailures, kFiles, kFile, kOther } kind;
    std::string key = {};
    std::string hex = {};  // a robot's or a file's NameHex
  };
  // Where the next value goes.
  enum class Place {
    kNone, kOther, kRecordField, kRobots, kRobotsItem, kRobotField, kFailures, kFailure,
    kFiles, kFilesItem, kFileField
  };

  static bool OneOf(const std::string& key, std::initializer_list<std::string_view> keys) {
    for (std::string_view k : keys)
      if (key == k) return true;
    return false;
  }

  Place Here() const {
    if (frames_.empty()) return Place::kNone;
    const Frame& f = frames_.back();
    switch (f.kind) {
      case Frame::kRecord:
        if (f.key == "Robots") return Place::kRobots;
        return OneOf(f.key, {"Tool", "Kind", "Started", "Ended", "State"}) ? Place::kRecordField
                                                                           : Place::kOther;
      case Frame::kRobots:
        return Place::kRobotsItem;
      case Frame::kRobot:
        if (f.key == "Failures") return Place::kFailures;
        if (f.key == "Files") return Place::kFiles;
        return OneOf(f.key, {"Name", "NameHex", "Host", "State"}) ? Place::kRobotField
                                                                  : Place::kOther;
      case Frame::kFailures:
        return Place::kFailure;
      case Frame::kFiles:
        return Place::kFilesItem;
      case Frame::kFile:
        return OneOf(f.key, {"Name", "NameHex", "Size", "SHA256"}) ? Place::kFileField
                                                                   : Place::kOther;
      case Frame::kOther:
        return Place::kOther;
    }
    return Place::kOther;
  }

  // A value at the place the frames say: a text, a number, or null (`null`);
  // any other kind of value only where nothing is read.
  bool Value(const std::string* text, const uint64_t* number, bool null) {
    const Place p = Here();
    const std::string& key = frames_.empty() ? std::string() : frames_.back().key;
    auto text_field = [&](std::string* field) {
      if (text) {
        *field = *text;
        return true;
      }
      if (null) return true;  // left empty
      return Fail("\"" + key + "\" is not a text");
    };
    switch (p) {
      case Place::kRecordField:
        if (key == "Tool") return text_field(&record_->tool);
        if (key == "Kind") return text_field(&record_->kind);
        if (key == "Started") return text_field(&record_->started);
        if (key == "Ended") return text_field(&record_->ended);
        return text_field(&record_->state);
      case Place::kRobotField: {
        RecordRobot& r = record_->robots.back();
        if (key == "Name") return text_field(&r.name);
        if (key == "NameHex") return text_field(&frames_.back().hex);
        if (key == "Host") return text_field(&r.host);
        return text_field(&r.state);
      }
      case Place::kFailure:
        if (!text) return Fail("a failure that is not a text");
        record_->robots.back().failures.push_back(*text);
        return true;
      case Place::kFileField: {
        RecordFile& f = record_->robots.back().files.back();
        if (key == "Name") return text_field(&f.name);
        if (key == "NameHex") return text_field(&frames_.back().hex);
        if (key == "SHA256") return text_field(&f.sha256);
        if (key == "Size") {
          if (!number) return Fail("\"Size\" is not a whole number");
          f.size = *number;
        }
        return true;
      }
      case Place::kOther:
        return true;
      case Place::kRobots:
      case Place::kFailures:
      case Place::kFiles:
        if (null) return true;  // none
        return Fail("\"" + key + "\" is not a list");
      case Place::kNone:
        return Fail("not an object");
      default:
        return Fail("\"" + key + "\" does not hold what it should");
    }
  }

  // A name's hex spelling, when its object gave one, is the name.
  void Unhex(std::string* name, const std::string& hex) {
    if (!hex.empty() && !FromHex(hex, name)) Fail("\"NameHex\" is not hex");
  }

  bool Fail(std::string why) {
    if (ok_) failure_ = std::move(why);
    ok_ = false;
    return false;
  }

  RunRecord* record_;
  std::vector<Frame> frames_;
  bool ok_ = true;
  std::string failure_;
};

}  // namespace

std::string EncodeRecord(const RunRecord& record) {
  std::string out = "{\n";
  auto field = [&](const char* key, std::string_view value, bool last = false) {
    out += fmt::format("  \"{}\": ", key);
    AppendJsonString(&out, value);
    out += last ? "\n" : ",\n";
  };
  field("Tool", record.tool);
  field("Kind", record.kind);
  field("Started", record.started);
  if (record.ended.empty()) {
    out += "  \"Ended\": null,\n";
  } else {
    field("Ended", record.ended);
  }
  field("State", record.state);
  out += "  \"Robots\": [";
  bool first_robot = true;
  for (const RecordRobot& r : record.robots) {
    out += first_robot ? "\n" : ",\n";
    first_robot = false;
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
      out += fmt::format(", \"Size\": {}, \"SHA256\": \"{}\"}}", f.size, f.sha256);
    }
    out += r.files.empty() ? "]\n    }" : "\n      ]\n    }";
  }
  out += record.robots.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return out;
}

base::Status ParseRecord(std::string_view text, RunRecord* record) {
  *record = RunRecord();
  RecordReader reader(record);
  bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &reader);
  if (!ok) return base::Status::Error("not a run record: " + reader.failure());
  return {};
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
