// The sample game's scenario frame at 1280 x 720 on the EGL surfaceless context, made with the
// game's own units from the built sample game (its pack archives beside the velmor_g of this
// build): the "bg01" background, the stands "s_aoi" and "s_ren", and the message window with
// the speaker's name and a page of four lines of Japanese text, its frame and buttons.
//
// The stand "s_ren" moves a pixel each frame (back to its place every 32), so both sides draw
// every frame. Each iteration draws the frame twice and times both: once as the game does
// (the script process's update and draw between BeginScene and EndScene, then Present into
// the window's stand-in), once with raw GL calls drawing
// the same pictures as the same quads (positions, texture coordinates, colours and blending
// read from the game's planes and sprites, textures of the same sizes and texels) and the
// page's characters as glyph quads from the font's cell texture, a shadow and a face each.
// The game draws the page from the text texture it laid the glyphs into once; the raw side
// draws the glyphs themselves and ends with the same copy. Both end with glFinish, so the
// rasterising is in both figures. Counters: game_ms and raw_ms (means per frame), ratio =
// game / raw, the raw side's draws. BM_SampleFrameUnchanged gives what the game's frame
// costs when it repeats the last one: the device leaves its drawing out.
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <chrono>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/ScreenMode.h"
#include "app/StartupSettings.h"
#include "bench/BenchDevice.h"
#include "bench/RawGl.h"
#include "framework/base/FilePath.h"
#include "framework/base/Pack.h"
#include "framework/d3d/D3DFont.h"
#include "framework/d3d/D3DPlane.h"
#include "framework/d3d/D3DTexture.h"
#include "framework/input/DIApplication.h"
#include "framework/ui/Sprite.h"
#include "framework/ui/SpriteData.h"
#include "platform/gfx/GfxBackend.h"
#include "platform/input/InputHeadless.h"
#include "platform/sys/SysPaths.h"
#include "platform/text/Cp932.h"
#include "scenario/Layer.h"
#include "scenario/MessageLayout.h"
#include "scenario/MessagePages.h"
#include "scenario/MessageWindow.h"
#include "scenario/ScriptProcess.h"
#include "scenario/StandLayers.h"
#include "scenario/SystemCommands.h"

namespace {

constexpr int kW = 1280, kH = 720;
// How far the moving stand is from its place in frame n.
float Step(uint64_t n) { return static_cast<float>(n % 32); }

const char* const kName = "アオイ";
// Four lines of the page; a line break inside a page is written as the script writes it.
const char* const kLines[] = {
    "今朝は少し早く目が覚めたので、窓を開けて外の空気を吸った。",
    "遠くの山はまだ霧に包まれていて、鳥の声だけが聞こえてくる。",
    "台所からはお茶の香りがして、誰かがもう起きているとわかった。",
    "今日はきっと、いつもより長い一日になるだろう。",
};

std::string Page() {
  std::string page;
  for (const char* line : kLines) page += (page.empty() ? "" : "\\r\\n") + text::Utf8ToCp932(line);
  return page;
}

struct Scene {
  BenchDevice device{kW, kH};
  CProcess* process = nullptr;
  std::string error;
  CLayer* moving = nullptr;
  float home = 0;
  uint64_t frame = 0;

  Scene() {
    if (!device.ok()) {
      error = device.error();
      return;
    }
    // The file kinds resolve beside the velmor_g of this build, where the sample game lies.
    sys::SetExePathOverride(VG_GAME_DIR "/velmor_g");
    InitFilePath(g_FilePathTable, "QuorvaneWorks\\velmor_g_trial");
    if (MountPackFiles(GetFilePath(0, "*.pak"), 0) <= 0) {
      error = "no sample game in " VG_GAME_DIR;
      return;
    }
    while (!IsPackMounted()) std::this_thread::yield();
    input::headless::Install();
    if (FAILED(DI_Create(nullptr))) {
      error = "no input";
      return;
    }
    g_pDIApp->SetMouseDevice(nullptr, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND);
    g_pDIApp->SetKeyboardDevice(nullptr, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND);
    g_ScreenWidth = kW;
    g_ScreenHeight = kH;
    g_FontSize = ComputeFontSize(kW, kH);
    ComputeScreenScale(kW, kH);

    // What the sample's scripts do for a page with two stands.
    _font(1.0f, false, false, false, false, text::Utf8ToCp932("ＭＳ ゴシック").c_str(), 255, 255, 255);
    _frame("", "");
    _layer("bg01", "BG", 255, 255, 255, 255, 0, -1, -1);
    _stand("s_aoi", 4, 0, 0);
    _stand("s_ren", 5, 0, 0);
    process = new CScriptProcess();
    _name(text::Utf8ToCp932(kName).c_str());
    if (!_text(Page().c_str())) {
      error = "the page was not laid out";
      return;
    }
    _page(0, -1, false);
    if (!FindLayerPlane("BG") || !FindLayerPlane("s_aoi") || !FindLayerPlane("s_ren") || !g_MsgFont ||
        (!g_MsgFrameSprite && !LoadMessageFrame())) {
      error = "the sample game's pictures or message window are missing";
      return;
    }
    moving = FindLayerPlane("s_ren");
    home = moving->posX;
    for (int i = 0; i < 3; ++i) Frame(false);  // pictures uploaded, planes placed
  }
  ~Scene() {
    if (process) process->Release();
    ReleaseLayers(nullptr);
    ReleaseMessageWindow();
    D3D_ReleaseAllFonts();
    DestroyAllSprites();
    DIApplication::Release(g_pDIApp);
    g_pDIApp = nullptr;
    ClosePackFiles();
  }

