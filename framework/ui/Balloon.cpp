/*
 * Builds speech-bubble tips and draws them from a picture cut into cells. Creation loads the
 * pictures and the font, splits and measures the body text, and fixes the size of the bubble;
 * placement then moves that size around an anchor without measuring again. Drawing reuses the
 * stored bounds and line height, so creation must succeed before a balloon is moved or drawn.
 * Construction and destruction keep g_BalloonList in step with the balloons that exist.
 */
#include "framework/ui/Balloon.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <vector>

#include "framework/base/FilePath.h"
#include "framework/base/Log.h"
#include "framework/d3d/D3DApplication.h"
#include "framework/d3d/D3DFont.h"
#include "framework/d3d/D3DTexture.h"
#include "framework/ui/FrameHost.h"
#include "framework/ui/FrameWindow.h"
#include "platform/text/Cp932.h"
#include "platform/text/Font.h"

std::list<CBalloon*> g_BalloonList;

namespace {

constexpr int kPictureKind = 19;
constexpr D3DCOLOR kTitleColor = 0xFF40C0FFu;
constexpr D3DCOLOR kTextColor = 0xFF000000u;

bool IsLineBreak(char c) { return c == '\n' || c == '/'; }

// The text cut at every LF and '/'; two separators in a row give an empty line.
std::vector<std::string> SplitLines(const char* text) {
  // Starting with one line means null or empty text still counts as one empty line; "a//b" gives
  // "a", "" and "b".
  std::vector<std::string> lines(1);
  if (!text) return lines;
  for (const char* p = text; *p;) {
    const char* next = text::CharNext(p);
    if (next == p + 1 && IsLineBreak(*p)) lines.emplace_back();
    else lines.back().append(p, next);
    p = next;
  }
  return lines;
}

HRESULT LoadPicture(const char* name, D3DTexture** out) {
  return D3D_CreateTextureFromFile(GetFilePath(kPictureKind, name), out, 0, 0, D3DFMT_UNKNOWN,
                                   D3DPOOL_MANAGED, 1 /* no filter */, 0);
}

// An empty string becomes null, so an empty title takes no row in the bubble.
char* CopyIfText(const char* s) { return s && *s ? DupString(s) : nullptr; }

// Text with a one-pixel black shadow below right (none for black text).
void DrawShadowed(D3DFont* font, int x, int y, const char* s, D3DCOLOR color) {
  // The mask drops alpha, so black of any opacity counts as black.
  if ((color & 0x00FFFFFFu) != 0) {
    font->color = 0xFF000000u;
    font->Draw(x + 1, y + 1, s, nullptr, true);
  }
  font->color = color;
  font->Draw(x, y, s, nullptr, true);
}

void SetBubbleStates(IDirect3DDevice9* d, DWORD address) {
  d->SetSamplerState(0, D3DSAMP_ADDRESSU, address);
  d->SetSamplerState(0, D3DSAMP_ADDRESSV, address);
}

}  // namespace

namespace frame {
std::string StripColorTags(const char* text) {
  std::string out;
  if (!text) return out;
  bool inTag = false;
  for (const char* p = text; *p;) {
    // The second byte of a CP932 character can have the value of '[' or ']', so only whole
    // single-byte characters are tested. A ']' outside a tag is kept, while an unclosed '[' drops
    // the rest of the text.
    const char* next = text::CharNext(p);
    const bool single = next == p + 1;
    if (single && *p == '[') inTag = true;
    else if (single && *p == ']' && inTag) inTag = false;
    else if (!inTag) out.append(p, next);
    p = next;
  }
  return out;
}
}  // namespace frame

CBalloon::CBalloon() {
  static uint32_t lastSerial = 0;
  serial = ++lastSerial;
  g_BalloonList.push_back(this);
}

CBalloon::~CBalloon() {
  if (icon) icon->Release();
  if (texture) texture->Release();
  if (font) font->Release();
  delete[] title;
  delete[] text;
  // This erases the balloon's list node, so a loop over g_BalloonList must step past a balloon
  // before deleting it.
  g_BalloonList.remove(this);
}

int CBalloon::CellWidth() const { return texture ? static_cast<int>(texture->texWidth) / 4 : 0; }
int CBalloon::CellHeight() const { return texture ? static_cast<int>(texture->texHeight) / 4 : 0; }

