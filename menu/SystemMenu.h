// The system menu: while any in-game dialog (main menu, message box, question) is open the
// game runs in system-menu mode. Entering it freezes the scenario's look (a darkened capture
// of the last frame, darkened frame windows, hidden balloons and sprites) and pushes the
// "SystemMenu" process, which hands the frame's update and the window messages to the open
// dialogs, newest first. Leaving the last dialog gives everything back.
//
// Dialogs refer to each other by serial: a closing dialog offers its answer to the others,
// which is how a question waits for its message box without blocking the game loop. Actions
// that would tear down the dialogs or the processes still on the call stack (return to title)
// and loading a game are requests carried out at the frame step's safe point
// (RunSystemMenuRequests).
#pragma once
#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "app/Process.h"
#include "framework/ui/FrameWindow.h"

class D3DPlane;

// ---- system-menu mode ------------------------------------------------------------------------

class CSysMenuProcess : public CProcess {
 public:
  CSysMenuProcess();
  int Update(double dt) override;
  int Draw() override;
  int HandleMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
};

// The remembered look of one frame window; state 0 shown normally, 1 darkened here and
// selectable before, -1 darkened here while it had no selection already.
// The window is known by its address and serial together, so that a new window made at a
// destroyed one's address is never taken for it.
struct MenuFrameEntry {
  MenuFrameEntry(CFrameWindow* w) : window(w), windowSerial(w ? w->serial : 0) {}
  CFrameWindow* window = nullptr;
  uint32_t windowSerial = 0;
  int state = 0;
  std::map<FrameItem*, uint32_t> savedColours;
  // A dialog under the active one is hidden as well: the boxes' backgrounds are see-through,
  // so its rows would print through the rows of the box above it.
  bool m_hidden = false;
  void Darken(bool force);
  void Restore();
  bool IsLive() const { return IsFrameWindow(window) && window->serial == windowSerial; }
};

using SysMenuListener = void (*)(bool opening, bool closing, uint32_t user, uint32_t itemId);
struct SysMenuListenerRecord {
  SysMenuListener function;
  uint32_t user;
  uint32_t stamp;
};
struct SysMenuItem {
  int id;
  std::string text;
};

extern int g_SysMenuLevel;
extern D3DPlane* g_SysMenuBG;
extern std::list<MenuFrameEntry> g_MenuFrames;
extern std::list<SysMenuListenerRecord> g_SysMenuListeners;
extern uint32_t g_SysMenuChosenItem;
extern std::list<SysMenuItem> g_SysMenuItems;

class SYSTEMMENU;
void EnterSystemMenu();
void LeaveSystemMenu(SYSTEMMENU* dialog);
void AddMenuFrame(CFrameWindow* window);
void RemoveMenuFrame(CFrameWindow* window);
void UpdateMenuFrameStates();
// Polls every input device once more, so that a press already acted on is not seen again.
void PollSystemMenuInput();
void FlushKeyMessages();
void FlushMouseMessages();
bool AddSystemMenuListener(SysMenuListener function, uint32_t user);
bool RemoveSystemMenuListener(SysMenuListener function, uint32_t user);
void NotifySystemMenuListeners(bool opening, bool closing);
int AddSystemMenuItem(const char* text);
void RemoveSystemMenuItem(int id);

// ---- dialogs ------------------------------------------------------------------------------------

// Dialog kinds for the queries below.
inline constexpr uint32_t kMenuKindNone = 0, kMenuKindMain = 1, kMenuKindSaveLoad = 2, kMenuKindNotice = 3,
                          kMenuKindQuit = 4;

class SYSTEMMENU {
 public:
  explicit SYSTEMMENU(uint32_t kind);
  virtual bool OnChildResult(uint32_t result, uint32_t childSerial);
  virtual ~SYSTEMMENU();
  SYSTEMMENU(const SYSTEMMENU&) = delete;
  SYSTEMMENU& operator=(const SYSTEMMENU&) = delete;
  virtual void Close();
  virtual void OnActivate() {}
  virtual void OnFocusFrame(CFrameWindow* window);
  virtual bool Update(double dt);
  virtual bool WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

  void Detach();
  void NotifyResult(uint32_t result);

