// Small services of the Direct3D framework: state guards, format and pool names, the
// power-of-two size, video memory and the resource dump.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "platform/gfx/D3DX.h"
#include "platform/gfx/GfxBackend.h"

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

// Savers: like the guards, but set explicitly and restorable early. Each holds at most one
// saved setting; Set reads the current value (a failed read leaves the saver empty and the
// device untouched, D3DERR_INVALIDCALL), Restore and the destructor put it back once. A second
// Set on a saver that still holds a setting restores that one first, so the value from before
// the first Set is never lost. The pointer savers hold the reference the device's Get added.
class CRenderStateSaver {
 public:
  CRenderStateSaver() = default;
  ~CRenderStateSaver();
  CRenderStateSaver(const CRenderStateSaver&) = delete;
  CRenderStateSaver& operator=(const CRenderStateSaver&) = delete;
  HRESULT Set(D3DRENDERSTATETYPE state, DWORD value);
  HRESULT Restore();
  bool IsEmpty() const { return m_state == kEmpty; }

 private:
  static constexpr DWORD kEmpty = 0x7fffffff;
  DWORD m_state = kEmpty;
  DWORD m_saved = 0;
};

class CTextureStageStateSaver {
 public:
  CTextureStageStateSaver() = default;
  ~CTextureStageStateSaver();
  CTextureStageStateSaver(const CTextureStageStateSaver&) = delete;
  CTextureStageStateSaver& operator=(const CTextureStageStateSaver&) = delete;
  HRESULT Set(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value);
  HRESULT Restore();
  bool IsEmpty() const { return m_type == kEmpty; }

 private:
  static constexpr DWORD kEmpty = 0x7fffffff;
  DWORD m_stage = 0;
  DWORD m_type = kEmpty;
  DWORD m_saved = 0;
};

class CSamplerStateSaver {
 public:
  CSamplerStateSaver() = default;
  ~CSamplerStateSaver();
  CSamplerStateSaver(const CSamplerStateSaver&) = delete;
  CSamplerStateSaver& operator=(const CSamplerStateSaver&) = delete;
  HRESULT Set(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value);
  HRESULT Restore();
  bool IsEmpty() const { return m_type == kEmpty; }

 private:
  static constexpr DWORD kEmpty = 0x7fffffff;
  DWORD m_sampler = 0;
  DWORD m_type = kEmpty;
  DWORD m_saved = 0;
};

class CStreamSourceSaver {
 public:
  CStreamSourceSaver() = default;
  ~CStreamSourceSaver();
  CStreamSourceSaver(const CStreamSourceSaver&) = delete;
  CStreamSourceSaver& operator=(const CStreamSourceSaver&) = delete;
  HRESULT Set(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride);
  HRESULT Restore();
  bool IsEmpty() const { return m_stream == kEmpty; }

 private:
  static constexpr UINT kEmpty = 0xFFFFFFFFu;
  UINT m_stream = kEmpty;
  IDirect3DVertexBuffer9* m_buffer = nullptr;
  UINT m_offset = 0;
  UINT m_stride = 0;
};

class CIndicesSaver {
 public:
  CIndicesSaver() = default;
  ~CIndicesSaver();
  CIndicesSaver(const CIndicesSaver&) = delete;
  CIndicesSaver& operator=(const CIndicesSaver&) = delete;
  HRESULT Set(IDirect3DIndexBuffer9* buffer);
  HRESULT Restore();
  bool IsEmpty() const { return !m_saved; }

 private:
  bool m_saved = false;
  IDirect3DIndexBuffer9* m_buffer = nullptr;
};

class CTextureSaver {
 public:
  CTextureSaver() = default;
  ~CTextureSaver();
  CTextureSaver(const CTextureSaver&) = delete;
  CTextureSaver& operator=(const CTextureSaver&) = delete;
  HRESULT Set(DWORD stage, IDirect3DBaseTexture9* texture);
  HRESULT Restore();
  bool IsEmpty() const { return m_stage == kEmpty; }

 private:
  static constexpr DWORD kEmpty = 0xFFFFFFFFu;
  DWORD m_stage = kEmpty;
  IDirect3DBaseTexture9* m_texture = nullptr;
};

// Stage 0 colour and alpha = texture x diffuse: how every 2D picture of the game is drawn.
void D3D_SetModulateStage(IDirect3DDevice9* dev);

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

// One read of a picture file: while it lives, the picture layer's lines name the file. A file
// whose refusal was told and that has not changed since (same size and time) is read again
// quietly, the picture layer's lines and the caller's own (Quiet) alike: a picture the game
// retries every frame, as it does the cursor, tells its refusal once, and again once changed.
class D3DPictureFileRead {
 public:
  explicit D3DPictureFileRead(const char* path);
  ~D3DPictureFileRead();
  D3DPictureFileRead(const D3DPictureFileRead&) = delete;
  D3DPictureFileRead& operator=(const D3DPictureFileRead&) = delete;
  bool Quiet() const { return quiet_; }
  // The outcome, before the read ends; a read that is not told either way counts as refused.
  void Loaded() { loaded_ = true; }

  // What tells a changed file: whether it is there, its size and its time of writing.
  struct Identity {
    bool found = false;
    uint64_t size = 0, time = 0;
    bool operator==(const Identity&) const = default;
  };

 private:
  std::string path_;
  Identity identity_;
  bool quiet_ = false, loaded_ = false;
  std::optional<gfx::ImageSourceName> source_;
};
// Forgets every refusal told (tests).
void ResetPictureRefusalsForTest();

enum : uint32_t {
  DDSCAPS_TEXTURE = 0x1000,
  DDSCAPS_VIDEOMEMORY = 0x4000,
  DDSCAPS_LOCALVIDMEM = 0x10000000,
  DDSCAPS_NONLOCALVIDMEM = 0x20000000,
};
HRESULT D3D_GetAvailableVideoMemory(uint32_t caps, uint32_t* total, uint32_t* free);
void D3D_LogVideoMemory(uint32_t caps, const char* label);
void D3D_DumpResources(uint32_t sections);
