// Reading the fixed-function state of the device of g_pD3DApp for upload to effects.
#pragma once
#include <cstdint>

#include "platform/gfx/D3DX.h"

// The device's transform (the identity without a device).
D3DXMATRIX DeviceTransform(D3DTRANSFORMSTATETYPE state);
// The texture transform of a stage when the stage's D3DTSS_TEXTURETRANSFORMFLAGS enable it,
// else the identity.
D3DXMATRIX DeviceTextureTransform(uint32_t stage);
