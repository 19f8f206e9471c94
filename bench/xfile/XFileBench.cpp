// .x reader speed: a grid mesh of 256 x 256 quads (66,049 vertices with normals and texture
// coordinates, 131,072 triangles) written by our writer and read back as text, binary and
// compressed binary. The "MB/s" counter is the file size read per second. And a frame holding
// tens of thousands of references, to a material or to the frame itself (which are left out):
// "references/s" stays about the same as their number grows.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "platform/gfx/XFile.h"
#include "platform/gfx/XModel.h"

namespace {

std::string Grid() {
  constexpr DWORD n = 256;
  xmodel::Model model;
  xmodel::Frame frame;
  frame.name = "Ground";
  D3DXMatrixIdentity(&frame.matrix);
  xmodel::Mesh mesh;
  mesh.name = "Grid";
  mesh.fvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;
  mesh.numVertices = (n + 1) * (n + 1);
  for (DWORD y = 0; y <= n; ++y)
    for (DWORD x = 0; x <= n; ++x) {
      const float v[8] = {(float)x, 0.0f, (float)y, 0.0f, 1.0f, 0.0f, x / (float)n, y / (float)n};
      const auto* b = reinterpret_cast<const uint8_t*>(v);
      mesh.vertices.insert(mesh.vertices.end(), b, b + sizeof v);
    }
  for (DWORD y = 0; y < n; ++y)
    for (DWORD x = 0; x < n; ++x) {
      const DWORD a = y * (n + 1) + x, b = a + 1, c = a + n + 1, d = c + 1;
      mesh.indices.insert(mesh.indices.end(), {a, c, b, b, c, d});
      mesh.attributes.insert(mesh.attributes.end(), {0, 0});
    }
  mesh.polygons = (DWORD)mesh.attributes.size();
  xmodel::Material m;
  m.material.Diffuse = {1, 1, 1, 1};
  mesh.materials.push_back(m);
  frame.meshes.push_back(std::move(mesh));
  model.roots.push_back(std::move(frame));
  return xmodel::WriteText(model);
}

// Reads the file once per iteration; false (the run marked as failed) when it cannot be read.
bool LoadEachIteration(benchmark::State& state, const std::string& file) {
  std::string error;
  for (auto _ : state) {
    xmodel::Model model;
    if (!xmodel::Load(reinterpret_cast<const uint8_t*>(file.data()), file.size(), &model, &error)) {
      state.SkipWithError(error.c_str());
      return false;
    }
    benchmark::DoNotOptimize(model.roots.data());
  }
  return true;
}

void Read(benchmark::State& state, bool binary, bool compressed) {
  std::string file, error;
  if (!xfile::ConvertText(Grid(), binary, compressed, &file, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  if (!LoadEachIteration(state, file)) return;
  state.counters["MB/s"] = benchmark::Counter((double)file.size() * state.iterations() / 1e6,
                                              benchmark::Counter::kIsRate);
  state.counters["file_MB"] = (double)file.size() / 1e6;
}

// A frame of state.range(0) references, each to the material or to the frame holding it.
void References(benchmark::State& state, bool own) {
  std::string file = "xof 0303txt 0032\nMaterial R { 1;0;0;1;; 8; 0;0;0;; 0;0;0;; }\nFrame S {\n";
  for (int64_t i = 0; i < state.range(0); ++i) file += own ? "{S}" : "{R}";
  file += "\n}\n";
  if (!LoadEachIteration(state, file)) return;
  state.counters["references/s"] =
      benchmark::Counter((double)state.range(0) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_XFileText(benchmark::State& s) { Read(s, false, false); }
void BM_XFileBinary(benchmark::State& s) { Read(s, true, false); }
void BM_XFileCompressed(benchmark::State& s) { Read(s, true, true); }

}  // namespace

BENCHMARK(BM_XFileText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XFileBinary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XFileCompressed)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(References, good, false)->Arg(20000)->Arg(80000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(References, own, true)->Arg(20000)->Arg(80000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
