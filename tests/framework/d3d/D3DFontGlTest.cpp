// Text drawn on the OpenGL device (EGL surfaceless) and read back: glyph pixels land inside
// the box the font measures, in the colours the tags ask for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/d3d/D3DFixture.h"
#include "framework/d3d/D3DFont.h"
#include "platform/gfx/GfxTestUtil.h"
#include "platform/text/Cp932.h"

namespace {

using namespace std::string_literals;

const std::string kGothic = text::Utf8ToCp932("ＭＳ ゴシック");
const std::string kPMincho = text::Utf8ToCp932("ＭＳ Ｐ明朝");
const std::string kKan = "\x8A\xBF"s, kJi = "\x8E\x9A"s;  // "漢", "字"

LOGFONTA Key(int height, int weight = FW_NORMAL, uint8_t charSet = SHIFTJIS_CHARSET,
             const std::string& face = kGothic, uint8_t quality = ANTIALIASED_QUALITY) {
  return text::MakeLogFont(face.c_str(), height, weight, charSet, quality);
}


class FontGlTest : public D3DFixture {
 protected:
  // The device is made in this size and pixels are indexed by it. The longest line below, 12 wide
  // characters of 24 and 11 narrow ones of 12, takes 420 pixels from x = 11 and so ends at 431,
  // inside the 480.
  static constexpr int kWidth = 480, kHeight = 160;
  void SetUp() override {
    D3DFixture::SetUp();
    SetUpDevice(gfx::Backend::OpenGL, kWidth, kHeight);
    dev_ = Dev();
    // What the callers set before drawing text.
    dev_->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    dev_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    dev_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    dev_->SetRenderState(D3DRS_ZENABLE, FALSE);
    // Point sampling copies texels unblended, so a glyph's edge does not mix with texels around
    // it. The exact colour counts in the last test depend on that.
    dev_->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    dev_->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
  }
  void TearDown() override {
    // Fonts own textures of the device, so they go before the base class releases the application.
    // This also frees a font that a test still holds.
    D3D_ReleaseAllFonts();
    D3DFixture::TearDown();
  }

  std::vector<uint32_t> DrawAndRead(D3DFont* font, int x, int y, const std::string& s) {
    // The target starts black, so any pixel with colour was drawn by the text.
    dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    dev_->BeginScene();
    EXPECT_EQ(font->Draw(x, y, s.c_str(), nullptr, true), S_OK);
    dev_->EndScene();
    return gfxtest::ReadBackBuffer(dev_);
  }

  struct Lit {
    int inside = 0, outside = 0;
  };
  static Lit Count(const std::vector<uint32_t>& px, RECT box) {
    Lit lit;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        // Alpha is masked off because the clear itself sets it to FF. The box excludes its right
        // and bottom edges, so a box from 11 to 11 + cx covers exactly cx columns.
        if ((px[static_cast<size_t>(y) * kWidth + x] & 0x00FFFFFF) == 0) continue;
        const bool in = x >= box.left && x < box.right && y >= box.top && y < box.bottom;
        (in ? lit.inside : lit.outside)++;
      }
    return lit;
  }

  IDirect3DDevice9* dev_ = nullptr;
};

