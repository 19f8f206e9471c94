/*
 * Builds, lays out, draws and destroys the skinned list windows, kept in one list in order of
 * creation with at most one focused. An owner takes part through a callback that can refuse,
 * replace or follow a step, and that may destroy windows while their methods run. So destruction
 * has two stages: Detach takes the window out of the list at once, and the memory goes when the
 * outermost FrameWalk ends. Code that has sent a message therefore tests IsFrameWindow before
 * relying on the window. Layout turns position, size, content and skin into the rectangles that
 * drawing and mouse input share.
 */
#include "framework/ui/FrameWindow.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "framework/base/FilePath.h"
#include "framework/d3d/D3DApplication.h"
#include "framework/d3d/D3DFont.h"
#include "framework/d3d/D3DTexture.h"
#include "framework/ui/Balloon.h"
#include "framework/ui/Cursor.h"
#include "framework/ui/FrameHost.h"
#include "framework/ui/FrameParams.h"
#include "platform/text/Cp932.h"
#include "platform/text/Font.h"

std::list<CFrameWindow*> g_FrameWindowList;
CFrameWindow* g_FocusedFrameWindow = nullptr;
D3DTexture* g_DefaultFrameSkin[5] = {};
LOGFONTA g_DefaultFrameFont = text::MakeLogFont(text::Utf8ToCp932("ＭＳ ゴシック").c_str(), 20, FW_BOLD,
                                                SHIFTJIS_CHARSET, ANTIALIASED_QUALITY);
// Seconds behind the pulse of the selection bar. CancelBalloonTip sets it to 0, so after a move
// the bar starts again at full strength.
double g_HoverTime = 0.0;
// Milliseconds until the selected row's balloon may open: UpdateFrameWindows counts it down and
// CancelBalloonTip starts it again.
int32_t g_BalloonDelay = 0;
CBalloon* g_ItemBalloon = nullptr;
bool g_ItemBalloonRefused = false;
// 1 makes the next input update hold back the keys that are down at that moment.
int32_t g_FrameInputLatch = 1;

namespace {

// Number of FrameWalk guards alive. Detached windows are freed when it falls back to 0.
int g_walkDepth = 0;
// Windows out of the list but still allocated, because one of their methods may still be on the
// call stack.
std::vector<CFrameWindow*> g_pendingFree;

// A skin texture carries both sides of an edge, so half its size is the thickness of one side.
int Half(const D3DTexture* t, bool width) {
  if (!t) return 0;
  return static_cast<int>(width ? t->texWidth : t->texHeight) / 2;
}
int TexW(const D3DTexture* t) { return t ? static_cast<int>(t->texWidth) : 0; }
int TexH(const D3DTexture* t) { return t ? static_cast<int>(t->texHeight) : 0; }

// Values computed in 64 bits and brought back into the 32-bit fields.
int32_t Clamp32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// Null before the application object or its device exists; Draw tests for that before it calls
// DrawRows.
IDirect3DDevice9* Device() { return g_pD3DApp ? g_pD3DApp->pDevice : nullptr; }

void SetAddressing(IDirect3DDevice9* d, DWORD mode) {
  d->SetSamplerState(0, D3DSAMP_ADDRESSU, mode);
  d->SetSamplerState(0, D3DSAMP_ADDRESSV, mode);
}
void SetPointFilter(IDirect3DDevice9* d) {
  d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
  d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
}

void FreeItem(FrameItem* item) {
  D3D_StrFree(item->text);
  D3D_StrFree(item->tip);
  delete item;
}

// Edge thickness and corner size along one axis: the frame.dat value when it has one, else
// half the edge texture, the corners following the edges (or half the corner texture).
void EdgeSizes(int32_t fromFile, const D3DTexture* edge, const D3DTexture* corners, bool width,
               int32_t* border, int32_t* corner) {
  // A missing texture gives 0 even when the file has a value. Without a file value, a
  // 32-pixel-wide edge texture gives a border of 16, and the corners are then 16 too, whatever the
  // size of their own texture.
  if (fromFile) {
    *border = edge ? fromFile : 0;
    *corner = corners ? fromFile : 0;
  } else {
    *border = Half(edge, width);
    *corner = corners ? (*border ? *border : Half(corners, width)) : 0;
  }
}

// Drawing adds the skin's values (frame.dat may hold any 32-bit number) to the window's in
// 64 bits, as the layout does, and brings the results back into 32-bit coordinates.
RECT Rect64(int64_t left, int64_t top, int64_t right, int64_t bottom) {
  return RECT{Clamp32(left), Clamp32(top), Clamp32(right), Clamp32(bottom)};
}

// The piece of the texture drawn at its own size, as DrawAt does, with the far edges in 64 bits.
void DrawPiece(D3DTexture* t, int64_t x, int64_t y, const RECT& src) {
  if (!t) return;
  const RECT dest = Rect64(x, y, x + (int64_t{src.right} - src.left), y + (int64_t{src.bottom} - src.top));
  t->DrawRect(&dest, &src, 0xFFFFFFFFu);
}

}  // namespace

