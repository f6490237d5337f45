// The library's own SHA-256 functions, not its EVP interface: these carry no
// state beyond the context below, so a process that hashes every download
// of hundreds of robots at once pays neither the EVP layer's start-up
// (its algorithm tables: megabytes) nor its per-digest allocations and
// locks. They are marked deprecated in favour of EVP, not removed, and run
// the same code (with the processor's SHA instructions where it has them).
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <cstdlib>
#include <tuple>

#include "store/sha256.h"

namespace store {

struct Sha256::State {
  SHA256_CTX ctx;
};

// Fails only on a null argument, which no call here passes: a failure ends
// the process rather than give a wrong digest.
Sha256::Sha256() : state_(std::make_unique<State>()) {
  if (SHA256_Init(&state_->ctx) != 1) std::abort();
}

Sha256::~Sha256() = default;

void Sha256::Update(std::string_view bytes) {
  if (SHA256_Update(&state_->ctx, bytes.data(), bytes.size()) != 1) std::abort();
}

Sha256Digest Sha256::Finish() {
  static_assert(SHA256_DIGEST_LENGTH == std::tuple_size_v<Sha256Digest>);
  Sha256Digest md;
  if (SHA256_Final(md.data(), &state_->ctx) != 1) std::abort();
  return md;
}

}  // namespace store
