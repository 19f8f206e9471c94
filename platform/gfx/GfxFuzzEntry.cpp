#include "platform/gfx/GfxFuzzEntry.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/gfx/D3DX.h"
#include "platform/gfx/GfxBackend.h"
#include "platform/gfx/GfxInternal.h"

namespace {
int g_logLines = 0;
}

int GfxFuzzImage(const uint8_t* data, size_t size) {
  if (size > UINT_MAX) return 0;
  const UINT n = static_cast<UINT>(size);
  // Problem lines are counted instead of written: no file floods the log.
  g_logLines = 0;
  const gfx::LogFunction before = gfx::SetLogFunction(+[](const char*) { ++g_logLines; });
  struct Restore {
    gfx::LogFunction fn;
    ~Restore() { gfx::SetLogFunction(fn); }
  } restore{before};

  gfx::DecodedImage head;
  const bool known = gfx::DecodeImage(data, n, &head, true);
  // The info pass logs nothing for a picture it accepts: what is cut at the edge shows when
  // the pixels are decoded.
  if (known && g_logLines != 0) std::abort();
  D3DXIMAGE_INFO info{};
  const HRESULT hr = D3DXGetImageInfoFromFileInMemory(data, n, &info);
  if (SUCCEEDED(hr) != known) std::abort();
  if (known && (info.Width != head.width || info.Height != head.height || info.Format != head.format ||
                info.ImageFileFormat != head.fileFormat))
    std::abort();

  g_logLines = 0;
  gfx::DecodedImage full;
  const bool decoded = gfx::DecodeImage(data, n, &full, false);
  // At most one line for each kind of fault in a palettised BMP (cut at the edge, colours
  // past the palette, or a refusal), never one a pixel.
  if (g_logLines > 2) std::abort();
  // A BMP's or TGA's info pass reads everything its decoder checks: what it accepts decodes,
  // so that a texture is never made of a picture said to be fine and then refused. (PNG and
  // JPEG keep the damage of their compressed data for the decoder alone.)
  if (known && (head.fileFormat == D3DXIFF_BMP || head.fileFormat == D3DXIFF_TGA) && !decoded) std::abort();
  if (!decoded) return 0;
  // Whatever decodes has a header that the info pass reads the same way.
  if (!known || full.width != head.width || full.height != head.height || full.format != head.format ||
      full.fileFormat != head.fileFormat)
    std::abort();
  if (full.width == 0 || full.height == 0 || full.argb.size() != size_t(full.width) * full.height) std::abort();
  return 1;
}

int GfxFuzzEffect(const uint8_t* data, size_t size) {
  if (size > UINT_MAX) return 0;
  // The backend is chosen when the Direct3D object is made; the caller's choice is kept.
  const gfx::Backend before = gfx::GetBackend();
  gfx::SetBackend(gfx::Backend::Recording);
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  gfx::SetBackend(before);
  if (!d3d) return 0;
  D3DPRESENT_PARAMETERS p{};
  p.BackBufferWidth = 8;
  p.BackBufferHeight = 8;
  p.BackBufferFormat = D3DFMT_X8R8G8B8;
  p.BackBufferCount = 1;
  p.SwapEffect = D3DSWAPEFFECT_DISCARD;
  p.Windowed = TRUE;
  IDirect3DDevice9* dev = nullptr;
  if (FAILED(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &p, &dev))) {
    d3d->Release();
    return 0;
  }

  int result = 0;
  ID3DXEffect* fx = nullptr;
  ID3DXBuffer* errors = nullptr;
  const HRESULT hr =
      D3DXCreateEffect(dev, data, static_cast<UINT>(size), nullptr, nullptr, 0, nullptr, &fx, &errors);
  if (SUCCEEDED(hr)) {
    if (!fx || errors) std::abort();
    D3DXEFFECT_DESC desc{};
    if (FAILED(fx->GetDesc(&desc)) || desc.Techniques == 0) std::abort();
    for (UINT t = 0; t < desc.Techniques; ++t) {
      D3DXHANDLE h = fx->GetTechnique(t);
      if (!h || FAILED(fx->SetTechnique(h)) || fx->GetTechniqueByName(h) == nullptr) std::abort();
      UINT passes = 0;
      if (FAILED(fx->Begin(&passes, 0))) std::abort();
      for (UINT i = 0; i < passes; ++i) {
        if (FAILED(fx->BeginPass(i))) std::abort();
        fx->CommitChanges();
        fx->EndPass();
      }
      if (SUCCEEDED(fx->BeginPass(passes))) std::abort();
      fx->End();
    }
    if (fx->GetTechnique(desc.Techniques) != nullptr) std::abort();
    fx->Release();
    result = 1;
  } else {
    // A refusal explains itself in a terminated, non-empty text.
    if (fx || !errors) std::abort();
    const char* text = static_cast<const char*>(errors->GetBufferPointer());
    const DWORD bytes = errors->GetBufferSize();
    if (!text || bytes < 2 || text[bytes - 1] != '\0' || std::strlen(text) != bytes - 1) std::abort();
    errors->Release();
  }
  dev->Release();
  d3d->Release();
  gfx::RecordedCalls().clear();
  return result;
}
