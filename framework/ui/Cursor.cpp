#include "framework/ui/Cursor.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "framework/base/FilePath.h"
#include "framework/base/Log.h"
#include "framework/d3d/D3DApplication.h"
#include "platform/gfx/GfxBackend.h"
#include "platform/win/Win.h"

int g_CursorType = 4;
int g_CursorBuilt = 4;
D3DPlane* g_CursorSource = nullptr;
D3DPlane* g_HWCursorPlane = nullptr;
D3DTexture* g_SWCursor = nullptr;
int g_CursorTargetX = -1, g_CursorTargetY = -1;
double g_CursorPosX = -1.0, g_CursorPosY = -1.0;
const POINT g_CursorHotSpots[11] = {{0, 0},   {1, 1},   {12, 1},  {9, 1},   {16, 31}, {16, 31},
                                    {16, 31}, {16, 16}, {16, 16}, {16, 14}, {0, 0}};

namespace {

constexpr int kCell = 32;
constexpr int kCursorFileKind = 19;
CursorHost g_host;
bool g_missingLogged = false;  // "cursor.png" is tried every frame but reported once
// The file as it stood when its picture was refused: it is not read and decoded again each
// frame until it changes (its place, size or times).
struct SheetStamp {
  uint32_t fromPack = 0;
  std::string path;
  uint64_t size = 0, written = 0, created = 0;
  bool operator==(const SheetStamp&) const = default;
};
bool g_refusedValid = false;
SheetStamp g_refused;
std::set<int> g_missingCells;  // types whose cell the loaded image lacks, reported once each
uint64_t g_shownSerial = 0;    // the hardware cursor picture the window layer has
bool g_shown = false;
int g_builtCell = -1;  // the cell the built images show (a fallback for a type without one)
// Where SetCursorClientPos last put the pointer, as the window reads it back (a scaled
// picture rounds the point); invalid once the pointer was seen elsewhere after the put's own
// motion arrived.
bool g_putValid = false;
POINT g_putAt{0, 0};
bool g_putArrived = false;  // a look found the pointer at g_putAt since the put
// Earlier puts whose motion may still be on its way: the window reads motion that was queued
// before a warp after it, so a glide step's motion can arrive once the next step has been put.
constexpr size_t kEarlierPuts = 8;
std::vector<POINT> g_earlierPuts;
// Where the glide last found or put the pointer as the window reads it, for the tracked
// position it belongs to. A picture shown smaller than itself reads a put point back a pixel
// off, so the glide compares with this rather than with the tracked position.
POINT g_glideSeen{0, 0};
double g_glideSeenForX = -1.0, g_glideSeenForY = -1.0;

void GlideSaw(POINT seen) {
  g_glideSeen = seen;
  g_glideSeenForX = g_CursorPosX;
  g_glideSeenForY = g_CursorPosY;
}

// Where the pointer was before each warp of the running glide (its start, earlier steps). The
// window reads motion queued before a warp after it, so a look may find the pointer at one of
// these for a moment: that is no move of the player's.
constexpr size_t kGlidePast = 64;
std::vector<POINT> g_glidePast;

bool Same(POINT a, POINT b) { return a.x == b.x && a.y == b.y; }

bool AmongPoints(const std::vector<POINT>& points, POINT p) {
  return std::any_of(points.begin(), points.end(), [&p](POINT q) { return Same(p, q); });
}
// A full list lets its oldest point go.
void AddPoint(std::vector<POINT>* points, size_t limit, POINT p) {
  if (points->size() == limit) points->erase(points->begin());
  points->push_back(p);
}

// Where the pointer should be if only the glide moved it.
POINT GlideExpects() {
  if (g_glideSeenForX == g_CursorPosX && g_glideSeenForY == g_CursorPosY) return g_glideSeen;
  return POINT{static_cast<LONG>(g_CursorPosX), static_cast<LONG>(g_CursorPosY)};
}

int Setting(const int* value, int fallback) { return value ? *value : fallback; }
bool HardwareCursorOn() { return Setting(g_host.hwCursor, 1) != 0; }
HWND Window() { return g_host.window ? g_host.window() : nullptr; }

HRESULT Fail(const char* call, HRESULT hr) {
  LogPrintf("%s: %s", call, DXGetErrorName(hr));
  ReleaseCursor();
  return hr;
}

void Cancel() {
  g_CursorTargetX = -1;
  g_CursorTargetY = -1;
}

}  // namespace