  // One frame; moving, the stand "s_ren" first takes its next place.
  void Frame(bool move) {
    if (move) {
      moving->posX = moving->data.homeX = home + Step(++frame);
      moving->flags |= D3DPLANE_DIRTY_POSITION;
    }
    IDirect3DDevice9* dev = device.Dev();
    dev->BeginScene();
    process->Update(1.0 / 60);
    process->Draw();
    dev->EndScene();
    device.Present();
  }
};

Scene& TheScene() {
  static Scene scene;
  return scene;
}

GLenum GlBlend(uint32_t d3dBlend) {
  switch (d3dBlend) {
    case D3DBLEND_ZERO: return GL_ZERO;
    case D3DBLEND_ONE: return GL_ONE;
    case D3DBLEND_SRCCOLOR: return GL_SRC_COLOR;
    case D3DBLEND_INVSRCCOLOR: return GL_ONE_MINUS_SRC_COLOR;
    case D3DBLEND_INVSRCALPHA: return GL_ONE_MINUS_SRC_ALPHA;
    case D3DBLEND_DESTALPHA: return GL_DST_ALPHA;
    case D3DBLEND_INVDESTALPHA: return GL_ONE_MINUS_DST_ALPHA;
    case D3DBLEND_DESTCOLOR: return GL_DST_COLOR;
    case D3DBLEND_INVDESTCOLOR: return GL_ONE_MINUS_DST_COLOR;
    default: return GL_SRC_ALPHA;
  }
}

// The frame as raw GL draws: vertices, textures and one draw per quad or strip.
class RawScene {
 public:
  struct Draw {
    GLuint texture;
    GLenum src, dst, mode;
    GLint first;
    GLsizei count;
  };

  RawScene() {
    const uint32_t white = 0xFFFFFFFFu;
    m_white = RawGlTexture(1, 1, &white, GL_NEAREST);
  }
  ~RawScene() {
    for (const auto& [d3d, gl] : m_textures) glDeleteTextures(1, &gl);
    glDeleteTextures(1, &m_white);
  }
  RawScene(const RawScene&) = delete;
  RawScene& operator=(const RawScene&) = delete;

  // A plane's vertices as the device last received them; `moving`: the plane that moves.
  bool AddPlane(D3DPlane* p, bool moving = false) {
    if (!p || !p->pVB || p->vertexCount < 3 || p->vertexStride != sizeof(D3DPlaneVertex)) return false;
    void* data = nullptr;
    if (FAILED(p->pVB->Lock(0, 0, &data, D3DLOCK_READONLY)) || !data) return false;
    const auto* v = static_cast<const D3DPlaneVertex*>(data);
    const GLint first = static_cast<GLint>(m_vertices.size());
    for (uint32_t i = 0; i < p->vertexCount; ++i)
      m_vertices.push_back({v[i].x, v[i].y, v[i].u, v[i].v, v[i].color});
    if (moving) {
      m_moving.assign(m_vertices.begin() + first, m_vertices.end());
      m_movingFirst = static_cast<size_t>(first);
    }
    p->pVB->Unlock();
    const GLenum mode = p->primitiveType == D3DPT_TRIANGLELIST  ? GL_TRIANGLES
                        : p->primitiveType == D3DPT_TRIANGLEFAN ? GL_TRIANGLE_FAN
                                                                : GL_TRIANGLE_STRIP;
    m_draws.push_back({TextureOf(p->texture), GlBlend(p->srcBlend), GlBlend(p->destBlend), mode, first,
                       static_cast<GLsizei>(p->vertexCount)});
    return true;
  }

