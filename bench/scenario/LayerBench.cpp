// Frame cost of a scenario screen at 1280 x 720 on the EGL surfaceless context: a background
// picture, two stand pictures, a half-size capture and a stand in a running rule transition
// (the "transition" effect), once through UpdateLayers and DrawLayers, once as the same
// textured quads with the same blending drawn with raw GL calls. The first stand moves a
// pixel each frame (back to its place every 32), so both sides draw every frame; each frame
// ends with the copy into the window's stand-in (the device's Present, the same copy on the
// raw side) and waits for the GPU (glFinish), so both figures include the rasterising.
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/StartupSettings.h"
#include "bench/BenchDevice.h"
#include "bench/RawGl.h"
#include "framework/base/FilePath.h"
#include "platform/sys/SysPaths.h"
#include "scenario/Layer.h"
#include "scenario/LayerDraw.h"
#include "scenario/StandLayers.h"

namespace {

// Both sides size their pictures from these. The raw stand quads run from y = 20 to kH, which is
// unscaled only while kStandH is kH - 20.
constexpr int kW = 1280, kH = 720, kStandW = 400, kStandH = 700;
// How far the moving stand is from its place in frame n.
float Step(uint64_t n) { return static_cast<float>(n % 32); }

// Opaque ARGB whose red and green repeat every 256 pixels: (300, 10) gives 0xFF2C0A40.
uint32_t Background(int x, int y) { return 0xFF000000u | (x & 255) << 16 | (y & 255) << 8 | 0x40; }
// The 20 columns at either side are translucent (alpha 0x40), the rest opaque, so blending has
// both cases to deal with. The low five bits of 0x60 are clear, so the OR only varies blue from
// 0x60 to 0x7F.
uint32_t Stand(int x, int y) {
  const bool edge = x < 20 || x >= kStandW - 20;
  return (edge ? 0x40000000u : 0xFF000000u) | 0x00C08060u | ((x + y) & 0x1F);
}
// The rule lies in the alpha channel, rising from 0 at the left to 254 at x = 1279; x = 640 gives
// 127.
uint32_t Rule(int x, int) { return static_cast<uint32_t>(x * 255 / kW) << 24 | 0xFFFFFFu; }

using Texel = uint32_t (*)(int, int);

std::vector<uint32_t> Image(int w, int h, Texel texel) {
  std::vector<uint32_t> px(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) px[static_cast<size_t>(y) * w + x] = texel(x, y);
  return px;
}

// Needs g_pD3DApp to have its device already. Makes the missing parent directories, and returns
// false if the surface cannot be created or the file not saved.
bool WritePng(const std::string& path, int w, int h, Texel texel) {
  IDirect3DSurface9* s = nullptr;
  if (FAILED(g_pD3DApp->pDevice->CreateOffscreenPlainSurface(w, h, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &s,
                                                             nullptr)))
    return false;
  D3DLOCKED_RECT lr;
  s->LockRect(&lr, nullptr, 0);
  const std::vector<uint32_t> px = Image(w, h, texel);
  // Copied row by row, as the surface's pitch may be wider than w * 4 bytes.
  for (int y = 0; y < h; ++y)
    std::copy_n(&px[static_cast<size_t>(y) * w], w,
                reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch));
  s->UnlockRect();
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  const bool ok = SUCCEEDED(D3DXSaveSurfaceToFileA(path.c_str(), D3DXIFF_PNG, s, nullptr, nullptr));
  s->Release();
  return ok;
}

// `device` is the first member, so it exists before the constructor's body runs and outlives the
// destructor's, where the layers are released. An early return leaves `ok` false, which both
// benchmarks test before using the scene.
struct Scene {
  BenchDevice device{kW, kH};
  std::string dir;
  bool ok = false;
  CLayer* moving = nullptr;
  float home = 0;
  uint64_t frame = 0;

