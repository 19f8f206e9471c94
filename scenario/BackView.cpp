/*
 * Shows the backlog of past messages over the screen, lets the user scroll it and replays voices.
 * BackViewInput turns mouse, wheel, keys and pad into one code per call; MoveUp and MoveDown turn
 * that into a new position (the record in the first row), a new selected row, or the opening or
 * closing of the view. ScrollBackView then maps rows to records and places the scroll bar. Closing
 * only marks the view inactive: DrawBackView goes on drawing it until its fade ends and then
 * destroys it, so an existing view_ need not be an open one.
 */
#include "scenario/BackView.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "app/Process.h"
#include "app/ScenarioServices.h"
#include "app/StartupSettings.h"
#include "framework/base/FilePath.h"
#include "framework/d3d/D3DApplication.h"
#include "framework/d3d/D3DFont.h"
#include "framework/d3d/D3DPlane.h"
#include "framework/d3d/D3DTexture.h"
#include "framework/input/DIApplication.h"
#include "framework/movie/DSMovie9.h"
#include "framework/ui/Cursor.h"
#include "framework/ui/FrameWindow.h"
#include "framework/ui/Sprite.h"
#include "menu/SystemMenu.h"
#include "platform/input/DInput.h"
#include "platform/text/Cp932.h"
#include "scenario/GlobalWords.h"
#include "scenario/LinkEntry.h"
#include "scenario/MessageLayout.h"
#include "scenario/MessageLog.h"
#include "scenario/MessagePages.h"
#include "scenario/MessageWindow.h"
#include "scenario/ScenarioInput.h"
#include "scenario/ScenarioState.h"
#include "scenario/SkipAuto.h"
#include "scenario/SystemSound.h"
#include "scenario/Voices.h"

// Fonts that FillBackView acquired for the records on show. The list holds a reference to each
// until ReleaseLogFonts.
std::vector<D3DFont*> g_LogFonts;
// How far text and shadow stand apart during a fade, in pixels. DrawBackView sets this and the
// alpha below for DrawShadowText, which is passed to LayoutLine as a plain function and has no
// parameter for them.
double g_BackTextShadow = 0;
int g_BackTextAlpha = 255;