  // The cells of a sprite's current frame, placed as ISprite::Draw places them.
  void AddSprite(const ISprite* s) {
    if (!s || !s->data) return;
    for (const SpriteCell& c : s->data->cells) {
      if (c.frame != s->currentFrame) continue;
      D3DTexture* tex = s->data->textures[c.texture];
      if (!tex || !tex->texWidth || !tex->texHeight) continue;
      const float w = float(c.source.right - c.source.left), h = float(c.source.bottom - c.source.top);
      const float x = c.offsetX * s->scale[0] + s->position[0], y = c.offsetY * s->scale[1] + s->position[1];
      const float tw = float(tex->texWidth), th = float(tex->texHeight);
      AddQuad(TextureOf(tex), x, y, x + w * s->scale[0], y + h * s->scale[1], c.source.left / tw,
              c.source.top / th, c.source.right / tw, c.source.bottom / th, s->color);
    }
  }

  // One line of double-byte text in the font's cells from (x, y); the characters are filled
  // into the cells first. Returns the glyphs drawn.
  int AddLine(D3DFont* font, const std::string& line, int x, int y, D3DCOLOR color) {
    font->PrefillCells(line.c_str());
    D3DTexture* cache = font->cacheTexture;
    if (!cache || !cache->texWidth || !cache->texHeight) return 0;
    const float tw = float(cache->texWidth), th = float(cache->texHeight);
    int glyphs = 0;
    for (size_t i = 0; i + 1 < line.size(); i += 2) {
      const auto lead = static_cast<uint8_t>(line[i]), trail = static_cast<uint8_t>(line[i + 1]);
      const int cell = font->FindCell(lead | trail << 8);
      if (cell >= 0) {
        const RECT r = font->cells[cell].rect;
        AddQuad(TextureOf(cache), float(x), float(y), float(x + r.right - r.left),
                float(y + r.bottom - r.top), r.left / tw, r.top / th, r.right / tw, r.bottom / th, color);
        ++glyphs;
      }
      x += font->CharAdvance(lead, true);
    }
    return glyphs;
  }

  const std::vector<RawGlVertex>& Vertices() const { return m_vertices; }
  // The moving plane's vertices `dx` pixels right of where they were read.
  void Move(float dx) {
    for (size_t i = 0; i < m_moving.size(); ++i) m_vertices[m_movingFirst + i].x = m_moving[i].x + dx;
  }
  const std::vector<Draw>& Draws() const { return m_draws; }

 private:
  void AddQuad(GLuint texture, float x0, float y0, float x1, float y1, float u0, float v0, float u1, float v1,
               D3DCOLOR color) {
    const GLint first = static_cast<GLint>(m_vertices.size());
    RawGlAddQuad(&m_vertices, x0, y0, x1, y1, u0, v0, u1, v1, color);
    m_draws.push_back({texture, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_TRIANGLE_STRIP, first, 4});
  }

  // A GL texture of the same size and, where the device lets them be read, the same texels.
  GLuint TextureOf(D3DTexture* t) {
    if (!t || !t->pTexture || !t->texWidth || !t->texHeight) return m_white;
    if (auto it = m_textures.find(t); it != m_textures.end()) return it->second;
    const int w = static_cast<int>(t->texWidth), h = static_cast<int>(t->texHeight);
    std::vector<uint32_t> px(static_cast<size_t>(w) * h, 0xC0808080u);
    D3DLOCKED_RECT lr{};
    const bool argb = t->format == D3DFMT_A8R8G8B8 || t->format == D3DFMT_X8R8G8B8,
               argb4 = t->format == D3DFMT_A4R4G4B4;  // the font's cells
    if ((argb || argb4) && SUCCEEDED(t->pTexture->LockRect(0, &lr, nullptr, D3DLOCK_READONLY)) && lr.pBits) {
      for (int y = 0; y < h; ++y) {
        const uint8_t* row = static_cast<const uint8_t*>(lr.pBits) + y * lr.Pitch;
        uint32_t* out = &px[static_cast<size_t>(y) * w];
        if (argb) std::copy_n(reinterpret_cast<const uint32_t*>(row), w, out);
        for (int x = 0; argb4 && x < w; ++x) {
          const uint32_t p = reinterpret_cast<const uint16_t*>(row)[x];
          out[x] = ((p & 0xF000) << 12 | (p & 0x0F00) << 8 | (p & 0x00F0) << 4 | (p & 0x000F)) * 0x11;
        }
      }
      t->pTexture->UnlockRect(0);
    }
    const GLuint gl = RawGlTexture(w, h, px.data(), GL_NEAREST);
    m_textures[t] = gl;
    return gl;
  }

