// Which backend the device layer runs on, and the controls of each backend.
//
// OpenGL: the device draws on the GL context that is current when it is created and when it
// is used (the game window's context in the game, an EGL surfaceless context in tests). Other
// users of the context may change GL state between frames: BeginScene forgets what the device
// believed the state to be and sets everything again on the next draw. The
// back buffer is an offscreen framebuffer of the device; Present copies it, flipped to GL's
// bottom-up rows, into the framebuffer the window supplies with SetPresentTarget.
//
// Recording: no GPU. Surfaces and textures are CPU images, every device call is written to a
// call log, and faults can be injected (lost device, failed reset, rejected formats,
// power-of-two-only textures) so that the framework's recovery paths run in tests.
#pragma once
#include <string>
#include <vector>

#include "platform/gfx/D3D9Types.h"

class IDirect3DDevice9;

namespace gfx {

enum class Backend { OpenGL, Recording };
void SetBackend(Backend backend);
Backend GetBackend();

// Where the layer's own problem lines go (a picture file it could only partly read, say):
// standard error until the game points them at its log. Returns the function set before.
using LogFunction = void (*)(const char* line);
LogFunction SetLogFunction(LogFunction fn);

// While one lives, the picture decoders of this thread name `name` in their lines (a file
// read into memory and handed to D3DX), and write none when `quiet` (a file whose refusal
// was told already).
class ImageSourceName {
 public:
  explicit ImageSourceName(const char* name, bool quiet = false);
  ~ImageSourceName();
  ImageSourceName(const ImageSourceName&) = delete;
  ImageSourceName& operator=(const ImageSourceName&) = delete;

