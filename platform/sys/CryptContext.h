// Hashes of memory blocks through a cryptographic service context, on OpenSSL's digest
// interface. The machine offers one provider: OpenSSL's own, answering both the full RSA
// type and the RSA-with-AES type. Acquiring a context never creates a key container or any
// file; there are no keys, so hashes are plain digests.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace sys {

// Provider types and hash algorithm ids, with the values the callers know them by.
inline constexpr uint32_t PROV_RSA_FULL = 1, PROV_RSA_AES = 24;
inline constexpr uint32_t CALG_MD5 = 0x8003, CALG_SHA1 = 0x8004, CALG_SHA_256 = 0x800C, CALG_SHA_384 = 0x800D,
                          CALG_SHA_512 = 0x800E;

struct CryptProvider {
  uint32_t type;
  std::string name;
};
// The installed providers, filled on first use and kept for the run.
const std::vector<CryptProvider>& CryptProviders();

class CCryptContext {
 public:
  // Holds no context; with a name or a nonzero type, acquires one at once.
  explicit CCryptContext(const char* providerName = nullptr, uint32_t providerType = 0);
  ~CCryptContext();
  CCryptContext(const CCryptContext&) = delete;
  CCryptContext& operator=(const CCryptContext&) = delete;

  // With no name, the default provider of the type. False when no provider of that name
  // and type exists; a context already held is released first.
  bool Acquire(const char* providerName, uint32_t providerType);
  // Digest of data[0..size) into out. *outSize gives out's size and receives the hash's; a
  // buffer too small fails and leaves out untouched. keyHandle must be 0 (there are no
  // keys). Returns 1 on success, 0 otherwise (no context, unknown algorithm).
  int Hash(uint32_t algorithm, uintptr_t keyHandle, const void* data, uint32_t size, uint8_t* out,
           uint32_t* outSize) const;
  // Nonzero while a context is held.
  uintptr_t Handle() const { return m_handle; }

 private:
  uintptr_t m_handle = 0;
};

// The provider at index: what 1 gives its type, what 2 its name (a const char* that lives for
// the run). Any other index or what gives 0.
uintptr_t GetProviderInfo(uint32_t index, int what);

}  // namespace sys
