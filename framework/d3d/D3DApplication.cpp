/*
 * Runs the program's Direct3D 9 device: creation, reset after loss, presenting, and the drawing
 * and camera helpers that use it. D3D_CreateApplication makes the object with its IDirect3D9
 * interface, SetDevice then makes the device, and Release empties the resource registries before
 * it deletes the object. Several methods work on g_pD3DApp instead of this. Transforms and the
 * viewport are cached on their way to the device; D3D_UpdateCameraMatrices combines the cached
 * values for D3D_ProjectPoint, so it has to run after a camera or viewport change. g_D3DLock is
 * held while a reset or release walks the registries.
 */
#include "framework/d3d/D3DApplication.h"

#include <cmath>

#include "framework/base/Log.h"
#include "framework/d3d/D3DEffect.h"
#include "framework/d3d/D3DFont.h"
#include "framework/d3d/D3DObject.h"
#include "framework/d3d/D3DPlane.h"
#include "framework/d3d/D3DSurface.h"
#include "framework/d3d/D3DTexture.h"
#include "framework/d3d/D3DUtil.h"

D3DApplication* g_pD3DApp = nullptr;
// Newest first. Reset calls these with g_D3DLock held, and adding or removing an entry takes the
// same lock, so a callback that does either needs the lock to be re-entrant.
std::list<D3DResetCallback> g_ResetCallbacks;
uint32_t g_TextureDivisor = 1;
CCritSec g_D3DLock;

HRESULT D3D_LogError(const char* name, HRESULT hr) {
  LogPrintf("%s: %s", name, DXGetErrorName(hr));
  return hr;
}

D3DApplication::D3DApplication() = default;

// Drops the device before the IDirect3D9 that made it. The registries are not touched here;
// Release empties them before it deletes the object.
D3DApplication::~D3DApplication() {
  if (pBackBufferCopy) pBackBufferCopy->Release();
  if (pDevice) pDevice->Release();
  if (pD3D) pD3D->Release();
  pBackBufferCopy = nullptr;
  pDevice = nullptr;
  pD3D = nullptr;
}

// Replaces any earlier object. Only the IDirect3D9 interface exists afterwards: pDevice stays
// null, and the calls that need a device return E_FAIL, until SetDevice succeeds.
BOOL D3D_CreateApplication() {
  delete g_pD3DApp;
  g_pD3DApp = new (std::nothrow) D3DApplication();
  if (!g_pD3DApp) return FALSE;
  g_pD3DApp->pD3D = Direct3DCreate9(D3D_SDK_VERSION);
  if (!g_pD3DApp->pD3D) {
    delete g_pD3DApp;
    g_pD3DApp = nullptr;
    return FALSE;
  }
  return TRUE;
}

// True while a registry still holds objects made on the current device.
static bool RegistriesHoldDeviceObjects() {
  CCritSecLock lock(g_D3DLock);
  for (D3DTexture* t : g_TextureList)
    if (t->pTexture || t->pBackup) return true;
  for (D3DPlane* p : g_PlaneList)
    if (p->pVB || p->pSurface || p->pSurfaceCopy) return true;
  for (D3DEffect* e : g_EffectList)
    if (e->pEffect) return true;
  for (D3DSurface* s : g_SurfaceList)
    if (s->pSurface) return true;
  {
    // The font lock is given up before the mesh lock is taken, so these two are never held
    // together here, though both nest inside g_D3DLock.
    CCritSecLock fontLock(g_FontLock);
    for (D3DFont* f : g_FontList)
      if (f->atlasTexture || f->cacheTexture) return true;
  }
  CCritSecLock meshLock(g_MeshLock);
  for (D3DMesh* m : g_MeshList)
    if (m->MeshData.pMesh || m->skinSourceMesh) return true;
  for (D3DObject* o : g_ObjectList)
    if (o->rootFrame) return true;
  return false;
}

// Fills caps and modeSupport for one adapter. Bit 1 means fullscreen X8R8G8B8 works, bit 2 that a
// window in the current desktop format works. A missing fullscreen mode only leaves its bit clear,
// while a missing windowed mode fails the call, and SetDevice with it. The bits are only ever
// added, so a second call keeps those found by the first.
HRESULT D3DApplication::GetDeviceCaps(uint32_t adapterIndex, D3DDEVTYPE type) {
  if (!pD3D) return D3D_LogError("", E_FAIL);
  HRESULT hr = pD3D->GetDeviceCaps(adapterIndex, type, &caps);
  if (FAILED(hr)) return D3D_LogError("", hr);
  D3DDISPLAYMODE mode;
  hr = pD3D->GetAdapterDisplayMode(adapterIndex, &mode);
  if (FAILED(hr)) return D3D_LogError("", hr);
  if (SUCCEEDED(pD3D->CheckDeviceType(adapterIndex, type, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, FALSE))) modeSupport |= 1;
  HRESULT windowed = pD3D->CheckDeviceType(adapterIndex, type, mode.Format, mode.Format, TRUE);
  if (SUCCEEDED(windowed)) modeSupport |= 2;
  adapter = adapterIndex;
  deviceType = type;
  if (FAILED(windowed)) return D3D_LogError("", windowed);
  return windowed;
}

