/*
 * Reads single transforms from the device, falling back to the identity when there is none to
 * read.
 */
#include "scene3d/shader/FixedFunctionState.h"

#include "framework/d3d/D3DApplication.h"

D3DXMATRIX DeviceTransform(D3DTRANSFORMSTATETYPE state) {
  D3DXMATRIX m;
  D3DXMatrixIdentity(&m);
  if (g_pD3DApp) g_pD3DApp->GetTransform(state, &m);
  return m;
}

D3DXMATRIX DeviceTextureTransform(uint32_t stage) {
  DWORD flags = 0;
  if (g_pD3DApp && g_pD3DApp->pDevice)
    g_pD3DApp->pDevice->GetTextureStageState(stage, D3DTSS_TEXTURETRANSFORMFLAGS, &flags);
  // The texture transform states are numbered in sequence, so stage 1 reads D3DTS_TEXTURE1.
  if (flags) return DeviceTransform((D3DTRANSFORMSTATETYPE)(D3DTS_TEXTURE0 + stage));
  D3DXMATRIX m;
  D3DXMatrixIdentity(&m);
  return m;
}
