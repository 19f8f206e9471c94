#include "menu/StaffRoll.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "app/FrameStep.h"
#include "app/ScenarioServices.h"
#include "app/ScreenMode.h"
#include "app/StartupSettings.h"
#include "framework/base/FilePath.h"
#include "framework/base/Log.h"
#include "framework/base/Registry.h"
#include "framework/d3d/D3DApplication.h"
#include "framework/d3d/D3DFont.h"
#include "framework/d3d/D3DTexture.h"
#include "framework/d3d/D3DUtil.h"
#include "platform/text/Cp932.h"
#include "platform/text/LogFont.h"
#include "platform/win/Win.h"
#include "scenario/Layer.h"
#include "scenario/SoundCommands.h"
#include "scenario/StandLayers.h"
#include "script/ScriptBindings.h"

CStaffProcess* g_StaffProcess = nullptr;
std::list<CStaffRoll*> g_StaffRolls;
uint32_t g_StaffSkip = 0;
bool g_StaffBlackBack = true;
bool g_StaffFinished = false;
double g_StaffEndTimer = DBL_MAX;

namespace {

constexpr int kPictureKind = kPictureFileKind;
constexpr const char* kStaffSkipValue = "StaffSkip";

struct StaffFont {
  int designHeight;
  uint32_t cacheSize;
};
constexpr StaffFont kStaffFonts[kStaffFontCount] = {{60, 256}, {48, 256}, {28, 256}, {20, 128}, {16, 128}};

constexpr D3DCOLOR kShadowColor = 0xFF808080u;

// Set when the closing fade has run out; carried out at the frame step's safe point.
bool g_endRequested = false;

bool IsFixed(uint32_t kind) { return kind >= kStaffFixed && kind <= kStaffFixedRight; }

// Whole screen pixels for the log, without overflowing an int.
int LogPixels(double v) {
  if (!(v == v)) return 0;
  return static_cast<int>(std::clamp(v, double{INT_MIN}, double{INT_MAX}));
}

// Where an item that starts at `start` and ends at `end` is at time t: the screen height
// below the top at its start, the screen height above it at its end. An item whose start
// is its end is never on the screen (NaN).
double ScrollY(double t, double start, double end) {
  if (start == end) return std::numeric_limits<double>::quiet_NaN();
  const double screen = g_ScreenHeight;
  return (t - end) / (start - end) * (2.0 * screen) - screen;
}

// A fixed picture fades in from its start and out towards its end; always 0..255.
int FixedAlpha(const StaffVisual& v, double t) {
  double alpha = 255;
  if (v.fadeIn > t - v.start) alpha = 255 * (t - v.start) / v.fadeIn;
  else if (v.fadeOut > v.end - t) alpha = 255 * (v.end - t) / v.fadeOut;
  if (!(alpha > 0)) return 0;
  return static_cast<int>(std::min(alpha, 255.0));
}

bool KeyDown(int vk) { return GetAsyncKeyState(vk) != 0; }

// The player's keys count only while the game window is the active one.
bool FastForward() { return g_StaffSkip != 0 && g_AppActive && KeyDown(VK_CONTROL); }
bool SkipPressed() { return g_StaffSkip != 0 && g_AppActive && (KeyDown(VK_ESCAPE) || KeyDown(VK_RBUTTON)); }

// The path of a file kind, empty when it cannot be formed.
std::string PathOf(int kind, const char* name) {
  const char* path = GetFilePath(kind, name);
  return path ? path : "";
}

IDirect3DDevice9* Device() { return g_pD3DApp ? g_pD3DApp->pDevice : nullptr; }

void SetDrawStates(IDirect3DDevice9* dev) {
  dev->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  dev->SetRenderState(D3DRS_FOGENABLE, FALSE);
  dev->SetRenderState(D3DRS_LIGHTING, FALSE);
  dev->SetRenderState(D3DRS_SPECULARENABLE, FALSE);
  dev->SetRenderState(D3DRS_ZENABLE, FALSE);
  const DWORD filter = g_ScreenScale == 1.0 ? D3DTEXF_POINT : D3DTEXF_LINEAR;
  dev->SetSamplerState(0, D3DSAMP_MINFILTER, filter);
  dev->SetSamplerState(0, D3DSAMP_MAGFILTER, filter);
  dev->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  dev->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
  D3D_SetModulateStage(dev);
}

// The whole back buffer black, the depth buffer too when there is one.
void ClearScreen(IDirect3DDevice9* dev) {
  D3DVIEWPORT9 saved{};
  dev->GetViewport(&saved);
  const D3DPRESENT_PARAMETERS& pp = g_pD3DApp->presentParams;
  D3DVIEWPORT9 whole{0, 0, pp.BackBufferWidth, pp.BackBufferHeight, saved.MinZ, saved.MaxZ};
  g_pD3DApp->SetViewport(&whole);
  const DWORD depth = pp.EnableAutoDepthStencil ? DWORD{D3DCLEAR_ZBUFFER} : DWORD{0};
  dev->Clear(0, nullptr, D3DCLEAR_TARGET | depth, 0xFF000000u, 1.0f, 0);
  g_pD3DApp->SetViewport(&saved);
}

}  // namespace