char* DupString(const char* text) { return D3D_StrDup(text); }

void FrameItem::SetText(const char* newText) {
  // Copied before the old text is freed, so newText may point into the item's own text.
  char* copy = DupString(newText);
  D3D_StrFree(text);
  text = copy;
}

FrameWalk::FrameWalk() { ++g_walkDepth; }
FrameWalk::~FrameWalk() {
  // An inner guard frees nothing: a caller further up may still be using a window destroyed below
  // it.
  if (--g_walkDepth > 0) return;
  // Freeing runs no callbacks (the windows were detached), so nothing is added meanwhile.
  std::vector<CFrameWindow*> done;
  // The shared list is emptied before the deletes, so no window can be found in it a second time.
  done.swap(g_pendingFree);
  for (CFrameWindow* w : done) delete w;
}

// ---- construction and destruction ------------------------------------------------------------

CFrameWindow::CFrameWindow() {
  // Counts from 1 in order of creation, so two windows differ even if the heap hands out the same
  // address again.
  static uint32_t lastSerial = 0;
  serial = ++lastSerial;
  // Registered before Init, because the create message already needs IsFrameWindow to accept the
  // window. Appending keeps the list oldest first, which KillFocus relies on.
  g_FrameWindowList.push_back(this);
  // Must come before the first Layout, which takes the edge sizes from these values.
  LoadFrameParams();
}

CFrameWindow::~CFrameWindow() {
  // True when the window is deleted directly and not through DestroyFrameWindow; one from the
  // pending list was detached earlier and skips this.
  if (IsFrameWindow(this)) {
    FrameWalk walk;
    Detach();
  }
  FreeItems();
  ReleaseItemFonts();
}

// The destroy message goes out first, while the skin, the rows and the list entry are still there
// for the owner to read. The window leaves the list before KillFocus passes the focus on, so it
// can't receive it back.
void CFrameWindow::Detach() {
  if (dying_ || !IsFrameWindow(this)) return;
  FrameWalk walk;
  dying_ = true;  // before the message: an owner destroying it again from there is ignored
  Notify(kFrameDestroy, 0);
  ReleaseSkin();
  ClearAll();
  g_FrameWindowList.remove(this);
  KillFocus();
}

// Returns false when the callback answers the create message with anything but 0;
// CreateFrameWindow then destroys the window.
bool CFrameWindow::Init(int x, int y, int width, int height, int rows, FrameWindowCallback cb, uint32_t data,
                        uint32_t styleBits) {
  FrameWalk walk;
  // The extra bit makes the first draw with the focus lead the pointer to the selected row.
  style = styleBits | kFrameMoveCursor;
  position = POINT{x, y};
  size = SIZE{width, height};
  rowHeight = rows;
  callback = cb;
  userData = data;
  // Without the latch, the key press that opened this window would also act inside it.
  if (!(style & kFrameNoLatch)) g_FrameInputLatch = 1;
  Layout();
  return Notify(kFrameCreate, 0) == 0;
}

// 0 means the caller goes on with its default action, and a window without a callback gives that
// answer too. Once the window is dying, the destroy message alone gets through. The callback may
// destroy this window, so a caller needs a FrameWalk around the call and an IsFrameWindow test
// after it.
int CFrameWindow::Notify(int message, intptr_t param) {
  if (!callback || (dying_ && message != kFrameDestroy)) return 0;
  return callback(this, message, param, userData);
}

void CFrameWindow::ReleaseSkin() {
  for (D3DTexture*& t : skin) {
    if (t) t->Release();
    t = nullptr;
  }
}

void CFrameWindow::FreeItems() {
  for (FrameItem* item : items) FreeItem(item);
  items.clear();
}

void CFrameWindow::ReleaseItemFonts() {
  for (D3DFont* f : itemFonts)
    if (f) f->Release();
  itemFonts.clear();
}

// ---- fonts, items, skin ------------------------------------------------------------------------

HRESULT CFrameWindow::SetFont(const LOGFONTA* key) {
  // The description is stored before the font is made, so Draw can try again from logFont if
  // creation fails here.
  if (!key) return E_INVALIDARG;
  logFont = *key;
  if (font) font->Release();
  font = nullptr;
  return D3D_CreateFont(&font, &logFont, 256, 0);
}

