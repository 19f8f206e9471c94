// Balloon tips: a speech bubble cut from the 4 x 4 grid of "baloon" (a nine-piece frame in
// columns 0-2, rows 0-2, and the tail in column 3, rows 0-1), an optional light-blue title,
// lines of black text split at LF and '/', and a tail pointing at an anchor point. Every
// balloon stands in g_BalloonList, which the frame layer draws after the windows.
#pragma once
#include <cstdint>
#include <list>
#include <string>

#include "platform/text/LogFont.h"
#include "platform/win/WinTypes.h"

class D3DTexture;
class D3DFont;

class CBalloon {
 public:
  CBalloon();
  ~CBalloon();
  CBalloon(const CBalloon&) = delete;
  CBalloon& operator=(const CBalloon&) = delete;

  // Loads, measures and places the balloon; false when the bubble or icon image cannot be
  // loaded. Null title, icon name or key: none (the key then defaults to the frame font).
  bool Create(int x, int y, const char* title, const char* text, const char* iconName, const LOGFONTA* key);
  bool Draw();
  // Replaces the text; lines and size stay as measured.
  void SetText(const char* text);
  // Places a built balloon at a new anchor (placement and screen clamp again).
  void SetPosition(int x, int y);

  // Size of one grid cell of the bubble image (0 without one).
  int CellWidth() const;
  int CellHeight() const;

  D3DTexture* texture = nullptr;
  D3DTexture* icon = nullptr;
  D3DFont* font = nullptr;
  double time = 0.0;  // title and text are drawn while not negative
  uint32_t state = 0;
  uint32_t noTail = 0;
  uint32_t flags = 0;  // 0x1 drawn this frame, 0x4 hidden
  uint32_t serial = 0;  // unique for the run, as a sprite's
  POINT anchor{0, 0};
  int32_t longestLine = 0;  // bytes of the longest line, colour tags not counted
  int32_t lineCount = 0;
  RECT bounds{0, 0, 0, 0};  // the bubble with its tail room
  int32_t lineHeight = 0;
  char* title = nullptr;
  char* text = nullptr;
};

extern std::list<CBalloon*> g_BalloonList;

// A created balloon, or null (logged) when it cannot be made.
CBalloon* CreateBalloon(int x, int y, const char* title, const char* text, const char* iconName,
                        const LOGFONTA* key);
inline std::list<CBalloon*>::iterator BalloonsBegin() { return g_BalloonList.begin(); }
inline std::list<CBalloon*>::iterator BalloonsEnd() { return g_BalloonList.end(); }

namespace frame {
// Text without its colour-tag spans: a single-byte '[' opens a span that ends after the next
// single-byte ']'; double-byte characters are never split.
std::string StripColorTags(const char* text);
}  // namespace frame
