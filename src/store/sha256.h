// SHA-256 of a stream of bytes, by the platform's own well-kept
// implementation: OpenSSL's libcrypto on Linux (sha256_openssl.cc), the
// system's CNG (BCrypt) on Windows (sha256_win32.cc), so the Windows program
// stays one file.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace store {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(std::string_view bytes);
  // The digest of everything given, as 64 lower-case hex digits; the object
  // is used up.
  std::string HexDigest();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace store
