// The OpenGL 3.3 core backend. It draws on whatever GL context is current. Images keep rows
// top first, in textures and framebuffers alike, so texture coordinates and window rows need
// no flipping; Present flips once, into the window's bottom-up framebuffer.
//
// The fixed-function pipeline (texture stages, alpha test, fog, lighting) is emulated by GLSL
// generated from the state and cached by a key string; the key is rebuilt only when a state
// that changes it is set.
#include <epoxy/gl.h>

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "platform/gfx/GfxInternal.h"

namespace gfx {

// Set by SetPresentTarget and read by Present and ReadPresentedPixels. These are file-level
// variables, so every backend object draws into the same target. Framebuffer 0 is GL's default,
// the window's own. While a size is 0, Present takes the back buffer's size for it, whereas
// ReadPresentedPixels refuses to read.
static unsigned g_presentFbo = 0;
static int g_presentW = 0, g_presentH = 0;
static PresentRect g_presentPicture;  // empty: the whole target
// The part of the target the last Present wrote, counted with rows from the top like the picture
// rectangle and unlike GL's rows. After a whole copy it is the full target, bars included.
static RECT g_lastPresented{};
RECT LastPresentedRect() { return g_lastPresented; }
void SetPresentTarget(unsigned fbo, int w, int h) { SetPresentTarget(fbo, w, h, PresentRect{}); }
void SetPresentTarget(unsigned fbo, int w, int h, const PresentRect& picture) {
  // The new values are compared with the old ones first, so setting the same target again has no
  // effect beyond storing equal values. PresentTargetChanged runs before the new values are
  // stored.
  if (fbo != g_presentFbo || w != g_presentW || h != g_presentH || picture.x != g_presentPicture.x ||
      picture.y != g_presentPicture.y || picture.width != g_presentPicture.width ||
      picture.height != g_presentPicture.height)
    PresentTargetChanged();
  g_presentFbo = fbo;
  g_presentW = w;
  g_presentH = h;
  g_presentPicture = picture;
}

// The rectangle is in target pixels with rows from the top and must lie inside the target. On
// success the output is resized to width times height with no padding between rows; on failure it
// is left as it was.
bool ReadPresentedPixels(const RECT& r, std::vector<uint32_t>* argb) {
  if (!argb || g_presentW <= 0 || g_presentH <= 0 || !RectInside(r, (UINT)g_presentW, (UINT)g_presentH))
    return false;
  // glGetString gives null when no GL context is current, and this backend uses that as its test
  // for a context before it makes other GL calls.
  if (!glGetString(GL_VERSION)) return false;
  const int w = r.right - r.left, h = r.bottom - r.top;
  std::vector<uint32_t> rows((size_t)w * h);
  // The read framebuffer binding is saved and put back, so a caller can read pixels in the middle
  // of its own GL work.
  GLint before = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &before);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, g_presentFbo);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // GL counts rows from the bottom, so the block starts at height minus bottom. With a target 600
  // high and rows 10 to 30 wanted, GL rows 570 to 589 are read. The first row read is picture row
  // 29, which is why the loop below stores the rows in reverse order.
  glReadPixels(r.left, g_presentH - r.bottom, w, h, GL_BGRA, GL_UNSIGNED_BYTE, rows.data());
  glBindFramebuffer(GL_READ_FRAMEBUFFER, (GLuint)before);
  // GL's rows run bottom up.
  argb->resize(rows.size());
  for (int y = 0; y < h; ++y)
    std::copy_n(rows.begin() + (ptrdiff_t)(h - 1 - y) * w, w, argb->begin() + (ptrdiff_t)y * w);
  return true;
}

namespace {

// Video memory from the GL_NVX_gpu_memory_info or GL_ATI_meminfo extension of the current
// context; the outputs arrive zeroed.
HRESULT GlVideoMemory(uint32_t caps, uint64_t* total, uint64_t* free) {
  if (!glGetString(GL_VERSION)) return D3DERR_NOTAVAILABLE;
  bool nonLocal = caps & 0x20000000u;
  if (epoxy_has_gl_extension("GL_NVX_gpu_memory_info")) {
    GLint dedicated = 0, all = 0, avail = 0;
    glGetIntegerv(0x9047, &dedicated);  // dedicated video memory, KB
    glGetIntegerv(0x9048, &all);        // total available memory, KB
    glGetIntegerv(0x9049, &avail);      // currently available, KB
    // Values are still in KB here. With 4194304 dedicated and 6291456 in all, a non-local query
    // gets the difference, 2097152; a local one gets either the full or the dedicated amount,
    // depending on the caps bit. The max keeps a driver that reports less in all than dedicated
    // from wrapping to a huge unsigned number.
    uint64_t t = nonLocal ? (uint64_t)std::max(0, all - dedicated) : (uint64_t)(caps & 0x1000u ? all : dedicated);
    uint64_t f = nonLocal ? 0 : (uint64_t)avail;
    if (total) *total = t * 1024;
    // Free memory is capped at the total, because the driver's current figure covers a different
    // pool than the total chosen above and could exceed it.
    if (free) *free = std::min(f, t) * 1024;
    return S_OK;
  }
  if (epoxy_has_gl_extension("GL_ATI_meminfo")) {
    GLint kb[4] = {0, 0, 0, 0};
    glGetIntegerv(0x87FC, kb);  // texture free memory: pool, largest block, auxiliary pool, largest
    // This extension reports only free memory, so the same figure serves as total and as free. The
    // query writes four integers, which is why the array must have four entries although two are
    // read.
    uint64_t f = (uint64_t)(nonLocal ? kb[2] : kb[0]);
    if (total) *total = f * 1024;
    if (free) *free = f * 1024;
    return S_OK;
  }
  return D3DERR_NOTAVAILABLE;
}

// Facts of the current GL context for the adapter identifier and the caps; valid is false
// when no context is current.
struct GlFacts {
  bool valid = false;
  int maxTextureSize = 0;
  std::string renderer, version, vendor;
};

// Nothing is cached: each call asks the context that is current at that moment. The strings are
// copied, so the result outlives the context. A missing renderer or vendor becomes an empty string
// instead of a null pointer.
GlFacts QueryGlFacts() {
  GlFacts f;
  const GLubyte* v = glGetString(GL_VERSION);
  if (!v) return f;
  f.valid = true;
  f.version = reinterpret_cast<const char*>(v);
  const GLubyte* r = glGetString(GL_RENDERER);
  const GLubyte* n = glGetString(GL_VENDOR);
  f.renderer = r ? reinterpret_cast<const char*>(r) : "";
  f.vendor = n ? reinterpret_cast<const char*>(n) : "";
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &f.maxTextureSize);
  return f;
}

// How one Direct3D format is stored in GL and how its pixels travel. UploadLevel and Download both
// follow it, so the two directions agree. When raw is false, rows pass through a temporary buffer
// of 32-bit ARGB pixels, converted by ReadRowArgb or WriteRowArgb.
struct GlFormat {
  GLint internal;
  GLenum format, type;
  bool raw;  // bytes go to GL as they are stored
};

// GL_BGRA with unsigned bytes matches the B, G, R, A byte order of a D3DCOLOR in memory, so the
// two 32-bit formats need no conversion. X8R8G8B8 is stored without alpha, so that its unused byte
// can't act as transparency. Formats not listed are converted, and keep an alpha channel only if
// they have one.
GlFormat GlFormatOf(D3DFORMAT f) {
  switch (f) {
    case D3DFMT_A8R8G8B8:
      return {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, true};
    case D3DFMT_X8R8G8B8:
      return {GL_RGB8, GL_BGRA, GL_UNSIGNED_BYTE, true};
    case D3DFMT_R32F:
      return {GL_R32F, GL_RED, GL_FLOAT, true};
    case D3DFMT_G32R32F:
      return {GL_RG32F, GL_RG, GL_FLOAT, true};
    case D3DFMT_A32B32G32R32F:
      return {GL_RGBA32F, GL_RGBA, GL_FLOAT, true};
    case D3DFMT_R16F:
      return {GL_R16F, GL_RED, GL_HALF_FLOAT, true};
    case D3DFMT_G16R16F:
      return {GL_RG16F, GL_RG, GL_HALF_FLOAT, true};
    case D3DFMT_A16B16G16R16F:
      return {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, true};
    default:
      return {GetFormatInfo(f).hasAlpha ? GL_RGBA8 : GL_RGB8, GL_BGRA, GL_UNSIGNED_BYTE, false};
  }
}

// The comparison function of the device's alpha test, or 0 when the test lets everything
// through (off, or ALWAYS); a function Direct3D does not know passes nothing, as NEVER.
static DWORD AlphaTestFunc(const DeviceImpl* d) {
  // SelectProgram and FragmentSource both ask here, so an effect's fragment code and the generated
  // code treat the test alike. As ALWAYS has returned 0 by then, the range check below catches 0
  // and values from 9 up and turns them into NEVER.
  if (!d->rs[D3DRS_ALPHATESTENABLE]) return 0;
  DWORD f = d->rs[D3DRS_ALPHAFUNC];
  if (f == D3DCMP_ALWAYS) return 0;
  return f < D3DCMP_NEVER || f > D3DCMP_ALWAYS ? (DWORD)D3DCMP_NEVER : f;
}

// The alpha test as GLSL: discards the fragment whose alpha (0..1), taken in eight bits, fails
// the comparison with u_alpharef (D3DRS_ALPHAREF).
static std::string AlphaTestCode(DWORD func, const std::string& alpha) {
  // Indexed by the D3DCMP value, 1 for NEVER to 8 for ALWAYS. Example for GREATEREQUAL with
  // reference 128: alpha 0.5 gives int(127.5 + 0.5) = 128 and stays, while alpha 0.498 gives 127
  // and is discarded.
  static const char* cmp[] = {"false", "false", "<", "==", "<=", ">", "!=", ">=", "true"};
  if (func == D3DCMP_NEVER) return "  discard;\n";
  return "  if (!(int(" + alpha + " * 255.0 + 0.5) " + cmp[func] + " u_alpharef)) discard;\n";
}

// Vertex buffers of one vertex size packed into one GL buffer, so that drawing many small
// buffers (every plane has its own) needs no buffer switch and no attribute set-up per draw.
struct Arena {
  GLuint buffer = 0;
  UINT stride = 0;
  UINT capacity = 0;  // vertices
  // Only grows. A slot that is given back goes to freeSlots and doesn't lower this count.
  UINT used = 0;      // vertices handed out from the front
  // A slot is reused only by a buffer with exactly the same vertex count, so slots are never split
  // or merged. A freed slot of 4 vertices waits for the next buffer of 4.
  std::unordered_map<UINT, std::vector<UINT>> freeSlots;  // vertex count -> first vertices
};

// A linked program with its uniform locations and a note of which values it has been given. An id
// of 0 records a program that failed to compile or link; the entry stays in the map, so the
// failure isn't tried again on each draw. A location of -1 means the linker found no use for that
// uniform.
struct Program {
  GLuint id = 0;
  bool pretransformed = false;
  // The device's serial number at the time the uniforms were last sent. Draw sends them again when
  // the two differ, and SelectProgram and Resync set it to 0 to force that.
  uint64_t uniformSeen = 0;
  uint64_t effectParamSeen = 0;
  GLint uVp = -1, uWv = -1, uProj = -1, uTFactor = -1, uAlphaRef = -1, uFogColor = -1, uFog = -1;
  GLint uFogEnable = -1;  // an effect's fragment code: whether the device's fog follows it
  GLint uAmbient = -1, uMatDiffuse = -1, uMatAmbient = -1, uMatEmissive = -1;
  GLint uLightDiffuse = -1, uLightAmbient = -1, uLightPos = -1, uLightDir = -1, uLightAtt = -1;
  std::vector<GLint> effectLocs;  // per parameter of the effect the program belongs to
  // Filled in SelectProgram from the samplers s0 to s7 that are still in use after linking.
  // BindTextures skips the stages whose bit is clear, so their textures aren't even uploaded.
  unsigned stageMask = 0;  // stages whose texture the program samples
  GLint uTextured = -1;    // an effect's d3d_textured
};

// Draws for one device on the current GL context. It keeps copies of what GL was last told
// (program, textures, attachments, vertex layout, state serial) and sends only differences. So a
// method that changes GL state behind those copies must reset the matching one, usually by setting
// stateSeen to 0 or lastBuffer to ~0u; otherwise the next draw trusts a stale value.
class GlBackend final : public DeviceBackend {
 public:
  // Returns false when no context is current, before a GL object has been made; vao then stays 0,
  // which tells Stop that there is nothing of this group to delete.
  bool Start(DeviceImpl* d) override {
    dev = d;
    if (!glGetString(GL_VERSION)) return false;
    // The software rasterisers take and free their binning memory every few draws; glibc
    // would map it fresh or give it back to the kernel each time and fault it in again, which
    // costs more than the drawing. Taking it from the heap, growing the heap in large steps
    // and keeping what was freed stops that churn (the pages stay with the process).
    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    if (renderer && (std::strstr(renderer, "llvmpipe") || std::strstr(renderer, "softpipe"))) {
      mallopt(M_TOP_PAD, 64 << 20);
      mallopt(M_TRIM_THRESHOLD, 256 << 20);
      // Fixing the two values above also fixes the mapping threshold, which would otherwise
      // have risen by itself: blocks below 32 MB come from the heap, not from fresh mappings.
      mallopt(M_MMAP_THRESHOLD, 32 << 20);
    }
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(1, &streamVbo);
    glGenBuffers(1, &streamIbo);
    glGenFramebuffers(1, &drawFbo);
    glGenFramebuffers(1, &readFbo);
    glGenFramebuffers(1, &auxFbo);
    glGenSamplers(D3D_MAX_STAGES, samplers);
    // A sampler object bound to a unit overrides the filter and wrap settings of the texture
    // there, so one texture can be used by two stages with different settings. The bindings stay
    // for the backend's life; BindTextures only changes the parameters.
    for (unsigned i = 0; i < D3D_MAX_STAGES; ++i) glBindSampler(i, samplers[i]);
    return true;
  }

