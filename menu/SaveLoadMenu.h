// The save and load menus: one slot list in ten pages of ten (plus the auto-save row in the
// load list) shared by the in-game save/load dialog of the system menu and by the two lists a
// script opens, which only hand the chosen slot back in "Result" and "Code".
//
// Row texts and whether a slot holds a save come from the slot table (SaveLoad.h), the same
// source the window menu's slot items are written from. A chosen save is written at once; a
// chosen load is checked whole at once and carried out at the frame step's safe point
// (RunSystemMenuRequests), after the callbacks of the dialogs that asked have returned.
#pragma once
#include <cstdint>

#include "menu/SaveLoad.h"
#include "menu/SystemMenu.h"

// Closes and deletes the owner of a list; flag 1 when its frame window is already gone.
using SaveLoadCloseFunction = bool (*)(uint8_t flag);

class BASE_SAVELOADMENU {
 public:
  BASE_SAVELOADMENU(uint8_t saveMode, SaveLoadCloseFunction closeFunction);
  virtual ~BASE_SAVELOADMENU();
  BASE_SAVELOADMENU(const BASE_SAVELOADMENU&) = delete;
  BASE_SAVELOADMENU& operator=(const BASE_SAVELOADMENU&) = delete;
  // A slot row (0-100) or -1 (cancel) was chosen; true closes the list.
  virtual bool OnResult(int slot) = 0;

  // Fills the list for `page`; the row of the current page's heading.
  int FillPage();
  void AddSlotItem(int page, int row, bool autoSave);
  bool SelectById(int slot);
  bool SelectPage(int page);
  static int FrameCallback(CFrameWindow* window, int msg, intptr_t param, uint32_t user);

  uint8_t saveMode;  // 1 save list, 0 load list
  CFrameWindow* frame = nullptr;
  uint8_t ready = 0;
  int page = -1;
  SaveLoadCloseFunction closeFunction;
  uint32_t listId;  // the frame callback's user value

 protected:
  // The frame window unregistered and destroyed; its destroy message no longer reaches us.
  void DestroyFrame();
};

// The user value of a page heading row.
inline constexpr int kPageHeadingBase = -1000;
inline uint32_t PageHeadingValue(int page) { return static_cast<uint32_t>(kPageHeadingBase + page); }

class LOADMENU_SP : public BASE_SAVELOADMENU {
 public:
  LOADMENU_SP();
  ~LOADMENU_SP() override;
  bool OnResult(int slot) override;
};

class SAVEMENU_SP : public BASE_SAVELOADMENU {
 public:
  SAVEMENU_SP();
  ~SAVEMENU_SP() override;
  bool OnResult(int slot) override;
};

class SAVELOADMENU : public SYSTEMMENU, public BASE_SAVELOADMENU {
 public:
  explicit SAVELOADMENU(uint8_t saveMode);
  bool OnChildResult(uint32_t result, uint32_t serial) override;
  ~SAVELOADMENU() override;
  void Close() override;
  void OnActivate() override { OnFocusFrame(frame); }
  bool OnResult(int slot) override;

  uint32_t pendingChild = 0;  // serial of the overwrite question waited for
  uint8_t closeAfterChild = 0;
};

// The question before a save replaces a slot's save; its answer reaches the dialog that
// opened it through NotifyResult when it closes.
class SAVELOAD_FROMMSG : public SYSTEMMENU {
 public:
  SAVELOAD_FROMMSG(uint32_t saveId, const char* slotTitle, const char* newTitle);
  ~SAVELOAD_FROMMSG() override;
  bool OnChildResult(uint32_t answer, uint32_t serial) override;

  uint8_t shown = 0;
  uint32_t saveId;
  uint32_t childSerial = 0;
  uint32_t result = kSaveCannotWrite;
};

struct SaveLoadCommandResult {
  bool isLoad = false;
  int code = kSaveBadData;
  uint32_t childSerial = 0;  // a dialog opened on the way
};

extern LOADMENU_SP* g_LoadMenuSP;
extern SAVEMENU_SP* g_SaveMenuSP;
extern SAVELOADMENU* g_SaveLoadMenu;

void OnSaveLoadMenuCommand(uint32_t id);
bool DoSaveLoadCommand(uint32_t id, SaveLoadCommandResult* out);
int SaveGameWithNotice(uint32_t saveId);

bool OpenSaveLoadMenu(uint8_t saveMode);
bool CloseSaveLoadMenu(uint8_t flag);
bool IsSaveLoadMenuOpen();
bool OpenLoadMenuSP();
bool OpenSaveMenuSP();
bool CloseLoadMenuSP(uint8_t flag);
bool CloseSaveMenuSP(uint8_t flag);

// A checked save waiting to be loaded at the safe point.
bool IsLoadRequested();
// Carries out the waiting load, if any (the safe point calls it).
void RunLoadRequest();

// The lists closed and a waiting load dropped.
void ResetSaveLoadMenuForTest();
