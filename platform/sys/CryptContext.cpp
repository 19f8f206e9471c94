/*
 * Lends out entries of a fixed provider list as context handles and computes digests with OpenSSL.
 * A handle is the address of an entry in the static list, so nothing has to be freed and it stays
 * valid as long as that list is not changed. Hash needs a successful Acquire first, and fetches
 * its algorithm by name on each call.
 */
#include "platform/sys/CryptContext.h"

#include <openssl/evp.h>
#include <openssl/opensslv.h>

#include <cstring>
#include <memory>

namespace sys {
namespace {

const char* DigestName(uint32_t algorithm) {
  switch (algorithm) {
    case CALG_MD5: return "MD5";
    case CALG_SHA1: return "SHA1";
    case CALG_SHA_256: return "SHA256";
    case CALG_SHA_384: return "SHA384";
    case CALG_SHA_512: return "SHA512";
    default: return nullptr;
  }
}

// A held context is the provider entry it was acquired from.
const CryptProvider* FindProvider(const char* name, uint32_t type) {
  for (const CryptProvider& p : CryptProviders())
    if (p.type == type || (type == PROV_RSA_FULL && p.type == PROV_RSA_AES)) {
      if (!name || p.name == name) return &p;
    }
  return nullptr;
}

}  // namespace

const std::vector<CryptProvider>& CryptProviders() {
  // One provider answers both types: the RSA-with-AES type is a superset of the full type.
  static const std::vector<CryptProvider> providers = {
      {PROV_RSA_AES, std::string("OpenSSL ") + OPENSSL_VERSION_STR}};
  return providers;
}

CCryptContext::CCryptContext(const char* providerName, uint32_t providerType) {
  if (providerName || providerType) Acquire(providerName, providerType);
}

CCryptContext::~CCryptContext() { m_handle = 0; }

bool CCryptContext::Acquire(const char* providerName, uint32_t providerType) {
  // The old handle is overwritten even when nothing is found, so a failed Acquire leaves no
  // context held.
  m_handle = reinterpret_cast<uintptr_t>(FindProvider(providerName, providerType));
  return m_handle != 0;
}

int CCryptContext::Hash(uint32_t algorithm, uintptr_t keyHandle, const void* data, uint32_t size,
                        uint8_t* out, uint32_t* outSize) const {
  const char* name = DigestName(algorithm);
  // Null data is accepted when size is 0, which gives the digest of an empty block.
  if (!m_handle || keyHandle || !name || !outSize || (size && !data)) return 0;
  std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> md(EVP_MD_fetch(nullptr, name, nullptr), &EVP_MD_free);
  if (!md) return 0;
  const int need = EVP_MD_get_size(md.get());
  // A null `out` fails like a short buffer and does not report the size needed; *outSize changes
  // only on success.
  if (need <= 0 || !out || *outSize < static_cast<uint32_t>(need)) return 0;
  // Into a buffer of our own first: a failure part-way leaves the caller's untouched.
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data, size, value, &length, md.get(), nullptr) != 1) return 0;
  std::memcpy(out, value, length);
  *outSize = length;
  return 1;
}

uintptr_t GetProviderInfo(uint32_t index, int what) {
  const std::vector<CryptProvider>& list = CryptProviders();
  // Callers can count up from index 0 until the result is 0 to list the providers.
  if (index >= list.size()) return 0;
  if (what == 1) return list[index].type;
  if (what == 2) return reinterpret_cast<uintptr_t>(list[index].name.c_str());
  return 0;
}

}  // namespace sys