  // The GL context that was current in Start must be current here too, because the names belong to
  // it. A nonzero vao stands for the whole group of objects made in Start, and clearing it keeps a
  // second call from deleting names that GL may have given to someone else.
  void Stop() override {
    for (auto& p : programs) glDeleteProgram(p.second.id);
    programs.clear();
    for (auto& s : vsCache) glDeleteShader(s.second);
    for (auto& s : fsCache) glDeleteShader(s.second);
    for (auto& a : arenas) glDeleteBuffers(1, &a.second.buffer);
    arenas.clear();
    vsCache.clear();
    fsCache.clear();
    if (vao) {
      glDeleteVertexArrays(1, &vao);
      glDeleteBuffers(1, &streamVbo);
      glDeleteBuffers(1, &streamIbo);
      glDeleteFramebuffers(1, &drawFbo);
      glDeleteFramebuffers(1, &readFbo);
      glDeleteFramebuffers(1, &auxFbo);
      glDeleteSamplers(D3D_MAX_STAGES, samplers);
    }
    vao = 0;
  }

  // A flush hands the queued commands to the GPU but doesn't wait for them to finish.
  void Submit() override { glFlush(); }

  // Drops the remembered GL state, so that the next draw sets it afresh. It is for the case where
  // other code has used the same context and left its own program, textures or arrays behind. The
  // objects themselves (textures, programs, buffers) are kept.
  void Resync() override {
    current = nullptr;
    shaderSeen = 0;
    stateSeen = 0;
    effectSeen = ~0u;
    for (auto& p : programs) p.second.uniformSeen = p.second.effectParamSeen = 0;
    // ~0u stands for "unknown". 0 wouldn't do, as it means "no texture is bound": a stage without
    // a texture would then skip its bind and sample whatever the other code left in the unit.
    for (auto& b : bound) b = ~0u;
    for (auto& s : samplerSeen) s = 0;
    for (unsigned i = 0; i < D3D_MAX_STAGES; ++i) glBindSampler(i, samplers[i]);
    fboRt = fboDs = nullptr;
    lastBuffer = ~0u;
    glBindVertexArray(vao);
    // The attribute locations used here are 0 for position, 1 for normal, 2 and 3 for the colours
    // and 4 to 11 for texture coordinates. They are switched off so that GL agrees with
    // enabledArrays being 0.
    for (GLuint i = 0; i < 12; ++i) glDisableVertexAttribArray(i);
    enabledArrays = 0;
  }

  // ---- images ----
  // Once the GPU copy is the picture, a CPU copy would only double it: it is let go and made
  // again from the GPU's when someone reads it (DeviceImpl::RestoreCpu). Only images that can
  // be read back whole lose it, and never while the game holds it locked.
  static void DropCpuCopy(SurfaceImpl* s) {
    // While the image is locked, the game holds a pointer into these bytes, and freeing them would
    // leave it dangling.
    if (s->locked) return;
    Image& img = s->image;
    const FormatInfo& fi = GetFormatInfo(img.format);
    if (!fi.isDepth && (img.format != D3DFMT_A8R8G8B8 && img.format != D3DFMT_X8R8G8B8)) return;
    // Swapping with an empty vector releases the memory; clear() would keep the capacity
    // allocated. The flags set next say that the GPU holds the only good copy.
    std::vector<uint8_t>().swap(img.bytes);
    img.gpuNewer = true;
    img.cpuNewer = false;
  }

  // Sends the CPU copy to the GPU's: all of it when the level is made, else only the part
  // written since the last upload (a glyph drawn into a cache texture, say).
  void UploadLevel(const Image& img, GLenum target, GLint level, bool allocate) {
    GlFormat gf = GlFormatOf(img.format);
    UINT bpp = GetFormatInfo(img.format).bytesPerPixel;
    RECT r{0, 0, (int32_t)img.width, (int32_t)img.height};
    // A format with 0 bytes per pixel has no address for a single pixel, so it goes up whole. If
    // nothing was written since the last upload the rectangle is empty and the next line returns.
    if (!allocate && !img.cpuWrittenAll && bpp) r = img.cpuWritten;
    if (r.right <= r.left || r.bottom <= r.top) return;
    const UINT w = (UINT)(r.right - r.left), h = (UINT)(r.bottom - r.top);
    // Address of the rectangle's first pixel. With a pitch of 1024, 4 bytes per pixel and a
    // rectangle starting at column 10, row 2, that is byte 2 * 1024 + 10 * 4 = 2088.
    const uint8_t* first = img.bytes.data() + (size_t)r.top * img.pitch + (size_t)r.left * bpp;
    const void* data = first;
    std::vector<uint32_t> tmp;
    if (!gf.raw) {
      tmp.resize((size_t)w * h);
      for (UINT y = 0; y < h; ++y)
        ReadRowArgb(img.format, first + (size_t)y * img.pitch, w, tmp.data() + (size_t)y * w);
      data = tmp.data();
      glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    } else {
      // The row length is given in pixels, 1024 / 4 = 256 in the same example. It makes GL step a
      // full image row between the rows of a narrower rectangle, so a partial upload needs no copy
      // first.
      glPixelStorei(GL_UNPACK_ROW_LENGTH, bpp ? (GLint)(img.pitch / bpp) : 0);
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (allocate)
      glTexImage2D(target, level, gf.internal, (GLsizei)img.width, (GLsizei)img.height, 0, gf.format, gf.type, data);
    else glTexSubImage2D(target, level, r.left, r.top, (GLsizei)w, (GLsizei)h, gf.format, gf.type, data);
    // Pixel store settings are global to the context. Leaving the row length set would make the
    // next upload read its rows at the wrong distance.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    CountUpload((uint64_t)w * h);
  }

  // Creates the GL texture on first use, then sends the levels whose CPU copy is newer. It is
  // called before each use of a texture, so the usual case, nothing new, returns before any GL
  // call. Callers must read glTexture after this call, not before, because the name may be made
  // here.
  void EnsureTexture(TextureImpl* t) {
    bool fresh = false;
    if (!t->glTexture) {
      glGenTextures(1, &t->glTexture);
      fresh = true;
    }
    bool any = fresh;
    for (auto& l : t->levels) any = any || l->image.cpuNewer;
    if (!any) return;
    // Unit 15 is set aside for uploads. Binding here leaves the textures of the drawing stages in
    // place, but the active unit has changed, so code that binds a texture afterwards must select
    // its own unit first.
    glActiveTexture(GL_TEXTURE0 + 15);
    glBindTexture(GL_TEXTURE_2D, t->glTexture);
    if (fresh) {
      // Units without a stage sampler (effect textures) use these.
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
      // GL expects a mipmap chain down to 1 x 1 unless told otherwise. A texture with fewer levels
      // would count as incomplete under a mipmap filter and sample as black.
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, (GLint)t->levels.size() - 1);
    }
    for (size_t i = 0; i < t->levels.size(); ++i) {
      Image& img = t->levels[i]->image;
      // A new texture has no storage yet, so each level is allocated even if its CPU copy isn't
      // marked as newer.
      if (fresh || img.cpuNewer) {
        UploadLevel(img, GL_TEXTURE_2D, (GLint)i, fresh);
        img.cpuNewer = false;
      }
      // A texture the game writes keeps its CPU copy.
      if (!t->written && !(t->usage & D3DUSAGE_DYNAMIC) && t->pool != D3DPOOL_SYSTEMMEM &&
          t->pool != D3DPOOL_SCRATCH)
        DropCpuCopy(t->levels[i].get());
    }
    t->glAllocated = true;
    glBindTexture(GL_TEXTURE_2D, 0);
    for (auto& b : bound) b = b == t->glTexture ? 0 : b;
  }