HRESULT D3DApplication::SetDevice(HWND focus, const D3DPRESENT_PARAMETERS* params, uint32_t adapterIndex,
                                  D3DDEVTYPE type, uint32_t behaviour) {
  // A second device while textures, planes, effects or surfaces still hold objects of the
  // first would leave them bound to a device that is gone: refuse, and keep the old one.
  if (pDevice && RegistriesHoldDeviceObjects()) return D3D_LogError("D3DApp::SetDevice", D3DERR_INVALIDCALL);
  // Null params reuse the stored ones. The member copy is what CreateDevice receives, because the
  // runtime writes the real size back when a windowed back buffer is asked for as 0 x 0, and the
  // viewport set further down is built from it.
  if (params) presentParams = *params;
  if (pBackBufferCopy) {
    pBackBufferCopy->Release();
    pBackBufferCopy = nullptr;
  }
  // The old device goes before the new one is tried, so a failure in GetDeviceCaps or CreateDevice
  // leaves no device at all.
  if (pDevice) {
    pDevice->Release();
    pDevice = nullptr;
  }
  HRESULT hr = GetDeviceCaps(adapterIndex, type);
  const char* behaviourText = "Unknown";
  if (SUCCEEDED(hr)) {
    if (behaviour == 0) behaviour = D3DCREATE_HARDWARE_VERTEXPROCESSING;
    // Falls back to software vertex processing without hardware transform and lighting, or with a
    // vertex shader version under the limit. The low two bytes hold major and minor: 1.1 is
    // 0xFFFE0101 and falls back, 2.0 is 0xFFFE0200 and stays in hardware. A behaviour of 0 has
    // become hardware just above, so it takes the same test.
    if ((behaviour & D3DCREATE_HARDWARE_VERTEXPROCESSING) &&
        (!(caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT) || caps.VertexShaderVersion < 0xFFFE0102u)) {
      behaviour = (behaviour & ~D3DCREATE_HARDWARE_VERTEXPROCESSING) | D3DCREATE_SOFTWARE_VERTEXPROCESSING;
    }
    if (behaviour & D3DCREATE_HARDWARE_VERTEXPROCESSING) behaviourText = "Hardware vp";
    if (behaviour & D3DCREATE_SOFTWARE_VERTEXPROCESSING) behaviourText = "Software vp";
    // D3DCREATE_MULTITHREADED is added whatever the caller passed, so the runtime serialises calls
    // that come from different threads.
    hr = pD3D->CreateDevice(adapterIndex, type, focus, behaviour | D3DCREATE_MULTITHREADED, &presentParams, &pDevice);
  }
  if (SUCCEEDED(hr)) {
    adapter = adapterIndex;
    hr = pD3D->GetAdapterIdentifier(adapter, 0, &adapterIdentifier);
  }
  if (SUCCEEDED(hr)) {
    const D3DADAPTER_IDENTIFIER9& id = adapterIdentifier;
    LogPrintf("Display Driver Name: %s", id.Description);
    LogPrintf("Driver File Name: %s", id.Driver);
    // The version is four 16-bit fields. HighPart 0x0006000E with LowPart 0x000A0001 prints as
    // 6.14.10.0001. HighPart is signed, hence the cast before the shift.
    LogPrintf("Driver Version: %d.%02d.%02d.%04d", (int)((uint32_t)id.DriverVersion.HighPart >> 16),
              (int)((uint32_t)id.DriverVersion.HighPart & 0xFFFF), (int)(id.DriverVersion.LowPart >> 16),
              (int)(id.DriverVersion.LowPart & 0xFFFF));
    if (id.WHQLLevel != 0) LogPrintf("WHQL Certified.");
    const char* typeText = type == D3DDEVTYPE_HAL ? "HAL" : type == D3DDEVTYPE_REF ? "REF" : type == D3DDEVTYPE_NULLREF ? "NULLREF" : "Unknown";
    LogPrintf("Device Type: %s", typeText);
    LogPrintf("Behavior: %s", behaviourText);
    // Major version in the second byte, minor in the lowest: 0xFFFF0300 prints as 3.0.
    LogPrintf("Pixel Shader: %d.%d", (int)((caps.PixelShaderVersion >> 8) & 0xFF), (int)(caps.PixelShaderVersion & 0xFF));
    LogPrintf("Vertex Shader: %d.%d", (int)((caps.VertexShaderVersion >> 8) & 0xFF), (int)(caps.VertexShaderVersion & 0xFF));
    D3DDISPLAYMODE mode;
    hr = pD3D->GetAdapterDisplayMode(adapter, &mode);
    if (SUCCEEDED(hr)) {
      uint32_t bits = 0;
      D3D_GetFormatName(mode.Format, &bits);
      if (mode.RefreshRate)
        LogPrintf("Desktop: %dx%dx%d(%dHz)", (int)mode.Width, (int)mode.Height, (int)bits, (int)mode.RefreshRate);
      else
        LogPrintf("Desktop: %dx%dx%d", (int)mode.Width, (int)mode.Height, (int)bits);
      // Covers the whole back buffer with the full depth range, and goes through SetViewport so
      // that the cached viewport matches the device.
      D3DVIEWPORT9 vp{0, 0, presentParams.BackBufferWidth, presentParams.BackBufferHeight, 0.0f, 1.0f};
      SetViewport(&vp);
    }
  }
  if (FAILED(hr)) return D3D_LogError("D3DApp::SetDevice", hr);
  D3D_LogDisplayMode();
  return hr;
}