bool CBalloon::Create(int x, int y, const char* titleText, const char* bodyText, const char* iconName,
                      const LOGFONTA* key) {
  if (FAILED(LoadPicture("baloon", &texture))) return false;
  if (iconName && *iconName && FAILED(LoadPicture(iconName, &icon))) return false;

  LOGFONTA fontKey;
  if (key) {
    fontKey = *key;
  } else {
    fontKey = g_DefaultFrameFont;
    fontKey.lfHeight = frame::FontSize();
    fontKey.lfWeight = FW_BOLD;
  }
  D3D_CreateFont(&font, &fontKey, 256, 0);  // a font that fails draws nothing; noticed later

  // Lines: bytes counted outside colour tags; the widest line is measured on its own, so a
  // proportional face or a double-byte character at the cut cannot make it wrong.
  const std::vector<std::string> lines = SplitLines(bodyText);
  lineCount = static_cast<int32_t>(lines.size());
  longestLine = 0;
  SIZE widest{0, 0};
  for (const std::string& line : lines) {
    const std::string plain = frame::StripColorTags(line.c_str());
    longestLine = std::max<int32_t>(longestLine, static_cast<int32_t>(plain.size()));
    SIZE size{0, 0};
    if (!text::GetTextExtentPoint32A(fontKey, plain.c_str(), static_cast<int>(plain.size()), &size)) {
      LogPrintf("CBalloon::Create: no font for the face of the tip; its size is a guess");
      // Half the font height per byte: 10 bytes at lfHeight -16 give 80 by 16. The height may be
      // negative, hence the abs.
      size = {static_cast<int32_t>(plain.size()) * std::abs(fontKey.lfHeight) / 2,
              std::abs(fontKey.lfHeight)};
    }
    widest.cx = std::max(widest.cx, size.cx);
    widest.cy = std::max(widest.cy, size.cy);
  }
  if (iconName) lineCount = std::max(lineCount, 2);

  title = CopyIfText(titleText);
  text = CopyIfText(bodyText);

  const int qw = CellWidth(), qh = CellHeight();
  // Adds a fifth for line spacing, rounded down: a measured height of 16 gives 19.
  lineHeight = static_cast<int32_t>(widest.cy * 1.2);
  const int k = icon ? 6 : 2;
  const int rows = title ? lineCount + 1 : lineCount;
  // The width adds a cell on each side, plus four for an icon; the height adds the top edge, the
  // bottom edge and a row for the tail. With 16-pixel cells, no icon, a title, two lines of height
  // 19 and a widest line of 100, the bubble is 132 by 105.
  bounds = RECT{0, 0, k * qw + widest.cx, rows * lineHeight + 3 * qh};
  SetPosition(x, y);
  time = 0.0;
  state = 1;
  return true;
}

void CBalloon::SetPosition(int x, int y) {
  const int qh = CellHeight();
  anchor = POINT{x, y};
  const int width = bounds.right - bounds.left;
  const int height = bounds.bottom - bounds.top;
  // Near the top of the screen the bubble hangs below the point, else it stands above it.
  const int dy = y < height ? lineHeight + qh : -height;
  // Only the size in the old bounds is kept, so repeated calls do not drift.
  bounds.left = x - width / 2;
  bounds.top = y + dy;
  const int screenW = frame::ScreenWidth(), screenH = frame::ScreenHeight();
  // The right edge is clamped before the left, so a bubble wider than the screen starts at 0. On
  // an 800-pixel screen, width 200 at x 750 gives left 650, then 600.
  if (bounds.left + width > screenW) bounds.left = screenW - width;
  if (bounds.left < 0) bounds.left = 0;
  // Vertically too: a bubble below a point near the bottom of a small screen stays on it.
  if (bounds.top + height > screenH) bounds.top = screenH - height;
  if (bounds.top < 0) bounds.top = 0;
  bounds.right = bounds.left + width;
  bounds.bottom = bounds.top + height;
}

void CBalloon::SetText(const char* newText) {
  // The old text is freed before the copy is made, so newText must not point into it.
  delete[] text;
  text = DupString(newText);
}