  // Makes the GPU copy of a colour surface current; returns its GL texture and level.
  GLuint EnsureSurface(SurfaceImpl* s, GLint* level) {
    *level = 0;
    // A surface that is a level of a texture has no GL object of its own. The whole texture is
    // brought up to date, and the caller gets its name and the level to attach.
    if (s->container) {
      EnsureTexture(s->container);
      *level = (GLint)s->level;
      return s->container->glTexture;
    }
    if (GetFormatInfo(s->image.format).isDepth) {
      if (!s->glRenderbuffer) {
        glGenRenderbuffers(1, &s->glRenderbuffer);
        glBindRenderbuffer(GL_RENDERBUFFER, s->glRenderbuffer);
        // The same storage serves each depth format, whatever its bit count in Direct3D. CPU bytes
        // are never sent to a depth buffer, so its contents are undefined until a clear. The
        // return value of 0 says that there is no texture to attach.
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, (GLsizei)s->image.width, (GLsizei)s->image.height);
      }
      s->image.cpuNewer = false;
      DropCpuCopy(s);
      return 0;
    }
    bool fresh = !s->glTexture;
    if (fresh) glGenTextures(1, &s->glTexture);
    if (fresh || s->image.cpuNewer) {
      glActiveTexture(GL_TEXTURE0 + 15);
      glBindTexture(GL_TEXTURE_2D, s->glTexture);
      // There is just one level. Without this limit the texture would count as incomplete under
      // GL's default mipmap filter.
      if (fresh) glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
      UploadLevel(s->image, GL_TEXTURE_2D, 0, fresh);
      s->image.cpuNewer = false;
      glBindTexture(GL_TEXTURE_2D, 0);
    }
    return s->glTexture;
  }

  // Attaches to whichever framebuffer is bound to the given target, so the caller binds its own
  // first. A newer CPU copy is uploaded on the way, which means that drawing or copying starts
  // from the current picture.
  void AttachColor(GLenum target, SurfaceImpl* s) {
    GLint level;
    GLuint tex = EnsureSurface(s, &level);
    glFramebufferTexture2D(target, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, level);
  }

  // Copies the GPU's pixels into image.bytes, which the caller must already have sized:
  // DropCpuCopy may have emptied it, and nothing here resizes it. The newer flags are left to the
  // caller as well. Depth surfaces and surfaces without a GL texture return with the bytes
  // untouched.
  void Download(SurfaceImpl* s) override {
    if (GetFormatInfo(s->image.format).isDepth) return;
    GLint level;
    GLuint tex = s->container ? s->container->glTexture : s->glTexture;
    level = s->container ? (GLint)s->level : 0;
    if (!tex) return;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, readFbo);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, level);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    Image& img = s->image;
    GlFormat gf = GlFormatOf(img.format);
    UINT bpp = GetFormatInfo(img.format).bytesPerPixel;
    if (gf.raw) {
      // Rows are stored top first on both sides, so they are read straight into place without a
      // flip. The row length covers images whose pitch is wider than their pixels.
      glPixelStorei(GL_PACK_ROW_LENGTH, (GLint)(img.pitch / bpp));
      glReadPixels(0, 0, (GLsizei)img.width, (GLsizei)img.height, gf.format, gf.type, img.bytes.data());
      glPixelStorei(GL_PACK_ROW_LENGTH, 0);
      if (img.format == D3DFMT_X8R8G8B8)
        for (UINT y = 0; y < img.height; ++y) {
          uint32_t* row = reinterpret_cast<uint32_t*>(img.bytes.data() + (size_t)y * img.pitch);
          // The GL texture has no alpha for this format, so the unused byte is set to 0xFF and a
          // reader that takes it for alpha sees an opaque pixel.
          for (UINT x = 0; x < img.width; ++x) row[x] |= 0xFF000000u;
        }
    } else {
      std::vector<uint32_t> tmp((size_t)img.width * img.height);
      glReadPixels(0, 0, (GLsizei)img.width, (GLsizei)img.height, GL_BGRA, GL_UNSIGNED_BYTE, tmp.data());
      for (UINT y = 0; y < img.height; ++y)
        WriteRowArgb(img.format, img.bytes.data() + (size_t)y * img.pitch, img.width,
                     tmp.data() + (size_t)y * img.width);
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  }

  void ForgetTexture(TextureImpl* t) override {
    if (t->glTexture) {
      // Deleting a texture makes GL bind 0 wherever it was bound, and the copy follows that. If
      // the old name stayed here and GL gave it to a new texture, BindTextures would believe the
      // new one was already bound.
      for (auto& b : bound) b = b == t->glTexture ? 0 : b;
      glDeleteTextures(1, &t->glTexture);
      t->glTexture = 0;
      // One of the texture's levels may be the attached render target. Forgetting the target makes
      // BindTargets attach again.
      fboRt = nullptr;
    }
  }
  void ForgetSurface(SurfaceImpl* s) override {
    if (s->glTexture) glDeleteTextures(1, &s->glTexture);
    if (s->glRenderbuffer) glDeleteRenderbuffers(1, &s->glRenderbuffer);
    s->glTexture = s->glRenderbuffer = 0;
    // The comparison in BindTargets is by address, and a new surface may be allocated where this
    // one was. Without the reset it would pass for the old one and never be attached.
    if (fboRt == s || fboDs == s) fboRt = fboDs = nullptr;
  }
  void ForgetBuffer(VertexBufferImpl* b) override {
    if (b->glBuffer) glDeleteBuffers(1, &b->glBuffer);
    b->glBuffer = 0;
    if (b->arenaCount) {
      auto it = arenas.find(b->arenaStride);
      // The slot goes back under its vertex count for PlaceInArena to hand out again; the arena's
      // GL buffer keeps its size. If Stop has already cleared the arenas there is nothing to
      // return it to.
      if (it != arenas.end()) it->second.freeSlots[b->arenaCount].push_back(b->arenaFirst);
      b->arenaCount = 0;
    }
    lastBuffer = ~0u;
  }

  // Gives the buffer a slot in the arena of its vertex size; false when it does not fit one.
  bool PlaceInArena(VertexBufferImpl* vb) {
    UINT stride = GfxFvfVertexSize(vb->fvf);
    // A slot is counted in whole vertices, so a buffer whose size isn't a multiple of the vertex
    // size can't be placed, nor can one whose format gives no size. SetupVertices then gives it a
    // GL buffer of its own.
    if (stride == 0 || vb->bytes.size() % stride != 0) return false;
    UINT count = (UINT)(vb->bytes.size() / stride);
    // Empty buffers have nothing to place, and above 1024 vertices a buffer is kept out of the
    // arena, so that growing it doesn't copy large meshes.
    if (count == 0 || count > 1024) return false;
    Arena& a = arenas[stride];
    a.stride = stride;
    auto fs = a.freeSlots.find(count);
    if (fs != a.freeSlots.end() && !fs->second.empty()) {
      vb->arenaFirst = fs->second.back();
      fs->second.pop_back();
    } else {
      if (a.used + count > a.capacity) {
        // Capacity at least doubles, which keeps the number of copies low. With 4096 vertices of
        // room, 4090 used and 20 wanted, it becomes 8192; the first allocation takes 4096. The
        // loop goes on doubling until the request fits.
        UINT cap = std::max<UINT>(4096, a.capacity * 2);
        while (cap < a.used + count) cap *= 2;
        GLuint nb;
        glGenBuffers(1, &nb);
        glBindBuffer(GL_COPY_WRITE_BUFFER, nb);
        glBufferData(GL_COPY_WRITE_BUFFER, (GLsizeiptr)cap * stride, nullptr, GL_DYNAMIC_DRAW);
        if (a.buffer) {
          glBindBuffer(GL_COPY_READ_BUFFER, a.buffer);
          // The old contents must be copied on the GPU: buffers already in the arena aren't marked
          // dirty, so their vertices wouldn't be uploaded again. The copy targets are used so that
          // the array buffer binding isn't disturbed.
          glCopyBufferSubData(GL_COPY_READ_BUFFER, GL_COPY_WRITE_BUFFER, 0, 0, (GLsizeiptr)a.used * stride);
          glDeleteBuffers(1, &a.buffer);
        }
        a.buffer = nb;
        a.capacity = cap;
        // The attribute pointers still refer to the deleted buffer, and GL may give its name to
        // another one. Forgetting it makes SetupVertices set them again.
        lastBuffer = ~0u;
      }
      vb->arenaFirst = a.used;
      a.used += count;
    }
    vb->arenaStride = stride;
    vb->arenaCount = count;
    // A reused slot still holds the vertices of its former owner. Marking the buffer dirty makes
    // SetupVertices write its own before it is drawn.
    vb->dirty = true;
    return true;
  }

  UINT AvailableTextureMem() override {
    // GL_NVX_gpu_memory_info / GL_ATI_meminfo when the driver offers them.
    GLint kb[4] = {0, 0, 0, 0};
    if (epoxy_has_gl_extension("GL_NVX_gpu_memory_info")) {
      glGetIntegerv(0x9049 /* GPU_MEMORY_INFO_CURRENT_AVAILABLE_VIDMEM_NVX */, kb);
      // The driver answers in KB and the result is 32-bit bytes, so the sum is done in 64 bits and
      // capped. 8388608 KB (8 GB) is reported as 4294967295 instead of wrapping to 0.
      return (UINT)std::min<uint64_t>((uint64_t)kb[0] * 1024, 0xFFFFFFFFull);
    }
    if (epoxy_has_gl_extension("GL_ATI_meminfo")) {
      glGetIntegerv(0x87FC /* TEXTURE_FREE_MEMORY_ATI */, kb);
      return (UINT)std::min<uint64_t>((uint64_t)kb[0] * 1024, 0xFFFFFFFFull);
    }
    // With neither extension there is no figure to be had, and a fixed 256 MB is reported.
    return 256u << 20;
  }

  // ---- framebuffer of the current targets ----
  void BindTargets() {
    SurfaceImpl* rt = dev->renderTarget;
    SurfaceImpl* ds = dev->depthStencil;
    // Bound on each call, because Fill, Stretch, Present and Download leave another framebuffer
    // bound. The attachments below are the costly part and are redone only for a new target or
    // when the CPU copy of the current one was written.
    glBindFramebuffer(GL_FRAMEBUFFER, drawFbo);
    if (rt != fboRt || ds != fboDs || (rt && rt->image.cpuNewer)) {
      if (rt) AttachColor(GL_FRAMEBUFFER, rt);
      GLint level;
      if (ds) EnsureSurface(ds, &level);
      // Depth and stencil share one renderbuffer. Attaching 0 removes the old one, which could
      // otherwise have a different size from the new colour target.
      glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, ds ? ds->glRenderbuffer : 0);
      fboRt = rt;
      fboDs = ds;
    }
  }

  // After drawing, only the GPU has the current picture, so the CPU copy is marked stale and let
  // go where DropCpuCopy allows it. A later read has to download it first.
  void MarkDrawn() {
    if (dev->renderTarget) {
      dev->renderTarget->image.gpuNewer = true;
      dev->renderTarget->image.cpuNewer = false;
      DropCpuCopy(dev->renderTarget);
    }
  }

  void Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) override {
    BindTargets();
    const D3DVIEWPORT9& v = dev->viewport;
    glEnable(GL_SCISSOR_TEST);
    // glClear obeys the colour, depth and stencil masks and the scissor. What the last draw left
    // in them would make the clear partial or stop it, so each is opened first.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glStencilMask(0xFF);
    glClearColor(((color >> 16) & 0xFF) / 255.0f, ((color >> 8) & 0xFF) / 255.0f, (color & 0xFF) / 255.0f,
                 (color >> 24) / 255.0f);
    glClearDepth(z);
    glClearStencil((GLint)stencil);
    GLbitfield mask = 0;
    if (flags & D3DCLEAR_TARGET) mask |= GL_COLOR_BUFFER_BIT;
    if (flags & D3DCLEAR_ZBUFFER) mask |= GL_DEPTH_BUFFER_BIT;
    if (flags & D3DCLEAR_STENCIL) mask |= GL_STENCIL_BUFFER_BIT;
    // Clips a rectangle to the viewport and clears what is left. With a viewport from x = 100 to
    // 300, a rectangle from 50 to 150 clears 100 to 150. An empty result is skipped, which also
    // keeps a negative size from reaching glScissor. Rows need no flip, as targets are stored top
    // first.
    auto clearRect = [&](int32_t l, int32_t t, int32_t r, int32_t b) {
      l = std::max(l, (int32_t)v.X);
      t = std::max(t, (int32_t)v.Y);
      r = std::min(r, (int32_t)(v.X + v.Width));
      b = std::min(b, (int32_t)(v.Y + v.Height));
      if (l >= r || t >= b) return;
      glScissor(l, t, r - l, b - t);
      glClear(mask);
    };
    // No rectangles means the whole viewport, not the whole target.
    if (count == 0) clearRect((int32_t)v.X, (int32_t)v.Y, (int32_t)(v.X + v.Width), (int32_t)(v.Y + v.Height));
    for (DWORD i = 0; i < count; ++i) clearRect(rects[i].x1, rects[i].y1, rects[i].x2, rects[i].y2);
    if (flags & D3DCLEAR_TARGET) MarkDrawn();
    stateSeen = 0;  // masks and scissor changed
  }

  // Clears through auxFbo, so the attachments that BindTargets remembers for drawFbo stay true.
  // The scissor limits the clear to the rectangle, which the caller must keep inside the surface
  // with its edges in order.
  bool Fill(SurfaceImpl* s, const RECT& r, D3DCOLOR color) override {
    glBindFramebuffer(GL_FRAMEBUFFER, auxFbo);
    AttachColor(GL_FRAMEBUFFER, s);
    glEnable(GL_SCISSOR_TEST);
    glScissor(r.left, r.top, r.right - r.left, r.bottom - r.top);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor(((color >> 16) & 0xFF) / 255.0f, ((color >> 8) & 0xFF) / 255.0f, (color & 0xFF) / 255.0f,
                 (color >> 24) / 255.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // Detached at once, because a texture that is still attached to an unbound framebuffer isn't
    // released by GL when it is deleted.
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    s->image.gpuNewer = true;
    s->image.cpuNewer = false;
    DropCpuCopy(s);
    stateSeen = 0;
    return true;
  }

  bool Stretch(SurfaceImpl* src, const RECT& sr, SurfaceImpl* dst, const RECT& dr, D3DTEXTUREFILTERTYPE filter) override {
    // A blit between float and non-float formats isn't attempted. The false result is returned
    // before any GL state is touched, so the caller can copy in another way.
    if (GetFormatInfo(src->image.format).isFloat != GetFormatInfo(dst->image.format).isFloat) return false;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, readFbo);
    AttachColor(GL_READ_FRAMEBUFFER, src);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, auxFbo);
    AttachColor(GL_DRAW_FRAMEBUFFER, dst);
    // The scissor test also clips blits, and the rectangle of the last draw has nothing to do with
    // this copy. stateSeen is reset at the end so that the next draw switches the test on again if
    // it needs it.
    glDisable(GL_SCISSOR_TEST);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glDrawBuffer(GL_COLOR_ATTACHMENT0);
    glBlitFramebuffer(sr.left, sr.top, sr.right, sr.bottom, dr.left, dr.top, dr.right, dr.bottom, GL_COLOR_BUFFER_BIT,
                      filter == D3DTEXF_LINEAR ? GL_LINEAR : GL_NEAREST);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    dst->image.gpuNewer = true;
    dst->image.cpuNewer = false;
    DropCpuCopy(dst);
    stateSeen = 0;
    return true;
  }

  // Copies the back buffer into the present target, flipping it on the way. A non-null rectangle
  // names the part of the back buffer that has changed, in its own pixels, and limits what is
  // written; null copies the whole picture and paints the bars around it.
  void Present(SurfaceImpl* bb, const RECT* only) override {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, readFbo);
    AttachColor(GL_READ_FRAMEBUFFER, bb);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, g_presentFbo);
    glDisable(GL_SCISSOR_TEST);
    int w = (int)bb->image.width, h = (int)bb->image.height;
    int tw = g_presentW > 0 ? g_presentW : w, th = g_presentH > 0 ? g_presentH : h;
    PresentRect p = g_presentPicture;
    if (p.width <= 0 || p.height <= 0) p = PresentRect{0, 0, tw, th};
    if (only && p.width == w && p.height == h) {
      // Unscaled: the changed part alone, flipped into the target's rows.
      const RECT& r = *only;
      // Giving the destination's first row above its last is what flips the blit. With a target
      // 600 high, the picture at its top and rows 10 to 30 changed, source row 10 lands at GL
      // height 590 and row 30 at 570.
      glBlitFramebuffer(r.left, r.top, r.right, r.bottom, p.x + r.left, th - p.y - r.top, p.x + r.right,
                        th - p.y - r.bottom, GL_COLOR_BUFFER_BIT, GL_NEAREST);
      g_lastPresented = RECT{p.x + r.left, p.y + r.top, p.x + r.right, p.y + r.bottom};
    } else if (only) {
      // Scaled: the whole picture is scaled again, but written only where the changed part
      // lands and as far around it as the filter reaches, so it matches a whole copy.
      const RECT& r = *only;
      const double sx = (double)p.width / w, sy = (double)p.height / h;
      // The margin is in target pixels: one source pixel's width rounded up, plus 2. Scaling 640
      // to 960 gives 1.5 and a margin of 4, so changed columns 100 to 200 are written from 150 - 4
      // = 146 to 300 + 4 = 304. A smaller margin could leave seams where the linear filter mixes
      // in neighbouring pixels.
      const int m = 2 + (int)std::ceil(std::max(sx, sy));
      const int x0 = std::max(p.x, p.x + (int)std::floor(r.left * sx) - m);
      const int x1 = std::min(p.x + p.width, p.x + (int)std::ceil(r.right * sx) + m);
      const int y0 = std::max(p.y, p.y + (int)std::floor(r.top * sy) - m);
      const int y1 = std::min(p.y + p.height, p.y + (int)std::ceil(r.bottom * sy) + m);
      glEnable(GL_SCISSOR_TEST);
      // glScissor wants the lower edge in GL's rows, which is the target's height minus the bottom
      // edge. The max turns a rectangle that was clamped away into an empty one.
      glScissor(x0, th - y1, std::max(0, x1 - x0), std::max(0, y1 - y0));
      glBlitFramebuffer(0, 0, w, h, p.x, th - p.y, p.x + p.width, th - p.y - p.height, GL_COLOR_BUFFER_BIT,
                        GL_LINEAR);
      glDisable(GL_SCISSOR_TEST);
      g_lastPresented = RECT{x0, y0, x1, y1};
    } else {
      if (p.x != 0 || p.y != 0 || p.width != tw || p.height != th) {
        // The bars around the picture.
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glClearColor(0.f, 0.f, 0.f, 1.f);
        // With the scissor off this clears the whole target, so the bars keep nothing of an
        // earlier picture. The picture is then drawn over the middle, hence the clear must come
        // before the blit.
        glClear(GL_COLOR_BUFFER_BIT);
      }
      // Flipped: the target's rows run bottom up.
      glBlitFramebuffer(0, 0, w, h, p.x, th - p.y, p.x + p.width, th - p.y - p.height, GL_COLOR_BUFFER_BIT,
                        (p.width == w && p.height == h) ? GL_NEAREST : GL_LINEAR);
      g_lastPresented = RECT{0, 0, tw, th};
    }
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    stateSeen = 0;
  }

  // ---- effects ----
  unsigned CompileEffectProgram(const std::string& vertex, const std::string& fragment, std::string* log) override {
    // Either source may be empty; SelectProgram then fills that side with the generated
    // fixed-function shader. Only compiling happens here, as the program is linked at the first
    // draw, when the other side is known. The result is 0 on failure, with the compiler's text
    // added to the log.
    EffectShaders es;
    if (!vertex.empty() && !(es.vs = Compile(GL_VERTEX_SHADER, EffectVertexSource(vertex), log))) return 0;
    if (!fragment.empty() && !(es.fs = Compile(GL_FRAGMENT_SHADER, EffectFragmentSource(fragment, 0), log))) {
      if (es.vs) glDeleteShader(es.vs);
      return 0;
    }
    es.fragment = fragment;
    // Ids start at 1, because 0 means both a failed compile and "no effect" in the device. They
    // are not reused, so an old id can't reach a newer effect.
    unsigned id = ++effectIds;
    effectShaders[id] = es;
    return id;
  }
  void DeleteEffectProgram(unsigned id) override {
    auto it = effectShaders.find(id);
    if (it == effectShaders.end()) return;
    std::string prefix = "E";
    prefix += std::to_string(id);
    // The closing bar matters: without it, deleting effect 1 would also match the programs of
    // effect 12, whose keys start with "E12|".
    prefix += '|';
    for (auto p = programs.begin(); p != programs.end();) {
      if (p->first.compare(0, prefix.size(), prefix) == 0) {
        glDeleteProgram(p->second.id);
        // The entry is about to be erased, and current would point to freed memory.
        if (current == &p->second) current = nullptr;
        p = programs.erase(p);
      } else {
        ++p;
      }
    }
    if (it->second.vs) glDeleteShader(it->second.vs);
    if (it->second.fs) glDeleteShader(it->second.fs);
    for (auto& t : it->second.alphaTested)
      if (t.second) glDeleteShader(t.second);
    effectShaders.erase(it);
    shaderSeen = 0;
  }

  // ---- drawing ----
  HRESULT Draw(const DrawCall& c) override;

 private:
  // What an effect's vertex code sees: the vertex as stored (colours as bytes, see
  // d3d_diffuse), the viewport, and d3d_position to turn a Direct3D clip-space position into
  // GL's with Direct3D's pixel centres.
  static std::string EffectVertexHeader() {
    std::string s =
        "#version 330 core\nlayout(location=0) in vec4 a_pos;\nlayout(location=1) in vec3 a_normal;\n"
        "layout(location=2) in vec4 a_color0;\nlayout(location=3) in vec4 a_color1;\n";
    for (int i = 0; i < 8; ++i) s += "layout(location=" + std::to_string(4 + i) + ") in vec4 a_tex" + std::to_string(i) + ";\n";
    s += "uniform vec4 u_vp;\nout vec4 v_diffuse;\nout vec4 v_specular;\nout float v_fog;\n";
    for (int i = 0; i < 8; ++i) s += "out vec4 v_tex" + std::to_string(i) + ";\n";
    // With width 800, c.w / 800 is 1/800 after the division by w, and the range -1 to 1 spans 800
    // pixels, so the shift is half a pixel. Y is negated because rows are stored top first. Depth
    // 0 to w becomes -w to w: z = 0 gives -w, z = w gives w. The colours are swizzled because the
    // bytes arrive as B, G, R, A.
    s += "vec4 d3d_diffuse() { return a_color0.bgra; }\nvec4 d3d_specular() { return a_color1.bgra; }\n"
         "vec4 d3d_position(vec4 c) { return vec4(c.x + c.w / u_vp.z, -c.y + c.w / u_vp.w, 2.0 * c.z - c.w, c.w); }\n";
    return s;
  }

  // The effect's main runs inside ours. Vertex code that leaves v_fog alone draws unfogged.
  static std::string EffectVertexSource(const std::string& code) {
    return EffectVertexHeader() + "#define main d3d_effect_main\n" + code +
           "\n#undef main\nvoid main() {\n  v_fog = 1.0;\n  d3d_effect_main();\n}\n";
  }

  // As after a pixel shader of model 2 on Direct3D 9, the device's fog is blended over the
  // colour the code wrote, by v_fog: the factor the effect's vertex code gave, or without
  // vertex code the one of the fixed-function vertex stage. With alphaFunc (not 0) the
  // device's alpha test follows on the alpha the code wrote.
  static std::string EffectFragmentSource(const std::string& code, DWORD alphaFunc) {
    std::string s =
        FragmentHeader() + "#define main d3d_effect_main\n" + code +
        "\n#undef main\nuniform bool u_fogenable;\nuniform vec4 u_fogcolor;\nuniform int u_alpharef;\n"
        "void main() {\n  d3d_effect_main();\n"
        "  if (u_fogenable) o_color.rgb = mix(u_fogcolor.rgb, o_color.rgb, clamp(v_fog, 0.0, 1.0));\n";
    // Fog changes only the colour, so testing after it sees the alpha the effect wrote. The clamp
    // is needed because effect code may write alpha outside 0 to 1, which would upset the
    // eight-bit comparison.
    if (alphaFunc) s += AlphaTestCode(alphaFunc, "clamp(o_color.a, 0.0, 1.0)");
    return s + "}\n";
  }

  static std::string FragmentHeader() {
    std::string s = "#version 330 core\nin vec4 v_diffuse;\nin vec4 v_specular;\nin float v_fog;\n";
    // The sampler names are a contract with SelectProgram, which looks up s0 to s7 and ties each
    // to the texture unit of the same number.
    for (int i = 0; i < 8; ++i) s += "in vec4 v_tex" + std::to_string(i) + ";\nuniform sampler2D s" + std::to_string(i) + ";\n";
    // Bit i is set when stage i has a texture: an effect's code can draw an untextured
    // quad in its vertex colour, as the fixed-function stages do, instead of sampling black.
    s += "uniform int d3d_textured;\nout vec4 o_color;\n";
    return s;
  }

  // Returns 0 on failure, with the failed shader already deleted. With a log the message is
  // appended for the effect's caller; without one, as for generated code, it goes to stderr
  // together with the source, since nobody else could see what was generated.
  GLuint Compile(GLenum kind, const std::string& src, std::string* log) {
    GLuint sh = glCreateShader(kind);
    const char* p = src.c_str();
    glShaderSource(sh, 1, &p, nullptr);
    glCompileShader(sh);
    GLint ok = 0;
    glGetShaderiv(sh, GL_COMPILE_STATUS, &ok);
    if (!ok) {
      char buf[4096] = {};
      glGetShaderInfoLog(sh, sizeof buf - 1, nullptr, buf);
      if (log) *log += buf;
      else fprintf(stderr, "gfx: shader compile failed:\n%s\n%s\n", buf, src.c_str());
      glDeleteShader(sh);
      return 0;
    }
    return sh;
  }

  std::string VertexKey(DWORD fvf) const;
  std::string FragmentKey() const;
  std::string VertexSource(DWORD fvf) const;
  std::string FragmentSource() const;
  Program* SelectProgram(DWORD fvf);
  void ApplyFixedState();
  void ApplyUniforms(Program* p);
  void BindTextures(Program* p);
  void SetupVertices(const DrawCall& c, GLint* first);
  void ApplyEffectParams(Program* p);

  DeviceImpl* dev = nullptr;
  GLuint vao = 0, streamVbo = 0, streamIbo = 0, drawFbo = 0, readFbo = 0, auxFbo = 0;
  GLuint samplers[D3D_MAX_STAGES] = {};
  uint64_t samplerSeen[D3D_MAX_STAGES] = {};
  // The GL texture in each unit as last set by this backend. The entries past the stages are the
  // units used for effect textures.
  GLuint bound[D3D_MAX_STAGES + 8] = {};
  // The surfaces attached to drawFbo, kept only for comparison. They aren't owned, so the Forget
  // methods must clear them before a surface goes away.
  SurfaceImpl* fboRt = nullptr;
  SurfaceImpl* fboDs = nullptr;
  // Found by the key built in SelectProgram. current points into this map, which is allowed
  // because an unordered_map doesn't move its elements when it grows; only erasing an entry
  // invalidates the pointer.
  std::unordered_map<std::string, Program> programs;
  // Generated shaders are kept apart from the programs so that they can be shared. 3 vertex states
  // used with 4 fragment states make 12 programs but only 7 compiles.
  std::unordered_map<std::string, GLuint> vsCache, fsCache;
  struct EffectShaders {
    GLuint vs = 0, fs = 0;
    std::string fragment;                           // the effect's code, for the variants below
    std::unordered_map<DWORD, GLuint> alphaTested;  // fs followed by the alpha test, by function
  };
  std::unordered_map<unsigned, EffectShaders> effectShaders;
  std::unordered_map<UINT, Arena> arenas;
  unsigned effectIds = 0;
  Program* current = nullptr;
  uint64_t shaderSeen = 0;
  DWORD fvfSeen = 0;
  unsigned effectSeen = 0;
  uint64_t stateSeen = 0;
  GLuint lastBuffer = ~0u;
  unsigned enabledArrays = 0;
  UINT lastOffset = ~0u, lastStride = 0;
  DWORD lastFvf = 0;
};

