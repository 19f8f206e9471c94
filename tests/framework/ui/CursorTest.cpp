// The mouse cursor on the recording device: cells and hot spots, the rebuild marker, the
// disguise, the hand-off to the window layer, and the glide of the automatic move.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "framework/base/FilePath.h"
#include "framework/base/Log.h"
#include "framework/d3d/D3DFixture.h"
#include "framework/ui/Cursor.h"
#include "platform/win/Headless.h"
#include "platform/win/Win.h"

// The heap in use, as the sanitizer counts it (the test build runs under AddressSanitizer).
extern "C" __attribute__((weak)) size_t __sanitizer_get_current_allocated_bytes();

namespace {

bool g_disguised = false;
int g_autoMove = 1, g_speed = 4, g_hwCursor = 1;

class CursorTest : public D3DFixture {
 protected:
  void SetUp() override {
    D3DFixture::SetUp();
    win::headless::Install();
    SetUpDevice(gfx::Backend::Recording);
    g_disguised = false;
    g_autoMove = 1;
    g_speed = 4;
    g_hwCursor = 1;
    SetCursorHost(CursorHost{&g_hwCursor, &g_autoMove, &g_speed, nullptr, [] { return g_disguised; }});
    ReleaseCursor();
    SetCursorAutoMoveTarget(-1, -1);
    g_CursorPosX = g_CursorPosY = -1.0;
  }
  void TearDown() override {
    SetPackFileSource(nullptr);
    ReleaseCursor();
    SetCursorHost(CursorHost{});
    D3DFixture::TearDown();
  }
  // cursor.png with four cells: cell t is filled with the colour 0xFF000000 + t + 1.
  void WriteCursorSheet() {
    const std::string png =
        WritePng("cursor.png", 128, 32, [](UINT x, UINT) { return 0xFF000001u + x / 32; });
    std::filesystem::create_directories(dir / "bin/bmp");
    std::filesystem::copy_file(png, dir / "bin/bmp/cursor.png",
                               std::filesystem::copy_options::overwrite_existing);
  }
  gfx::CursorShape Shape() {
    gfx::CursorShape s;
    gfx::GetCursorShape(Dev(), &s);
    return s;
  }
  // Runs glide frames with the pointer where the glide left it; returns the x positions.
  std::vector<double> Glide(int frames) {
    std::vector<double> xs;
    for (int i = 0; i < frames; ++i) {
      UpdateCursorAutoMove(0.0);
      xs.push_back(g_CursorPosX);
    }
    return xs;
  }
};

TEST_F(CursorTest, BuildsTheRequestedCellWithItsHotSpot) {
  WriteCursorSheet();
  EXPECT_EQ(SetCursorType(2), 2);
  ASSERT_TRUE(UpdateCursor());
  EXPECT_EQ(g_CursorBuilt, 2);
  const gfx::CursorShape s = Shape();
  EXPECT_EQ(s.hotX, 12u);
  EXPECT_EQ(s.hotY, 1u);
  ASSERT_EQ(s.argb.size(), 32u * 32u);
  EXPECT_EQ(s.argb[0], 0xFF000003u) << "cell 2";
  ASSERT_NE(g_SWCursor, nullptr);
  char name[64];
  EXPECT_STREQ(g_SWCursor->GetName(name), "SW Cursor");
  EXPECT_STREQ(g_HWCursorPlane->GetName(name), "HW Cursor");
  const uint64_t serial = s.serial;
  EXPECT_TRUE(UpdateCursor());
  EXPECT_EQ(Shape().serial, serial) << "nothing rebuilt while the type stays";
}

TEST_F(CursorTest, RebuildMarkerDisguiseAndRelease) {
  WriteCursorSheet();
  SetCursorType(1);
  ASSERT_TRUE(UpdateCursor());
  const uint64_t serial = Shape().serial;
  EXPECT_EQ(SetCursorType(4), 1) << "rebuilt at once";
  EXPECT_NE(Shape().serial, serial);
  EXPECT_EQ(GetCursorType(), 1) << "the requested type stays";
  g_disguised = true;
  ASSERT_TRUE(UpdateCursor());
  EXPECT_EQ(g_CursorBuilt, 0);
  EXPECT_EQ(Shape().argb[0], 0xFF000001u);
  g_disguised = false;
  ASSERT_TRUE(UpdateCursor());
  EXPECT_EQ(g_CursorBuilt, 1);
  ReleaseCursor();
  EXPECT_EQ(GetCursorType(), 4);
  EXPECT_EQ(g_SWCursor, nullptr);
  EXPECT_EQ(g_CursorSource, nullptr);
}

TEST_F(CursorTest, MissingSheetIsLoggedOnce) {
  SetCursorType(0);
  EXPECT_FALSE(UpdateCursor());
  EXPECT_NE(Debug().find("The cursor image \"cursor.png\" cannot be loaded; no cursor is shown.\r\n"),
            std::string::npos);
  Debug().clear();
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(UpdateCursor());
  EXPECT_EQ(Debug(), "") << "the first frame's lines are not repeated";
  EXPECT_EQ(g_SWCursor, nullptr);
  WriteCursorSheet();
  EXPECT_TRUE(UpdateCursor()) << "the file is tried again";
}

// A damaged sheet's refusal is told once while the file stays as it is, and once more when
// it changes.
TEST_F(CursorTest, ADamagedSheetIsToldOnceWhileItStaysAsItIs) {
  const gfx::LogFunction before = gfx::SetLogFunction(+[](const char* line) { LogPrintf("%s", line); });
  struct Restore {
    gfx::LogFunction fn;
    ~Restore() { gfx::SetLogFunction(fn); }
  } restore{before};
  WriteCursorSheet();
  const std::string whole = vgtest::ReadFile(dir / "bin/bmp/cursor.png");
  // An 8 x 2 run-length BMP whose stream stops in its first row: the picture layer's own
  // refusal comes before the plane's.
  std::string cutBmp(54 + 8, '\0');
  const auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) cutBmp[at + i] = static_cast<char>(v >> (8 * i));
  };
  cutBmp[0] = 'B', cutBmp[1] = 'M';
  put32(10, 54 + 8), put32(14, 40), put32(18, 8), put32(22, 2), put32(26, 1 | 8 << 16), put32(30, 1);
  put32(46, 2);
  cutBmp += std::string("\x04\x01", 2);
  struct Damaged {
    const char* name;
    std::string first, changed;  // the file, then the same file changed
    const char* pictureLine;     // the end of the picture layer's line, which names the file
  };
  const Damaged cases[] = {
      {"PNG cut short", whole.substr(0, whole.size() / 2), whole.substr(0, whole.size() / 3), nullptr},
      {"run-length BMP cut short", cutBmp, cutBmp + std::string("\x02\x01", 2),
       "cursor.png\": the run-length pixels end before the picture does."},
  };
  for (const Damaged& c : cases) {
    ReleaseCursor();
    vgtest::WriteFile(dir / "bin/bmp/cursor.png", c.first);
    Debug().clear();
    SetCursorType(0);
    for (int frame = 0; frame < 100; ++frame) EXPECT_FALSE(UpdateCursor()) << c.name;
    const std::vector<std::string> told = Lines();
    EXPECT_GE(told.size(), 1u) << c.name;
    EXPECT_LE(told.size(), 4u) << c.name << ": " << Debug();
    EXPECT_TRUE(Logged("The cursor image \"cursor.png\" cannot be loaded; no cursor is shown.")) << c.name;
    if (c.pictureLine) EXPECT_NE(Debug().find(c.pictureLine), std::string::npos) << c.name << ": " << Debug();
    // Changed, but still damaged: told again, once.
    vgtest::WriteFile(dir / "bin/bmp/cursor.png", c.changed);
    Debug().clear();
    for (int frame = 0; frame < 100; ++frame) EXPECT_FALSE(UpdateCursor()) << c.name;
    EXPECT_GE(Lines().size(), 1u) << c.name;
    EXPECT_LE(Lines().size(), told.size()) << c.name << ": " << Debug();
    // Mended: loaded at the next frame.
    vgtest::WriteFile(dir / "bin/bmp/cursor.png", whole);
    EXPECT_TRUE(UpdateCursor()) << c.name;
  }
}