void SetCursorHost(const CursorHost& host) { g_host = host; }

int GetCursorType() { return g_CursorType; }

int SetCursorType(int type) {
  if (type != 4) {
    g_CursorType = type;
    return type;
  }
  g_CursorBuilt = 4;
  return UpdateCursor() ? 1 : 0;
}

POINT GetCursorHotSpot(int type) { return type >= 0 && type < 11 ? g_CursorHotSpots[type] : POINT{0, 0}; }

bool UpdateCursor() {
  const int want = g_host.isDisguised && g_host.isDisguised() ? 0 : g_CursorType;
  if (g_CursorBuilt != 4 && g_CursorBuilt == want) return true;
  const D3DFORMAT format = HardwareCursorOn() ? D3DFMT_A8R8G8B8 : D3DFMT_A1R5G5B5;
  if (!g_pD3DApp || !g_pD3DApp->pDevice) return false;
  IDirect3DDevice9* device = g_pD3DApp->pDevice;
  if (!g_CursorSource) {
    const char* path = GetFilePath(kCursorFileKind, "cursor.png");
    // The file is tried each frame, quietly after the first time: one that is missing or
    // cannot be read (a folder of that name, no permission, a damaged pack entry) is read
    // here without the file layer's own line, and told once. What can be read goes to the
    // plane, whose refusal of a damaged picture is told once while the file stays the same.
    FileInfo info;
    SheetStamp stamp;
    const bool found = path && FindFile(path, &info, &stamp.fromPack);
    if (found) {
      stamp.path = info.path;
      stamp.size = info.size;
      stamp.written = info.lastWriteTime;
      stamp.created = info.creationTime;
      if (g_refusedValid && stamp == g_refused) return false;
    }
    std::string problem;
    uint32_t size = 0;
    void* bytes = path ? LoadFileQuietly(path, &size, &problem) : nullptr;
    if (bytes) FreeFileData(bytes);
    else if (!g_missingLogged && !problem.empty()) LogPrintf("%s", problem.c_str());
    if (!bytes ||
        FAILED(D3D_CreatePlaneFromFile(path, &g_CursorSource, FALSE, 0, 0, format, D3DPOOL_SYSTEMMEM))) {
      if (g_CursorSource) g_CursorSource->Release();
      g_CursorSource = nullptr;
      if (!g_missingLogged)
        LogPrintf("The cursor image \"cursor.png\" cannot be loaded; no cursor is shown.");
      g_missingLogged = true;
      // A picture that was read and refused stays refused while the file stays as it is.
      g_refusedValid = bytes && found;
      if (g_refusedValid) g_refused = std::move(stamp);
      return false;
    }
    g_missingLogged = false;
    g_refusedValid = false;
  }
  // A type whose cell the image does not hold shows cell 4 instead (cell 0 when the image has
  // no fifth cell either). Copying the missing cell would fail, release everything and load the
  // file again on every frame.
  int shown = want;
  D3DSURFACE_DESC desc{};
  if (SUCCEEDED(g_CursorSource->pSurface->GetDesc(&desc))) {
    auto holds = [&](int t) {
      return t >= 0 && static_cast<int64_t>(kCell) * (t + 1) <= desc.Width && desc.Height >= kCell;
    };
    if (!holds(want)) {
      shown = holds(4) ? 4 : 0;
      const bool first = g_missingCells.insert(want).second;
      if (!holds(shown)) {
        if (first)
          LogPrintf("The cursor image \"cursor.png\" has no cell for cursor type %d; no cursor is shown.",
                    want);
        // Nothing was built from this image: every build from it would have found no cell.
        g_CursorBuilt = want;
        return false;
      }
      if (first)
        LogPrintf("The cursor image \"cursor.png\" has no cell for cursor type %d; cell %d is shown.", want,
                  shown);
    }
  }
  const RECT cell{kCell * shown, 0, kCell * shown + kCell, kCell};
  const POINT hot = GetCursorHotSpot(shown);

  if (!g_HWCursorPlane) {
    HRESULT hr = D3D_CreatePlaneWithSurface(kCell, kCell, &g_HWCursorPlane, format, D3DPOOL_DEFAULT);
    if (FAILED(hr)) return SUCCEEDED(Fail("D3D_CreatePlaneWithSurface", hr));
    g_HWCursorPlane->SetName("HW Cursor");
  }
  HRESULT hr = device->UpdateSurface(g_CursorSource->pSurface, &cell, g_HWCursorPlane->pSurface, nullptr);
  if (FAILED(hr)) return SUCCEEDED(Fail("IDirect3DDevice9::UpdateSurface", hr));
  hr = device->SetCursorProperties(static_cast<UINT>(hot.x), static_cast<UINT>(hot.y),
                                   g_HWCursorPlane->pSurface);
  if (FAILED(hr)) return SUCCEEDED(Fail("IDirect3DDevice9::SetCursorProperties", hr));

  if (!g_SWCursor) {
    hr = D3D_CreateTexture(&g_SWCursor, kCell, kCell, 0, format, 0);
    if (FAILED(hr)) return SUCCEEDED(Fail("D3D_CreateTexture", hr));
    g_SWCursor->SetName("SW Cursor");
  }
  IDirect3DSurface9* level = nullptr;
  hr = g_SWCursor->pTexture->GetSurfaceLevel(0, &level);
  if (FAILED(hr)) return SUCCEEDED(Fail("IDirect3DTexture9::GetSurfaceLevel", hr));
  hr = device->UpdateSurface(g_CursorSource->pSurface, &cell, level, nullptr);
  level->Release();
  if (FAILED(hr)) return SUCCEEDED(Fail("IDirect3DDevice9::UpdateSurface", hr));
  g_CursorBuilt = want;
  g_builtCell = shown;
  return true;
}

