// The device: state tracker, resource creation, the CPU side of copies and fills, the swap
// chain, and the Direct3D object that makes devices.
#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "platform/gfx/GfxInternal.h"

namespace gfx {

// Read whenever CurrentAdapter is called, so SetBackend decides what later Direct3DCreate9 and
// QueryVideoMemory calls run on. A Direct3D object that exists already keeps the adapter reference
// it was built with, and a device keeps its own backend.
static Backend g_backend = Backend::OpenGL;
void SetBackend(Backend b) { g_backend = b; }
Backend GetBackend() { return g_backend; }
// The one place that maps the chosen backend to its adapter.
static AdapterBackend& CurrentAdapter() { return g_backend == Backend::Recording ? RecordingAdapter() : GlAdapter(); }

// Both results are zeroed before the adapter is asked, so a query that fails without writing them
// leaves 0 and not the caller's old values.
HRESULT QueryVideoMemory(uint32_t capsBits, uint64_t* total, uint64_t* free) {
  if (total) *total = 0;
  if (free) *free = 0;
  return CurrentAdapter().VideoMemory(capsBits, total, free);
}

// One set of counters for all devices of the process. The code here only ever adds to them, so the
// work of a stretch of frames is the difference between two snapshots.
static FrameCounts g_frameCounts;
FrameCounts GetFrameCounts() { return g_frameCounts; }
void CountUpload(uint64_t texels) { g_frameCounts.uploadedTexels += texels; }

// The window's side of presenting (see PacePresents).
static bool g_paced = false;
// Present clears this after a copy while pacing is on, and WindowRefreshed sets it again. It
// starts true so that the first copy has no refresh to wait for.
static bool g_refreshed = true;     // the window showed the last copy
// Makes the next copy a whole one even when no new picture was drawn; only a copy in Present
// clears it.
static bool g_pictureLost = false;  // the window's picture must be copied again
// Set by Present when it holds a picture back or a frame was dropped undrawn, and cleared only by
// the next copy.
static bool g_owed = false;         // a newer picture waits for a copy
// Switching counts as a refresh: the window may never report on a copy made while pacing was off,
// so the first paced Present must be free to copy.
void PacePresents(bool on) {
  g_paced = on;
  g_refreshed = true;
}
// Copies nothing itself. It only opens the gate that the next Present tests, which is why the
// answer matters: with true and no further Present, the window would keep its older picture.
bool WindowRefreshed() {
  g_refreshed = true;
  return g_owed;
}
void WindowPictureLost() { g_pictureLost = true; }
// Shares the flag of WindowPictureLost because a new target holds nothing of the last copy, so
// sending it just the changed part would leave the rest wrong.
void PresentTargetChanged() { g_pictureLost = true; }
bool PresentOwed() { return g_owed; }

static const D3DMATRIX kIdentity = {{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}};

// Only stores its arguments and takes a reference on the Direct3D object; surfaces are made in
// Start, which can report failure. That reference is given back as the destructor's last step,
// because creation and caps calls go through d3d for the device's whole life.
DeviceImpl::DeviceImpl(IDirect3D9* d, std::unique_ptr<DeviceBackend> b, const D3DPRESENT_PARAMETERS& p, HWND f)
    : d3d(d), backend(std::move(b)), params(p), focus(f) {
  d3d->AddRef();
}

// Runs when the last reference goes. Queued drawing is dropped, the device's own references are
// given back, then the resources the game still holds are detached. The backend stops only after
// that, because detaching still calls it to read pixels back and to forget objects.
DeviceImpl::~DeviceImpl() {
  frames.Drop();
  ReleaseBoundObjects();
  if (backBuffer) backBuffer->Release();
  if (autoDepth) autoDepth->Release();
  backBuffer = autoDepth = nullptr;
  // Resources the game still holds lose their device: their GL objects go now, their CPU
  // copies stay until they are released.
  for (TextureImpl* t : std::vector<TextureImpl*>(textureSet.begin(), textureSet.end())) {
    // A level without CPU bytes whose newest pixels are on the GPU is read back now, since
    // ForgetTexture takes away the only other copy.
    for (auto& l : t->levels)
      if (l->image.bytes.empty() && l->image.gpuNewer) RestoreCpu(l.get());
    backend->ForgetTexture(t);
    // Calls such as SetTexture and UpdateSurface compare this pointer with themselves, so an
    // object left without a device is refused by every device from now on.
    t->device = nullptr;
    for (auto& l : t->levels) {
      backend->ForgetSurface(l.get());
      l->device = nullptr;
    }
  }
  // The loop walks a vector copied from the set, so it does not depend on the set staying
  // unchanged while the backend works. Reading back comes before ForgetSurface for the same reason
  // as with texture levels.
  for (SurfaceImpl* s : std::vector<SurfaceImpl*>(surfaceSet.begin(), surfaceSet.end())) {
    if (s->image.bytes.empty() && s->image.gpuNewer) RestoreCpu(s);
    backend->ForgetSurface(s);
    s->device = nullptr;
  }
  for (VertexBufferImpl* v : std::vector<VertexBufferImpl*>(bufferSet.begin(), bufferSet.end())) {
    backend->ForgetBuffer(v);
    v->device = nullptr;
  }
  // Index buffers need no backend call: an indexed draw hands over a pointer into their CPU bytes.
  for (IndexBufferImpl* i : std::vector<IndexBufferImpl*>(indexSet.begin(), indexSet.end())) i->device = nullptr;
  backend->Stop();
  d3d->Release();
}

// Each comparison adds 0 or 1. The back buffer and the automatic depth buffer are left out because
// they belong to the device; what remains is the game's and must be 0 before Reset may go on. With
// two default-pool textures and one managed texture the answer is 2.
size_t DeviceImpl::DefaultPoolCount() const {
  size_t n = 0;
  for (TextureImpl* t : textureSet) n += t->pool == D3DPOOL_DEFAULT;
  for (SurfaceImpl* s : surfaceSet) n += s->kind != SurfaceKind::BackBuffer && s != autoDepth && s->pool == D3DPOOL_DEFAULT;
  for (VertexBufferImpl* v : bufferSet) n += v->pool == D3DPOOL_DEFAULT;
  for (IndexBufferImpl* i : indexSet) n += i->pool == D3DPOOL_DEFAULT;
  return n;
}

// Takes printf-style arguments, which must match the format string. Methods such as SetTexture and
// Clear call it before they check their arguments, so a refused call reaches the backend's log
// too.
void DeviceImpl::Record(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  backend->RecordCall(format, ap);
  va_end(ap);
}

// Kept apart from the constructor because both steps can fail. The backend must run before the
// swap chain is made. After a failure CreateDevice releases the device, so the destructor has to
// cope with a back buffer that was never made.
bool DeviceImpl::Start() {
  if (!backend->Start(this)) return false;
  return SUCCEEDED(MakeSwapChain());
}

// Sides beyond this are refused before any pixel memory is sized: it is the largest texture
// Direct3D 9 hardware offers, and keeps pitch and rectangle arithmetic far from overflow.
static constexpr UINT kMaxSurfaceSide = 16384;
// At the limit, a surface of 16384 by 16384 with 4 bytes per pixel has a pitch of 65536 and takes
// 1,073,741,824 bytes, which still fits 32 bits. The sides are unsigned, so a negative size from a
// caller arrives as a huge one and is refused.
static bool SurfaceSizeOk(UINT w, UINT h) { return w > 0 && h > 0 && w <= kMaxSurfaceSide && h <= kMaxSurfaceSide; }

// Fills in the defaults of the swap chain's parameters; false when they cannot make one.
static bool CompleteSwapChainParams(D3DPRESENT_PARAMETERS& p) {
  // A size of 0 becomes 640 by 480, whatever the size of the window. Completing parameters a
  // second time changes nothing, which Reset and MakeSwapChain rely on.
  if (p.BackBufferWidth == 0) p.BackBufferWidth = 640;
  if (p.BackBufferHeight == 0) p.BackBufferHeight = 480;
  if (p.BackBufferFormat == D3DFMT_UNKNOWN) p.BackBufferFormat = D3DFMT_X8R8G8B8;
  if (p.BackBufferCount == 0) p.BackBufferCount = 1;
  FormatInfo fi = GetFormatInfo(p.BackBufferFormat);
  // The back buffer must be a plain colour format: one without a size per pixel, a depth format or
  // a float format cannot be presented here.
  if (fi.bytesPerPixel == 0 || fi.isDepth || fi.isFloat) return false;
  // The depth format counts only when an automatic depth buffer is asked for; a leftover value is
  // otherwise ignored.
  if (p.EnableAutoDepthStencil && !GetFormatInfo(p.AutoDepthStencilFormat).isDepth) return false;
  return SurfaceSizeOk(p.BackBufferWidth, p.BackBufferHeight);
}

// True when parameters completed by CompleteSwapChainParams make surfaces of the same size and
// formats as the current ones.
static bool SameSwapChainSurfaces(const D3DPRESENT_PARAMETERS& now, const D3DPRESENT_PARAMETERS& wanted) {
  // Bit 0 of Flags is what MakeSwapChain turns into `lockable`, so a change of it needs a new back
  // buffer. The depth switch is compared as on or off, and its format only when it is wanted.
  // Window mode, refresh rate and buffer count are not compared: going from a window to full
  // screen at 800 by 600 with the same formats gives true.
  return now.BackBufferWidth == wanted.BackBufferWidth && now.BackBufferHeight == wanted.BackBufferHeight &&
         now.BackBufferFormat == wanted.BackBufferFormat && (now.Flags & 1) == (wanted.Flags & 1) &&
         (now.EnableAutoDepthStencil != 0) == (wanted.EnableAutoDepthStencil != 0) &&
         (!wanted.EnableAutoDepthStencil || now.AutoDepthStencilFormat == wanted.AutoDepthStencilFormat);
}

// Overwrites backBuffer and autoDepth without releasing them, so a caller must have let the old
// ones go first. When the parameters are refused nothing has been made.
HRESULT DeviceImpl::MakeSwapChain() {
  if (!CompleteSwapChainParams(params)) return D3DERR_INVALIDCALL;
  backBuffer = new SurfaceImpl(this, SurfaceKind::BackBuffer, params.BackBufferWidth, params.BackBufferHeight,
                               params.BackBufferFormat, D3DPOOL_DEFAULT, D3DUSAGE_RENDERTARGET, nullptr, 0);
  backBuffer->lockable = (params.Flags & 1) != 0;
  if (params.EnableAutoDepthStencil) {
    autoDepth = new SurfaceImpl(this, SurfaceKind::DepthStencil, params.BackBufferWidth, params.BackBufferHeight,
                                params.AutoDepthStencilFormat, D3DPOOL_DEFAULT, D3DUSAGE_DEPTHSTENCIL, nullptr, 0);
  }
  // Comes last because it binds the surfaces just made as render target and depth buffer and takes
  // the viewport from the completed size.
  SetDefaultState();
  return S_OK;
}

// Puts the state back to what a new Direct3D 9 device starts with. It overwrites renderTarget and
// depthStencil without releasing them, so ReleaseBoundObjects must have run if anything was bound.
// Textures, the stream and the index buffer are not touched here.
void DeviceImpl::SetDefaultState() {
  // Zero is the default of the states not named below, for instance alpha blending, fog and the
  // scissor test, which all start off.
  std::fill(std::begin(rs), std::end(rs), 0u);
  rs[D3DRS_ZENABLE] = params.EnableAutoDepthStencil ? D3DZB_TRUE : D3DZB_FALSE;
  rs[D3DRS_FILLMODE] = D3DFILL_SOLID;
  rs[D3DRS_SHADEMODE] = D3DSHADE_GOURAUD;
  rs[D3DRS_ZWRITEENABLE] = TRUE;
  rs[D3DRS_LASTPIXEL] = TRUE;
  rs[D3DRS_SRCBLEND] = D3DBLEND_ONE;
  rs[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
  rs[D3DRS_CULLMODE] = D3DCULL_CCW;
  rs[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
  rs[D3DRS_ALPHAFUNC] = D3DCMP_ALWAYS;
  // Float states are kept as the bits of the float in a DWORD, as Direct3D 9 passes them: 1.0f is
  // stored as 0x3F800000.
  rs[D3DRS_FOGEND] = FloatToDword(1.0f);
  rs[D3DRS_FOGDENSITY] = FloatToDword(1.0f);
  rs[D3DRS_STENCILFAIL] = rs[D3DRS_STENCILZFAIL] = rs[D3DRS_STENCILPASS] = D3DSTENCILOP_KEEP;
  rs[D3DRS_STENCILFUNC] = D3DCMP_ALWAYS;
  rs[D3DRS_STENCILMASK] = rs[D3DRS_STENCILWRITEMASK] = 0xFFFFFFFFu;
  rs[D3DRS_TEXTUREFACTOR] = 0xFFFFFFFFu;
  rs[D3DRS_CLIPPING] = TRUE;
  rs[D3DRS_LIGHTING] = TRUE;
  rs[D3DRS_COLORVERTEX] = TRUE;
  rs[D3DRS_LOCALVIEWER] = TRUE;
  rs[D3DRS_DIFFUSEMATERIALSOURCE] = D3DMCS_COLOR1;
  rs[D3DRS_SPECULARMATERIALSOURCE] = D3DMCS_COLOR2;
  rs[D3DRS_POINTSIZE] = rs[D3DRS_POINTSIZE_MIN] = rs[D3DRS_POINTSCALE_A] = FloatToDword(1.0f);
  rs[D3DRS_POINTSIZE_MAX] = FloatToDword(64.0f);
  rs[D3DRS_MULTISAMPLEANTIALIAS] = TRUE;
  rs[D3DRS_MULTISAMPLEMASK] = 0xFFFFFFFFu;
  rs[D3DRS_COLORWRITEENABLE] = 0xF;
  rs[190] = rs[191] = rs[192] = 0xF;
  rs[D3DRS_BLENDOP] = rs[D3DRS_BLENDOPALPHA] = D3DBLENDOP_ADD;
  rs[D3DRS_CCW_STENCILFAIL] = rs[D3DRS_CCW_STENCILZFAIL] = rs[D3DRS_CCW_STENCILPASS] = D3DSTENCILOP_KEEP;
  rs[D3DRS_CCW_STENCILFUNC] = D3DCMP_ALWAYS;
  rs[D3DRS_BLENDFACTOR] = 0xFFFFFFFFu;
  rs[D3DRS_SRCBLENDALPHA] = D3DBLEND_ONE;
  rs[D3DRS_DESTBLENDALPHA] = D3DBLEND_ZERO;
  for (DWORD s = 0; s < D3D_MAX_STAGES; ++s) {
    std::fill(std::begin(tss[s]), std::end(tss[s]), 0u);
    // Only stage 0 works at first: it multiplies the texture with the current colour and takes its
    // alpha from the texture. Stage 1 is disabled, which in Direct3D ends the chain there, so the
    // later stages stay out until stage 1 is switched on.
    tss[s][D3DTSS_COLOROP] = s == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
    tss[s][D3DTSS_ALPHAOP] = s == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
    tss[s][D3DTSS_COLORARG1] = tss[s][D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
    tss[s][D3DTSS_COLORARG2] = tss[s][D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
    tss[s][D3DTSS_COLORARG0] = tss[s][D3DTSS_ALPHAARG0] = tss[s][D3DTSS_RESULTARG] = D3DTA_CURRENT;
    tss[s][D3DTSS_TEXCOORDINDEX] = s;
    std::fill(std::begin(samp[s]), std::end(samp[s]), 0u);
    samp[s][D3DSAMP_ADDRESSU] = samp[s][D3DSAMP_ADDRESSV] = samp[s][D3DSAMP_ADDRESSW] = D3DTADDRESS_WRAP;
    samp[s][D3DSAMP_MAGFILTER] = samp[s][D3DSAMP_MINFILTER] = D3DTEXF_POINT;
    samp[s][D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
    samp[s][D3DSAMP_MAXANISOTROPY] = 1;
    // Sampler changes are counted for each stage separately, so every stage has to be marked here.
    ++samplerSerial[s];
    textureTransform[s] = kIdentity;
  }
  world = view = projection = kIdentity;
  material = D3DMATERIAL9{};
  lights.clear();
  ++lightsSerial;
  fvf = 0;
  scissor = RECT{0, 0, (int32_t)params.BackBufferWidth, (int32_t)params.BackBufferHeight};
  // The binding holds a reference of its own beside the one the device keeps in backBuffer.
  // SetRenderTarget can therefore release the binding without destroying the back buffer, and
  // Reset must drop the bindings before it can expect a count of 1.
  backBuffer->AddRef();
  renderTarget = backBuffer;
  if (autoDepth) autoDepth->AddRef();
  depthStencil = autoDepth;
  viewport = D3DVIEWPORT9{0, 0, params.BackBufferWidth, params.BackBufferHeight, 0.0f, 1.0f};
  // All the state above was written directly and not through the setters, so the serials are
  // raised by hand.
  ++shaderSerial;
  ++uniformSerial;
}

// Every pointer is cleared after its release, so a second call, such as the destructor's after a
// Reset, releases nothing twice. Until a render target is bound again, Clear and SetViewport
// refuse to work.
void DeviceImpl::ReleaseBoundObjects() {
  for (auto& t : textures) {
    if (t) t->Release();
    t = nullptr;
  }
  if (renderTarget) renderTarget->Release();
  if (depthStencil) depthStencil->Release();
  if (stream) stream->Release();
  if (indexBuffer) indexBuffer->Release();
  renderTarget = depthStencil = nullptr;
  stream = nullptr;
  indexBuffer = nullptr;
}

ULONG DeviceImpl::AddRef() { return ++refs; }
ULONG DeviceImpl::Release() {
  // The new count is kept in a local because `delete this` ends the life of `refs`; reading the
  // member for the return value would touch freed memory.
  ULONG n = --refs;
  if (n == 0) delete this;
  return n;
}

HRESULT DeviceImpl::TestCooperativeLevel() { return backend->CooperativeLevel(); }

UINT DeviceImpl::GetAvailableTextureMem() { return backend->AvailableTextureMem(); }
// Answers success and does nothing; callers can rely on no managed resource changing.
HRESULT DeviceImpl::EvictManagedResources() { return S_OK; }

HRESULT DeviceImpl::GetDeviceCaps(D3DCAPS9* caps) { return d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, caps); }

// In a window the mode is the desktop's, as the adapter reports it. In full screen it is put
// together from the swap chain's parameters, so a 1024 by 768 back buffer gives a 1024 by 768
// mode, with the refresh rate just as it was passed in.
HRESULT DeviceImpl::GetDisplayMode(UINT swapChain, D3DDISPLAYMODE* mode) {
  if (swapChain != 0 || !mode) return D3DERR_INVALIDCALL;
  if (params.Windowed) return d3d->GetAdapterDisplayMode(0, mode);
  *mode = D3DDISPLAYMODE{params.BackBufferWidth, params.BackBufferHeight, params.FullScreen_RefreshRateInHz,
                         params.BackBufferFormat};
  return S_OK;
}

// The hot spot must lie on the image: one 32 pixels wide takes hotX from 0 to 31. All checks come
// before the first write to `cursor`, so a refused call leaves the old shape and its serial alone.
HRESULT DeviceImpl::SetCursorProperties(UINT hotX, UINT hotY, IDirect3DSurface9* image) {
  Record("SetCursorProperties %u %u", hotX, hotY);
  auto* s = static_cast<SurfaceImpl*>(image);
  if (!s || GetFormatInfo(s->image.format).isDepth || GetFormatInfo(s->image.format).bytesPerPixel == 0 ||
      hotX >= s->image.width || hotY >= s->image.height)
    return D3DERR_INVALIDCALL;
  // The image may have been drawn on the GPU, so its CPU bytes are brought up to date before they
  // are read.
  EnsureCpu(s);
  const Image& img = s->image;
  UINT bpp = GetFormatInfo(img.format).bytesPerPixel;
  cursor.hotX = hotX;
  cursor.hotY = hotY;
  cursor.width = img.width;
  cursor.height = img.height;
  // The result has no padding between rows, while the source rows are `pitch` bytes apart. For an
  // image 32 wide with 4 bytes per pixel and a pitch of 128, pixel (3, 2) goes to element 67 and
  // is read from byte 268.
  cursor.argb.resize((size_t)img.width * img.height);
  for (UINT y = 0; y < img.height; ++y)
    for (UINT x = 0; x < img.width; ++x)
      cursor.argb[(size_t)y * img.width + x] = ReadPixelArgb(img.format, img.bytes.data() + (size_t)y * img.pitch + x * bpp);
  ++cursor.serial;
  return S_OK;
}
void DeviceImpl::SetCursorPosition(int x, int y, DWORD) {
  cursorX = cursor.x = x;
  cursorY = cursor.y = y;
}
// Answers with the state before the call, as Direct3D does. `visible` is the same switch reduced
// to true or false for the window layer.
BOOL DeviceImpl::ShowCursor(BOOL show) {
  BOOL old = cursorShown;
  cursorShown = show;
  cursor.visible = show != FALSE;
  return old;
}

// Works in two halves. Until ReleaseBoundObjects a refusal leaves bindings and state as they were.
// After it the old bindings are gone, so both the refused and the successful path end in default
// state with the back buffer bound again.
HRESULT DeviceImpl::Reset(D3DPRESENT_PARAMETERS* p) {
  Record("Reset");
  if (!p) return D3DERR_INVALIDCALL;
  // Parameters that cannot make a swap chain are refused before the old one is given up.
  D3DPRESENT_PARAMETERS wanted = *p;
  if (!CompleteSwapChainParams(wanted)) return D3DERR_INVALIDCALL;
  // The backend may refuse too, for instance with the injected failures of the recording backend,
  // and does so before anything of the device has changed.
  if (HRESULT hr = backend->BeforeReset(); FAILED(hr)) return hr;
  // What the old swap chain was asked to draw is drawn before it goes.
  frames.Flush();
  frames.ForgetDrawn();
  // Must come before the counting below: a bound default-pool texture or the bound back buffer
  // would otherwise hold references of the device's own and block every reset.
  ReleaseBoundObjects();
  // As on Windows: every default-pool resource must be gone, and nobody but the device
  // may hold the back buffer or the automatic depth buffer.
  bool blocked = DefaultPoolCount() != 0 || (backBuffer && backBuffer->refs != 1) ||
                 (autoDepth && autoDepth->refs != 1);
  if (blocked) {
    // Each BeforeReset that succeeded is answered by exactly one AfterReset, with false on this
    // path and true at the end of the method.
    backend->AfterReset(false);
    // Keep the device usable: put the back buffer back as the render target.
    SetDefaultState();
    return D3DERR_INVALIDCALL;
  }
  if (SameSwapChainSurfaces(params, wanted)) {
    // A change of the window mode alone: the back buffer and the depth buffer keep their size
    // and formats, so they are kept as they are (their contents are undefined after a reset,
    // as on Windows) instead of being made, cleared and sent to the GPU again.
    params = wanted;
    // Keeping the surfaces does not keep the state: a reset returns states, transforms and lights
    // to their defaults here as well.
    SetDefaultState();
  } else {
    // The check above showed that the device holds the only reference, so these releases free the
    // old surfaces before the new ones are made.
    backBuffer->Release();
    if (autoDepth) autoDepth->Release();
    backBuffer = autoDepth = nullptr;
    params = wanted;
    // The result needs no check: `wanted` has passed CompleteSwapChainParams already, and the same
    // test on the same values passes again.
    MakeSwapChain();
  }
  *p = params;
  backend->AfterReset(true);
  return S_OK;
}

// Joins three questions: did the frame draw something (the outcome of EndFrame), may the window
// take a copy now (canShow), and is there a picture it lacks (pictureNew or g_pictureLost). With
// pacing on, frame 1 is copied and closes the gate. Frame 2 finds it closed and sets g_owed.
// WindowRefreshed then opens it and answers true, and the next Present makes the copy.
HRESULT DeviceImpl::Present(const RECT*, const RECT*, HWND, const RGNDATA*) {
  Record("Present");
  // EndScene sets this and BeginScene reads it: the scenes drawn so far now have their Present,
  // even if the device turns out to be lost.
  sceneUnshown = false;
  if (backend->CooperativeLevel() != S_OK) {
    // A lost device shows nothing; what the frame drew into textures is kept.
    frames.Flush();
    frames.Drop();
    frames.ForgetDrawn();
    return D3DERR_DEVICELOST;
  }
  // Counted after the check for a lost device, so presents that fail for that reason are not in
  // the figure.
  ++g_frameCounts.presented;
  // Copies wait for the window to show the last one; so does drawing that only the window
  // would see.
  const bool canShow = !g_paced || g_refreshed;
  HRESULT failure = S_OK;
  RECT changed{};
  // Must run even when nothing can be shown, because it is what ends the frame; canShow only tells
  // the queue whether drawing for the window alone is of use now.
  const FrameQueue::Outcome outcome = frames.EndFrame(canShow, &failure, &changed);
  if (outcome == FrameQueue::Outcome::Drawn) {
    ++g_frameCounts.drawn;
    // Two frames drawn before one copy: the window is too far behind for a part to do.
    if (pictureNew) windowCurrent = false;
    pictureNew = true;
    // Holds the change of the latest drawn frame only. If frame A changed the left edge and frame
    // B the right one before any copy, only B's rectangle is left, so windowCurrent was cleared
    // above and the copy becomes a whole one.
    pictureChange = changed;
  }
  if (canShow && (pictureNew || g_pictureLost)) {
    // A window that holds the picture before the change gets the changed part only.
    const bool part = pictureNew && windowCurrent && !g_pictureLost;
    backend->Present(backBuffer, part ? &pictureChange : nullptr);
    // Whether whole or in part, the copy leaves the window with the complete picture, so the next
    // single change may be sent as a part.
    windowCurrent = true;
    ++g_frameCounts.shown;
    pictureNew = g_pictureLost = g_owed = false;
    // Only a paced copy closes the gate. Without pacing no WindowRefreshed needs to come, and
    // nothing would open it again.
    if (g_paced) g_refreshed = false;
  } else if (pictureNew || g_pictureLost || outcome == FrameQueue::Outcome::Dropped) {
    g_owed = true;
  }
  // A draw that could not run (a program the driver refused) tells the frame step as
  // Direct3D would, at Present.
  return failure == D3DERR_DRIVERINTERNALERROR ? failure : S_OK;
}

HRESULT DeviceImpl::GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE, IDirect3DSurface9** out) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  // There is one swap chain with one reachable back buffer, whatever BackBufferCount asked for.
  // The caller gets a reference of its own; while it is held, Reset refuses.
  if (swapChain != 0 || index != 0 || !backBuffer) return D3DERR_INVALIDCALL;
  backBuffer->AddRef();
  *out = backBuffer;
  return S_OK;
}

HRESULT DeviceImpl::SetDialogBoxMode(BOOL enable) {
  Record("SetDialogBoxMode %d", enable);
  return S_OK;
}

// Goes through the public CheckDeviceFormat of adapter 0, so creation refuses the same formats a
// game is told about when it asks beforehand.
static bool FormatUsable(IDirect3D9* d3d, D3DFORMAT f, DWORD usage, D3DRESOURCETYPE rtype, D3DFORMAT bb) {
  return SUCCEEDED(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, bb, usage, rtype, f));
}

// Clears *out first and makes the texture only after the last check, so on failure the caller
// finds null and has nothing to release.
HRESULT DeviceImpl::CreateTexture(UINT w, UINT h, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                  IDirect3DTexture9** out, HANDLE*) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  Record("CreateTexture %u %u %u %u %u %u", w, h, levels, usage, format, pool);
  if (w == 0 || h == 0 || pool > D3DPOOL_SCRATCH) return D3DERR_INVALIDCALL;
  // Render targets and depth textures must be in the default pool, as Direct3D 9 demands.
  if ((usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) && pool != D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
  if (!FormatUsable(d3d, format, usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL), D3DRTYPE_TEXTURE,
                    params.BackBufferFormat))
    return D3DERR_INVALIDCALL;
  D3DCAPS9 caps;
  d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps);
  if (w > caps.MaxTextureWidth || h > caps.MaxTextureHeight) return D3DERR_INVALIDCALL;
  // A number and its predecessor share no bit only when it is a power of two: 256 & 255 is 0,
  // while 300 & 299 is 296, so a side of 300 is refused when the caps ask for powers of two.
  if ((caps.TextureCaps & D3DPTEXTURECAPS_POW2) && ((w & (w - 1)) || (h & (h - 1)))) return D3DERR_INVALIDCALL;
  if ((caps.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY) && w != h) return D3DERR_INVALIDCALL;
  // Asked after the argument checks, so a wrong call is reported as such even while the backend is
  // set to refuse the format.
  if (HRESULT hr = backend->CreationFailure(format); FAILED(hr)) return hr;
  // Counts the levels of a full chain by halving the larger side down to 1: 256 by 64 gives 9
  // levels, 640 by 480 gives 10. A request for 0 levels, or for more than the chain has, becomes
  // the full chain.
  UINT full = 1;
  for (UINT a = std::max(w, h); a > 1; a >>= 1) ++full;
  if (levels == 0 || levels > full) levels = full;
  // A render target texture has one level whatever was asked for, and the request is not refused.
  if (usage & D3DUSAGE_RENDERTARGET) levels = 1;
  *out = new TextureImpl(this, w, h, levels, usage, format, pool);
  return S_OK;
}

