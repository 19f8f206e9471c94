/*
 * Exercises compression at three levels: whole blocks with a 12-byte header, a stream object fed
 * in pieces, and files saved as blocks. The helpers build good blocks, patch their header fields
 * and unpack them again, so each test can spoil one thing at a time. Failure has a common shape
 * here: a null result and, where a size is passed in, a reported size of zero. Buffers from the
 * block calls are released with free, those from the file loader with FreeFileData.
 */
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "BaseFixture.h"
#include "framework/base/PackBuilder.h"
#include "framework/base/ZStream.h"

namespace {

// Compresses into an owned string and frees the returned buffer. An empty string means failure and
// cannot be mistaken for a block, since even empty input yields a header.
std::string Block(const std::string& data, int level = -1) {
  uint32_t size = 0;
  void* b = ZCompress(level, data.data(), uint32_t(data.size()), &size);
  if (!b) return {};
  std::string s(static_cast<char*>(b), size);
  std::free(b);
  return s;
}

// Unpacks through ZDecompress with a new buffer; nullopt-like flag on failure.
bool Unpack(const std::string& block, std::string* out, uint32_t* reported = nullptr) {
  // An arbitrary non-zero start, so a size of 0 after a failure must have been written by
  // ZDecompress.
  uint32_t n = 12345;
  // With a null buffer ZDecompress allocates the result itself, and the caller frees it.
  void* p = ZDecompress(block.data(), uint32_t(block.size()), nullptr, &n);
  if (reported) *reported = n;
  if (!p) return false;
  out->assign(static_cast<char*>(p), n);
  std::free(p);
  return true;
}

// Overwrites four bytes, low byte first, in place; the string must already reach at + 4.
void PutLe32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = char(v >> (8 * i));
}

// The fixed seed gives the same bytes on each run, so a failure can be repeated.
std::string Noise(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = char(rng());
  return s;
}

}  // namespace

TEST(ZStreamTest, BlocksRoundTripAndCarryTheirHeader) {
  const std::string cases[] = {"", "x", std::string(100000, 'a'), Noise(70000, 1),
                               "text with some repetition, text with some repetition"};
  for (const std::string& data : cases) {
    const std::string b = Block(data);
    ASSERT_GE(b.size(), 12u);
    EXPECT_EQ(b.substr(0, 2), "ZF");
    // The header is the two magic bytes, a 16-bit version, the unpacked size at offset 4 and the
    // packed size at offset 8. The packed size leaves out the header itself, hence the + 12 below.
    EXPECT_EQ(uint8_t(b[2]) | uint8_t(b[3]) << 8, 1);
    uint32_t unpacked, packed;
    std::memcpy(&unpacked, b.data() + 4, 4);
    std::memcpy(&packed, b.data() + 8, 4);
    EXPECT_EQ(unpacked, data.size());
    EXPECT_EQ(packed + 12, b.size());
    std::string back;
    ASSERT_TRUE(Unpack(b, &back)) << data.size();
    EXPECT_EQ(back, data);
  }
  // Empty input: the header and the smallest raw deflate stream (an empty final block).
  const std::string empty = Block("");
  EXPECT_EQ(empty.substr(12), PakRawDeflate("", 6));
}

TEST(ZStreamTest, CompressCapacityFollowsTheFormulaAndNeverOverflows) {
  // Both values fit size + size / 1000 + 12: 1000 + 1 + 12 = 1013, and 0 leaves just the 12.
  EXPECT_EQ(ZCompressCapacity(1000), 1013u);
  EXPECT_EQ(ZCompressCapacity(0), 12u);
  // Incompressible input at every level, including stored blocks at level 0.
  for (int level : {0, 1, 6, 9}) {
    // Noise does not shrink, so the packed form comes out slightly larger than the input and puts
    // the capacity to the test. Length and seed vary with the level.
    const std::string data = Noise(200000 + level, level);
    std::string back;
    ASSERT_TRUE(Unpack(Block(data, level), &back)) << level;
    EXPECT_EQ(back, data);
  }
}

TEST(ZStreamTest, CallerBufferMustHoldTheWholeResult) {
  const std::string data(5000, 'q');
  const std::string b = Block(data);
  const struct {
    uint32_t capacity;
    bool accepted;
  } cases[] = {{4999, false}, {5000, true}, {6000, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.capacity);
    std::string buf(c.capacity, '\0');
    // Capacity on the way in, bytes written on the way out. One byte too few is refused outright
    // with 0 and no partial result, while 6000 is accepted and comes back as 5000.
    uint32_t cap = c.capacity;
    const void* got = ZDecompress(b.data(), uint32_t(b.size()), buf.data(), &cap);
    EXPECT_EQ(got, c.accepted ? buf.data() : nullptr);
    EXPECT_EQ(cap, c.accepted ? 5000u : 0u);
    if (got) {
      EXPECT_EQ(buf.substr(0, 5000), data);
    }
  }
  std::string buf(6000, '\0');
  // A buffer without a capacity is refused, as nothing tells how much it can hold.
  EXPECT_EQ(ZDecompress(b.data(), uint32_t(b.size()), buf.data(), nullptr), nullptr);
}