void D3D_LogDisplayMode() {
  D3DApplication* app = g_pD3DApp;
  if (!app || !app->pDevice) return;
  D3DDISPLAYMODE mode{};
  app->pDevice->GetDisplayMode(0, &mode);
  uint32_t bits = 0;
  D3D_GetFormatName(mode.Format, &bits);
  const D3DPRESENT_PARAMETERS& p = app->presentParams;
  // The size comes from the present parameters, but bit depth and refresh rate come from the
  // display mode, which in a window is the desktop's.
  LogPrintf(p.Windowed ? "\r\nChanged windowed mode: %dx%dx%d:%dHz" : "\r\nChanged fullscreen mode: %dx%dx%d:%dHz",
            (int)p.BackBufferWidth, (int)p.BackBufferHeight, (int)bits, (int)mode.RefreshRate);
  // The two getters below add a reference to the surface they return, so each is released once its
  // description has been read.
  IDirect3DSurface9* s = nullptr;
  D3DSURFACE_DESC d;
  if (SUCCEEDED(app->pDevice->GetRenderTarget(0, &s))) {
    s->GetDesc(&d);
    LogPrintf("Back Buffer: %dx%d(%s)", (int)d.Width, (int)d.Height, D3D_GetFormatName(d.Format, nullptr));
    s->Release();
  }
  if (p.EnableAutoDepthStencil && SUCCEEDED(app->pDevice->GetDepthStencilSurface(&s))) {
    s->GetDesc(&d);
    LogPrintf("Depth Buffer: %dx%d(%s)", (int)d.Width, (int)d.Height, D3D_GetFormatName(d.Format, nullptr));
    s->Release();
  }
}

HRESULT D3DApplication::TestCooperativeLevel() {
  if (!g_pD3DApp || !g_pD3DApp->pDevice) return E_FAIL;
  return g_pD3DApp->pDevice->TestCooperativeLevel();
}

// Phase 0 runs before resources are dropped, phase 1 after the attempt with succeeded set to 0 or
// 1. Since a copy is walked, an entry removed during the round is still called in that round.
static void CallResetCallbacks(uint32_t phase, uint32_t succeeded) {
  // A callback may remove itself; walk a copy.
  std::list<D3DResetCallback> copy = g_ResetCallbacks;
  for (const D3DResetCallback& c : copy) c.callback(phase, succeeded, c.userValue);
}

