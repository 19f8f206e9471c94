// The one Direct3D device object of the program (g_pD3DApp), its lost-device recovery, and
// the small free drawing and camera functions beside it.
#pragma once
#include <cstdint>
#include <list>

#include "framework/base/CritSec.h"
#include "platform/gfx/D3DX.h"

class D3DTexture;

using D3DResetCallbackFn = void (*)(uint32_t phase, uint32_t succeeded, uint32_t userValue);
struct D3DResetCallback {
  D3DResetCallbackFn callback;
  uint32_t userValue;
  bool operator==(const D3DResetCallback& o) const { return callback == o.callback && userValue == o.userValue; }
};

class D3DApplication {
 public:
  D3DApplication();
  ~D3DApplication();
  D3DApplication(const D3DApplication&) = delete;
  D3DApplication& operator=(const D3DApplication&) = delete;

  HRESULT SetDevice(HWND focus, const D3DPRESENT_PARAMETERS* params, uint32_t adapter, D3DDEVTYPE type,
                    uint32_t behaviour);
  HRESULT GetDeviceCaps(uint32_t adapter, D3DDEVTYPE type);
  HRESULT TestCooperativeLevel();
  HRESULT Reset(const D3DPRESENT_PARAMETERS* params);
  HRESULT Present(const RECT* source, const RECT* dest, HWND override, const RGNDATA* dirty);
  HRESULT BackupRenderTarget();
  HRESULT RestoreRenderTarget();
  void AddResetCallback(D3DResetCallbackFn callback, uint32_t userValue);
  BOOL RemoveResetCallback(D3DResetCallbackFn callback, uint32_t userValue);
  HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DXMATRIX* matrix);
  HRESULT GetTransform(D3DTRANSFORMSTATETYPE state, D3DXMATRIX* matrix);
  HRESULT SetViewport(const D3DVIEWPORT9* viewport);
  // Releases every device resource of the registries and deletes this object; 0.
  uint32_t Release();

  IDirect3D9* pD3D = nullptr;
  IDirect3DDevice9* pDevice = nullptr;
  IDirect3DSurface9* pBackBufferCopy = nullptr;
  uint32_t adapter = 0;
  D3DPRESENT_PARAMETERS presentParams{};
  D3DDEVTYPE deviceType = 0;
  uint32_t modeSupport = 0;
  D3DCAPS9 caps{};
  D3DADAPTER_IDENTIFIER9 adapterIdentifier{};
  float fovY = 0, aspect = 0, zNear = 0, zFar = 0;
  D3DXVECTOR3 eye, at, up;
  D3DXMATRIX matWorld, matView, matProjection;
  D3DVIEWPORT9 viewport{};
  D3DXVECTOR3 viewDir;
  float unitPixelScale = 0;
  D3DXMATRIX matViewport, matViewProjection, matViewProjectionViewport;
};

extern D3DApplication* g_pD3DApp;
extern std::list<D3DResetCallback> g_ResetCallbacks;
extern uint32_t g_TextureDivisor;
extern CCritSec g_D3DLock;

BOOL D3D_CreateApplication();
void D3D_LogDisplayMode();
// Render target 0 becomes level 0 of the texture, or the back buffer for null.
HRESULT D3D_SetRenderTarget(D3DApplication* app, D3DTexture* texture);
HRESULT D3D_SetTexture(D3DApplication* app, uint32_t stage, D3DTexture* texture);
inline HRESULT D3D_SetRenderTarget(D3DTexture* texture) { return D3D_SetRenderTarget(g_pD3DApp, texture); }
inline HRESULT D3D_SetTexture(uint32_t stage, D3DTexture* texture) { return D3D_SetTexture(g_pD3DApp, stage, texture); }
void D3D_SetTextureDivisor(uint32_t divisor);
uint32_t D3D_GetTextureDivisor();

// Untextured rectangles in screen pixels (left, top, right, bottom); null = the back buffer.
HRESULT D3D_ColorFill(const float* rect, D3DCOLOR color);
HRESULT D3D_ColorFillRect(const RECT* rect, D3DCOLOR color);
HRESULT D3D_ColorBox(const float* rect, D3DCOLOR color);
HRESULT D3D_ColorBoxRect(const RECT* rect, D3DCOLOR color);

HRESULT D3D_SetLookAt(const D3DXVECTOR3* eye, const D3DXVECTOR3* at, const D3DXVECTOR3* up);
void D3D_GetLookAt(D3DXVECTOR3* eye, D3DXVECTOR3* at, D3DXVECTOR3* up);
HRESULT D3D_SetPerspective(float fovY, float aspect, float zNear, float zFar);
void D3D_UpdateCameraMatrices();
bool D3D_ProjectPoint(float out[4], const D3DXVECTOR3* point, const D3DXMATRIX* world);
D3DXMATRIX* D3D_GetBillboardMatrix(D3DXMATRIX* out, BOOL withPitch);
void D3D_ProjectBillboardPoints(uint32_t count, void* out, uint32_t outStride, const void* in, uint32_t inStride,
                                const D3DXMATRIX* world);

// Logs "%s: %s" with the operation's name and the DirectX name of the code; returns hr.
HRESULT D3D_LogError(const char* name, HRESULT hr);
