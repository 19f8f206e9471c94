// Internals shared by the device, its two backends and the helper library. Not for game code.
#pragma once
#include <atomic>
#include <cstdarg>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/gfx/D3DX.h"
#include "platform/gfx/GfxBackend.h"

namespace gfx {

// ---- formats ----
struct FormatInfo {
  UINT bytesPerPixel;  // 0 = not a format this layer stores
  bool hasAlpha;
  bool isDepth;
  bool isFloat;
};
FormatInfo GetFormatInfo(D3DFORMAT format);
// Pixel conversions between a stored format and 32-bit ARGB (colour formats only).
uint32_t ReadPixelArgb(D3DFORMAT format, const uint8_t* p);
void WritePixelArgb(D3DFORMAT format, uint8_t* p, uint32_t argb);
// The same for a row of n pixels.
void ReadRowArgb(D3DFORMAT format, const uint8_t* p, UINT n, uint32_t* out);
void WriteRowArgb(D3DFORMAT format, uint8_t* p, UINT n, const uint32_t* in);

class DeviceImpl;
class TextureImpl;

// What a surface or texture holds, for telling one frame's drawing from the next: `serial`
// changes with every write (a fresh number from one process-wide counter, so a new resource
// at an old address never matches the old one); a write by drawing queued in the frame now
// being recorded is named by its place in that frame instead, so that two frames that draw
// into a target and then sample it compare equal. `generation` changes only when the resource
// is made and with every write from outside the frames' drawing (a lock, a load, a copy): a
// frame that draws into a target keeps it among its inputs, so that two frames that draw the
// same into it differ when the target is another one or was written in between.
struct Contents {
  uint64_t serial = 0;
  uint64_t generation = 0;
  uint64_t frame = 0;   // the frame whose queued drawing wrote it last
  uint32_t op = 0;      // ... and the place of that drawing in the frame
  uint64_t queued = 0;  // the frame whose queued drawing uses it
};
// A fresh serial.
uint64_t NextContentSerial();

// One image of pixels: a texture level, a render target, an offscreen or depth surface, or
// the back buffer. The CPU copy and (on the GL backend) the GPU copy are kept in step lazily.
struct Image {
  UINT width = 0, height = 0;
  D3DFORMAT format = 0;
  UINT pitch = 0;
  std::vector<uint8_t> bytes;
  bool cpuNewer = true;   // the CPU copy changed since the GPU copy was made
  bool gpuNewer = false;  // the GPU copy holds drawing the CPU copy lacks
  // While cpuNewer: the rectangle the CPU wrote since the GPU copy was made, when every write
  // since named one; else (cpuWrittenAll) the whole image. An upload sends only that part.
  RECT cpuWritten{0, 0, 0, 0};
  bool cpuWrittenAll = true;
  void Allocate(UINT w, UINT h, D3DFORMAT f);
  // The CPU wrote `rect` (null: anything) of its copy: the GPU copy is behind.
  void CpuWrote(const RECT* rect = nullptr);
};

enum class SurfaceKind { TextureLevel, RenderTarget, DepthStencil, Offscreen, BackBuffer };

class SurfaceImpl : public IDirect3DSurface9 {
 public:
  SurfaceImpl(DeviceImpl* device, SurfaceKind kind, UINT w, UINT h, D3DFORMAT format, D3DPOOL pool, DWORD usage,
              TextureImpl* container, UINT level);
  ~SurfaceImpl() override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetDevice(IDirect3DDevice9** device) override;
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_SURFACE; }
  HRESULT GetDesc(D3DSURFACE_DESC* desc) override;
  HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
  HRESULT UnlockRect() override;