  uint32_t kind;
  uint32_t serial;
  uint8_t closing = 1;
  uint8_t detached = 0;
};

// Oldest first, newest last.
extern std::list<SYSTEMMENU*> g_SysMenuList;

// The in-game message box: the Windows type bits and result codes, drawn as a frame window.
class POPMESSAGE : public SYSTEMMENU {
 public:
  POPMESSAGE(const char* text, const char* caption, uint32_t type, uint32_t kind);
  ~POPMESSAGE() override;
  void OnActivate() override { OnFocusFrame(frame); }
  bool Update(double dt) override;
  bool WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
  static int FrameCallback(CFrameWindow* window, int msg, intptr_t param, uint32_t user);

  CFrameWindow* frame = nullptr;
  uint8_t shown = 0;
  uint8_t noButtons = 0;
  uint8_t hasCancel = 0;
  uint8_t hasNo = 0;
  uint8_t sounds = 1;
  uint32_t result = 0;
  int32_t spaceItem = -1;
  double repeatTimer = 0;
  uint8_t firstStep = 1;
  uint16_t lastDirection = 0;

 private:
  bool HasButton(uint32_t result) const;
  void Answer(uint32_t answer, const char* sound);
};

// One button of a message-box type: its text and result code.
struct PopButton {
  const char* text;
  uint32_t result;
};
// The buttons of a type's low four bits, left to right (none for MB_OK).
std::vector<PopButton> PopMessageButtons(uint32_t type);
// The non-empty rows of a text cut at every CR or LF (trail bytes of CP932 are no breaks).
std::vector<std::string> SplitPopMessageRows(const char* text);

void CloseAllSystemMenus();
bool IsSystemMenuDialogOpen(uint32_t kind);
bool IsConfirmDialogOpen();
bool IsQuitConfirmOpen();
bool OpenPopMessage(uint32_t* outSerial, const char* text, const char* caption, uint32_t type, uint32_t kind);
bool PopMessage(const char* text, const char* caption, uint32_t type, uint32_t kind);
SYSTEMMENU* FindSystemMenuBySerial(uint32_t serial);
// While in-game dialogs are switched off or a movie plays, questions and notices are Windows
// message boxes.
bool AreInGameDialogsRefused();

// ---- main menu and questions --------------------------------------------------------------

class SYSMAINMENU : public SYSTEMMENU {
 public:
  SYSMAINMENU();
  ~SYSMAINMENU() override;
  void Close() override;
  void OnActivate() override { OnFocusFrame(frame); }
  static int FrameCallback(CFrameWindow* window, int msg, intptr_t param, uint32_t user);

  CFrameWindow* frame = nullptr;
  uint8_t ready = 0;
};

using ConfirmAction = void (*)();
class CONFIRM_DO_FROMMSG : public SYSTEMMENU {
 public:
  CONFIRM_DO_FROMMSG(const char* text, ConfirmAction action, uint32_t kind);
  bool OnChildResult(uint32_t result, uint32_t serial) override;

  uint32_t childSerial = 0;
  ConfirmAction action = nullptr;
};

extern SYSMAINMENU* g_MainMenu;

bool CanOpenSystemMenu();
bool OpenSystemMenu();
bool CloseSystemMenu(uint8_t flag);
bool ToggleSystemMenu();
bool IsSystemMenuOpen();
bool IsSystemMenuActive();
void UpdateScreenModeMenuItem();
bool ConfirmDo(const char* text, ConfirmAction action, uint32_t kind);
bool ConfirmReturnToTitle();
void ConfirmQuitGame();
// Yes-actions of the two questions: both are requests, carried out after the dialogs and
// processes that asked have returned.
void ReturnToTitleAction();
void QuitGameAction();
// The frame step's safe point: a return to title and then a load asked for since the last call
// are carried out.
void RunSystemMenuRequests();
// No frame step runs while a movie plays: a request made then (from the window's menu) is
// carried out at once, outside any step, and its reset closes the movie.
void RunSystemMenuRequestsDuringMovie();
bool IsReturnToTitleRequested();

// Every dialog closed, the mode left, the lists, serials and requests back to their start.
void ResetSystemMenuForTest();