void DrawSoftwareCursor(int x, int y) {
  if (!g_SWCursor) return;
  // The hot spot of the cell shown: a fallback cell keeps its own.
  const POINT hot = GetCursorHotSpot(g_builtCell >= 0 ? g_builtCell : g_CursorType);
  g_SWCursor->DrawAt(x - hot.x, y - hot.y, nullptr, 0xFFFFFFFFu);
}

void ReleaseCursor() {
  if (g_SWCursor) g_SWCursor->Release();
  if (g_HWCursorPlane) g_HWCursorPlane->Release();
  if (g_CursorSource) g_CursorSource->Release();
  g_SWCursor = nullptr;
  g_HWCursorPlane = nullptr;
  g_CursorSource = nullptr;
  g_CursorType = 4;
  g_CursorBuilt = 4;
  g_builtCell = -1;
  g_missingCells.clear();
  g_refusedValid = false;
}

void SetCursorAutoMoveTarget(int x, int y) {
  // A glide starts from wherever the pointer is then: a move the last frame did not see yet
  // (the window reports the pointer a moment late) is no move during the glide.
  if (x >= 0 && g_CursorTargetX < 0) g_CursorPosX = g_CursorPosY = -1.0;
  g_CursorTargetX = x;
  g_CursorTargetY = y;
}

int GetCursorAutoMove() { return Setting(g_host.autoMove, 1); }

bool IsCursorAutoMovePending() { return GetCursorAutoMove() && g_CursorTargetX >= 0; }

void SetCursorClientPos(int x, int y) {
  HWND hwnd = Window();
  if (g_putValid && !g_putArrived) AddPoint(&g_earlierPuts, kEarlierPuts, g_putAt);
  g_putValid = false;
  g_putArrived = false;
  if (!hwnd || !SetClientCursorPos(hwnd, POINT{x, y})) {
    g_earlierPuts.clear();
    SetCursorPos(x, y);
    return;
  }
  g_putValid = GetClientCursorPos(hwnd, &g_putAt) != FALSE;
  if (!g_putValid) g_earlierPuts.clear();
}

