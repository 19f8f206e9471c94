// Known-answer digests through the context, the buffer-size contract, and the provider list.
#include <gtest/gtest.h>
#include <openssl/macros.h>
#include <openssl/opensslv.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/sys/CryptContext.h"
#include "platform/sys/LazyLibrary.h"
#include "support/FreshProcess.h"

namespace {

using namespace sys;

std::string Hex(const uint8_t* p, uint32_t n) {
  std::string s;
  // Room for two digits and the terminating null that snprintf adds.
  char b[3];
  for (uint32_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
  }
  return s;
}

TEST(CryptContextTest, DigestsMatchTheirKnownAnswers) {
  struct Case {
    uint32_t alg;
    const char* data;
    const char* hex;
  };
  const Case cases[] = {
      {CALG_MD5, "", "d41d8cd98f00b204e9800998ecf8427e"},
      {CALG_MD5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {CALG_SHA1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {CALG_SHA_256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {CALG_SHA_384, "abc",
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
      {CALG_SHA_512, "abc",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4"
       "423643c"
       "e80e2a9ac94fa54ca49f"},
  };
  CCryptContext ctx(nullptr, PROV_RSA_AES);
  ASSERT_NE(ctx.Handle(), 0u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    uint8_t out[64];
    // Goes in as the room in the buffer and comes back as the digest's size, so it is set afresh
    // for each case. The 64 bytes just hold a SHA-512 digest.
    uint32_t n = sizeof out;
    ASSERT_EQ(ctx.Hash(c.alg, 0, c.data, static_cast<uint32_t>(std::string(c.data).size()), out, &n), 1);
    // Compares the length as well as the bytes: an MD5 digest must return n as 16 to give 32
    // digits.
    EXPECT_EQ(Hex(out, n), c.hex);
  }
}

TEST(CryptContextTest, AShortBufferAnUnknownAlgorithmAKeyOrNoContextFailWithoutWriting) {
  CCryptContext ctx(nullptr, PROV_RSA_FULL);
  ASSERT_NE(ctx.Handle(), 0u);
  uint8_t out[32];
  // A known filler makes a stray write visible, even one made before the call reports failure.
  std::fill(std::begin(out), std::end(out), 0xEE);
  uint32_t n = 31;  // one byte short of SHA-256
  EXPECT_EQ(ctx.Hash(CALG_SHA_256, 0, "abc", 3, out, &n), 0);
  EXPECT_EQ(n, 31u);
  for (uint8_t b : out) EXPECT_EQ(b, 0xEE);
  // Full room again, so the next refusals come from the algorithm and the key argument and not
  // from the buffer size.
  n = sizeof out;
  EXPECT_EQ(ctx.Hash(0x1234, 0, "abc", 3, out, &n), 0);
  EXPECT_EQ(ctx.Hash(CALG_SHA_256, 1, "abc", 3, out, &n), 0) << "there are no keys";
  CCryptContext none;
  EXPECT_EQ(none.Handle(), 0u);
  EXPECT_EQ(none.Hash(CALG_SHA_256, 0, "abc", 3, out, &n), 0);
  for (uint8_t b : out) EXPECT_EQ(b, 0xEE);
  // Exactly the hash's size is enough, and the size comes back.
  n = 20;
  EXPECT_EQ(ctx.Hash(CALG_SHA1, 0, "abc", 3, out, &n), 1);
  EXPECT_EQ(n, 20u);
}

TEST(CryptContextTest, ProvidersAreListedAndAcquiredByNameAndType) {
  ASSERT_EQ(CryptProviders().size(), 1u);
  // Fields come back as one integer type; field 2 carries the address of the name, hence the cast.
  // Field 1 is the provider type, and a field or index out of range gives 0.
  const char* name = reinterpret_cast<const char*>(GetProviderInfo(0, 2));
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(std::string(name).rfind("OpenSSL", 0), 0u);
  EXPECT_EQ(GetProviderInfo(0, 1), PROV_RSA_AES);
  EXPECT_EQ(GetProviderInfo(0, 3), 0u);
  EXPECT_EQ(GetProviderInfo(1, 1), 0u) << "the index equal to the count";
  EXPECT_EQ(GetProviderInfo(1, 2), 0u);

  CCryptContext ctx;
  EXPECT_TRUE(ctx.Acquire(name, PROV_RSA_AES));
  EXPECT_FALSE(ctx.Acquire("No Such Provider", PROV_RSA_AES));
  // The context was holding a provider from the successful call before, so a failed Acquire also
  // gives up the earlier one.
  EXPECT_EQ(ctx.Handle(), 0u) << "a failed acquire holds nothing";
  EXPECT_FALSE(ctx.Acquire(nullptr, 999)) << "no provider of that type";
  // With no name the type alone decides. The same object can be acquired again after failures, and
  // this type is accepted although the list shows PROV_RSA_AES.
  EXPECT_TRUE(ctx.Acquire(nullptr, PROV_RSA_FULL));
}

// Without libcrypto on the machine a context is still acquired but every hash fails, and the
// log says which file is missing. In a process of its own, as the library is looked for once, on
// the first hash of the run.
TEST(CryptContextTest, WithoutTheDigestLibraryAHashFailsAndTheLogSaysWhy) {
  // The first pass starts a new process and judges its result; the checks below run in that
  // process, where no earlier test has loaded the library.
  if (!vgtest::FreshProcessRow()) {
    const vgtest::FreshProcessResult r = vgtest::RunInFreshProcess("no libcrypto");
    EXPECT_TRUE(r.passed) << r.output;
    return;
  }
  // Must stand before the first Hash, because the library is looked for once. The macro turns the
  // version into text, so a version of 3 gives "libcrypto.so.3".
  vgtest::MissingLibrary missing("libcrypto.so." OPENSSL_MSTR(OPENSSL_SHLIB_VERSION));
  CCryptContext ctx(nullptr, PROV_RSA_AES);
  EXPECT_NE(ctx.Handle(), 0u);
  uint8_t out[64];
  std::fill(std::begin(out), std::end(out), 0xEE);
  uint32_t n = sizeof out;
  EXPECT_EQ(ctx.Hash(CALG_SHA_256, 0, "abc", 3, out, &n), 0);
  // The size is left as it was too, so a caller can't take it for a digest's length.
  EXPECT_EQ(n, sizeof out);
  EXPECT_TRUE(std::all_of(std::begin(out), std::end(out), [](uint8_t b) { return b == 0xEE; })) << "out written";
  EXPECT_TRUE(missing.OneLineSaysItCannotBeLoaded());
}

}  // namespace
