/*
 * Gathers helpers for device state, names, picture files and resource reports. The guards change
 * one device setting for their own lifetime, while the savers can be set and restored repeatedly
 * and hold references to the buffers or textures they displace; both look the device up at each
 * use. D3D_ReplaceName and D3D_CopyName serve the name fields of textures and surfaces.
 * D3DPictureFileRead shares a locked map between reads, so that an unchanged file refused before
 * is read quietly. D3D_DumpResources walks the global object lists under g_D3DLock and logs a
 * table for each section asked for.
 */
#include "framework/d3d/D3DUtil.h"

#include <map>
#include <mutex>

#include "framework/base/FilePath.h"
#include "framework/base/Log.h"
#include "framework/base/SysInfo.h"
#include "framework/d3d/D3DApplication.h"
#include "framework/d3d/D3DEffect.h"
#include "framework/d3d/D3DObject.h"
#include "framework/d3d/D3DPlane.h"
#include "framework/d3d/D3DSurface.h"
#include "framework/d3d/D3DTexture.h"
#include "platform/gfx/GfxBackend.h"
#include "platform/text/Cp932.h"

// Looked up afresh each time instead of being stored, so a guard or saver that outlives the
// application's device does nothing to it.
static IDirect3DDevice9* Device() { return g_pD3DApp ? g_pD3DApp->pDevice : nullptr; }

// Guards on the same state must end in reverse order, as nested scopes do. With the state at 1, an
// outer guard setting 2 and an inner one setting 3, the inner puts back 2 and the outer 1.
D3DRenderStateGuard::D3DRenderStateGuard(D3DRENDERSTATETYPE state, uint32_t value) : stateType(state) {
  if (IDirect3DDevice9* d = Device()) {
    DWORD old = 0;
    d->GetRenderState(state, &old);
    oldValue = old;
    d->SetRenderState(state, value);
  }
}
D3DRenderStateGuard::~D3DRenderStateGuard() {
  if (IDirect3DDevice9* d = Device()) d->SetRenderState(stateType, oldValue);
}

// Stage and type together name the setting, so both are kept for the destructor.
D3DTextureStageStateGuard::D3DTextureStageStateGuard(uint32_t s, D3DTEXTURESTAGESTATETYPE type, uint32_t value)
    : stage(s), stateType(type) {
  if (IDirect3DDevice9* d = Device()) {
    DWORD old = 0;
    d->GetTextureStageState(s, type, &old);
    oldValue = old;
    d->SetTextureStageState(s, type, value);
  }
}
D3DTextureStageStateGuard::~D3DTextureStageStateGuard() {
  if (IDirect3DDevice9* d = Device()) d->SetTextureStageState(stage, stateType, oldValue);
}

D3DSamplerStateGuard::D3DSamplerStateGuard(uint32_t s, D3DSAMPLERSTATETYPE type, uint32_t value)
    : stage(s), stateType(type) {
  if (IDirect3DDevice9* d = Device()) {
    DWORD old = 0;
    d->GetSamplerState(s, type, &old);
    oldValue = old;
    d->SetSamplerState(s, type, value);
  }
}
D3DSamplerStateGuard::~D3DSamplerStateGuard() {
  if (IDirect3DDevice9* d = Device()) d->SetSamplerState(stage, stateType, oldValue);
}

// ---- savers ----

CRenderStateSaver::~CRenderStateSaver() { Restore(); }
HRESULT CRenderStateSaver::Set(D3DRENDERSTATETYPE state, DWORD value) {
  // Putting the earlier value back first means the original is what gets saved. With the state at
  // 1, Set to 2 and then to 3 restores 1, saves 1 and sets 3, so the final Restore still gives 1.
  Restore();
  IDirect3DDevice9* d = Device();
  if (!d || FAILED(d->GetRenderState(state, &m_saved))) return D3DERR_INVALIDCALL;
  // Recorded only once the old value has been read, so a failed read leaves the saver empty and
  // its destructor has nothing to put back.
  m_state = state;
  return d->SetRenderState(state, value);
}
HRESULT CRenderStateSaver::Restore() {
  if (IsEmpty()) return D3DERR_INVALIDCALL;
  const DWORD state = m_state;
  // Emptied before the device is touched, so the value is put back at most once, even if the
  // device is gone or refuses it.
  m_state = kEmpty;
  IDirect3DDevice9* d = Device();
  return d ? d->SetRenderState(state, m_saved) : D3DERR_INVALIDCALL;
}

