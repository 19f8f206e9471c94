// Small services of the Direct3D framework: state guards, format and pool names, the
// power-of-two size, video memory and the resource dump.
#pragma once
#include <cstdint>

#include "platform/gfx/D3DX.h"

// Sets one device state for the life of the guard and puts the old value back at the end.
class D3DRenderStateGuard {
 public:
  D3DRenderStateGuard(D3DRENDERSTATETYPE state, uint32_t value);
  ~D3DRenderStateGuard();
  D3DRenderStateGuard(const D3DRenderStateGuard&) = delete;
  D3DRenderStateGuard& operator=(const D3DRenderStateGuard&) = delete;
  D3DRENDERSTATETYPE stateType;
  uint32_t oldValue = 0;
};

class D3DTextureStageStateGuard {
 public:
  D3DTextureStageStateGuard(uint32_t stage, D3DTEXTURESTAGESTATETYPE type, uint32_t value);
  ~D3DTextureStageStateGuard();
  D3DTextureStageStateGuard(const D3DTextureStageStateGuard&) = delete;
  D3DTextureStageStateGuard& operator=(const D3DTextureStageStateGuard&) = delete;
  uint32_t stage;
  D3DTEXTURESTAGESTATETYPE stateType;
  uint32_t oldValue = 0;
};

class D3DSamplerStateGuard {
 public:
  D3DSamplerStateGuard(uint32_t sampler, D3DSAMPLERSTATETYPE type, uint32_t value);
  ~D3DSamplerStateGuard();
  D3DSamplerStateGuard(const D3DSamplerStateGuard&) = delete;
  D3DSamplerStateGuard& operator=(const D3DSamplerStateGuard&) = delete;
  uint32_t stage;
  D3DSAMPLERSTATETYPE stateType;
  uint32_t oldValue = 0;
};

const char* D3D_GetFormatName(D3DFORMAT format, uint32_t* bits);
const char* D3D_GetPoolName(D3DPOOL pool);
// The smallest power of two above n (1 for 0, 512 for 256). From 2^31 up there is none in
// 32 bits: the answer is then 0.
uint32_t D3D_NextPow2(uint32_t n);

// The name slot every wrapper (texture, plane, effect, surface) keeps: the old name is freed
// and a heap copy of text stored; E_OUTOFMEMORY when there is no copy (so null clears it).
HRESULT D3D_ReplaceName(char** slot, const char* text);
// Copies name into buffer when both exist; returns name.
const char* D3D_CopyName(const char* name, char* buffer);
// The file part of a CP932 path: what follows the last '\\', '/' or ':' that is not the
// trail byte of a double-byte character.
const char* D3D_FileNamePart(const char* path);

enum : uint32_t {
  DDSCAPS_TEXTURE = 0x1000,
  DDSCAPS_VIDEOMEMORY = 0x4000,
  DDSCAPS_LOCALVIDMEM = 0x10000000,
  DDSCAPS_NONLOCALVIDMEM = 0x20000000,
};
HRESULT D3D_GetAvailableVideoMemory(uint32_t caps, uint32_t* total, uint32_t* free);
void D3D_LogVideoMemory(uint32_t caps, const char* label);
void D3D_DumpResources(uint32_t sections);
