// Replays the corpus of good and hostile picture and effect files through the same entry
// points the fuzzers use, so that every build runs them. ok-* files must load, bad-* files
// must be refused; none may read past its bytes, crash, hang, leak or take a bomb's memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/gfx/D3DX.h"
#include "platform/gfx/GfxFuzzEntry.h"
#include "platform/gfx/GfxInternal.h"
#include "platform/gfx/XFileFuzzEntry.h"
#include "support/HeapPeak.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

const fs::path kCorpus = fs::path(vgtest::FixturePath("gfx/corpus"));

// The bytes in a heap block of exactly their size, so that the sanitizer sees any read past it.
std::vector<uint8_t> Exact(const std::string& bytes) { return std::vector<uint8_t>(bytes.begin(), bytes.end()); }
std::vector<uint8_t> Seed(const char* kind, const char* name) {
  return Exact(vgtest::ReadFile((kCorpus / kind / name).string()));
}

// The size a compressed .x file states it unpacks to (header included), or 0.
size_t UnpackedXFileSize(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < 20 || (std::memcmp(&bytes[8], "tzip", 4) != 0 && std::memcmp(&bytes[8], "bzip", 4) != 0))
    return 0;
  uint32_t total;
  std::memcpy(&total, &bytes[16], 4);
  return total;
}

void Replay(const char* kind, int (*entry)(const uint8_t*, size_t), size_t atLeast,
            size_t (*unpacked)(const std::vector<uint8_t>&) = nullptr) {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(kCorpus / kind))
    if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  ASSERT_GE(files.size(), atLeast) << kind;
  for (const fs::path& f : files) {
    const std::string name = f.filename().string();
    const bool ok = name.rfind("ok-", 0) == 0;
    ASSERT_TRUE(ok || name.rfind("bad-", 0) == 0) << name;
    const std::vector<uint8_t> bytes = Exact(vgtest::ReadFile(f.string()));
    const bool counted = vgtest::HeapPeak::Available();
    vgtest::HeapPeak::Reset();
    EXPECT_EQ(entry(bytes.data(), bytes.size()), ok ? 1 : 0) << kind << "/" << name;
    // A few kilobytes may unpack to much more: what they hold must not cost hundreds of
    // megabytes before it is refused. One that unpacks to tens of megabytes may take five
    // times those: the unpacked bytes, what their values stand for (a number of two characters
    // becomes four bytes) and the room a list takes while it grows by doubling; never a
    // multiple of that for the way it is read.
    if (counted) {
      const int64_t bound = std::max(int64_t{64} << 20, 5 * (int64_t)(unpacked ? unpacked(bytes) : 0));
      EXPECT_LT(vgtest::HeapPeak::Peak(), bound) << kind << "/" << name;
    }
  }
}

TEST(GfxFuzzReplay, ImageCorpusIsDecodedOrRefusedCleanly) { Replay("image", GfxFuzzImage, 20); }

TEST(GfxFuzzReplay, EffectCorpusIsCompiledOrRefusedCleanly) { Replay("effect", GfxFuzzEffect, 10); }

TEST(GfxFuzzReplay, XFileCorpusIsLoadedOrRefusedCleanly) {
  Replay("xfile", GfxFuzzXFile, 20, UnpackedXFileSize);
}

// Every prefix of a good binary and compressed file is refused or loaded, never read past.
TEST(GfxFuzzReplay, EveryPrefixOfAGoodXFileIsSafe) {
  for (const char* name : {"ok-binary32.x", "ok-compressed.x", "ok-text.x"}) {
    const std::vector<uint8_t> good = Seed("xfile", name);
    ASSERT_FALSE(good.empty()) << name;
    for (size_t n = 0; n < good.size(); ++n) {
      const std::vector<uint8_t> prefix(good.begin(), good.begin() + (long)n);
      GfxFuzzXFile(prefix.data(), prefix.size());
    }
    EXPECT_EQ(GfxFuzzXFile(good.data(), good.size()), 1) << name;
  }
}

// For BMP and TGA the info query reads all that the decoder checks: over the whole corpus,
// good and hostile, what one refuses the other refuses, and what both accept has one size and
// format.
TEST(GfxFuzzReplay, InfoAndDecodeAgreeOnEveryBmpAndTga) {
  size_t seen = 0;
  for (const auto& e : fs::directory_iterator(kCorpus / "image")) {
    const std::string ext = e.path().extension().string();
    if (ext != ".bmp" && ext != ".tga") continue;
    ++seen;
    const std::string name = e.path().filename().string();
    const std::vector<uint8_t> b = Exact(vgtest::ReadFile(e.path().string()));
    D3DXIMAGE_INFO info{};
    const bool known = SUCCEEDED(D3DXGetImageInfoFromFileInMemory(b.data(), (UINT)b.size(), &info));
    gfx::DecodedImage d;
    const bool decoded = gfx::DecodeImage(b.data(), (UINT)b.size(), &d, false);
    EXPECT_EQ(known, decoded) << name;
    EXPECT_EQ(decoded, name.rfind("ok-", 0) == 0) << name;
    if (known && decoded) {
      EXPECT_EQ(info.Width, d.width) << name;
      EXPECT_EQ(info.Height, d.height) << name;
      EXPECT_EQ(info.Format, d.format) << name;
    }
  }
  EXPECT_GE(seen, 30u);
}