// Recovers the device or changes its mode. Direct3D 9 refuses a reset while default-pool resources
// exist, so these are released first and rebuilt afterwards; managed ones survive. Null params
// repeat the stored mode. The first failure stops the remaining rebuild steps and is returned.
HRESULT D3DApplication::Reset(const D3DPRESENT_PARAMETERS* params) {
  D3DApplication* app = g_pD3DApp;
  if (!app || !app->pDevice) return E_FAIL;
  CCritSecLock lock(g_D3DLock);
  IDirect3DDevice9* dev = app->pDevice;
  HRESULT hr = dev->TestCooperativeLevel();
  // A device that is still lost cannot be reset yet, so the caller has to try again later. Leaving
  // before phase 0 keeps the callbacks paired: every phase 0 is followed by a phase 1.
  if (hr == D3DERR_DEVICELOST) return D3D_LogError("D3DApplication::Reset", hr);
  CallResetCallbacks(0, 0);
  // An ID3DXEffect holds device state of its own, so it has to hear of the loss before the reset
  // and of the recovery after it.
  for (D3DEffect* e : g_EffectList)
    if (e->pEffect) e->pEffect->OnLostDevice();
  // Only the device surface goes. The D3DSurface stays registered with its desc, whose Pool picks
  // it out again for Restore after the reset.
  for (D3DSurface* s : g_SurfaceList)
    if (s->pSurface && s->desc.Pool == D3DPOOL_DEFAULT) {
      s->pSurface->Release();
      s->pSurface = nullptr;
    }
  for (D3DPlane* p : g_PlaneList)
    if ((p->flags & D3DPLANE_SURFACE) && p->pSurface && p->pool == D3DPOOL_DEFAULT) {
      p->pSurface->Release();
      p->pSurface = nullptr;
    }
  for (D3DTexture* t : g_TextureList)
    if (t->pTexture && t->pool == D3DPOOL_DEFAULT) {
      // The backup has to come before the release, while there is still a texture to read from.
      t->Backup(nullptr);
      t->pTexture->Release();
      t->pTexture = nullptr;
    }
  // The copy has the size and format of the old back buffer, which the new mode may not share.
  if (app->pBackBufferCopy) {
    app->pBackBufferCopy->Release();
    app->pBackBufferCopy = nullptr;
  }
  if (params) app->presentParams = *params;
  bool succeeded = false;
  hr = dev->Reset(&app->presentParams);
  if (SUCCEEDED(hr)) {
    for (D3DEffect* e : g_EffectList)
      if (e->pEffect) e->pEffect->OnResetDevice();
    // Restores by pool alone, without asking whether the texture had a pTexture before the reset.
    for (D3DTexture* t : g_TextureList) {
      if (t->pool != D3DPOOL_DEFAULT) continue;
      hr = t->Restore(nullptr);
      if (FAILED(hr)) break;
    }
  }
  if (SUCCEEDED(hr)) {
    // Unlike the textures, planes get no backup during this reset; those with a pSurfaceCopy made
    // earlier are rebuilt.
    for (D3DPlane* p : g_PlaneList) {
      if (!(p->flags & D3DPLANE_SURFACE) || !p->pSurfaceCopy) continue;
      hr = p->RestoreSurface();
      if (FAILED(hr)) break;
    }
  }
  if (SUCCEEDED(hr)) {
    for (D3DSurface* s : g_SurfaceList) {
      if (s->desc.Pool != D3DPOOL_DEFAULT) continue;
      hr = s->Restore();
      if (FAILED(hr)) break;
    }
  }
  if (SUCCEEDED(hr)) {
    D3D_LogDisplayMode();
    succeeded = true;
  } else {
    D3D_LogError("D3DApplication::Reset", hr);
  }
  CallResetCallbacks(1, succeeded ? 1 : 0);
  return hr;
}

HRESULT D3DApplication::Present(const RECT* source, const RECT* dest, HWND override, const RGNDATA* dirty) {
  if (!g_pD3DApp || !g_pD3DApp->pDevice) return E_FAIL;
  HRESULT hr = g_pD3DApp->pDevice->Present(source, dest, override, dirty);
  if (FAILED(hr)) D3D_LogError("D3DApplication::Present", hr);
  return hr;
}

// Copies back buffer 0 to system memory, whatever render target is set at the moment. The previous
// copy is dropped first, so after a failure there is none.
HRESULT D3DApplication::BackupRenderTarget() {
  D3DApplication* app = g_pD3DApp;
  if (!app || !app->pDevice) return E_FAIL;
  if (app->pBackBufferCopy) {
    app->pBackBufferCopy->Release();
    app->pBackBufferCopy = nullptr;
  }
  IDirect3DSurface9* bb = nullptr;
  IDirect3DSurface9* copy = nullptr;
  D3DSURFACE_DESC d;
  HRESULT hr = app->pDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb);
  if (SUCCEEDED(hr)) hr = bb->GetDesc(&d);
  // System memory is needed because RestoreRenderTarget writes the copy back with UpdateSurface,
  // which takes its source from that pool and wants the same format on both sides.
  if (SUCCEEDED(hr)) hr = app->pDevice->CreateOffscreenPlainSurface(d.Width, d.Height, d.Format, D3DPOOL_SYSTEMMEM, &copy, nullptr);
  if (SUCCEEDED(hr)) hr = D3DXLoadSurfaceFromSurface(copy, nullptr, nullptr, bb, nullptr, nullptr, D3DX_FILTER_NONE, 0);
  if (SUCCEEDED(hr)) {
    // Ownership passes to the application object here; on the failing path the local surface is
    // released instead.
    app->pBackBufferCopy = copy;
  } else if (copy) {
    copy->Release();
  }
  if (bb) bb->Release();
  if (FAILED(hr)) D3D_LogError("D3DApplication::BackupRenderTarget", hr);
  return hr;
}