HRESULT DeviceImpl::CreateVertexBuffer(UINT length, DWORD usage, DWORD f, D3DPOOL pool, IDirect3DVertexBuffer9** out,
                                       HANDLE*) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  Record("CreateVertexBuffer %u %u %u %u", length, usage, f, pool);
  // The length is not compared with the vertex format here; the draw calls check the range they
  // use against the buffer's size.
  if (length == 0 || pool > D3DPOOL_SCRATCH) return D3DERR_INVALIDCALL;
  *out = new VertexBufferImpl(this, length, usage, f, pool);
  return S_OK;
}

// The multisample arguments are ignored and the surface has one sample per pixel, in line with
// CheckDeviceMultiSampleType, which offers nothing else. The size limit is SurfaceSizeOk's and not
// the texture limit of the caps.
HRESULT DeviceImpl::CreateRenderTarget(UINT w, UINT h, D3DFORMAT format, D3DMULTISAMPLE_TYPE, DWORD, BOOL lockable,
                                       IDirect3DSurface9** out, HANDLE*) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  Record("CreateRenderTarget %u %u %u %d", w, h, format, lockable);
  if (!SurfaceSizeOk(w, h) || !FormatUsable(d3d, format, D3DUSAGE_RENDERTARGET, D3DRTYPE_SURFACE, params.BackBufferFormat))
    return D3DERR_INVALIDCALL;
  if (HRESULT hr = backend->CreationFailure(format); FAILED(hr)) return hr;
  auto* s = new SurfaceImpl(this, SurfaceKind::RenderTarget, w, h, format, D3DPOOL_DEFAULT, D3DUSAGE_RENDERTARGET,
                            nullptr, 0);
  s->lockable = lockable != 0;
  *out = s;
  return S_OK;
}

