/*
 * Builds the message window on first use and keeps it drawn at the current fade. LoadMessageFrame
 * supplies the sprites and the anchors, and the text layer, back plane and mode indicator all take
 * their place from those anchors, so each calls it first while they are unset. Text goes into one
 * render-target texture, twice, and three planes blend that texture over the scene. The planes
 * share MessageFrameFadeProc, which derives colour and shift from the global fade time and shown
 * flag. DiscardMessageFrame drops the frame, planes and anchors together, and the next draw makes
 * them again.
 */
#include "scenario/MessageWindow.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/ScenarioServices.h"
#include "app/ScreenMode.h"
#include "app/StartupSettings.h"
#include "framework/base/FilePath.h"
#include "framework/d3d/D3DApplication.h"
#include "framework/d3d/D3DFont.h"
#include "framework/d3d/D3DPlane.h"
#include "framework/d3d/D3DTexture.h"
#include "framework/d3d/D3DUtil.h"
#include "framework/ui/Sprite.h"
#include "platform/text/Cp932.h"
#include "scenario/BackView.h"
#include "scenario/MessageLayout.h"
#include "scenario/MessageLog.h"
#include "scenario/ScenarioState.h"
#include "scenario/SkipAuto.h"

ISprite* g_MsgFrameSprite = nullptr;
ISprite* g_MsgButtonSprites[4] = {};
MsgPoint g_MsgIndicatorPoint;
MsgPoint g_MsgNamePoint;
MsgPoint g_MsgTextPoint;
MsgPoint g_MsgBackPoint{-1, -1};
std::string g_MsgFrameName;
std::string g_MsgBackPictureName;
D3DPlane* g_MsgBackPlane = nullptr;
D3DTexture* g_MsgTextTexture = nullptr;
D3DPlane* g_MsgShadowPlane = nullptr;
D3DPlane* g_MsgMaskPlane = nullptr;
D3DPlane* g_MsgWordPlane = nullptr;
D3DPlane* g_MsgFacePlane = nullptr;
D3DFont* g_MsgFont = nullptr;
ISprite* g_ModeIndicator = nullptr;
uint32_t g_ModeIndicatorFlags = 0;

namespace {

constexpr int kSpriteKind = 10;
constexpr float kFadeSeconds = 0.2f;

// Whether the sprite files exist: 0 not looked for yet, 1 present, 2 missing. Looked up once
// a run.
int g_frameFileState = 0;
int g_indicatorFileState = 0;

bool SpriteFileExists(const char* name, int* state) {
  if (*state == 0) {
    FileInfo info;
    uint32_t fromPack = 0;
    const std::string path = GetFilePath(kSpriteKind, name);
    *state = FindFile(path.c_str(), &info, &fromPack) ? 1 : 2;
  }
  return *state == 1;
}

int FontC() { return static_cast<int>(1.1 * g_FontSize); }
int FontNegC() { return static_cast<int>(-1.1 * g_FontSize); }

uint32_t SpriteFilter() { return g_ScreenScale == 1.0 ? 1u : 2u; }

// Puts the sprite's origin at the bottom left corner of the visual area, which is why the points
// of the frame animation are later added to that bottom edge.
void PlaceSprite(ISprite* s) {
  s->textureFilter = SpriteFilter();
  s->scale[0] = s->scale[1] = s->scale[2] = static_cast<float>(g_ScreenScale);
  s->position[0] = static_cast<float>(g_VisualRect.left);
  s->position[1] = static_cast<float>(g_VisualRect.bottom);
}

void ReleasePlane(D3DPlane*& p) {
  if (p) p->Release();
  p = nullptr;
}

// Replaces the alpha byte and keeps the colour. The clamp keeps a value outside 0..255 from
// wrapping when it is shifted: 300 gives 0xFF, -5 gives 0x00.
D3DCOLOR WithAlpha(D3DCOLOR rgb, int alpha) {
  return (static_cast<uint32_t>(std::clamp(alpha, 0, 255)) << 24) | (rgb & 0x00FFFFFFu);
}

// Window alpha at the current fade.
int FadedWindowAlpha() { return static_cast<int>((g_WndColor >> 24) * MessageFadeAlpha() / 255); }

void SetPlaneColor(D3DPlane* p, D3DCOLOR color) {
  p->color = color;
  p->flags |= D3DPLANE_DIRTY_COLOR;
}

}  // namespace

