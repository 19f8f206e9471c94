// The staff roll: the ending credits. A script starts it with "_BeginStaffroll" after starting
// the music; the "Staffroll" process then plays one staff-roll data file (menu/StaffRollFile.h):
// lines of text in five sizes and pictures scroll up over a black or white screen, and fixed
// pictures fade in and out at the top, all timed by the music position. At the end marker, or
// when the player skips, the screen fades to the background colour over 4 seconds; then every
// layer is replaced by one "BG" layer holding the last picture, and the process ends so that
// the scenario below goes on over it.
//
// The roll's times are milliseconds of music position. A roll started while no music plays
// would never move (and the first roll cannot be skipped): it keeps time by the frame clock. A strip of
// height H (the lines and gaps, in screen pixels) passes the bottom edge in the roll's duration, so an item
// at strip position p starts at origin + duration x p / H and travels twice the screen height up until it
// ends.
#pragma once
#include <cfloat>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "app/Process.h"
#include "menu/StaffRollFile.h"

class D3DFont;
class D3DTexture;

inline constexpr int kStaffFontCount = 5;
inline constexpr int kStaffFileKind = 9;
// Seconds of the closing fade.
inline constexpr double kStaffEndFadeSeconds = 4.0;

struct StaffLine {
  double start = 0, end = 0;
  int font = 0;
  int x = 0;
  std::string text;
  // Where the last draw put it (NaN when it was not drawn).
  double drawnY = 0;
};

struct StaffVisual {
  double start = 0, end = 0;
  double fadeIn = 0, fadeOut = 0;
  uint32_t kind = 0;  // the command, 20-25
  int x = 0;
  D3DTexture* texture = nullptr;  // one reference
  // What the last draw used (NaN / -1 when it was not drawn).
  double drawnY = 0;
  int drawnAlpha = -1;
};

class CStaffRoll {
 public:
  // Without fonts the lines are laid out with the design heights and never drawn (the file
  // checks use this).
  explicit CStaffRoll(bool withFonts = true);
  ~CStaffRoll();
  CStaffRoll(const CStaffRoll&) = delete;
  CStaffRoll& operator=(const CStaffRoll&) = delete;

  // Reads data file `name` (file kind 9) and lays it out; false when it is missing or its
  // size is not a whole number of records.
  bool Load(const char* name);
  // The same from bytes in memory.
  bool LoadData(const uint8_t* data, size_t size);
  // Draws the roll at the current time; true once the time has reached the end time.
  bool Draw();
  // The roll's time in ms: the music position since the start, plus the time offset,
  // never beyond the end time.
  double Now() const;
  // The time offset's step for a frame of dt seconds.
  double OffsetStep(double dt, bool fast) const;

  std::list<StaffLine> pendingLines, activeLines;
  std::list<StaffVisual> pendingVisuals, activeVisuals;
  bool musicClock = true;  // music played at the start
  uint32_t startPosition = 0;
  double endTime = DBL_MAX;
  double timeOffset = 0;
  D3DFont* fonts[kStaffFontCount] = {};
  double lineHeights[kStaffFontCount] = {};

 private:
  void Layout(const std::vector<StaffRecord>& records);
};

class CStaffProcess : public CProcess {
 public:
  CStaffProcess();
  ~CStaffProcess() override;
  int Update(double dt) override;
  int Draw() override;
  int HandleMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
};

// The one staff-roll process and its state.
extern CStaffProcess* g_StaffProcess;
extern std::list<CStaffRoll*> g_StaffRolls;
extern uint32_t g_StaffSkip;    // from "StaffSkip" at the start: nonzero lets the player skip
extern bool g_StaffBlackBack;   // black background with white text, else white with black
extern bool g_StaffFinished;    // every roll has reached its end
extern double g_StaffEndTimer;  // seconds of the closing fade; DBL_MAX while not closing

// Starts the roll of data file `name`; false (and no process) when it cannot be loaded or a
// roll is playing already.
bool _BeginStaffroll(const char* name, bool blackBackground);
// Ends the staff-roll process, if there is one.
void EndStaffroll();
// The frame step's safe point: a roll whose closing fade has run out leaves its picture as
// the only layer and ends here, outside its own update.
void RunStaffrollRequests();
bool IsStaffrollEndRequested();

// One log line of at most 4096 characters.
void StaffrollError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// v times the screen scale, in single precision.
float ScaleByScreen(float v);

void ConnectStaffrollFunction();
// No process, no rolls, the state at its start.
void ResetStaffrollForTest();