// Writes the saved copy over back buffer 0 and keeps it, so it can be restored repeatedly. Having
// no copy counts as success.
HRESULT D3DApplication::RestoreRenderTarget() {
  D3DApplication* app = g_pD3DApp;
  if (!app || !app->pDevice) return E_FAIL;
  if (!app->pBackBufferCopy) return S_OK;
  IDirect3DSurface9* bb = nullptr;
  HRESULT hr = app->pDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb);
  if (SUCCEEDED(hr)) {
    POINT origin{0, 0};
    hr = app->pDevice->UpdateSurface(app->pBackBufferCopy, nullptr, bb, &origin);
    bb->Release();
  }
  if (FAILED(hr)) D3D_LogError("D3DApplication::RestoreRenderTarget", hr);
  return hr;
}

// Puts the entry in front, so the callback added last is called first. Duplicates are accepted,
// and each is called.
void D3DApplication::AddResetCallback(D3DResetCallbackFn callback, uint32_t userValue) {
  CCritSecLock lock(g_D3DLock);
  g_ResetCallbacks.push_front(D3DResetCallback{callback, userValue});
}

// Removes one entry whose function and user value both match, the latest added if there are
// several. A pair added twice needs two removals.
BOOL D3DApplication::RemoveResetCallback(D3DResetCallbackFn callback, uint32_t userValue) {
  CCritSecLock lock(g_D3DLock);
  for (auto it = g_ResetCallbacks.begin(); it != g_ResetCallbacks.end(); ++it)
    if (*it == D3DResetCallback{callback, userValue}) {
      g_ResetCallbacks.erase(it);
      return TRUE;
    }
  return FALSE;
}

// Caches world, view and projection before handing them on, since the camera functions work from
// the cached matrices. Other states, such as texture transforms, go to the device only.
HRESULT D3DApplication::SetTransform(D3DTRANSFORMSTATETYPE state, const D3DXMATRIX* matrix) {
  D3DApplication* app = g_pD3DApp;
  if (!app || !app->pDevice || !matrix) return E_FAIL;
  if (state == D3DTS_WORLD) app->matWorld = *matrix;
  else if (state == D3DTS_VIEW) app->matView = *matrix;
  else if (state == D3DTS_PROJECTION) app->matProjection = *matrix;
  return app->pDevice->SetTransform(state, matrix);
}

// Reads from the device and not from the cache, so it also sees a transform set on the device
// directly.
HRESULT D3DApplication::GetTransform(D3DTRANSFORMSTATETYPE state, D3DXMATRIX* matrix) {
  if (!g_pD3DApp || !g_pD3DApp->pDevice) return E_FAIL;
  return g_pD3DApp->pDevice->GetTransform(state, matrix);
}

HRESULT D3DApplication::SetViewport(const D3DVIEWPORT9* vp) {
  D3DApplication* app = g_pD3DApp;
  if (!app || !app->pDevice || !vp) return E_FAIL;
  app->viewport = *vp;
  return app->pDevice->SetViewport(vp);
}

// Each loop ends because an object leaves its list when its last reference goes: an effect with
// refCount 2 takes two passes. This ignores references held elsewhere, so no such pointer may be
// used afterwards. Fonts go before textures because a font's destructor releases its atlas and
// cache textures, which must still exist then.
uint32_t D3DApplication::Release() {
  CCritSecLock lock(g_D3DLock);
  D3D_ReleaseAllFonts();
  D3D_ReleaseAllObjects();
  while (!g_EffectList.empty()) g_EffectList.front()->Release();
  while (!g_SurfaceList.empty()) g_SurfaceList.front()->Release();
  while (!g_PlaneList.empty()) g_PlaneList.front()->Release();
  while (!g_TextureList.empty()) g_TextureList.front()->Release();
  // The global is cleared first so that it never points at a deleted object. The device itself is
  // released by the destructor, after everything made on it.
  if (g_pD3DApp == this) g_pD3DApp = nullptr;
  delete this;
  return 0;
}