namespace {

constexpr double kFadeSeconds = 0.2;
constexpr int kPictureKind = 19;
constexpr int kSpriteKind = 10;
// Width of the text column in units of FontC, used to centre it on the screen.
constexpr int kTextCells = 32;
constexpr int kScrollGrip = 426;  // how far beside the thumb a drag still follows the mouse
constexpr D3DCOLOR kNameColor = 0xFF7FF4FFu;
constexpr D3DCOLOR kShadowColor = 0x101010u;
constexpr D3DCOLOR kVoiceMarkColor = 0xFFFF00u;
constexpr D3DCOLOR kHighlightColor = 0x0000A0u;
constexpr const char* kVoiceMark = "\x81\xf4";  // "♪"

// What one call of BackViewInput asks for. kNone must stay 0, because the result of the key repeat
// is tested as a condition.
enum Code : uint16_t { kNone = 0, kUp, kDown, kPageUp, kPageDown, kOldest, kNewest, kClose };

// Lives outside the view, since it is also fed while no view exists: the same codes open one.
KeyRepeat g_repeat;
int g_voiceSpriteState = 0;  // 0 not looked for, 1 present, 2 missing

// The cell size that text positions are built on, a tenth above the font size and cut to whole
// pixels: 24 gives 26.
int FontC() { return static_cast<int>(1.1 * g_FontSize); }
// Zero without effects, which makes VisibleRatio jump straight to its end value.
double FadeSeconds() { return g_AdvEffectEnable ? kFadeSeconds : 0.0; }
int Clamp255(double v) { return std::clamp(static_cast<int>(v), 0, 255); }
D3DCOLOR WithAlpha(D3DCOLOR rgb, int alpha) {
  return static_cast<uint32_t>(std::clamp(alpha, 0, 255)) << 24 | (rgb & 0x00FFFFFFu);
}
// The right and bottom edges lie outside, so two rectangles that touch never both claim a pixel.
bool Inside(const RECT& r, int x, int y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

// Clears the caller's pointer as well, so a second release does nothing and the drawing code sees
// that it must build the plane anew.
void ReleasePlane(D3DPlane*& p) {
  if (p) p->Release();
  p = nullptr;
}

// The view keeps serials rather than pointers, so a sprite that has left the list is simply not
// found. Serial 0 means none.
ISprite* FindSprite(uint32_t serial) {
  if (!serial) return nullptr;
  for (ISprite* s : g_SpriteList)
    if (s->serial == serial) return s;
  return nullptr;
}

void DestroyRowSprite(uint32_t& serial) {
  if (ISprite* s = FindSprite(serial)) ISprite::Destroy(s);
  serial = 0;
}

// Looks for the file once and keeps the answer, a miss included, until ResetBackViewForTest.
bool VoiceSpriteExists() {
  if (g_voiceSpriteState == 0) {
    FileInfo info;
    uint32_t fromPack = 0;
    g_voiceSpriteState = FindFile(GetFilePath(kSpriteKind, "voice"), &info, &fromPack) ? 1 : 2;
  }
  return g_voiceSpriteState == 1;
}

// The visibility ratio: 0 invisible, 1 fully shown.
double VisibleRatio(const BackView& v) {
  // fadeTime runs down to 0 in both directions. With 0.05 of 0.2 seconds left, t is 0.25: an
  // opening view is 0.75 visible, a closing one 0.25.
  const double t = std::clamp(v.fadeTime / kFadeSeconds, 0.0, 1.0);
  return v.active ? 1.0 - t : t;
}

// A quad of one colour over a rectangle of the screen.
D3DPlane* MakeQuad(const char* name, const RECT& r, D3DCOLOR color) {
  const float x0 = static_cast<float>(r.left), y0 = static_cast<float>(r.top);
  const float x1 = static_cast<float>(r.right), y1 = static_cast<float>(r.bottom);
  const D3DPlaneVertex v[4] = {{x0, y0, 0, 1, color, 0, 0},
                               {x1, y0, 0, 1, color, 0, 0},
                               {x0, y1, 0, 1, color, 0, 0},
                               {x1, y1, 0, 1, color, 0, 0}};
  D3DPlane* plane = nullptr;
  // Even a plane that comes with a failure code is released, so the caller gets either null or a
  // plane it must release.
  if (FAILED(D3D_CreatePlaneFromVertices(v, 4, &plane, 0, D3DPOOL_SYSTEMMEM)) || !plane) {
    if (plane) plane->Release();
    return nullptr;
  }
  plane->SetName(name);
  return plane;
}

// A piece of "frame4" (src, picture pixels) as a plane at (x, y), scaled to the screen.
D3DPlane* MakePiece(D3DTexture* frame, const char* name, const RECT& src) {
  if (!frame || src.right <= src.left || src.bottom <= src.top) return nullptr;
  D3DPlane* plane = nullptr;
  if (FAILED(D3D_CreatePlaneFromTexture(frame, &plane, &src, 0, D3DPOOL_SYSTEMMEM)) || !plane) {
    if (plane) plane->Release();
    return nullptr;
  }
  plane->SetName(name);
  plane->scaleX = plane->scaleY = static_cast<float>(g_ScreenScale);
  // Point sampling blends no neighbouring texels, so the next cell of the picture does not show at
  // the piece's edge.
  plane->samplerFilter = D3DTEXF_POINT;
  return plane;
}

// Only the vertical scale is a parameter, because the thumb's middle piece stretches in height
// alone; the horizontal one stays as MakePiece set it.
void PlacePiece(D3DPlane* plane, int x, int y, float scaleY) {
  if (!plane) return;
  plane->posX = static_cast<float>(x);
  plane->posY = static_cast<float>(y);
  plane->scaleY = scaleY;
  plane->flags |= D3DPLANE_DIRTY_POSITION;
}

// Cells of "frame4" (a 2 x 2 grid), in picture pixels, and their size on the screen.
struct FrameGrid {
  int W = 0, H = 0;  // the picture
  int w = 0, h = 0;  // one cell on the screen
  RECT Cell(int column, int row, int border) const {
    // border trims all four sides: in a 64 x 64 picture, column 1, row 1 with border 1 gives 33,
    // 33, 63, 63.
    const int cw = W / 2, ch = H / 2;
    return RECT{column * cw + border, row * ch + border, (column + 1) * cw - border, (row + 1) * ch - border};
  }
};

FrameGrid Grid(const D3DTexture* frame) {
  FrameGrid g;
  if (!frame) return g;
  // The picture's own size counts, since the texture may be larger; the texture's size serves when
  // the picture's is 0. Without a frame the whole grid stays 0.
  g.W = static_cast<int>(frame->imageWidth ? frame->imageWidth : frame->texWidth);
  g.H = static_cast<int>(frame->imageHeight ? frame->imageHeight : frame->texHeight);
  g.w = static_cast<int>(g.W / 2 * g_ScreenScale);
  g.h = static_cast<int>(g.H / 2 * g_ScreenScale);
  return g;
}

void LoadFrame(BackView& v) {
  if (v.frameLooked) return;
  // Set before anything can fail, so a view looks for the picture once and a missing one is not
  // searched for at every layout.
  v.frameLooked = true;
  if (!g_pD3DApp || !g_pD3DApp->pDevice) return;
  const std::string path = GetFilePath(kPictureKind, "frame4");
  FileInfo info;
  uint32_t fromPack = 0;
  if (!FindFile(path.c_str(), &info, &fromPack)) return;
  D3DTexture* t = nullptr;
  if (FAILED(D3D_CreateTextureFromFile(path.c_str(), &t, 0, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED,
                                       D3DX_FILTER_NONE, 0)) ||
      !t) {
    if (t) t->Release();
    return;
  }
  // A picture too small for its grid is as good as none.
  if ((t->imageWidth ? t->imageWidth : t->texWidth) < 4 ||
      (t->imageHeight ? t->imageHeight : t->texHeight) < 4) {
    t->Release();
    return;
  }
  v.frame = t;
}

// Places a button from the lower row of the picture. Its plane is made when first shown and kept
// while hidden; shown alone decides whether it is drawn or can be hit.
void ShowButton(BackView& v, BackViewButton& b, bool show, const char* name, int column, int x, int y) {
  b.shown = show && v.frame;
  if (!b.shown) return;
  const FrameGrid g = Grid(v.frame);
  if (!b.plane) b.plane = MakePiece(v.frame, name, g.Cell(column, 1, 1));
  b.rect = RECT{x, y, x + g.w, y + g.h};
  PlacePiece(b.plane, x, y, static_cast<float>(g_ScreenScale));
}

// Draws the button as well as setting its alpha, and passes over a hidden one whose plane still
// exists.
void SetPlaneAlpha(BackViewButton& b, int alpha) {
  if (!b.shown || !b.plane) return;
  b.plane->color = WithAlpha(b.plane->color, alpha);
  b.plane->flags |= D3DPLANE_DIRTY_ALPHA;
  b.plane->Draw(true);
}

void DrawPiece(D3DPlane* p, int alpha) {
  if (!p) return;
  p->color = WithAlpha(p->color, alpha);
  p->flags |= D3DPLANE_DIRTY_ALPHA;
  p->Draw(true);
}

// The thumb's pieces for a thumb top at y: an end piece of a quarter cell above and below the
// middle piece, which stretches between them.
void PlaceThumb(BackView& v, int y) {
  ScrollBar& bar = v.scrollBar;
  const FrameGrid g = Grid(v.frame);
  const int x = g_VisualRect.right - g.w + 2;
  bar.thumb = RECT{x, y, x + g.w, y + g.h};
  const int end = g.h / 4;
  const int cellH = g.H / 2;
  const float scale = static_cast<float>(g_ScreenScale);
  // The middle piece is scaled from the space left between the ends, not by the screen scale, so
  // rounding leaves no gap. With cells of 32 rows at scale 1.5 the thumb is 48 high and each end
  // 12; the middle's 16 rows stretch to 24, a factor of 1.5.
  const float middleRows = static_cast<float>(std::max(1, cellH - 2 * (cellH / 4)));
  PlacePiece(bar.planes[0], x, y, scale);
  PlacePiece(bar.planes[1], x, y + end, static_cast<float>(std::max(0, g.h - 2 * end)) / middleRows);
  PlacePiece(bar.planes[2], x, y + g.h - end, scale);
}

// One of the thumb's three planes: top and bottom are a quarter of the upper-right cell, the
// middle piece the rows between.
D3DPlane* CreateThumbPlane(D3DTexture* frame, int piece) {
  const FrameGrid g = Grid(frame);
  // No border here: the three pieces must meet without a missing row. The quarter below has to
  // match the one PlaceThumb reckons with.
  const RECT cell = g.Cell(1, 0, 0);
  const int end = (cell.bottom - cell.top) / 4;
  static const char* const names[3] = {"scroll-bar thumb top", "scroll-bar thumb", "scroll-bar thumb bottom"};
  RECT src = cell;
  if (piece == 0) src.bottom = cell.top + end;
  if (piece == 1) src = RECT{cell.left, cell.top + end, cell.right, cell.bottom - end};
  if (piece == 2) src.top = cell.bottom - end;
  return MakePiece(frame, names[piece], src);
}

// Maps a position to the thumb's top: track top 50, length 300, range 30 and position 10 give 150.
// The product is taken in 64 bits so that it cannot overflow.
int ThumbTop(const ScrollBar& bar) {
  if (bar.range <= 0) return bar.trackTop;
  return bar.trackTop + static_cast<int>(static_cast<long long>(bar.trackLength) * bar.position / bar.range);
}

// The position a drag points at, rounded to the nearest.
int DraggedPosition(const ScrollBar& bar, int y) {
  if (bar.trackLength <= 0 || bar.range <= 0) return 0;
  // The inverse of ThumbTop. On the same track (top 50, length 300, range 30), y = 157 gives 10.7
  // and so 11, y = 154 gives 10.4 and so 10.
  return static_cast<int>(static_cast<double>(y - bar.trackTop) * bar.range / bar.trackLength + 0.5);
}

}  // namespace

// The planes go before the picture they were cut from. Row sprites are destroyed through their
// serials, as they stand in the shared sprite list.
BackView::~BackView() {
  for (uint32_t& s : rowSprites) DestroyRowSprite(s);
  ReleasePlane(upButton.plane);
  ReleasePlane(downButton.plane);
  for (D3DPlane*& p : scrollBar.planes) ReleasePlane(p);
  ReleasePlane(veil);
  ReleasePlane(highlight);
  if (frame) frame->Release();
}

// ---- the backlog's view ---------------------------------------------------------------------

bool MessageLog::IsBackViewOpen() const { return view_ && view_->active; }

// False for a view that is fading out. The voice marks hang on this, so they vanish as soon as the
// view closes while the text still fades.
bool MessageLog::IsBackViewRowUsed(int row) const {
  return IsBackViewOpen() && row >= 0 && row < kBackViewRows && view_->rows[row] >= 0;
}

int MessageLog::HitBackViewRow(int x, int y) const {
  if (!IsBackViewOpen()) return -1;
  const RECT& vr = g_VisualRect;
  const int rowHeight = (vr.bottom - vr.top) / kBackViewRows;
  // The strip at the right edge belongs to the scroll bar and the arrows, so a click there selects
  // no row.
  if (rowHeight <= 0 || x < vr.left || x >= vr.right - 33 || y < vr.top || y >= vr.bottom) return -1;
  // Pixels left over by the division can give a row past the last: with four rows in a height of
  // 602, a row is 150 high and offset 601 gives 4. IsBackViewRowUsed refuses it.
  const int row = (y - vr.top) / rowHeight;
  return IsBackViewRowUsed(row) ? row : -1;
}

// Assigns records to the rows from position on and acquires the fonts they need. Needs an existing
// view_; returns the last used row, or -1 when the backlog is empty.
int MessageLog::FillBackView() {
  BackView& v = *view_;
  const int count = static_cast<int>(records_.size());
  int filled = 0;
  for (int i = 0; i < kBackViewRows; ++i) {
    const int index = v.position + i;
    v.rows[i] = index >= 0 && index < count ? index : -1;
    if (v.rows[i] >= 0) ++filled;
  }
  int last = filled - 1;
  if (filled > 0 && filled < kBackViewRows) {
    // Fewer records than rows: they sit at the bottom, the newest in the last row.
    int moved[kBackViewRows] = {-1, -1, -1, -1};
    // With four rows and two records, 0, 1, -1, -1 becomes -1, -1, 0, 1.
    for (int i = 0; i < filled; ++i) moved[kBackViewRows - filled + i] = v.rows[i];
    std::copy(std::begin(moved), std::end(moved), v.rows);
    last = kBackViewRows - 1;
  }
  for (int row = 0; row < kBackViewRows; ++row) {
    if (v.rows[row] < 0) continue;
    const LOGFONTA& key = records_[static_cast<size_t>(v.rows[row])].font;
    if (FindLogFont(key)) continue;
    // If no font comes back, nothing is listed and DrawBackView falls back to g_MsgFont.
    if (D3DFont* font = AcquireFontIfDifferent(key)) g_LogFonts.push_back(font);
  }
  return last;
}

// Places arrows and scroll bar for the current position. A backlog that fits into the rows, or a
// missing picture, leaves the view without them.
void MessageLog::LayoutBackView() {
  BackView& v = *view_;
  if (!v.active) return;
  const int count = static_cast<int>(records_.size());
  if (count <= kBackViewRows) return;
  // The highest position, at which the newest record stands in the last row.
  const int n = count - kBackViewRows;
  LoadFrame(v);
  if (!v.frame) return;
  const FrameGrid g = Grid(v.frame);
  const RECT& vr = g_VisualRect;
  ShowButton(v, v.upButton, v.position != 0, "up button", 1, vr.right - g.w, vr.top);
  ShowButton(v, v.downButton, v.position < n, "down button", 0, vr.right - g.w, vr.bottom - g.h);
  ScrollBar& bar = v.scrollBar;
  if (!bar.exists) {
    for (int i = 0; i < 3; ++i) bar.planes[i] = CreateThumbPlane(v.frame, i);
    bar.exists = true;
  }
  bar.range = n;
  bar.position = std::clamp(v.position, 0, n);
  bar.trackTop = vr.top + g.h;
  // This is the way the thumb's top can travel, not the height of the track: two cells go to the
  // arrows and one to the thumb. A height of 600 with cells of 48 leaves 456, and the track below
  // is 504 high.
  bar.trackLength = std::max(0, (vr.bottom - vr.top) - 3 * g.h);
  bar.track = RECT{vr.right - g.w + 2, bar.trackTop, vr.right + 2, bar.trackTop + bar.trackLength + g.h};
  const int x = vr.right - g.w + 2;
  bar.thumbAtZero = RECT{x, bar.trackTop, x + g.w, bar.trackTop + g.h};
  PlaceThumb(v, ThumbTop(bar));
}

// Clamps the position, so callers may pass one beyond either end. Returns false when nothing
// changed, which callers take as the sign to move the selection instead. The selected row keeps
// its place on the screen and so shows another record.
bool MessageLog::ScrollBackView(int position) {
  if (!IsBackViewOpen()) return false;
  const int count = static_cast<int>(records_.size());
  const int p = std::clamp(position, 0, std::max(count - kBackViewRows, 0));
  if (p == view_->position) return false;
  view_->position = p;
  LayoutBackView();
  FillBackView();
  return true;
}

// Builds the view and puts away what would stand in its way: auto and skip mode, focused frame
// windows, the message window and the mode indicator. What CloseBackView has to bring back is
// noted in the view.
void MessageLog::OpenBackView(bool oldest) {
  if (view_ && view_->active) return;
  DestroyBackView();  // one still fading out
  if (g_AutoMode || g_SkipMode) {
    g_WaitTime = 0;
    g_AutoMode = 0;
    // With g_MsgSkipLowCancel set, skip mode outlasts the opening; auto mode ends either way.
    if (!g_MsgSkipLowCancel) {
      g_SkipMode = 0;
      g_Skipping = 0;
    }
    UpdateMessageButtons();
    UpdateModeAnimation();
  }
  view_ = std::make_unique<BackView>();
  BackView& v = *view_;
  v.veilRatio = v.highlightRatio = -1;  // nothing built yet
  v.fadeTime = FadeSeconds();
  // Must come before FillBackView, which puts this view's fonts into the list.
  ReleaseLogFonts();
  const int count = static_cast<int>(records_.size());
  if (oldest) {
    v.position = 0;
    FillBackView();
    // The oldest record is not in row 0 when there are fewer records than rows, so the first used
    // row is searched for.
    for (int row = 0; row < kBackViewRows && v.selectedRow < 0; ++row)
      if (v.rows[row] >= 0) v.selectedRow = row;
  } else {
    v.position = std::max(count - kBackViewRows, 0);
    v.selectedRow = FillBackView();
  }
  g_InputLockTime = 0.2;
  // Hide the frame windows that hold the focus, one after the other; each hidden one passes
  // the focus on. Bounded by the number of windows in case a window refuses to let go.
  for (size_t guard = g_FrameWindowList.size(); guard > 0; --guard) {
    CFrameWindow* w = g_FocusedFrameWindow;
    if (!w || (w->style & kFrameHidden)) break;
    w->style |= kFrameHidden;
    // Serials are kept instead of pointers because a window may be gone by the time the view
    // closes.
    v.hiddenWindows.push_back(w->serial);
    w->KillFocus();
  }
  LayoutBackView();
  v.windowWasShown = g_MsgShown != 0;
  if (g_MsgShown) {
    g_MsgShown = 0;
    g_MsgFadeTime = static_cast<float>(FadeSeconds());
  }
  v.indicatorWasVisible = (g_ModeIndicatorFlags & kIndicatorVisible) != 0;
  ShowModeIndicator(false);
  if (g_VoiceSkip && HasVoices()) StopAllVoices();
}

// Gives the screen back at once but keeps the view object, which DrawBackView needs for the fade
// and then destroys.
void MessageLog::CloseBackView() {
  if (!IsBackViewOpen()) return;
  BackView& v = *view_;
  v.active = false;
  if (v.windowWasShown) {
    g_MsgShown = 1;
    g_MsgFadeTime = static_cast<float>(FadeSeconds());
  }
  ShowModeIndicator(v.indicatorWasVisible);
  g_InputLockTime = 0.2;
  CFrameWindow* last = nullptr;
  for (const uint32_t serial : v.hiddenWindows) {
    for (CFrameWindow* w : g_FrameWindowList) {
      // A window destroyed in the meantime matches no serial and is passed over.
      if (w->serial != serial) continue;
      w->style &= ~kFrameHidden;
      last = w;
    }
  }
  if (last) last->SetFocus();
  v.hiddenWindows.clear();
  // The closing fade starts from fully shown, even if the opening one had not ended. Without
  // effects the time is 0 and the next DrawBackView removes the view.
  v.fadeTime = FadeSeconds();
  v.scrollBar.dragOrigin = kNoPoint;
}

void MessageLog::DestroyBackView() { view_.reset(); }

// One step towards older records. The wheel (kind 1) scrolls first and moves the selection only at
// the oldest position; other kinds move the selection first and scroll once it is at the top.
// Returns whether anything moved.
bool MessageLog::StepUp(int kind) {
  BackView& v = *view_;
  if ((kind != 1 || v.position == 0) && v.selectedRow > 0) {
    int row = v.selectedRow - 1;
    while (row > 0 && v.rows[row] < 0) --row;
    if (v.rows[row] >= 0 && row != v.selectedRow) {
      v.selectedRow = row;
      return true;
    }
  }
  if (v.position == 0) return false;
  return ScrollBackView(v.position - 1);
}

// The mirror of StepUp. *closed is set only when the newest records are on show and no used row
// lies below the selection; the caller decides whether to close.
bool MessageLog::StepDown(int kind, bool* closed) {
  BackView& v = *view_;
  const int newest = std::max(static_cast<int>(records_.size()) - kBackViewRows, 0);
  const bool atNewest = v.position >= newest;
  if ((kind != 1 || atNewest) && v.selectedRow + 1 < kBackViewRows && v.rows[v.selectedRow + 1] >= 0) {
    ++v.selectedRow;
    return true;
  }
  if (atNewest) {
    *closed = true;
    return false;
  }
  return ScrollBackView(v.position + 1);
}

// kind is 0 for a key or button, 1 for the wheel, 2 for a page and 3 for the oldest record. While
// the view is closed the call opens it if the script is waiting at a page, and returns false; the
// caller learns of the opening from IsBackViewOpen.
bool MessageLog::MoveUp(int kind) {
  if (!IsBackViewOpen()) {
    if (g_PageWait && g_MsgShown && IsTopProcess(kProcessScript) && !Movie_IsPlaying() &&
        !IsSystemMenuActive() && !g_LogLock && !records_.empty())
      OpenBackView(kind == 3);
    return false;
  }
  BackView& v = *view_;
  const int before = v.selectedRow;
  bool moved = false;
  if (kind == 3) {
    moved = ScrollBackView(0);
    int first = -1;
    for (int row = 0; row < kBackViewRows && first < 0; ++row)
      if (v.rows[row] >= 0) first = row;
    if (first >= 0 && first != v.selectedRow) {
      v.selectedRow = first;
      moved = true;
    }
  } else if (kind == 2) {
    // A page is three records, cut short at the end: position 2 goes to 0. Only when no scrolling
    // is possible does the selection move, by up to three rows.
    if (!ScrollBackView(v.position - 3)) {
      for (int i = 0; i < 3 && StepUp(0); ++i) moved = true;
    } else {
      moved = true;
    }
  } else {
    moved = StepUp(kind);
  }
  if (!moved) return false;
  // A ratio of -1 matches no real one, so DrawBackView builds the highlight anew.
  if (v.selectedRow != before) v.highlightRatio = -1;
  PlaySystemSound("se004");
  return true;
}

// Takes the same kinds as MoveUp, with 3 for the newest record. Unlike MoveUp it can end the view:
// a step down from the very last row closes it.
bool MessageLog::MoveDown(int kind) {
  if (!IsBackViewOpen()) return false;
  BackView& v = *view_;
  const int before = v.selectedRow;
  bool moved = false;
  bool closed = false;
  if (kind == 3) {
    // The count may be smaller than the number of rows; ScrollBackView raises a negative position
    // to 0.
    moved = ScrollBackView(static_cast<int>(records_.size()) - kBackViewRows);
    int last = -1;
    for (int row = 0; row < kBackViewRows; ++row)
      if (v.rows[row] >= 0) last = row;
    if (last >= 0 && last != v.selectedRow) {
      v.selectedRow = last;
      moved = true;
    }
    // Already at the newest record, the request goes on as a page, whose first step finds nothing
    // below and so closes the view.
    if (!moved) kind = 2;
  }
  if (kind == 2) {
    if (ScrollBackView(v.position + 3)) {
      moved = true;
    } else {
      // closed may be set after a step that did move. The view then stays open, and only a further
      // request from the last row closes it.
      for (int i = 0; i < 3 && StepDown(0, &closed); ++i) moved = true;
    }
  } else if (kind != 3) {
    moved = StepDown(kind, &closed);
  }
  if (!moved) {
    // At the newest record with nothing left to move to, the view closes.
    if (closed) CloseBackView();
    return false;
  }
  if (v.selectedRow != before) v.highlightRatio = -1;
  PlaySystemSound("se004");
  return true;
}

// True if at least one of the record's voices has a volume above 0. It decides about the voice
// mark and the cursor; ReplayVoice makes its own tests.
bool MessageLog::HasAudibleVoice(int row) const {
  if (!IsBackViewRowUsed(row) || !g_VoiceEnable || g_VoiceVolume < 1) return false;
  for (const std::string& voice : records_[static_cast<size_t>(view_->rows[row])].voices)
    if (!voice.empty() && GetVoiceVolume(voice.c_str(), false) > 0) return true;
  return false;
}

// Starts every named voice of the record and returns whether at least one started.
bool MessageLog::ReplayVoice(int row) {
  if (!IsBackViewRowUsed(row) || !g_VoiceEnable || g_VoiceVolume < 1) return false;
  bool started = false;
  // A copy: playing may not touch the backlog, but the names must outlive any change.
  const std::vector<std::string> voices = records_[static_cast<size_t>(view_->rows[row])].voices;
  for (const std::string& voice : voices)
    if (!voice.empty() && PlayVoice(voice.c_str(), true)) started = true;
  return started;
}

// One call per frame with the mouse position and the seconds passed. *used is read and written:
// input already used leaves selection and position alone, and true on return tells the caller that
// the view took it.
void MessageLog::BackViewInput(int x, int y, double elapsed, bool* used) {
  bool localUsed = false;
  if (!used) used = &localUsed;
  // Runs before any test, so a fade goes on while the input belongs to something else and also
  // after the view has closed.
  if (view_) view_->fadeTime = std::max(0.0, view_->fadeTime - elapsed);
  const bool open = IsBackViewOpen();

  if (*used || IsSystemMenuActive() ||
      (!open && (!g_PageWait || !g_MsgShown || records_.empty() || LinkCount() > 0))) {
    // Forgets the held code, so a key kept down during the pause does not go on with its old
    // repeat.
    g_repeat = KeyRepeat{};
  } else {
    // Scroll-bar drag.
    if (open) {
      ScrollBar& bar = view_->scrollBar;
      if (bar.exists && bar.range > 0 && bar.dragOrigin == kNoPoint && MousePushed(0) &&
          Inside(bar.thumb, x, y)) {
        // The drag is measured from where thumb and mouse started, not from the last frame, so
        // rounding to whole records does not add up.
        bar.dragOrigin = bar.thumb.top;
        bar.dragStart = y;
        bar.dragOffset = 0;
      }
      if (bar.dragOrigin != kNoPoint) {
        if (!MouseHeld(0)) {
          bar.dragOrigin = kNoPoint;
        } else {
          const int centre = (bar.thumb.left + bar.thumb.right) / 2;
          // Too far to the side, the offset becomes 0 and the view returns to where the drag
          // began; coming back resumes the drag.
          bar.dragOffset = std::abs(x - centre) > kScrollGrip ? 0 : y - bar.dragStart;
          const int top =
              std::clamp(bar.dragOrigin + bar.dragOffset, bar.trackTop, bar.trackTop + bar.trackLength);
          ScrollBackView(DraggedPosition(bar, top));
          // Must follow ScrollBackView, whose layout puts the thumb at the rounded position; this
          // puts it back under the mouse.
          PlaceThumb(*view_, top);
          SetCursorType(2);
          *used = true;
          return;
        }
      }
    }

    // The input code; later tests override earlier ones.
    uint16_t code = kNone;
    bool fromWheel = false, fromArrow = false;
    if (open && MouseHeld(0)) {
      const BackView& v = *view_;
      const ScrollBar& bar = v.scrollBar;
      uint16_t held = kNone;
      if (v.upButton.shown && Inside(v.upButton.rect, x, y)) held = kUp;
      else if (v.downButton.shown && Inside(v.downButton.rect, x, y)) held = kDown;
      else if (bar.exists && x >= bar.track.left && x < bar.track.right && y >= bar.track.top &&
               y < bar.thumb.top)
        held = kPageUp;
      else if (bar.exists && x >= bar.track.left && x < bar.track.right && y >= bar.thumb.bottom &&
               y < bar.track.bottom)
        held = kPageDown;
      if (held != kNone) {
        SetCursorType(2);
        // A held button counts only if it was pressed in this frame or the same code is already
        // repeating. Sliding onto an arrow with the button down therefore does nothing, and paging
        // stops when the thumb reaches the mouse.
        if (MousePushed(0) || held == g_repeat.last) {
          code = held;
          fromArrow = held == kUp || held == kDown;
        }
      }
    }
    const long wheel = g_pDIApp ? g_pDIApp->mouseState.lZ : 0;
    if (wheel > 0) code = kUp;
    if (wheel < 0) code = kDown;
    fromWheel = wheel != 0;
    if (KeyHeld(dik::kUp)) code = kUp;
    if (KeyHeld(dik::kDown)) code = kDown;
    if (KeyHeld(dik::kPrior)) code = kPageUp;
    if (KeyHeld(dik::kNext)) code = kPageDown;
    if (KeyHeld(dik::kHome)) code = kOldest;
    if (KeyHeld(dik::kEnd)) code = kNewest;
    if (open && (KeyPushed(dik::kEscape) || KeyPushed(dik::kBack) || KeyEntryPushed(5))) code = kClose;
    // Nine tenths of the range, so 1000 gives 900. The minimum of 1 keeps a range of 0 from
    // turning a centred stick into a constant push.
    const long threshold = std::max(1L, PadRange() * 9 / 10);
    const long padY = g_pDIApp ? g_pDIApp->padState.lY : 0;
    if (padY <= -threshold) code = kUp;
    if (padY >= threshold) code = kDown;
    if (open && PadEntryPushed(5)) code = kClose;
    // Only a wheel that gave the code counts as the wheel's.
    fromWheel = fromWheel && (code == kUp || code == kDown) && !KeyHeld(dik::kUp) && !KeyHeld(dik::kDown) &&
                padY > -threshold && padY < threshold;
    if (fromWheel) g_repeat.time = 0;  // each notch acts at once

    if (const uint16_t act = g_repeat.Update(elapsed, code)) {
      bool moved = false;
      switch (act) {
        case kClose: CloseBackView(); break;
        case kOldest: moved = MoveUp(3); break;
        case kUp: moved = MoveUp(fromWheel ? 1 : 0); break;
        case kPageUp: moved = MoveUp(2); break;
        case kNewest: moved = MoveDown(3); break;
        case kDown: moved = MoveDown(fromWheel ? 1 : 0); break;
        case kPageDown: moved = MoveDown(2); break;
        default: break;
      }
      // Opening and closing show only in the comparison with the state at the start of the call,
      // as MoveUp and MoveDown return false for both.
      const bool nowOpen = IsBackViewOpen();
      if (!open && nowOpen) {
        PlaySystemSound("se001");
      } else if (open && !nowOpen) {
        PlaySystemSound("se002");
        g_WheelLockTime = 0.5;
        *used = true;
      } else if (fromArrow && !moved) {
        PlaySystemSound("se001");
      }
    }
  }

  // The rows. The frame that opened the view only notes where the mouse is, so that the
  // selection starts at the newest (or oldest) row until the mouse really moves.
  if (!IsBackViewOpen() || *used) return;
  BackView& v = *view_;
  if (!open) {
    v.lastMouseX = x;
    v.lastMouseY = y;
    return;
  }
  const int row = HitBackViewRow(x, y);
  // A resting mouse must not take the selection back from the keys, so only a movement or a click
  // selects the row below it.
  const bool mouseMoved = x != v.lastMouseX || y != v.lastMouseY;
  v.lastMouseX = x;
  v.lastMouseY = y;
  const bool clicked = row >= 0 && MousePushed(0);
  if ((mouseMoved || clicked) && row >= 0 && row != v.selectedRow) {
    v.selectedRow = row;
    v.highlightRatio = -1;
    PlaySystemSound("se004");
  }
  if (clicked || KeyPushed(dik::kReturn) || KeyPushed(dik::kNumpadEnter) || KeyEntryPushed(4) ||
      PadEntryPushed(4)) {
    // The input counts as used even if the row has no voice, so the same click or key is not left
    // for others.
    ReplayVoice(v.selectedRow);
    *used = true;
  } else if (row >= 0 && HasAudibleVoice(row) && GetCursorType() != 0) {
    SetCursorType(2);
  }
}

void MessageLog::UpdateRowSprites(double alpha) {
  BackView& v = *view_;
  const bool useSprite = VoiceSpriteExists();
  // The time of a mark already running, or -1 for none. New marks start at it, so all of them move
  // in step.
  double sharedTime = -1;
  for (uint32_t serial : v.rowSprites)
    if (ISprite* s = FindSprite(serial)) sharedTime = s->animationTime;
  for (int row = 0; row < kBackViewRows; ++row) {
    // Marks belong to rows, not records: after scrolling, a row that still has a voice keeps its
    // sprite.
    if (!useSprite || !HasAudibleVoice(row)) {
      DestroyRowSprite(v.rowSprites[row]);
      continue;
    }
    ISprite* s = FindSprite(v.rowSprites[row]);
    if (!s) {
      s = ISprite::Create("voice");
      if (!s) continue;
      s->Play("VOICE", SPRITE_VISIBLE | SPRITE_PLAYING | SPRITE_LOOP, std::max(0.0, sharedTime));
      if (sharedTime < 0) sharedTime = s->animationTime;
      v.rowSprites[row] = s->serial;
    }
    s->scale[0] = s->scale[1] = s->scale[2] = static_cast<float>(g_ScreenScale);
    s->color = WithAlpha(0xFFFFFF, Clamp255(alpha));
  }
}

void MessageLog::DrawBackView() {
  if (!view_) return;
  BackView& v = *view_;
  const double r = VisibleRatio(v);
  // A closed view goes when its fade has ended.
  if (!v.active && r <= 0) {
    DestroyBackView();
    return;
  }
  if (!g_pD3DApp || !g_pD3DApp->pDevice) return;
  IDirect3DDevice9* dev = g_pD3DApp->pDevice;
  const RECT& vr = g_VisualRect;

  // 1. The veil.
  if (r != v.veilRatio || !v.veil) {
    ReleasePlane(v.veil);
    v.veil = MakeQuad("BACK MSG BACK", vr, WithAlpha(0, Clamp255(128 * r)));
    v.veilRatio = r;
  }
  D3D_SetRenderTarget(nullptr);
  dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  if (v.veil) v.veil->Draw(true);

  // 2. The highlight of the selected row, added to what lies below.
  const int rowHeight = (vr.bottom - vr.top) / kBackViewRows;
  if (v.selectedRow >= 0 && v.selectedRow < kBackViewRows) {
    if (r != v.highlightRatio || v.selectedRow != v.highlightRow || !v.highlight) {
      ReleasePlane(v.highlight);
      const int top = vr.top + v.selectedRow * rowHeight;
      v.highlight = MakeQuad("BACK MSG HILIGHT", RECT{vr.left, top, vr.right, top + rowHeight},
                             WithAlpha(kHighlightColor, Clamp255(192 * r)));
      if (v.highlight) {
        // Source times alpha plus destination: the row is brightened and what lies below stays
        // visible.
        v.highlight->srcBlend = D3DBLEND_SRCALPHA;
        v.highlight->destBlend = D3DBLEND_ONE;
      }
      v.highlightRatio = r;
      v.highlightRow = v.selectedRow;
    }
    if (v.highlight) v.highlight->Draw(true);
  }

  // 3. Scroll bar and arrows.
  const int alpha = Clamp255(255 * r);
  if (v.scrollBar.exists)
    for (D3DPlane* p : v.scrollBar.planes) DrawPiece(p, alpha);
  SetPlaneAlpha(v.upButton, alpha);
  SetPlaneAlpha(v.downButton, alpha);

  // 4. The text.
  CreateMessageFont();
  dev->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
  dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
  // The text needs ordinary alpha blending, not the additive mode of the highlight.
  dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  const double widest = 4 * g_ScreenScale;
  // Text and shadow close up as the view appears: at scale 1 the value goes from 4 over 2 at half
  // visibility to 0.
  g_BackTextShadow = std::clamp(widest * (1 - r), 0.0, widest);
  g_BackTextAlpha = alpha;
  UpdateRowSprites(alpha);
  const int C = FontC();
  // With a width of 800 and C = 22 the column is 704 wide and starts 48 from the left edge.
  const int left = vr.left + ((vr.right - vr.left) - kTextCells * C) / 2;
  for (int row = 0; row < kBackViewRows; ++row) {
    // The indexes date from the last FillBackView, so they are checked against the records that
    // exist now.
    if (v.rows[row] < 0 || static_cast<size_t>(v.rows[row]) >= records_.size()) continue;
    const LogRecord& record = records_[static_cast<size_t>(v.rows[row])];
    const int rowTop = vr.top + row * rowHeight;
    const int nameY = rowTop + C / 2;
    const int pitch = static_cast<int>(1.4 * C);
    // 5. Name, voice mark, lines.
    if (!record.name.empty()) {
      size_t position = 0;
      std::string out;
      LayoutLine(&DrawShadowText, record.name, left, nameY, &position, &out, kNameColor, false, nullptr);
    }
    if (HasAudibleVoice(row)) {
      if (ISprite* s = FindSprite(v.rowSprites[row])) {
        s->position[0] = static_cast<float>(left - C);
        s->position[1] = static_cast<float>(nameY + C / 2);
        s->Draw(true);
      } else if (!VoiceSpriteExists()) {
        DrawShadowText(left - 2 * C, nameY, g_MsgFont, kVoiceMarkColor, kVoiceMark);
      }
    }
    D3DFont* font = FindLogFont(record.font);
    if (!font) font = g_MsgFont;
    const int keyHeight = font && font->logFont.lfHeight ? font->logFont.lfHeight : C;
    // Keeps the gap between lines the same for each font size: C = 22 gives a pitch of 30, so a
    // font 30 high gets 38. At least 1, so that y always advances in the loop below.
    const int linePitch = std::max(1, keyHeight + pitch - C);
    int y = nameY + pitch;
    // The words are expanded once for each record a row shows and kept until the row gets another
    // one, not at every frame.
    if (v.expandedRecord[row] != v.rows[row]) {
      v.expandedRecord[row] = v.rows[row];
      v.expandedLines[row].clear();
      for (const std::string& raw : record.lines)
        v.expandedLines[row].emplace_back(ExpandGlobalWords(raw.c_str()));
    }
    for (const std::string& text : v.expandedLines[row]) {
      size_t position = 0;
      // Each turn lays out one screen line and LayoutLine moves position on. Text that would pass
      // the row's bottom by more than half a cell is left out, the same half cell by which the
      // name starts below the row's top.
      while (position < text.size() && y + linePitch <= rowTop + rowHeight + C / 2) {
        std::string out = BodyLineIndent(text, position);
        LayoutLine(&DrawShadowText, text, left, y, &position, &out, 0xFFFFFFFFu, true, font);
        y += linePitch;
      }
    }
  }
}

// ---- the calls of the scenario --------------------------------------------------------------

bool IsBackViewOpen() { return GetMessageLog().IsBackViewOpen(); }
void OpenBackView(bool oldest) { GetMessageLog().OpenBackView(oldest); }
void CloseBackView() { GetMessageLog().CloseBackView(); }
void BackViewInput(int x, int y, double elapsed, bool* used) {
  GetMessageLog().BackViewInput(x, y, elapsed, used);
}
void DrawBackView() { GetMessageLog().DrawBackView(); }

// OpenBackView calls this, CloseBackView does not, so the closing fade still has its fonts.
void ReleaseLogFonts() {
  for (D3DFont* f : g_LogFonts)
    if (f) f->Release();
  g_LogFonts.clear();
}

void DrawShadowText(int x, int y, D3DFont* font, D3DCOLOR color, const char* text) {
  if (!font || !text) return;
  // The shadow is drawn first so that the text covers it. With w = 4 the shadow is shifted by +6
  // and the text by -4; with w = 0 the text is in place and the shadow 2 pixels off. The font's
  // colour stays changed afterwards.
  const int w = static_cast<int>(g_BackTextShadow);
  font->color = WithAlpha(kShadowColor, g_BackTextAlpha);
  font->Draw(x + w + 2, y + w + 2, text, nullptr, true);
  font->color = WithAlpha(color, g_BackTextAlpha);
  font->Draw(x - w, y - w, text, nullptr, true);
}

// Also forgets whether the voice sprite was found, so the next use searches for the file again.
void ResetBackViewForTest() {
  GetMessageLog().DestroyBackView();
  ReleaseLogFonts();
  g_repeat = KeyRepeat{};
  g_voiceSpriteState = 0;
  g_BackTextShadow = 0;
  g_BackTextAlpha = 255;
}
