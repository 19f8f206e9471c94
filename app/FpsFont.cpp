/*
 * Keeps one Arial font for the FPS text, made when DrawFps first asks for it; until that succeeds,
 * drawing does nothing.
 */
#include "app/FpsFont.h"

#include <cstdio>
#include <cstring>

#include "framework/base/Log.h"
#include "framework/d3d/D3DApplication.h"
#include "framework/d3d/D3DFont.h"
#include "platform/win/Win.h"

namespace {

D3DFont* g_fpsFont = nullptr;
bool g_fpsFontFailed = false;  // tried once and refused: not tried (and logged) again each frame

}  // namespace

bool EnsureFpsFont(int height) {
  // The height counts only when the font is made: later calls with another height keep the
  // existing font.
  if (g_fpsFont) return true;
  // A missing device is not recorded as a failure, so a later frame tries again.
  if (g_fpsFontFailed || !g_pD3DApp || !g_pD3DApp->pDevice) return false;
  LOGFONTA lf;
  std::memset(&lf, 0, sizeof lf);
  lf.lfHeight = height;
  lf.lfWeight = 400;
  lf.lfQuality = 3;
  std::snprintf(lf.lfFaceName, sizeof lf.lfFaceName, "Arial");
  D3DFont* font = nullptr;
  D3D_CreateFont(&font, &lf, 256, 0);
  if (font && FAILED(font->createResult)) {
    font->Release();
    font = nullptr;
  }
  g_fpsFont = font;
  if (!font) {
    LogPrintf("The FPS text has no font; it is not shown.");
    g_fpsFontFailed = true;
  }
  return g_fpsFont != nullptr;
}

void DrawFpsText(const char* text, int x, int y, uint32_t argb) {
  if (!g_fpsFont) return;
  g_fpsFont->color = argb;
  g_fpsFont->Draw(x, y, text, nullptr, true);
}

void ForgetFpsFont() {
  // Only the pointer is dropped, without a Release.
  g_fpsFont = nullptr;
  g_fpsFontFailed = false;
}