// Which texture coordinate set each used stage reads and whether a texture is bound; the
// stages end at the first disabled colour operation.
// As the reference rasteriser does it: a stage whose first colour argument is a texture
// that is not there counts as disabled (so untextured draws with the default stages show the
// diffuse colour and alpha); any other read of a missing texture gives opaque black.
static int ActiveStages(const DeviceImpl* d) {
  // FragmentKey and FragmentSource both count with this function and so agree on the stages.
  // Counting stops at the first disabled stage, and later stages are ignored even if they are
  // enabled. With a default first stage and no texture the count is 0 and the fragment is just the
  // diffuse colour.
  int n = 0;
  while (n < (int)D3D_MAX_STAGES && d->tss[n][D3DTSS_COLOROP] != D3DTOP_DISABLE &&
         !(d->textures[n] == nullptr && (d->tss[n][D3DTSS_COLORARG1] & D3DTA_SELECTMASK) == D3DTA_TEXTURE))
    ++n;
  return n;
}

// Vertices that are already in screen space (XYZRHW) are never lit, whatever the lighting state
// says.
static bool LightingOn(const DeviceImpl* d, DWORD fvf) {
  return d->rs[D3DRS_LIGHTING] && (fvf & D3DFVF_POSITION_MASK) == D3DFVF_XYZ;
}

// Must contain each state that VertexSource branches on. If the generator reads a new state that
// isn't added here, two different states share one key and the second is drawn with the first
// one's shader. Values that go in as uniforms, such as colours and matrices, don't belong here.
std::string GlBackend::VertexKey(DWORD fvf) const {
  char buf[128];
  const DeviceImpl* d = dev;
  // One bit for each enabled light, in list order, set when the light is directional. A point
  // light followed by a directional one gives count 2 and bits 2. Both numbers are needed because
  // the generated code has a separate block for each light.
  int lightBits = 0, lightCount = 0;
  if (LightingOn(d, fvf)) {
    for (auto& l : d->lights)
      if (l.enabled && lightCount < 8) lightBits |= (l.light.Type == D3DLIGHT_DIRECTIONAL ? 1 : 0) << lightCount++;
  }
  snprintf(buf, sizeof buf, "V%x/%u%u%u%u/%d/%d.%d/%u%u%u%u%u", fvf, d->rs[D3DRS_FOGENABLE] ? 1u : 0u,
           d->rs[D3DRS_FOGVERTEXMODE], d->rs[D3DRS_FOGTABLEMODE], d->rs[D3DRS_RANGEFOGENABLE] ? 1u : 0u,
           LightingOn(d, fvf) ? 1 : 0, lightCount, lightBits, d->rs[D3DRS_COLORVERTEX] ? 1u : 0u,
           d->rs[D3DRS_DIFFUSEMATERIALSOURCE], d->rs[D3DRS_AMBIENTMATERIALSOURCE], d->rs[D3DRS_EMISSIVEMATERIALSOURCE],
           d->rs[D3DRS_NORMALIZENORMALS] ? 1u : 0u);
  return buf;
}