HRESULT D3D_SetRenderTarget(D3DApplication* app, D3DTexture* texture) {
  if (!app || !app->pDevice) return E_FAIL;
  IDirect3DSurface9* s = nullptr;
  HRESULT hr;
  // A texture whose device object is absent, as during a reset, is refused here and does not fall
  // back to the back buffer.
  if (texture) hr = texture->pTexture ? texture->pTexture->GetSurfaceLevel(0, &s) : D3DERR_INVALIDCALL;
  else hr = app->pDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &s);
  if (SUCCEEDED(hr)) hr = app->pDevice->SetRenderTarget(0, s);
  // Setting a render target makes Direct3D reset the viewport to the whole target, so the cached
  // copy is read back. The camera matrices still use the old size until D3D_UpdateCameraMatrices
  // runs.
  app->pDevice->GetViewport(&app->viewport);
  if (s) s->Release();
  if (FAILED(hr)) D3D_LogError("D3D_SetRenderTarget", hr);
  return hr;
}

// A null texture unbinds the stage, and so does a D3DTexture without a device object.
HRESULT D3D_SetTexture(D3DApplication* app, uint32_t stage, D3DTexture* texture) {
  if (!app || !app->pDevice) return E_FAIL;
  HRESULT hr = app->pDevice->SetTexture(stage, texture ? texture->pTexture : nullptr);
  if (FAILED(hr)) D3D_LogError("D3D_SetTexture", hr);
  return hr;
}

// Zero is stored as 1, so the value can be divided by without a check.
void D3D_SetTextureDivisor(uint32_t divisor) { g_TextureDivisor = divisor ? divisor : 1; }
uint32_t D3D_GetTextureDivisor() { return g_TextureDivisor; }

// The member order must match D3DFVF_XYZRHW | D3DFVF_DIFFUSE: four floats, then the colour, 20
// bytes in all. Such positions are already in screen pixels and skip the transforms.
struct ColorVertex {
  float x, y, z, rhw;
  D3DCOLOR color;
};

// Yields {0, 0, width, height}. The callers have checked g_pD3DApp and its device; this function
// does not.
static HRESULT BackBufferRect(float out[4], const char* logName) {
  IDirect3DSurface9* bb = nullptr;
  D3DSURFACE_DESC d;
  HRESULT hr = g_pD3DApp->pDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb);
  if (SUCCEEDED(hr)) {
    hr = bb->GetDesc(&d);
    bb->Release();
  }
  if (FAILED(hr)) return D3D_LogError(logName, hr);
  out[0] = 0, out[1] = 0, out[2] = (float)d.Width, out[3] = (float)d.Height;
  return S_OK;
}

// Draws two triangles as a strip in the order top left, top right, bottom left, bottom right. For
// {10, 20, 110, 70} that is (10,20), (110,20), (10,70), (110,70). The vertex format and the empty
// texture stage 0 stay set afterwards; blending and other render states are used as they are.
HRESULT D3D_ColorFill(const float* rect, D3DCOLOR color) {
  if (!g_pD3DApp || !g_pD3DApp->pDevice) return E_FAIL;
  float r[4];
  if (rect) std::memcpy(r, rect, sizeof r);
  else if (HRESULT hr = BackBufferRect(r, "D3D_ColorFill"); FAILED(hr)) return hr;
  ColorVertex v[4] = {{r[0], r[1], 0, 1, color}, {r[2], r[1], 0, 1, color}, {r[0], r[3], 0, 1, color}, {r[2], r[3], 0, 1, color}};
  IDirect3DDevice9* dev = g_pD3DApp->pDevice;
  HRESULT hr = dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
  if (SUCCEEDED(hr)) hr = D3D_SetTexture(g_pD3DApp, 0, nullptr);
  if (SUCCEEDED(hr)) hr = dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(ColorVertex));
  if (FAILED(hr)) D3D_LogError("D3D_ColorFill", hr);
  return hr;
}

static void ToFloats(const RECT* r, float out[4]) {
  out[0] = (float)r->left, out[1] = (float)r->top, out[2] = (float)r->right, out[3] = (float)r->bottom;
}

HRESULT D3D_ColorFillRect(const RECT* rect, D3DCOLOR color) {
  float r[4];
  if (rect) ToFloats(rect, r);
  // Null is passed on so that D3D_ColorFill picks the back buffer; r is unset in that case and
  // must not be used.
  return D3D_ColorFill(rect ? r : nullptr, color);
}