void StaffrollError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogPrintfV(format, args);
  va_end(args);
}

float ScaleByScreen(float v) { return static_cast<float>(g_ScreenScale) * v; }

// ---- roll ----------------------------------------------------------------------------------

CStaffRoll::CStaffRoll(bool withFonts)
    : musicClock(g_ScenarioMusic.IsPlaying()), startPosition(musicClock ? g_ScenarioMusic.GetPosition() : 0) {
  const std::string face = text::Utf8ToCp932("ＭＳ ゴシック");
  for (int i = 0; i < kStaffFontCount; ++i) {
    const StaffFont& f = kStaffFonts[i];
    const auto height = static_cast<int32_t>(ScaleByScreen(static_cast<float>(f.designHeight)));
    if (withFonts) {
      const LOGFONTA key = text::MakeLogFont(face.c_str(), height);
      D3DFont* font = nullptr;
      if (FAILED(D3D_CreateFont(&font, &key, f.cacheSize, 1))) {
        if (font) font->Release();
        font = nullptr;
      }
      fonts[i] = font;
    }
    // A font that could not be made keeps its place on the strip: its lines take the
    // height they were designed with.
    lineHeights[i] = fonts[i] ? static_cast<double>(fonts[i]->lineHeight) : static_cast<double>(height);
  }
}

CStaffRoll::~CStaffRoll() {
  for (D3DFont*& font : fonts) {
    if (font) font->Release();
    font = nullptr;
  }
  for (auto* list : {&pendingVisuals, &activeVisuals})
    for (StaffVisual& v : *list)
      if (v.texture) v.texture->Release();
}

bool CStaffRoll::Load(const char* name) {
  const std::string path = PathOf(kStaffFileKind, name ? name : "");
  uint32_t size = 0;
  void* data = LoadFile(path.c_str(), &size, 0, nullptr);
  const bool ok = LoadData(static_cast<const uint8_t*>(data), data ? size : 0);
  FreeFileData(data);
  return ok;
}

bool CStaffRoll::LoadData(const uint8_t* data, size_t size) {
  std::vector<StaffRecord> records;
  if (!ReadStaffRecords(data, size, &records)) {
    StaffrollError("SSRData load error(size:%lu %lu)", static_cast<unsigned long>(size),
                   static_cast<unsigned long>(kStaffRecordSize));
    return false;
  }
  Layout(records);
  return true;
}

