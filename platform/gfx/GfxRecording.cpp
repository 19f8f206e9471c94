// The recording backend: no GPU; surfaces are CPU images, draws are only logged, and the
// controls in RecordingControls inject faults.
#include <algorithm>
#include <cstdio>

#include "platform/gfx/GfxInternal.h"

namespace gfx {

// One set of controls and records serves the adapter and all recording devices, so counts and
// captured vertices from several devices mix here.
static RecordingControls g_controls;
static std::vector<std::string> g_calls;
static std::vector<uint8_t> g_vertices;
static RecordedWork g_work;
std::vector<uint8_t>& RecordedVertices() { return g_vertices; }
RecordedWork& RecordedRuns() { return g_work; }

RecordingControls& Recording() { return g_controls; }
std::vector<std::string>& RecordedCalls() { return g_calls; }
// Resets the objects in place, so references handed out earlier by the accessors stay valid and
// see the emptied state.
void ResetRecording() {
  g_controls = RecordingControls();
  g_calls.clear();
  g_vertices.clear();
  g_work = RecordedWork();
}

namespace {

class RecordingBackend final : public DeviceBackend {
 public:
  bool Start(DeviceImpl* d) override {
    device = d;
    return true;
  }
  void Stop() override {}
  HRESULT Draw(const DrawCall&) override {
    ++g_work.draws;
    return S_OK;
  }
  // The vertices are kept when the draw is asked for: whether it runs is the frame's business.
  void DrawAsked(const DrawCall& c) override {
    // Caller-supplied vertex memory wins over a bound buffer; the buffer is read only when that
    // pointer is null, starting at a byte offset.
    const uint8_t* base = c.vertices ? c.vertices : c.buffer->bytes.data() + c.offset;
    if (c.indices) {
      // Indexed draws are stored flattened, one vertex copy per index, so shared vertices repeat.
      // The old content goes first: only the latest draw asked for is kept.
      g_vertices.clear();
      for (UINT i = 0; i < c.indexCount; ++i) {
        UINT ix = c.indexFormat == D3DFMT_INDEX16 ? static_cast<const uint16_t*>(c.indices)[i]
                                                  : static_cast<const uint32_t*>(c.indices)[i];
        // The sum is taken in signed 64 bits because baseVertex may be negative: index 5 with base
        // -2 gives vertex 3, which at a stride of 20 copies bytes 60 to 79.
        size_t v = (size_t)((int64_t)ix + c.baseVertex);
        g_vertices.insert(g_vertices.end(), base + v * c.stride, base + (v + 1) * c.stride);
      }
    } else {
      g_vertices.assign(base, base + (size_t)c.vertexCount * c.stride);
    }
  }
  void Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float, DWORD) override {
    ++g_work.clears;
    // A clear of depth or stencil alone is still counted above but changes no pixels.
    if (!(flags & D3DCLEAR_TARGET) || !device->renderTarget) return;
    SurfaceImpl* rt = device->renderTarget;
    const D3DVIEWPORT9& v = device->viewport;
    RECT vp{(int32_t)v.X, (int32_t)v.Y, (int32_t)(v.X + v.Width), (int32_t)(v.Y + v.Height)};
    // Clips to the viewport before filling: a rectangle 0,0-100,100 under a 50x50 viewport at
    // 10,20 fills 10,20-60,70.
    auto fill = [&](RECT r) {
      r.left = std::max(r.left, vp.left);
      r.top = std::max(r.top, vp.top);
      r.right = std::min(r.right, vp.right);
      r.bottom = std::min(r.bottom, vp.bottom);
      FillRectCpu(rt->image, r, color);
    };
    // No rectangles means the whole viewport is cleared.
    if (count == 0) fill(vp);
    for (DWORD i = 0; i < count; ++i) fill(RECT{rects[i].x1, rects[i].y1, rects[i].x2, rects[i].y2});
    rt->image.CpuWrote();
  }
  bool Stretch(SurfaceImpl*, const RECT&, SurfaceImpl*, const RECT&, D3DTEXTUREFILTERTYPE) override { return false; }
  bool Fill(SurfaceImpl*, const RECT&, D3DCOLOR) override { return false; }
  void Present(SurfaceImpl*, const RECT*) override { ++g_work.presents; }
  void Download(SurfaceImpl*) override {}
  void ForgetTexture(TextureImpl*) override {}
  void ForgetSurface(SurfaceImpl*) override {}
  void ForgetBuffer(VertexBufferImpl*) override {}
  // Pre-increment makes the first program id 1, and deleting a program does not free its id for
  // reuse.
  unsigned CompileEffectProgram(const std::string&, const std::string&, std::string*) override { return ++programs; }
  void DeleteEffectProgram(unsigned) override {}
  UINT AvailableTextureMem() override { return g_controls.availableTextureMem; }
  void RecordCall(const char* format, va_list args) override {
    char line[512];
    vsnprintf(line, sizeof line, format, args);
    g_calls.push_back(line);
  }
  HRESULT CooperativeLevel() override { return g_controls.cooperativeLevel; }
  HRESULT BeforeReset() override {
    // A lost device refuses the reset before the failure counter is looked at, so such attempts
    // use up none of the injected failures.
    if (g_controls.cooperativeLevel == D3DERR_DEVICELOST) return D3DERR_DEVICELOST;
    // With failResets at 2, two attempts return resetFailure and leave the device in the not-reset
    // state; the third gets through.
    if (g_controls.failResets > 0) {
      --g_controls.failResets;
      g_controls.cooperativeLevel = D3DERR_DEVICENOTRESET;
      return g_controls.resetFailure;
    }
    return S_OK;
  }
  void AfterReset(bool madeSwapChain) override {
    g_controls.cooperativeLevel = madeSwapChain ? S_OK : D3DERR_DEVICENOTRESET;
  }
  HRESULT CreationFailure(D3DFORMAT format) override {
    const auto& v = g_controls.failCreateFormats;
    return std::find(v.begin(), v.end(), format) != v.end() ? D3DERR_OUTOFVIDEOMEMORY : S_OK;
  }

