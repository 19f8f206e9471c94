// The game's mouse cursor: one cell of "cursor.png" (a row of 32 x 32 cells, one per cursor
// type) shown as the hardware cursor or drawn by the frame step as the software cursor, and
// the glide that moves the pointer by itself to a target until the player moves the mouse.
#pragma once
#include "framework/d3d/D3DPlane.h"
#include "framework/d3d/D3DTexture.h"
#include "platform/win/WinTypes.h"

// Type 4 also marks the image as to be rebuilt.
extern int g_CursorType;
extern int g_CursorBuilt;
extern D3DPlane* g_CursorSource;
extern D3DPlane* g_HWCursorPlane;
extern D3DTexture* g_SWCursor;
extern int g_CursorTargetX, g_CursorTargetY;  // x below 0: no target
extern double g_CursorPosX, g_CursorPosY;     // the pointer as the glide tracks it
extern const POINT g_CursorHotSpots[11];

// What the cursor needs of the shell: its settings ("HWCursor", "CursorAutoMove",
// "CursorSpeed"; null: the defaults 1, 1 and 4), the main window and the boss key's state.
struct CursorHost {
  const int* hwCursor = nullptr;
  const int* autoMove = nullptr;
  const int* speed = nullptr;
  HWND (*window)() = nullptr;
  bool (*isDisguised)() = nullptr;
};
void SetCursorHost(const CursorHost& host);

int GetCursorType();
// Type 4 rebuilds the current type at once (the requested type stays); returns what
// UpdateCursor returned then, else the type.
int SetCursorType(int type);
bool UpdateCursor();
void ReleaseCursor();
// The hot spot of a type ((0, 0) for a type without one).
POINT GetCursorHotSpot(int type);
// Draws the software cursor with its hot spot at (x, y): the hot spot of the cell the image
// shows, which for a type without a cell is the fallback cell's. Nothing without an image.
void DrawSoftwareCursor(int x, int y);

// In the game window's picture pixels (client pixels while windowed); (-1, -1) cancels.
void SetCursorAutoMoveTarget(int x, int y);
int GetCursorAutoMove();
bool IsCursorAutoMovePending();
void UpdateCursorAutoMove(double dt);
// Puts the pointer on a point of the game window's picture (client pixels while windowed);
// without a game window the point is taken as a screen point.
void SetCursorClientPos(int x, int y);
// True while the pointer rests where SetCursorClientPos last put it in the game window (a
// glide step, a key that moved to a link). The motion such a move reports is the game's own,
// not the player pointing, so hover code must not take it as a new choice. Also true for an
// earlier put whose motion arrives late. Until a look has found the pointer where it was put,
// a look that finds it elsewhere (motion queued before the warp) leaves the record; after
// that, the first look that finds it elsewhere ends the record until the game puts it again.
bool PointerRestsWhereGamePutIt();
// One step of the glide from pos towards target at the speed (below 1 counts as 1): about
// 1/speed of the way plus (speed - 1)/speed of a pixel, never past the target.
double CursorGlideStep(double pos, double target, int speed);

// Hands the device's hardware cursor (picture, hot spot, shown or not) to the window layer
// when it changed.
void SyncHardwareCursor();