// The fade time runs towards whichever state is set: while shown, time left means still partly
// invisible; while hidden, it means still partly visible. With 0.05 s of the 0.2 s left, t is
// 0.25, so a shown window has ratio 0.25 and alpha 192, a hidden one ratio 0.75 and alpha 64.
float MessageFadeRatio() {
  const float t = std::clamp(g_MsgFadeTime / kFadeSeconds, 0.0f, 1.0f);
  return g_MsgShown ? t : 1.0f - t;
}

int MessageFadeAlpha() { return std::clamp(255 - static_cast<int>(255.0f * MessageFadeRatio()), 0, 255); }

int MessageTextTop() { return std::min(g_MsgTextPoint.y, g_MsgNamePoint.y); }

// The texture size, the plane rectangles and the lower text pass all use this value, so the
// anchors must not change while the text texture exists. With a screen height of 600 and a top of
// 446 a half is 154 pixels. At least 1 is returned, so that an anchor at or below the screen's
// bottom still gives a valid texture size.
int MessageTextHalfHeight() { return std::max(1, g_ScreenHeight - MessageTextTop()); }

void ComputeDefaultAnchors() {
  // Negative here, so adding a multiple of c moves left or up and subtracting one moves right or
  // down. Font size 20 gives c = -22.
  const int c = FontNegC();
  // Centred in the visual area, not the screen: on a pillar-boxed screen the two differ.
  const int visualWidth = g_VisualRect.right - g_VisualRect.left;
  const int m = (visualWidth + 32 * c) / 2;
  const int h = static_cast<int>(1.4 * c);
  const int L = static_cast<int>(1.4 * FontC());
  const int B = g_VisualRect.bottom;
  // With font size 20, scale 1 and a visual area of 800 by 600 at the origin, m is 48, h is -30
  // and L is 30. The indicator then stands at (774, 587), the name at (48, 446) and the text at
  // (48, 465), which leaves four line steps for the text.
  g_MsgIndicatorPoint = {g_VisualRect.left + m - 33 * c, static_cast<int>(B + h / 2 + 2 * g_ScreenScale)};
  g_MsgNamePoint = {m, B + h / 2 - 5 * L - c / 2};
  g_MsgTextPoint = {m, B + h / 2 - 4 * L};
}

bool LoadMessageFrame() {
  if (g_MsgFrameSprite) return true;
  // A text anchor with y 0 means that no anchors exist. The defaults are set before any early
  // return, so callers have usable anchors even when there is no frame.
  const bool computed = g_MsgTextPoint.y == 0;
  if (computed) ComputeDefaultAnchors();
  std::string name = g_MsgFrameName;
  if (!name.empty() && name[0] == '*') return false;
  if (name.empty()) {
    name = "message";
    // Only the default name is checked through the cached file state; a name given by the script
    // goes straight to Create.
    if (!SpriteFileExists("message", &g_frameFileState)) return false;
  }
  ISprite* frame = ISprite::Create(name.c_str());
  if (!frame) return false;
  g_MsgFrameSprite = frame;
  // The animation is started before the points are read below, because they are asked for the
  // current frame.
  frame->Play("FRAME", 8, 0.0);
  for (int i = 0; i < 4; ++i) {
    g_MsgButtonSprites[i] = frame->Clone();
    // A latched look kept from before (a load, a return to the title) is not put back: the
    // mode of now decides it.
    int state = g_ButtonMouseState[i];
    if (state == 3 && !IsMessageButtonLatched(i)) state = 0;
    SetMessageButtonEnabled(i, state, g_ButtonEnabled[i] != 0, true);
  }
  PlaceSprite(frame);
  for (ISprite* b : g_MsgButtonSprites)
    if (b) PlaceSprite(b);
  // The frame's points replace the defaults only in the call that computed those defaults; anchors
  // that were already set are left alone. A point the frame lacks keeps its default.
  if (computed) {
    const double scale = g_ScreenScale;
    const int c = FontNegC();
    const int B = g_VisualRect.bottom;
    const uint32_t count = frame->GetPointCount(kSpriteCurrentFrame);
    for (uint32_t i = 0; i < count && i < 4; ++i) {
      int32_t x = 0, y = 0;
      if (!frame->GetPoint(&x, &y, static_cast<int32_t>(i), kSpriteCurrentFrame)) continue;
      const int sx = static_cast<int>(x * scale), sy = static_cast<int>(y * scale);
      switch (i) {
        case 0: g_MsgIndicatorPoint = {g_VisualRect.left + sx, g_VisualRect.bottom + sy}; break;
        // The name and text points keep x relative to the visual area, while the indicator and
        // back points add its left edge. The name is also raised by half a font height: c = -22
        // moves it up 11 pixels.
        case 1: g_MsgNamePoint = {sx, B + sy + c / 2}; break;
        case 2: g_MsgTextPoint = {sx, B + sy}; break;
        default: g_MsgBackPoint = {g_VisualRect.left + sx, B + sy}; break;
      }
    }
  }
  return true;
}

