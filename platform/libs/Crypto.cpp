// Forwarders of the libcrypto functions the program calls: the digests of the crypt context
// and of the update's download.
#include <openssl/evp.h>
#include <openssl/macros.h>
#include <openssl/opensslv.h>

#include "platform/sys/LazyLibrary.h"

namespace {
// The file the installed header was written for (libcrypto.so.3 for OpenSSL 3).
sys::LazyLibrary g_lib("libcrypto.so." OPENSSL_MSTR(OPENSSL_SHLIB_VERSION));
}  // namespace

// Each failure is the library's own: null for an object, 0 for a call that did not succeed,
// -1 for the size of no digest.
VG_LAZY_FUNCTION(g_lib, EVP_MD*, EVP_MD_fetch,
                 (OSSL_LIB_CTX * ctx, const char* algorithm, const char* properties),
                 (ctx, algorithm, properties), nullptr)
VG_LAZY_FUNCTION(g_lib, void, EVP_MD_free, (EVP_MD * md), (md), )
VG_LAZY_FUNCTION(g_lib, int, EVP_MD_get_size, (const EVP_MD* md), (md), -1)
VG_LAZY_FUNCTION(g_lib, const EVP_MD*, EVP_sha256, (void), (), nullptr)
VG_LAZY_FUNCTION(g_lib, int, EVP_Digest,
                 (const void* data, size_t count, unsigned char* md, unsigned int* size, const EVP_MD* type,
                  ENGINE* impl),
                 (data, count, md, size, type, impl), 0)
VG_LAZY_FUNCTION(g_lib, EVP_MD_CTX*, EVP_MD_CTX_new, (void), (), nullptr)
VG_LAZY_FUNCTION(g_lib, void, EVP_MD_CTX_free, (EVP_MD_CTX * ctx), (ctx), )
VG_LAZY_FUNCTION(g_lib, int, EVP_DigestInit_ex, (EVP_MD_CTX * ctx, const EVP_MD* type, ENGINE* impl),
                 (ctx, type, impl), 0)
VG_LAZY_FUNCTION(g_lib, int, EVP_DigestUpdate, (EVP_MD_CTX * ctx, const void* d, size_t cnt), (ctx, d, cnt),
                 0)
VG_LAZY_FUNCTION(g_lib, int, EVP_DigestFinal_ex, (EVP_MD_CTX * ctx, unsigned char* md, unsigned int* s),
                 (ctx, md, s), 0)