// As with VertexKey, whatever FragmentSource branches on has to appear here. A first stage that
// multiplies a bound texture by the diffuse colour, for colour and alpha, reads
// "4.2.0.4.2.0.0.1/". The last digit says whether a texture is bound, since a missing one changes
// the code.
std::string GlBackend::FragmentKey() const {
  const DeviceImpl* d = dev;
  std::string k = "F";
  char buf[96];
  int n = ActiveStages(d);
  for (int s = 0; s < n; ++s) {
    snprintf(buf, sizeof buf, "%u.%x.%x.%u.%x.%x.%u.%d/", d->tss[s][D3DTSS_COLOROP], d->tss[s][D3DTSS_COLORARG1],
             d->tss[s][D3DTSS_COLORARG2], d->tss[s][D3DTSS_ALPHAOP], d->tss[s][D3DTSS_ALPHAARG1],
             d->tss[s][D3DTSS_ALPHAARG2], d->tss[s][D3DTSS_TEXCOORDINDEX] & 0xFFFF, d->textures[s] ? 1 : 0);
    k += buf;
  }
  snprintf(buf, sizeof buf, "a%u.%u f%u.%u.%u s%u", d->rs[D3DRS_ALPHATESTENABLE] ? 1u : 0u, d->rs[D3DRS_ALPHAFUNC],
           d->rs[D3DRS_FOGENABLE] ? 1u : 0u, d->rs[D3DRS_FOGTABLEMODE], d->rs[D3DRS_FOGVERTEXMODE],
           d->rs[D3DRS_SPECULARENABLE] ? 1u : 0u);
  return k + buf;
}

// Only attributes that the vertex format contains are declared; missing colours become white
// diffuse and black specular. The locations must match those in SetupVertices: 1 normal, 2 and 3
// colours, 4 and up texture coordinates.
std::string GlBackend::VertexSource(DWORD fvf) const {
  const DeviceImpl* d = dev;
  bool rhw = (fvf & D3DFVF_POSITION_MASK) == D3DFVF_XYZRHW;
  bool normal = fvf & D3DFVF_NORMAL, diffuse = fvf & D3DFVF_DIFFUSE, specular = fvf & D3DFVF_SPECULAR;
  UINT texCount = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
  std::string s = "#version 330 core\nlayout(location=0) in vec4 a_pos;\n";
  if (normal) s += "layout(location=1) in vec3 a_normal;\n";
  if (diffuse) s += "layout(location=2) in vec4 a_diffuse;\n";
  if (specular) s += "layout(location=3) in vec4 a_specular;\n";
  for (UINT i = 0; i < texCount; ++i) s += "layout(location=" + std::to_string(4 + i) + ") in vec4 a_tex" + std::to_string(i) + ";\n";
  s += "uniform vec4 u_vp;\nuniform mat4 u_wv;\nuniform mat4 u_proj;\nuniform vec4 u_fog;\n"
       "uniform vec4 u_ambient;\nuniform vec4 u_matDiffuse;\nuniform vec4 u_matAmbient;\nuniform vec4 u_matEmissive;\n"
       "uniform vec4 u_lightDiffuse[8];\nuniform vec4 u_lightAmbient[8];\nuniform vec4 u_lightPos[8];\n"
       "uniform vec4 u_lightDir[8];\nuniform vec4 u_lightAtt[8];\n"
       "out vec4 v_diffuse;\nout vec4 v_specular;\nout float v_fog;\n";
  for (int i = 0; i < 8; ++i) s += "out vec4 v_tex" + std::to_string(i) + ";\n";
  s += "void main() {\n";
  s += std::string("  vec4 dif = ") + (diffuse ? "a_diffuse.bgra" : "vec4(1.0)") + ";\n";
  s += std::string("  vec4 spe = ") + (specular ? "a_specular.bgra" : "vec4(0.0)") + ";\n";
  s += "  float dist = 0.0;\n";
  // The fourth component is 1/w, and multiplying by w again lets GL interpolate with correct
  // perspective; a 0 there is taken as w = 1. With a viewport 800 wide, x = 0 becomes 0.5 / 800 *
  // 2 - 1, which lands on 0.5, the centre of GL's first pixel. Y isn't negated, as rows are stored
  // top first.
  if (rhw) {
    // Screen pixels: pixel centres on whole coordinates, as on Direct3D 9.
    s += "  float w = a_pos.w != 0.0 ? 1.0 / a_pos.w : 1.0;\n"
         "  vec2 ndc = vec2((a_pos.x + 0.5 - u_vp.x) / u_vp.z, (a_pos.y + 0.5 - u_vp.y) / u_vp.w) * 2.0 - 1.0;\n"
         "  gl_Position = vec4(ndc * w, (a_pos.z * 2.0 - 1.0) * w, w);\n"
         "  dist = w;\n";
  } else {
    // Row vectors times the transposed-on-upload matrices; depth 0..w mapped to GL's -w..w,
    // y turned so rows run top first, and the half-pixel offset of Direct3D 9.
    s += "  vec4 eye = vec4(a_pos.xyz, 1.0) * u_wv;\n"
         "  vec4 clip = eye * u_proj;\n"
         "  gl_Position = vec4(clip.x + clip.w / u_vp.z, -clip.y + clip.w / u_vp.w, 2.0 * clip.z - clip.w, clip.w);\n";
    s += d->rs[D3DRS_RANGEFOGENABLE] ? "  dist = length(eye.xyz);\n" : "  dist = eye.z;\n";
  }
  if (LightingOn(d, fvf)) {
    // Picks where a material colour comes from. A vertex colour is used only if the state asks for
    // it and the vertex has it; otherwise the material's uniform stands in, so the code never
    // names an undeclared attribute.
    auto src = [&](DWORD mcs, const char* mat) -> std::string {
      if (!d->rs[D3DRS_COLORVERTEX]) return mat;
      if (mcs == D3DMCS_COLOR1 && diffuse) return "a_diffuse.bgra";
      if (mcs == D3DMCS_COLOR2 && specular) return "a_specular.bgra";
      return mat;
    };
    s += "  vec4 md = " + src(d->rs[D3DRS_DIFFUSEMATERIALSOURCE], "u_matDiffuse") + ";\n";
    s += "  vec4 ma = " + src(d->rs[D3DRS_AMBIENTMATERIALSOURCE], "u_matAmbient") + ";\n";
    s += "  vec4 me = " + src(d->rs[D3DRS_EMISSIVEMATERIALSOURCE], "u_matEmissive") + ";\n";
    // Without a normal the zero vector makes each dot product 0: the lights then add their ambient
    // part but no diffuse part.
    s += normal ? "  vec3 n = normalize((vec4(a_normal, 0.0) * u_wv).xyz);\n" : "  vec3 n = vec3(0.0);\n";
    s += "  vec3 col = me.rgb + u_ambient.rgb * ma.rgb;\n";
    int count = 0;
    // Takes the enabled lights in list order and stops at 8, just as VertexKey and ApplyUniforms
    // do. The index written into the code is therefore the slot that ApplyUniforms fills.
    for (auto& l : d->lights) {
      if (!l.enabled || count >= 8) continue;
      std::string i = std::to_string(count++);
      if (l.light.Type == D3DLIGHT_DIRECTIONAL) {
        s += "  { vec3 L = -normalize(u_lightDir[" + i + "].xyz); float att = 1.0;\n";
      } else {
        // A light that isn't directional is treated as a point light. A holds the three
        // attenuation factors and the range. With factors 1, 0 and 0.01 at distance 10, the
        // strength is 1 / (1 + 0 + 1) = 0.5; beyond the range it is 0. The small constants keep
        // the divisions away from 0.
        s += "  { vec3 D = u_lightPos[" + i + "].xyz - eye.xyz; float d = length(D); vec3 L = D / max(d, 1e-6);\n"
             "    vec4 A = u_lightAtt[" + i + "]; float att = d > A.w ? 0.0 : 1.0 / max(A.x + A.y * d + A.z * d * d, 1e-6);\n";
      }
      s += "    col += att * (u_lightAmbient[" + i + "].rgb * ma.rgb + max(dot(n, L), 0.0) * u_lightDiffuse[" + i +
           "].rgb * md.rgb); }\n";
    }
    s += "  dif = vec4(clamp(col, 0.0, 1.0), md.a);\n  spe = vec4(0.0);\n";
  }
  s += "  v_diffuse = dif;\n  v_specular = spe;\n";
  // The eight outputs are written even when the vertex has fewer coordinate sets, because a stage
  // may read a set that is missing and would otherwise get an undefined value.
  for (UINT i = 0; i < 8; ++i)
    s += "  v_tex" + std::to_string(i) + " = " + (i < texCount ? "a_tex" + std::to_string(i) : std::string("vec4(0.0)")) + ";\n";
  // Fog factor: 1 = no fog. u_fog = (start, end, density, -).
  DWORD mode = d->rs[D3DRS_FOGTABLEMODE] != D3DFOG_NONE ? d->rs[D3DRS_FOGTABLEMODE] : d->rs[D3DRS_FOGVERTEXMODE];
  // The table mode wins over the vertex mode when both are set. Linear fog from 10 to 110 at
  // distance 60 gives (110 - 60) / 100 = 0.5. With no mode the factor is the alpha of the specular
  // colour, read from the attribute itself because lighting has set spe to 0.
  if (!d->rs[D3DRS_FOGENABLE]) s += "  v_fog = 1.0;\n";
  else if (mode == D3DFOG_LINEAR) s += "  v_fog = (u_fog.y - dist) / max(u_fog.y - u_fog.x, 1e-6);\n";
  else if (mode == D3DFOG_EXP) s += "  v_fog = exp(-u_fog.z * dist);\n";
  else if (mode == D3DFOG_EXP2) s += "  v_fog = exp(-(u_fog.z * dist) * (u_fog.z * dist));\n";
  else s += specular ? "  v_fog = a_specular.a;\n" : "  v_fog = 1.0;\n";  // alpha is in place either way
  s += "}\n";
  return s;
}

static std::string ArgExpr(DWORD arg, int stage, bool alpha) {
  std::string v;
  switch (arg & D3DTA_SELECTMASK) {
    case D3DTA_DIFFUSE:
      v = "v_diffuse";
      break;
    case D3DTA_CURRENT:
      v = "cur";
      break;
    case D3DTA_TEXTURE:
      v = "t" + std::to_string(stage);
      break;
    case D3DTA_TFACTOR:
      v = "u_tfactor";
      break;
    case D3DTA_SPECULAR:
      v = "v_specular";
      break;
    case D3DTA_TEMP:
      v = "tmp";
      break;
    default:
      v = "vec4(1.0)";
  }
  // The order matters: alpha is spread over the channels first and inverted after. Both flags on
  // the texture of stage 1 give "(vec4(1.0) - vec4(t1.a)).rgb".
  if (arg & D3DTA_ALPHAREPLICATE) v = "vec4(" + v + ".a)";
  if (arg & D3DTA_COMPLEMENT) v = "(vec4(1.0) - " + v + ")";
  return alpha ? v + ".a" : v + ".rgb";
}

// Builds text, not values: the arguments are GLSL expressions, three components wide for colour
// and one for alpha, and the same patterns fit both. Results may leave the range 0 to 1 and are
// clamped by FragmentSource.
static std::string OpExpr(DWORD op, const std::string& a1, const std::string& a2, const std::string& cur, int stage,
                          bool alpha) {
  std::string t = "t" + std::to_string(stage) + ".a";
  switch (op) {
    case D3DTOP_SELECTARG1:
      return a1;
    case D3DTOP_SELECTARG2:
      return a2;
    case D3DTOP_MODULATE:
      return a1 + " * " + a2;
    case D3DTOP_MODULATE2X:
      return "(" + a1 + " * " + a2 + " * 2.0)";
    case D3DTOP_MODULATE4X:
      return "(" + a1 + " * " + a2 + " * 4.0)";
    case D3DTOP_ADD:
      return "(" + a1 + " + " + a2 + ")";
    case D3DTOP_ADDSIGNED:
      return "(" + a1 + " + " + a2 + " - 0.5)";
    case D3DTOP_ADDSIGNED2X:
      return "((" + a1 + " + " + a2 + " - 0.5) * 2.0)";
    case D3DTOP_SUBTRACT:
      return "(" + a1 + " - " + a2 + ")";
    case D3DTOP_ADDSMOOTH:
      return "(" + a1 + " + " + a2 + " - " + a1 + " * " + a2 + ")";
    case D3DTOP_BLENDDIFFUSEALPHA:
      return "mix(" + a2 + ", " + a1 + ", v_diffuse.a)";
    case D3DTOP_BLENDTEXTUREALPHA:
      // mix takes the second argument first, so the weight belongs to the first one: a texture
      // alpha of 0.25 gives a quarter of a1 and three quarters of a2. The other blend operations
      // work the same way with another alpha.
      return "mix(" + a2 + ", " + a1 + ", " + t + ")";
    case D3DTOP_BLENDFACTORALPHA:
      return "mix(" + a2 + ", " + a1 + ", u_tfactor.a)";
    case D3DTOP_BLENDCURRENTALPHA:
      return "mix(" + a2 + ", " + a1 + ", cur.a)";
    default:
      (void)alpha;
      // An operation that isn't handled passes on the result of the stage before, so the stage has
      // no effect.
      return cur;
  }
}

