#include "scene3d/TexAnim.h"

#include <cmath>

uint32_t CTexAnim::FrameAt(double t) const {
  // With no duration the animation is over from the start.
  float f = duration > 0 ? (easing ? easing(t / duration) : (float)(t / duration)) : INFINITY;
  if (std::isnan(f)) return 0;
  if (f > 1) {
    if (mode == kHoldLast) return frameCount ? frameCount - 1 : 0;
    if (mode != kLoop || std::isinf(f)) return 0;
    f = std::fmod(f, 1.0f);
  }
  const float frame = std::trunc(((float)frameCount - 0.5f) * f);
  // A negative progress (an easing that undershoots) shows the first frame too.
  if (!(frame >= 0) || frame >= (float)frameCount) return 0;
  return (uint32_t)frame;
}

float* CTexAnim::GetRect(float out[4], double t) const {
  const uint32_t cell = FrameAt(t) + firstFrame;
  const uint32_t perRow = columns ? columns : 1;
  out[0] = (float)(cell % perRow) * cellWidth;
  out[1] = (float)(cell / perRow) * cellHeight;
  out[2] = out[0] + cellWidth;
  out[3] = out[1] + cellHeight;
  return out;
}
