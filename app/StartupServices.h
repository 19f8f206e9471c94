// The game's own start-up services: the single-instance lock, the archives, the OpenGL device
// made on the game window's GL area, the FPS font, and stand-ins for the units that are not
// in the tree yet (emergency dialog, launcher, update check, sound and music, input, frame
// skin, cursor).
#pragma once
#include <string>

#include "app/D3DFrameDevice.h"
#include "app/Startup.h"

// Everything but the script host, which the executable adds (the scenario links above the
// shell).
StartupServices DefaultStartupServices();

// Stand-in for the launcher until it exists: accepts the stored screen settings, reads the adapter's
// abilities, forces what the adapter cannot do off, and fills the present parameters.
// Returns 1 (started).
int AcceptStoredLauncherSettings();

// The lock file "<product>.lock" in the documents folder, held with flock for the run.
bool AcquireInstanceLock();
void ReleaseInstanceLock();

// The frame device of the game window: in full screen the back buffer keeps its size and is
// scaled into the largest centred rectangle of its shape, the rest black.
class LetterboxFrameDevice : public D3DFrameDevice {
 public:
  using D3DFrameDevice::D3DFrameDevice;
  HRESULT TestCooperativeLevel() override;
  HRESULT Present() override;
  // Frees the GL objects (with the window's context current).
  void ReleaseGl();
};

// Where a back buffer of bw x bh goes in a target of tw x th: the largest centred rectangle
// of the back buffer's shape (x, y from the top-left; w, h).
struct BoxRect {
  int x, y, w, h;
};
BoxRect LetterboxRect(int bw, int bh, int tw, int th);
// A point of a tw x th window (full screen) in the coordinates of the bw x bh back buffer
// shown letterboxed in it; points on the bars are pulled onto the picture's edge.
POINT WindowToBackBuffer(POINT pt, int bw, int bh, int tw, int th);

// Test hook of the game executable: "ms:action,ms:action..." run in order, each ms milliseconds
// after the one before, with the actions "toggle" (menu command 40100), "altenter" (the keys
// pressed in the window), "fps" (40091), "about" (40005), "state" (logs the window's size and
// mode once the picture has settled), "activate" (restored and WM_ACTIVATEAPP 1, as a window
// manager would) and "quit" (the confirmed quit, WM_USER+10).
void ScheduleTestActions(const std::string& plan);