  DeviceImpl* device;
  SurfaceKind kind;
  D3DPOOL pool;
  DWORD usage;
  TextureImpl* container;
  UINT level;
  Image image;
  std::atomic<ULONG> refs{1};
  bool locked = false;
  bool lockWrites = false;  // the lock held is one for writing
  RECT lockedRect{0, 0, 0, 0};  // the rectangle the lock held covers
  bool lockable = false;
  Contents contents;  // texture levels use their container's
  // GL objects (0 on the recording backend): a texture (colour) or a renderbuffer (depth);
  // texture levels use their container's texture.
  unsigned glTexture = 0;
  unsigned glRenderbuffer = 0;
};

class TextureImpl : public IDirect3DTexture9 {
 public:
  TextureImpl(DeviceImpl* device, UINT w, UINT h, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool);
  ~TextureImpl() override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetDevice(IDirect3DDevice9** device) override;
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_TEXTURE; }
  DWORD GetLevelCount() override { return (DWORD)levels.size(); }
  HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override;
  HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) override;
  HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
  HRESULT UnlockRect(UINT level) override;

  DeviceImpl* device;
  DWORD usage;
  D3DFORMAT format;
  D3DPOOL pool;
  std::vector<std::unique_ptr<SurfaceImpl>> levels;
  std::atomic<ULONG> refs{1};
  Contents contents;
  unsigned glTexture = 0;
  bool glAllocated = false;
  bool written = false;  // the game has locked it for writing
};

class VertexBufferImpl : public IDirect3DVertexBuffer9 {
 public:
  VertexBufferImpl(DeviceImpl* device, UINT length, DWORD usage, DWORD fvf, D3DPOOL pool);
  ~VertexBufferImpl() override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetDevice(IDirect3DDevice9** device) override;
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_VERTEXBUFFER; }
  HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) override;
  HRESULT Unlock() override;
  HRESULT GetDesc(D3DVERTEXBUFFER_DESC* desc) override;

  DeviceImpl* device;
  DWORD usage, fvf;
  D3DPOOL pool;
  std::vector<uint8_t> bytes;
  std::atomic<ULONG> refs{1};
  uint64_t queued = 0;  // the frame whose queued drawing reads it
  bool dirty = true;
  unsigned glBuffer = 0;
  // On the GL backend small buffers share one GL buffer per vertex size (see GfxGl.cpp).
  UINT arenaStride = 0, arenaFirst = 0, arenaCount = 0;
};

class IndexBufferImpl : public IDirect3DIndexBuffer9 {
 public:
  IndexBufferImpl(DeviceImpl* device, UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool);
  ~IndexBufferImpl() override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetDevice(IDirect3DDevice9** device) override;
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_INDEXBUFFER; }
  HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) override;
  HRESULT Unlock() override;
  HRESULT GetDesc(D3DINDEXBUFFER_DESC* desc) override;

  DeviceImpl* device;
  DWORD usage;
  D3DFORMAT format;
  D3DPOOL pool;
  std::vector<uint8_t> bytes;
  std::atomic<ULONG> refs{1};
  uint64_t queued = 0;  // the frame whose queued drawing reads it
};

// The contents record of a surface: a texture level's is its texture's.
inline Contents& ContentsOf(SurfaceImpl* s) { return s->container ? s->container->contents : s->contents; }

// A draw as the backend sees it: vertices (already gathered) and the primitive.
struct DrawCall {
  D3DPRIMITIVETYPE type;
  UINT primitiveCount;
  UINT vertexCount;
  const uint8_t* vertices;  // UP draws: caller memory; buffer draws: null
  VertexBufferImpl* buffer;
  UINT offset;  // byte offset of the first vertex in `buffer`
  UINT stride;
  DWORD fvf;
  const void* indices;  // null unless indexed
  D3DFORMAT indexFormat;
  UINT indexCount;
  int32_t baseVertex = 0;  // added to every index
};

// One named effect parameter as the GL backend uploads it.
struct EffectParam {
  enum Type { Float, Matrix, Texture, Bool, Int };
  std::string name;
  Type type = Float;
  UINT count = 1;  // floats in a Float parameter (1 to 4)
  // Elements of a Float array parameter ("float4 Lights[8];"), 0 for a single value; the
  // values of an array live in `array`, count floats per element.
  UINT elements = 0;
  std::vector<float> array;
  float f[16] = {};
  int i = 0;
  TextureImpl* texture = nullptr;  // held with a reference by the effect
};