std::string GlBackend::FragmentSource() const {
  const DeviceImpl* d = dev;
  // Only the inputs and samplers the stages read are declared, so the linker drops the rest.
  int n = ActiveStages(d);
  std::string s = "#version 330 core\nin vec4 v_diffuse;\nin vec4 v_specular;\nin float v_fog;\nout vec4 o_color;\n";
  unsigned sets = 0;
  for (int st = 0; st < n; ++st) {
    DWORD tci = d->tss[st][D3DTSS_TEXCOORDINDEX] & 0xFFFF;
    // Only eight coordinate sets exist in the shaders, so a higher index reads set 0. The second
    // loop below applies the same rule; if the two differed, the code would read an input it
    // hasn't declared.
    if (tci > 7) tci = 0;
    if (d->textures[st]) {
      sets |= 1u << tci;
      s += "uniform sampler2D s" + std::to_string(st) + ";\n";
    }
  }
  for (int i = 0; i < 8; ++i)
    if (sets & (1u << i)) s += "in vec4 v_tex" + std::to_string(i) + ";\n";
  s += "uniform vec4 u_tfactor;\nuniform int u_alpharef;\nuniform vec4 u_fogcolor;\nvoid main() {\n"
       "  vec4 cur = v_diffuse;\n  vec4 tmp = vec4(0.0);\n";
  for (int st = 0; st < n; ++st) {
    std::string i = std::to_string(st);
    DWORD tci = d->tss[st][D3DTSS_TEXCOORDINDEX] & 0xFFFF;
    if (tci > 7) tci = 0;
    s += "  vec4 t" + i + " = " + (d->textures[st] ? "texture(s" + i + ", v_tex" + std::to_string(tci) + ".xy)" : std::string("vec4(0.0, 0.0, 0.0, 1.0)")) + ";\n";
    std::string c = OpExpr(d->tss[st][D3DTSS_COLOROP], ArgExpr(d->tss[st][D3DTSS_COLORARG1], st, false),
                           ArgExpr(d->tss[st][D3DTSS_COLORARG2], st, false), "cur.rgb", st, false);
    DWORD aop = d->tss[st][D3DTSS_ALPHAOP];
    std::string a = aop == D3DTOP_DISABLE ? "cur.a"
                                          : OpExpr(aop, ArgExpr(d->tss[st][D3DTSS_ALPHAARG1], st, true),
                                                   ArgExpr(d->tss[st][D3DTSS_ALPHAARG2], st, true), "cur.a", st, true);
    // Colour and alpha are both worked out from the old cur before it is replaced. Assigning the
    // colour first would let an alpha expression see the new value. The clamp after each stage
    // keeps an overflow from carrying into the next one.
    s += "  { vec3 c = clamp(" + c + ", 0.0, 1.0); float a = clamp(" + a + ", 0.0, 1.0); cur = vec4(c, a); }\n";
  }
  if (d->rs[D3DRS_SPECULARENABLE]) s += "  cur.rgb = clamp(cur.rgb + v_specular.rgb, 0.0, 1.0);\n";
  if (d->rs[D3DRS_FOGENABLE]) s += "  cur.rgb = mix(u_fogcolor.rgb, cur.rgb, clamp(v_fog, 0.0, 1.0));\n";
  // Comes last, but specular and fog have changed only the colour, so the alpha tested is the one
  // the stages produced.
  if (DWORD f = AlphaTestFunc(d)) s += AlphaTestCode(f, "cur.a");
  s += "  o_color = cur;\n}\n";
  return s;
}

Program* GlBackend::SelectProgram(DWORD fvf) {
  unsigned eff = dev->effectProgram;
  // The usual case: nothing that decides the program has changed since the last draw, so no key is
  // built. The vertex format and effect are compared as well as the shader serial, because the
  // format arrives with each draw call.
  if (current && shaderSeen == dev->shaderSerial && fvfSeen == fvf && effectSeen == eff) return current;
  EffectShaders* es = nullptr;
  if (eff) {
    auto e = effectShaders.find(eff);
    if (e != effectShaders.end()) es = &e->second;
  }
  // An effect may bring only one of the two shaders. A 0 here means that the generated shader
  // takes that side.
  const GLuint effectVs = es ? es->vs : 0, effectFs = es ? es->fs : 0;
  // As after a pixel shader on Direct3D 9, the device's alpha test follows an effect's
  // fragment code; the code is built with it only while the test can fail.
  const DWORD alphaFunc = effectFs ? AlphaTestFunc(dev) : 0;
  // The parts an effect brings are keyed by its id; the generated parts by their state.
  std::string vk = effectVs ? std::string() : VertexKey(fvf);
  std::string fk = effectFs ? (alphaFunc ? "a" + std::to_string(alphaFunc) : std::string()) : FragmentKey();
  // Effect 3 with both shaders and a GREATER alpha test gives "E3||a5"; without an effect the key
  // is "F|", the vertex key, "|" and the fragment key. DeleteEffectProgram finds an effect's
  // programs by the part up to the first bar.
  std::string key = (eff ? "E" + std::to_string(eff) : std::string("F")) + "|" + vk + "|" + fk;
  auto it = programs.find(key);
  if (it == programs.end()) {
    GLuint vs = effectVs, fs = effectFs;
    if (alphaFunc) {
      auto t = es->alphaTested.find(alphaFunc);
      if (t == es->alphaTested.end())
        t = es->alphaTested
                .emplace(alphaFunc,
                         Compile(GL_FRAGMENT_SHADER, EffectFragmentSource(es->fragment, alphaFunc), nullptr))
                .first;
      fs = t->second;
    }
    if (!vs) {
      auto v = vsCache.find(vk);
      if (v != vsCache.end()) {
        vs = v->second;
      } else {
        vs = Compile(GL_VERTEX_SHADER, VertexSource(fvf), nullptr);
        // A failed compile is stored as 0 too, so the same broken source isn't compiled and
        // reported again.
        vsCache[vk] = vs;
      }
    }
    if (!effectFs) {
      auto f = fsCache.find(fk);
      if (f != fsCache.end()) {
        fs = f->second;
      } else {
        fs = Compile(GL_FRAGMENT_SHADER, FragmentSource(), nullptr);
        fsCache[fk] = fs;
      }
    }
    Program p;
    if (vs && fs) {
      p.id = glCreateProgram();
      glAttachShader(p.id, vs);
      glAttachShader(p.id, fs);
      glLinkProgram(p.id);
      GLint ok = 0;
      glGetProgramiv(p.id, GL_LINK_STATUS, &ok);
      if (!ok) {
        char buf[2048] = {};
        glGetProgramInfoLog(p.id, sizeof buf - 1, nullptr, buf);
        fprintf(stderr, "gfx: program link failed: %s\n", buf);
        glDeleteProgram(p.id);
        p.id = 0;
      }
    }
    if (p.id) {
      // glUniform1i below works on the program in use, so it has to be selected before its
      // samplers are set.
      glUseProgram(p.id);
      auto loc = [&](const char* n) { return glGetUniformLocation(p.id, n); };
      p.uVp = loc("u_vp");
      p.uWv = loc("u_wv");
      p.uProj = loc("u_proj");
      p.uTFactor = loc("u_tfactor");
      p.uAlphaRef = loc("u_alpharef");
      p.uFogColor = loc("u_fogcolor");
      p.uFog = loc("u_fog");
      p.uFogEnable = loc("u_fogenable");
      p.uAmbient = loc("u_ambient");
      p.uMatDiffuse = loc("u_matDiffuse");
      p.uMatAmbient = loc("u_matAmbient");
      p.uMatEmissive = loc("u_matEmissive");
      p.uLightDiffuse = loc("u_lightDiffuse");
      p.uLightAmbient = loc("u_lightAmbient");
      p.uLightPos = loc("u_lightPos");
      p.uLightDir = loc("u_lightDir");
      p.uLightAtt = loc("u_lightAtt");
      p.uTextured = loc("d3d_textured");
      for (int i = 0; i < 8; ++i) {
        GLint l = loc(("s" + std::to_string(i)).c_str());
        if (l >= 0) {
          // The sampler's unit equals its stage number and never changes, so it is set once here
          // and not on each draw.
          glUniform1i(l, i);
          p.stageMask |= 1u << i;
        }
      }
    }
    // The entry is added even if its id is 0. Draw then returns an error for that state without
    // building it again.
    it = programs.emplace(key, p).first;
  }
  current = &it->second;
  shaderSeen = dev->shaderSerial;
  fvfSeen = fvf;
  effectSeen = eff;
  if (current->id) glUseProgram(current->id);
  // After a switch the uniforms are sent again, even to a program that was used before.
  current->uniformSeen = 0;
  current->effectParamSeen = 0;
  return current;
}

// The side matters for the two BOTH modes, which set opposite factors for source and destination,
// and for unknown values, which become ONE for the source and ZERO for the destination: the new
// colour simply replaces the old.
static GLenum BlendFactor(DWORD b, bool src) {
  switch (b) {
    case D3DBLEND_ZERO:
      return GL_ZERO;
    case D3DBLEND_ONE:
      return GL_ONE;
    case D3DBLEND_SRCCOLOR:
      return GL_SRC_COLOR;
    case D3DBLEND_INVSRCCOLOR:
      return GL_ONE_MINUS_SRC_COLOR;
    case D3DBLEND_SRCALPHA:
      return GL_SRC_ALPHA;
    case D3DBLEND_INVSRCALPHA:
      return GL_ONE_MINUS_SRC_ALPHA;
    case D3DBLEND_DESTALPHA:
      return GL_DST_ALPHA;
    case D3DBLEND_INVDESTALPHA:
      return GL_ONE_MINUS_DST_ALPHA;
    case D3DBLEND_DESTCOLOR:
      return GL_DST_COLOR;
    case D3DBLEND_INVDESTCOLOR:
      return GL_ONE_MINUS_DST_COLOR;
    case D3DBLEND_SRCALPHASAT:
      return GL_SRC_ALPHA_SATURATE;
    case D3DBLEND_BOTHSRCALPHA:
      return src ? GL_SRC_ALPHA : GL_ONE_MINUS_SRC_ALPHA;
    case D3DBLEND_BOTHINVSRCALPHA:
      return src ? GL_ONE_MINUS_SRC_ALPHA : GL_SRC_ALPHA;
    case D3DBLEND_BLENDFACTOR:
      return GL_CONSTANT_COLOR;
    case D3DBLEND_INVBLENDFACTOR:
      return GL_ONE_MINUS_CONSTANT_COLOR;
    default:
      return src ? GL_ONE : GL_ZERO;
  }
}

static GLenum BlendOp(DWORD op) {
  switch (op) {
    case D3DBLENDOP_SUBTRACT:
      return GL_FUNC_SUBTRACT;
    case D3DBLENDOP_REVSUBTRACT:
      return GL_FUNC_REVERSE_SUBTRACT;
    case D3DBLENDOP_MIN:
      return GL_MIN;
    case D3DBLENDOP_MAX:
      return GL_MAX;
    default:
      return GL_FUNC_ADD;
  }
}