bool CBalloon::Draw() {
  // Set before the device check, so the balloon counts as drawn even when nothing could be.
  flags |= 0x1;
  IDirect3DDevice9* d = g_pD3DApp ? g_pD3DApp->pDevice : nullptr;
  if (!d || !texture) return true;
  SetBubbleStates(d, D3DTADDRESS_WRAP);
  d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  d->SetRenderState(D3DRS_ZENABLE, FALSE);
  // Point sampling keeps stretched pieces from blending in pixels of the neighbouring cells.
  d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
  d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);

  const int L = bounds.left, T = bounds.top;
  const int W = bounds.right - bounds.left, H = bounds.bottom - bounds.top;
  const int qw = CellWidth(), qh = CellHeight();
  // Takes dest relative to the bubble's corner and stretches one cell over it.
  auto piece = [&](int col, int row, RECT dest) {
    const RECT src{col * qw, row * qh, (col + 1) * qw, (row + 1) * qh};
    dest = RECT{dest.left + L, dest.top + T, dest.right + L, dest.bottom + T};
    texture->DrawRect(&dest, &src, 0xFFFFFFFFu);
  };
  // Corners, edges, centre.
  piece(0, 0, {0, 0, qw, qh});
  piece(2, 0, {W - qw, 0, W, qh});
  // The frame ends one cell above the bounds, leaving that row to the tail: with H 105 and qh 16
  // the bottom edge spans 73 to 89.
  piece(2, 2, {W - qw, H - 2 * qh, W, H - qh});
  piece(0, 2, {0, H - 2 * qh, qw, H - qh});
  piece(1, 0, {qw, 0, W - qw, qh});
  piece(1, 2, {qw, H - 2 * qh, W - qw, H - qh});
  piece(0, 1, {0, qh, qw, H - 2 * qh});
  piece(2, 1, {W - qw, qh, W, H - 2 * qh});
  piece(1, 1, {qw, qh, W - qw, H - 2 * qh});
  if (!noTail) {
    // Relative to the bubble, but L is added back below, so the tail stays centred on the anchor
    // even when the screen clamp has shifted the bubble.
    const int left = anchor.x - L - qw / 2;
    const bool up = anchor.y < bounds.top;
    // Pointing up, the tail is the same picture upside down, reaching out of the top.
    const RECT src = up ? RECT{3 * qw, 2 * qh, 4 * qw, 0} : RECT{3 * qw, 0, 4 * qw, 2 * qh};
    // The tail is two cells high and overlaps the frame's edge. Pointing down it ends at
    // bounds.bottom, which is the anchor's y unless the bubble was clamped.
    const int top = up ? -qh - 1 : H - 2 * qh;
    const RECT dest{left + L, top + T, left + L + qw, top + T + 2 * qh};
    texture->DrawRect(&dest, &src, 0xFFFFFFFFu);
  }
  SetBubbleStates(d, D3DTADDRESS_CLAMP);

  if (time >= 0.0 && font) {
    // With an icon the text starts after one cell of margin and the icon's four.
    const int x = L + (icon ? 5 : 1) * qw;
    int y = T + qh;
    if (title) {
      DrawShadowed(font, x, y, title, kTitleColor);
      y += lineHeight;
    }
    for (const std::string& line : SplitLines(text)) {
      if (line.empty()) continue;
      font->color = kTextColor;
      font->Draw(x, y, line.c_str(), nullptr, true);
      y += lineHeight;
    }
  }
  if (icon) {
    // A square of four by four cells whose bottom is level with the frame's lower edge, above the
    // tail row.
    const RECT dest{L + qw, T + H - qh - 4 * qh, L + qw + 4 * qw, T + H - qh};
    icon->DrawRect(&dest, nullptr, 0xFFFFFFFFu);
  }
  return true;
}

CBalloon* CreateBalloon(int x, int y, const char* title, const char* text, const char* iconName,
                        const LOGFONTA* key) {
  CBalloon* b = new CBalloon;
  if (!b->Create(x, y, title, text, iconName, key)) {
    LogPrintf("CreateBalloon: the balloon picture cannot be loaded");
    // The destructor releases whatever Create had loaded and takes the balloon off the list, where
    // the constructor had already put it.
    delete b;
    return nullptr;
  }
  return b;
}
