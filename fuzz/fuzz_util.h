// Shared by the fuzz targets: reading an input as text, the read sizes a
// stream reader is tried with, and stopping on a broken promise.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace fuzz {

// Ends the run with a crash that libFuzzer records (with the input) when
// `ok` is false.
inline void Require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "broken: %s\n", what);
  std::abort();
}

inline std::string_view Text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A stream reader reads each input twice: whole in one read, and one byte
// a read, as a slow network may hand it over. Its results must not depend
// on how the bytes arrive.
constexpr size_t kWhole = static_cast<size_t>(-1);
constexpr size_t kPieces[] = {kWhole, 1};

}  // namespace fuzz