 private:
  DeviceImpl* device = nullptr;
  unsigned programs = 0;
};

class RecordingAdapterBackend final : public AdapterBackend {
 public:
  HRESULT Identify(D3DADAPTER_IDENTIFIER9* id) override {
    if (g_controls.failAdapterIdentifier) return D3DERR_NOTAVAILABLE;
    snprintf(id->Description, sizeof id->Description, "%s", "Recording device");
    snprintf(id->Driver, sizeof id->Driver, "%s", "recording");
    // Each half packs two 16-bit numbers, so the driver version reads 6.14.10.1234.
    id->DriverVersion.HighPart = (6 << 16) | 14;
    id->DriverVersion.LowPart = (10 << 16) | 1234;
    id->WHQLLevel = g_controls.whqlLevel;
    return S_OK;
  }
  D3DDISPLAYMODE DisplayMode() override { return g_controls.desktop; }
  bool DeviceTypeAvailable(BOOL windowed) override {
    return windowed ? g_controls.windowedInDesktopFormat : g_controls.fullscreenX8R8G8B8;
  }
  bool FormatRejected(D3DFORMAT format, D3DRESOURCETYPE rtype) override {
    // A rule whose rtype is 0 rejects its format for every resource type.
    for (const auto& r : g_controls.rejectedFormats)
      if (r.format == format && (r.rtype == 0 || r.rtype == rtype)) return true;
    return false;
  }
  void FillCaps(D3DCAPS9* c) override {
    c->MaxTextureWidth = c->MaxTextureHeight = g_controls.maxTextureSize;
    // These two bits are only added, keeping whatever the caller already set in TextureCaps, while
    // DevCaps below is overwritten whole.
    if (g_controls.pow2Only) c->TextureCaps |= D3DPTEXTURECAPS_POW2;
    if (g_controls.squareOnly) c->TextureCaps |= D3DPTEXTURECAPS_SQUAREONLY;
    c->VertexShaderVersion = g_controls.vertexShaderVersion;
    c->PixelShaderVersion = g_controls.pixelShaderVersion;
    c->DevCaps = g_controls.devCaps;
  }
  HRESULT VideoMemory(uint32_t, uint64_t* total, uint64_t* free) override {
    // A configured total of zero stands for an adapter that cannot report its memory; neither
    // output is written then.
    if (g_controls.videoMemoryTotal == 0) return D3DERR_NOTAVAILABLE;
    if (total) *total = g_controls.videoMemoryTotal;
    if (free) *free = g_controls.videoMemoryFree;
    return S_OK;
  }
  HRESULT MakeDevice(std::unique_ptr<DeviceBackend>* out) override {
    if (g_controls.failCreateDevice) return D3DERR_NOTAVAILABLE;
    *out = std::make_unique<RecordingBackend>();
    return S_OK;
  }
};

}  // namespace

AdapterBackend& RecordingAdapter() {
  // Built on first call and shared by all callers; it has no fields of its own, so changed
  // controls take effect at the next query.
  static RecordingAdapterBackend adapter;
  return adapter;
}

}  // namespace gfx
