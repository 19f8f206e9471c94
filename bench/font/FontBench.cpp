// A message page: 4 lines of 34 double-byte characters (136 distinct kanji), drawn with a
// 24-pixel gothic font.
//   WarmPage:   the page drawn from a warm cell cache.
//   Quads:      the same 136 glyph rectangles drawn as textured quads straight through the
//               texture, in the same run: the floor the font's own work is compared with.
//   WarmPageVsQuads: both within each iteration, with the ratio as a counter.
//   ColdPage:   the page drawn with every cell free, so each character is rendered and
//               uploaded first.
//   CreateFont: making (and releasing) a font.
// The page moves a pixel each frame (back every 32), so every frame is drawn; every frame
// clears, draws, is presented into the window's stand-in and waits for the GPU (glFinish),
// so the GPU's share is inside the time.
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "bench/BenchDevice.h"
#include "framework/d3d/D3DFont.h"
#include "framework/d3d/D3DTexture.h"
#include "platform/text/Cp932.h"

namespace {

constexpr int kLines = 4;
constexpr int kPerLine = 34;
// Large enough to hold the 136 distinct characters of the page (21 x 21 cells).
constexpr uint32_t kCacheSize = 512;

struct Bench {
  BenchDevice device{1280, 720};
  D3DFont* font = nullptr;
  std::string page;
  std::vector<std::pair<RECT, RECT>> quads;  // dest, src of every glyph of the warm page
  bool ok = false;
  std::string error;

  Bench() {
    if (!device.ok()) {
      error = device.error();
      return;
    }
    LOGFONTA key = text::MakeLogFont(text::Utf8ToCp932("ＭＳ ゴシック").c_str(), 24, FW_NORMAL);
    if (FAILED(D3D_CreateFont(&font, &key, kCacheSize, 0)) || !font) {
      error = "no font";
      return;
    }
    // 136 consecutive kanji of the first JIS level, from 0x889F.
    unsigned lead = 0x88, trail = 0x9F;
    for (int line = 0; line < kLines; ++line) {
      for (int i = 0; i < kPerLine; ++i) {
        page.push_back(static_cast<char>(lead));
        page.push_back(static_cast<char>(trail));
        if (++trail == 0x7F) ++trail;
        if (trail > 0xFC) {
          trail = 0x40;
          ++lead;
        }
      }
      if (line + 1 < kLines) page += "\r\n";
    }
    IDirect3DDevice9* dev = g_pD3DApp->pDevice;
    dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    dev->SetRenderState(D3DRS_ZENABLE, FALSE);
    dev->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    ok = true;
  }

  ~Bench() { D3D_ReleaseAllFonts(); }

  uint64_t frame = 0;
  int Step() const { return static_cast<int>(frame % 32); }
  // Starts the next frame: cleared, the page a pixel further.
  void Begin() {
    ++frame;
    g_pD3DApp->pDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
  }
  HRESULT DrawPage() { return font->Draw(100 + Step(), 500, page.c_str(), nullptr, true); }
  HRESULT DrawQuads() {
    for (const auto& [dest, src] : quads) {
      const RECT at{dest.left + Step(), dest.top, dest.right + Step(), dest.bottom};
      if (HRESULT hr = font->cacheTexture->DrawRect(&at, &src, 0xFFFFFFFF); FAILED(hr)) return hr;
    }
    return S_OK;
  }

  void Warm() {
    DrawPage();
    quads.clear();
    // The rectangles the page takes from the cells, in drawing order.
    int x = 100, y = 500;
    for (size_t i = 0; i + 1 < page.size();) {
      if (page[i] == '\r') {
        x = 100;
        y += font->glyphRects[0].bottom - font->glyphRects[0].top;
        i += 2;
        continue;
      }
      const uint32_t code = static_cast<uint8_t>(page[i]) | (static_cast<uint8_t>(page[i + 1]) << 8);
      for (uint32_t c = 0; c < font->cellCount; ++c) {
        if (font->cells[c].code != code) continue;
        const RECT src = font->cells[c].rect;
        quads.push_back({RECT{x, y, x + (src.right - src.left), y + (src.bottom - src.top)}, src});
        break;
      }
      x += font->cellWidth;
      i += 2;
    }
  }