// What differs between OpenGL and the recording device.
class DeviceBackend {
 public:
  virtual ~DeviceBackend() = default;
  virtual bool Start(DeviceImpl* device) = 0;
  virtual void Stop() = 0;
  virtual HRESULT Draw(const DrawCall& call) = 0;
  // Told of a draw when the game asks for it, before the device knows whether it will run.
  virtual void DrawAsked(const DrawCall& call) { (void)call; }
  virtual void Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) = 0;
  // GPU copies; false = not handled here, the device does it on the CPU images.
  virtual bool Stretch(SurfaceImpl* src, const RECT& srcRect, SurfaceImpl* dst, const RECT& dstRect,
                       D3DTEXTUREFILTERTYPE filter) = 0;
  virtual bool Fill(SurfaceImpl* surface, const RECT& rect, D3DCOLOR color) = 0;
  // Copies the back buffer to the present target; with `only`, just that part of it, when the
  // target already holds the rest (a backend may copy more).
  virtual void Present(SurfaceImpl* backBuffer, const RECT* only) = 0;
  // Brings the CPU copy of a surface up to date with drawing done on the GPU.
  virtual void Download(SurfaceImpl* surface) = 0;
  virtual void ForgetTexture(TextureImpl* texture) = 0;
  virtual void ForgetSurface(SurfaceImpl* surface) = 0;
  virtual void ForgetBuffer(VertexBufferImpl* buffer) = 0;
  // Effects: compiles one pass's programs (either source may be empty: that stage stays
  // fixed-function); returns an id (0 on failure, with the compiler's text in log). The
  // recording device accepts every program.
  virtual unsigned CompileEffectProgram(const std::string& vertexSource, const std::string& fragmentSource,
                                        std::string* log) = 0;
  virtual void DeleteEffectProgram(unsigned program) = 0;
  virtual UINT AvailableTextureMem() = 0;
  // Forgets what the backend believes the GL state to be (another user of the context, such
  // as the toolkit compositing the window, may have changed it since the last frame).
  virtual void Resync() {}
  // Hands the driver what ran so far, for drawing that no Present follows: a driver holds
  // everything it was given until then.
  virtual void Submit() {}
  // One line of the call log, for a backend that keeps one.
  virtual void RecordCall(const char* format, va_list args) __attribute__((format(printf, 2, 0))) {
    (void)format;
    (void)args;
  }
  // TestCooperativeLevel's answer; while it is not S_OK, Present fails with D3DERR_DEVICELOST.
  virtual HRESULT CooperativeLevel() { return S_OK; }
  // Asked before a Reset gives up the swap chain; a failure is Reset's answer and the swap
  // chain stays as it was.
  virtual HRESULT BeforeReset() { return S_OK; }
  // Told how a Reset that got past BeforeReset ended: with a new swap chain, or refused
  // because resources that die with the old one were still alive.
  virtual void AfterReset(bool madeSwapChain) { (void)madeSwapChain; }
  // The failure a resource of this format meets at creation (S_OK: it is made).
  virtual HRESULT CreationFailure(D3DFORMAT format) {
    (void)format;
    return S_OK;
  }
};