HRESULT DeviceImpl::CreateDepthStencilSurface(UINT w, UINT h, D3DFORMAT format, D3DMULTISAMPLE_TYPE, DWORD,
                                              BOOL discard, IDirect3DSurface9** out, HANDLE*) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  Record("CreateDepthStencilSurface %u %u %u %d", w, h, format, discard);
  // Any depth format will do; unlike the colour surfaces this one does not go through
  // FormatUsable. `discard` is only logged.
  if (!SurfaceSizeOk(w, h) || !GetFormatInfo(format).isDepth) return D3DERR_INVALIDCALL;
  if (HRESULT hr = backend->CreationFailure(format); FAILED(hr)) return hr;
  *out = new SurfaceImpl(this, SurfaceKind::DepthStencil, w, h, format, D3DPOOL_DEFAULT, D3DUSAGE_DEPTHSTENCIL,
                         nullptr, 0);
  return S_OK;
}

HRESULT DeviceImpl::CreateOffscreenPlainSurface(UINT w, UINT h, D3DFORMAT format, D3DPOOL pool,
                                                IDirect3DSurface9** out, HANDLE*) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  Record("CreateOffscreenPlainSurface %u %u %u %u", w, h, format, pool);
  // A plain surface cannot be managed, as in Direct3D 9; default, system memory and scratch are
  // accepted.
  if (!SurfaceSizeOk(w, h) || pool == D3DPOOL_MANAGED || pool > D3DPOOL_SCRATCH) return D3DERR_INVALIDCALL;
  if (!FormatUsable(d3d, format, 0, D3DRTYPE_SURFACE, params.BackBufferFormat)) return D3DERR_INVALIDCALL;
  if (HRESULT hr = backend->CreationFailure(format); FAILED(hr)) return hr;
  *out = new SurfaceImpl(this, SurfaceKind::Offscreen, w, h, format, pool, 0, nullptr, 0);
  return S_OK;
}

