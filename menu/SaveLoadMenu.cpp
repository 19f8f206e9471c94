/*
 * Shows the save slots as a paged list in a frame window and turns a pick into a save or a load.
 * The script's lists only hand the chosen slot to two script variables, while the in-game dialog
 * carries out the command itself. A save is written at once, after a question if the slot calls
 * for one. A load is only read and checked, then parked in g_pendingLoad until RunLoadRequest
 * starts it. Frame messages reach a list through its id, so a message for a deleted list is
 * dropped.
 */
#include "menu/SaveLoadMenu.h"

#include <algorithm>
#include <cstdio>
#include <list>
#include <optional>
#include <string>
#include <utility>

#include "framework/base/Log.h"
#include "platform/win/Win.h"
#include "resources/UiText.h"
#include "scenario/ScriptVars.h"
#include "scenario/SystemSound.h"

LOADMENU_SP* g_LoadMenuSP = nullptr;
SAVEMENU_SP* g_SaveMenuSP = nullptr;
SAVELOADMENU* g_SaveLoadMenu = nullptr;

namespace {

// Ten pages of ten rows cover the player slots 0-99. The auto-save slot 100 falls on page 10,
// which has no heading, so FillPage adds it separately.
constexpr int kPageCount = 10;
constexpr int kRowsPerPage = 10;
constexpr uint32_t kWhite = 0xFFFFFFFFu, kTint = 0xFF7FF4FFu, kGrey = 0xFF808080u;
constexpr uint32_t kQuestionType = 0x10000000u /* no sounds */ | MB_YESNO | 0x100 /* second button */;

// Live lists by id: the frame callback finds its list only while it exists.
std::list<BASE_SAVELOADMENU*> g_lists;
uint32_t g_nextListId = 1;

// Filled by RequestLoad and emptied by RunLoadRequest; an empty optional means that no load is
// waiting.
std::optional<SaveData> g_pendingLoad;

BASE_SAVELOADMENU* FindList(uint32_t id) {
  for (BASE_SAVELOADMENU* l : g_lists)
    if (l->listId == id) return l;
  return nullptr;
}

// Slot 5 gives 40405 for a save and 40205 for a load. The two ranges stay apart only for slots
// 0-100, and a negative slot must be caught by the caller.
uint32_t SlotId(bool save, int slot) {
  return (save ? kSaveIdBase : kLoadIdBase) + static_cast<uint32_t>(slot);
}

// The save ids a menu may write: the player's slots, never the auto-save slot.
bool IsPlayerSaveId(uint32_t id) { return id >= kSaveIdBase && id < kSaveIdBase + kAutoSaveSlot; }

// The newest player save (the auto-save slot is not looked at); -1 without any.
int NewestSlot() {
  int newest = -1;
  uint64_t newestTime = 0;
  for (int slot = 0; slot < kAutoSaveSlot; ++slot) {
    uint64_t t = 0;
    // The test for newest < 0 lets the first save win even with a time of 0. With equal times the
    // lower slot stays, since only a strictly later one replaces it.
    if (GetSlotFileTime(&t, slot) && (newest < 0 || t > newestTime)) {
      newest = slot;
      newestTime = t;
    }
  }
  return newest;
}

// A checked save is kept until the safe point; a later request replaces an earlier one.
int RequestLoad(uint32_t loadId, bool notify) {
  // Read into a local first, so a request that fails leaves an earlier pending load in place.
  SaveData loaded;
  const int code = ReadLoadableSave(loadId, notify, &loaded);
  if (code == kSaveDone) {
    LogPrintf("Load of slot %u requested; carried out after the current update", loadId - kLoadIdBase);
    g_pendingLoad = std::move(loaded);
  }
  return code;
}

// The script reads the choice in "Result" (the slot) and "Code" (its command id); both -1 for a
// cancel. The list closes either way.
bool HandSlotToScript(bool save, int slot) {
  SetVar("Result", slot);
  // A cancel needs its own case: SlotId(true, -1) would give 40399 instead of -1.
  SetVar("Code", slot < 0 ? -1 : static_cast<int>(SlotId(save, slot)));
  return true;
}

// A notice of the system menu, with its sound when it is shown in-game.
uint32_t Notice(const char* text, const char* caption, const char* sound) {
  // Stays 0 if no message sets it; OnResult takes a serial of 0 as no child to wait for.
  uint32_t serial = 0;
  if (OpenPopMessage(&serial, text, caption, MB_OK, kMenuKindNotice)) PlaySystemSound(sound);
  return serial;
}

}  // namespace

