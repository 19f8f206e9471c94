// The frame of stencil shadow drawing: BeginShadowVolumePass sets the states under which
// shadow volumes only count in the stencil buffer, DrawShadowMask lays one full-screen quad of
// the caller's colour over the pixels whose count is 1 or more, EndShadowVolumePass puts back
// every state the pass changed. Used in the order Begin, volumes, mask, End.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/gfx/D3DX.h"

// The 21 render states of the pass, slot by slot, as they were at BeginShadowVolumePass.
extern std::vector<uint32_t> g_StencilShadowStates;
extern D3DXMATRIX g_StencilShadowWorld;

HRESULT BeginShadowVolumePass();
// E_FAIL (drawing nothing) outside a pass.
HRESULT DrawShadowMask(D3DCOLOR colour);
// E_FAIL (changing nothing) outside a pass.
HRESULT EndShadowVolumePass();