// Call this before reading CPU bytes, and before changing only some of them. The gpuNewer test
// comes after Using so that it judges the surface as Using leaves it. Null is accepted, and a
// current CPU copy costs no read-back.
void DeviceImpl::EnsureCpu(SurfaceImpl* s) {
  if (s) Using(ContentsOf(s));
  if (s && s->image.gpuNewer) RestoreCpu(s);
}

void DeviceImpl::RestoreCpu(SurfaceImpl* s) {
  // The GPU backend lets a stale CPU copy go; it is made again from the GPU's.
  if (s->image.bytes.empty()) s->image.bytes.assign((size_t)s->image.pitch * s->image.height, 0);
  // The bytes must have their full size, pitch times height, before the backend writes into them.
  // The flag is cleared afterwards, so the next EnsureCpu does not read the same pixels back
  // again.
  backend->Download(s);
  ++g_frameCounts.readBacks;
  s->image.gpuNewer = false;
}

// The cheap counterpart of EnsureCpu for a caller about to overwrite the whole surface: it
// provides the bytes and declares them current without a read-back. Pixels the caller does not
// write would keep whatever the CPU copy held.
void DeviceImpl::Discarding(SurfaceImpl* s) {
  Using(ContentsOf(s));
  if (s->image.bytes.empty()) s->image.bytes.resize((size_t)s->image.pitch * s->image.height);
  s->image.gpuNewer = false;
}

static RECT Whole(const Image& img) { return RECT{0, 0, (int32_t)img.width, (int32_t)img.height}; }

// Copies on the CPU from system memory to the default pool, with equal formats and no scaling: the
// target rectangle is the source rectangle moved to `point`. A null rectangle means the whole
// source, a null point the top-left corner.
HRESULT DeviceImpl::UpdateSurface(IDirect3DSurface9* source, const RECT* srcRect, IDirect3DSurface9* dest,
                                  const POINT* point) {
  auto* s = static_cast<SurfaceImpl*>(source);
  auto* d = static_cast<SurfaceImpl*>(dest);
  Record("UpdateSurface");
  if (!s || !d || s->device != this || d->device != this || s->pool != D3DPOOL_SYSTEMMEM ||
      d->pool != D3DPOOL_DEFAULT || s->image.format != d->image.format)
    return D3DERR_INVALIDCALL;
  RECT sr = srcRect ? *srcRect : Whole(s->image);
  if (!RectInside(sr, s->image)) return D3DERR_INVALIDCALL;
  POINT p = point ? *point : POINT{0, 0};
  // In 64 bits: a point near the end of the int range must not wrap round into the surface.
  int64_t right = (int64_t)p.x + (sr.right - sr.left), bottom = (int64_t)p.y + (sr.bottom - sr.top);
  if (p.x < 0 || p.y < 0 || right > d->image.width || bottom > d->image.height) return D3DERR_INVALIDCALL;
  RECT dr{p.x, p.y, (int32_t)right, (int32_t)bottom};
  Writing(d);
  // Only a rectangle is replaced, but afterwards the CPU copy as a whole counts as the newest. The
  // pixels around the rectangle must therefore be current as well.
  EnsureCpu(d);
  CopyRectCpu(s->image, sr, d->image, dr, 1, 0, false);
  d->image.CpuWrote();
  return S_OK;
}