int CFrameWindow::AddItem(const FrameItem* source) {
  if (!source) return -1;
  // The struct copy shares the caller's string pointers, so both are replaced with copies that
  // FreeItem can release.
  FrameItem* item = new FrameItem(*source);
  item->text = DupString(source->text);
  item->tip = source->tip ? DupString(source->tip) : nullptr;
  items.push_back(item);
  // itemFonts runs parallel to items; null means that no shrunken font has been made for the row.
  itemFonts.push_back(nullptr);
  if (logFont.lfHeight != 0) {
    // Colour tags take no room on the screen, so the text is measured without them.
    const std::string plain = item->text ? frame::StripColorTags(item->text) : std::string(" ");
    SIZE measured{0, 0};
    if (!text::GetTextExtentPoint32A(logFont, plain.c_str(), static_cast<int>(plain.size()), &measured))
      return -1;
    item->extent = RECT{0, 0, measured.cx, rowHeight};
    // The widest row sets the content width, which an automatic width follows.
    contentSize.cx = std::max(contentSize.cx, measured.cx);
  }
  contentSize.cy = Clamp32(static_cast<int64_t>(contentSize.cy) + rowHeight);
  // An automatic size has grown with the row, so the rectangles are worked out again and a centred
  // window moves.
  Layout();
  return ItemCount() - 1;
}

void CFrameWindow::ClearItems() {
  FreeItems();
  // The shrunken fonts belong to rows by index, and the selection to a row that is gone.
  ReleaseItemFonts();
  selection = 0;
  contentSize = SIZE{0, 0};
  Layout();
}

void CFrameWindow::ClearAll() {
  FreeItems();
  ReleaseItemFonts();
  // Unlike ClearItems this drops the main font as well; Draw makes it again from logFont once
  // there are rows.
  if (font) font->Release();
  font = nullptr;
  contentSize.cy = 0;
  Layout();
}

namespace {
// "frame.png" with index 3 gives "frame3.png": the digit goes where the extension began.
std::string SkinFileName(const char* path, int index) {
  std::string p(path);
  const size_t slash = p.find_last_of("\\/");
  size_t dot = p.find_last_of('.');
  // A dot in a folder name is not an extension: "data.v1\frame" with index 2 gives
  // "data.v1\frame2".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) dot = p.size();
  return p.substr(0, dot) + std::to_string(index) + p.substr(dot);
}

// Slot 0 is the background, 1 the left and right edges, 2 the top and bottom edges, 3 the corners
// and 4 the scroll bar. A file that isn't found leaves its slot untouched, so the callers release
// and null the slots first.
void LoadSkin(const char* path, D3DTexture** slots) {
  for (int i = 0; i < 5; ++i) {
    const std::string name = SkinFileName(path, i);
    FileInfo info;
    uint32_t fromPack = 0;
    if (!FindFile(name.c_str(), &info, &fromPack)) continue;
    D3D_CreateTextureFromFile(name.c_str(), &slots[i], 0, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED,
                              1 /* no filter */, 0);
  }
}
}  // namespace

// True whatever was found. A null path leaves the window without a skin.
bool CFrameWindow::SetSkin(const char* path) {
  ReleaseSkin();
  if (path) LoadSkin(path, skin);
  Layout();
  return true;
}

// ---- layout --------------------------------------------------------------------------------------

int CFrameWindow::ClientWidth() const { return size.cx == kFrameAuto ? contentSize.cx : size.cx; }
int CFrameWindow::ClientHeight() const { return size.cy == kFrameAuto ? contentSize.cy : size.cy; }

void CFrameWindow::Layout() {
  EdgeSizes(g_FrameParams.borderX, skin[1], skin[3], true, &border.cx, &corner.cx);
  EdgeSizes(g_FrameParams.borderY, skin[2], skin[3], false, &border.cy, &corner.cy);
  const int64_t W = ClientWidth(), H = ClientHeight();
  // Centring uses the back buffer, while the limits below use the screen settings. A client 300
  // wide in a back buffer of 800 starts at 250.
  int64_t X = position.x == kFrameAuto ? (frame::BackBufferWidth() - W) / 2 : position.x;
  int64_t Y = position.y == kFrameAuto ? (frame::BackBufferHeight() - H) / 2 : position.y;
  // The outer rectangle stays on the screen; a window larger than it keeps its left/top edge.
  const int64_t sw = frame::ScreenWidth(), sh = frame::ScreenHeight();
  // Right before left, so the left edge wins. With a width of 900, a border of 16 and a screen of
  // 800, X first becomes -116 and then 16.
  if (X + W + border.cx > sw) X = sw - W - border.cx;
  if (X - border.cx < 0) X = border.cx;
  if (Y + H + border.cy > sh) Y = sh - H - border.cy;
  if (Y - border.cy < 0) Y = border.cy;
  clientRect = RECT{Clamp32(X), Clamp32(Y), Clamp32(X + W), Clamp32(Y + H)};
  outerRect = RECT{Clamp32(X - border.cx), Clamp32(Y - border.cy), Clamp32(X + W + border.cx),
                   Clamp32(Y + H + border.cy)};
}