bool CreateModeIndicator() {
  // The file counts as missing until it is found, and that bit stops EnsureModeIndicator from
  // asking again. A missing file is no failure, hence true. If the file exists but Create fails,
  // the bit is clear and the next EnsureModeIndicator tries once more.
  g_ModeIndicatorFlags = kIndicatorMissing | kIndicatorVisible;
  if (!SpriteFileExists("zeku", &g_indicatorFileState)) return true;
  g_ModeIndicatorFlags = 0;
  if (g_ModeIndicator) ISprite::Destroy(g_ModeIndicator);
  g_ModeIndicator = ISprite::Create("zeku");
  if (!g_ModeIndicator) return false;
  // Without anchors yet, the frame gives them (its points, else the defaults).
  if (g_MsgTextPoint.y == 0) LoadMessageFrame();
  ISprite* s = g_ModeIndicator;
  s->position[0] = static_cast<float>(g_MsgIndicatorPoint.x);
  s->position[1] = static_cast<float>(g_MsgIndicatorPoint.y);
  s->position[2] = 1.0f;
  s->scale[0] = s->scale[1] = s->scale[2] = static_cast<float>(g_ScreenScale);
  s->textureFilter = SpriteFilter();
  return true;
}

void EnsureModeIndicator() {
  if (g_ModeIndicator || (g_ModeIndicatorFlags & kIndicatorMissing)) return;
  // The indicator stands at the frame's point 0: load the frame before placing it.
  if (g_MsgIndicatorPoint.x == 0 && g_MsgIndicatorPoint.y == 0) LoadMessageFrame();
  CreateModeIndicator();
}

// The wish is recorded in the global flags even when there is no sprite to show or hide.
void ShowModeIndicator(bool show) {
  if (g_ModeIndicator) {
    if (show) g_ModeIndicator->flags |= SPRITE_VISIBLE;
    else g_ModeIndicator->flags &= ~SPRITE_VISIBLE;
  }
  if (show) g_ModeIndicatorFlags |= kIndicatorVisible;
  else g_ModeIndicatorFlags &= ~kIndicatorVisible;
}