// What differs between the adapters of the backends: the facts the Direct3D object reports
// before any device exists, and the device backend it makes. The answers shared by both
// (mode list, the common caps and format rules) stay in the Direct3D object.
class AdapterBackend {
 public:
  virtual ~AdapterBackend() = default;
  // Fills the identifier, which arrives zeroed.
  virtual HRESULT Identify(D3DADAPTER_IDENTIFIER9* id) = 0;
  virtual D3DDISPLAYMODE DisplayMode() = 0;
  // Whether a device can be made windowed (or full screen) at all.
  virtual bool DeviceTypeAvailable(BOOL windowed) {
    (void)windowed;
    return true;
  }
  // A format this adapter refuses for the resource type, before the shared format rules.
  virtual bool FormatRejected(D3DFORMAT format, D3DRESOURCETYPE rtype) {
    (void)format;
    (void)rtype;
    return false;
  }
  // Fills the caps that depend on the backend (texture sizes and shapes, shader versions,
  // device bits) over the shared ones.
  virtual void FillCaps(D3DCAPS9* caps) = 0;
  virtual HRESULT VideoMemory(uint32_t capsBits, uint64_t* total, uint64_t* free) = 0;
  // The backend of a new device, or the failure CreateDevice returns.
  virtual HRESULT MakeDevice(std::unique_ptr<DeviceBackend>* out) = 0;
};

// The state the backends draw with (save the lights and the effect pass): plain values, so a
// queued draw keeps a copy and two frames' copies compare byte for byte.
struct DrawState {
  DWORD rs[D3D_RENDERSTATE_COUNT];
  DWORD tss[D3D_MAX_STAGES][D3D_TSS_COUNT];
  DWORD samp[D3D_MAX_STAGES][D3D_SAMP_COUNT];
  D3DMATRIX world, view, projection, textureTransform[D3D_MAX_STAGES];
  D3DVIEWPORT9 viewport;
  D3DMATERIAL9 material;
  RECT scissor{};
  DWORD fvf = 0;
  TextureImpl* textures[D3D_MAX_STAGES] = {};
  SurfaceImpl* renderTarget = nullptr;
  SurfaceImpl* depthStencil = nullptr;
};

// Render states that change the generated shaders (the rest only change GL state or uniforms).
bool ShaderState(D3DRENDERSTATETYPE state);

// The drawing of one frame (everything between two Presents), held back until Present: a
// frame that draws exactly what the frame last drawn drew (the same operations with the same
// states, vertices and texture contents) is not drawn again, and its copy to the window is
// left out too. Anything that reads or changes what a held operation uses (a lock, a read of
// a target, a resource's end, a copy between surfaces) runs the held operations first.
class FrameQueue {
 public:
  explicit FrameQueue(DeviceImpl* device);
  ~FrameQueue();
  HRESULT Draw(const DrawCall& call);
  void Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil);
  // Runs the held operations now.
  void Flush();
  // Work the queue cannot hold (a copy between surfaces) runs now: held operations run
  // first, `written` (if any) gets new contents, and the frame is drawn whole.
  void Direct(SurfaceImpl* written);
  // The back buffer no longer holds what the last frame drew.
  void ForgetDrawn() { drawnValid_ = false; }
  // True when this frame's held drawing uses the resource.
  bool Uses(const Contents& c) const { return c.queued == frame_; }
  bool Uses(uint64_t queued) const { return queued == frame_; }
  uint64_t Frame() const { return frame_; }
  // Before a write by the CPU into a surface: held drawing that uses it runs first, and its
  // contents get a new serial.
  void Writing(SurfaceImpl* surface);
  // Ends the frame at Present. Repeated: it draws what the last frame drawn drew, and was not
  // drawn. Dropped: the window cannot show a new picture yet (`canShow` false) and the frame
  // only changes the back buffer, so it was not drawn. Drawn: otherwise. `failure` gets the
  // first failure of a held draw.
  enum class Outcome { Drawn, Repeated, Dropped };
  // `changed` gets the part of the back buffer a Drawn frame changed (all of it, unless only a
  // part was drawn again).
  Outcome EndFrame(bool canShow, HRESULT* failure, RECT* changed);
  // Forgets the held drawing without running it (the device goes away).
  void Drop();
  // A scene ended and the next one begins with no Present between: the window never shows
  // the first. Drawn only into the back buffer, it is forgotten like a frame the window could
  // not show (the next one draws the picture the window shows); otherwise it runs now.
  void SceneNotShown();
  // The memory the frame being recorded and the last one drawn keep.
  size_t KeptBytes() const;
  // The key of a surface's or texture's contents as this frame's drawing sees them.
  uint64_t KeyOf(const Contents& c) const;

 private:
  struct Op;
  struct Record;
  uint32_t StateIndex(const DrawState& state);
  Op Begin(uint32_t kind, bool writesTarget);
  void KeepEffect(Op& op);
  void Touch(Contents& c, bool written);
  void Run(const Op& op, const RECT* only);
  void Flush(const RECT* only);
  bool Reach(const Record& r, const Op& op, RECT* out) const;
  bool ChangedRect(RECT* out) const;
  bool SameAsDrawn() const;
  void NewFrame();

  DeviceImpl* dev_;
  uint64_t frame_;
  std::unique_ptr<Record> now_, drawn_;  // the frame being recorded and the last one drawn
  size_t ran_ = 0;                       // held operations already run
  bool direct_ = false;                  // work outside the queue ran in this frame
  bool writesElsewhere_ = false;         // it draws into something other than the back buffer
  bool drawnValid_ = false;              // the back buffer holds what drawn_ drew
  HRESULT failure_ = S_OK;
};