void CStaffRoll::Layout(const std::vector<StaffRecord>& records) {
  auto gap = [](int32_t value) { return static_cast<double>(ScaleByScreen(static_cast<float>(value))); };
  auto isLine = [](uint32_t command) { return command >= kStaffLine && command <= kStaffLineLast; };

  // First pass: the height of the strip.
  double total = 0;
  for (const StaffRecord& r : records) {
    if (isLine(r.command)) total += lineHeights[r.command - kStaffLine];
    if (r.command == kStaffGap || r.command == kStaffEnd) total += gap(r.value);
    if (r.command == kStaffEnd) break;
  }
  // Gaps may be negative (lines drawn over each other); a strip that adds up to no height
  // at all shows everything at its origin instead of dividing by it.
  const double divisor = std::max(total, 0.0);

  double c = 0, a = 0, d = 0;
  const double span = 2.0 * g_ScreenHeight;
  const int margin = static_cast<int>(ScaleByScreen(10));
  const RECT vr = g_VisualRect;
  auto timeAt = [&](double p) { return divisor > 0 ? a + d * p / divisor : a; };

  for (const StaffRecord& r : records) {
    const uint32_t command = r.command;
    if (command == kStaffOrigin) {
      a = static_cast<double>(r.value) - static_cast<double>(startPosition);
    } else if (command == kStaffDuration) {
      // A roll started after its origin keeps its end time and runs faster; one started
      // after its end has no time left at all.
      d = r.value;
      if (a < 0) {
        d += a;
        a = 0;
      }
      d = std::max(d, 0.0);
    } else if (isLine(command)) {
      const int f = static_cast<int>(command - kStaffLine);
      StaffLine line;
      line.start = timeAt(c);
      line.end = timeAt(c + span);
      line.font = f;
      line.text = r.text;
      c += lineHeights[f];
      if (D3DFont* font = fonts[f]) {
        const int w = font->GetTextExtent(line.text.c_str()).cx;
        const int centred = vr.left + ((vr.right - vr.left) - w) / 2;
        switch (r.align) {
          case 'C': line.x = centred; break;
          case 'L': line.x = vr.left + margin; break;
          case 'R': line.x = vr.right - w - margin; break;
          default: line.x = centred; break;
        }
      }
      if (r.align != 'C' && r.align != 'L' && r.align != 'R') {
        const auto letter = static_cast<unsigned char>(r.align);
        StaffrollError("font pos err(%c)", letter >= 0x20 ? letter : '?');
      }
      pendingLines.push_back(std::move(line));
    } else if (command >= kStaffPicture && command <= kStaffFixedRight) {
      const std::string path = PathOf(kPictureKind, r.text.c_str());
      D3DTexture* texture = nullptr;
      if (FAILED(D3D_CreateTextureFromFile(path.c_str(), &texture, 0, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED,
                                           D3DX_FILTER_NONE, 0)) ||
          !texture) {
        StaffrollError("staffroll visual load error(%s)", r.text.c_str());
        continue;
      }
      StaffVisual v;
      v.kind = command;
      v.texture = texture;
      const int pw = static_cast<int>(ScaleByScreen(static_cast<float>(texture->imageWidth)));
      switch (command) {
        case kStaffPictureLeft: v.x = vr.left + margin; break;
        case kStaffFixedLeft: v.x = vr.left; break;
        case kStaffPictureRight: v.x = vr.right - pw - margin; break;
        case kStaffFixedRight: v.x = vr.right - pw; break;
        default: v.x = vr.left + ((vr.right - vr.left) - pw) / 2; break;
      }
      v.start = timeAt(c);
      if (IsFixed(command)) {
        // Until its end record names it, a fixed picture stays to the end of the roll.
        v.fadeIn = r.value;
        v.end = DBL_MAX;
        v.fadeOut = 0;
      } else {
        v.end = timeAt(c + span);
      }
      pendingVisuals.push_back(v);
    } else if (command == kStaffFixedEnd) {
      // The earliest fixed picture of that name that has not been ended yet, so a picture
      // shown twice gets an end for each showing.
      const std::string path = PathOf(kPictureKind, r.text.c_str());
      for (StaffVisual& v : pendingVisuals) {
        if (!IsFixed(v.kind) || v.end != DBL_MAX || !v.texture->path || path != v.texture->path) continue;
        v.end = timeAt(c);
        v.fadeOut = r.value;
        break;
      }
    } else if (command == kStaffGap) {
      c += gap(r.value);
    } else if (command == kStaffEnd) {
      c += gap(r.value);
      if (c == total) endTime = timeAt(c);
      else StaffrollError("font time error(%d - %d)", LogPixels(c), LogPixels(total));
    } else {
      StaffrollError("EndingData Error!");
    }
  }
  if (endTime == DBL_MAX) {
    // No end record set an end: such a roll would play for ever, and the first one cannot be
    // skipped. It ends once the last of its lines and pictures has gone.
    double last = timeAt(c);
    for (const StaffLine& line : pendingLines) last = std::max(last, line.end);
    for (const StaffVisual& v : pendingVisuals)
      if (v.end != DBL_MAX) last = std::max(last, v.end);
    endTime = last;
    StaffrollError("staffroll: no end record; the roll ends when its last line has scrolled out");
  }
}