// Copies a whole render target into system memory. Size and format must match, so the bytes can be
// taken over in one assignment. When the GPU holds the newer picture this reads it back and waits
// for it, so it is costly inside a frame.
HRESULT DeviceImpl::GetRenderTargetData(IDirect3DSurface9* rt, IDirect3DSurface9* dest) {
  auto* s = static_cast<SurfaceImpl*>(rt);
  auto* d = static_cast<SurfaceImpl*>(dest);
  Record("GetRenderTargetData");
  if (!s || !d || s->device != this || d->device != this || !(s->usage & D3DUSAGE_RENDERTARGET) ||
      d->pool != D3DPOOL_SYSTEMMEM ||
      s->image.width != d->image.width || s->image.height != d->image.height || s->image.format != d->image.format)
    return D3DERR_INVALIDCALL;
  EnsureCpu(s);
  Writing(d);
  d->image.bytes = s->image.bytes;
  d->image.CpuWrote();
  return S_OK;
}

HRESULT DeviceImpl::StretchRect(IDirect3DSurface9* source, const RECT* srcRect, IDirect3DSurface9* dest,
                                const RECT* dstRect, D3DTEXTUREFILTERTYPE filter) {
  auto* s = static_cast<SurfaceImpl*>(source);
  auto* d = static_cast<SurfaceImpl*>(dest);
  Record("StretchRect %u", filter);
  if (!s || !d || s == d || s->device != this || d->device != this || s->pool != D3DPOOL_DEFAULT ||
      d->pool != D3DPOOL_DEFAULT)
    return D3DERR_INVALIDCALL;
  // Depth surfaces are left out, and a level of an ordinary texture cannot be the target; only
  // render target textures can, as in Direct3D 9.
  if (GetFormatInfo(s->image.format).isDepth || GetFormatInfo(d->image.format).isDepth) return D3DERR_INVALIDCALL;
  if (d->kind == SurfaceKind::TextureLevel && !(d->usage & D3DUSAGE_RENDERTARGET)) return D3DERR_INVALIDCALL;
  RECT sr = srcRect ? *srcRect : Whole(s->image);
  RECT dr = dstRect ? *dstRect : Whole(d->image);
  if (!RectInside(sr, s->image) || !RectInside(dr, d->image)) return D3DERR_INVALIDCALL;
  frames.Direct(d);
  // The backend is asked first, since a copy on the GPU spares a read-back; the code below runs
  // only when it declines.
  if (backend->Stretch(s, sr, d, dr, filter)) return S_OK;
  // Both sides need current bytes: the source because it is read, the target because the pixels
  // outside `dr` must survive.
  EnsureCpu(s);
  EnsureCpu(d);
  CopyRectCpu(s->image, sr, d->image, dr, filter == D3DTEXF_LINEAR ? 3 : 2, 0, false);
  d->image.CpuWrote();
  return S_OK;
}

HRESULT DeviceImpl::ColorFill(IDirect3DSurface9* surface, const RECT* rect, D3DCOLOR color) {
  auto* s = static_cast<SurfaceImpl*>(surface);
  Record("ColorFill %08x", color);
  if (!s || s->device != this || s->pool != D3DPOOL_DEFAULT || GetFormatInfo(s->image.format).isDepth)
    return D3DERR_INVALIDCALL;
  RECT r = rect ? *rect : Whole(s->image);
  if (!RectInside(r, s->image)) return D3DERR_INVALIDCALL;
  frames.Direct(s);
  if (backend->Fill(s, r, color)) return S_OK;
  // Needed although the fill overwrites pixels: `r` may cover only a part, and the rest has to be
  // right once the CPU copy counts as the newest.
  EnsureCpu(s);
  FillRectCpu(s->image, r, color);
  s->image.CpuWrote();
  return S_OK;
}

// Null is refused, so a target can be replaced but not unset. The viewport and the scissor become
// the whole new surface, as in Direct3D 9, so a game must set its own viewport after the target
// and not before.
HRESULT DeviceImpl::SetRenderTarget(DWORD index, IDirect3DSurface9* surface) {
  auto* s = static_cast<SurfaceImpl*>(surface);
  Record("SetRenderTarget %u %p", index, (void*)surface);
  if (index != 0 || !s || s->device != this || !(s->usage & D3DUSAGE_RENDERTARGET)) return D3DERR_INVALIDCALL;
  // Taken before the old reference is released: when the same surface is set again and the binding
  // holds its last reference, the other order would destroy it.
  s->AddRef();
  if (renderTarget) renderTarget->Release();
  renderTarget = s;
  viewport = D3DVIEWPORT9{0, 0, s->image.width, s->image.height, 0.0f, 1.0f};
  scissor = RECT{0, 0, (int32_t)s->image.width, (int32_t)s->image.height};
  ++uniformSerial;
  return S_OK;
}

HRESULT DeviceImpl::GetRenderTarget(DWORD index, IDirect3DSurface9** out) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  // A wrong index is a bad call, while index 0 with nothing bound answers D3DERR_NOTFOUND.
  if (index != 0 || !renderTarget) return index != 0 ? D3DERR_INVALIDCALL : D3DERR_NOTFOUND;
  renderTarget->AddRef();
  *out = renderTarget;
  return S_OK;
}

HRESULT DeviceImpl::SetDepthStencilSurface(IDirect3DSurface9* surface) {
  auto* s = static_cast<SurfaceImpl*>(surface);
  Record("SetDepthStencilSurface %p", (void*)surface);
  // Null is allowed and takes the depth buffer away; Clear then refuses the depth and stencil
  // flags.
  if (s && (s->device != this || !GetFormatInfo(s->image.format).isDepth)) return D3DERR_INVALIDCALL;
  if (s) s->AddRef();
  if (depthStencil) depthStencil->Release();
  depthStencil = s;
  return S_OK;
}

HRESULT DeviceImpl::GetDepthStencilSurface(IDirect3DSurface9** out) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  if (!depthStencil) return D3DERR_NOTFOUND;
  depthStencil->AddRef();
  *out = depthStencil;
  return S_OK;
}

HRESULT DeviceImpl::BeginScene() {
  Record("BeginScene");
  if (inScene) return D3DERR_INVALIDCALL;
  inScene = true;
  // Still set here when the last scene ended without a Present after it. The queue is told, so
  // that it does not take that scene for one the window was to get.
  if (sceneUnshown) frames.SceneNotShown();
  sceneUnshown = false;
  backend->Resync();
  return S_OK;
}

HRESULT DeviceImpl::EndScene() {
  Record("EndScene");
  if (!inScene) return D3DERR_INVALIDCALL;
  inScene = false;
  sceneUnshown = true;
  return S_OK;
}

HRESULT DeviceImpl::Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) {
  Record("Clear %u %u %08x", count, flags, color);
  // A count without rectangles is refused; a count of 0 needs none and clears the whole viewport,
  // as in Direct3D.
  if ((count && !rects) || !renderTarget) return D3DERR_INVALIDCALL;
  // Asking for depth or stencil without a depth buffer fails the whole call, so the colour is not
  // cleared either.
  if ((flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && !depthStencil) return D3DERR_INVALIDCALL;
  frames.Clear(count, rects, flags, color, z, stencil);
  return S_OK;
}

// Texture transforms lie in a row from D3DTS_TEXTURE0, so D3DTS_TEXTURE0 + 2 gives
// textureTransform[2]. Any other state gives null, which both callers turn into
// D3DERR_INVALIDCALL.
static D3DMATRIX* TransformSlot(DeviceImpl* d, D3DTRANSFORMSTATETYPE s) {
  if (s == D3DTS_WORLD) return &d->world;
  if (s == D3DTS_VIEW) return &d->view;
  if (s == D3DTS_PROJECTION) return &d->projection;
  if (s >= D3DTS_TEXTURE0 && s < D3DTS_TEXTURE0 + D3D_MAX_STAGES) return &d->textureTransform[s - D3DTS_TEXTURE0];
  return nullptr;
}

HRESULT DeviceImpl::SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* m) {
  Record("SetTransform %u", state);
  D3DMATRIX* slot = TransformSlot(this, state);
  if (!slot || !m) return D3DERR_INVALIDCALL;
  *slot = *m;
  ++uniformSerial;
  return S_OK;
}

HRESULT DeviceImpl::GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* m) {
  D3DMATRIX* slot = TransformSlot(this, state);
  if (!slot || !m) return D3DERR_INVALIDCALL;
  *m = *slot;
  return S_OK;
}

HRESULT DeviceImpl::SetViewport(const D3DVIEWPORT9* v) {
  Record("SetViewport %u %u %u %u", v ? v->X : 0, v ? v->Y : 0, v ? v->Width : 0, v ? v->Height : 0);
  if (!v || !renderTarget) return D3DERR_INVALIDCALL;
  // Added in 64 bits: X = 4294967295 with Width = 2 would wrap to 1 in 32 bits and pass. The
  // limits are those of the render target bound now, and an empty viewport is refused.
  if ((uint64_t)v->X + v->Width > renderTarget->image.width || (uint64_t)v->Y + v->Height > renderTarget->image.height ||
      v->Width == 0 || v->Height == 0)
    return D3DERR_INVALIDCALL;
  viewport = *v;
  ++uniformSerial;
  return S_OK;
}