// The device: state tracker, resource bookkeeping and the CPU side of every copy.
class DeviceImpl : public IDirect3DDevice9, public DrawState {
 public:
  DeviceImpl(IDirect3D9* d3d, std::unique_ptr<DeviceBackend> backend, const D3DPRESENT_PARAMETERS& params,
             HWND focus);
  ~DeviceImpl() override;
  bool Start();

  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT TestCooperativeLevel() override;
  UINT GetAvailableTextureMem() override;
  HRESULT EvictManagedResources() override;
  HRESULT GetDeviceCaps(D3DCAPS9* caps) override;
  HRESULT GetDisplayMode(UINT swapChain, D3DDISPLAYMODE* mode) override;
  HRESULT SetCursorProperties(UINT hotX, UINT hotY, IDirect3DSurface9* image) override;
  void SetCursorPosition(int x, int y, DWORD flags) override;
  BOOL ShowCursor(BOOL show) override;
  HRESULT Reset(D3DPRESENT_PARAMETERS* params) override;
  HRESULT Present(const RECT* source, const RECT* dest, HWND override, const RGNDATA* dirty) override;
  HRESULT GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** surface) override;
  HRESULT SetDialogBoxMode(BOOL enable) override;
  HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                        IDirect3DTexture9** texture, HANDLE* shared) override;
  HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer9** buffer,
                             HANDLE* shared) override;
  HRESULT CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE ms, DWORD quality,
                             BOOL lockable, IDirect3DSurface9** surface, HANDLE* shared) override;
  HRESULT CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE ms,
                                    DWORD quality, BOOL discard, IDirect3DSurface9** surface,
                                    HANDLE* shared) override;
  HRESULT CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                      IDirect3DSurface9** surface, HANDLE* shared) override;
  HRESULT UpdateSurface(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest,
                        const POINT* destPoint) override;
  HRESULT GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* dest) override;
  HRESULT StretchRect(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest,
                      const RECT* destRect, D3DTEXTUREFILTERTYPE filter) override;
  HRESULT ColorFill(IDirect3DSurface9* surface, const RECT* rect, D3DCOLOR color) override;
  HRESULT SetRenderTarget(DWORD index, IDirect3DSurface9* surface) override;
  HRESULT GetRenderTarget(DWORD index, IDirect3DSurface9** surface) override;
  HRESULT SetDepthStencilSurface(IDirect3DSurface9* surface) override;
  HRESULT GetDepthStencilSurface(IDirect3DSurface9** surface) override;
  HRESULT BeginScene() override;
  HRESULT EndScene() override;
  HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) override;
  HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) override;
  HRESULT GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) override;
  HRESULT SetViewport(const D3DVIEWPORT9* viewport) override;
  HRESULT GetViewport(D3DVIEWPORT9* viewport) override;
  HRESULT SetMaterial(const D3DMATERIAL9* material) override;
  HRESULT GetMaterial(D3DMATERIAL9* material) override;
  HRESULT SetLight(DWORD index, const D3DLIGHT9* light) override;
  HRESULT GetLight(DWORD index, D3DLIGHT9* light) override;
  HRESULT LightEnable(DWORD index, BOOL enable) override;
  HRESULT GetLightEnable(DWORD index, BOOL* enable) override;
  HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override;
  HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) override;
  HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) override;
  HRESULT GetTexture(DWORD stage, IDirect3DBaseTexture9** texture) override;
  HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override;
  HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) override;
  HRESULT SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) override;
  HRESULT GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) override;
  HRESULT SetScissorRect(const RECT* rect) override;
  HRESULT GetScissorRect(RECT* rect) override;
  HRESULT SetFVF(DWORD fvf) override;
  HRESULT GetFVF(DWORD* fvf) override;
  HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) override;
  HRESULT GetStreamSource(UINT stream, IDirect3DVertexBuffer9** buffer, UINT* offset, UINT* stride) override;
  HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) override;
  HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitiveCount, const void* vertices, UINT stride) override;
  HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool, IDirect3DIndexBuffer9** buffer,
                            HANDLE* shared) override;
  HRESULT SetIndices(IDirect3DIndexBuffer9* buffer) override;
  HRESULT GetIndices(IDirect3DIndexBuffer9** buffer) override;
  HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, int32_t baseVertex, UINT minIndex, UINT vertexCount,
                               UINT startIndex, UINT primitiveCount) override;
  HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT vertexCount, UINT primitiveCount,
                                 const void* indices, D3DFORMAT indexFormat, const void* vertices,
                                 UINT stride) override;

  // ---- for the resources and backends ----
  // Every live resource is known to its device, so that a device that goes away first can
  // cut them loose, and Reset can refuse while default-pool resources still exist.
  void Track(TextureImpl* t) { textureSet.insert(t); }
  void Untrack(TextureImpl* t) { textureSet.erase(t); }
  void Track(SurfaceImpl* s) { surfaceSet.insert(s); }
  void Untrack(SurfaceImpl* s) { surfaceSet.erase(s); }
  void Track(VertexBufferImpl* b) { bufferSet.insert(b); }
  void Untrack(VertexBufferImpl* b) { bufferSet.erase(b); }
  void Track(IndexBufferImpl* b) { indexSet.insert(b); }
  void Untrack(IndexBufferImpl* b) { indexSet.erase(b); }
  size_t DefaultPoolCount() const;
  void EnsureCpu(SurfaceImpl* s);  // download GPU drawing before a CPU read
  void RestoreCpu(SurfaceImpl* s);  // the CPU copy from the GPU's, made anew when it was let go
  void Discarding(SurfaceImpl* s);  // before a write over all of it: a CPU copy, not read back
  DeviceBackend* Backend() { return backend.get(); }
  IDirect3D9* D3D() { return d3d; }
  const D3DPRESENT_PARAMETERS& Params() const { return params; }
  void Record(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // Before a write by the CPU into a surface (see FrameQueue::Writing).
  void Writing(SurfaceImpl* s) { frames.Writing(s); }
  // Runs held drawing that uses the resource, before it changes or goes.
  void Using(const Contents& c) {
    if (frames.Uses(c)) frames.Flush();
  }
  void Using(uint64_t queued) {
    if (frames.Uses(queued)) frames.Flush();
  }

  // The state, read by the backends (the rest is in DrawState).
  struct LightSlot {
    D3DLIGHT9 light;
    BOOL enabled;
  };
  std::vector<LightSlot> lights;
  uint64_t lightsSerial = 1;  // moves with every change of `lights`
  SurfaceImpl* backBuffer = nullptr;
  SurfaceImpl* autoDepth = nullptr;
  VertexBufferImpl* stream = nullptr;
  IndexBufferImpl* indexBuffer = nullptr;
  UINT streamOffset = 0, streamStride = 0;
  // Serials that let the GL backend skip work when nothing changed.
  uint64_t shaderSerial = 1;   // anything that changes the generated program
  uint64_t uniformSerial = 1;  // matrices, viewport, fog and factor values
  uint64_t samplerSerial[D3D_MAX_STAGES] = {};
  // Effect pass in force: its fragment program replaces the generated one.
  unsigned effectProgram = 0;
  const std::vector<EffectParam>* effectParams = nullptr;
  uint64_t effectParamSerial = 1;
  bool inScene = false;
  bool sceneUnshown = false;  // a scene ended and no Present followed it yet
  BOOL cursorShown = FALSE;
  int cursorX = 0, cursorY = 0;
  CursorShape cursor;
  FrameQueue frames{this};
  bool pictureNew = false;  // the back buffer holds a frame the window has not been given
  // The window holds what the back buffer held before the part `pictureChange` changed (the
  // next copy may be of that part only).
  bool windowCurrent = false;
  RECT pictureChange{};

 private:
  void SetDefaultState();
  void ReleaseBoundObjects();
  HRESULT MakeSwapChain();
  HRESULT Gather(D3DPRIMITIVETYPE type, UINT primitiveCount, UINT* vertexCount);

  IDirect3D9* d3d;
  std::unique_ptr<DeviceBackend> backend;
  D3DPRESENT_PARAMETERS params;
  HWND focus;
  std::atomic<ULONG> refs{1};
  std::set<TextureImpl*> textureSet;
  std::set<SurfaceImpl*> surfaceSet;
  std::set<VertexBufferImpl*> bufferSet;
  std::set<IndexBufferImpl*> indexSet;
};