 private:
  std::string nameBefore_;
  bool quietBefore_;
};

// The desktop mode the adapter reports (the window layer sets it from the monitor).
void SetDesktopMode(const D3DDISPLAYMODE& mode);
D3DDISPLAYMODE DesktopMode();

// Video memory of the kind asked by DirectDraw-style capability bits (0x4000 video, 0x10000000
// local, 0x20000000 non-local, 0x1000 texture memory). On OpenGL it comes from the
// GL_NVX_gpu_memory_info or GL_ATI_meminfo extension of the current context; without them
// (or without a context) the query fails with D3DERR_NOTAVAILABLE.
HRESULT QueryVideoMemory(uint32_t capsBits, uint64_t* total, uint64_t* free);

// The hardware cursor as SetCursorProperties, SetCursorPosition and ShowCursor left it, for
// the window layer to show with the desktop's own cursor. `serial` changes with the image.
struct CursorShape {
  UINT hotX = 0, hotY = 0;
  UINT width = 0, height = 0;
  std::vector<uint32_t> argb;  // rows top first
  bool visible = false;
  int x = 0, y = 0;
  uint64_t serial = 0;
};
bool GetCursorShape(IDirect3DDevice9* device, CursorShape* out);

// Frames since the process started, summed over every device: `presented` counts Present
// calls, `drawn` the frames whose drawing ran (a frame that repeats the one before it is not
// drawn again), `shown` the copies of the back buffer to the window, `readBacks` the CPU
// copies of pictures read back from the GPU (each a wait for the GPU), `uploadedTexels` the
// texels sent from the CPU copies of textures and surfaces to the GPU's.
struct FrameCounts {
  uint64_t presented = 0, drawn = 0, shown = 0, readBacks = 0, uploadedTexels = 0;
};
FrameCounts GetFrameCounts();

// Copies to the window at most once per display refresh, as a compositor takes a windowed
// program's pictures: while pacing is on, a copy waits until the window layer reports with
// WindowRefreshed that the window showed the previous one. Frames in between still run;
// those that would only change the back buffer are not drawn, and a later frame draws the
// picture the window gets. Off until the window layer turns it on.
void PacePresents(bool on);
// The window showed the last copy. True when a newer picture is owed to it: if no frame
// comes by itself, the window layer asks the game for one.
bool WindowRefreshed();
// A newer picture than the window shows waits for a Present.
bool PresentOwed();
// The window lost its picture (made anew, resized): the next Present copies the back buffer
// even when the frame repeats the last one.
void WindowPictureLost();

// ---- OpenGL ----
// The framebuffer Present copies the back buffer into (0 = the default framebuffer) and its
// size in pixels; the back buffer is scaled to fill it when the sizes differ.
void SetPresentTarget(unsigned framebuffer, int width, int height);
// The same, with the back buffer scaled into `picture` (x, y from the top-left) and the rest
// of the target cleared black: a letterbox when the picture keeps the back buffer's shape.
// An empty picture fills the whole target.
struct PresentRect {
  int x = 0, y = 0, width = 0, height = 0;
};
void SetPresentTarget(unsigned framebuffer, int width, int height, const PresentRect& picture);
// What Present last put into the present target: the pixels of `rect` (x, y from the
// top-left, inside the target) as 32-bit ARGB, rows top first. Needs the target's GL
// context current; false, with nothing read, without one or for a rectangle outside.
bool ReadPresentedPixels(const RECT& rect, std::vector<uint32_t>* argb);
// The part of the present target the last copy wrote (x, y from the top-left): the whole
// target, or the part a frame changed when the target held the rest already.
RECT LastPresentedRect();

// ---- Recording ----
struct RecordingControls {
  // TestCooperativeLevel answers this while set (D3DERR_DEVICELOST or D3DERR_DEVICENOTRESET);
  // Present returns it too. S_OK = healthy.
  HRESULT cooperativeLevel = S_OK;
  // The next so many Reset calls fail with resetFailure.
  int failResets = 0;
  HRESULT resetFailure = D3DERR_INVALIDCALL;
  // Textures must have power-of-two sides (and are made square when squareOnly is set).
  bool pow2Only = false;
  bool squareOnly = false;
  // Formats CheckDeviceFormat rejects, per resource type (texture or surface); an entry with
  // rtype 0 rejects the format for every type.
  struct Rejected {
    D3DFORMAT format;
    D3DRESOURCETYPE rtype;
  };
  std::vector<Rejected> rejectedFormats;
  // Resource creation fails with D3DERR_OUTOFVIDEOMEMORY for these formats.
  std::vector<D3DFORMAT> failCreateFormats;
  // Shader versions and adapter facts the caps report.
  DWORD vertexShaderVersion = 0xFFFE0300u;
  DWORD pixelShaderVersion = 0xFFFF0300u;
  DWORD devCaps = 0x10000;  // D3DDEVCAPS_HWTRANSFORMANDLIGHT
  bool windowedInDesktopFormat = true;
  bool fullscreenX8R8G8B8 = true;
  D3DDISPLAYMODE desktop = {1920, 1080, 60, 22};
  DWORD whqlLevel = 1;
  DWORD maxTextureSize = 4096;
  bool failCreateDevice = false;
  bool failAdapterIdentifier = false;
  UINT availableTextureMem = 256u << 20;
  // Video memory the adapter reports; 0 total = the query fails.
  uint64_t videoMemoryTotal = 0, videoMemoryFree = 0;
};
// The controls of the recording backend; tests change them freely.
RecordingControls& Recording();
// The call log: one line per device call, such as "Reset" or "SetRenderState 27 1".
std::vector<std::string>& RecordedCalls();
// The vertex bytes of the last draw (for indexed draws the vertices as indexed), so tests can
// check the exact corners the framework computed.
std::vector<uint8_t>& RecordedVertices();
// What the backend really did: draws and clears run, and copies of the back buffer to the
// window (a frame that repeats the last one drawn runs none of them).
struct RecordedWork {
  size_t draws = 0, clears = 0, presents = 0;
};
RecordedWork& RecordedRuns();
// Forgets the log and puts every control back to its default.
void ResetRecording();

}  // namespace gfx
