// The NLST listing: the bytes of its data connection read as one file name
// per line, in the order sent, kept compactly and within fixed limits, so
// that no server can make a listing cost more than a few tens of MiB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "ftp/byte_source.h"

namespace ftp {

// The names of one listing, back to back in one buffer: a million short
// names cost a few MiB, not an object and an allocation each.
class Listing {
 public:
  // Far above any controller's file count, far below what would strain
  // memory: the names' bytes and an offset per name stay under 21 MiB.
  static constexpr size_t kMaxNames = 1000000;
  static constexpr size_t kMaxBytes = size_t{16} << 20;

  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string_view;
    Iterator() = default;
    Iterator(const Listing* l, size_t i) : l_(l), i_(i) {}
    std::string_view operator*() const { return (*l_)[i_]; }
    Iterator& operator++() {
      ++i_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator old = *this;
      ++i_;
      return old;
    }
    bool operator==(const Iterator& o) const { return i_ == o.i_; }

   private:
    const Listing* l_ = nullptr;
    size_t i_ = 0;
  };

  size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  std::string_view operator[](size_t i) const {
    size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(text_).substr(begin, ends_[i] - begin);
  }
  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, size()}; }

  // Appends `name`; fails, adding nothing, when the listing would pass
  // kMaxNames names or kMaxBytes bytes of names.
  base::Status Add(std::string_view name);
  void clear();

 private:
  std::string text_;
  std::vector<uint32_t> ends_;  // where each name ends in text_
};

// Reads `data` to the end of its stream and appends each line to *names,
// without its LF and one CR before it; bytes after the last LF form a last
// name (also without one CR at its end). A line of more than 65535 bytes
// fails, as do a failed read and a listing past Listing's limits; *names
// then holds the lines read so far.
base::Status ReadNameList(ByteSource* data, Listing* names);

}  // namespace ftp