// The present target changed: the next Present copies even an unchanged frame.
void PresentTargetChanged();

// The adapters of the two backends (GfxGl.cpp, GfxRecording.cpp).
AdapterBackend& GlAdapter();
AdapterBackend& RecordingAdapter();
// Number of vertices a primitive list of `count` primitives uses.
UINT VerticesForPrimitives(D3DPRIMITIVETYPE type, UINT count);

// CPU image operations used by the device and the helper library.
// True when the rectangle is not empty and lies within a w x h image.
inline bool RectInside(const RECT& r, UINT w, UINT h) {
  return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom && (int64_t)r.right <= (int64_t)w &&
         (int64_t)r.bottom <= (int64_t)h;
}
inline bool RectInside(const RECT& r, const Image& img) { return RectInside(r, img.width, img.height); }

void CopyRectCpu(const Image& src, const RECT& srcRect, Image& dst, const RECT& dstRect, DWORD filter,
                 D3DCOLOR colorKey, bool useKey);
void FillRectCpu(Image& img, const RECT& rect, D3DCOLOR color);

// Decoded image as 32-bit ARGB rows, top first.
struct DecodedImage {
  UINT width = 0, height = 0;
  D3DFORMAT format = 0;  // the file's own format as the helper library reports it
  D3DXIMAGE_FILEFORMAT fileFormat = 0;
  std::vector<uint32_t> argb;
};
bool DecodeImage(const void* data, UINT size, DecodedImage* out, bool infoOnly);

// Texels the GPU backend sent from CPU copies (FrameCounts::uploadedTexels).
void CountUpload(uint64_t texels);

// One problem line to the log function (printf format, from our own constant texts).
void LogLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The bytes behind an ID3DXBuffer.
class MemoryBuffer final : public ID3DXBuffer {
 public:
  explicit MemoryBuffer(size_t n) : bytes_(n) {}
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  void* GetBufferPointer() override { return bytes_.data(); }
  DWORD GetBufferSize() override { return (DWORD)bytes_.size(); }

 private:
  std::vector<uint8_t> bytes_;
  ULONG refs_ = 1;
};

}  // namespace gfx