double CStaffRoll::Now() const {
  // Music that went back before the start gives a huge difference: the roll is over.
  const uint32_t since = musicClock ? g_ScenarioMusic.GetPosition() - startPosition : 0;
  const double t = static_cast<double>(since) + timeOffset;
  return std::min(t, endTime);
}

// Holding Ctrl runs 10 seconds of roll a second. Otherwise, by the music, the frame's
// seconds are added as that many milliseconds; by the frame clock, as its milliseconds.
double CStaffRoll::OffsetStep(double dt, bool fast) const {
  if (fast) return dt * 10000;
  return musicClock ? dt : dt * 1000;
}

bool CStaffRoll::Draw() {
  const double t = Now();
  const bool done = t >= endTime;
  const double screen = g_ScreenHeight;

  while (!pendingVisuals.empty() && pendingVisuals.front().start <= t)
    activeVisuals.splice(activeVisuals.end(), pendingVisuals, pendingVisuals.begin());
  while (!activeVisuals.empty() && activeVisuals.front().end <= t) {
    activeVisuals.front().texture->Release();
    activeVisuals.pop_front();
  }
  for (StaffVisual& v : activeVisuals) {
    D3DTexture* tex = v.texture;
    const float w = static_cast<float>(tex->imageWidth), h = static_cast<float>(tex->imageHeight);
    const float sw = ScaleByScreen(w), sh = ScaleByScreen(h);
    v.drawnY = std::numeric_limits<double>::quiet_NaN();
    v.drawnAlpha = -1;
    if (IsFixed(v.kind)) {
      const int alpha = FixedAlpha(v, t);
      const float top = static_cast<float>(g_VisualRect.top);
      const float dest[4] = {v.x + 1.0f, top + 1, v.x + sw - 1, top + sh - 1};
      const float src[4] = {1, 1, w - 1, h - 1};
      v.drawnY = top;
      v.drawnAlpha = alpha;
      tex->DrawQuad(dest, src, static_cast<D3DCOLOR>(alpha) << 24 | 0x00FFFFFFu);
    } else {
      const double y = ScrollY(t, v.start, v.end);
      // Off the screen (or never on it): nothing to draw.
      if (!(y < screen) || !(y + sh > 0)) continue;
      const float dest[4] = {static_cast<float>(v.x), static_cast<float>(y), v.x + sw,
                             static_cast<float>(y + sh)};
      const float src[4] = {0, 0, w, h};
      v.drawnY = y;
      v.drawnAlpha = 255;
      tex->DrawQuad(dest, src, 0xFFFFFFFFu);
    }
  }

  while (!pendingLines.empty() && pendingLines.front().start <= t)
    activeLines.splice(activeLines.end(), pendingLines, pendingLines.begin());
  while (!activeLines.empty() && activeLines.front().end <= t) activeLines.pop_front();
  const D3DCOLOR textColor = g_StaffBlackBack ? 0xFFFFFFFFu : 0xFF000000u;
  const double top = ScaleByScreen(-100);
  for (StaffLine& line : activeLines) {
    line.drawnY = std::numeric_limits<double>::quiet_NaN();
    const double y = ScrollY(t, line.start, line.end);
    if (!(y >= top) || !(y < screen)) continue;
    line.drawnY = y;
    D3DFont* font = fonts[line.font];
    if (!font) continue;
    const int iy = static_cast<int>(y);
    font->color = kShadowColor;
    font->Draw(line.x + 1, iy + 1, line.text.c_str(), nullptr, true);
    font->color = textColor;
    font->Draw(line.x, iy, line.text.c_str(), nullptr, true);
  }
  return done;
}

// ---- process -------------------------------------------------------------------------------

CStaffProcess::CStaffProcess() : CProcess(kProcessStaffroll) {}

CStaffProcess::~CStaffProcess() {
  for (CStaffRoll* roll : g_StaffRolls) delete roll;
  g_StaffRolls.clear();
  g_StaffFinished = false;
  g_StaffEndTimer = DBL_MAX;
  g_endRequested = false;
  if (g_StaffProcess == this) g_StaffProcess = nullptr;
}