// A changed magic and version do not stop the unpacking; the sizes and the stream decide.
TEST(ZStreamTest, MagicAndVersionAreNotTested) {
  std::string b = Block("payload");
  b[0] = 'X';
  b[1] = 'Y';
  b[2] = 7;
  std::string back;
  ASSERT_TRUE(Unpack(b, &back));
  EXPECT_EQ(back, "payload");
}

TEST(ZStreamTest, DamagedOrLyingBlocksFailCleanly) {
  const std::string data = Noise(3000, 7) + std::string(3000, 'r');
  const std::string good = Block(data);
  struct Case {
    const char* what;
    std::string block;
  };
  std::vector<Case> cases;
  cases.push_back({"shorter than a header", good.substr(0, 11)});
  cases.push_back({"stream cut short", good.substr(0, good.size() - 10)});
  {
    std::string b = good;
    // good.size() includes the 12 header bytes, so this claims 12 bytes more than follow the
    // header.
    PutLe32(b, 8, uint32_t(good.size()));  // packed size past the end
    cases.push_back({"packed size past the end", b});
  }
  {
    std::string b = good;
    PutLe32(b, 4, uint32_t(data.size() + 1));
    cases.push_back({"unpacked size larger than the stream", b});
  }
  {
    std::string b = good;
    PutLe32(b, 4, uint32_t(data.size() - 1));
    cases.push_back({"unpacked size smaller than the stream", b});
  }
  {
    std::string b = good;
    // Deflate expands by roughly 1032 to 1 at most, so a stream of a few thousand bytes cannot
    // reach almost 4 GB.
    PutLe32(b, 4, 0xFFFFFFF0u);
    cases.push_back({"unpacked size far beyond any deflate ratio", b});
  }
  {
    std::string b = good;
    // Starts 8 bytes into the stream, after the 12-byte header, so both sizes stay true and only
    // the packed data is wrong.
    for (size_t i = 20; i < 60; ++i) b[i] = char(b[i] ^ 0x5A);
    cases.push_back({"damaged stream", b});
  }
  for (const Case& c : cases) {
    std::string back;
    uint32_t reported = 1;
    EXPECT_FALSE(Unpack(c.block, &back, &reported)) << c.what;
    EXPECT_EQ(reported, 0u) << c.what;
  }
  EXPECT_EQ(ZDecompress(nullptr, 100, nullptr, nullptr), nullptr);
}

TEST(ZStreamTest, UninitialisedStreamRefusesWork) {
  CZStream z;
  char buf[4];
  EXPECT_EQ(z.Write("abc", 3), -1);
  EXPECT_STREQ(z.Stream().msg, "Call deflate/inflate first.");
  // A second object, because the first already carries the message and would hide a Read that sets
  // none.
  CZStream z2;
  EXPECT_EQ(z2.Read(buf, sizeof buf), uint32_t(-1));
  EXPECT_STREQ(z2.Stream().msg, "Call deflate/inflate first.");
}

TEST(ZStreamTest, StreamedWriteAndReadThroughASmallOutputBuffer) {
  // The pack reader's pattern: write chunks; when Write reports a full buffer, or after the
  // last chunk with Z_FINISH, Read until nothing comes.
  const std::string data = Noise(40000, 3) + std::string(90000, 'z') + Noise(40000, 4);
  const std::string packed = PakRawDeflate(data);
  for (uint32_t outSize : {64u, 1000u, 65536u}) {
    // Braces reject narrowing, so the unsigned size needs the explicit cast.
    CZStream z{int(outSize)};
    // Negative window bits select raw deflate, without a zlib header or checksum.
    ASSERT_EQ(z.InitInflate(-15), Z_OK);
    std::string back;
    // 777 divides none of the output sizes evenly, so reads end at odd places in the stream's
    // buffer; against the 64-byte buffer each read asks for more than it can hold.
    char buf[777];
    for (size_t pos = 0; pos < packed.size(); pos += 4096) {
      const uint32_t n = uint32_t(std::min<size_t>(4096, packed.size() - pos));
      int r = z.Write(packed.data() + pos, n);
      // Z_BUF_ERROR is a normal outcome here: the output is full and has to be read before more
      // goes in.
      ASSERT_TRUE(r == Z_OK || r == Z_BUF_ERROR || r == Z_STREAM_END) << r;
      uint32_t got;
      while ((got = z.Read(buf, sizeof buf)) > 0) back.append(buf, got);
    }
    uint32_t produced = 0;
    z.Process(Z_FINISH, &produced);
    uint32_t got;
    while ((got = z.Read(buf, sizeof buf)) > 0) back.append(buf, got);
    EXPECT_EQ(back.size(), data.size()) << outSize;
    EXPECT_TRUE(back == data) << outSize;
    // No input may be left waiting once all output has been read.
    EXPECT_EQ(z.SavedInput(), 0u);
  }
}

