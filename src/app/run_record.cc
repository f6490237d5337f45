/*
 * Writes a run record as indented JSON text and reads it back into a RunRecord. EncodeRecord
 * builds the text by hand in a fixed order; a name that is not valid UTF-8 gets a "NameHex" field
 * after "Name" holding its exact bytes, and on reading that spelling replaces the name.
 * ParseRecord (whole text) and ReadRecord (a file, optionally handing each robot to a callback
 * instead of keeping it) both go through ReadRecordFrom. ReadRecordFrom walks keys in any order,
 * skips unknown ones, leaves missing ones empty and fails on a value of the wrong kind. Reading
 * reuses one RecordRobot, and its file entries, for every robot in turn.
 */
#include "app/run_record.h"

#include <cstdlib>
#include <functional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "app/json_reader.h"
#include "app/json_writer.h"
#include "base/console.h"
#include "base/text.h"

namespace app {
namespace {

using namespace std::string_view_literals;

// Takes one sequence at a time; a length of 0 means the bytes start no valid sequence, which ends
// the walk as not UTF-8 and also keeps the loop from stalling. An empty name counts as valid.
bool ValidUtf8(std::string_view s) {
  while (!s.empty()) {
    size_t n = base::Utf8SequenceLength(s);
    if (n == 0) return false;
    s.remove_prefix(n);
  }
  return true;
}

// Lowercase, two digits per byte, high half first: the bytes 'x' and 0xFF give "78ff".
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

// Takes either letter case. An odd length, or a pair such as "zz", fails; `bytes` is cleared
// first, so a failure can leave part of a decoding behind.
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
  // "Name" is written either way, so a reader that ignores "NameHex" still finds a text there;
  // only the hex keeps the bytes exactly.
  if (!ValidUtf8(name)) *out += ", \"NameHex\": \"" + Hex(name) + "\"";
}

// A text field: a string, or null for none (left empty).
bool Text(JsonReader& in, const std::string& key, std::string* field) {
  // Clearing on null matters because `field` may still hold a value read for an earlier robot or
  // file.
  switch (in.Peek()) {
    case JsonReader::Kind::kString:
      return in.ReadString(field);
    case JsonReader::Kind::kNull:
      field->clear();
      return in.ReadNull();
    default:
      return in.Fail("\"" + key + "\" is not a text");
  }
}

// Enters a list, or reads the null that stands for none: false for null.
bool List(JsonReader& in, const std::string& key, bool* entered) {
  *entered = false;
  // On null, `entered` stays false, so the caller's item loop never runs and the list reads as
  // empty.
  switch (in.Peek()) {
    case JsonReader::Kind::kArray:
      *entered = true;
      return in.EnterArray();
    case JsonReader::Kind::kNull:
      return in.ReadNull();
    default:
      return in.Fail("\"" + key + "\" is not a list");
  }
}

bool EnterItem(JsonReader& in, const char* what) {
  if (in.Peek() != JsonReader::Kind::kObject) return in.Fail(std::string(what) + " that is not an object");
  return in.EnterObject();
}

// A name's hex spelling, when its object gave one, is the name.
bool Unhex(JsonReader& in, std::string* name, const std::string& hex) {
  // An empty `hex` leaves the name as read from "Name". This is called after all keys, so
  // "NameHex" wins wherever it stood in the object.
  if (!hex.empty() && !FromHex(hex, name)) return in.Fail("\"NameHex\" is not hex");
  return true;
}

// Reads one file's object into `f`, whose fields may hold an earlier one's.
bool ReadFileEntry(JsonReader& in, RecordFile* f) {
  // The entry may be one reused from an earlier robot, so every field is reset before its keys are
  // read.
  if (!EnterItem(in, "a file")) return false;
  f->name.clear();
  f->size = 0;
  f->sha256.clear();
  std::string key, hex;
  while (in.NextKey(&key)) {
    bool ok;
    if (key == "Name"sv) {
      ok = Text(in, key, &f->name);
    } else if (key == "NameHex"sv) {
      ok = Text(in, key, &hex);
    } else if (key == "SHA256"sv) {
      ok = Text(in, key, &f->sha256);
    } else if (key == "Size"sv) {
      // Only a JSON number is taken: "Size": "1" fails.
      ok = in.Peek() == JsonReader::Kind::kNumber ? in.ReadNumber(&f->size, "\"Size\"")
                                                   : in.Fail("\"Size\" is not a whole number");
    } else {
      ok = in.Skip();
    }
    if (!ok) return false;
  }
  // in.ok() catches a failure that ended the key loop itself, such as malformed text.
  return in.ok() && Unhex(in, &f->name, hex);
}

// Reads one robot's object into `r`, which may hold an earlier robot: its
// file entries are read into again, so that their texts keep the room they
// have and a plant's record costs no allocation per file after the first
// robot.
bool ReadRobot(JsonReader& in, RecordRobot* r) {
  if (!EnterItem(in, "a robot")) return false;
  r->name.clear();
  r->host.clear();
  r->state.clear();
  r->failures.clear();
  // Counts entries read into `r->files`. Entries past the count, left from a longer earlier robot,
  // survive until the resize below.
  size_t files = 0;
  std::string key, hex;
  while (in.NextKey(&key)) {
    bool ok, entered;
    if (key == "Name"sv) {
      ok = Text(in, key, &r->name);
    } else if (key == "NameHex"sv) {
      ok = Text(in, key, &hex);
    } else if (key == "Host"sv) {
      ok = Text(in, key, &r->host);
    } else if (key == "State"sv) {
      ok = Text(in, key, &r->state);
    } else if (key == "Failures"sv) {
      // A repeated "Failures" key replaces the earlier list rather than adding to it.
      r->failures.clear();
      ok = List(in, key, &entered);
      while (ok && entered && in.NextItem()) {
        if (in.Peek() != JsonReader::Kind::kString) return in.Fail("a failure that is not a text");
        ok = in.ReadString(&r->failures.emplace_back());
      }
    } else if (key == "Files"sv) {
      files = 0;
      ok = List(in, key, &entered);
      while (ok && entered && in.NextItem()) {
        // The vector grows only past what earlier robots left. Otherwise the old entry is
        // overwritten and its strings keep their capacity.
        if (files == r->files.size()) r->files.emplace_back();
        ok = ReadFileEntry(in, &r->files[files++]);
      }
    } else {
      ok = in.Skip();
    }
    if (!ok || !in.ok()) return false;
  }
  // Trims leftovers. An earlier robot with 5 files and this one with 3 leaves 3; a robot with no
  // "Files" key leaves 0.
  r->files.resize(files);
  return in.ok() && Unhex(in, &r->name, hex);
}

// With `each` set, every robot goes to the callback and `record->robots` stays empty; without it,
// each robot is appended.
base::Status ReadRecordFrom(JsonReader& in, RunRecord* record,
                            const std::function<void(const RecordRobot&)>& each) {
  *record = RunRecord();
  // Marks the reader failed for a top value such as [] or "x"; the check after the loop turns that
  // into the returned error.
  if (in.Peek() != JsonReader::Kind::kObject) in.Fail("not an object");
  std::string key;
  RecordRobot robot;  // each robot in turn
  bool ok = in.EnterObject();
  while (ok && in.NextKey(&key)) {
    if (key == "Tool"sv) {
      ok = Text(in, key, &record->tool);
    } else if (key == "Kind"sv) {
      ok = Text(in, key, &record->kind);
    } else if (key == "Started"sv) {
      ok = Text(in, key, &record->started);
    } else if (key == "Ended"sv) {
      ok = Text(in, key, &record->ended);
    } else if (key == "State"sv) {
      ok = Text(in, key, &record->state);
    } else if (key == "Robots"sv) {
      bool entered;
      ok = List(in, key, &entered);
      while (ok && entered && in.NextItem()) {
        ok = ReadRobot(in, &robot);
        if (!ok) break;
        // Copied, not moved: a copy takes the room it needs and no more,
        // and `robot` keeps its own for the next one.
        if (each) {
          each(robot);
        } else {
          record->robots.push_back(robot);
        }
      }
    } else {
      ok = in.Skip();
    }
  }
  // AtEnd is asked only of a reader still in good state. Any failure met on the way, including one
  // from AtEnd, becomes a single "not a run record: ..." error.
  if (in.ok()) in.AtEnd();
  if (!in.ok()) return base::Status::Error("not a run record: " + in.failure());
  return {};
}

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
  // An empty `ended` is written as null, which Text reads back as empty.
  if (record.ended.empty()) {
    out += "  \"Ended\": null,\n";
  } else {
    field("Ended", record.ended);
  }
  field("State", record.state);
  out += "  \"Robots\": [";
  bool first_robot = true;
  for (const RecordRobot& r : record.robots) {
    // A comma goes before every robot but the first.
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
    // An empty list closes on its own line as "[]", with no inner line break.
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
  JsonReader in(text);
  return ReadRecordFrom(in, record, nullptr);
}

base::Status ReadRecord(store::ReadableFile& file, RunRecord* record,
                        const std::function<void(const RecordRobot&)>& each) {
  JsonReader in(&file);
  return ReadRecordFrom(in, record, each);
}

// Gives local time with its offset from UTC. An offset of -12600 seconds is -210 minutes: the sign
// '-' is taken first, then std::labs leaves 210, written as "03:30". Without std::labs, -210 / 60
// and -210 % 60 would give -3 and -30.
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
