// The message loop and the frame step: time since the last step, input, sprites, planes and
// frame windows, the process stack's update passes, the top's draw, overlays, FPS text and
// the present; and the pause state with the SPACE single step.
#pragma once
#include <cstddef>

#include "platform/win/WinTypes.h"

extern int g_Paused;           // frames stop; the loop blocks in GetMessage
extern int g_DialogMode;       // a modal dialog is open; steps run with dt 0
extern int g_AppActive;        // wParam of the last WM_ACTIVATEAPP
extern int g_StepFrame;        // SPACE single-step request
extern int g_ResetPending;     // the device still has to be reset
extern double g_LastFrameTime;
extern double g_FpsWindowStart;
extern double g_FpsElapsed;
extern int g_FpsFrameCount;
extern int g_FpsLastFrames;
extern int g_ShowFps;

// doTime 1: a timed step of the loop; 0: a redraw (paint) that advances nothing. A call made
// while a step runs (from a modal loop the step opened) does nothing.
void RunFrame(int doTime);
// A step is on the stack (a modal loop it opened is running).
bool IsFrameStepRunning();
void DrawFps(int frames, double seconds);
int IsPaused();
// Runs the loop until WM_QUIT; returns its exit code.
int RunMessageLoop(HACCEL accelerators);

// The FPS text: "FPS=%.02f\r\n%dx%d(%s:%dHz)\r\n%s(%s)" into out (at most size bytes).
void FormatFpsText(char* out, size_t size, int frames, double seconds, int width, int height,
                   bool windowed, unsigned refreshRate, const char* displayFormat,
                   const char* depthFormat);

// Most update passes of one step while the top process keeps changing.
inline constexpr int kMaxUpdatePasses = 64;

// Puts every global of the frame step back to its start value (tests).
void ResetFrameStepForTest();
