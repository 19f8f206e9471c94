// The software cursor drawn on OpenGL (EGL surfaceless) and read back: a type without a cell
// shows the fallback cell at that cell's hot spot, and an image without any cell shows no
// cursor at all, neither drawn nor handed to the window layer.
#include <gtest/gtest.h>

#include <filesystem>

#include "framework/d3d/D3DFixture.h"
#include "framework/ui/Cursor.h"
#include "platform/gfx/GfxTestUtil.h"
#include "platform/win/Headless.h"

namespace {

constexpr UINT kW = 128, kH = 96;
int g_hwCursor = 0;

class CursorGl : public D3DFixture {
 protected:
  void SetUp() override {
    D3DFixture::SetUp();
    win::headless::Install();
    SetUpDevice(gfx::Backend::OpenGL, kW, kH);
    g_hwCursor = 0;
    SetCursorHost(CursorHost{&g_hwCursor, nullptr, nullptr, nullptr, nullptr});
    ReleaseCursor();
  }
  void TearDown() override {
    ReleaseCursor();
    SetCursorHost(CursorHost{});
    D3DFixture::TearDown();
  }
  void Sheet(UINT w, UINT h, uint32_t (*texel)(UINT, UINT)) {
    const std::string png = WritePng("cursor.png", w, h, texel);
    std::filesystem::create_directories(dir / "bin/bmp");
    std::filesystem::copy_file(png, dir / "bin/bmp/cursor.png",
                               std::filesystem::copy_options::overwrite_existing);
  }
  // The frame's last step: the software cursor with its hot spot at (x, y) over black.
  std::vector<uint32_t> DrawCursorAt(int x, int y) {
    Dev()->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
    Dev()->BeginScene();
    DrawSoftwareCursor(x, y);
    Dev()->EndScene();
    return gfxtest::ReadBackBuffer(Dev());
  }
  static uint32_t At(const std::vector<uint32_t>& px, int x, int y) {
    return px[static_cast<size_t>(y) * kW + x] & 0xFFFFFFu;
  }
};

// Five cells: cell 4 green, the others red.
uint32_t FiveCells(UINT x, UINT) { return x / 32 == 4 ? 0xFF00FF00u : 0xFFFF0000u; }

TEST_F(CursorGl, ATypeWithoutACellShowsTheFallbackCellAtThatCellsHotSpot) {
  Sheet(160, 32, &FiveCells);
  SetCursorType(7);  // hot spot (16, 16); cell 4, which is shown, has (16, 31)
  ASSERT_TRUE(UpdateCursor());
  const std::vector<uint32_t> px = DrawCursorAt(60, 60);
  // The cell covers (44, 29) to (76, 61): its hot spot pixel is the pointer's.
  EXPECT_EQ(At(px, 44, 29), 0x00FF00u) << "the cell's top left";
  EXPECT_EQ(At(px, 60, 60), 0x00FF00u) << "the hot spot";
  EXPECT_EQ(At(px, 60, 61), 0u) << "nothing below the cell's last row";
  EXPECT_EQ(At(px, 60, 28), 0u) << "nothing above its first row";
}

TEST_F(CursorGl, WithoutACellToShowNoCursorIsShownWhateverWasBuiltBefore) {
  struct Case {
    const char* name;
    bool sheet;  // a sheet without one whole cell, else none at all
    const char* line;
  };
  const Case cases[] = {
      {"a sheet smaller than a cell", true,
       "The cursor image \"cursor.png\" has no cell for cursor type 7; no cursor is shown."},
      {"no sheet", false, "The cursor image \"cursor.png\" cannot be loaded; no cursor is shown."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int hw : {0, 1}) {
      g_hwCursor = hw;
      ReleaseCursor();
      Sheet(160, 32, &FiveCells);
      SetCursorType(4);
      ASSERT_TRUE(UpdateCursor());
      Dev()->ShowCursor(TRUE);
      SyncHardwareCursor();
      ASSERT_EQ(win::headless::GetCursorImage().argb.empty(), hw == 0);
      ASSERT_EQ(At(DrawCursorAt(60, 60), 60, 60), 0x00FF00u);
      // The device fails and everything is released; the next frame finds another image.
      ReleaseCursor();
      std::filesystem::remove(dir / "bin/bmp/cursor.png");
      if (c.sheet) Sheet(16, 16, &FiveCells);
      Debug().clear();
      SetCursorType(7);
      EXPECT_FALSE(UpdateCursor());
      EXPECT_TRUE(Logged(c.line)) << Debug();
      SyncHardwareCursor();
      EXPECT_TRUE(win::headless::GetCursorImage().argb.empty()) << "no hardware cursor, hw " << hw;
      const std::vector<uint32_t> px = DrawCursorAt(60, 60);
      EXPECT_EQ(std::count(px.begin(), px.end(), px[0]), static_cast<long>(px.size())) << "nothing drawn";
      EXPECT_EQ(At(px, 60, 60), 0u);
    }
  }
}

}  // namespace
