// Full screen keeps the back buffer's size: the picture is scaled into the largest centred
// rectangle of its shape on the game window's picture area, the rest black.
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

// Frames presented through the letterbox device so far (the test actions wait on it). The
// first one logs "First frame presented", the mark start-up is timed to.
unsigned long PresentedFrameCount();
void ResetPresentedFrameCountForTest();