CTextureStageStateSaver::~CTextureStageStateSaver() { Restore(); }
HRESULT CTextureStageStateSaver::Set(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) {
  Restore();
  IDirect3DDevice9* d = Device();
  if (!d || FAILED(d->GetTextureStageState(stage, type, &m_saved))) return D3DERR_INVALIDCALL;
  m_stage = stage;
  m_type = type;
  return d->SetTextureStageState(stage, type, value);
}
HRESULT CTextureStageStateSaver::Restore() {
  if (IsEmpty()) return D3DERR_INVALIDCALL;
  // m_type serves both as part of the setting and as the empty mark, so it is copied before being
  // cleared; m_stage can stay as it is.
  const DWORD type = m_type;
  m_type = kEmpty;
  IDirect3DDevice9* d = Device();
  return d ? d->SetTextureStageState(m_stage, type, m_saved) : D3DERR_INVALIDCALL;
}

CSamplerStateSaver::~CSamplerStateSaver() { Restore(); }
HRESULT CSamplerStateSaver::Set(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) {
  // The same order as in the other savers: a second Set must not save the first one's temporary
  // value.
  Restore();
  IDirect3DDevice9* d = Device();
  if (!d || FAILED(d->GetSamplerState(sampler, type, &m_saved))) return D3DERR_INVALIDCALL;
  m_sampler = sampler;
  m_type = type;
  return d->SetSamplerState(sampler, type, value);
}
HRESULT CSamplerStateSaver::Restore() {
  if (IsEmpty()) return D3DERR_INVALIDCALL;
  const DWORD type = m_type;
  m_type = kEmpty;
  IDirect3DDevice9* d = Device();
  return d ? d->SetSamplerState(m_sampler, type, m_saved) : D3DERR_INVALIDCALL;
}

CStreamSourceSaver::~CStreamSourceSaver() { Restore(); }
HRESULT CStreamSourceSaver::Set(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) {
  Restore();
  IDirect3DDevice9* d = Device();
  if (!d || FAILED(d->GetStreamSource(stream, &m_buffer, &m_offset, &m_stride))) {
    // Nothing was obtained, and a null pointer keeps a later Restore from releasing a buffer this
    // object does not hold.
    m_buffer = nullptr;
    return D3DERR_INVALIDCALL;
  }
  m_stream = stream;
  return d->SetStreamSource(stream, buffer, offset, stride);
}
HRESULT CStreamSourceSaver::Restore() {
  if (IsEmpty()) return D3DERR_INVALIDCALL;
  const UINT stream = m_stream;
  m_stream = kEmpty;
  IDirect3DDevice9* d = Device();
  // The device takes its own reference to the buffer here, so the saver's must be dropped only
  // afterwards.
  HRESULT hr = d ? d->SetStreamSource(stream, m_buffer, m_offset, m_stride) : D3DERR_INVALIDCALL;
  // GetStreamSource added this reference. A null buffer is a valid saved value and means that none
  // was bound.
  if (m_buffer) m_buffer->Release();
  m_buffer = nullptr;
  return hr;
}

CIndicesSaver::~CIndicesSaver() { Restore(); }
HRESULT CIndicesSaver::Set(IDirect3DIndexBuffer9* buffer) {
  Restore();
  IDirect3DDevice9* d = Device();
  if (!d || FAILED(d->GetIndices(&m_buffer))) {
    m_buffer = nullptr;
    return D3DERR_INVALIDCALL;
  }
  // A separate flag is needed because a null m_buffer may simply mean that no index buffer was
  // bound before.
  m_saved = true;
  return d->SetIndices(buffer);
}
HRESULT CIndicesSaver::Restore() {
  if (IsEmpty()) return D3DERR_INVALIDCALL;
  m_saved = false;
  IDirect3DDevice9* d = Device();
  HRESULT hr = d ? d->SetIndices(m_buffer) : D3DERR_INVALIDCALL;
  // Released even when there is no device to give the buffer back to; otherwise the reference from
  // GetIndices would leak.
  if (m_buffer) m_buffer->Release();
  m_buffer = nullptr;
  return hr;
}