// The hand-made seeds are real pictures: sizes, the first pixel (a top-down BMP's first stored
// row is its top), the flat JPEG blocks decode to mid-grey, and a palettised pixel naming a
// colour past its palette shows colour 0. A word after the three masks of plain bit fields is
// no alpha mask, a channel wider than eight bits keeps its top eight, and alpha 0 everywhere
// under an alpha mask shows opaque.
TEST(GfxFuzzReplay, SeedsDecodeToTheirPictures) {
  struct Case {
    const char* name;
    UINT width, height;
    uint32_t firstPixel;
  };
  const Case cases[] = {
      {"ok-gray.jpg", 8, 8, 0xFF808080u},
      {"ok-colour.jpg", 16, 8, 0xFF808080u},
      {"ok-gray.png", 3, 1, 0xFF000000u},
      {"ok-24.bmp", 3, 2, 0xFF804600u},
      {"ok-24.tga", 2, 2, 0xFF302010u},
      {"ok-rle.tga", 2, 2, 0xFF030201u},
      {"ok-palette.png", 2, 1, 0x80FF0000u},
      {"ok-32-top-down.bmp", 1, 2, 0x04030201u},
      {"ok-bitfields.bmp", 1, 1, 0xFF102030u},
      {"ok-rle8.bmp", 2, 2, 0xFFFF0000u},
      {"ok-rle4.bmp", 5, 3, 0xFF302010u},
      {"ok-8-past-palette.bmp", 4, 1, 0xFFFF0000u},
      {"ok-4-past-palette.bmp", 3, 2, 0xFF302010u},
      {"ok-1-one-colour.bmp", 9, 1, 0xFF302010u},
      {"ok-8-top-down.bmp", 2, 2, 0xFFFF0000u},
      {"ok-8-core-header.bmp", 2, 1, 0xFF0000FFu},
      {"ok-24-colour-table.bmp", 2, 2, 0xFF302010u},
      {"ok-32-gap-after-v5.bmp", 1, 2, 0x80060504u},
      {"ok-32-four-masks.bmp", 1, 1, 0xFF102030u},
      {"ok-16-565.bmp", 3, 1, 0xFF0000FFu},
      {"ok-32-2-10-10-10.bmp", 1, 1, 0xAAFC483Fu},
      {"ok-32-v5-alpha-zero.bmp", 1, 1, 0xFF030201u},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> b = Seed("image", c.name);
    gfx::DecodedImage d;
    ASSERT_TRUE(gfx::DecodeImage(b.data(), static_cast<UINT>(b.size()), &d, false)) << c.name;
    EXPECT_EQ(d.width, c.width) << c.name;
    EXPECT_EQ(d.height, c.height) << c.name;
    ASSERT_FALSE(d.argb.empty()) << c.name;
    EXPECT_EQ(d.argb[0], c.firstPixel) << c.name << std::hex << " " << d.argb[0];
  }
}

// Uncompressed pictures cut anywhere short of their pixels are refused; cuts of the others may
// decode or not but stay within their bytes. A few bytes claiming the largest picture are
// refused before any decoding, so replaying them is quick.
TEST(GfxFuzzReplay, EveryCutOfAGoodPictureIsSafe) {
  for (const char* name : {"ok-24.bmp", "ok-32-top-down.bmp", "ok-bitfields.bmp", "ok-24.tga", "ok-gray.tga",
                           "ok-8-past-palette.bmp", "ok-4-past-palette.bmp", "ok-8-core-header.bmp",
                           "ok-24-colour-table.bmp", "ok-32-gap-after-v5.bmp", "ok-32-four-masks.bmp",
                           "ok-16-565.bmp", "ok-32-2-10-10-10.bmp", "ok-32-v5-alpha-zero.bmp"}) {
    const std::vector<uint8_t> good = Seed("image", name);
    for (size_t n = 0; n < good.size(); ++n) {
      std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<long>(n));
      EXPECT_EQ(GfxFuzzImage(cut.data(), cut.size()), 0) << name << " cut to " << n;
    }
  }
  for (const char* name :
       {"ok-rgba.png", "ok-palette.png", "ok-colour.jpg", "ok-rle.tga", "ok-rle8.bmp", "ok-rle4.bmp"}) {
    const std::vector<uint8_t> good = Seed("image", name);
    for (size_t n = 0; n < good.size(); ++n) {
      std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<long>(n));
      GfxFuzzImage(cut.data(), cut.size());
    }
  }
}

// Effect files built to stress the parser's loops: deep glsl nesting, long names, many
// declarations and states. Each compiles or is refused with a message, in bounded time.
TEST(GfxFuzzReplay, LargeAndDeepEffectsAreHandled) {
  struct Case {
    const char* what;
    std::string text;
    int expected;
  };
  std::string deep = "technique t { pass p { PixelShader = glsl { ";
  deep += std::string(20000, '{') + std::string(20000, '}') + " }; } }";
  std::string many;
  for (int i = 0; i < 2000; ++i) many += "float p" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
  many += "technique t { pass p { } }";
  std::string states = "technique t { pass p {";
  for (int i = 0; i < 5000; ++i) states += " AlphaRef = " + std::to_string(i % 256) + ";";
  states += " } }";
  std::string passes = "technique t {";
  for (int i = 0; i < 500; ++i) passes += " pass p" + std::to_string(i) + " { ZEnable = TRUE; }";
  passes += " }";
  const Case cases[] = {
      {"deep glsl", deep, 1},
      {"unbalanced glsl", "technique t { pass p { PixelShader = glsl { " + std::string(20000, '{') + " }; } }", 0},
      {"long name", "technique " + std::string(60000, 'n') + " { pass p { } }", 1},
      {"many parameters", many, 1},
      {"many states", states, 1},
      {"many passes", passes, 1},
      {"only comments", std::string(3000, '/') + "\n/**/", 0},
      {"lone signs", std::string(5000, '-'), 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(GfxFuzzEffect(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size()), c.expected) << c.what;
}

}  // namespace