bool CFrameWindow::GetItemRect(RECT* out, int index) const {
  if (!out || index >= ItemCount()) return false;
  // A negative index asks for the selected row. The selection is not compared with the row count
  // here, so the caller checks that, as UpdateFrameWindows does.
  if (index < 0) index = selection;
  const int64_t top =
      static_cast<int64_t>(clientRect.top) + static_cast<int64_t>(index) * rowHeight - scrollOffset;
  // A row scrolled out of view collapses to an empty rectangle, which no point lies inside. With
  // the client top at 100, row height 24 and scroll 24, row 0 runs from 76 to 100 and both ends
  // become 100.
  auto inside = [&](int64_t v) { return Clamp32(std::clamp<int64_t>(v, clientRect.top, clientRect.bottom)); };
  *out = RECT{clientRect.left, inside(top), clientRect.right, inside(top + rowHeight)};
  return true;
}

// ---- selection and focus ---------------------------------------------------------------------

bool CFrameWindow::MoveSelection(int delta) {
  if (style & kFrameNoSelection) return false;
  FrameWalk walk;
  const int old = selection;
  const int n = ItemCount();
  if (n == 0) {
    selection = 0;
  } else {
    int64_t target = static_cast<int64_t>(selection) + delta;
    // The second remainder brings a negative result back into range: from row 0 of 5, a step of -1
    // gives 4.
    if (style & kFrameWrap) target = ((target % n) + n) % n;
    else target = std::clamp<int64_t>(target, 0, n - 1);
    int s = static_cast<int>(target);
    if (items[s]->flags & kItemUnselectable) {
      // A move by 0 from an unselectable row searches downwards.
      const int step = delta == 0 ? 1 : delta;
      int dir = step > 0 ? 1 : -1;
      // The search may wrap once, and just for single steps; a page move turns round at the end of
      // the list.
      bool wrapLeft = (style & kFrameWrap) && (step == 1 || step == -1);
      // Each row is visited at most once per direction, so 2n + 2 steps end any search,
      // also one where no row is selectable and the old selection lies outside the list.
      bool found = false;
      for (int guard = 0; guard < 2 * n + 2; ++guard) {
        s += dir;
        if (s < 0 || s >= n) {
          if (wrapLeft) {
            wrapLeft = false;
            s = s < 0 ? n - 1 : 0;
          } else {
            // Turns back from the end. With 5 rows and the last unselectable, a move of 5 from row
            // 2 is clamped to 4, turns there and settles on 3.
            dir = -dir;
            s = s < 0 ? 0 : n - 1;
          }
        }
        // Coming back to the old row ends the search even if that row is unselectable, so the
        // selection then stays put.
        if (!(items[s]->flags & kItemUnselectable) || s == old) {
          found = true;
          break;
        }
      }
      if (!found) s = old;
    }
    selection = s;
  }
  CancelBalloonTip();
  const int64_t V = ClientHeight();
  // Scrolls just far enough to show the row. With rows of 24 and a view of 72, row 5 ends at 144,
  // so the offset goes from 0 to 72 and rows 3 to 5 show.
  const int64_t top = static_cast<int64_t>(selection) * rowHeight;
  if (top < scrollOffset) scrollOffset = Clamp32(top);
  if (top + rowHeight > scrollOffset + V) scrollOffset = Clamp32(top + rowHeight - V);
  // Sent last, when selection and scroll offset agree, because the callback may read them or
  // destroy the window.
  if (selection != old) Notify(kFrameSelect, selection);
  return true;
}

void CFrameWindow::SetFocus() {
  if (g_FocusedFrameWindow == this || !IsFrameWindow(this)) return;
  FrameWalk walk;
  CFrameWindow* previous = g_FocusedFrameWindow;
  if (previous) previous->Notify(kFrameSelect, -1);
  // The callback of the previous window may have destroyed this one.
  if (!IsFrameWindow(this)) return;
  // Set before the message, so the callback already finds this window focused.
  g_FocusedFrameWindow = this;
  Notify(kFrameSelect, selection);
  CancelBalloonTip();
  style |= kFrameMoveCursor;
}

