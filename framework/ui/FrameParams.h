// Skin metrics of the frame windows: edge thickness, background insets and the offsets of
// the scroll thumb and arrow buttons. A skin may carry them in "data\frame.dat" (twelve
// little-endian 32-bit integers, 48 bytes, no header); without the file every value is 0
// and the windows derive their edges from the edge textures.
#pragma once
#include <cstdint>

struct FrameParams {
  int32_t borderX;    // left/right edge thickness and corner width; 0 = from the textures
  int32_t borderY;    // top/bottom edge thickness and corner height; 0 = from the textures
  int32_t insetLeft;  // background sides measured from the outer rectangle
  int32_t insetTop;
  int32_t insetRight;
  int32_t insetBottom;
  int32_t thumbX;        // thumb x from the client's right edge
  int32_t thumbY;        // added to the thumb's y
  int32_t upX, upY;      // added to the up arrow's place
  int32_t downX, downY;  // added to the down arrow's place
};
static_assert(sizeof(FrameParams) == 48, "frame.dat is the block byte for byte");

extern FrameParams g_FrameParams;
extern uint8_t g_FrameParamsLoaded;

// Reads "frame.dat" the first time it is called (whatever the outcome, once per run); a
// file of any other size than 48 bytes leaves every value as it was.
void LoadFrameParams();
// Both back to zero, so the next window reads the file again.
void ResetFrameParamsForTest();
