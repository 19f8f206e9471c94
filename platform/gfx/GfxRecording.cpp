// The recording backend: no GPU; surfaces are CPU images, draws are only logged, and the
// controls in RecordingControls inject faults.
#include <algorithm>

#include "platform/gfx/GfxInternal.h"

namespace gfx {

static RecordingControls g_controls;
static std::vector<std::string> g_calls;
static std::vector<uint8_t> g_vertices;
std::vector<uint8_t>& RecordedVertices() { return g_vertices; }

RecordingControls& Recording() { return g_controls; }
std::vector<std::string>& RecordedCalls() { return g_calls; }
void ResetRecording() {
  g_controls = RecordingControls();
  g_calls.clear();
  g_vertices.clear();
}

namespace {

class RecordingBackend : public DeviceBackend {
 public:
  bool Start(DeviceImpl* d) override {
    device = d;
    return true;
  }
  void Stop() override {}
  HRESULT Draw(const DrawCall& c) override {
    const uint8_t* base = c.vertices ? c.vertices : c.buffer->bytes.data() + c.offset;
    if (c.indices) {
      g_vertices.clear();
      for (UINT i = 0; i < c.indexCount; ++i) {
        UINT ix = c.indexFormat == D3DFMT_INDEX16 ? static_cast<const uint16_t*>(c.indices)[i]
                                                  : static_cast<const uint32_t*>(c.indices)[i];
        size_t v = (size_t)((int64_t)ix + c.baseVertex);
        g_vertices.insert(g_vertices.end(), base + v * c.stride, base + (v + 1) * c.stride);
      }
    } else {
      g_vertices.assign(base, base + (size_t)c.vertexCount * c.stride);
    }
    return S_OK;
  }
  void Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float, DWORD) override {
    if (!(flags & D3DCLEAR_TARGET) || !device->renderTarget) return;
    SurfaceImpl* rt = device->renderTarget;
    const D3DVIEWPORT9& v = device->viewport;
    RECT vp{(int32_t)v.X, (int32_t)v.Y, (int32_t)(v.X + v.Width), (int32_t)(v.Y + v.Height)};
    auto fill = [&](RECT r) {
      r.left = std::max(r.left, vp.left);
      r.top = std::max(r.top, vp.top);
      r.right = std::min(r.right, vp.right);
      r.bottom = std::min(r.bottom, vp.bottom);
      FillRectCpu(rt->image, r, color);
    };
    if (count == 0) fill(vp);
    for (DWORD i = 0; i < count; ++i) fill(RECT{rects[i].x1, rects[i].y1, rects[i].x2, rects[i].y2});
    rt->image.cpuNewer = true;
  }
  bool Stretch(SurfaceImpl*, const RECT&, SurfaceImpl*, const RECT&, D3DTEXTUREFILTERTYPE) override { return false; }
  bool Fill(SurfaceImpl*, const RECT&, D3DCOLOR) override { return false; }
  void Present(SurfaceImpl*) override {}
  void Download(SurfaceImpl*) override {}
  void ForgetTexture(TextureImpl*) override {}
  void ForgetSurface(SurfaceImpl*) override {}
  void ForgetBuffer(VertexBufferImpl*) override {}
  unsigned CompileEffectProgram(const std::string&, const std::string&, std::string*) override { return ++programs; }
  void DeleteEffectProgram(unsigned) override {}
  UINT AvailableTextureMem() override { return g_controls.availableTextureMem; }
  void Record(const std::string& line) override { g_calls.push_back(line); }
  bool Recording() const override { return true; }

 private:
  DeviceImpl* device = nullptr;
  unsigned programs = 0;
};

}  // namespace

std::unique_ptr<DeviceBackend> MakeRecordingBackend() { return std::make_unique<RecordingBackend>(); }

}  // namespace gfx