HRESULT DeviceImpl::GetViewport(D3DVIEWPORT9* v) {
  if (!v) return D3DERR_INVALIDCALL;
  *v = viewport;
  return S_OK;
}

HRESULT DeviceImpl::SetMaterial(const D3DMATERIAL9* m) {
  if (!m) return D3DERR_INVALIDCALL;
  material = *m;
  ++uniformSerial;
  return S_OK;
}

HRESULT DeviceImpl::GetMaterial(D3DMATERIAL9* m) {
  if (!m) return D3DERR_INVALIDCALL;
  *m = material;
  return S_OK;
}

HRESULT DeviceImpl::SetLight(DWORD index, const D3DLIGHT9* l) {
  if (!l || index > 1024) return D3DERR_INVALIDCALL;
  // Grows the table up to the index, at most to 1025 slots. On an empty table index 3 makes slots
  // 0 to 3, with the gaps zeroed and off. Setting a light again changes only its values and leaves
  // its enabled flag alone.
  if (lights.size() <= index) lights.resize(index + 1, LightSlot{D3DLIGHT9{}, FALSE});
  lights[index].light = *l;
  ++lightsSerial;
  ++uniformSerial;
  ++shaderSerial;
  return S_OK;
}

HRESULT DeviceImpl::GetLight(DWORD index, D3DLIGHT9* l) {
  // Slots that exist only because a higher index was set answer as well; only an index beyond the
  // table is refused.
  if (!l || index >= lights.size()) return D3DERR_INVALIDCALL;
  *l = lights[index].light;
  return S_OK;
}

HRESULT DeviceImpl::LightEnable(DWORD index, BOOL enable) {
  if (index > 1024) return D3DERR_INVALIDCALL;
  if (lights.size() <= index) {
    // Enabling a light that was never set gives the default white directional light.
    D3DLIGHT9 def{};
    def.Type = D3DLIGHT_DIRECTIONAL;
    def.Diffuse = {1, 1, 1, 0};
    def.Direction = {0, 0, 1};
    // All slots added here get the default light, but switched off. Enabling light 2 on an empty
    // table makes slots 0 to 2, of which only slot 2 is turned on below.
    lights.resize(index + 1, LightSlot{def, FALSE});
  }
  lights[index].enabled = enable ? TRUE : FALSE;
  ++lightsSerial;
  ++shaderSerial;
  ++uniformSerial;
  return S_OK;
}

HRESULT DeviceImpl::GetLightEnable(DWORD index, BOOL* enable) {
  if (!enable || index >= lights.size()) return D3DERR_INVALIDCALL;
  *enable = lights[index].enabled ? 128 : 0;  // the value Direct3D 9 reports for "on"
  return S_OK;
}

// Lists the states for which SetRenderState raises shaderSerial on top of uniformSerial. Changing
// D3DRS_ALPHAFUNC raises both, changing D3DRS_ALPHAREF only uniformSerial.
bool ShaderState(D3DRENDERSTATETYPE s) {
  switch (s) {
    case D3DRS_ALPHATESTENABLE:
    case D3DRS_ALPHAFUNC:
    case D3DRS_FOGENABLE:
    case D3DRS_FOGTABLEMODE:
    case D3DRS_FOGVERTEXMODE:
    case D3DRS_RANGEFOGENABLE:
    case D3DRS_SPECULARENABLE:
    case D3DRS_LIGHTING:
    case D3DRS_COLORVERTEX:
    case D3DRS_DIFFUSEMATERIALSOURCE:
    case D3DRS_AMBIENTMATERIALSOURCE:
    case D3DRS_EMISSIVEMATERIALSOURCE:
    case D3DRS_SPECULARMATERIALSOURCE:
    case D3DRS_NORMALIZENORMALS:
      return true;
    default:
      return false;
  }
}

HRESULT DeviceImpl::SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
  Record("SetRenderState %u %u", state, value);
  if (state >= D3D_RENDERSTATE_COUNT) return D3DERR_INVALIDCALL;
  // Setting the value a state already has is logged but raises no serial, so repeated sets do not
  // look like changes.
  if (rs[state] == value) return S_OK;
  rs[state] = value;
  if (ShaderState(state)) ++shaderSerial;
  ++uniformSerial;
  return S_OK;
}

HRESULT DeviceImpl::GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) {
  if (state >= D3D_RENDERSTATE_COUNT || !value) return D3DERR_INVALIDCALL;
  *value = rs[state];
  return S_OK;
}

HRESULT DeviceImpl::SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) {
  Record("SetTexture %u %p", stage, (void*)texture);
  if (stage >= D3D_MAX_STAGES) return D3DERR_INVALIDCALL;
  auto* t = static_cast<TextureImpl*>(texture);
  if (t == textures[stage]) return S_OK;
  // Objects of another (or a destroyed) device cannot be used here.
  if (t && (t->device != this || t->pool == D3DPOOL_SYSTEMMEM || t->pool == D3DPOOL_SCRATCH)) return D3DERR_INVALIDCALL;
  // Only whether the stage has a texture counts here. Swapping one texture for another raises no
  // serial; going from none to one, or back, does.
  if ((t != nullptr) != (textures[stage] != nullptr)) ++shaderSerial;
  if (t) t->AddRef();
  if (textures[stage]) textures[stage]->Release();
  textures[stage] = t;
  return S_OK;
}

HRESULT DeviceImpl::GetTexture(DWORD stage, IDirect3DBaseTexture9** out) {
  if (stage >= D3D_MAX_STAGES || !out) return D3DERR_INVALIDCALL;
  *out = textures[stage];
  // An empty stage is a success with null, unlike GetRenderTarget. A texture comes with a
  // reference the caller must release.
  if (*out) (*out)->AddRef();
  return S_OK;
}

HRESULT DeviceImpl::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) {
  Record("SetTextureStageState %u %u %u", stage, type, value);
  if (stage >= D3D_MAX_STAGES || type >= D3D_TSS_COUNT) return D3DERR_INVALIDCALL;
  if (tss[stage][type] == value) return S_OK;
  tss[stage][type] = value;
  // Every stage state that changes counts as a shader change; there is no list of exceptions as
  // there is for render states.
  ++shaderSerial;
  return S_OK;
}

HRESULT DeviceImpl::GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) {
  if (stage >= D3D_MAX_STAGES || type >= D3D_TSS_COUNT || !value) return D3DERR_INVALIDCALL;
  *value = tss[stage][type];
  return S_OK;
}

HRESULT DeviceImpl::SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) {
  Record("SetSamplerState %u %u %u", sampler, type, value);
  if (sampler >= D3D_MAX_STAGES || type >= D3D_SAMP_COUNT) return D3DERR_INVALIDCALL;
  if (samp[sampler][type] == value) return S_OK;
  samp[sampler][type] = value;
  // Only this sampler's serial goes up, so the other stages keep theirs.
  ++samplerSerial[sampler];
  return S_OK;
}

HRESULT DeviceImpl::GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) {
  if (sampler >= D3D_MAX_STAGES || type >= D3D_SAMP_COUNT || !value) return D3DERR_INVALIDCALL;
  *value = samp[sampler][type];
  return S_OK;
}

HRESULT DeviceImpl::SetScissorRect(const RECT* r) {
  if (!r) return D3DERR_INVALIDCALL;
  scissor = *r;
  ++uniformSerial;  // the GL backend sets the scissor with the rest of the fixed state
  return S_OK;
}

HRESULT DeviceImpl::GetScissorRect(RECT* r) {
  if (!r) return D3DERR_INVALIDCALL;
  *r = scissor;
  return S_OK;
}

HRESULT DeviceImpl::SetFVF(DWORD f) {
  Record("SetFVF %x", f);
  if (f != fvf) {
    // The format also fixes the vertex size: the draw calls refuse a stride that differs from
    // GfxFvfVertexSize of it.
    fvf = f;
    ++shaderSerial;
  }
  return S_OK;
}

HRESULT DeviceImpl::GetFVF(DWORD* f) {
  if (!f) return D3DERR_INVALIDCALL;
  *f = fvf;
  return S_OK;
}

// Only stream 0 exists, matching MaxStreams in the caps. Offset and stride are stored as given and
// checked by the draw calls, because the format may still change before the draw. Null unbinds the
// stream.
HRESULT DeviceImpl::SetStreamSource(UINT index, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) {
  Record("SetStreamSource %u %p %u %u", index, (void*)buffer, offset, stride);
  if (index != 0) return D3DERR_INVALIDCALL;
  auto* b = static_cast<VertexBufferImpl*>(buffer);
  if (b && b->device != this) return D3DERR_INVALIDCALL;
  if (b) b->AddRef();
  if (stream) stream->Release();
  stream = b;
  streamOffset = offset;
  streamStride = stride;
  return S_OK;
}

HRESULT DeviceImpl::GetStreamSource(UINT index, IDirect3DVertexBuffer9** out, UINT* offset, UINT* stride) {
  if (index != 0 || !out || !offset || !stride) return D3DERR_INVALIDCALL;
  *out = stream;
  if (stream) stream->AddRef();
  *offset = streamOffset;
  *stride = streamStride;
  return S_OK;
}