CTextureSaver::~CTextureSaver() { Restore(); }
HRESULT CTextureSaver::Set(DWORD stage, IDirect3DBaseTexture9* texture) {
  Restore();
  IDirect3DDevice9* d = Device();
  // GetTexture adds a reference to the texture it returns, which keeps the displaced texture alive
  // until Restore gives it back.
  if (!d || FAILED(d->GetTexture(stage, &m_texture))) {
    m_texture = nullptr;
    return D3DERR_INVALIDCALL;
  }
  m_stage = stage;
  return d->SetTexture(stage, texture);
}
HRESULT CTextureSaver::Restore() {
  if (IsEmpty()) return D3DERR_INVALIDCALL;
  const DWORD stage = m_stage;
  m_stage = kEmpty;
  IDirect3DDevice9* d = Device();
  HRESULT hr = d ? d->SetTexture(stage, m_texture) : D3DERR_INVALIDCALL;
  if (m_texture) m_texture->Release();
  m_texture = nullptr;
  return hr;
}

namespace {
// bits is the size of one pixel, or 0 in rows such as the DXT formats, where the table gives no
// such figure.
struct FormatRow {
  D3DFORMAT format;
  const char* name;
  uint32_t bits;
};
const FormatRow kFormats[] = {
    {D3DFMT_R8G8B8, "R8G8B8", 24},
    {D3DFMT_A8R8G8B8, "A8R8G8B8", 32},
    {D3DFMT_X8R8G8B8, "X8R8G8B8", 32},
    {D3DFMT_R5G6B5, "R5G6B5", 16},
    {D3DFMT_X1R5G5B5, "X1R5G5B5", 16},
    {D3DFMT_A1R5G5B5, "A1R5G5B5", 16},
    {D3DFMT_A4R4G4B4, "A4R4G4B4", 16},
    {D3DFMT_R3G3B2, "R3G3B2", 8},
    {D3DFMT_A8, "A8", 8},
    {D3DFMT_A8R3G3B2, "A8R3G3B2", 16},
    {D3DFMT_X4R4G4B4, "X4R4G4B4", 16},
    {D3DFMT_A2B10G10R10, "A2B10G10R10", 32},
    {D3DFMT_A8B8G8R8, "A8B8G8R8", 32},
    {D3DFMT_X8B8G8R8, "X8B8G8R8", 32},
    {D3DFMT_G16R16, "G16R16", 32},
    {D3DFMT_A2R10G10B10, "A2R10G10B10", 32},
    {D3DFMT_A16B16G16R16, "A16B16G16R16", 64},
    {D3DFMT_A8P8, "A8P8", 16},
    {D3DFMT_P8, "P8", 8},
    {D3DFMT_L8, "L8", 8},
    {D3DFMT_A8L8, "A8L8", 16},
    {D3DFMT_A4L4, "A4L4", 8},
    {D3DFMT_V8U8, "V8U8", 16},
    {D3DFMT_L6V5U5, "L6V5U5", 16},
    {D3DFMT_X8L8V8U8, "X8L8V8U8", 32},
    {D3DFMT_Q8W8V8U8, "Q8W8V8U8", 32},
    {D3DFMT_V16U16, "V16U16", 32},
    {D3DFMT_A2W10V10U10, "A2W10V10U10", 32},
    {D3DFMT_D16_LOCKABLE, "D16_LOCKABLE", 16},
    {D3DFMT_D32, "D32", 32},
    {D3DFMT_D15S1, "D15S1", 16},
    {D3DFMT_D24S8, "D24S8", 32},
    {D3DFMT_D24X8, "D24X8", 32},
    {D3DFMT_D24X4S4, "D24X4S4", 32},
    {D3DFMT_D16, "D16", 16},
    {D3DFMT_L16, "L16", 16},
    {D3DFMT_D32F_LOCKABLE, "D32F_LOCKABLE", 32},
    {D3DFMT_D24FS8, "D24FS8", 32},
    {D3DFMT_VERTEXDATA, "VERTEXDATA", 0},
    {D3DFMT_INDEX16, "INDEX16", 16},
    {D3DFMT_INDEX32, "INDEX32", 32},
    {D3DFMT_Q16W16V16U16, "Q16W16V16U16", 64},
    {D3DFMT_R16F, "R16F", 16},
    {D3DFMT_G16R16F, "G16R16F", 32},
    {D3DFMT_A16B16G16R16F, "A16B16G16R16F", 64},
    {D3DFMT_R32F, "R32F", 32},
    {D3DFMT_G32R32F, "G32R32F", 64},
    {D3DFMT_A32B32G32R32F, "A32B32G32R32F", 128},
    {D3DFMT_CxV8U8, "CxV8U8", 16},
    {D3DFMT_UYVY, "UYVY", 0},
    {D3DFMT_R8G8_B8G8, "R8G8_B8G8", 32},
    {D3DFMT_YUY2, "YUY2", 0},
    {D3DFMT_G8R8_G8B8, "G8R8_G8B8", 32},
    {D3DFMT_DXT1, "DXT1", 0},
    {D3DFMT_DXT2, "DXT2", 0},
    {D3DFMT_DXT3, "DXT3", 0},
    {D3DFMT_DXT4, "DXT4", 0},
    {D3DFMT_DXT5, "DXT5", 0},
    {D3DFMT_MULTI2_ARGB8, "MULTI2_ARGB8", 0},
};
}  // namespace