  GLuint m_white = 0;
  std::map<D3DTexture*, GLuint> m_textures;
  std::vector<RawGlVertex> m_vertices;
  std::vector<Draw> m_draws;
  std::vector<RawGlVertex> m_moving;  // the moving plane's vertices as read
  size_t m_movingFirst = 0;
};

// Everything the script process draws for this frame, in its order; the page as glyphs.
bool BuildRawScene(RawScene* raw, int* glyphs) {
  for (const LayerEntry& e : g_LayerList)
    if (e.plane && !raw->AddPlane(e.plane, e.plane == TheScene().moving)) return false;
  if (g_MsgBackPlane && !raw->AddPlane(g_MsgBackPlane)) return false;
  raw->AddSprite(g_MsgFrameSprite);
  for (const ISprite* b :
       {g_MsgButtonSprites[3], g_MsgButtonSprites[2], g_MsgButtonSprites[1], g_MsgButtonSprites[0]})
    raw->AddSprite(b);
  // The name, then the lines below it, each character with its shadow two pixels off. The
  // lines lie where the layout put them: half a cell below the text point, then each the
  // height the layout gave the one above.
  const int left = g_VisualRect.left;
  const int top = g_MsgTextPoint.y + static_cast<int>(1.1 * g_FontSize) / 2;
  *glyphs = 0;
  for (const auto& [dx, color] : {std::pair{2, 0xFF000000u}, std::pair{0, 0xFFFFFFFFu}}) {
    *glyphs += raw->AddLine(g_MsgFont, text::Utf8ToCp932(kName), left + g_MsgNamePoint.x + dx,
                            g_MsgNamePoint.y + dx, dx ? color : 0xFF7FF4FFu);
    int y = top;
    for (size_t i = 0; i < std::size(kLines); ++i) {
      *glyphs += raw->AddLine(g_MsgFont, text::Utf8ToCp932(kLines[i]), left + g_MsgTextPoint.x + dx, y + dx, color);
      y += g_LineHeights[i];
    }
  }
  return *glyphs > 0;
}

void BM_SampleFrameVsRawGl(benchmark::State& state) {
  Scene& s = TheScene();
  if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
  RawScene raw;
  int glyphs = 0;
  s.Frame(false);  // the moving stand read at its place
  if (s.moving->posX != s.home) {
    s.moving->posX = s.moving->data.homeX = s.home;
    s.moving->flags |= D3DPLANE_DIRTY_POSITION;
    s.Frame(false);
  }
  s.frame = 0;
  if (!BuildRawScene(&raw, &glyphs)) return state.SkipWithError("the frame's planes could not be read");
  const GLuint prog = RawGlQuadProgram(kRawGlTextureFs, kW, kH);
  if (!prog) return state.SkipWithError("the raw GL shaders do not build");
  RawGlFrame frame(kW, kH, raw.Vertices());
  using Clock = std::chrono::steady_clock;
  double gameSeconds = 0, rawSeconds = 0;
  uint64_t frames = 0;
  const gfx::FrameCounts before = gfx::GetFrameCounts();
  for (auto _ : state) {
    const auto t0 = Clock::now();
    s.Frame(true);
    const auto t1 = Clock::now();
    frame.Begin();
    raw.Move(Step(++frames));
    frame.Upload(raw.Vertices());
    glUseProgram(prog);
    for (const RawScene::Draw& d : raw.Draws()) {
      glBindTexture(GL_TEXTURE_2D, d.texture);
      glBlendFunc(d.src, d.dst);
      glDrawArrays(d.mode, d.first, d.count);
    }
    frame.End();
    const auto t2 = Clock::now();
    gameSeconds += std::chrono::duration<double>(t1 - t0).count();
    rawSeconds += std::chrono::duration<double>(t2 - t1).count();
  }
  glDeleteProgram(prog);
  const double n = static_cast<double>(state.iterations());
  // Every game frame was drawn (1), not left out as a repeat.
  state.counters["drawn"] = static_cast<double>(gfx::GetFrameCounts().drawn - before.drawn) / n;
  state.counters["game_ms"] = gameSeconds / n * 1e3;
  state.counters["raw_ms"] = rawSeconds / n * 1e3;
  state.counters["ratio"] = rawSeconds > 0 ? gameSeconds / rawSeconds : 0;
  state.counters["raw_draws"] = static_cast<double>(raw.Draws().size());
  state.counters["glyphs"] = glyphs;
}
BENCHMARK(BM_SampleFrameVsRawGl)->MinTime(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The game's frame repeating the last one: the update, the draw calls, the queue's recording
// and its comparison, and no drawing.
void BM_SampleFrameUnchanged(benchmark::State& state) {
  Scene& s = TheScene();
  if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
  s.Frame(false);
  for (auto _ : state) s.Frame(false);
}
BENCHMARK(BM_SampleFrameUnchanged)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