// The table is indexed by the D3DCMP value, and both 0 and values above 8 pass everything. The
// alpha test takes the opposite view of unknown values, see AlphaTestFunc.
static GLenum CmpFunc(DWORD f) {
  static const GLenum t[] = {GL_ALWAYS, GL_NEVER, GL_LESS, GL_EQUAL, GL_LEQUAL, GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
  return f <= 8 ? t[f] : GL_ALWAYS;
}

// GL_INCR and GL_DECR stop at the limits and stand for Direct3D's saturating operations; the _WRAP
// ones stand for its plain INCR and DECR. Unknown values keep the stencil.
static GLenum StencilOp(DWORD op) {
  static const GLenum t[] = {GL_KEEP, GL_KEEP, GL_ZERO, GL_REPLACE, GL_INCR, GL_DECR, GL_INVERT, GL_INCR_WRAP, GL_DECR_WRAP};
  return op <= 8 ? t[op] : GL_KEEP;
}

// Sends the viewport, scissor, blend, depth, cull and stencil state in one go. Draw calls it only
// when the device's serial differs from stateSeen, so methods that change any of this state
// themselves set stateSeen to 0.
void GlBackend::ApplyFixedState() {
  const DWORD* rs = dev->rs;
  const D3DVIEWPORT9& v = dev->viewport;
  glViewport((GLint)v.X, (GLint)v.Y, (GLsizei)v.Width, (GLsizei)v.Height);
  glDepthRange(v.MinZ, v.MaxZ);
  if (rs[D3DRS_SCISSORTESTENABLE]) {
    glEnable(GL_SCISSOR_TEST);
    const RECT& r = dev->scissor;
    // The game's rectangle may span the whole int range: nothing left of or above the target
    // is drawn, so its start is clamped to 0 before the size is taken.
    GLint l = std::max<GLint>(r.left, 0), t = std::max<GLint>(r.top, 0);
    // The difference is taken in 64 bits, as a very negative end minus a large start would
    // overflow an int. A rectangle that ends before its start gets size 0 and hides everything,
    // whereas a negative size would be a GL error that leaves the old scissor in force.
    auto extent = [](int32_t start, int32_t end) { return (GLsizei)std::max<int64_t>((int64_t)end - start, 0); };
    glScissor(l, t, extent(l, r.right), extent(t, r.bottom));
  } else {
    glDisable(GL_SCISSOR_TEST);
  }
  if (rs[D3DRS_ALPHABLENDENABLE]) {
    glEnable(GL_BLEND);
    if (rs[D3DRS_SEPARATEALPHABLENDENABLE])
      glBlendFuncSeparate(BlendFactor(rs[D3DRS_SRCBLEND], true), BlendFactor(rs[D3DRS_DESTBLEND], false),
                          BlendFactor(rs[D3DRS_SRCBLENDALPHA], true), BlendFactor(rs[D3DRS_DESTBLENDALPHA], false));
    else
      glBlendFunc(BlendFactor(rs[D3DRS_SRCBLEND], true), BlendFactor(rs[D3DRS_DESTBLEND], false));
    glBlendEquationSeparate(BlendOp(rs[D3DRS_BLENDOP]),
                            BlendOp(rs[D3DRS_SEPARATEALPHABLENDENABLE] ? rs[D3DRS_BLENDOPALPHA] : rs[D3DRS_BLENDOP]));
    D3DCOLOR f = rs[D3DRS_BLENDFACTOR];
    glBlendColor(((f >> 16) & 0xFF) / 255.0f, ((f >> 8) & 0xFF) / 255.0f, (f & 0xFF) / 255.0f, (f >> 24) / 255.0f);
  } else {
    glDisable(GL_BLEND);
  }
  bool depth = rs[D3DRS_ZENABLE] != D3DZB_FALSE && dev->depthStencil;
  if (depth) {
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(CmpFunc(rs[D3DRS_ZFUNC]));
  } else {
    glDisable(GL_DEPTH_TEST);
  }
  // Without a depth surface or with the test off, depth isn't written either.
  glDepthMask(depth && rs[D3DRS_ZWRITEENABLE] ? GL_TRUE : GL_FALSE);
  // Direct3D's clockwise on a y-down screen is GL's counter-clockwise in our window rows.
  switch (rs[D3DRS_CULLMODE]) {
    case D3DCULL_CW:
      glEnable(GL_CULL_FACE);
      glCullFace(GL_FRONT);
      glFrontFace(GL_CCW);
      break;
    case D3DCULL_CCW:
      glEnable(GL_CULL_FACE);
      glCullFace(GL_BACK);
      glFrontFace(GL_CCW);
      break;
    default:
      glDisable(GL_CULL_FACE);
  }
  glPolygonMode(GL_FRONT_AND_BACK, rs[D3DRS_FILLMODE] == D3DFILL_WIREFRAME ? GL_LINE
                                   : rs[D3DRS_FILLMODE] == D3DFILL_POINT   ? GL_POINT
                                                                           : GL_FILL);
  DWORD cw = rs[D3DRS_COLORWRITEENABLE];
  // Bits 0 to 3 of the state are red, green, blue and alpha, in the order that glColorMask takes
  // them.
  glColorMask(cw & 1, (cw >> 1) & 1, (cw >> 2) & 1, (cw >> 3) & 1);
  if (rs[D3DRS_STENCILENABLE] && dev->depthStencil) {
    glEnable(GL_STENCIL_TEST);
    glStencilFuncSeparate(GL_FRONT, CmpFunc(rs[D3DRS_STENCILFUNC]), (GLint)rs[D3DRS_STENCILREF], rs[D3DRS_STENCILMASK]);
    glStencilOpSeparate(GL_FRONT, StencilOp(rs[D3DRS_STENCILFAIL]), StencilOp(rs[D3DRS_STENCILZFAIL]),
                        StencilOp(rs[D3DRS_STENCILPASS]));
    // With two-sided stencil on, back faces, which are Direct3D's counter-clockwise ones, use the
    // CCW states; otherwise they get the same settings as front faces. The reference value and the
    // masks are shared by both sides.
    bool two = rs[D3DRS_TWOSIDEDSTENCILMODE];
    glStencilFuncSeparate(GL_BACK, CmpFunc(rs[two ? D3DRS_CCW_STENCILFUNC : D3DRS_STENCILFUNC]),
                          (GLint)rs[D3DRS_STENCILREF], rs[D3DRS_STENCILMASK]);
    glStencilOpSeparate(GL_BACK, StencilOp(rs[two ? D3DRS_CCW_STENCILFAIL : D3DRS_STENCILFAIL]),
                        StencilOp(rs[two ? D3DRS_CCW_STENCILZFAIL : D3DRS_STENCILZFAIL]),
                        StencilOp(rs[two ? D3DRS_CCW_STENCILPASS : D3DRS_STENCILPASS]));
    glStencilMask(rs[D3DRS_STENCILWRITEMASK]);
  } else {
    glDisable(GL_STENCIL_TEST);
  }
}

// Vectors are rows here, so the matrix applied first stands on the left: world times view takes a
// vertex through the world matrix and then the view.
static void MulMatrix(const D3DMATRIX& a, const D3DMATRIX& b, float out[16]) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      float s = 0;
      for (int k = 0; k < 4; ++k) s += a.m[r][k] * b.m[k][c];
      out[r * 4 + c] = s;
    }
}

static void Color4(const D3DCOLORVALUE& c, float* o) {
  o[0] = c.r, o[1] = c.g, o[2] = c.b, o[3] = c.a;
}

// The program must be the one in use. Uniforms that it lacks have location -1, which GL ignores,
// so the checks only save the work of preparing values.
void GlBackend::ApplyUniforms(Program* p) {
  const DeviceImpl* d = dev;
  const D3DVIEWPORT9& v = d->viewport;
  glUniform4f(p->uVp, (float)v.X, (float)v.Y, (float)v.Width, (float)v.Height);
  if (p->uWv >= 0) {
    float wv[16];
    MulMatrix(d->world, d->view, wv);
    // GL_TRUE transposes on upload, because Direct3D stores rows one after the other and GL
    // expects columns. The shader can then write vector times matrix in Direct3D's order.
    glUniformMatrix4fv(p->uWv, 1, GL_TRUE, wv);
    glUniformMatrix4fv(p->uProj, 1, GL_TRUE, &d->projection.m[0][0]);
  }
  D3DCOLOR tf = d->rs[D3DRS_TEXTUREFACTOR];
  if (p->uTFactor >= 0)
    glUniform4f(p->uTFactor, ((tf >> 16) & 0xFF) / 255.0f, ((tf >> 8) & 0xFF) / 255.0f, (tf & 0xFF) / 255.0f, (tf >> 24) / 255.0f);
  // The shader compares signed integers. A reference of 0xFFFFFFFF would arrive as -1 and let each
  // alpha pass a GREATER test; capped, it stays above any alpha.
  if (p->uAlphaRef >= 0) glUniform1i(p->uAlphaRef, (GLint)std::min<DWORD>(d->rs[D3DRS_ALPHAREF], 0x7FFFFFFF));
  D3DCOLOR fc = d->rs[D3DRS_FOGCOLOR];
  if (p->uFogColor >= 0) glUniform4f(p->uFogColor, ((fc >> 16) & 0xFF) / 255.0f, ((fc >> 8) & 0xFF) / 255.0f, (fc & 0xFF) / 255.0f, 1.0f);
  if (p->uFogEnable >= 0) glUniform1i(p->uFogEnable, d->rs[D3DRS_FOGENABLE] ? 1 : 0);
  // The fog states hold the bits of a float in a DWORD, so they are reinterpreted and not
  // converted as numbers.
  if (p->uFog >= 0)
    glUniform4f(p->uFog, DwordToFloat(d->rs[D3DRS_FOGSTART]), DwordToFloat(d->rs[D3DRS_FOGEND]),
                DwordToFloat(d->rs[D3DRS_FOGDENSITY]), 0.0f);
  // The generated lighting code reads u_ambient whenever it is present, so this one location tells
  // whether the material and light values are needed at all.
  if (p->uAmbient >= 0) {
    D3DCOLOR a = d->rs[D3DRS_AMBIENT];
    glUniform4f(p->uAmbient, ((a >> 16) & 0xFF) / 255.0f, ((a >> 8) & 0xFF) / 255.0f, (a & 0xFF) / 255.0f, (a >> 24) / 255.0f);
    float m[4];
    Color4(d->material.Diffuse, m);
    glUniform4fv(p->uMatDiffuse, 1, m);
    Color4(d->material.Ambient, m);
    glUniform4fv(p->uMatAmbient, 1, m);
    Color4(d->material.Emissive, m);
    glUniform4fv(p->uMatEmissive, 1, m);
    float dif[32] = {}, amb[32] = {}, pos[32] = {}, dir[32] = {}, att[32] = {};
    int n = 0;
    for (auto& l : d->lights) {
      if (!l.enabled || n >= 8) continue;
      Color4(l.light.Diffuse, dif + n * 4);
      Color4(l.light.Ambient, amb + n * 4);
      const D3DVECTOR& P = l.light.Position;
      const D3DVECTOR& D = l.light.Direction;
      for (int c = 0; c < 3; ++c) {
        // Lights are moved into eye space, where the shader has the vertex and its normal. A
        // position takes part in the view's translation, its fourth row; a direction doesn't, or
        // it would change as the camera moves.
        pos[n * 4 + c] = P.x * d->view.m[0][c] + P.y * d->view.m[1][c] + P.z * d->view.m[2][c] + d->view.m[3][c];
        dir[n * 4 + c] = D.x * d->view.m[0][c] + D.y * d->view.m[1][c] + D.z * d->view.m[2][c];
      }
      att[n * 4 + 0] = l.light.Attenuation0;
      att[n * 4 + 1] = l.light.Attenuation1;
      att[n * 4 + 2] = l.light.Attenuation2;
      // A light without a range gets a distance so large that the shader's cut-off never applies.
      att[n * 4 + 3] = l.light.Range > 0 ? l.light.Range : 1e30f;
      ++n;
    }
    glUniform4fv(p->uLightDiffuse, 8, dif);
    glUniform4fv(p->uLightAmbient, 8, amb);
    glUniform4fv(p->uLightPos, 8, pos);
    glUniform4fv(p->uLightDir, 8, dir);
    glUniform4fv(p->uLightAtt, 8, att);
  }
}

void GlBackend::BindTextures(Program* p) {
  if (p->uTextured >= 0) {
    GLint mask = 0;
    for (unsigned i = 0; i < D3D_MAX_STAGES; ++i)
      if (dev->textures[i]) mask |= 1 << i;
    glUniform1i(p->uTextured, mask);
  }
  for (unsigned i = 0; i < D3D_MAX_STAGES; ++i) {
    // A stage that the program doesn't sample keeps its old texture and sampler settings. They are
    // brought up to date when a program reads that stage, since the comparisons below will still
    // find a difference.
    if (!(p->stageMask & (1u << i))) continue;
    TextureImpl* t = dev->textures[i];
    GLuint tex = 0;
    if (t) {
      // Runs for each draw, not only when another texture is set, because the game may have
      // written new pixels into the same one.
      EnsureTexture(t);
      tex = t->glTexture;
    }
    if (bound[i] != tex) {
      glActiveTexture(GL_TEXTURE0 + i);
      glBindTexture(GL_TEXTURE_2D, tex);
      bound[i] = tex;
    }
    // Each stage has its own serial, so a change to one stage's filter or wrapping leaves the
    // others alone.
    if (samplerSeen[i] != dev->samplerSerial[i]) {
      const DWORD* s = dev->samp[i];
      auto wrap = [](DWORD a) -> GLint {
        switch (a) {
          case D3DTADDRESS_MIRROR:
            return GL_MIRRORED_REPEAT;
          case D3DTADDRESS_CLAMP:
          case D3DTADDRESS_MIRRORONCE:
            return GL_CLAMP_TO_EDGE;
          case D3DTADDRESS_BORDER:
            return GL_CLAMP_TO_BORDER;
          default:
            return GL_REPEAT;
        }
      };
      glSamplerParameteri(samplers[i], GL_TEXTURE_WRAP_S, wrap(s[D3DSAMP_ADDRESSU]));
      glSamplerParameteri(samplers[i], GL_TEXTURE_WRAP_T, wrap(s[D3DSAMP_ADDRESSV]));
      // Point and none give nearest; linear and the filters numbered above it, such as
      // anisotropic, are all drawn as linear.
      bool magLinear = s[D3DSAMP_MAGFILTER] >= D3DTEXF_LINEAR;
      bool minLinear = s[D3DSAMP_MINFILTER] >= D3DTEXF_LINEAR;
      GLint minf;
      // GL has one setting for filtering within a level and between levels, so two Direct3D states
      // are folded into it. No mip filter means that only the top level is read, even if the
      // texture has more.
      if (s[D3DSAMP_MIPFILTER] == D3DTEXF_NONE) minf = minLinear ? GL_LINEAR : GL_NEAREST;
      else if (s[D3DSAMP_MIPFILTER] == D3DTEXF_POINT) minf = minLinear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
      else minf = minLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
      glSamplerParameteri(samplers[i], GL_TEXTURE_MAG_FILTER, magLinear ? GL_LINEAR : GL_NEAREST);
      glSamplerParameteri(samplers[i], GL_TEXTURE_MIN_FILTER, minf);
      D3DCOLOR b = s[D3DSAMP_BORDERCOLOR];
      float bc[4] = {((b >> 16) & 0xFF) / 255.0f, ((b >> 8) & 0xFF) / 255.0f, (b & 0xFF) / 255.0f, (b >> 24) / 255.0f};
      glSamplerParameterfv(samplers[i], GL_TEXTURE_BORDER_COLOR, bc);
      samplerSeen[i] = dev->samplerSerial[i];
    }
  }
}