// The strings are literals and must not be freed. An unlisted format gives "Unknown" and 0 bits,
// but 0 alone does not mean unlisted, as DXT1 also gives 0.
const char* D3D_GetFormatName(D3DFORMAT format, uint32_t* bits) {
  for (const FormatRow& r : kFormats)
    if (r.format == format) {
      if (bits) *bits = r.bits;
      return r.name;
    }
  if (bits) *bits = 0;
  return "Unknown";
}

const char* D3D_GetPoolName(D3DPOOL pool) {
  switch (pool) {
    case D3DPOOL_DEFAULT:
      return "DEFAULT";
    case D3DPOOL_MANAGED:
      return "MANAGED";
    case D3DPOOL_SYSTEMMEM:
      return "SYSTEM";
    case D3DPOOL_SCRATCH:
      return "SCRATCH";
    default:
      return "Unknown";
  }
}

uint32_t D3D_NextPow2(uint32_t n) {
  // Doubling from 1 would never pass n at 2^31 and above; stop at the top bit instead.
  if (n >= 0x80000000u) return 0;
  // The result is strictly greater than n: 100 gives 128, 256 gives 512 and 0 gives 1. The check
  // above leaves n below 2^31, so p can reach 2^31 at most and does not overflow.
  uint32_t p = 1;
  while (p <= n) p <<= 1;
  return p;
}

HRESULT D3D_ReplaceName(char** slot, const char* text) {
  // The old string is freed before the new one is copied, so text must not point into it.
  D3D_StrFree(*slot);
  *slot = D3D_StrDup(text);
  return *slot ? S_OK : E_OUTOFMEMORY;
}

const char* D3D_CopyName(const char* name, char* buffer) {
  // The buffer needs room for the whole name and its terminator. The return value is the stored
  // name, not the buffer, and is good only until the name is replaced or its owner destroyed.
  if (name && buffer) std::strcpy(buffer, name);
  return name;
}

namespace {
// The files whose refusal was told, as they were then.
std::mutex g_refusedLock;
// Keyed by the path as it was spelled, with the size and write time seen at the refusal; reached
// only with g_refusedLock held.
std::map<std::string, D3DPictureFileRead::Identity> g_refused;
}  // namespace

D3DPictureFileRead::D3DPictureFileRead(const char* path) : path_(path ? path : "") {
  FileInfo info;
  uint32_t fromPack = 0;
  // If the file is not found, identity_ keeps its default value.
  if (path && FindFile(path, &info, &fromPack) != 0)
    identity_ = Identity{true, info.size, info.lastWriteTime};
  // Without a path there is nothing to remember a refusal by, so the map is left alone here and in
  // the destructor.
  if (path_.empty()) {
    source_.emplace(path, false);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(g_refusedLock);
    const auto it = g_refused.find(path_);
    // Quiet only if the same file was refused before and has not changed. A file refused at 1000
    // bytes and replaced by one of 1200 has another identity, so its refusal is told again.
    quiet_ = it != g_refused.end() && it->second == identity_;
  }
  // Built last because it takes quiet_, which the search in the map has only now settled.
  source_.emplace(path, quiet_);
}