bool BuildMessageTextLayer() {
  if (!g_pD3DApp || !g_pD3DApp->pDevice) return false;
  if (!g_MsgTextTexture) {
    // The anchors come from the frame's points when it has them; computing only the defaults
    // here would keep the frame from ever reading its points.
    if (g_MsgTextPoint.y == 0) LoadMessageFrame();
    const int top = MessageTextTop();
    const int half = MessageTextHalfHeight();
    const int visualWidth = std::max(1, static_cast<int>(g_VisualRect.right - g_VisualRect.left));
    uint32_t w = static_cast<uint32_t>(visualWidth), h = static_cast<uint32_t>(half) * 2;
    const uint32_t caps = g_pD3DApp->caps.TextureCaps;
    if (caps & D3DPTEXTURECAPS_POW2) {
      w = D3D_NextPow2(w - 1) ? D3D_NextPow2(w - 1) : w;
      h = D3D_NextPow2(h - 1) ? D3D_NextPow2(h - 1) : h;
    }
    if (caps & D3DPTEXTURECAPS_SQUAREONLY) w = h = std::max(w, h);
    D3DTexture* tex = nullptr;
    // The 16-bit format is tried first, then the back buffer's own format. A render target has to
    // live in the default pool.
    HRESULT hr = D3D_CreateTexture(&tex, w, h, D3DUSAGE_RENDERTARGET, D3DFMT_R5G6B5, D3DPOOL_DEFAULT);
    if (FAILED(hr)) {
      if (tex) tex->Release();
      tex = nullptr;
      hr = D3D_CreateTexture(&tex, w, h, D3DUSAGE_RENDERTARGET, g_pD3DApp->presentParams.BackBufferFormat,
                             D3DPOOL_DEFAULT);
    }
    if (FAILED(hr) || !tex) {
      if (tex) tex->Release();
      return false;
    }
    // Black is the neutral value for all three planes: multiplying the background by one minus
    // black leaves it unchanged, and adding black adds nothing. Only drawn text therefore shows.
    tex->ColorFill(nullptr, 0xFF000000u);
    tex->SetName("MSG");
    const RECT upper{0, 0, visualWidth, half};
    const RECT lower{0, half, visualWidth, 2 * half};
    D3DPlane* planes[3] = {};
    const char* names[3] = {"MSG SHADOW", "MSG MASK", "MSG WORD"};
    bool ok = true;
    for (int i = 0; i < 3 && ok; ++i)
      ok = SUCCEEDED(
               D3D_CreatePlaneFromTexture(tex, &planes[i], i == 2 ? &lower : &upper, 0, D3DPOOL_SYSTEMMEM)) &&
           planes[i];
    // All or nothing: the globals are set only after all three planes exist, so a text texture
    // that is present implies its shadow, mask and word planes. After a failure the next call
    // starts afresh.
    if (!ok) {
      for (D3DPlane*& p : planes) ReleasePlane(p);
      tex->Release();
      return false;
    }
    g_MsgTextTexture = tex;
    g_MsgShadowPlane = planes[0];
    g_MsgMaskPlane = planes[1];
    g_MsgWordPlane = planes[2];
    // Direct3D 9 places pixel centres on whole coordinates, so the half-pixel shift maps texels to
    // pixels one to one and keeps the text sharp.
    const float left = static_cast<float>(g_VisualRect.left) - 0.5f;
    const float y = static_cast<float>(top) - 0.5f;
    for (int i = 0; i < 3; ++i) {
      D3DPlane* p = planes[i];
      p->updateCallback = &MessageFrameFadeProc;
      // The index is also the case that MessageFrameFadeProc selects: 0 shadow, 1 mask, 2 word.
      // The back plane uses 3 for the gradient and 5 for a picture.
      p->updateUserValue = static_cast<uint32_t>(i);
      // The shadow lies two pixels to the right of and below the text.
      p->posX = left + (i == 0 ? 2.0f : 0.0f);
      p->posY = y + (i == 0 ? 2.0f : 0.0f);
      p->posZ = 0;
      p->flags |= D3DPLANE_DIRTY_POSITION;
      p->SetName(names[i]);
      if (i == 2) {
        // The word plane adds its colours to the background, while the other two darken it by the
        // text's brightness. The mask first makes room under the letters, so the added colours do
        // not wash out on a bright scene.
        p->srcBlend = D3DBLEND_ONE;
        p->destBlend = D3DBLEND_ONE;
      } else {
        p->srcBlend = D3DBLEND_ZERO;
        p->destBlend = D3DBLEND_INVSRCCOLOR;
      }
      p->Update(0);
    }
  }
  IDirect3DDevice9* dev = g_pD3DApp->pDevice;
  // This part runs on every call, not just the first, and the texture is still the render target
  // on return.
  D3D_SetRenderTarget(g_MsgTextTexture);
  dev->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
  dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
  dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  return true;
}

void UpdateMessagePlanes() {
  for (D3DPlane* p : {g_MsgShadowPlane, g_MsgMaskPlane, g_MsgWordPlane, g_MsgBackPlane})
    if (p) p->Update(0);
}

