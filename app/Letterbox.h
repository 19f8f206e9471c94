// Full screen keeps the back buffer's size: the picture is scaled into the largest centred
// rectangle of its shape on the game window's GL area, the rest black.
#pragma once
#include "app/D3DFrameDevice.h"
#include "platform/win/WinTypes.h"

// The frame device of the game window, letterboxing when the area and the back buffer differ.
class LetterboxFrameDevice : public D3DFrameDevice {
 public:
  using D3DFrameDevice::D3DFrameDevice;
  HRESULT TestCooperativeLevel() override;
  HRESULT Present() override;
};

// Frames presented through the letterbox device so far (the test actions wait on it).
unsigned long PresentedFrameCount();

// Where a back buffer of bw x bh goes in a target of tw x th: the largest centred rectangle
// of the back buffer's shape (x, y from the top-left; w, h).
struct BoxRect {
  int x, y, w, h;
};
BoxRect LetterboxRect(int bw, int bh, int tw, int th);
// A point of a tw x th window (full screen) in the coordinates of the bw x bh back buffer
// shown letterboxed in it; points on the bars are pulled onto the picture's edge.
POINT WindowToBackBuffer(POINT pt, int bw, int bh, int tw, int th);