TEST(ZStreamTest, StreamedDeflateMatchesOneCallInflate) {
  const std::string data = Noise(10000, 9) + std::string(50000, 'k');
  CZStream z(512);
  // Level 6, raw deflate with a 32 KB window, memory level 8 and the default strategy.
  ASSERT_EQ(z.InitDeflate(6, -15, 8, 0), Z_OK);
  std::string packed;
  char buf[300];
  for (size_t pos = 0; pos < data.size(); pos += 1500) {
    z.Write(data.data() + pos, uint32_t(std::min<size_t>(1500, data.size() - pos)));
    uint32_t got;
    while ((got = z.Read(buf, sizeof buf)) > 0) packed.append(buf, got);
  }
  z.Process(Z_FINISH, nullptr);
  uint32_t got;
  while ((got = z.Read(buf, sizeof buf)) > 0) packed.append(buf, got);
  // Wrap into a block by hand and unpack it in one call.
  std::string b = "ZF";
  // The explicit length keeps the zero byte, which would otherwise end the literal.
  b += std::string("\x01\x00", 2);
  b += std::string(8, '\0');
  PutLe32(b, 4, uint32_t(data.size()));
  PutLe32(b, 8, uint32_t(packed.size()));
  b += packed;
  std::string back;
  ASSERT_TRUE(Unpack(b, &back));
  EXPECT_TRUE(back == data);
}

using ZFileTest = BaseFixture;

TEST_F(ZFileTest, SaveAndLoadThroughBlocks) {
  const std::string data = "save data " + std::string(1000, 's');
  const char* path = GetFilePath(6, 7);
  // Level -5 lies outside zlib's range of -1 to 9, yet the save must succeed and read back
  // unchanged.
  ASSERT_TRUE(SaveFileZ(path, data.data(), uint32_t(data.size()), -5));
  // On disk it is one block.
  const std::string disk = vgtest::ReadFile(DocFolder() + "/save/save007.dat");
  ASSERT_GE(disk.size(), 12u);
  EXPECT_EQ(disk.substr(0, 2), "ZF");
  uint32_t size = 0;
  void* back = LoadFileZ(path, &size);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(std::string(static_cast<char*>(back), size), data);
  FreeFileData(back);
}

TEST_F(ZFileTest, ShortMissingOrDamagedFilesFail) {
  uint32_t size = 99;
  EXPECT_EQ(LoadFileZ(GetFilePath(6, 1), &size), nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_NE(Debug().find("File not found."), std::string::npos);

  // Eleven bytes, one short of a header.
  ASSERT_TRUE(SaveFile(GetFilePath(6, 2), "ZF\x01\x00\x00\x00\x00\x00\x00\x00\x00", 11));
  EXPECT_EQ(LoadFileZ(GetFilePath(6, 2), &size), nullptr);

  std::string b = Block("abcdef");
  // The header still promises the full packed size, so the last byte is missing.
  b.resize(b.size() - 1);
  ASSERT_TRUE(SaveFile(GetFilePath(6, 3), b.data(), uint32_t(b.size())));
  EXPECT_EQ(LoadFileZ(GetFilePath(6, 3), &size), nullptr);
  EXPECT_EQ(size, 0u);
}

TEST_F(ZFileTest, AHostileHeaderIsNotGivenTheMemoryItAsksFor) {
  // A save of 1.1 MB of noise claiming 1 GB + 1 unpacked: inside the deflate ratio, beyond
  // any buffer we make.
  const std::string noise(1100000, '\xFF');
  std::string b = "ZF" + std::string("\x01\x00", 2) + std::string(8, '\0');
  PutLe32(b, 4, Z_MAX_UNPACKED_ALLOCATION + 1);
  PutLe32(b, 8, uint32_t(noise.size()));
  b += noise;
  ASSERT_TRUE(SaveFile(GetFilePath(6, 4), b.data(), uint32_t(b.size())));
  uint32_t size = 99;
  const std::optional<size_t> largest = vgtest::LargestAllocationDuring([&] {
    EXPECT_EQ(LoadFileZ(GetFilePath(6, 4), &size), nullptr);
  });
  EXPECT_EQ(size, 0u);
  // The skip leaves the test here, so the checks of the result above still run in every build.
  if (!largest) GTEST_SKIP() << "only a sanitizer build can see the allocations";
  EXPECT_LT(*largest, size_t(Z_MAX_UNPACKED_ALLOCATION));
}