  void ClearCells() {
    for (uint32_t c = 0; c < font->cellCount; ++c) font->cells[c] = GlyphCell{};
  }
};

Bench& TheBench() {
  static Bench bench;
  return bench;
}

void BM_WarmPage(benchmark::State& state) {
  Bench& b = TheBench();
  if (!b.ok) return state.SkipWithError(b.error.c_str());
  b.Warm();
  if (b.quads.size() != kLines * kPerLine) return state.SkipWithError("page does not fit the cache");
  for (auto _ : state) {
    b.Begin();
    if (FAILED(b.DrawPage())) return state.SkipWithError("draw failed");
    b.device.Present();
  }
  state.counters["glyphs"] = kLines * kPerLine;
  state.SetItemsProcessed(state.iterations() * kLines * kPerLine);
}
BENCHMARK(BM_WarmPage)->Unit(benchmark::kMicrosecond);

void BM_Quads(benchmark::State& state) {
  Bench& b = TheBench();
  if (!b.ok) return state.SkipWithError(b.error.c_str());
  b.Warm();
  for (auto _ : state) {
    b.Begin();
    if (FAILED(b.DrawQuads())) return state.SkipWithError("draw failed");
    b.device.Present();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(b.quads.size()));
}
BENCHMARK(BM_Quads)->Unit(benchmark::kMicrosecond);

// The two side by side within every iteration, so that load from elsewhere on the machine
// falls on both alike: counters give each one's mean per page and the ratio font / quads.
void BM_WarmPageVsQuads(benchmark::State& state) {
  Bench& b = TheBench();
  if (!b.ok) return state.SkipWithError(b.error.c_str());
  b.Warm();
  if (b.quads.size() != kLines * kPerLine) return state.SkipWithError("page does not fit the cache");
  using Clock = std::chrono::steady_clock;
  double fontSeconds = 0, quadSeconds = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    b.Begin();
    if (FAILED(b.DrawPage())) return state.SkipWithError("draw failed");
    b.device.Present();
    const auto t1 = Clock::now();
    b.Begin();
    if (FAILED(b.DrawQuads())) return state.SkipWithError("draw failed");
    b.device.Present();
    const auto t2 = Clock::now();
    fontSeconds += std::chrono::duration<double>(t1 - t0).count();
    quadSeconds += std::chrono::duration<double>(t2 - t1).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["font_us"] = fontSeconds / n * 1e6;
  state.counters["quads_us"] = quadSeconds / n * 1e6;
  state.counters["ratio"] = quadSeconds > 0 ? fontSeconds / quadSeconds : 0;
}
BENCHMARK(BM_WarmPageVsQuads)->Unit(benchmark::kMicrosecond);

void BM_ColdPage(benchmark::State& state) {
  Bench& b = TheBench();
  if (!b.ok) return state.SkipWithError(b.error.c_str());
  for (auto _ : state) {
    state.PauseTiming();
    b.ClearCells();
    state.ResumeTiming();
    b.Begin();
    if (FAILED(b.DrawPage())) return state.SkipWithError("draw failed");
    b.device.Present();
  }
  state.SetItemsProcessed(state.iterations() * kLines * kPerLine);
}
BENCHMARK(BM_ColdPage)->Unit(benchmark::kMicrosecond);

// Making a font from a key of width 0 (as the frame windows do: never shared): the face
// opened, the ASCII atlas rendered and uploaded, the cell texture made.
void BM_CreateFont(benchmark::State& state) {
  Bench& b = TheBench();
  if (!b.ok) return state.SkipWithError(b.error.c_str());
  LOGFONTA key = text::MakeLogFont(text::Utf8ToCp932("ＭＳ ゴシック").c_str(), 24, FW_BOLD);
  for (auto _ : state) {
    D3DFont* font = nullptr;
    if (FAILED(D3D_CreateFont(&font, &key, 256, 0))) return state.SkipWithError("no font");
    font->Draw(0, 0, "A", nullptr, true);  // the atlas reaches the GPU
    glFinish();
    font->Release();
  }
}
BENCHMARK(BM_CreateFont)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