HRESULT D3D_ColorBox(const float* rect, D3DCOLOR color) {
  if (!g_pD3DApp || !g_pD3DApp->pDevice) return E_FAIL;
  float r[4];
  if (rect) std::memcpy(r, rect, sizeof r);
  else if (HRESULT hr = BackBufferRect(r, "D3D_ColorBox"); FAILED(hr)) return hr;
  // The first corner is repeated as the fifth point, so the strip's four lines close the outline.
  ColorVertex v[5] = {{r[0], r[1], 0, 1, color}, {r[2], r[1], 0, 1, color}, {r[2], r[3], 0, 1, color},
                      {r[0], r[3], 0, 1, color}, {r[0], r[1], 0, 1, color}};
  IDirect3DDevice9* dev = g_pD3DApp->pDevice;
  HRESULT hr = dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
  if (SUCCEEDED(hr)) hr = D3D_SetTexture(g_pD3DApp, 0, nullptr);
  if (SUCCEEDED(hr)) hr = dev->DrawPrimitiveUP(D3DPT_LINESTRIP, 4, v, sizeof(ColorVertex));
  if (FAILED(hr)) D3D_LogError("D3D_ColorBox", hr);
  return hr;
}

HRESULT D3D_ColorBoxRect(const RECT* rect, D3DCOLOR color) {
  float r[4];
  if (rect) ToFloats(rect, r);
  return D3D_ColorBox(rect ? r : nullptr, color);
}

// Keeps the three vectors for D3D_GetLookAt, D3D_UpdateCameraMatrices and the billboard matrix,
// then sets the view transform. The vectors are stored even when there is no device and the call
// returns E_FAIL.
HRESULT D3D_SetLookAt(const D3DXVECTOR3* eye, const D3DXVECTOR3* at, const D3DXVECTOR3* up) {
  D3DApplication* app = g_pD3DApp;
  if (!app || !eye || !at || !up) return E_FAIL;
  app->eye = *eye;
  app->at = *at;
  app->up = *up;
  D3DXMATRIX view;
  D3DXMatrixLookAtLH(&view, eye, at, up);
  return app->SetTransform(D3DTS_VIEW, &view);
}

void D3D_GetLookAt(D3DXVECTOR3* eye, D3DXVECTOR3* at, D3DXVECTOR3* up) {
  if (!g_pD3DApp) return;
  if (eye) *eye = g_pD3DApp->eye;
  if (at) *at = g_pD3DApp->at;
  if (up) *up = g_pD3DApp->up;
}

HRESULT D3D_SetPerspective(float fovY, float aspect, float zNear, float zFar) {
  D3DApplication* app = g_pD3DApp;
  if (!app) return E_FAIL;
  app->fovY = fovY;
  app->aspect = aspect;
  app->zNear = zNear;
  app->zFar = zFar;
  D3DXMATRIX m;
  D3DXMatrixPerspectiveFovLH(&m, fovY, aspect, zNear, zFar);
  // Scales the matrix so that _34 is 1 and the projected w equals the view depth. Multiplying all
  // 16 elements by one factor moves no projected point. D3DXMatrixPerspectiveFovLH already gives
  // 1, in which case this is skipped; the test for 0 prevents a division by zero.
  if (m._34 != 0.0f && m._34 != 1.0f) {
    float k = 1.0f / m._34;
    for (auto& row : m.m)
      for (float& e : row) e *= k;
  }
  return app->SetTransform(D3DTS_PROJECTION, &m);
}

// Recomputes the derived camera values from eye, at, the cached matrices and the viewport. All of
// these must have been set before, and _34 of the projection must not be 0.
void D3D_UpdateCameraMatrices() {
  D3DApplication* app = g_pD3DApp;
  if (!app) return;
  D3DXVECTOR3 d = app->at - app->eye;
  D3DXVec3Normalize(&app->viewDir, &d);
  float hw = (float)app->viewport.Width * 0.5f, hh = (float)app->viewport.Height * 0.5f;
  const D3DXMATRIX& P = app->matProjection;
  // Projects x = y = 1 at depth 1 / _34 and scales the result to pixels. For a plain perspective b
  // is 1 and the result is _11 * hw: a 90 degree field with aspect 1 has _11 = 1, so a 640 pixel
  // wide viewport gives 320 pixels per unit at depth 1.
  float a = P._11 + P._21 + P._31 / P._34 + P._41;
  float b = P._14 + P._24 + P._34 / P._34 + P._44;
  app->unitPixelScale = a / b * hw;
  const D3DVIEWPORT9& v = app->viewport;
  // Maps the -1..1 range after projection to pixels and flips y, as screen rows count downwards.
  // With 640 x 480 at the origin, x = -1 gives -320 + 320 = 0 and y = 1 gives -240 + 240 = 0, the
  // top left corner.
  app->matViewport = D3DXMATRIX(hw, 0, 0, 0, 0, -hh, 0, 0, 0, 0, v.MaxZ - v.MinZ, 0, (float)v.X + hw, (float)v.Y + hh,
                                v.MinZ, 1);
  D3DXMatrixMultiply(&app->matViewProjection, &app->matView, &app->matProjection);
  D3DXMatrixMultiply(&app->matViewProjectionViewport, &app->matViewProjection, &app->matViewport);
}