D3DPictureFileRead::~D3DPictureFileRead() {
  if (path_.empty()) return;
  std::lock_guard<std::mutex> lock(g_refusedLock);
  // A read that loaded wipes the old refusal. One that ends without loaded_ set counts as refused
  // and is stored with the identity taken at the start.
  if (loaded_) g_refused.erase(path_);
  else g_refused[path_] = identity_;
}

void ResetPictureRefusalsForTest() {
  std::lock_guard<std::mutex> lock(g_refusedLock);
  // With the map empty, the next refusal of any path is told again.
  g_refused.clear();
}

const char* D3D_FileNamePart(const char* path) {
  const char* name = path;
  for (const char* p = path; *p; ++p) {
    // In code page 932 the second byte of a character can be 0x5C, the same value as a backslash.
    // Both bytes are stepped over together, or the name would be cut in the middle of a character.
    if (text::IsLeadByte(static_cast<unsigned char>(*p))) {
      // The test keeps a string that ends in a lone lead byte from carrying p past the terminator.
      if (p[1]) ++p;  // a trail byte is never a separator
      continue;
    }
    // Each separator moves the start on, so "C:/img/a.png" ends at "a.png". A path ending in a
    // separator gives an empty string, and the result points into path itself.
    if (*p == '\\' || *p == '/' || *p == ':') name = p + 1;
  }
  return name;
}

HRESULT D3D_GetAvailableVideoMemory(uint32_t caps, uint32_t* total, uint32_t* free) {
  // Cleared before the query, so a caller that ignores the result reads zeros after a failure, as
  // D3D_LogVideoMemory does.
  if (total) *total = 0;
  if (free) *free = 0;
  uint64_t t = 0, f = 0;
  HRESULT hr = gfx::QueryVideoMemory(caps, &t, &f);
  if (FAILED(hr)) return D3D_LogError("", hr);
  // The report's fields are 32 bits wide, as DirectDraw's were.
  if (total) *total = (uint32_t)std::min<uint64_t>(t, 0xFFFFFFFFu);
  // Capped rather than cut off: 6 GiB is reported as 4294967295 bytes, where a plain cast would
  // leave 2 GiB.
  if (free) *free = (uint32_t)std::min<uint64_t>(f, 0xFFFFFFFFu);
  return hr;
}

void D3D_LogVideoMemory(uint32_t caps, const char* label) {
  uint32_t total = 0, free = 0;
  D3D_GetAvailableVideoMemory(caps, &total, &free);
  std::string t = FormatByteSize(total), f = FormatByteSize(free);
  LogPrintf("%-24s: %s(free: %s)", label, t.c_str(), f.c_str());
}

// Object addresses only identify rows of one dump; the low 32 bits are enough.
static unsigned Addr(const void* p) { return (unsigned)((uintptr_t)p & 0xFFFFFFFFu); }

// Shared by the surface, texture and plane tables, so its columns must be kept in line with the
// widths in their LogPrintf formats.
static const char kHeader[] = "Ptr        Ref          Size   Pool          Format              Name";
static const char kDashes[] =
    "-------------------------------------------------------------------------------------------";