BOOL MessageFrameFadeProc(D3DPlane* plane, double, uint32_t user) {
  const float r = MessageFadeRatio();
  const int a = MessageFadeAlpha();
  // These planes fade through their colour, not their alpha, because their blend factors do not
  // use alpha. At alpha 192 the plane colour is 0xFFC0C0C0.
  const uint32_t grey =
      0xFF000000u | static_cast<uint32_t>(a) << 16 | static_cast<uint32_t>(a) << 8 | static_cast<uint32_t>(a);
  switch (user) {
    case 0:
      SetPlaneColor(plane, grey);
      // The shadow's pivot moves opposite to that of the mask and word planes, so text and shadow
      // drift apart as the window fades. At ratio 0.25 each is off by one pixel, at ratio 0 by
      // none.
      plane->pivotX = plane->pivotY = -4.0f * r;
      plane->flags |= D3DPLANE_DIRTY_POSITION;
      break;
    case 1:
    case 2:
      SetPlaneColor(plane, grey);
      plane->pivotX = plane->pivotY = 4.0f * r;
      plane->flags |= D3DPLANE_DIRTY_POSITION;
      break;
    case 3:
      // BuildMessageBackGradient writes to g_MsgBackPlane, so a gradient plane that is not the
      // current one must not trigger it.
      if (plane == g_MsgBackPlane) BuildMessageBackGradient(WithAlpha(g_WndColor, FadedWindowAlpha()));
      break;
    case 5: SetPlaneColor(plane, WithAlpha(g_WndColor, FadedWindowAlpha())); break;
    default: break;
  }
  return TRUE;
}

void ApplyMessageFrameColor() {
  if (!g_MsgBackPlane) return;
  if (g_MsgBackPlane->updateUserValue == 3) {
    // The gradient's colour lives in its vertices.
    BuildMessageBackGradient(WithAlpha(g_WndColor, FadedWindowAlpha()));
    return;
  }
  SetPlaneColor(g_MsgBackPlane, WithAlpha(g_WndColor, FadedWindowAlpha()));
}

namespace {

// Six vertices of a triangle strip, in three rows: transparent 32 pixels above the text top, full
// colour at the text top, full colour at the bottom edge. With a top of 446 the band fades in from
// 414 to 446 and is even below that.
void GradientVertices(D3DCOLOR color, D3DPlaneVertex v[6]) {
  const float top = static_cast<float>(MessageTextTop());
  const float left = static_cast<float>(g_VisualRect.left);
  const float right = static_cast<float>(g_VisualRect.right);
  const float bottom = static_cast<float>(g_VisualRect.bottom);
  const D3DCOLOR clear = color & 0x00FFFFFFu;
  const float xy[6][2] = {{left, top - 32}, {right, top - 32}, {left, top},
                          {right, top},     {left, bottom},    {right, bottom}};
  for (int i = 0; i < 6; ++i) v[i] = D3DPlaneVertex{xy[i][0], xy[i][1], 0, 1.0f, i < 2 ? clear : color, 0, 0};
}

}  // namespace

void BuildMessageBackGradient(D3DCOLOR color) {
  if (!g_MsgBackPlane) return;
  D3DPlaneVertex v[6];
  GradientVertices(color, v);
  D3DPlaneVertex* dest = nullptr;
  uint32_t count = 0;
  // Exactly six vertices are copied, so a plane with any other count is left untouched.
  if (g_MsgBackPlane->GetVertices(&dest, &count) != 0 || count != 6) return;
  std::copy(v, v + 6, dest);
  // Per-vertex colours: neither the plane's colour nor its alpha may replace them.
  g_MsgBackPlane->flags &= ~(D3DPLANE_DIRTY_COLOR | D3DPLANE_DIRTY_ALPHA);
  g_MsgBackPlane->Transform(TRUE);
}