void CFrameWindow::KillFocus() {
  if (g_FocusedFrameWindow != this) return;
  FrameWalk walk;
  // Cleared first, so the SetFocus calls below send no deselect message to the window that is
  // losing the focus.
  g_FocusedFrameWindow = nullptr;
  // Newest to oldest, so the oldest window that can take the focus ends up with it.
  const std::vector<CFrameWindow*> order(g_FrameWindowList.rbegin(), g_FrameWindowList.rend());
  for (CFrameWindow* w : order) {
    // The callbacks run by SetFocus may destroy windows in this copied list, so each is tested
    // again when its turn comes.
    if (w == this || !IsFrameWindow(w)) continue;
    if (w->ItemCount() == 0 || (w->style & (kFrameNoSelection | kFrameHidden))) continue;
    w->SetFocus();
  }
  CancelBalloonTip();
}

// ---- drawing ------------------------------------------------------------------------------------

bool CFrameWindow::Draw() {
  if (style & kFrameHidden) return true;
  FrameWalk walk;
  // Set before any callback runs, so the restarting walk in DrawFrameWindows does not pick this
  // window again. UpdateFrameWindows clears it.
  style |= kFrameDrawn;
  if (Notify(kFrameBeforeDraw, 0) || !IsFrameWindow(this)) return true;
  IDirect3DDevice9* d = Device();
  if (!d) return true;
  const int64_t X = clientRect.left, Y = clientRect.top;
  const int64_t W = ClientWidth(), H = ClientHeight();
  const int64_t bx = border.cx, by = border.cy, cx = corner.cx, cy = corner.cy;
  const FrameParams& fp = g_FrameParams;

  SetAddressing(d, D3DTADDRESS_CLAMP);
  d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  d->SetRenderState(D3DRS_ZENABLE, FALSE);
  SetPointFilter(d);

  if (!items.empty() && !font && FAILED(D3D_CreateFont(&font, &logFont, 256, 0))) return false;

  if (!(style & kFrameNoBackground)) {
    SetAddressing(d, D3DTADDRESS_WRAP);  // the background repeats; the edges then do too
    if (skin[0]) {
      if (opaqueBack) d->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
      // The source starts at the inset too, so the pattern stays lined up with the outer corner.
      // With a width of 300, a border of 16 and side insets of 4, it runs from 4 to 328, and
      // wrapping repeats the texture over that length.
      DrawPiece(skin[0], X - bx + fp.insetLeft, Y - by + fp.insetTop,
                Rect64(fp.insetLeft, fp.insetTop, W + 2 * bx - fp.insetRight, H + 2 * by - fp.insetBottom));
      if (opaqueBack) d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    }
  }
  if (!(style & kFrameNoBorder)) {
    if (cx && cy && skin[3]) {
      // The four corners sit in the corners of one texture; dx and dy are where its right and
      // bottom pieces begin.
      const int64_t dx = TexW(skin[3]) - cx, dy = TexH(skin[3]) - cy;
      DrawPiece(skin[3], X - bx, Y - by, Rect64(0, 0, cx, cy));
      DrawPiece(skin[3], X + W - cx + bx, Y - by, Rect64(dx, 0, dx + cx, cy));
      DrawPiece(skin[3], X - bx, Y + H - cy + by, Rect64(0, dy, cx, dy + cy));
      DrawPiece(skin[3], X + W - cx + bx, Y + H - cy + by, Rect64(dx, dy, dx + cx, dy + cy));
    }
    if (bx && skin[1]) {
      // Without a top border the corners lie inside the client height, so the side edges give up
      // two of them: a height of 200 with corners of 16 leaves 168. With a border, the corners lie
      // outside and the edge runs the full height.
      const int64_t bottom = by == 0 ? H - 2 * cy : H;
      const int64_t dx = TexW(skin[1]) - bx;
      DrawPiece(skin[1], X - bx, Y - by + cy, Rect64(0, 0, bx, bottom));
      DrawPiece(skin[1], X + W - bx + cx, Y - by + cy, Rect64(dx, 0, dx + bx, bottom));
    }
    if (by && skin[2]) {
      const int64_t right = bx == 0 ? W - 2 * cx : W;
      const int64_t dy = TexH(skin[2]) - by;
      DrawPiece(skin[2], X - bx + cx, Y - by, Rect64(0, 0, right, by));
      DrawPiece(skin[2], X - bx + cx, Y + H - by + cy, Rect64(0, dy, right, dy + by));
    }
  }
  if (ItemCount() >= 2) DrawScrollBar(clientRect.left, clientRect.top, ClientWidth(), ClientHeight());
  else upButtonRect = downButtonRect = RECT{0, 0, 0, 0};  // nothing to scroll: no arrow answers a click

  d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  if (!DrawRows(clientRect.left, clientRect.top, ClientWidth(), ClientHeight()))
    return true;  // a callback destroyed the window
  // The pointer is led to the row once; SetFocus sets the bit again.
  style &= ~kFrameMoveCursor;
  Notify(kFrameAfterDraw, 0);
  return true;
}

