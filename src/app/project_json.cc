#include "app/project_json.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/json_writer.h"

namespace app {
namespace {

// Keeps the keys in file order, so "the last key that differs in case"
// means the last one in the file.
using Json = nlohmann::ordered_json;

bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The value for `field` in `object`, or nullptr when no key matches.
// Repeats of one exact key have already collapsed into the last value.
const Json* Lookup(const Json& object, const std::string& field) {
  auto exact = object.find(field);
  if (exact != object.end()) return &*exact;
  const Json* found = nullptr;
  for (auto it = object.begin(); it != object.end(); ++it)
    if (EqualFoldAscii(it.key(), field)) found = &*it;
  return found;
}

base::Status WrongKind(std::string_view where, std::string_view expected,
                       const Json& value) {
  return base::Status::Error(fmt::format("{}: expected {}, found {}", where,
                                         expected, value.type_name()));
}

base::Status ReadText(const Json& object, const std::string& field,
                      std::string_view where, std::string* out) {
  out->clear();
  const Json* v = Lookup(object, field);
  if (v == nullptr || v->is_null()) return base::Status::OK();
  if (!v->is_string()) return WrongKind(where, "a string or null", *v);
  *out = v->get_ref<const std::string&>();
  return base::Status::OK();
}

base::Status ReadRobots(const Json& object, Project* project) {
  const Json* v = Lookup(object, "Robots");
  if (v == nullptr || v->is_null()) return base::Status::OK();
  if (!v->is_array()) return WrongKind("\"Robots\"", "an array or null", *v);
  std::vector<Robot>& robots = project->Robots.emplace();
  for (const Json& item : *v) {
    std::string where = fmt::format("robot {} in \"Robots\"", robots.size() + 1);
    Robot& r = robots.emplace_back();
    if (item.is_null()) continue;  // an empty robot, as for missing keys
    if (!item.is_object()) return WrongKind(where, "an object or null", item);
    base::Status s = ReadText(item, "Name", "\"Name\" of " + where, &r.Name);
    if (!s.ok()) return s;
    s = ReadText(item, "Host", "\"Host\" of " + where, &r.Host);
    if (!s.ok()) return s;
  }
  return base::Status::OK();
}

base::Status ReadKeep(const Json& object, Project* project) {
  const Json* v = Lookup(object, "Keep");
  if (v == nullptr || v->is_null()) return base::Status::OK();
  if (!v->is_number_unsigned()) return WrongKind("\"Keep\"", "a whole number from 0 up or null", *v);
  project->Keep = v->get<uint64_t>();
  return base::Status::OK();
}

// Far deeper than any project file (whose own values nest three levels), yet
// shallow enough that no reader of the value, nor its destruction, can run
// out of stack on any thread.
constexpr int kMaxNesting = 64;

// Whether arrays and objects in `content` nest deeper than kMaxNesting.
// Brackets inside strings do not count; the syntax itself is the parser's
// business.
bool NestedTooDeeply(std::string_view content) {
  int depth = 0;
  bool in_string = false, escaped = false;
  for (char c : content) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxNesting) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

// The library's message without its "[json.exception.xxx.nnn] " tag.
std::string LibraryMessage(const char* what) {
  std::string_view m = what;
  if (!m.empty() && m.front() == '[') {
    size_t end = m.find("] ");
    if (end != std::string_view::npos) m.remove_prefix(end + 2);
  }
  return std::string(m);
}

}  // namespace

std::string EncodeProject(const Project& project) {
  std::string out = "{\"Destination\":";
  base::AppendJsonString(&out, project.Destination);
  out += ",\"Version\":";
  base::AppendJsonString(&out, project.Version);
  out += ",\"Robots\":";
  if (!project.Robots) {
    out += "null";
  } else {
    out += '[';
    bool first = true;
    for (const Robot& r : *project.Robots) {
      if (!first) out += ',';
      first = false;
      out += "{\"Name\":";
      base::AppendJsonString(&out, r.Name);
      out += ",\"Host\":";
      base::AppendJsonString(&out, r.Host);
      out += '}';
    }
    out += ']';
  }
  if (project.Keep) out += ",\"Keep\":" + std::to_string(*project.Keep);
  out += '}';
  return out;
}

base::Status ParseProject(std::string_view content, Project* project) {
  *project = Project();
  if (content.empty()) return base::Status::Error("the file is empty");
  if (NestedTooDeeply(content)) return base::Status::Error("nested too deeply");
  Json doc;
  // The library reports malformed input (bad syntax, ill-formed UTF-8,
  // trailing bytes, numbers out of range) by throwing; it stops here.
  try {
    doc = Json::parse(content.begin(), content.end());
  } catch (const Json::exception& e) {
    return base::Status::Error(LibraryMessage(e.what()));
  }
  if (!doc.is_object()) return WrongKind("top level", "an object", doc);
  base::Status s = ReadText(doc, "Destination", "\"Destination\"",
                            &project->Destination);
  if (s.ok()) s = ReadText(doc, "Version", "\"Version\"", &project->Version);
  if (s.ok()) s = ReadRobots(doc, project);
  if (s.ok()) s = ReadKeep(doc, project);
  if (!s.ok()) *project = Project();
  return s;
}

}  // namespace app
