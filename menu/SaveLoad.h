// Save files and the save slots: the checkpoint that "_save" takes, the 100 player slots
// (0-99) and the auto-save slot 100, the slot table the menus show, and the four system
// variables that every load takes from the auto-save slot.
//
// Slot n is the file of kind 6 number n ("save\save%03d.dat"): one "ZF" block holding,
// little-endian, the 136-byte header (its size field = the whole content length), the u32
// body length and the body (one "SCR " block of the script variables). Files are replaced
// atomically, so a save interrupted at any moment leaves the old or the new file whole.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/win/WinTypes.h"

enum class WriteStep : int;

struct SaveHeader {
  uint32_t size = 136;
  uint32_t version = 1;
  char title[64] = {};
  char filename[32] = {};  // base name of the script a load runs (file kind 11)
  char label[32] = {};     // label it starts at
};
static_assert(sizeof(SaveHeader) == 136, "the header is stored as it lies in memory");

struct SaveSegment {
  uint32_t offset = 0;
  uint32_t length = 0;
};

struct SaveData {
  SaveHeader header;
  std::vector<uint8_t> body;
  std::vector<SaveSegment> segments;
};

// Local time of a slot, as the menus print it.
struct SlotTime {
  uint16_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

struct SaveSlotEntry {
  SaveHeader header;
  SlotTime time;
  uint8_t valid = 0;
  // The file is there, or may be, but could not be read: no empty slot. Shown as such, read
  // again at the next look, and a save into it asks as over a save.
  uint8_t unknown = 0;
};

inline constexpr int kSaveSlotCount = 101;
inline constexpr int kAutoSaveSlot = 100;
inline constexpr int kSaveFileKind = 6;
inline constexpr size_t kSaveContentHead = 140;  // header + body length
inline constexpr uint32_t kLoadIdBase = 40200;   // + slot; the auto-save slot is 40300
inline constexpr uint32_t kSaveIdBase = 40400;   // + slot; the auto-save slot is 40500
// The highest slot of the spare game data: its file is number slot + 100, below the read
// flags (900) and the choice history (901).
inline constexpr int kMaxSpareSlot = 799;
inline constexpr int kSpareFileOffset = 100;

// Results of the save and load operations.
enum SaveResult : int {
  kSaveDone = 0,
  kSaveCannotRead = 1,
  kSaveCannotWrite = 2,
  kSaveBadData = 3,  // variables cannot be serialised or restored, or the save is unusable
  kSaveBadId = 4,    // not one of the operation's ids, or a slot outside 0-100
  kSaveRefused = 5,  // the slot holds a save and the overwrite was refused
};

extern SaveData g_CurrentGameData;
// Built by PushGameData for any slot but 0; never read by a load.
extern SaveData g_SpareGameData;
extern SaveSlotEntry g_SaveSlots[kSaveSlotCount];
extern bool g_SlotTableLoaded;
extern HMENU g_SlotMenu;

bool InitSaveLoad();
SaveData* GetCurrentGameData();
void AppendBytes(std::vector<uint8_t>& out, const void* source, size_t count);

// The path of a slot's file (slot 0-100).
std::string SaveSlotPath(int slot);

// The file's content from a save (header with its size field set to the content length,
// body length, body).
std::vector<uint8_t> BuildSaveContent(const SaveData& data);
// Reads inflated content. False for content shorter than the header and body length; a
// body length of 0 or one that does not fit gives an empty body. The texts always end in a
// NUL inside their fields. `segments` is left as it is.
bool ParseSaveContent(const uint8_t* content, size_t size, SaveData* out);

bool ReadSaveFile(const char* path, SaveData* out);
// `failed` (when given) receives the step of the write that failed (DiskPath.h).
bool WriteSaveFile(const char* path, const SaveData* data, WriteStep* failed = nullptr);

// The checkpoint behind "_save": variables, the running script and its label into
// g_CurrentGameData, then (with save) into the auto-save slot. Slots 1-799 build
// g_SpareGameData instead: slots 1-100 only in memory (save must be false), slots 101-799
// also into file number slot + 100 at once. Other slots give kSaveBadId.
int PushGameData(const char* title, const char* label, bool save, bool notify, bool noConfirm, int slot);
int SaveToSlot(uint32_t saveId, bool notify, bool noConfirm);
int SaveGameDataBySlot(int slot, bool notify, bool noConfirm);
// Checks the whole save before anything changes; a save that cannot be used leaves the
// running game and the checkpoint untouched.
int LoadGameData(uint32_t loadId, bool notify);
// The two halves of a load: the save read and checked whole (nothing changes; with notify a
// failure is told in a message box), then the game reset and started from it.
int ReadLoadableSave(uint32_t loadId, bool notify, SaveData* out);
int StartLoadedGame(SaveData&& loaded);
int LoadGameDataBySlot(int slot, bool notify);
// The four system variables from the auto-save slot. While its file cannot be read they
// are held: the checkpoint reads it again first and does not write over it until it can.
// What the scenario changed meanwhile is applied at every read until a write of the file holds
// it: a read that finds the file readable again writes it at once.
bool LoadSystemData();
bool SaveSystemData(const char* name);
// The system variables wait for an auto-save slot that could not be read.
bool IsSystemDataHeld();
// Called before the script variables are cleared or replaced (a reset, the variables
// initialised): what the scenario did to the system variables while they wait is kept, to be
// applied to the file's values once it can be read.
void KeepSystemDataChanges();
// What the scenario did to the system variables while the auto-save slot could not be read,
// kept in a small file beside it (the slot's path + ".kept") so that a crash does not lose it:
// written atomically whenever it grows, applied to the slot's values at the next read, at the
// latest at the next start, and removed once the slot holds it.
struct KeptSystemChanges {
  uint32_t flagsSet[2] = {};  // SystemFlag, CompleteFlag
  uint32_t flagsCleared[2] = {};
  int64_t mazesCleared = 0;  // added to MazeClear
  bool mazeIdAssigned = false;
  uint8_t mazeId[8] = {};  // MazeID's eight value bytes
  // A write of the slot holding them was under way: the fingerprint of the content it wrote. A
  // slot found holding exactly that content holds them already.
  bool writing = false;
  uint64_t written = 0;
};
// The file's bytes: "SYSK", version 1, then the fields above little-endian, then a check of
// all that; always kKeptChangesSize bytes.
inline constexpr size_t kKeptChangesSize = 64;
// Counts beyond this are no file of ours.
inline constexpr int64_t kMaxKeptMazes = int64_t{1} << 32;
std::vector<uint8_t> BuildKeptChanges(const KeptSystemChanges& changes);
// False (out reset) unless the bytes are exactly such a file: its size, tag, version and check,
// no bit both set and cleared, the flags 0 or 1, fields unused by a flag 0, the count in range.
bool ParseKeptChanges(const uint8_t* data, size_t size, KeptSystemChanges* out);
// The fingerprint of a save's content as BuildSaveContent makes it.
uint64_t SaveFingerprint(const SaveData& save);

bool FindSaveSlotByMenuId(uint32_t saveId, const char** slotTitle, const char** newTitle);

// Reads the slot table when it has not been read (or with force), and the rows that could
// not be read again; then relabels the menu.
void UpdateSaveLoadMenus(HMENU menu, int force);
void SetSlotMenuItems(HMENU menu, int slot);
std::string FormatSlotText(const SlotTime& time, const char* title);
// What the menus show for a slot: its date, time and title, the text of a slot that could
// not be read, or the empty-slot text.
std::string SlotText(int slot);
// The slot's time as a UTC FILETIME value; false for a slot outside 0-100 or without a save.
bool GetSlotFileTime(uint64_t* out, int slot);

// The checkpoint, the slot table and the menu handle back to their start, and everything kept
// in memory for the system variables forgotten, as at a new start of the program (the files
// stay as they are).
void ResetSaveLoadForTest();