void CFrameWindow::DrawScrollBar(int x, int y, int w, int h) {
  const int64_t X = x, Y = y, W = w, H = h;
  D3DTexture* bar = skin[4];
  // The bar texture is a grid of two by two cells: the thumb's end caps and its body on top, the
  // down arrow and the up arrow below.
  const int64_t tw = Half(bar, true), th = Half(bar, false);
  const FrameParams& fp = g_FrameParams;
  const bool scrollable = !(style & kFrameNoSelection);
  if (scrollable && !(style & kFrameNoThumb) && contentSize.cy > H) {
    const int64_t rows = rowHeight > 0 ? contentSize.cy / rowHeight : 0;
    int64_t t = th;
    // The thumb body is one cell high unless the view is too short for that. With a view of 40, 10
    // rows of 24 and a cell of 32, 40 is less than 42, so the body becomes 40 * 40 / 240 = 6.
    if (!(H >= rows + th)) t = std::min<int64_t>(th, static_cast<int64_t>(H) * H / contentSize.cy);
    int64_t range = static_cast<int64_t>(contentSize.cy) - H;
    if (range < 2) range = 1;
    // Maps the scroll range onto the free track. With a view of 72, content of 240, a body of 32
    // and an offset of 72, the thumb stands at 40 * 72 / 168, which is 17.
    const double along = static_cast<double>(H - t) * scrollOffset / static_cast<double>(range);
    const int64_t p = static_cast<int64_t>(std::clamp(along, -2147483648.0, 2147483647.0));
    const int64_t left = X + W + fp.thumbX, top = Y + p + fp.thumbY;
    thumbRect = Rect64(left, top, left + tw, top + t);
    if (bar) {
      if (t > 0) {
        const RECT body = Rect64(tw, 1, 2 * tw, th - 1);
        bar->DrawRect(&thumbRect, &body, 0xFFFFFFFFu);
      }
      DrawPiece(bar, thumbRect.left, thumbRect.top - th / 2, Rect64(0, 0, tw, th / 2));
      DrawPiece(bar, thumbRect.left, thumbRect.bottom, Rect64(0, th / 2, tw, th));
    }
    // Widened by the caps after drawing, so that pressing on a cap also grabs the thumb.
    thumbRect.top = Clamp32(thumbRect.top - th / 2);
    thumbRect.bottom = Clamp32(thumbRect.bottom + th / 2);
  }
  const bool arrows = scrollable && !(style & kFrameNoArrows);
  // The arrow needs both hidden content below and a row after the selected one. Otherwise its
  // rectangle is empty and takes no clicks.
  if (arrows && static_cast<int64_t>(scrollOffset) + H < contentSize.cy && selection < ItemCount() - 1) {
    const int64_t left = X + W / 2 - tw / 2 + fp.downX, top = Y + H + fp.downY;
    downButtonRect = Rect64(left, top, left + tw, top + th);
    DrawPiece(bar, left, top, Rect64(0, th, tw, 2 * th));
  } else {
    downButtonRect = RECT{0, 0, 0, 0};
  }
  if (arrows && scrollOffset > 0 && selection > 0) {
    const int64_t left = X + W / 2 - tw / 2 + fp.upX, top = Y - th + fp.upY;
    upButtonRect = Rect64(left, top, left + tw, top + th);
    DrawPiece(bar, left, top, Rect64(tw, th, 2 * tw, 2 * th));
  } else {
    upButtonRect = RECT{0, 0, 0, 0};
  }
}

D3DFont* CFrameWindow::ItemFont(int index, const char* itemText, int W, int h) {
  if (!shrinkToFit || !font) return font;
  // Made once per row and kept until the rows are cleared.
  if (itemFonts[index]) return itemFonts[index];
  const SIZE extent = font->GetTextExtent(itemText);
  const bool wide = extent.cx > W, tall = extent.cy > h;
  if (!wide && !tall) return font;
  LOGFONTA key = font->logFont;
  if (wide) {
    // A width of 0 leaves the choice to the font system, so half the height stands in for it. At
    // height 20, text 400 wide in a row of 300 gets 10 * 300 / 400 = 7.
    const int64_t base = key.lfWidth ? key.lfWidth : key.lfHeight / 2;
    key.lfWidth = Clamp32(std::max<int64_t>(1, base * W / std::max(1, extent.cx)));
  }
  if (tall)
    key.lfHeight =
        Clamp32(std::max<int64_t>(1, static_cast<int64_t>(key.lfHeight) * h / std::max(1, extent.cy)));
  D3DFont* small = nullptr;
  if (FAILED(D3D_CreateFont(&small, &key, 256, 0))) {
    if (small) small->Release();
    // Nothing is stored, so the next draw tries again; until then the row uses the full-size font.
    return font;
  }
  itemFonts[index] = small;
  return small;
}