// ---- the slot list ---------------------------------------------------------------------------------

BASE_SAVELOADMENU::BASE_SAVELOADMENU(uint8_t saveMode_, SaveLoadCloseFunction closeFunction_)
    : saveMode(saveMode_), closeFunction(closeFunction_), listId(g_nextListId++) {
  // Steps over 0 when the 32-bit counter wraps, so no list gets the id 0.
  if (g_nextListId == 0) g_nextListId = 1;
  g_lists.push_back(this);
  frame = CreateFrameWindow(kFrameAuto, kFrameAuto, kFrameAuto, kFrameAuto, 18,
                            &BASE_SAVELOADMENU::FrameCallback, listId, kFrameModal);
  // Leaves before ready is set; the Open functions take that as a failure and delete the list.
  if (!frame) return;
  LOGFONTA font = g_DefaultFrameFont;  // the bold template
  font.lfHeight = 16;
  frame->SetFont(&font);
  // The slot table must be current before NewestSlot and FillPage, since the rows are built from
  // g_SaveSlots.
  UpdateSaveLoadMenus(nullptr, 0);
  const int newest = NewestSlot();
  // Opens where the player last saved: newest slot 37 gives page 3. Without any save the list
  // opens on page 0.
  page = newest >= 0 ? newest / kRowsPerPage : 0;
  FillPage();
  if (newest >= 0) SelectById(newest);
  else SelectPage(page);
  ready = 1;
}

BASE_SAVELOADMENU::~BASE_SAVELOADMENU() { DestroyFrame(); }

// May run twice, as it does for SAVELOADMENU, whose destructor calls it before the base one does.
// The list leaves g_lists and drops its frame pointer before the window is destroyed, so a
// kFrameDestroy sent by that finds no list and cannot call the close function again.
void BASE_SAVELOADMENU::DestroyFrame() {
  g_lists.remove(this);
  ready = 0;
  if (CFrameWindow* f = frame) {
    frame = nullptr;
    RemoveMenuFrame(f);
    if (IsFrameWindow(f)) DestroyFrameWindow(f);
  }
}

// Adds all ten headings, with the rows of the open page directly under its own. With page 3 open,
// slots 30-39 stand between the headings of pages 3 and 4. Old items are not removed here, so a
// refill needs ClearItems first.
int BASE_SAVELOADMENU::FillPage() {
  if (!frame) return page;
  const char* caption = saveMode ? g_TextSaveItem : g_TextLoadItem;
  for (int i = 0; i < kPageCount; ++i) {
    char text[64];
    std::snprintf(text, sizeof text, caption, g_TextPageNumber[i]);
    FrameItem item;
    item.text = text;
    item.flags = i == page ? kItemUnselectable : 0;
    item.color = i == page ? kTint : kWhite;
    // Heading values are negative when read as signed, slots are 0 or more; FrameCallback tells
    // the two apart by the sign.
    item.userData = PageHeadingValue(i);
    frame->AddItem(&item);
    if (i == page)
      for (int row = 0; row < kRowsPerPage; ++row) AddSlotItem(i, row, false);
  }
  if (!saveMode) AddSlotItem(kAutoSaveSlot / kRowsPerPage, 0, true);
  return page;
}

void BASE_SAVELOADMENU::AddSlotItem(int page_, int row, bool autoSave) {
  const int slot = page_ * kRowsPerPage + row;
  if (!frame || slot < 0 || slot >= kSaveSlotCount) return;
  const std::string text = "  " + SlotText(slot);
  // A slot that could not be read may hold a save: a load of it reads it again, or says why not.
  const bool exists = g_SaveSlots[slot].valid != 0 || g_SaveSlots[slot].unknown != 0;
  FrameItem item;
  item.text = const_cast<char*>(text.c_str());
  // Any row can be picked for saving, empty or not; for loading, an empty slot is shown but cannot
  // be chosen.
  if (saveMode || exists) {
    item.color = autoSave ? kTint : kWhite;
  } else {
    item.flags = kItemUnselectable;
    item.color = autoSave ? kTint : kGrey;
  }
  item.userData = static_cast<uint32_t>(slot);
  frame->AddItem(&item);
}

// Finds only slots that have a row now: those of the open page and, in a load list, slot 100. On
// failure the selection is left as it was.
bool BASE_SAVELOADMENU::SelectById(int slot) {
  if (!frame) return false;
  for (int i = 0; i < frame->ItemCount(); ++i) {
    const FrameItem* item = frame->items[static_cast<size_t>(i)];
    if (item->userData != static_cast<uint32_t>(slot)) continue;
    if (item->flags & kItemUnselectable) return false;
    frame->selection = i;
    return true;
  }
  return false;
}

