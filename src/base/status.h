// Status: the outcome of an operation: success, or a failure with a code that
// says what kind of failure it is and a human-readable text. Callers that
// must tell failures apart ask the code; the text is what a person reads.
// Failures are passed up as values and turned into exit statuses only by
// the stop routines (stop.h) and main.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace base {

class [[nodiscard]] Status {
 public:
  enum class Code {
    kOk,
    kNotFound,        // the file, or a folder on the way to it, does not exist
    kAlreadyExists,   // the name is taken
    kNotSupported,    // the platform or file system cannot do this (nothing done)
    kStalled,         // a peer made no progress for as long as it may
    kConnectionLost,  // a conversation that cannot go on in step (ended, broken)
    kCancelled,       // refused: the work is being interrupted
    kEndOfInput,      // an input stream ended where more was needed
    kOther,
  };

  Status() = default;  // success
  static Status OK() { return Status(); }
  static Status Error(std::string text) { return Status(Code::kOther, std::move(text)); }
  static Status NotFound(std::string text) { return Status(Code::kNotFound, std::move(text)); }
  static Status AlreadyExists(std::string text) {
    return Status(Code::kAlreadyExists, std::move(text));
  }
  static Status NotSupported(std::string text) {
    return Status(Code::kNotSupported, std::move(text));
  }
  static Status Stalled(std::string text) { return Status(Code::kStalled, std::move(text)); }
  static Status ConnectionLost(std::string text) {
    return Status(Code::kConnectionLost, std::move(text));
  }
  static Status Cancelled(std::string text) { return Status(Code::kCancelled, std::move(text)); }
  static Status EndOfInput(std::string text) {
    return Status(Code::kEndOfInput, std::move(text));
  }

  bool ok() const { return code_ == Code::kOk; }
  Code code() const { return code_; }
  bool IsNotFound() const { return code_ == Code::kNotFound; }
  bool IsAlreadyExists() const { return code_ == Code::kAlreadyExists; }
  bool IsNotSupported() const { return code_ == Code::kNotSupported; }
  bool IsStalled() const { return code_ == Code::kStalled; }
  bool IsConnectionLost() const { return code_ == Code::kConnectionLost; }
  bool IsCancelled() const { return code_ == Code::kCancelled; }
  bool IsEndOfInput() const { return code_ == Code::kEndOfInput; }

  // The failure's text; empty for success.
  const std::string& text() const { return text_; }

  // The same kind of failure with `prefix` put before its text, e.g. the
  // operation and the path in front of the system's reason.
  Status Prefixed(std::string_view prefix) const {
    if (ok()) return *this;
    std::string text(prefix);
    text += text_;
    return Status(code_, std::move(text));
  }
  // This failure's kind with another text.
  Status WithText(std::string text) const {
    if (ok()) return *this;
    return Status(code_, std::move(text));
  }

 private:
  Status(Code code, std::string text) : code_(code), text_(std::move(text)) {}
  Code code_ = Code::kOk;
  std::string text_;
};

}  // namespace base