TEST_F(FontGlTest, AJapaneseLineDrawsInsideItsMeasuredBoxOnly) {
  struct Case {
    const char* name;
    LOGFONTA key;
    uint32_t flags;
    std::string text;
  };
  // In CP932 the second byte of both ソ and 表 is 5C, the code of a backslash. If the walk took it
  // for an escape, the measure or the drawing would go wrong, above all where 表 ends the text.
  const std::string line = text::Utf8ToCp932("日本語の表示テスト：ソ表");
  const Case cases[] = {
      {"gothic", Key(24), 0, line},
      {"gothic bold", Key(24, FW_BOLD), 0, line},
      {"mincho without atlas", Key(20, FW_NORMAL, SHIFTJIS_CHARSET, kPMincho), 1, line + "Abc"},
      {"mixed with ASCII through the atlas", Key(24), 0, "Ver.1 " + line + " (OK)"},
      {"two lines", Key(22), 0, line + "\r\n" + text::Utf8ToCp932("二行目")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    D3DFont* font = nullptr;
    ASSERT_EQ(D3D_CreateFont(&font, &c.key, 256, c.flags), S_OK);
    const int x = 11, y = 17;
    const SIZE e = font->GetTextExtent(c.text.c_str());
    ASSERT_GT(e.cx, 0);
    const auto px = DrawAndRead(font, x, y, c.text);
    ASSERT_EQ(px.size(), static_cast<size_t>(kWidth * kHeight));
    const Lit lit = Count(px, RECT{x, y, x + e.cx, y + e.cy});
    EXPECT_GT(lit.inside, e.cx * e.cy / 10);
    EXPECT_EQ(lit.outside, 0);
    font->Release();
  }
}

// A glyph new to a cache texture already on the GPU sends the GPU its own cell, not the whole
// cache level again.
TEST_F(FontGlTest, ANewGlyphUploadsOnlyItsCell) {
  const LOGFONTA key = Key(24);
  D3DFont* font = nullptr;
  ASSERT_EQ(D3D_CreateFont(&font, &key, 256, 0), S_OK);
  // This first draw fills a cell and brings the cache texture to the GPU, so the cases below count
  // only what they add. Their order matters too: the first repeats this glyph, the second adds
  // one.
  DrawAndRead(font, 11, 17, kKan);
  const struct Case {
    const char* name;
    std::string text;
    // A 24 x 24 cell is 576 texels, within the 1024 allowed, while the whole 256 x 256 level would
    // be 65536.
    uint64_t most;  // texels uploaded at the most
  } cases[] = {
      {"a glyph drawn before", kKan, 0},
      {"one new glyph", kKan + kJi, 32 * 32},
  };
  for (const Case& c : cases) {
    // The counter keeps running, so only the difference across the draw is compared.
    const uint64_t before = gfx::GetFrameCounts().uploadedTexels;
    const SIZE e = font->GetTextExtent(c.text.c_str());
    const auto px = DrawAndRead(font, 11, 17, c.text);
    EXPECT_LE(gfx::GetFrameCounts().uploadedTexels - before, c.most) << c.name;
    EXPECT_EQ(Count(px, RECT{11, 17, 11 + e.cx, 17 + e.cy}).outside, 0) << c.name;
    // With two glyphs the right half of the box is exactly the second cell, so ink there must come
    // from the new glyph.
    EXPECT_GT(Count(px, RECT{11 + e.cx / 2, 17, 11 + e.cx, 17 + e.cy}).inside, 0) << c.name << ": its last glyph shows";
  }
  font->Release();
}

TEST_F(FontGlTest, ColourTagsTintTheGlyphsAndMonoQualityDrawsWholePixels) {
  LOGFONTA key = Key(24, FW_NORMAL, SHIFTJIS_CHARSET, kGothic, NONANTIALIASED_QUALITY);
  D3DFont* font = nullptr;
  ASSERT_EQ(D3D_CreateFont(&font, &key, 256, 0), S_OK);
  // Red 漢 on the first line, blue 字 on the second, then the empty tag restores the font's own
  // white for the A. The extent is that of the second line, 24 + 12 = 36 wide.
  const std::string s = "[FF0000]" + kKan + "\n[0000FF]" + kJi + "[]A";
  const SIZE e = font->GetTextExtent(s.c_str());
  // Entry 0 is the space, whose box height is the distance between lines.
  const int lineH = font->glyphRects[0].bottom - font->glyphRects[0].top;
  const auto px = DrawAndRead(font, 0, 0, s);
  int red = 0, blue = 0, white = 0, other = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const uint32_t p = px[static_cast<size_t>(y) * kWidth + x] & 0x00FFFFFF;
      if (p == 0) continue;
      EXPECT_LT(x, e.cx);
      EXPECT_LT(y, e.cy);
      // A pixel counts only if it has the pure colour in the right place: red on the first line,
      // blue in the first cell of the second, white after it. A blended edge or a misplaced tint
      // falls into other.
      if (p == 0xFF0000 && y < lineH) ++red;
      else if (p == 0x0000FF && y >= lineH && x < font->cellWidth) ++blue;
      else if (p == 0xFFFFFF && y >= lineH && x >= font->cellWidth) ++white;
      else ++other;
    }
  EXPECT_GT(red, 20);
  EXPECT_GT(blue, 20);
  EXPECT_GT(white, 10);
  EXPECT_EQ(other, 0);  // no partial coverage, no colour where it does not belong
}

}  // namespace
