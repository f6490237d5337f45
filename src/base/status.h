// Status: the outcome of an operation, either success or a failure that
// carries a human-readable text. Failures are passed up as values and turned
// into exit statuses only by the stop routines (stop.h).
#pragma once

#include <string>
#include <utility>

namespace base {

class [[nodiscard]] Status {
 public:
  Status() = default;  // success
  static Status OK() { return Status(); }
  static Status Error(std::string text) { return Status(std::move(text)); }

  bool ok() const { return ok_; }
  // The failure's text; empty for success.
  const std::string& text() const { return text_; }

 private:
  explicit Status(std::string text) : ok_(false), text_(std::move(text)) {}
  bool ok_ = true;
  std::string text_;
};

}  // namespace base
