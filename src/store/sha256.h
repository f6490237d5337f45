// SHA-256 of a stream of bytes, by the platform's own well-kept
// implementation: OpenSSL's libcrypto on Linux (sha256_openssl.cc), the
// system's CNG (BCrypt) on Windows (sha256_win32.cc), so the Windows program
// stays one file.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

namespace store {

// A digest's 32 bytes: kept so, not spelled out, by what holds many.
using Sha256Digest = std::array<unsigned char, 32>;

// `digest` as 64 lower-case hex digits.
inline std::string HexOf(const Sha256Digest& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * digest.size());
  for (unsigned char byte : digest) {
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0xF]);
  }
  return out;
}

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(std::string_view bytes);
  // The digest of everything given; the object is used up.
  Sha256Digest Finish();
  // The same as 64 lower-case hex digits.
  std::string HexDigest() { return HexOf(Finish()); }

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace store
