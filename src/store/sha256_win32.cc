#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <cstdlib>

#include "store/sha256.h"

namespace store {
namespace {

bool Ok(NTSTATUS status) { return status >= 0; }

// One algorithm handle for the process, opened on first use.
BCRYPT_ALG_HANDLE Algorithm() {
  static BCRYPT_ALG_HANDLE alg = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (!Ok(::BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
      std::abort();
    return h;
  }();
  return alg;
}

}  // namespace

struct Sha256::State {
  BCRYPT_HASH_HANDLE hash = nullptr;
  ~State() {
    if (hash != nullptr) ::BCryptDestroyHash(hash);
  }
};

// The system fails only when it cannot allocate or has no SHA-256, which
// no digest could survive: such a process ends.
Sha256::Sha256() : state_(std::make_unique<State>()) {
  if (!Ok(::BCryptCreateHash(Algorithm(), &state_->hash, nullptr, 0, nullptr, 0, 0)))
    std::abort();
}

Sha256::~Sha256() = default;

void Sha256::Update(std::string_view bytes) {
  while (!bytes.empty()) {
    ULONG take = static_cast<ULONG>(std::min<size_t>(bytes.size(), 1u << 30));
    if (!Ok(::BCryptHashData(state_->hash,
                             reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())), take,
                             0)))
      std::abort();
    bytes.remove_prefix(take);
  }
}

Sha256Digest Sha256::Finish() {
  Sha256Digest md;
  if (!Ok(::BCryptFinishHash(state_->hash, md.data(), static_cast<ULONG>(md.size()), 0)))
    std::abort();
  return md;
}

}  // namespace store