void CreateMessageBackPlane() {
  if (g_MsgBackPlane || !g_pD3DApp || !g_pD3DApp->pDevice) return;
  std::string picture = g_MsgBackPictureName.empty() ? "MsgBack.png" : g_MsgBackPictureName;
  if (picture[0] == '*') picture.clear();
  // Called even when no picture is wanted, because it also sets the anchors from which the
  // gradient takes its top edge. Without a frame the picture is not used and the gradient takes
  // its place.
  const bool frame = LoadMessageFrame();
  D3DPlane* plane = nullptr;
  if (frame && !picture.empty()) {
    const std::string path = GetFilePath(kSpriteKind, picture.c_str());
    FileInfo info;
    uint32_t fromPack = 0;
    if (FindFile(path.c_str(), &info, &fromPack) &&
        SUCCEEDED(
            D3D_CreatePlaneFromFile(path.c_str(), &plane, TRUE, 0, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED)) &&
        plane) {
      plane->color = WithAlpha(g_WndColor, FadedWindowAlpha());
      // Without a back point the picture rests on the bottom left of the visual area by its scaled
      // height: 200 pixels at scale 1.5 above a bottom of 900 give y 600.
      if (g_MsgBackPoint.x < 0 && g_MsgBackPoint.y < 0) {
        plane->posX = static_cast<float>(g_VisualRect.left);
        plane->posY =
            static_cast<float>(g_VisualRect.bottom - static_cast<int>(plane->height * g_ScreenScale));
      } else {
        plane->posX = static_cast<float>(g_MsgBackPoint.x);
        plane->posY = static_cast<float>(g_MsgBackPoint.y);
      }
      plane->scaleX = plane->scaleY = static_cast<float>(g_ScreenScale);
      plane->flags |= D3DPLANE_DIRTY_ALL;
      plane->updateUserValue = 5;
    } else if (plane) {
      plane->Release();
      plane = nullptr;
    }
  }
  if (!plane) {
    D3DPlaneVertex v[6];
    GradientVertices(g_WndColor, v);
    if (FAILED(D3D_CreatePlaneFromVertices(v, 6, &plane, 0, D3DPOOL_SYSTEMMEM)) || !plane) {
      if (plane) plane->Release();
      return;
    }
    plane->primitiveType = D3DPT_TRIANGLESTRIP;
    plane->SetName("MSG BACK");
    plane->updateUserValue = 3;
  }
  plane->updateCallback = &MessageFrameFadeProc;
  // Stored before Update, since the gradient case of MessageFrameFadeProc acts only on the plane
  // held here.
  g_MsgBackPlane = plane;
  plane->Update(0);
}

namespace {

// The grey pass feeds the shadow and mask planes, the coloured pass half a texture lower feeds the
// word plane. The font is left set to the given colour, not to the grey.
void DrawTextPasses(int x, int y, D3DFont* font, D3DCOLOR color, const char* text, const RECT* upper,
                    const RECT* lower) {
  if (!font || !text) return;
  font->color = 0xFFC0C0C0u;
  font->Draw(x, y, text, upper, false);
  font->color = color;
  font->Draw(x, y + MessageTextHalfHeight(), text, lower, true);
}

}  // namespace

void DrawMessageText(int x, int y, D3DFont* font, D3DCOLOR color, const char* text) {
  // Each pass stays in its own half of the text texture: a line running past the bottom of
  // the grey half would otherwise show at the top of the coloured one, as a ghost above the
  // first line.
  const int half = MessageTextHalfHeight();
  const LONG width = std::max<LONG>(1, g_VisualRect.right - g_VisualRect.left);
  const RECT upper{0, 0, width, half};
  const RECT lower{0, half, width, 2 * half};
  DrawTextPasses(x, y, font, color, text, &upper, &lower);
}

void DrawMessageTextOnScreen(int x, int y, D3DFont* font, D3DCOLOR color, const char* text) {
  DrawTextPasses(x, y, font, color, text, nullptr, nullptr);
}

namespace {

LOGFONTA MessageFontKey() {
  // LOGFONTA holds its face name as code-page bytes, so the UTF-8 literal is converted to CP932
  // first.
  LOGFONTA key = text::MakeLogFont(text::Utf8ToCp932("ＭＳ ゴシック").c_str(), FontC(), FW_NORMAL);
  return key;
}

}  // namespace

D3DFont* CreateMessageWindowFont(const LOGFONTA& key) {
  D3DFont* font = nullptr;
  D3D_CreateFont(&font, &key, 256, 0);
  // A font object can come back although its creation failed, so the stored result decides and the
  // useless object is released. The caller owns what is returned.
  if (font && FAILED(font->createResult)) {
    font->Release();
    font = nullptr;
  }
  return font;
}

void CreateMessageFont() {
  if (g_MsgFont) return;
  g_MsgFont = CreateMessageWindowFont(MessageFontKey());
  // The backlog gets the same font description, but only once the font really exists; after a
  // failure g_MsgFont stays null and the next call tries again.
  if (g_MsgFont) GetMessageLog().SetFont(g_MsgFont->logFont);
}