// Relies on the FrameWalk in Draw to keep this object alive when a callback destroys the window;
// the result is false then.
bool CFrameWindow::DrawRows(int X, int Y, int W, int H) {
  IDirect3DDevice9* d = Device();
  const int rh = rowHeight;
  int top = scrollOffset;
  // Without pixel scrolling, drawing starts on a whole row: an offset of 30 with rows of 24 counts
  // as 24.
  if (!(style & kFramePixelScroll) && rh > 0) top -= scrollOffset % rh;
  int64_t y = static_cast<int64_t>(Y) - top;
  for (int i = 0; i < ItemCount(); ++i) {
    FrameItem* item = items[i];
    if (y + rh <= Y) {
      y += rh;
      continue;
    }
    if (y >= static_cast<int64_t>(Y) + H) break;
    // The callback gets the uncropped row rectangle, while rowTop and h below describe the visible
    // part.
    FrameItemDrawInfo info{i, Rect64(X, y, int64_t{X} + item->extent.right, y + rh), item};
    const int rowTop = Clamp32(std::max<int64_t>(y, Y));
    const int h = Clamp32(std::min<int64_t>(y + rh, static_cast<int64_t>(Y) + H) - rowTop);
    // Moved to the visible top so that adding h reaches the next row: a row of 24 starting at 90
    // in a client at 100 shows 14 pixels, and 100 + 14 is 90 + 24.
    y = rowTop;
    if (this == g_FocusedFrameWindow && !(style & kFrameNoSelection) && i == selection &&
        !(item->flags & kItemNoBar)) {
      // The strength goes from full to nothing in about 0.79 seconds and back in the same time.
      // The bar is added to the picture below it, so it brightens and doesn't cover.
      const uint32_t a = static_cast<uint32_t>(std::fabs(std::cos(2.0 * g_HoverTime)) * 255.0);
      d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
      const RECT bar = Rect64(X, rowTop, int64_t{X} + W, int64_t{rowTop} + h);
      D3D_ColorFillRect(&bar, (a << 24) | 0x0000A0u);
      d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
      if (style & kFrameMoveCursor) {
        const POINT p = frame::CursorPosition();
        // The pointer keeps its own x if that lies in the row, at least 8 pixels from the sides.
        // In a row from 100 to 400, 50 becomes 108 and 600 becomes 392.
        int64_t cxPos = std::max<int64_t>(p.x, int64_t{X} + 8);
        if (cxPos >= int64_t{X} + W - 8) cxPos = int64_t{X} + W - 8;
        SetCursorAutoMoveTarget(Clamp32(cxPos), Clamp32(int64_t{rowTop} + h - 8));
      }
    }
    // Anything but 0 means the callback drew the row, so its text is left out. The rows must stay
    // in place during this message, because item is read again after it.
    const int skip = Notify(kFrameDrawItem, reinterpret_cast<intptr_t>(&info));
    if (!IsFrameWindow(this)) return false;
    if (!skip && item->text) {
      if (D3DFont* f = ItemFont(i, item->text, W, h)) {
        const int64_t ty = int64_t{rowTop} + (int64_t{h} - f->cellHeight) / 2;
        int64_t tx = X;
        if (item->flags & kItemCentred) tx = X + (int64_t{W} - f->GetTextExtent(item->text).cx) / 2;
        // Rows share the font object, so the colour is set just before each text.
        f->color = item->color;
        f->Draw(Clamp32(tx), Clamp32(ty), item->text, nullptr, true);
      }
    }
    y += h;
  }
  return true;
}

// ---- the list ---------------------------------------------------------------------------------

CFrameWindow* CreateFrameWindow(int x, int y, int width, int height, int rowHeight,
                                FrameWindowCallback callback, uint32_t userData, uint32_t style) {
  // Keeps the window's memory valid through the create message, even if the owner destroys it
  // there.
  FrameWalk walk;
  CFrameWindow* w = new CFrameWindow;
  if (!w->Init(x, y, width, height, rowHeight, callback, userData, style)) {
    DestroyFrameWindow(w);
    return nullptr;
  }
  if (!IsFrameWindow(w)) return nullptr;  // its owner destroyed it while it was being made
  // The background slot decides whether there is a default skin. The window takes its own
  // references, so replacing the default later leaves its textures alive.
  if (g_DefaultFrameSkin[0]) {
    for (int i = 0; i < 5; ++i) {
      w->skin[i] = g_DefaultFrameSkin[i];
      if (w->skin[i]) w->skin[i]->AddRef();
    }
  }
  w->SetFont(&g_DefaultFrameFont);
  // The skin has just changed the border sizes, so the rectangles from Init are out of date.
  w->Layout();
  return w;
}