void GlBackend::SetupVertices(const DrawCall& c, GLint* first) {
  *first = 0;
  GLuint buffer;
  UINT offset;
  VertexBufferImpl* vb = c.buffer;
  // Tried when a buffer is first drawn. One that doesn't fit an arena has neither mark afterwards
  // and gets its own GL buffer further down.
  if (vb && !vb->glBuffer && !vb->arenaCount) PlaceInArena(vb);
  // The arena can be used only when the draw reads the vertices as they were packed, with the same
  // stride and starting on a whole vertex. A slot at vertex 120 with offset 64 and stride 32 then
  // starts at 120 + 2 = 122.
  if (vb && vb->arenaCount && c.stride == vb->arenaStride && c.offset % c.stride == 0) {
    Arena& a = arenas[vb->arenaStride];
    glBindBuffer(GL_ARRAY_BUFFER, a.buffer);
    if (vb->dirty) {
      glBufferSubData(GL_ARRAY_BUFFER, (GLintptr)vb->arenaFirst * a.stride, (GLsizeiptr)vb->bytes.size(), vb->bytes.data());
      vb->dirty = false;
    }
    buffer = a.buffer;
    // The start goes into the first vertex and not into the pointer offset. Draws from different
    // buffers of one arena thus have equal pointers, and the comparison below can skip the
    // attribute set-up.
    offset = 0;
    *first = vb->arenaFirst + c.offset / c.stride;
  } else if (c.buffer) {
    if (!vb->glBuffer) {
      glGenBuffers(1, &vb->glBuffer);
      vb->dirty = true;
    }
    glBindBuffer(GL_ARRAY_BUFFER, vb->glBuffer);
    if (vb->dirty) {
      glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)vb->bytes.size(), vb->bytes.data(), GL_DYNAMIC_DRAW);
      vb->dirty = false;
    }
    buffer = vb->glBuffer;
    offset = c.offset;
  } else {
    glBindBuffer(GL_ARRAY_BUFFER, streamVbo);
    // Vertices from the caller's memory are copied by this call, so they needn't outlive the draw.
    // Giving the buffer new contents each time lets the driver keep the old ones for draws still
    // in progress.
    glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)c.vertexCount * c.stride, c.vertices, GL_STREAM_DRAW);
    buffer = streamVbo;
    offset = 0;
    lastBuffer = ~0u;  // contents replaced; pointers stay valid but re-set for clarity
  }
  if (buffer == lastBuffer && offset == lastOffset && c.stride == lastStride && c.fvf == lastFvf) return;
  lastBuffer = buffer;
  lastOffset = offset;
  lastStride = c.stride;
  lastFvf = c.fvf;
  DWORD fvf = c.fvf;
  size_t at = offset;
  // Saved before enabledArrays is overwritten below, because ptr needs to know which arrays were
  // already on.
  unsigned before = enabledArrays;
  auto ptr = [&](GLuint loc, GLint size, GLenum type, GLboolean norm, size_t bytes) {
    if (!(before & (1u << loc))) glEnableVertexAttribArray(loc);
    glVertexAttribPointer(loc, size, type, norm, (GLsizei)c.stride, reinterpret_cast<const void*>(at));
    at += bytes;
  };
  // Only the arrays whose use changes are switched.
  unsigned want = 1u;
  if (fvf & D3DFVF_NORMAL) want |= 2u;
  if (fvf & D3DFVF_DIFFUSE) want |= 4u;
  if (fvf & D3DFVF_SPECULAR) want |= 8u;
  for (UINT i = 0; i < ((fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT); ++i) want |= 16u << i;
  for (GLuint i = 0; i < 12; ++i)
    if ((enabledArrays & (1u << i)) && !(want & (1u << i))) glDisableVertexAttribArray(i);
  enabledArrays = want;
  // The calls must follow the order of the parts in a Direct3D vertex, as each moves the running
  // offset on. With position, normal, diffuse and one pair of coordinates the offsets are 0, 12,
  // 24 and 28, and the vertex has 36 bytes.
  if ((fvf & D3DFVF_POSITION_MASK) == D3DFVF_XYZRHW) ptr(0, 4, GL_FLOAT, GL_FALSE, 16);
  else ptr(0, 3, GL_FLOAT, GL_FALSE, 12);
  if (fvf & D3DFVF_NORMAL) ptr(1, 3, GL_FLOAT, GL_FALSE, 12);
  // The point size isn't used by the shaders, but its 4 bytes have to be stepped over or the
  // colours behind it would be read from the wrong place.
  if (fvf & D3DFVF_PSIZE) at += 4;
  // D3DCOLOR bytes are B, G, R, A in memory: fetched as plain RGBA bytes and swizzled in the
  // shader, because GL_BGRA attributes make some drivers convert the whole buffer per draw.
  if (fvf & D3DFVF_DIFFUSE) ptr(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, 4);
  if (fvf & D3DFVF_SPECULAR) ptr(3, 4, GL_UNSIGNED_BYTE, GL_TRUE, 4);
  UINT tex = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
  for (UINT i = 0; i < tex; ++i) {
    // Two bits for each coordinate set, from bit 16 up, say how many floats it has. The code isn't
    // the count itself: 0 means 2 floats, 1 means 3, 2 means 4 and 3 means 1.
    static const GLint sizes[4] = {2, 3, 4, 1};
    GLint n = sizes[(fvf >> (16 + i * 2)) & 3];
    ptr(4 + i, n, GL_FLOAT, GL_FALSE, (size_t)n * 4);
  }
}

void GlBackend::ApplyEffectParams(Program* p) {
  const std::vector<EffectParam>& params = *dev->effectParams;
  // Looked up once per program: a program belongs to one effect pass, whose parameter list
  // never changes.
  if (p->effectLocs.size() != params.size()) {
    p->effectLocs.clear();
    for (const EffectParam& e : params) p->effectLocs.push_back(glGetUniformLocation(p->id, e.name.c_str()));
  }
  // Units 0 to 7 belong to the samplers s0 to s7, so an effect's own textures start at 8. Up to
  // unit 14 that leaves room for seven.
  int unit = 8;
  for (size_t k = 0; k < params.size(); ++k) {
    const EffectParam& e = params[k];
    GLint loc = p->effectLocs[k];
    // The program doesn't use this parameter. Skipping it here also means that an unused texture
    // takes up no unit.
    if (loc < 0) continue;
    switch (e.type) {
      case EffectParam::Float:
        if (e.elements) {
          const GLsizei n = (GLsizei)e.elements;
          if (e.count == 1) glUniform1fv(loc, n, e.array.data());
          else if (e.count == 2) glUniform2fv(loc, n, e.array.data());
          else if (e.count == 3) glUniform3fv(loc, n, e.array.data());
          else glUniform4fv(loc, n, e.array.data());
        } else if (e.count == 1) glUniform1f(loc, e.f[0]);
        else if (e.count == 2) glUniform2fv(loc, 1, e.f);
        else if (e.count == 3) glUniform3fv(loc, 1, e.f);
        else glUniform4fv(loc, 1, e.f);
        break;
      case EffectParam::Matrix:
        glUniformMatrix4fv(loc, 1, GL_TRUE, e.f);
        break;
      case EffectParam::Bool:
      case EffectParam::Int:
        glUniform1i(loc, e.i);
        break;
      case EffectParam::Texture: {
        if (unit >= 15) break;  // unit 15 is kept for uploads
        GLuint tex = 0;
        // A texture that belongs to another device isn't used; texture 0 is bound in its place.
        if (e.texture && e.texture->device == dev) {
          EnsureTexture(e.texture);
          tex = e.texture->glTexture;
        }
        // Must come after EnsureTexture, which leaves unit 15 active when it uploads.
        glActiveTexture(GL_TEXTURE0 + unit);
        glBindTexture(GL_TEXTURE_2D, tex);
        bound[unit] = tex;
        glUniform1i(loc, unit);
        ++unit;
        break;
      }
    }
  }
}

// The order of the steps counts. The program is chosen first because uniforms go to the one in use
// and its stage mask decides which textures are bound. The vertices come last, as they yield the
// first vertex for the draw call.
HRESULT GlBackend::Draw(const DrawCall& c) {
  if (!dev->renderTarget) return D3DERR_INVALIDCALL;
  BindTargets();
  Program* p = SelectProgram(c.fvf);
  if (!p->id) return D3DERR_DRIVERINTERNALERROR;
  if (stateSeen != dev->uniformSerial) {
    ApplyFixedState();
    stateSeen = dev->uniformSerial;
  }
  if (p->uniformSeen != dev->uniformSerial) {
    ApplyUniforms(p);
    p->uniformSeen = dev->uniformSerial;
  }
  // Effect parameters have a serial of their own, so changing one doesn't send the matrices and
  // lights again, and the reverse.
  if (dev->effectProgram && dev->effectParams && p->effectParamSeen != dev->effectParamSerial) {
    ApplyEffectParams(p);
    p->effectParamSeen = dev->effectParamSerial;
  }
  BindTextures(p);
  glBindVertexArray(vao);
  GLint first = 0;
  SetupVertices(c, &first);
  // Indexed by the Direct3D primitive type, 1 for points to 6 for a triangle fan. Values outside
  // that range are drawn as points.
  static const GLenum modes[] = {GL_POINTS, GL_POINTS, GL_LINES, GL_LINE_STRIP, GL_TRIANGLES, GL_TRIANGLE_STRIP, GL_TRIANGLE_FAN};
  GLenum mode = modes[c.type <= 6 ? c.type : 0];
  if (c.indices) {
    size_t isz = c.indexFormat == D3DFMT_INDEX16 ? 2 : 4;
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, streamIbo);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, (GLsizeiptr)(c.indexCount * isz), c.indices, GL_STREAM_DRAW);
    // The arena's start is added to each index by GL itself, so the caller's indices are used as
    // they are, although the vertices sit somewhere inside a shared buffer.
    glDrawElementsBaseVertex(mode, (GLsizei)c.indexCount, isz == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT, nullptr,
                             first + c.baseVertex);
  } else {
    glDrawArrays(mode, first, (GLsizei)c.vertexCount);
  }
  MarkDrawn();
  return S_OK;
}

// What can be asked before a device exists. The answers come from the context that is current at
// the time, with stand-by values when there is none.
class GlAdapterBackend final : public AdapterBackend {
 public:
  HRESULT Identify(D3DADAPTER_IDENTIFIER9* id) override {
    GlFacts f = QueryGlFacts();
    snprintf(id->Description, sizeof id->Description, "%s", f.valid ? f.renderer.c_str() : "OpenGL");
    snprintf(id->Driver, sizeof id->Driver, "%s", f.valid ? f.vendor.c_str() : "OpenGL");
    int major = 3, minor = 3;
    // Reads the leading numbers of GL's version text: "4.6" gives 4 and 6, packed as 4 * 65536 + 6
    // = 262150. If the text doesn't start with a number, 3 and 3 stay, the version this backend is
    // written for.
    if (f.valid) sscanf(f.version.c_str(), "%d.%d", &major, &minor);
    id->DriverVersion.HighPart = (major << 16) | minor;
    id->DriverVersion.LowPart = 0;
    id->WHQLLevel = 0;
    return S_OK;
  }
  D3DDISPLAYMODE DisplayMode() override { return DesktopMode(); }
  void FillCaps(D3DCAPS9* c) override {
    GlFacts f = QueryGlFacts();
    // GL 3.3 samples any texture size; shader model 3 is the closest Direct3D 9 answer.
    c->MaxTextureWidth = c->MaxTextureHeight = f.valid && f.maxTextureSize > 0 ? (DWORD)f.maxTextureSize : 4096;
    // Fixed values that don't depend on the context, unlike the texture size above, which falls
    // back to 4096 when no context is current.
    c->VertexShaderVersion = D3DVS_VERSION(3, 0);
    c->PixelShaderVersion = D3DPS_VERSION(3, 0);
  }
  HRESULT VideoMemory(uint32_t capsBits, uint64_t* total, uint64_t* free) override {
    return GlVideoMemory(capsBits, total, free);
  }
  HRESULT MakeDevice(std::unique_ptr<DeviceBackend>* out) override {
    *out = std::make_unique<GlBackend>();
    return S_OK;
  }
};

}  // namespace

// Made on the first call and shared by later ones. The caller gets a reference and must not delete
// it.
AdapterBackend& GlAdapter() {
  static GlAdapterBackend adapter;
  return adapter;
}

}  // namespace gfx
