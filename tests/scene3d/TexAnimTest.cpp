// Texture animation: the cell shown over time with each end mode, easing, a first frame, and
// the guarded zero duration and zero columns.
#include <gtest/gtest.h>

#include <cmath>

#include "scene3d/TexAnim.h"

namespace {

float Squared(double x) { return (float)(x * x); }

TEST(TexAnimTest, CellsOverTimeAndAfterTheEnd) {
  struct Case {
    uint32_t mode;
    double t;  // in durations of 2 s
    float left, top;
  } cases[] = {
      {CTexAnim::kLoop, 0, 0, 0},
      {CTexAnim::kLoop, 0.5, 0.75f, 0},
      {CTexAnim::kLoop, 1, 0.75f, 0.5f},
      {CTexAnim::kLoop, 0.9, 0.5f, 0.5f},
      {CTexAnim::kLoop, 1.5, 0.75f, 0},  // wraps: frame 3 again
      {CTexAnim::kHoldLast, 1.5, 0.75f, 0.5f},
      {CTexAnim::kHoldLast, 100, 0.75f, 0.5f},
      {0, 1.5, 0, 0},
      {7, 1.01, 0, 0},
  };
  for (const Case& k : cases) {
    CTexAnim a;
    a.mode = k.mode;
    a.duration = 2;
    a.cellWidth = 0.25f;
    a.cellHeight = 0.5f;
    a.columns = 4;
    a.frameCount = 8;
    float r[4] = {-1, -1, -1, -1};
    EXPECT_EQ(a.GetRect(r, k.t * 2), r);
    EXPECT_FLOAT_EQ(r[0], k.left) << "mode " << k.mode << " t " << k.t;
    EXPECT_FLOAT_EQ(r[1], k.top) << "mode " << k.mode << " t " << k.t;
    EXPECT_FLOAT_EQ(r[2], k.left + 0.25f);
    EXPECT_FLOAT_EQ(r[3], k.top + 0.5f);
  }
}

TEST(TexAnimTest, EasingFirstFrameAndGuards) {
  CTexAnim a;
  a.duration = 1;
  a.frameCount = 4;
  a.columns = 2;
  a.cellWidth = a.cellHeight = 0.5f;
  EXPECT_EQ(a.FrameAt(0.5), 1u);  // trunc(3.5 x 0.5)
  a.easing = Squared;
  EXPECT_EQ(a.FrameAt(0.5), 0u);  // trunc(3.5 x 0.25)
  a.easing = [](double) { return -0.5f; };
  EXPECT_EQ(a.FrameAt(0.5), 0u);
  a.easing = [](double) { return NAN; };
  EXPECT_EQ(a.FrameAt(0.5), 0u);
  a.easing = nullptr;
  a.firstFrame = 3;  // frame 1 is cell 4: first column of the third row
  float r[4];
  a.GetRect(r, 0.5);
  EXPECT_FLOAT_EQ(r[0], 0);
  EXPECT_FLOAT_EQ(r[1], 1);

  a.columns = 0;  // one cell per row instead of a division by zero
  a.GetRect(r, 0.5);
  EXPECT_FLOAT_EQ(r[0], 0);
  EXPECT_FLOAT_EQ(r[1], 2);

  a.duration = 0;  // over at once
  a.mode = CTexAnim::kHoldLast;
  EXPECT_EQ(a.FrameAt(0), 3u);
  a.mode = CTexAnim::kLoop;
  EXPECT_EQ(a.FrameAt(0), 0u);
  a.frameCount = 0;
  a.mode = CTexAnim::kHoldLast;
  EXPECT_EQ(a.FrameAt(5), 0u);
}

}  // namespace