// A pack whose cursor.png holds what the test puts there, counting the reads.
struct CountingPack : PackFileSource {
  std::string sheet;
  int reads = 0;
  bool failing = false;  // every read fails, the entry listed as before
  bool Find(const char* path, FileInfo* info) override {
    const std::string p = path;
    if (p.size() < 10 || p.compare(p.size() - 10, 10, "cursor.png") != 0) return false;
    *info = FileInfo{};
    info->path = p;
    info->size = sheet.size();
    return true;
  }
  bool Read(const char*, void* buffer, uint32_t size, uint32_t* read) override {
    ++reads;
    if (failing) return false;
    *read = std::min<uint32_t>(size, static_cast<uint32_t>(sheet.size()));
    std::memcpy(buffer, sheet.data(), *read);
    return true;
  }
};

// A damaged sheet is refused once and not read or decoded again frame after frame, nor held:
// the heap stays where it was however long the frames run. Changed, it is read again.
TEST_F(CursorTest, ADamagedSheetIsNotReadAgainUntilItChanges) {
  CountingPack pack;
  pack.sheet = "BM" + std::string(1 << 20, '\x7f');  // a megabyte no decoder takes
  SetPackFileSource(&pack);
  SetCursorType(0);
  const bool counted = __sanitizer_get_current_allocated_bytes != nullptr;
  const size_t heapBefore = counted ? __sanitizer_get_current_allocated_bytes() : 0;
  for (int frame = 0; frame < 50; ++frame) EXPECT_FALSE(UpdateCursor());
  const int readsOnce = pack.reads;
  EXPECT_GE(readsOnce, 1);
  EXPECT_LE(readsOnce, 2) << "read once to be refused, not every frame";
  if (counted) {
    const size_t heapAfter = __sanitizer_get_current_allocated_bytes();
    EXPECT_LT(heapAfter, heapBefore + pack.sheet.size() / 2) << "the refused file is not kept";
  }
  pack.sheet += "changed";
  EXPECT_FALSE(UpdateCursor());
  EXPECT_GT(pack.reads, readsOnce) << "a changed file is read again";
  for (int frame = 0; frame < 10; ++frame) EXPECT_FALSE(UpdateCursor());
  EXPECT_LE(pack.reads, 2 * readsOnce);
  SetPackFileSource(nullptr);
  WriteCursorSheet();
  EXPECT_TRUE(UpdateCursor()) << "mended: loaded at the next frame";
}