// Compares addresses without reading through the pointer, so it can be asked about a window that
// is already gone.
bool IsFrameWindow(const CFrameWindow* window) {
  if (!window) return false;
  return std::find(g_FrameWindowList.begin(), g_FrameWindowList.end(), window) != g_FrameWindowList.end();
}

bool DestroyFrameWindow(CFrameWindow* window) {
  if (!IsFrameWindow(window) || window->Dying()) return false;
  // With no other guard open, this one frees the window on return; inside a callback, the outer
  // guard does so later.
  FrameWalk walk;
  window->Detach();
  g_pendingFree.push_back(window);
  return true;
}

void DestroyAllFrameWindows() {
  FrameWalk walk;
  // A window being destroyed already (its destroy message asked for this) is skipped.
  for (;;) {
    // Searched from the start each time, because a destroy message may add or remove windows.
    auto next = std::find_if(g_FrameWindowList.begin(), g_FrameWindowList.end(),
                             [](const CFrameWindow* w) { return !w->Dying(); });
    if (next == g_FrameWindowList.end()) break;
    DestroyFrameWindow(*next);
  }
}

// True for an empty list. With several bits in the mask, one of them is enough for a window to
// pass.
bool AllFrameWindowsHaveStyle(uint32_t mask) {
  return std::all_of(g_FrameWindowList.begin(), g_FrameWindowList.end(),
                     [mask](const CFrameWindow* w) { return (w->style & mask) != 0; });
}

bool LoadDefaultFrameSkin(const char* path) {
  ReleaseDefaultFrameSkin();
  if (path) LoadSkin(path, g_DefaultFrameSkin);
  return true;
}

void ReleaseDefaultFrameSkin() {
  for (D3DTexture*& t : g_DefaultFrameSkin) {
    if (t) t->Release();
    t = nullptr;
  }
}

void SetDefaultFrameFont(const LOGFONTA* key) {
  if (key) g_DefaultFrameFont = *key;
}

// Both apply to windows created afterwards; existing ones keep their skin and font.
void SetUpFrameSkin(const char* skinPath, const LOGFONTA& font) {
  LoadDefaultFrameSkin(skinPath);
  SetDefaultFrameFont(&font);
}

// Called whenever the selection or focus moves. At the default setting, the next balloon waits 500
// ms from the last such call.
void CancelBalloonTip() {
  g_HoverTime = 0.0;
  g_BalloonDelay = frame::BalloonDelayMs();
  delete g_ItemBalloon;
  g_ItemBalloon = nullptr;
  g_ItemBalloonRefused = false;
}

void DrawFrameWindows() {
  IDirect3DDevice9* d = Device();
  if (d) SetPointFilter(d);
  FrameWalk walk;
  // Drawn after the others so that it lies on top of them.
  CFrameWindow* focused = g_FocusedFrameWindow;
  // Callbacks may change the list while a window draws, so the walk starts over after each
  // one; style 0x1 keeps a window from being drawn twice.
  for (bool drew = true; drew;) {
    drew = false;
    for (CFrameWindow* w : g_FrameWindowList) {
      if (w == focused || (w->style & (kFrameDrawn | kFrameHidden))) continue;
      w->Draw();
      drew = true;
      break;
    }
  }
  if (IsFrameWindow(focused)) focused->Draw();
  // A callback may have moved the focus while drawing, to a window that has not had its turn yet.
  if (g_FocusedFrameWindow != focused && IsFrameWindow(g_FocusedFrameWindow) &&
      !(g_FocusedFrameWindow->style & kFrameDrawn))
    g_FocusedFrameWindow->Draw();
  // Balloons come last and lie over the windows. The loop runs on a copy, so the list may change
  // while one draws.
  for (CBalloon* b : std::vector<CBalloon*>(g_BalloonList.begin(), g_BalloonList.end()))
    if (!(b->flags & 0x5)) b->Draw();
}

void ResetFrameWindowsForTest() {
  // Comes first, because destroying windows can restart the balloon delay and move the focus; the
  // plain values are reset after that.
  DestroyAllFrameWindows();
  ReleaseDefaultFrameSkin();
  while (!g_BalloonList.empty()) delete g_BalloonList.front();
  g_ItemBalloon = nullptr;
  g_ItemBalloonRefused = false;
  g_FocusedFrameWindow = nullptr;
  g_DefaultFrameFont = text::MakeLogFont(text::Utf8ToCp932("ＭＳ ゴシック").c_str(), 20, FW_BOLD,
                                         SHIFTJIS_CHARSET, ANTIALIASED_QUALITY);
  g_HoverTime = 0.0;
  g_BalloonDelay = 0;
  g_FrameInputLatch = 1;
  ResetFrameParamsForTest();
  SetFrameHost(FrameHost{});
}