HRESULT DeviceImpl::DrawPrimitive(D3DPRIMITIVETYPE type, UINT start, UINT count) {
  Record("DrawPrimitive %u %u %u", type, start, count);
  UINT n = VerticesForPrimitives(type, count);
  if (!stream || n == 0 || streamStride == 0 || streamStride != GfxFvfVertexSize(fvf)) return D3DERR_INVALIDCALL;
  // Byte position of the first vertex, in 64 bits so that a large start cannot wrap. With an
  // offset of 64, a start of 10 and a stride of 32 it is 384; six vertices then end at 576, which
  // the buffer must reach.
  uint64_t first = streamOffset + (uint64_t)start * streamStride;
  if (first + (uint64_t)n * streamStride > stream->bytes.size()) return D3DERR_INVALIDCALL;
  DrawCall c{type, count, n, nullptr, stream, (UINT)first, streamStride, fvf, nullptr, 0, 0};
  return frames.Draw(c);
}

HRESULT DeviceImpl::DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT count, const void* vertices, UINT stride) {
  Record("DrawPrimitiveUP %u %u %u", type, count, stride);
  UINT n = VerticesForPrimitives(type, count);
  // Checked before the stream is let go, so a refused call leaves it bound. After an accepted one
  // a game must call SetStreamSource again before DrawPrimitive.
  if (!vertices || n == 0 || stride == 0 || stride != GfxFvfVertexSize(fvf)) return D3DERR_INVALIDCALL;
  // As on Windows, a UP draw leaves stream 0 unset.
  if (stream) stream->Release();
  stream = nullptr;
  streamOffset = streamStride = 0;
  DrawCall c{type, count, n, static_cast<const uint8_t*>(vertices), nullptr, 0, stride, fvf, nullptr, 0, 0};
  return frames.Draw(c);
}

HRESULT DeviceImpl::CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                      IDirect3DIndexBuffer9** out, HANDLE*) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  Record("CreateIndexBuffer %u %u %u %u", length, usage, format, pool);
  // The draw calls take any format but D3DFMT_INDEX16 for 4-byte indices, so nothing besides the
  // two index formats may get in here.
  if (length == 0 || pool > D3DPOOL_SCRATCH || (format != D3DFMT_INDEX16 && format != D3DFMT_INDEX32))
    return D3DERR_INVALIDCALL;
  *out = new IndexBufferImpl(this, length, usage, format, pool);
  return S_OK;
}

HRESULT DeviceImpl::SetIndices(IDirect3DIndexBuffer9* buffer) {
  Record("SetIndices %p", (void*)buffer);
  auto* b = static_cast<IndexBufferImpl*>(buffer);
  if (b && b->device != this) return D3DERR_INVALIDCALL;
  if (b) b->AddRef();
  if (indexBuffer) indexBuffer->Release();
  indexBuffer = b;
  return S_OK;
}

HRESULT DeviceImpl::GetIndices(IDirect3DIndexBuffer9** out) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = indexBuffer;
  if (indexBuffer) indexBuffer->AddRef();
  return S_OK;
}

HRESULT DeviceImpl::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, int32_t baseVertex, UINT minIndex, UINT vertexCount,
                                         UINT startIndex, UINT count) {
  Record("DrawIndexedPrimitive %u %d %u %u %u %u", type, baseVertex, minIndex, vertexCount, startIndex, count);
  UINT n = VerticesForPrimitives(type, count);
  if (!stream || !indexBuffer || n == 0 || streamStride == 0 || streamStride != GfxFvfVertexSize(fvf))
    return D3DERR_INVALIDCALL;
  size_t isz = indexBuffer->format == D3DFMT_INDEX16 ? 2 : 4;
  // The range of indices is checked in bytes before any is read: start 6 with 6 indices of 2 bytes
  // needs a buffer of at least 24 bytes.
  if (((uint64_t)startIndex + n) * isz > indexBuffer->bytes.size()) return D3DERR_INVALIDCALL;
  // Every index, moved by the base vertex, must address a vertex of the stream.
  const uint8_t* ib = indexBuffer->bytes.data() + (size_t)startIndex * isz;
  // Number of whole vertices after the stream offset. 1000 bytes with an offset of 40 and a stride
  // of 32 give 30. The std::min keeps an offset beyond the buffer from wrapping the subtraction;
  // the result is then 0 and every index is refused.
  uint64_t available = (stream->bytes.size() - std::min<size_t>(streamOffset, stream->bytes.size())) / streamStride;
  for (UINT i = 0; i < n; ++i) {
    uint32_t ix = isz == 2 ? reinterpret_cast<const uint16_t*>(ib)[i] : reinterpret_cast<const uint32_t*>(ib)[i];
    // Signed and in 64 bits because the base vertex may be negative: index 5 with base -8 gives -3
    // and is refused, index 4 with base 20 gives 24.
    int64_t v = (int64_t)ix + baseVertex;
    if (v < 0 || (uint64_t)v >= available) return D3DERR_INVALIDCALL;
  }
  (void)minIndex;
  (void)vertexCount;
  // The indices are passed on unchanged with baseVertex beside them, so whoever runs the call must
  // add it, as the check above did.
  DrawCall c{type, count, 0, nullptr, stream, streamOffset, streamStride, fvf, ib, indexBuffer->format, n};
  c.baseVertex = baseVertex;
  return frames.Draw(c);
}

HRESULT DeviceImpl::DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT vertexCount, UINT count,
                                           const void* indices, D3DFORMAT indexFormat, const void* vertices,
                                           UINT stride) {
  Record("DrawIndexedPrimitiveUP %u %u %u", type, vertexCount, count);
  UINT n = VerticesForPrimitives(type, count);
  if (!vertices || !indices || n == 0 || stride == 0 || stride != GfxFvfVertexSize(fvf) ||
      (indexFormat != D3DFMT_INDEX16 && indexFormat != D3DFMT_INDEX32))
    return D3DERR_INVALIDCALL;
  // Every index must address one of the given vertices.
  UINT limit = minIndex + vertexCount;
  // Indices count from the start of `vertices` and not from minIndex: with minIndex 2 and
  // vertexCount 4, the indices 0 to 5 are accepted. The same limit goes into the draw call as its
  // vertex count.
  for (UINT i = 0; i < n; ++i) {
    UINT ix = indexFormat == D3DFMT_INDEX16 ? static_cast<const uint16_t*>(indices)[i]
                                            : static_cast<const uint32_t*>(indices)[i];
    if (ix >= limit) return D3DERR_INVALIDCALL;
  }
  if (stream) stream->Release();
  stream = nullptr;
  DrawCall c{type, count, limit, static_cast<const uint8_t*>(vertices), nullptr, 0, stride, fvf, indices,
             indexFormat, n};
  return frames.Draw(c);
}

// ---- the Direct3D object ----
class Direct3D9Impl : public IDirect3D9 {
 public:
  explicit Direct3D9Impl(AdapterBackend& a) : adapterBackend(a) {}
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override {
    ULONG n = --refs;
    if (n == 0) delete this;
    return n;
  }
  UINT GetAdapterCount() override { return 1; }
  HRESULT GetAdapterIdentifier(UINT adapter, DWORD, D3DADAPTER_IDENTIFIER9* id) override;
  // Other formats have 0 modes, which also makes EnumAdapterModes refuse every index for them.
  UINT GetAdapterModeCount(UINT adapter, D3DFORMAT format) override {
    return adapter == 0 && (format == D3DFMT_X8R8G8B8 || format == D3DFMT_R5G6B5) ? (UINT)Modes().size() : 0;
  }
  HRESULT EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT mode, D3DDISPLAYMODE* out) override {
    if (adapter != 0 || !out || mode >= GetAdapterModeCount(adapter, format)) return D3DERR_INVALIDCALL;
    *out = Modes()[mode];
    // The table is written in one format; overwriting it here lets D3DFMT_R5G6B5 list the same
    // sizes.
    out->Format = format;
    return S_OK;
  }
  HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) override {
    if (adapter != 0 || !mode) return D3DERR_INVALIDCALL;
    *mode = adapterBackend.DisplayMode();
    return S_OK;
  }
  HRESULT CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT display, D3DFORMAT bb, BOOL windowed) override;
  HRESULT CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                            D3DRESOURCETYPE rtype, D3DFORMAT format) override;
  HRESULT CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE, D3DFORMAT, BOOL, D3DMULTISAMPLE_TYPE ms,
                                     DWORD* quality) override {
    // Only the type without multisampling is offered, with one quality level. The quality is
    // written even when the answer is a refusal.
    if (quality) *quality = ms == 0 ? 1 : 0;
    return adapter == 0 && ms == 0 ? S_OK : D3DERR_NOTAVAILABLE;
  }
  HRESULT CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE, D3DFORMAT, D3DFORMAT, D3DFORMAT depth) override {
    // The colour formats are ignored: any depth format goes with any of them.
    return adapter == 0 && GetFormatInfo(depth).isDepth ? S_OK : D3DERR_NOTAVAILABLE;
  }
  HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) override;
  HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD behaviour, D3DPRESENT_PARAMETERS* params,
                       IDirect3DDevice9** device) override;

  static const std::vector<D3DDISPLAYMODE>& Modes() {
    static const std::vector<D3DDISPLAYMODE> modes = {
        {640, 480, 60, D3DFMT_X8R8G8B8},   {800, 600, 60, D3DFMT_X8R8G8B8},   {1024, 768, 60, D3DFMT_X8R8G8B8},
        {1280, 720, 60, D3DFMT_X8R8G8B8},  {1280, 960, 60, D3DFMT_X8R8G8B8},  {1366, 768, 60, D3DFMT_X8R8G8B8},
        {1600, 900, 60, D3DFMT_X8R8G8B8},  {1920, 1080, 60, D3DFMT_X8R8G8B8},
    };
    return modes;
  }

 private:
  AdapterBackend& adapterBackend;
  // Starts at 1 for the caller of Direct3DCreate9. Each device adds one, so a game may release
  // this object while its devices live on.
  std::atomic<ULONG> refs{1};
};

