// Frame windows: skinned panels of the 2D menu layer drawn on the device, each holding a
// vertical list of text rows with one selected row, an optional scroll bar with arrow
// buttons, and a callback through which the owner hears of creation, decisions, cancels,
// selection changes, drawing and destruction. All live windows stand in g_FrameWindowList;
// at most one has the focus and takes input (FrameInput.h).
//
// Owners destroy windows with DestroyFrameWindow. Called from inside a callback (while the
// list is updated or drawn), the window leaves the list at once but its memory is freed at
// the end of that walk, so the code that called out can still see that it is gone.
#pragma once
#include <cstdint>
#include <list>
#include <vector>

#include "platform/text/LogFont.h"
#include "platform/win/WinTypes.h"

class D3DTexture;
class D3DFont;
class CFrameWindow;
class CBalloon;

// Item flags.
inline constexpr uint32_t kItemNoBar = 0x2;
inline constexpr uint32_t kItemCentred = 0x4;
inline constexpr uint32_t kItemUnselectable = 0x8;

struct FrameItem {
  uint32_t flags = 0;
  char* text = nullptr;  // CP932 with colour tags; the window owns its copy
  uint32_t color = 0xFFFFFFFFu;
  char* tip = nullptr;  // balloon text or null; the window owns its copy
  uint32_t userData = 0;
  RECT extent{0, 0, 0, 0};  // {0, 0, measured width, row height}
  // Replaces the text by a copy; the measured width stays.
  void SetText(const char* text);
};

// Callback messages.
enum FrameMessage : int {
  kFrameCreate = 0,  // nonzero refuses the creation
  kFrameDecide = 1,  // param: selection, or -1 for a click beside it (nonzero: stop input)
  kFrameCancel = 2,
  kFrameMouseMove = 3,  // param: x | (y << 16), client coordinates
  kFramePageUp = 4,     // nonzero suppresses the move (4 to 10)
  kFramePageDown = 5,
  kFrameUp = 6,
  kFrameDown = 7,
  kFrameUpArrow = 8,
  kFrameDownArrow = 9,
  kFrameWheel = 10,       // param: rows, positive = down
  kFrameSelect = 11,      // param: selection, or -1 when the focus went away
  kFrameBeforeDraw = 12,  // nonzero: not drawn this frame
  kFrameDrawItem = 13,    // param: FrameItemDrawInfo*; nonzero: the text is not drawn
  kFrameTick = 14,        // nonzero: the window may be gone, nothing more touches it
  kFrameAfterDraw = 15,
  kFrameDestroy = 16,
};
// The parameter is pointer-sized, so message 13 can pass the address of its record on any
// machine.
using FrameWindowCallback = int (*)(CFrameWindow* window, int message, intptr_t param, uint32_t userData);

// Parameter of message 13.
struct FrameItemDrawInfo {
  int32_t index;
  RECT row;
  FrameItem* item;
};

// Style bits.
inline constexpr uint32_t kFrameDrawn = 0x1;
inline constexpr uint32_t kFrameNoSelection = 0x2;
inline constexpr uint32_t kFrameHidden = 0x4;
inline constexpr uint32_t kFramePixelScroll = 0x8;
inline constexpr uint32_t kFrameNoArrows = 0x10;
inline constexpr uint32_t kFrameNoThumb = 0x20;
inline constexpr uint32_t kFrameWrap = 0x40;
inline constexpr uint32_t kFrameModal = 0x80;
inline constexpr uint32_t kFrameNoBorder = 0x100;
inline constexpr uint32_t kFrameNoBackground = 0x200;
inline constexpr uint32_t kFrameMoveCursor = 0x400;
inline constexpr uint32_t kFrameNoLatch = 0x800;

// A coordinate or size of this value is automatic (centred; the content size).
inline constexpr int32_t kFrameAuto = static_cast<int32_t>(0x80000000u);

class CFrameWindow {
 public:
  CFrameWindow();
  ~CFrameWindow();
  CFrameWindow(const CFrameWindow&) = delete;
  CFrameWindow& operator=(const CFrameWindow&) = delete;

  bool Init(int x, int y, int width, int height, int rowHeight, FrameWindowCallback callback,
            uint32_t userData, uint32_t style);
  HRESULT SetFont(const LOGFONTA* key);
  // The new item's index; -1 when its text could not be measured (it is added all the same).
  int AddItem(const FrameItem* item);
  void ClearItems();
  void ClearAll();
  bool SetSkin(const char* path);
  void Layout();
  bool Draw();
  bool MoveSelection(int delta);
  void SetFocus();
  void KillFocus();
  bool GetItemRect(RECT* out, int index) const;