int CStaffProcess::Update(double dt) {
  const bool fast = FastForward();
  for (CStaffRoll* roll : g_StaffRolls) roll->timeOffset += roll->OffsetStep(dt, fast);
  if (g_StaffEndTimer == DBL_MAX && (SkipPressed() || g_StaffFinished)) g_StaffEndTimer = 0;
  if (g_StaffEndTimer == DBL_MAX) return 1;
  g_StaffEndTimer += fast ? dt * 10 : dt;
  // The process cannot end inside its own update: the frame step's safe point ends it.
  if (g_StaffEndTimer >= kStaffEndFadeSeconds) g_endRequested = true;
  return 1;
}

int CStaffProcess::Draw() {
  IDirect3DDevice9* dev = Device();
  const D3DCOLOR background = g_StaffBlackBack ? 0xFF000000u : 0xFFFFFFFFu;
  if (dev) {
    SetDrawStates(dev);
    ClearScreen(dev);
    D3D_ColorFill(nullptr, background);
  }
  g_StaffFinished = true;
  for (CStaffRoll* roll : g_StaffRolls)
    if (!roll->Draw()) g_StaffFinished = false;
  if (dev && g_StaffEndTimer != DBL_MAX) {
    const double ratio = std::clamp(g_StaffEndTimer / kStaffEndFadeSeconds, 0.0, 1.0);
    const auto alpha = static_cast<uint32_t>(std::min(255.0, 255.0 * ratio));
    D3D_ColorFill(nullptr, alpha << 24 | (background & 0x00FFFFFFu));
  }
  if (SkipPressed()) g_StaffFinished = true;
  return 1;
}

// The roll reads its keys by polling; every message goes on to the window procedure.
int CStaffProcess::HandleMessage(HWND, UINT, WPARAM, LPARAM) { return 1; }

// ---- start and end -------------------------------------------------------------------------

bool _BeginStaffroll(const char* name, bool blackBackground) {
  if (g_StaffProcess) {
    StaffrollError("staffroll begin error(a staff roll is playing already)");
    return false;
  }
  // A roll that cannot be loaded shows nothing: no process is started for it.
  auto* roll = new (std::nothrow) CStaffRoll();
  if (!roll || !roll->Load(name)) {
    delete roll;
    StaffrollError("staffroll begin error(new CStaffRoll)");
    return false;
  }
  if (!roll->musicClock) LogPrintf("staffroll: no music plays; the roll keeps time by the frame clock");
  g_StaffBlackBack = blackBackground;
  g_StaffFinished = false;
  g_StaffEndTimer = DBL_MAX;
  g_endRequested = false;
  // The value read governs this roll: the first roll a player sees cannot be skipped, every
  // later one can.
  uint32_t skip = 0;
  if (!GetRegistry(g_RegSectionMain, kStaffSkipValue, &skip, 0)) skip = 0;
  g_StaffSkip = skip;
  if (skip == 0) SetRegistryDword(g_RegSectionMain, kStaffSkipValue, 1);
  g_StaffProcess = new CStaffProcess();  // the process stack holds it; its count owns it
  g_StaffRolls.push_back(roll);
  return true;
}

void EndStaffroll() {
  CStaffProcess* process = g_StaffProcess;
  g_StaffProcess = nullptr;
  if (process) process->Release();
}

bool IsStaffrollEndRequested() { return g_endRequested; }

void RunStaffrollRequests() {
  if (!g_endRequested) return;
  g_endRequested = false;
  if (!g_StaffProcess) return;
  // The end of the fade becomes the only layer. The last frame drawn may lie a long frame
  // before it, with the credits still showing through, so the end is drawn once more.
  g_StaffEndTimer = std::max(g_StaffEndTimer, kStaffEndFadeSeconds);
  g_StaffProcess->Draw();
  CreateCaptureLayer(nullptr, nullptr, 0, 1.0f);
  EndStaffroll();
}

void ConnectStaffrollFunction() {
  ConnectScriptFunction("_BeginStaffroll", [](const ScriptArg* a, ScriptResult* r) {
    r->flag = _BeginStaffroll(a[0].text, a[1].flag);
  });
}

void ResetStaffrollForTest() {
  EndStaffroll();
  for (CStaffRoll* roll : g_StaffRolls) delete roll;
  g_StaffRolls.clear();
  g_StaffSkip = 0;
  g_StaffBlackBack = true;
  g_StaffFinished = false;
  g_StaffEndTimer = DBL_MAX;
  g_endRequested = false;
}