// Each bit of sections picks a table: 0x1 memory, 0x4 textures, 0x8 planes, 0x80 effects, 0x100
// surfaces. For example, 0x104 logs surfaces and textures.
void D3D_DumpResources(uint32_t sections) {
  // Held for the whole dump. Texture and surface destructors take the same lock before they
  // unlink, so those entries stay valid during the walk.
  CCritSecLock lock(g_D3DLock);
  if ((sections & 0x1) && Device()) {
    std::string mem = FormatByteSize(Device()->GetAvailableTextureMem());
    LogPrintf("\r\n%-24s: %s", "AvailableTextureMem", mem.c_str());
    D3D_LogVideoMemory(DDSCAPS_VIDEOMEMORY, "Video Memory");
    D3D_LogVideoMemory(DDSCAPS_LOCALVIDMEM, "Local Video Memory");
    D3D_LogVideoMemory(DDSCAPS_NONLOCALVIDMEM, "Non-Local Video Memory");
    D3D_LogVideoMemory(DDSCAPS_TEXTURE, "Texture Memory");
  }
  if (sections & 0x80) {
    LogPrintf("\r\nEffect Count: %d", (int)g_EffectList.size());
    if (!g_EffectList.empty()) {
      LogPrintf("Ptr        Ref   Param  Tech   Func   Creator                    Name");
      LogPrintf("%s", kDashes);
      for (D3DEffect* e : g_EffectList) {
        D3DXEFFECT_DESC d{nullptr, 0, 0, 0};
        // An effect object without a device effect keeps the zeros above and is listed with "null"
        // as its creator.
        if (e->pEffect) e->pEffect->GetDesc(&d);
        LogPrintf("%08x   %3d   %4d   %4d   %4d   %-25s  %s", Addr(e), (int)e->refCount, (int)d.Parameters,
                  (int)d.Techniques, (int)d.Functions, d.Creator ? d.Creator : "null", e->name ? e->name : "(no name)");
      }
    }
  }
  if (sections & 0x100) {
    LogPrintf("\r\nSurface Count: %d", (int)g_SurfaceList.size());
    if (!g_SurfaceList.empty()) {
      LogPrintf("%s", kHeader);
      LogPrintf("%s", kDashes);
      for (D3DSurface* s : g_SurfaceList) {
        D3DSURFACE_DESC d{};
        // A surface whose device object is gone shows 0 x 0, although its stored desc still
        // remembers the size for Restore.
        if (s->pSurface) d = s->desc;
        LogPrintf("%08x   %3d   %4d x %4d   %-11s   %-18s  %s", Addr(s), (int)s->refCount, (int)d.Width, (int)d.Height,
                  D3D_GetPoolName(d.Pool), D3D_GetFormatName(d.Format, nullptr), s->name ? s->name : "(no name)");
      }
    }
  }
  if (sections & 0x4) {
    LogPrintf("\r\nTexture Count: %d", (int)g_TextureList.size());
    if (!g_TextureList.empty()) {
      LogPrintf("%s", kHeader);
      LogPrintf("%s", kDashes);
      for (D3DTexture* t : g_TextureList) {
        D3DSURFACE_DESC d{};
        // Only the format comes from the device texture; size and pool are the stored fields. A
        // texture awaiting Restore therefore still shows its size, with the format "Unknown".
        if (t->pTexture) t->pTexture->GetLevelDesc(0, &d);
        LogPrintf("%08x   %3d   %4d x %4d   %-11s   %-18s  %s", Addr(t), (int)t->refCount, (int)t->texWidth,
                  (int)t->texHeight, D3D_GetPoolName(t->pool), D3D_GetFormatName(d.Format, nullptr),
                  t->name ? t->name : "(no name)");
      }
    }
  }
  if (sections & 0x8) {
    LogPrintf("\r\nPlane Count: %d", (int)g_PlaneList.size());
    if (!g_PlaneList.empty()) {
      LogPrintf("%s", kHeader);
      LogPrintf("%s", kDashes);
      for (D3DPlane* p : g_PlaneList) {
        const char* n = p->name ? p->name->c_str() : "(no name)";
        // A plane is listed by what it holds: a surface first, else a vertex buffer, else nothing.
        // The vertex buffer row gives a vertex count in place of a size and the address of the
        // plane's texture in place of a format.
        if (p->pSurface) {
          D3DSURFACE_DESC d{};
          p->pSurface->GetDesc(&d);
          LogPrintf("%08x   %3d   %4d x %4d   %-11s   %-18s  %s", Addr(p), (int)p->refCount, (int)p->width, (int)p->height,
                    D3D_GetPoolName(p->pool), D3D_GetFormatName(d.Format, nullptr), n);
        } else if (p->pVB) {
          D3DVERTEXBUFFER_DESC d{};
          p->pVB->GetDesc(&d);
          LogPrintf("%08x   %3d   %7d FVF   %-11s   ->%08x          %s", Addr(p), (int)p->refCount, (int)p->vertexCount,
                    D3D_GetPoolName(d.Pool), Addr(p->texture), n);
        } else {
          LogPrintf("%08x   %3d   Empty plane.                                    %s", Addr(p), (int)p->refCount, n);
        }
      }
    }
  }
  // Receives the whole mask, so it picks out its own sections.
  D3D_DumpMeshesAndObjects(sections);
}

// Stage 0 multiplies texture by vertex colour, for colour and alpha alike: 0.5 times 0.5 gives
// 0.25, and opaque white leaves the texture unchanged. The settings stay on the device until
// something else changes them, and dev must not be null.
void D3D_SetModulateStage(IDirect3DDevice9* dev) {
  dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  dev->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  dev->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
}