// Looks for the first selectable item from the page's heading on. The open page's heading is
// itself unselectable, so this is normally its first usable slot; in a load list whose page is
// empty it is the next page's heading. False when nothing selectable follows.
bool BASE_SAVELOADMENU::SelectPage(int page_) {
  if (!frame || page_ < 0) return false;
  const auto& items = frame->items;
  auto it = std::find_if(items.begin(), items.end(),
                         [&](const FrameItem* i) { return i->userData == PageHeadingValue(page_); });
  it = std::find_if(it, items.end(), [](const FrameItem* i) { return !(i->flags & kItemUnselectable); });
  if (it == items.end()) return false;
  frame->selection = static_cast<int32_t>(it - items.begin());
  return true;
}

int BASE_SAVELOADMENU::FrameCallback(CFrameWindow* window, int msg, intptr_t param, uint32_t user) {
  BASE_SAVELOADMENU* list = FindList(user);
  if (!list || list->frame != window) return 0;
  switch (msg) {
    case kFrameDecide: {
      if (param < 0 || param >= window->ItemCount()) return 0;
      const FrameItem* item = window->items[static_cast<size_t>(param)];
      if (item->flags & kItemUnselectable) {
        PlaySystemSound("se003");
        return 0;
      }
      // Read as signed so that page headings come out below 0.
      const int value = static_cast<int32_t>(item->userData);
      if (value < 0) {
        const int newPage = value - kPageHeadingBase;
        if (newPage != list->page) {
          // Set before the refill, because FillPage takes the page to unfold from it.
          list->page = newPage;
          window->ClearItems();
          list->FillPage();
          // Reached, for example, in a load list when page 9 and the auto-save slot are both
          // empty: nothing selectable follows the heading, so the first item is taken.
          if (!list->SelectPage(newPage)) window->selection = 0;
          PlaySystemSound("se001");
        }
        return 0;
      }
      // Ids are never reused: a list that OnResult closed is not found again.
      const SaveLoadCloseFunction close = list->closeFunction;
      if (list->OnResult(value) && FindList(user)) close(0);
      return 1;
    }
    case kFrameCancel: {
      PlaySystemSound("se002");
      // Copied first because OnResult may delete the list. Its return value is ignored here, as a
      // cancel closes the list in any case.
      const SaveLoadCloseFunction close = list->closeFunction;
      list->OnResult(-1);
      if (FindList(user)) close(0);
      return 1;
    }
    case kFrameDestroy:
      RemoveMenuFrame(window);
      // The window is going away by itself, so the pointer is cleared to keep the destructor from
      // destroying it again. The close function then deletes the list, which must not be touched
      // afterwards.
      list->frame = nullptr;
      list->closeFunction(1);
      return 0;
    default: return 0;
  }
}

// ---- the lists a script opens ------------------------------------------------------------------------

LOADMENU_SP::LOADMENU_SP() : BASE_SAVELOADMENU(0, &CloseLoadMenuSP) {}
LOADMENU_SP::~LOADMENU_SP() {
  if (g_LoadMenuSP == this) g_LoadMenuSP = nullptr;
}
bool LOADMENU_SP::OnResult(int slot) { return HandSlotToScript(false, slot); }

SAVEMENU_SP::SAVEMENU_SP() : BASE_SAVELOADMENU(1, &CloseSaveMenuSP) {}
SAVEMENU_SP::~SAVEMENU_SP() {
  if (g_SaveMenuSP == this) g_SaveMenuSP = nullptr;
}
bool SAVEMENU_SP::OnResult(int slot) { return HandSlotToScript(true, slot); }

namespace {
template <typename List>
bool OpenScriptList(List*& global, bool (*close)(uint8_t)) {
  // Closes a list of the same kind that is still open, so the global never loses track of one.
  close(1);
  global = new List();
  if (global->frame) global->frame->SetFocus();
  if (global->ready) return true;
  close(1);
  return false;
}
template <typename List>
bool CloseScriptList(List*& global) {
  List* list = global;
  if (!list) return false;
  // Cleared before the delete, so that a close arriving during destruction finds nothing to delete
  // twice.
  global = nullptr;
  delete list;
  return true;
}
}  // namespace

