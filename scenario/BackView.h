// The back view: the backlog shown over the game screen, four records at a time, with arrow
// buttons and a scroll bar cut from the picture "frame4", a dark veil, a highlight on the
// selected row and a voice mark on rows whose voices can be heard again. It fades in when it
// opens and out when it closes; clicking a row (or Return) replays the row's voices.
//
// The view belongs to the backlog (MessageLog); the functions below are what the scenario
// process, the message window and the buttons call.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/gfx/D3D9Types.h"
#include "platform/win/WinTypes.h"

class D3DFont;
class D3DPlane;
class D3DTexture;

inline constexpr int kBackViewRows = 4;
inline constexpr int kNoPoint = 0x7fffffff;

struct BackViewButton {
  bool shown = false;
  D3DPlane* plane = nullptr;
  RECT rect{0, 0, 0, 0};
};

struct ScrollBar {
  bool exists = false;
  D3DPlane* planes[3] = {};  // thumb top, middle, bottom
  RECT thumb{0, 0, 0, 0};
  RECT thumbAtZero{0, 0, 0, 0};
  RECT track{0, 0, 0, 0};
  int position = 0;
  int range = -1;  // number of positions; -1 = not built
  int trackTop = 0;
  int trackLength = 0;
  int dragOrigin = kNoPoint;  // thumb top when the drag began; kNoPoint = not dragging
  int dragStart = 0;          // mouse y when the drag began
  int dragOffset = 0;
};

struct BackView {
  BackView() = default;
  ~BackView();
  BackView(const BackView&) = delete;
  BackView& operator=(const BackView&) = delete;

  int position = 0;                            // record shown in row 0
  int rows[kBackViewRows] = {-1, -1, -1, -1};  // record index per row, -1 = empty
  uint32_t rowSprites[kBackViewRows] = {};     // serial of each row's "voice" sprite, 0 = none
  // Each row's lines with their global words expanded, made when the row shows a record
  // (not every frame: a missing word is logged once, not at the frame rate).
  int expandedRecord[kBackViewRows] = {-1, -1, -1, -1};
  std::vector<std::string> expandedLines[kBackViewRows];
  BackViewButton upButton, downButton;
  ScrollBar scrollBar;
  D3DTexture* frame = nullptr;  // "frame4", when it loaded
  bool frameLooked = false;
  bool active = true;
  int selectedRow = -1;
  D3DPlane* veil = nullptr;  // "BACK MSG BACK"
  double veilRatio = 0;
  D3DPlane* highlight = nullptr;  // "BACK MSG HILIGHT"
  double highlightRatio = 0;
  int highlightRow = -1;
  int lastMouseX = kNoPoint, lastMouseY = kNoPoint;
  std::vector<uint32_t> hiddenWindows;  // serials of the frame windows it hid
  double fadeTime = 0;
  bool windowWasShown = false;
  bool indicatorWasVisible = false;
};

// Fonts of rows drawn in a font other than the message font, made once per back view.
extern std::vector<D3DFont*> g_LogFonts;
extern double g_BackTextShadow;
extern int g_BackTextAlpha;

// The calls of the scenario (each acts on the one backlog).
bool IsBackViewOpen();
// At the oldest records, else at the newest.
void OpenBackView(bool oldest = false);
// Starts closing; the view fades out and goes away when its fade ends.
void CloseBackView();
// The per-frame input: fade, scrolling by arrows, bar, wheel, keys and pad, closing, the row
// under the cursor and voice replay. used: the frame's input has been acted on.
void BackViewInput(int x, int y, double elapsed, bool* used);
void DrawBackView();
void ReleaseLogFonts();

// The shadowed text of the rows: the shadow in near-black below right, then the text up left
// by the shadow width, both at g_BackTextAlpha. The text is drawn as it is, never a format.
void DrawShadowText(int x, int y, D3DFont* font, D3DCOLOR color, const char* text);

// Whether the sprite "voice" was found is looked up again.
void ResetBackViewForTest();