  Scene() {
    if (!device.ok()) return;
    char pattern[] = "/tmp/layer-bench-XXXXXX";
    // mkdtemp writes the name into the array, which must therefore be writable. `dir` is set only
    // on success, so the destructor never removes a directory that was not made here.
    if (!mkdtemp(pattern)) return;
    dir = pattern;
    sys::SetExePathOverride(dir + "/bin/velmor_g");
    InitFilePath(g_FilePathTable, "QuorvaneWorks\\velmor_g_trial");
    ComputeScreenScale(kW, kH);
    const std::string bmp = dir + "/bin/bmp/";
    if (!WritePng(bmp + "visual/bg.png", kW, kH, Background) ||
        !WritePng(bmp + "stand/s_a01.png", kStandW, kStandH, Stand) ||
        !WritePng(bmp + "stand/s_b01.png", kStandW, kStandH, Stand) ||
        !WritePng(bmp + "trans/rule.png", kW, kH, Rule))
      return;
    // With `ec` a failed copy does not throw; the test of transEffect below decides whether the
    // effect is there.
    std::error_code ec;
    std::filesystem::create_directories(dir + "/bin/shader", ec);
    std::filesystem::copy_file(VG_SOURCE_DIR "/game/shader/transition.fx", dir + "/bin/shader/transition.fx",
                               ec);
    _layer("bg", "", 255, 0, 0, 0, -1, -1, -1);
    _stand("s_a01", 4, 0, 0);
    _stand("s_b01", 5, 0, 0);
    _capture("cap", "", 105, 0.5, 0);
    // 0.3 is also what the raw side gives its shader as Smooth; change both together.
    _trans("s_b01", "rule", 0.3f);
    CLayer* b = FindLayerPlane("s_b01");
    LayerEntry* e = FindLayerEntry("s_b01");
    // With a layer missing, this side would draw less than the raw side's four quads and the
    // figures could not be compared.
    if (!b || !e || !e->transEffect || !FindLayerPlane("cap") || !FindLayerPlane("BG")) return;
    b->color = 0x80FFFFFFu;  // half way through the transition
    b->flags |= D3DPLANE_DIRTY_COLOR;
    moving = FindLayerPlane("s_a01");
    if (!moving) return;
    home = moving->posX;
    ok = true;
  }
  ~Scene() {
    ReleaseLayers(nullptr);
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
};

// Built on the first call and kept until exit, because the library may call a benchmark function
// several times while it settles the number of iterations. The raw side needs it too, for the GL
// context its device made.
Scene& TheScene() {
  static Scene scene;
  return scene;
}

void BM_ScenarioLayers(benchmark::State& state) {
  Scene& s = TheScene();
  if (!s.ok) {
    state.SkipWithError("no EGL device or scene");
    return;
  }
  for (auto _ : state) {
    // The counter is raised first, so the first frame is already off the place: frame 31 lies 31
    // pixels right, frame 32 at home again. Neighbouring frames thus always differ.
    s.moving->posX = s.moving->data.homeX = s.home + Step(++s.frame);
    s.moving->flags |= D3DPLANE_DIRTY_POSITION;
    UpdateLayers(1.0 / 60);
    DrawLayers(1.0f);
    s.device.Present();
  }
  state.counters["layers"] = static_cast<double>(g_LayerList.size());
}
// Wall time, since waiting for the GPU need not show up as this thread's CPU time.
BENCHMARK(BM_ScenarioLayers)->Unit(benchmark::kMillisecond)->UseRealTime();

// The factor 1 + edge lets Alpha 0 hide every texel and Alpha 1 show every one, whatever the rule.
// With Smooth 0.3 and Alpha 0.5, the sum is (0.65 - (1 - rule)) / 0.3: hidden up to rule 0.35,
// half shown at 0.5, full from 0.65. The max keeps the division from zero.
const char* kTransitionFs = R"(#version 330 core
in vec2 v_uv;
uniform sampler2D s0;
uniform sampler2D s1;
uniform float Smooth;
uniform float Alpha;
out vec4 o;
void main() {
  vec4 layer = texture(s0, v_uv);
  float rule = texture(s1, v_uv).a;
  float edge = max(Smooth, 0.001);
  float shown = clamp((Alpha * (1.0 + edge) - (1.0 - rule)) / edge, 0.0, 1.0);
  o = vec4(layer.rgb, layer.a * shown);
}
)";