bool PointerRestsWhereGamePutIt() {
  if (!g_putValid) return false;
  POINT p{0, 0};
  HWND hwnd = Window();
  if (!hwnd || !GetClientCursorPos(hwnd, &p)) {
    g_putValid = false;
    g_earlierPuts.clear();
    return false;
  }
  if (Same(p, g_putAt)) {
    // Motion arrives in order: whatever came before this put has been read.
    g_putArrived = true;
    g_earlierPuts.clear();
    return true;
  }
  if (!g_putArrived) {
    // Before the put's own motion, a look may find an earlier put (the game's own motion,
    // read late) or a motion of the player's from before the warp; neither ends the record.
    return AmongPoints(g_earlierPuts, p);
  }
  g_putValid = false;  // moved away after the warp arrived: the player points
  g_earlierPuts.clear();
  return false;
}

double CursorGlideStep(double pos, double target, int speed) {
  const double s = speed < 1 ? 1.0 : speed;
  const double left = target - pos;
  if (left == 0) return 0;
  // The extra (s - 1) / s of a pixel keeps the last steps from shrinking to nothing; it
  // goes the way of the move, and the step never passes the target.
  const double step = (left + (left > 0 ? s - 1.0 : 1.0 - s)) / s;
  return std::fabs(step) > std::fabs(left) ? left : step;
}

void UpdateCursorAutoMove(double) {
  // Positions are the game window's picture pixels (the back buffer's, also in full screen).
  POINT p{0, 0};
  HWND hwnd = Window();
  if (!hwnd || !GetClientCursorPos(hwnd, &p)) GetCursorPos(&p);
  if (!GetCursorAutoMove() || g_CursorTargetX < 0) {
    g_CursorPosX = p.x;
    g_CursorPosY = p.y;
    GlideSaw(p);
    g_glidePast.clear();
    return;
  }
  if (g_CursorPosX >= 0) {
    const POINT expected = GlideExpects();
    if (!Same(p, expected) && !AmongPoints(g_glidePast, p)) {
      Cancel();  // the player moved the mouse
      return;
    }
  }
  if (p.x == g_CursorTargetX && p.y == g_CursorTargetY) {
    Cancel();
    return;
  }
  if (g_CursorPosX < 0) {
    g_CursorPosX = p.x;
    g_CursorPosY = p.y;
  }
  const POINT before = GlideExpects();
  const int speed = Setting(g_host.speed, 4);
  const double stepX = CursorGlideStep(g_CursorPosX, g_CursorTargetX, speed);
  const double stepY = CursorGlideStep(g_CursorPosY, g_CursorTargetY, speed);
  // A step too small to change the position (far from the origin) ends the glide on the target.
  const bool stuck = (stepX != 0 && g_CursorPosX + stepX == g_CursorPosX) ||
                     (stepY != 0 && g_CursorPosY + stepY == g_CursorPosY);
  if (stuck) {
    g_CursorPosX = g_CursorTargetX;
    g_CursorPosY = g_CursorTargetY;
  } else {
    g_CursorPosX += stepX;
    g_CursorPosY += stepY;
  }
  AddPoint(&g_glidePast, kGlidePast, before);
  SetCursorClientPos(static_cast<int>(g_CursorPosX), static_cast<int>(g_CursorPosY));
  if (g_putValid) GlideSaw(g_putAt);
  if (stuck || (static_cast<LONG>(stepX) == 0 && static_cast<LONG>(stepY) == 0)) Cancel();
}

void SyncHardwareCursor() {
  gfx::CursorShape shape;
  // The device keeps the last picture it was given; without a built image there is none.
  const bool have =
      g_HWCursorPlane && g_pD3DApp && g_pD3DApp->pDevice && gfx::GetCursorShape(g_pD3DApp->pDevice, &shape);
  const bool show = have && HardwareCursorOn() && shape.visible && shape.width > 0 && shape.height > 0 &&
                    shape.argb.size() >= static_cast<size_t>(shape.width) * shape.height;
  if (show == g_shown && (!show || shape.serial == g_shownSerial)) return;
  g_shown = show;
  g_shownSerial = show ? shape.serial : 0;
  if (show)
    win::SetCursorImage(shape.argb.data(), static_cast<int>(shape.width), static_cast<int>(shape.height),
                        static_cast<int>(shape.hotX), static_cast<int>(shape.hotY));
  else win::SetCursorImage(nullptr, 0, 0, 0, 0);
}