// A pack that lists every cursor.png and can read none of them.
struct UnreadablePack : PackFileSource {
  bool Find(const char* path, FileInfo* info) override {
    const std::string p = path;
    if (p.size() < 10 || p.compare(p.size() - 10, 10, "cursor.png") != 0) return false;
    *info = FileInfo{};
    info->path = p;
    info->size = 100;
    return true;
  }
  bool Read(const char*, void*, uint32_t, uint32_t*) override { return false; }
};
UnreadablePack g_unreadablePack;

// A sheet that is there but cannot be read (a folder of its name, a file without read
// permission, a pack entry that cannot be read) is tried again every frame, as a missing one
// is, and told in a few lines, not one a frame; once readable it loads at the next frame.
TEST_F(CursorTest, AnUnreadableSheetTriedEveryFrameIsToldOnce) {
  WriteCursorSheet();
  const std::filesystem::path sheet = dir / "bin/bmp/cursor.png";
  const std::string whole = vgtest::ReadFile(sheet);
  struct Case {
    const char* name;
    void (*make)(const std::filesystem::path&);
    const char* fileLine;  // part of the file layer's line
  };
  const Case cases[] = {
      {"a folder named cursor.png",
       [](const std::filesystem::path& p) {
         std::filesystem::remove(p);
         std::filesystem::create_directories(p / "inside");
       },
       "a folder stands where the file belongs"},
      {"no read permission",
       [](const std::filesystem::path& p) { std::filesystem::permissions(p, std::filesystem::perms::none); },
       "cannot open"},
      {"a pack entry that cannot be read",
       [](const std::filesystem::path& p) {
         std::filesystem::remove(p);
         SetPackFileSource(&g_unreadablePack);
       },
       "cannot read from the packs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReleaseCursor();
    std::filesystem::remove_all(sheet);
    vgtest::WriteFile(sheet, whole);
    c.make(sheet);
    if (std::string(c.name) == "no read permission" && ::access(sheet.c_str(), R_OK) == 0) {
      std::filesystem::permissions(sheet, std::filesystem::perms::owner_all);
      continue;  // a user that reads everything (root) reads it anyway
    }
    Debug().clear();
    SetCursorType(0);
    for (int frame = 0; frame < 100; ++frame) EXPECT_FALSE(UpdateCursor());
    EXPECT_GE(Lines().size(), 1u);
    EXPECT_LE(Lines().size(), 3u) << Debug();
    EXPECT_TRUE(Logged("The cursor image \"cursor.png\" cannot be loaded; no cursor is shown."));
    EXPECT_NE(Debug().find(c.fileLine), std::string::npos) << Debug();
    EXPECT_EQ(g_SWCursor, nullptr);
    SetPackFileSource(nullptr);
    if (std::filesystem::exists(sheet))
      std::filesystem::permissions(sheet, std::filesystem::perms::owner_all);
    std::filesystem::remove_all(sheet);
    vgtest::WriteFile(sheet, whole);
    EXPECT_TRUE(UpdateCursor()) << "mended: loaded at the next frame";
  }
  // Reads that fail while the entry stays the same, name, size and time (a disk's hiccup): the
  // failure is no refusal of the picture, so the same entry loads once it reads.
  CountingPack pack;
  pack.sheet = whole;
  pack.failing = true;
  std::filesystem::remove_all(sheet);
  SetPackFileSource(&pack);
  ReleaseCursor();
  SetCursorType(0);
  for (int frame = 0; frame < 10; ++frame) EXPECT_FALSE(UpdateCursor());
  EXPECT_GE(pack.reads, 1);
  pack.failing = false;
  EXPECT_TRUE(UpdateCursor()) << "readable again: loaded at the next frame";
  SetPackFileSource(nullptr);
}

TEST_F(CursorTest, ATypeWithoutACellIsToldOnceAndShowsAFallbackCell) {
  WriteCursorSheet();  // four cells: neither 7 nor the rebuild cell 4 is there
  SetCursorType(0);
  ASSERT_TRUE(UpdateCursor());
  Debug().clear();
  SetCursorType(7);
  EXPECT_TRUE(UpdateCursor());
  const D3DPlane* source = g_CursorSource;
  const uint64_t serial = Shape().serial;
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(UpdateCursor());
  EXPECT_EQ(Debug(), "The cursor image \"cursor.png\" has no cell for cursor type 7; cell 0 is shown.\r\n");
  EXPECT_EQ(g_CursorSource, source) << "the file is not loaded again";
  EXPECT_EQ(Shape().serial, serial) << "nothing rebuilt while the type stays";
  EXPECT_EQ(Shape().argb[0], 0xFF000001u) << "cell 0";
  EXPECT_EQ(GetCursorType(), 7);
  // A type the image holds is built as ever.
  SetCursorType(3);
  ASSERT_TRUE(UpdateCursor());
  EXPECT_EQ(Shape().argb[0], 0xFF000004u);
}

TEST_F(CursorTest, HardwareCursorIsHandedToTheWindowLayerWhileShown) {
  WriteCursorSheet();
  SetCursorType(3);
  ASSERT_TRUE(UpdateCursor());
  SyncHardwareCursor();
  EXPECT_TRUE(win::headless::GetCursorImage().argb.empty()) << "hidden until the device shows it";
  Dev()->ShowCursor(TRUE);
  SyncHardwareCursor();
  const win::headless::CursorImage img = win::headless::GetCursorImage();
  EXPECT_EQ(img.width, 32);
  EXPECT_EQ(img.hotX, 9);
  ASSERT_FALSE(img.argb.empty());
  EXPECT_EQ(img.argb[0], 0xFF000004u);
  g_hwCursor = 0;
  SyncHardwareCursor();
  EXPECT_TRUE(win::headless::GetCursorImage().argb.empty()) << "the software cursor draws instead";
}

TEST_F(CursorTest, GlideStepsTowardsTheTargetInBothDirections) {
  const double right[] = {25.75, 19.3125, 14.484375};
  double pos = 0.0;
  for (double want : right) {
    const double step = CursorGlideStep(pos, 100.0, 4);
    EXPECT_NEAR(step, want, 1e-9);
    pos += step;
  }
  pos = 100.0;
  for (double want : right) {
    const double step = CursorGlideStep(pos, 0.0, 4);
    EXPECT_NEAR(step, -want, 1e-9);
    pos += step;
  }
  EXPECT_EQ(CursorGlideStep(50.0, 50.5, 4), 0.5) << "never past the target";
  EXPECT_EQ(CursorGlideStep(50.0, 50.0, 4), 0.0);
  EXPECT_EQ(CursorGlideStep(0.0, 100.0, 1), 100.0) << "speed 1 jumps";
  EXPECT_EQ(CursorGlideStep(0.0, 100.0, 0), 100.0) << "speed 0 counts as 1";
}

TEST_F(CursorTest, AutoMoveGlidesOntoTheTargetAndStops) {
  for (int dir : {1, -1}) {
    const int start = 500, target = start + dir * 100;
    win::headless::SetCursorPos(start, 300);
    UpdateCursorAutoMove(0.0);  // tracks the pointer while there is no target
    SetCursorAutoMoveTarget(target, 300);
    const std::vector<double> xs = Glide(3);
    EXPECT_NEAR(xs[0], start + dir * 25.75, 1e-9);
    EXPECT_NEAR(xs[1], start + dir * (25.75 + 19.3125), 1e-9);
    EXPECT_NEAR(xs[2], start + dir * (25.75 + 19.3125 + 14.484375), 1e-9);
    POINT p;
    GetCursorPos(&p);
    EXPECT_EQ(p.x, static_cast<LONG>(xs[2]));
    EXPECT_EQ(p.y, 300) << "no drift on the axis already on target";
    Glide(40);
    GetCursorPos(&p);
    EXPECT_EQ(p.x, target) << dir;
    EXPECT_FALSE(IsCursorAutoMovePending());
  }
}

TEST_F(CursorTest, PlayerMovingTheMouseCancelsTheGlide) {
  win::headless::SetCursorPos(0, 0);
  UpdateCursorAutoMove(0.0);
  SetCursorAutoMoveTarget(200, 100);
  Glide(1);
  ASSERT_TRUE(IsCursorAutoMovePending());
  win::headless::SetCursorPos(5, 5);
  Glide(1);
  EXPECT_FALSE(IsCursorAutoMovePending());
  POINT p;
  GetCursorPos(&p);
  EXPECT_EQ(p.x, 5) << "the pointer stays where the player put it";
  g_autoMove = 0;
  SetCursorAutoMoveTarget(200, 100);
  EXPECT_FALSE(IsCursorAutoMovePending()) << "automatic moves are off";
}

TEST_F(CursorTest, AGlideStartsFromWhereverThePointerIsWhenItsTargetIsSet) {
  // The last frame saw the pointer at (0, 0); it was moved on before the target was set.
  win::headless::SetCursorPos(0, 0);
  UpdateCursorAutoMove(0.0);
  win::headless::SetCursorPos(400, 300);
  SetCursorAutoMoveTarget(200, 100);
  Glide(1);
  EXPECT_TRUE(IsCursorAutoMovePending()) << "a move before the glide does not stop it";
  EXPECT_NEAR(g_CursorPosX, 400 - 50.75, 1e-9) << "the first step starts from there";
  Glide(40);
  POINT p;
  GetCursorPos(&p);
  EXPECT_EQ(p.x, 200);
  EXPECT_EQ(p.y, 100);
}

TEST_F(CursorTest, MotionFromBeforeAWarpReadLateDoesNotStopTheGlide) {
  // The window reads motion queued before a warp after it: for a moment the pointer is seen
  // where the glide started, or at an earlier step.
  win::headless::SetCursorPos(0, 0);
  UpdateCursorAutoMove(0.0);
  SetCursorAutoMoveTarget(200, 100);
  Glide(2);
  const POINT firstStep{50, 25};  // (200 + 3) / 4 and (100 + 3) / 4, truncated
  for (const POINT stale : {POINT{0, 0}, firstStep}) {
    win::headless::SetCursorPos(stale.x, stale.y);
    Glide(1);
    EXPECT_TRUE(IsCursorAutoMovePending()) << stale.x << "," << stale.y;
  }
  Glide(40);
  POINT p;
  GetCursorPos(&p);
  EXPECT_EQ(p.x, 200);
  EXPECT_EQ(p.y, 100);
  // A move of the player's anywhere else still stops it.
  SetCursorAutoMoveTarget(0, 0);
  Glide(1);
  win::headless::SetCursorPos(150, 90);
  Glide(1);
  EXPECT_FALSE(IsCursorAutoMovePending());
}

TEST_F(CursorTest, WithTheHardwareCursorOffTheSoftwareTextureHoldsTheCellIn16Bits) {
  // Cell t is red t x 64 (t x 8 in five bits), so a wrong cell shows in the 16-bit texel.
  const std::string png =
      WritePng("cursor.png", 128, 32, [](UINT x, UINT) { return 0xFF000000u | ((x / 32 * 64) << 16); });
  std::filesystem::create_directories(dir / "bin/bmp");
  std::filesystem::copy_file(png, dir / "bin/bmp/cursor.png",
                             std::filesystem::copy_options::overwrite_existing);
  g_hwCursor = 0;
  SetCursorType(3);
  ASSERT_TRUE(UpdateCursor());
  ASSERT_NE(g_SWCursor, nullptr);
  D3DSURFACE_DESC desc{};
  ASSERT_EQ(g_SWCursor->pTexture->GetLevelDesc(0, &desc), S_OK);
  EXPECT_EQ(desc.Format, D3DFMT_A1R5G5B5);
  EXPECT_EQ(desc.Width, 32u);
  EXPECT_EQ(desc.Height, 32u);
  // The texture lives in the default pool: its texels are read through a copy.
  IDirect3DSurface9* level = nullptr;
  IDirect3DSurface9* copy = nullptr;
  ASSERT_EQ(g_SWCursor->pTexture->GetSurfaceLevel(0, &level), S_OK);
  ASSERT_EQ(Dev()->CreateOffscreenPlainSurface(32, 32, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr),
            S_OK);
  ASSERT_EQ(D3DXLoadSurfaceFromSurface(copy, nullptr, nullptr, level, nullptr, nullptr, 1 /* no filter */, 0),
            S_OK);
  level->Release();
  D3DLOCKED_RECT lr{};
  ASSERT_EQ(copy->LockRect(&lr, nullptr, D3DLOCK_READONLY), S_OK);
  const uint32_t first = static_cast<const uint32_t*>(lr.pBits)[0];
  const uint32_t last =
      reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(lr.pBits) + 31 * lr.Pitch)[31];
  copy->UnlockRect();
  copy->Release();
  // Red 192 keeps five bits in the texture: within a few steps of 192 when read back (cell 2
  // would be near 128).
  EXPECT_EQ(first >> 24, 0xFFu) << "opaque";
  EXPECT_NEAR(static_cast<int>((first >> 16) & 0xFF), 192, 10) << "cell 3";
  EXPECT_EQ(first & 0xFFFFu, 0u);
  EXPECT_EQ(last, first);
}

}  // namespace