void BM_RawGlLayers(benchmark::State& state) {
  Scene& s = TheScene();
  if (!s.ok) {
    state.SkipWithError("no EGL device or scene");
    return;
  }
  const GLuint plain = RawGlQuadProgram(kRawGlTextureFs, kW, kH),
               transition = RawGlQuadProgram(kTransitionFs, kW, kH);
  if (!plain || !transition) {
    state.SkipWithError("the raw GL shaders do not build");
    return;
  }
  // Made from the same functions as the PNG files and before the loop, so neither side times this
  // work.
  const std::vector<uint32_t> bg = Image(kW, kH, Background), stand = Image(kStandW, kStandH, Stand),
                              rule = Image(kW, kH, Rule);
  const GLuint tBg = RawGlTexture(kW, kH, bg.data(), GL_NEAREST),
               tStand = RawGlTexture(kStandW, kStandH, stand.data(), GL_NEAREST),
               tRule = RawGlTexture(kW, kH, rule.data(), GL_LINEAR),
               tCap = RawGlTexture(kW / 2, kH / 2, nullptr, GL_LINEAR);
  // Background, stand at place 4, the capture, and the stand at place 5 (in transition).
  const float quads[4][4] = {{0, 0, kW, kH},
                             {120, 20, 120 + kStandW, kH},
                             {kW / 4, kH / 4, kW * 3 / 4, kH * 3 / 4},
                             {760, 20, 760 + kStandW, kH}};
  // Four vertices a quad, in the order of `quads`: quad i starts at vertex 4 * i, which the draws
  // below count on.
  std::vector<RawGlVertex> verts;
  for (const auto& q : quads) RawGlAddQuad(&verts, q[0], q[1], q[2], q[3]);
  RawGlFrame frame(kW, kH, verts);
  // For the first three quads only; the fourth reuses tStand under the transition program.
  const GLuint textures[3] = {tBg, tStand, tCap};
  uint64_t n = 0;
  for (auto _ : state) {
    frame.Begin();
    const float x = quads[1][0] + Step(++n);
    // Vertices 4 to 7 are the moving stand, even ones on its left edge, odd ones on its right: at
    // n = 5 they lie at 125 and 525.
    verts[4].x = verts[6].x = x;
    verts[5].x = verts[7].x = x + kStandW;
    frame.Upload(verts);
    glUseProgram(plain);
    for (int i = 0; i < 3; ++i) {
      glBindTexture(GL_TEXTURE_2D, textures[i]);
      glDrawArrays(GL_TRIANGLE_STRIP, i * 4, 4);
    }
    glUseProgram(transition);
    // glUniform acts on the program in use, so these must follow glUseProgram.
    glUniform1f(glGetUniformLocation(transition, "Smooth"), 0.3f);
    glUniform1f(glGetUniformLocation(transition, "Alpha"), 0.5f);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, tRule);
    // Unit 0 has to be active again, both for the stand's texture here and for the plain quads of
    // the next frame, which bind without choosing a unit.
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, tStand);
    glDrawArrays(GL_TRIANGLE_STRIP, 12, 4);
    frame.End();
  }
  // The context outlives this call, so whatever is left here would pile up with each further run.
  const GLuint all[4] = {tBg, tStand, tRule, tCap};
  glDeleteTextures(4, all);
  glDeleteProgram(plain);
  glDeleteProgram(transition);
}
BENCHMARK(BM_RawGlLayers)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