bool OpenLoadMenuSP() { return OpenScriptList(g_LoadMenuSP, &CloseLoadMenuSP); }
bool OpenSaveMenuSP() { return OpenScriptList(g_SaveMenuSP, &CloseSaveMenuSP); }
bool CloseLoadMenuSP(uint8_t) { return CloseScriptList(g_LoadMenuSP); }
bool CloseSaveMenuSP(uint8_t) { return CloseScriptList(g_SaveMenuSP); }

// ---- the in-game dialog -------------------------------------------------------------------------------

SAVELOADMENU::SAVELOADMENU(uint8_t saveMode_)
    : SYSTEMMENU(kMenuKindSaveLoad), BASE_SAVELOADMENU(saveMode_, &CloseSaveLoadMenu) {
  if (!frame) return;
  frame->SetFocus();
  AddMenuFrame(frame);
}

SAVELOADMENU::~SAVELOADMENU() {
  if (g_SaveLoadMenu == this) g_SaveLoadMenu = nullptr;
  // Done here rather than left to the base destructor, so the frame is gone before Detach.
  DestroyFrame();
  Detach();
}

void SAVELOADMENU::Close() {
  if (g_SaveLoadMenu == this) g_SaveLoadMenu = nullptr;
  closing = 1;
  // The object ends here; no member may be used after this call.
  delete this;
}

// Returns true when the list should close. It stays open while a question or a failure notice is
// pending, and after a save that could not be read, written or was refused, so the player can pick
// another slot.
bool SAVELOADMENU::OnResult(int slot) {
  if (slot < 0) return true;
  pendingChild = 0;
  SaveLoadCommandResult r;
  r.code = kSaveBadData;
  if (DoSaveLoadCommand(SlotId(saveMode != 0, slot), &r)) {
    if (r.childSerial) {
      // A load failed and its notice is showing; OnChildResult closes the dialog once that is
      // answered.
      closeAfterChild = 1;
      return false;
    }
    CloseSystemMenu(0);
    return true;
  }
  if (r.childSerial) {
    pendingChild = r.childSerial;
    return false;
  }
  if (r.code == kSaveCannotRead || r.code == kSaveCannotWrite || r.code == kSaveRefused) return false;
  CloseSystemMenu(0);
  return true;
}

// Takes the outcome of the overwrite question or the end of a load failure notice. A refused or
// failed write keeps the list open for another try; any other outcome closes it and the system
// menu. False means the child is not one this dialog waits for.
bool SAVELOADMENU::OnChildResult(uint32_t result, uint32_t childSerial_) {
  if (pendingChild && childSerial_ == pendingChild) {
    pendingChild = 0;
    if (result == kSaveCannotWrite || result == kSaveRefused) return true;
  } else if (!closeAfterChild) {
    return false;
  }
  // Deletes this dialog, so nothing after it may use a member.
  CloseSaveLoadMenu(0);
  CloseSystemMenu(0);
  return true;
}

bool OpenSaveLoadMenu(uint8_t saveMode) {
  CloseSaveLoadMenu(1);
  g_SaveLoadMenu = new SAVELOADMENU(saveMode);
  if (g_SaveLoadMenu->ready) return true;
  CloseSaveLoadMenu(1);
  return false;
}

bool CloseSaveLoadMenu(uint8_t flag) {
  SAVELOADMENU* d = g_SaveLoadMenu;
  if (!d) return false;
  d->closing = flag;
  g_SaveLoadMenu = nullptr;
  delete d;
  return true;
}

bool IsSaveLoadMenuOpen() { return g_SaveLoadMenu != nullptr; }

// ---- the overwrite question ------------------------------------------------------------------------------

SAVELOAD_FROMMSG::SAVELOAD_FROMMSG(uint32_t saveId_, const char* slotTitle, const char* newTitle)
    : SYSTEMMENU(kMenuKindNone), saveId(saveId_) {
  char question[512];
  // The new title comes first, then the one in the slot. A null title becomes an empty text, since
  // passing null for %s is undefined; a long question is cut to fit the buffer.
  std::snprintf(question, sizeof question, g_TextAskOverwrite, newTitle ? newTitle : "",
                slotTitle ? slotTitle : "");
  if (OpenPopMessage(&childSerial, question, g_TextConfirm, kQuestionType, kMenuKindNotice)) {
    shown = 1;
    PlaySystemSound("se001");
  }
}

SAVELOAD_FROMMSG::~SAVELOAD_FROMMSG() {
  Detach();
  NotifyResult(result);
}