static D3DDISPLAYMODE g_desktop = {1920, 1080, 60, D3DFMT_X8R8G8B8};
D3DDISPLAYMODE DesktopMode() { return g_desktop; }
void SetDesktopMode(const D3DDISPLAYMODE& mode) { g_desktop = mode; }

HRESULT Direct3D9Impl::GetAdapterIdentifier(UINT adapter, DWORD, D3DADAPTER_IDENTIFIER9* id) {
  if (adapter != 0 || !id) return D3DERR_INVALIDCALL;
  // Cleared first, so fields the backend does not fill read as 0 or as empty strings.
  std::memset(id, 0, sizeof *id);
  return adapterBackend.Identify(id);
}

HRESULT Direct3D9Impl::CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT display, D3DFORMAT bb,
                                       BOOL windowed) {
  if (adapter != 0 || type < D3DDEVTYPE_HAL || type > D3DDEVTYPE_NULLREF) return D3DERR_NOTAVAILABLE;
  // The backend may rule out windowed or full-screen devices altogether; the formats are judged
  // only after that.
  if (!adapterBackend.DeviceTypeAvailable(windowed)) return D3DERR_NOTAVAILABLE;
  bool ok = (display == D3DFMT_X8R8G8B8 || display == D3DFMT_R5G6B5) &&
            (bb == D3DFMT_X8R8G8B8 || bb == D3DFMT_A8R8G8B8 || bb == D3DFMT_R5G6B5 || bb == D3DFMT_UNKNOWN);
  return ok ? S_OK : D3DERR_NOTAVAILABLE;
}

HRESULT Direct3D9Impl::CheckDeviceFormat(UINT adapter, D3DDEVTYPE, D3DFORMAT, DWORD usage, D3DRESOURCETYPE rtype,
                                         D3DFORMAT format) {
  if (adapter != 0) return D3DERR_INVALIDCALL;
  if (adapterBackend.FormatRejected(format, rtype)) return D3DERR_NOTAVAILABLE;
  FormatInfo fi = GetFormatInfo(format);
  if (fi.bytesPerPixel == 0) return D3DERR_NOTAVAILABLE;
  // A depth request is settled by the format alone. Past this point depth formats are refused, so
  // they cannot be used as ordinary textures or surfaces.
  if (usage & D3DUSAGE_DEPTHSTENCIL) return fi.isDepth ? S_OK : D3DERR_NOTAVAILABLE;
  if (fi.isDepth) return D3DERR_NOTAVAILABLE;
  // Three-byte texels and palettes are not texture formats here (nor on most Direct3D 9 cards).
  if (rtype == D3DRTYPE_TEXTURE && (format == D3DFMT_R8G8B8 || format == D3DFMT_P8)) return D3DERR_NOTAVAILABLE;
  // These formats can be used but not drawn into: D3DFMT_L8 passes as a texture and fails as a
  // render target.
  if ((usage & D3DUSAGE_RENDERTARGET) && (format == D3DFMT_A8 || format == D3DFMT_L8 || format == D3DFMT_A8L8 ||
                                          format == D3DFMT_R8G8B8))
    return D3DERR_NOTAVAILABLE;
  return S_OK;
}

HRESULT Direct3D9Impl::GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* c) {
  if (adapter != 0 || !c) return D3DERR_INVALIDCALL;
  if (type < D3DDEVTYPE_HAL || type > D3DDEVTYPE_NULLREF) return D3DERR_NOTAVAILABLE;
  // What is not set below, by this method or by the backend, stays 0 and so reads as not
  // supported.
  std::memset(c, 0, sizeof *c);
  c->DeviceType = type;
  c->AdapterOrdinal = adapter;
  c->PresentationIntervals = D3DPRESENT_INTERVAL_ONE | D3DPRESENT_INTERVAL_IMMEDIATE;
  c->CursorCaps = D3DCURSORCAPS_COLOR | D3DCURSORCAPS_LOWRES;
  c->DevCaps = 0x10000 | 0x80000 /* HWRASTERIZATION */;
  c->ZCmpCaps = c->AlphaCmpCaps = 0xFF;
  c->SrcBlendCaps = c->DestBlendCaps = 0x3FFF;
  c->ShadeCaps = 0x4208;
  c->TextureCaps = D3DPTEXTURECAPS_PERSPECTIVE | D3DPTEXTURECAPS_ALPHA | D3DPTEXTURECAPS_MIPMAP;
  c->TextureFilterCaps = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MINFANISOTROPIC |
                         D3DPTFILTERCAPS_MIPFPOINT | D3DPTFILTERCAPS_MIPFLINEAR | D3DPTFILTERCAPS_MAGFPOINT |
                         D3DPTFILTERCAPS_MAGFLINEAR | D3DPTFILTERCAPS_MAGFANISOTROPIC;
  c->StretchRectFilterCaps = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MAGFPOINT |
                             D3DPTFILTERCAPS_MAGFLINEAR;
  c->TextureAddressCaps = 0x3F;
  c->MaxAnisotropy = 16;
  c->MaxTextureRepeat = 8192;
  c->MaxTextureAspectRatio = 8192;
  c->MaxVertexW = 1e10f;
  c->StencilCaps = 0x1FF;
  c->FVFCaps = 8;
  c->TextureOpCaps = 0xFFFF;
  // The same bound that SetTexture, SetTextureStageState and SetSamplerState check, so the caps
  // and the calls agree.
  c->MaxTextureBlendStages = D3D_MAX_STAGES;
  c->MaxSimultaneousTextures = D3D_MAX_STAGES;
  c->MaxActiveLights = 8;
  c->MaxUserClipPlanes = 6;
  c->MaxPointSize = 64.0f;
  c->MaxPrimitiveCount = 0xFFFFF;
  c->MaxVertexIndex = 0xFFFFFF;
  c->MaxStreams = 1;
  c->MaxStreamStride = 255;
  c->MaxVertexShaderConst = 256;
  c->NumSimultaneousRTs = 1;
  c->PixelShader1xMaxValue = 8.0f;
  // Runs last so that the backend can replace the values above. It also has to supply the texture
  // size limits, which are not set here: left at 0 they would make CreateTexture refuse every
  // size.
  adapterBackend.FillCaps(c);
  return S_OK;
}

HRESULT Direct3D9Impl::CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD behaviour,
                                    D3DPRESENT_PARAMETERS* params, IDirect3DDevice9** out) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  if (adapter != 0 || !params || type < D3DDEVTYPE_HAL || type > D3DDEVTYPE_NULLREF) return D3DERR_INVALIDCALL;
  // At least one kind of vertex processing must be named, as in Direct3D; which one makes no
  // difference in this method.
  if (!(behaviour & (D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_SOFTWARE_VERTEXPROCESSING |
                     D3DCREATE_MIXED_VERTEXPROCESSING)))
    return D3DERR_INVALIDCALL;
  std::unique_ptr<DeviceBackend> backend;
  if (HRESULT hr = adapterBackend.MakeDevice(&backend); FAILED(hr)) return hr;
  auto* dev = new DeviceImpl(this, std::move(backend), *params, focus);
  if (!dev->Start()) {
    // Drops the only reference, which runs the destructor and gives back the device's reference on
    // this object. `params` is still as the caller passed it; only a successful call writes the
    // completed values back.
    dev->Release();
    return D3DERR_NOTAVAILABLE;
  }
  *params = dev->Params();
  *out = dev;
  return S_OK;
}

// Hands out a copy, pixels included, so the caller may keep it while the device changes its
// cursor. The device must be one made by CreateDevice above, because the cast is not checked.
bool GetCursorShape(IDirect3DDevice9* device, CursorShape* out) {
  if (!device || !out) return false;
  *out = static_cast<DeviceImpl*>(device)->cursor;
  return true;
}

}  // namespace gfx

IDirect3D9* Direct3DCreate9(UINT sdk) {
  // A program built for another SDK version gets null, as from Direct3D itself. Otherwise the
  // adapter is chosen at this moment, so SetBackend must be called first.
  if (sdk != D3D_SDK_VERSION) return nullptr;
  return new gfx::Direct3D9Impl(gfx::CurrentAdapter());
}