bool MessageFontEqual(const LOGFONTA& key, const D3DFont* font) {
  if (!font) return false;
  const LOGFONTA& other = font->logFont;
  // A height of 0 on either side stands for the message font's height. With a message height of
  // 22, a key of height 0 matches a font of height 22. The sign counts too, so -22 and 22 differ.
  const int32_t messageHeight = g_MsgFont ? g_MsgFont->logFont.lfHeight : FontC();
  const int32_t h1 = key.lfHeight ? key.lfHeight : messageHeight;
  const int32_t h2 = other.lfHeight ? other.lfHeight : messageHeight;
  if (h1 != h2 || key.lfWeight != other.lfWeight || key.lfItalic != other.lfItalic ||
      key.lfUnderline != other.lfUnderline || key.lfStrikeOut != other.lfStrikeOut)
    return false;
  return text::FaceName(key) == text::FaceName(other);
}

// Null tells the caller to use the message font, and it is also the result when the new font
// cannot be made. Any other result is a new font that the caller must release.
D3DFont* AcquireFontIfDifferent(const LOGFONTA& keyIn) {
  // A key without a face was never chosen: the message font.
  if (!g_MsgFont || keyIn.lfFaceName[0] == '\0' || MessageFontEqual(keyIn, g_MsgFont)) return nullptr;
  LOGFONTA key = keyIn;
  // The inherited height is filled in on a copy, because a font made with height 0 would get the
  // system's default size.
  if (key.lfHeight == 0) key.lfHeight = g_MsgFont->logFont.lfHeight;
  return CreateMessageWindowFont(key);
}

// Returns a borrowed pointer and creates nothing. The backlog's fonts are searched before the
// message font, and null means that none matches.
D3DFont* FindLogFont(const LOGFONTA& key) {
  for (D3DFont* font : g_LogFonts)
    if (MessageFontEqual(key, font)) return font;
  return MessageFontEqual(key, g_MsgFont) ? g_MsgFont : nullptr;
}

void DiscardMessageFrame() {
  if (g_MsgFrameSprite) ISprite::Destroy(g_MsgFrameSprite);
  g_MsgFrameSprite = nullptr;
  for (ISprite*& b : g_MsgButtonSprites) {
    if (b) ISprite::Destroy(b);
    b = nullptr;
  }
  ReleasePlane(g_MsgFacePlane);
  ReleasePlane(g_MsgBackPlane);
  ReleasePlane(g_MsgShadowPlane);
  ReleasePlane(g_MsgMaskPlane);
  ReleasePlane(g_MsgWordPlane);
  if (g_MsgTextTexture) g_MsgTextTexture->Release();
  g_MsgTextTexture = nullptr;
  // The text anchor's y of 0 makes the next LoadMessageFrame compute the defaults and read the new
  // frame's points.
  g_MsgIndicatorPoint = g_MsgNamePoint = g_MsgTextPoint = MsgPoint{};
  g_MsgBackPoint = MsgPoint{-1, -1};
}

void ChangeMessageFrame(const char* frameName, const char* backName) {
  // A null name becomes an empty one, which selects the default.
  g_MsgFrameName = frameName ? frameName : "";
  g_MsgBackPictureName = backName ? backName : "";
  DiscardMessageFrame();
}

void ReleaseMessageWindow() {
  DiscardMessageFrame();
  g_MsgFrameName.clear();
  g_MsgBackPictureName.clear();
  if (g_ModeIndicator) ISprite::Destroy(g_ModeIndicator);
  g_ModeIndicator = nullptr;
  // Clearing the missing bit lets EnsureModeIndicator try again, but the file states are kept, so
  // the sprite files are not searched for a second time.
  g_ModeIndicatorFlags = 0;
  if (g_MsgFont) g_MsgFont->Release();
  g_MsgFont = nullptr;
  // An empty face name counts as no font chosen, so AcquireFontIfDifferent falls back to the
  // message font.
  g_TextFontKey = LOGFONTA{};
  g_TextColor = 0xFFFFFFFFu;
  ReleaseRubyFont();
}

void ResetMessageWindowForTest() {
  ReleaseMessageWindow();
  g_frameFileState = g_indicatorFileState = 0;
}