bool SAVELOAD_FROMMSG::OnChildResult(uint32_t answer, uint32_t serial_) {
  // Only the own message counts, and only once: the serial is cleared below, so a second answer is
  // turned away.
  if (serial_ != childSerial || childSerial == 0) return false;
  childSerial = 0;
  // IDNO, 0 and negative answers all count as a refusal.
  if (static_cast<int32_t>(answer) > 0 && answer != IDNO) {
    result = static_cast<uint32_t>(SaveGameWithNotice(saveId));
  } else {
    result = kSaveRefused;
    PlaySystemSound("se002");
  }
  // With -1 here, SaveGameWithNotice would turn down any further attempt before it reaches the
  // slot.
  saveId = static_cast<uint32_t>(-1);
  Close();
  PollSystemMenuInput();
  return true;
}

// ---- carrying out a command ------------------------------------------------------------------------------

int SaveGameWithNotice(uint32_t saveId) {
  if (static_cast<int32_t>(saveId) < 0) return kSaveCannotWrite;
  // Also turns away 40500, the auto-save slot, which SaveToSlot's own id range includes.
  if (!IsPlayerSaveId(saveId)) return kSaveBadId;
  // Without the Windows boxes and without asking: the notices below report the outcome, and any
  // overwrite question has been answered by now.
  const int result = SaveToSlot(saveId, false, true);
  if (result == kSaveDone) Notice(g_TextSaved, g_TextNotice, "se001");
  else if (result == kSaveCannotWrite) Notice(g_TextSaveFailed, g_TextWarning, "se003");
  return result;
}

// Returns whether the id was a load command, not whether it succeeded; the code in out tells that.
// The id is tried as a load first, and kSaveBadId from there means it has to be a save: 40405 is
// no load id, so it goes on to the save branch.
bool DoSaveLoadCommand(uint32_t id, SaveLoadCommandResult* out) {
  SaveLoadCommandResult r;
  if (AreInGameDialogsRefused()) {
    // Each answers 4 for an id of the other kind; the Windows boxes tell the player.
    const int save = IsPlayerSaveId(id) ? SaveToSlot(id, true, false) : kSaveBadId;
    const int load = RequestLoad(id, true);
    r = load != kSaveBadId ? SaveLoadCommandResult{true, load, 0} : SaveLoadCommandResult{false, save, 0};
  } else {
    r = {true, RequestLoad(id, false), 0};
    if (r.code == kSaveBadId) {
      r.isLoad = false;
      const char* slotTitle = nullptr;
      const char* newTitle = nullptr;
      // True means the slot needs the overwrite question, and the save then waits for its answer.
      // Otherwise the save runs at once, and an id that is no player slot comes back as
      // kSaveBadId.
      if (FindSaveSlotByMenuId(id, &slotTitle, &newTitle)) {
        auto* question = new SAVELOAD_FROMMSG(id, slotTitle, newTitle);
        r.code = static_cast<int>(question->result);
        r.childSerial = question->serial;
      } else {
        r.code = SaveGameWithNotice(id);
      }
    } else if (r.code != kSaveDone) {
      // The serial lets the in-game dialog stay open until this notice is answered.
      r.childSerial = Notice(g_TextLoadFailed, g_TextWarning, "se003");
    }
  }
  PollSystemMenuInput();
  *out = r;
  return r.isLoad;
}

void OnSaveLoadMenuCommand(uint32_t id) {
  SaveLoadCommandResult r;
  r.code = kSaveBadData;
  DoSaveLoadCommand(id, &r);
  RunSystemMenuRequestsDuringMovie();
}

// ---- the load at the safe point
// ------------------------------------------------------------------------------

bool IsLoadRequested() { return g_pendingLoad.has_value(); }

void RunLoadRequest() {
  if (!g_pendingLoad) return;
  // Taken out and cleared before the start, so IsLoadRequested is already false while the game
  // starts and a request made meanwhile is not wiped.
  SaveData loaded = std::move(*g_pendingLoad);
  g_pendingLoad.reset();
  // The reset has closed every dialog by now; a failure is told by a message of its own.
  if (StartLoadedGame(std::move(loaded)) != kSaveDone) Notice(g_TextLoadFailed, g_TextWarning, "se003");
}

void ResetSaveLoadMenuForTest() {
  CloseLoadMenuSP(1);
  CloseSaveMenuSP(1);
  CloseSaveLoadMenu(1);
  g_pendingLoad.reset();
  // Set back only after the lists are closed; otherwise a new list could share its id with a live
  // one.
  g_nextListId = 1;
}
