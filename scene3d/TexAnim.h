// CTexAnim: picks the cell of a texture sheet (cells in rows of `columns`) that an animation
// shows at a time, with an easing of its progress and a choice of what happens after the end.
#pragma once
#include <cstdint>

#include "scene3d/Billboard.h"  // EaseFunc, the billboards' easing of progress

class CTexAnim {
 public:
  enum : uint32_t { kLoop = 1, kHoldLast = 2 };  // other modes go back to the first frame

  // The texture rectangle (left, top, right, bottom) of the cell shown at time t (seconds).
  float* GetRect(float out[4], double t) const;
  // The frame (counted from firstFrame) shown at time t.
  uint32_t FrameAt(double t) const;

  uint32_t mode = kLoop;
  double duration = 1;  // seconds; 0 (or less) counts as already over
  float cellWidth = 1, cellHeight = 1;
  uint32_t columns = 1;  // 0 counts as 1
  uint32_t frameCount = 1;
  uint32_t firstFrame = 0;
  EaseFunc easing = nullptr;  // null: linear
};