// On success out holds the pixel position, the depth and 1/w. Only depth decides the result: a
// point beside the viewport still returns true.
bool D3D_ProjectPoint(float out[4], const D3DXVECTOR3* point, const D3DXMATRIX* world) {
  D3DApplication* app = g_pD3DApp;
  if (!app || !out || !point) return false;
  D3DXMATRIX m = world ? *world * app->matViewProjectionViewport : app->matViewProjectionViewport;
  D3DXVECTOR4 in(point->x, point->y, point->z, 1), r;
  D3DXVec4Transform(&r, &in, &m);
  out[0] = r.x, out[1] = r.y, out[3] = r.w;
  out[2] = r.z / r.w;
  // Also rejects points behind the eye: with near 1, far 100 and a 0..1 depth range, view depth -1
  // gives 100/99 * 2, about 2.02. On this path out[0] and out[1] are not yet divided by w, and
  // out[3] is w itself.
  if (out[2] < app->viewport.MinZ || out[2] > app->viewport.MaxZ) return false;
  out[0] = r.x / r.w;
  out[1] = r.y / r.w;
  out[3] = 1.0f / r.w;
  return true;
}

// Builds the rotation that turns local +z towards the viewing direction, with the up and down tilt
// only if withPitch is set. Without an application object the result is the identity.
D3DXMATRIX* D3D_GetBillboardMatrix(D3DXMATRIX* out, BOOL withPitch) {
  D3DXMatrixIdentity(out);
  if (!g_pD3DApp) return out;
  D3DXVECTOR3 d = g_pD3DApp->at - g_pD3DApp->eye;
  D3DXMATRIX r;
  if (withPitch) {
    float pitch = std::atan(d.y / std::sqrt(d.x * d.x + d.z * d.z));
    *out = *out * *D3DXMatrixRotationX(&r, -pitch);
  }
  const float halfPi = 1.5707963705062866f;
  // The arctangent covers half a turn, so the sign of d.x picks the other half. Looking along +x
  // gives 0 + pi/2, along -x gives -pi/2. Along +z, d.z / d.x is infinite and -pi/2 + pi/2 gives
  // 0.
  float yaw = -std::atan(d.z / d.x) + (d.x >= 0 ? 1.0f : -1.0f) * halfPi;
  *out = *out * *D3DXMatrixRotationY(&r, yaw);
  return out;
}

// Projects each point twice: x and y come from the billboard facing the camera with pitch, the
// depth from the upright one. The sprite thus looks undistorted from above but is depth-tested as
// if it stood vertically. Transforms and viewport are read from the device, so
// D3D_UpdateCameraMatrices need not have run.
void D3D_ProjectBillboardPoints(uint32_t count, void* outBase, uint32_t outStride, const void* inBase,
                                uint32_t inStride, const D3DXMATRIX* world) {
  D3DApplication* app = g_pD3DApp;
  if (!app || !app->pDevice || !outBase || !inBase || !world) return;
  D3DXMATRIX b0, b1, view, proj;
  D3D_GetBillboardMatrix(&b0, FALSE);
  D3D_GetBillboardMatrix(&b1, TRUE);
  app->GetTransform(D3DTS_VIEW, &view);
  app->GetTransform(D3DTS_PROJECTION, &proj);
  D3DVIEWPORT9 vp;
  app->pDevice->GetViewport(&vp);
  D3DXMATRIX w0 = b0 * *world, w1 = b1 * *world;
  for (uint32_t i = 0; i < count; ++i) {
    D3DXVECTOR3 p;
    // The 12 bytes are three floats, and the strides let them sit inside larger vertices. Each
    // point is read before its result is written, so with equal strides the output may overwrite
    // the input.
    std::memcpy(&p.x, static_cast<const uint8_t*>(inBase) + (size_t)i * inStride, 12);
    D3DXVECTOR3 t, o;
    D3DXVec3Project(&t, &p, &vp, &proj, &view, &w0);
    D3DXVec3Project(&o, &p, &vp, &proj, &view, &w1);
    o.z = t.z;
    std::memcpy(static_cast<uint8_t*>(outBase) + (size_t)i * outStride, &o.x, 12);
  }
}
