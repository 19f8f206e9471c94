// The per-frame 3D context the effects read while they build their vertices: the device's
// fog settings, the camera's angles and vectors, the view-projection matrix and the viewport
// mapping; the lazily made copy of the render target and the surface copies that fill it;
// and a few projection helpers.
#pragma once
#include <cstdint>

#include "platform/gfx/D3DX.h"
#include "platform/win/WinTypes.h"

class D3DTexture;

// A snapshot of the device's fog render states.
struct CFogState {
  bool enabled = false;
  DWORD modeState = 0;  // D3DRS_FOGVERTEXMODE or D3DRS_FOGTABLEMODE, the state the mode came from
  DWORD mode = 0;       // D3DFOG_*
  float densityOrStart = 0;
  float end = 0;
  D3DCOLOR color = 0;

  // Fills the snapshot from the device; the enabled flag.
  bool Capture();
  // The specular colour with its alpha byte replaced by the fog factor at the depth (the
  // colour unchanged for a mode other than EXP, EXP2 or LINEAR).
  DWORD ApplyToSpecular(DWORD specular, float depth) const;
};

class CD3DXInfo {
 public:
  CD3DXInfo();
  ~CD3DXInfo();
  CD3DXInfo(const CD3DXInfo&) = delete;
  CD3DXInfo& operator=(const CD3DXInfo&) = delete;

  bool Begin();
  bool End();
  void UpdateCamera();
  // Copies the render target into the target texture, once per frame.
  bool CopyTarget();
  // The target texture with a new reference for the caller, made on first use.
  D3DTexture* GetTarget();
  // Gives back one reference taken with GetTarget.
  void ReleaseTarget(D3DTexture* texture);
  // Destroys the target whatever its count (the effect registry's shutdown).
  void ReleaseTarget();
  // Screen x, y, depth z/w and 1/w of clip coordinates (w > 0).
  void ToScreen(const D3DXVECTOR4& clip, float* sx, float* sy, float* sz, float* rhw) const;

  bool begun = false;
  bool targetCopied = false;
  CFogState fog;
  float yaw = 0, pitch = 0, roll = 0;
  D3DXVECTOR3 direction;  // unit vector from the eye toward the look-at point
  D3DXVECTOR3 side;       // up x direction, not normalised
  float distance = 0;
  D3DXMATRIX viewProjection;
  float projectedScale = 0;  // screen pixels per world unit at view depth 1
  float halfWidth = 0, halfHeight = 0;
  // A clip-space point (x, y, z, w) lands at ((x/w + xOffsetRatio) halfWidth,
  // (yOffsetRatio - y/w) halfHeight).
  float xOffsetRatio = 1, yOffsetRatio = 1;
  D3DTexture* target = nullptr;
};

extern CD3DXInfo g_D3DXInfo;
extern CD3DXInfo* g_pD3DXInfo;

int GetScreenWidth();
int GetScreenHeight();

// Copies (and stretches) between texture level 0s, null standing for the render target;
// true when the copy was made. The render target and the viewport are put back.
bool StretchCopySurface(D3DTexture* source, const RECT* sourceRect, D3DTexture* dest, const RECT* destRect,
                        D3DTEXTUREFILTERTYPE filter);
// Copies the source rectangle (the whole surface when null) unscaled to the position (0, 0
// when null), clipped to the destination; true when it was copied or nothing was left to copy.
bool DXBitBlt(IDirect3DSurface9* dest, const POINT* destPoint, IDirect3DSurface9* source,
              const RECT* sourceRect);
// Clips a blit of `rect` at (x, y) to a destination of desc's size. When the rectangle was
// cut from `requested` by the source's bounds, the position moves by what was cut first.
// True when a rectangle of positive size remains.
bool ClipBltRects(const D3DSURFACE_DESC& dest, int* x, int* y, RECT* rect, const RECT* requested);

// Screen pixels per world unit at view depth 1 of the projection and viewport (the
// application's for null). An orthographic projection has the same scale at every depth.
float GetProjectedScale(const D3DXMATRIX* projection, const D3DVIEWPORT9* viewport);
// The clip-space w of a world point under the application's view and projection.
float GetViewDepth(const D3DXVECTOR3* point);
// 1 / GetViewDepth; 0 for a point at depth 0.
float GetInvViewDepth(const D3DXVECTOR3* point);
// The depth-buffer value of a view-space depth; 0 at depth 0 under a perspective projection.
float ViewDepthToZ(float depth);