  // Sends a message to the owner; 0 without a callback.
  int Notify(int message, intptr_t param);
  int ItemCount() const { return static_cast<int>(items.size()); }
  // The effective client size (layout step: automatic sizes are the content's).
  int ClientWidth() const;
  int ClientHeight() const;
  // The destroy steps (message 16, skin, items, list, focus); the memory stays.
  void Detach();
  bool Dying() const { return dying_; }

  D3DTexture* skin[5] = {};
  uint32_t reserved0 = 0;
  LOGFONTA logFont{};
  std::vector<FrameItem*> items;
  D3DFont* font = nullptr;
  std::vector<D3DFont*> itemFonts;
  uint32_t shrinkToFit = 0;
  // The back covers what lies under the window whatever the skin's alpha (the system menu's
  // dialogs, over the picture of the scenario).
  bool opaqueBack = false;
  RECT upButtonRect{0, 0, 0, 0};
  RECT downButtonRect{0, 0, 0, 0};
  RECT thumbRect{0, 0, 0, 0};
  int32_t selection = 0;
  uint32_t reserved1 = 0;
  FrameWindowCallback callback = nullptr;
  uint32_t userData = 0;
  SIZE border{0, 0};
  SIZE corner{0, 0};
  uint32_t style = 0;
  POINT position{0, 0};
  SIZE size{0, 0};
  SIZE contentSize{0, 0};
  int32_t rowHeight = 0;
  int32_t scrollOffset = 0;
  RECT outerRect{0, 0, 0, 0};
  RECT clientRect{0, 0, 0, 0};
  double tickTime = 0.0;
  uint32_t serial = 0;  // unique for the run, as a sprite's

 private:
  void FreeItems();
  void ReleaseItemFonts();
  void ReleaseSkin();
  void DrawScrollBar(int X, int Y, int W, int H);
  bool DrawRows(int X, int Y, int W, int H);
  D3DFont* ItemFont(int index, const char* text, int W, int h);

  bool dying_ = false;  // Detach has begun: the window no longer counts as live
};

extern std::list<CFrameWindow*> g_FrameWindowList;
extern CFrameWindow* g_FocusedFrameWindow;
extern D3DTexture* g_DefaultFrameSkin[5];
extern LOGFONTA g_DefaultFrameFont;
extern double g_HoverTime;
extern int32_t g_BalloonDelay;
extern CBalloon* g_ItemBalloon;
// The selected row's balloon could not be made; not tried again until CancelBalloonTip.
extern bool g_ItemBalloonRefused;
// Set to 1 by a window that opens: the keys held then are not taken until each is let go or
// pressed anew (FrameInput.cpp); 2 while some are still held back, 0 when none is.
extern int32_t g_FrameInputLatch;

// A new window, or null when the owner refused it (message 0); x, y, width and height may
// be kFrameAuto.
CFrameWindow* CreateFrameWindow(int x, int y, int width, int height, int rowHeight,
                                FrameWindowCallback callback, uint32_t userData, uint32_t style);
// Destroys and frees a live window (deferred freeing inside a walk); false for any other
// pointer.
bool DestroyFrameWindow(CFrameWindow* window);
void DestroyAllFrameWindows();
bool IsFrameWindow(const CFrameWindow* window);
bool AllFrameWindowsHaveStyle(uint32_t mask);
inline std::list<CFrameWindow*>::iterator FrameWindowsBegin() { return g_FrameWindowList.begin(); }
inline std::list<CFrameWindow*>::iterator FrameWindowsEnd() { return g_FrameWindowList.end(); }

// "frame.png" gives frame0.png .. frame4.png; a missing file leaves its slot null.
bool LoadDefaultFrameSkin(const char* path);
void ReleaseDefaultFrameSkin();
void SetDefaultFrameFont(const LOGFONTA* key);
// Start-up: the default skin from path and the default font.
void SetUpFrameSkin(const char* skinPath, const LOGFONTA& font);
void DrawFrameWindows();
void CancelBalloonTip();
// Heap copy (new[], freed with D3D_StrFree) of a string; null for null.
char* DupString(const char* text);

// While a walk of the list calls out, windows destroyed by the callbacks wait here to be
// freed. Nested walks free at the outermost end.
class FrameWalk {
 public:
  FrameWalk();
  ~FrameWalk();
  FrameWalk(const FrameWalk&) = delete;
  FrameWalk& operator=(const FrameWalk&) = delete;
};

// Every window destroyed, the default skin released, every global of the frame layer and
// of the balloons back to its start value.
void ResetFrameWindowsForTest();
