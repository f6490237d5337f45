#include "ftp/reply.h"

#include <string_view>

#include <fmt/format.h>

namespace ftp {
namespace {

// A reply's text is bounded like each of its lines (with room for a few
// lines of the longest kind): a server that sends continuation lines without
// end must not fill memory.
constexpr size_t kMaxReplyText = 4 << 20;

// One line of a reply: "ddd text" ends the reply, "ddd-text" continues it.
struct CodeLine {
  int code = 0;
  bool more = false;
  std::string_view text;
};

base::Status ParseCodeLine(std::string_view line, CodeLine* out) {
  if (line.size() < 4 || (line[3] != ' ' && line[3] != '-'))
    return base::Status::Error(fmt::format("short response: {}", line));
  int code = 0;
  for (int i = 0; i < 3; ++i) {
    if (line[i] < '0' || line[i] > '9')
      return base::Status::Error(fmt::format("invalid response code: {}", line));
    code = code * 10 + (line[i] - '0');
  }
  if (code < 100)
    return base::Status::Error(fmt::format("invalid response code: {}", line));
  out->code = code;
  out->more = line[3] == '-';
  out->text = line.substr(4);
  return {};
}

bool CodeMatches(int code, int exp) {
  if (exp >= 1 && exp <= 9) return code / 100 == exp;
  if (exp >= 10 && exp <= 99) return code / 10 == exp;
  if (exp >= 100 && exp <= 999) return code == exp;
  return true;
}

// A control line; a stream that ends before the line starts is "EOF". Any
// failure leaves the stream out of step: the conversation is lost, unless
// it stalled (which says so itself).
base::Status ReadControlLine(LineReader& r, std::string* line) {
  bool end = false;
  base::Status st = r.ReadLine(line, &end);
  if (st.ok() && end) return base::Status::ConnectionLost("EOF");
  if (st.ok() || st.IsStalled()) return st;
  return base::Status::ConnectionLost(st.text());
}

}  // namespace

Reply ReadReply(LineReader& r, int exp) {
  Reply reply;
  std::string line;
  if (base::Status st = ReadControlLine(r, &line); !st.ok()) {
    reply.err = st;
    return reply;
  }
  CodeLine first;
  if (base::Status st = ParseCodeLine(line, &first); !st.ok()) {
    reply.err = st;
    return reply;
  }
  std::string first_text(first.text);
  std::string msg = first_text;
  bool more = first.more;
  while (more) {
    if (base::Status st = ReadControlLine(r, &line); !st.ok()) {
      reply.err = st;
      return reply;
    }
    CodeLine next;
    msg += '\n';
    if (ParseCodeLine(line, &next).ok() && next.code == first.code) {
      msg += next.text;
      more = next.more;
    } else {
      // Not a line of this reply's code: part of the text, whole.
      std::string_view whole = line;
      while (!whole.empty() && whole.back() == '\r') whole.remove_suffix(1);
      msg += whole;
    }
    if (msg.size() > kMaxReplyText) {
      reply.err = base::Status::ConnectionLost(
          fmt::format("reply too long: more than {} bytes", kMaxReplyText));
      return reply;
    }
  }
  if (!CodeMatches(first.code, exp)) {
    reply.code = first.code;
    reply.msg = std::move(msg);
    reply.err = base::Status::Error(fmt::format("{:03d} {}", first.code, first_text));
    return reply;
  }
  reply.code = first.code;
  reply.msg = std::move(msg);
  return reply;
}

}  // namespace ftp
