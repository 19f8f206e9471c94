#include "menu/SaveLoad.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>

#include "app/ConfigDialog.h"
#include "app/MainWindow.h"
#include "framework/base/DiskPath.h"
#include "framework/base/FilePath.h"
#include "framework/base/Log.h"
#include "framework/base/ZStream.h"
#include "platform/sys/SysPaths.h"
#include "platform/text/Cp932.h"
#include "platform/win/Win.h"
#include "resources/UiText.h"
#include "scenario/ScriptProcess.h"
#include "scenario/ScriptVars.h"
#include "script/LuaScript.h"

SaveData g_CurrentGameData;
SaveData g_SpareGameData;
SaveSlotEntry g_SaveSlots[kSaveSlotCount];
bool g_SlotTableLoaded = false;
HMENU g_SlotMenu = nullptr;

namespace {

constexpr int kScriptFileKind = 11;
constexpr size_t kReserve = 2048;
constexpr const char* kSystemVars[4] = {"SystemFlag", "CompleteFlag", "MazeClear", "MazeID"};

// UI texts, kept in code page 932 like every other text of the game.
const std::string& Ui(const char* utf8) {
  static std::map<const char*, std::string> cache;
  auto it = cache.find(utf8);
  if (it == cache.end()) it = cache.emplace(utf8, text::Utf8ToCp932(utf8)).first;
  return it->second;
}
constexpr const char* kOverwriteQuestion = "『%s』を\r\n『%s』に\r\n上書き保存します。よろしいですか？";
constexpr const char* kConfirmCaption = "確認";
constexpr const char* kSaveFailed = "ゲームデータの保存に失敗しました。";
constexpr const char* kWarningCaption = "警告！";
constexpr const char* kSaved = "ゲームデータをハードディスクに保存しました。";
constexpr const char* kNoticeCaption = "お知らせ";
constexpr const char* kLoadFailed = "ゲームデータのロードに失敗しました。";
constexpr const char* kEmptySlotText = "----/--/--　--:--　データ無し";
constexpr const char* kSlotTextFormat = "%04d/%02d/%02d　%02d:%02d　%s";

// A header of zero bytes: what an empty row or a failed read holds.
SaveHeader ZeroHeader() {
  SaveHeader h;
  h.size = 0;
  h.version = 0;
  return h;
}

void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// Copies text into a field, cut before the last byte (never inside a double-byte
// character) so that the field always ends in a NUL.
template <size_t N>
void SetField(char (&field)[N], const char* text) {
  std::memset(field, 0, N);
  const std::string s = text ? text : "";
  size_t i = 0;
  while (i < s.size()) {
    const size_t n = text::CharLength(s, i);
    if (i + n > N - 1) break;
    i += n;
  }
  std::memcpy(field, s.data(), i);
}

template <size_t N>
bool Fits(const char* text) {
  return !text || std::strlen(text) < N;
}

// A message box of the main window inside dialog mode.
int Ask(const std::string& text, const char* caption, UINT type) {
  SetDialogMode(1);
  const int answer = MessageBoxA(g_hWnd, text.c_str(), Ui(caption).c_str(), type);
  SetDialogMode(0);
  return answer;
}

// Slot of a menu id in its table (base + slot), or -1.
int SlotOfId(uint32_t id, uint32_t base) {
  return id >= base && id - base < static_cast<uint32_t>(kSaveSlotCount) ? static_cast<int>(id - base) : -1;
}

// The stored script name must be a plain base name: no folder, no drive, no leading dot.
bool IsPlainScriptName(const char* name) {
  if (!name || !name[0] || name[0] == '.') return false;
  const std::string_view s(name);
  return text::FindChar(s, '\\') == std::string_view::npos &&
         text::FindChar(s, '/') == std::string_view::npos && text::FindChar(s, ':') == std::string_view::npos;
}

// What reading a slot's file gave. A file that could not be read (no permission, an I/O
// error, a folder in its place, a disk that would not say whether it is there) may hold the
// player's save: it is neither missing nor damaged, and nothing is written over it unasked.
enum class SlotRead { kRead, kMissing, kUnreadable, kDamaged };

// Reads a save file; `problem` receives why it could not be read or used.
SlotRead ReadSaveAt(const std::string& path, SaveData* out, FileInfo* info, std::string* problem) {
  out->header = ZeroHeader();
  out->body.clear();
  uint32_t fromPack = 0;
  int diskError = 0;
  if (!FindFile(path.c_str(), info, &fromPack, &diskError)) {
    if (diskError == 0) return SlotRead::kMissing;
    *problem = std::strerror(diskError);
    return SlotRead::kUnreadable;
  }
  // A folder in its place holds no save, and no save can be written over it.
  *problem = "damaged or not a save";
  if (info->attributes & FILE_ATTRIBUTE_DIRECTORY) return SlotRead::kDamaged;
  uint32_t size = 0;
  void* raw = LoadFileQuietly(path.c_str(), &size, problem);
  if (!raw) return SlotRead::kUnreadable;
  // A file that is there but no whole compressed block (random bytes, a header claiming
  // gigabytes) or too short for a save.
  uint32_t length = 0;
  void* content = size >= ZF_HEADER_SIZE ? ZDecompress(raw, size, nullptr, &length) : nullptr;
  FreeFileData(raw);
  const bool whole =
      content && length > 0 && ParseSaveContent(static_cast<const uint8_t*>(content), length, out);
  if (content && !whole) *problem = "too short";
  FreeFileData(content);
  return whole ? SlotRead::kRead : SlotRead::kDamaged;
}

// Whether the slot file on disk holds exactly this save.
bool FileHoldsSave(const char* path, const SaveData& save) {
  SaveData onDisk;
  if (!ReadSaveFile(path, &onDisk)) return false;
  const SaveHeader& a = onDisk.header;
  const SaveHeader& b = save.header;
  return std::strncmp(a.title, b.title, sizeof a.title) == 0 &&
         std::strncmp(a.filename, b.filename, sizeof a.filename) == 0 &&
         std::strncmp(a.label, b.label, sizeof a.label) == 0 && onDisk.body == save.body;
}

SlotRead ReadSlotFile(int slot, SaveData* out, FileInfo* info, std::string* problem) {
  return ReadSaveAt(SaveSlotPath(slot), out, info, problem);
}

void LookAtKeptFile();
void ResolveKeptWrite(const SaveData& onDisk);

// The auto-save slot's variables, for the system variables: kRead only with a usable block.
// The changes kept from an earlier run are looked at first: they belong to this file.
SlotRead ReadAutoSaveVars(SaveData* data, ScriptVarMap* vars, std::string* problem) {
  LookAtKeptFile();
  FileInfo info;
  const SlotRead r = ReadSlotFile(kAutoSaveSlot, data, &info, problem);
  if (r != SlotRead::kRead) return r;
  if (data->body.empty() || !Script::SetData(*vars, data->body.data(), data->body.size()))
    return SlotRead::kDamaged;
  ResolveKeptWrite(*data);
  return SlotRead::kRead;
}

// The system variables wait for the auto-save slot, which could not be read. What the scenario
// does to them meanwhile is kept as a change against the values it was given (the bits it set
// and cleared in the flag words, the mazes it cleared, the value it gave MazeID), across resets
// and loads, and is applied to the file's values once they can be read: an ending earned
// meanwhile is added to the endings the file holds, not written over them. The changes are
// kept, and applied at every read of the file, until a write of the file that holds them has
// succeeded: until then the file itself does not know of them.
constexpr int kMazeClearVar = 2;  // a count of the mazes cleared, not a word of flags
constexpr int kMazeIdVar = 3;     // the maze chosen: a value, taken whole

struct HeldChange {
  uint32_t set = 0;
  uint32_t cleared = 0;
  int64_t added = 0;      // MazeClear
  bool assigned = false;  // MazeID
  ScriptVar value;
};

// Keeps the sum in range of the file that keeps it.
int64_t ClampMazes(int64_t count) { return std::clamp(count, -kMaxKeptMazes, kMaxKeptMazes); }

bool g_systemHeld = false;
bool g_systemHeldLogged = false;
bool g_checkpointHeldLogged = false;
// A checkpoint that could not be written is told to the player once, until one is written.
bool g_checkpointFailureTold = false;
ScriptVar g_systemHeldValues[4];  // as the scenario was last seen to hold them
HeldChange g_systemChanges[4];

// The file that keeps the changes across a crash: not looked at yet in this run; looked at (its
// changes are in g_systemChanges, and g_keptOnDisk is what it holds, empty for no file); or there
// but unreadable: then it is neither written over nor removed, and read again at the next look.
enum class KeptFile { kNotRead, kRead, kUnreadable };
KeptFile g_keptFile = KeptFile::kNotRead;
std::vector<uint8_t> g_keptOnDisk;
bool g_keptUnreadableLogged = false;
bool g_keptWriteLogged = false;
// A write of the auto-save slot with the changes in it is under way (see KeptSystemChanges).
bool g_keptWriting = false;
uint64_t g_keptWritten = 0;

// The variable as it is, without creating it.
ScriptVar CurrentValue(const char* name) {
  const auto it = g_ScriptVars.find(name);
  return it != g_ScriptVars.end() ? it->second : ScriptVar{};
}

uint32_t Bits(const ScriptVar& v) { return static_cast<uint32_t>(v.GetInt()); }

bool HasSystemChanges() {
  for (const HeldChange& change : g_systemChanges)
    if (change.set || change.cleared || change.added || change.assigned) return true;
  return false;
}

bool StoreKeptChanges();

// What the scenario changed since the variables were last looked at, added to the changes kept.
void NoteHeldChanges() {
  if (!g_systemHeld) return;
  for (int i = 0; i < 4; ++i) {
    const ScriptVar now = CurrentValue(kSystemVars[i]);
    ScriptVar& was = g_systemHeldValues[i];
    HeldChange& change = g_systemChanges[i];
    if (i == kMazeIdVar) {
      if (std::memcmp(now.bytes, was.bytes, sizeof now.bytes) != 0) {
        change.assigned = true;
        change.value = now;
      }
    } else if (i == kMazeClearVar) {
      change.added = ClampMazes(change.added + static_cast<int64_t>(now.GetInt()) - was.GetInt());
    } else {
      const uint32_t set = Bits(now) & ~Bits(was), cleared = Bits(was) & ~Bits(now);
      change.set = (change.set | set) & ~cleared;
      change.cleared = (change.cleared | cleared) & ~set;
    }
    was = now;
  }
}

// The same, and the changes into their file, to outlive a crash.
void KeepHeldChanges() {
  NoteHeldChanges();
  if (g_systemHeld) StoreKeptChanges();
}

// A value with the scenario's kept change applied.
ScriptVar WithHeldChange(int i, ScriptVar value) {
  const HeldChange& change = g_systemChanges[i];
  if (i == kMazeIdVar) return change.assigned ? change.value : value;
  if (i == kMazeClearVar) {
    const int64_t count = std::clamp<int64_t>(value.GetInt() + change.added, 0, INT32_MAX);
    value.SetInt(static_cast<int32_t>(count));
    return value;
  }
  value.SetInt(static_cast<int32_t>((Bits(value) | change.set) & ~change.cleared));
  return value;
}

// The file can be read again; the changes stay until a write holds them.
void EndSystemHold() {
  g_systemHeld = false;
  g_systemHeldLogged = false;
  g_checkpointHeldLogged = false;
}

std::string KeptPath() { return SaveSlotPath(kAutoSaveSlot) + ".kept"; }

void ForgetSystemChanges() {
  for (HeldChange& change : g_systemChanges) change = HeldChange{};
  g_keptWriting = false;
  g_keptWritten = 0;
}

// Once the slot holds the changes. Should the removal fail, or not reach the disk before a crash,
// the mark the file holds (MarkKeptWrite) tells the next start that the slot holds them.
void RemoveKeptFile() {
  if (g_keptFile != KeptFile::kRead || g_keptOnDisk.empty()) return;
  const std::string path = KeptPath();
  DiskEntry entry;
  if (FindOnDisk(path, &entry) && !entry.isDir && unlink(entry.path.c_str()) != 0) {
    LogPrintf("saveload: %s cannot be removed (%s)", path.c_str(), std::strerror(errno));
    return;
  }
  g_keptOnDisk.clear();
}

// A write of the file that holds the changes succeeded.
void DropSystemChanges() {
  ForgetSystemChanges();
  RemoveKeptFile();
}

KeptSystemChanges ToKept() {
  KeptSystemChanges k;
  for (int i = 0; i < 2; ++i) {
    k.flagsSet[i] = g_systemChanges[i].set;
    k.flagsCleared[i] = g_systemChanges[i].cleared;
  }
  k.mazesCleared = g_systemChanges[kMazeClearVar].added;
  const HeldChange& mazeId = g_systemChanges[kMazeIdVar];
  k.mazeIdAssigned = mazeId.assigned;
  if (mazeId.assigned) std::memcpy(k.mazeId, mazeId.value.bytes, sizeof k.mazeId);
  k.writing = g_keptWriting;
  k.written = g_keptWritten;
  return k;
}

// The file's changes come first, those of this run (made while it could not be read) after them.
void TakeKept(const KeptSystemChanges& k) {
  const bool none = !HasSystemChanges();
  for (int i = 0; i < 2; ++i) {
    HeldChange& c = g_systemChanges[i];
    const uint32_t set = (k.flagsSet[i] | c.set) & ~c.cleared;
    c.cleared = (k.flagsCleared[i] | c.cleared) & ~c.set;
    c.set = set;
  }
  HeldChange& mazes = g_systemChanges[kMazeClearVar];
  mazes.added = ClampMazes(mazes.added + k.mazesCleared);
  HeldChange& mazeId = g_systemChanges[kMazeIdVar];
  if (!mazeId.assigned && k.mazeIdAssigned) {
    mazeId.assigned = true;
    std::memcpy(mazeId.value.bytes, k.mazeId, sizeof k.mazeId);
  }
  // The mark speaks for the file's changes alone.
  if (none && k.writing) {
    g_keptWriting = true;
    g_keptWritten = k.written;
  }
}

// Reads the kept file once in a run (again while it cannot be read). A damaged one is set aside
// for the player, as a damaged auto-save is.
void LookAtKeptFile() {
  if (g_keptFile == KeptFile::kRead) return;
  const std::string path = KeptPath();
  DiskEntry entry;
  int error = 0;
  std::string problem;
  if (!FindOnDisk(path, &entry, &error)) {
    if (error == 0) {
      g_keptFile = KeptFile::kRead;
      return;
    }
    problem = std::strerror(error);
  } else {
    KeptSystemChanges kept;
    uint32_t size = 0;
    // Its size is known before it is read: a file of any other size is not read at all.
    void* raw = !entry.isDir && entry.size == kKeptChangesSize
                    ? LoadFileQuietly(path.c_str(), &size, &problem)
                    : nullptr;
    const bool usable = raw && ParseKeptChanges(static_cast<const uint8_t*>(raw), size, &kept);
    if (usable) {
      g_keptOnDisk.assign(static_cast<const uint8_t*>(raw), static_cast<const uint8_t*>(raw) + size);
      TakeKept(kept);
      g_keptFile = KeptFile::kRead;
      LogPrintf("saveload: %s holds changes of the system variables an earlier run kept", path.c_str());
    }
    FreeFileData(raw);
    if (usable) return;
    if (raw || entry.isDir || entry.size != kKeptChangesSize) {
      std::string aside;
      if (sys::SetFileAside(entry.path, ".damaged", &aside)) {
        LogPrintf("saveload: %s holds no kept changes; kept as %s", path.c_str(), aside.c_str());
        g_keptFile = KeptFile::kRead;
        return;
      }
      problem = "damaged, and it cannot be set aside";
    }
  }
  g_keptFile = KeptFile::kUnreadable;
  if (!g_keptUnreadableLogged)
    LogPrintf("saveload: %s cannot be read (%s); it is read again at the next look", path.c_str(),
              problem.c_str());
  g_keptUnreadableLogged = true;
}

// Writes the changes into their file when it does not hold them yet, or removes it when there are
// none. True when the file holds them.
bool StoreKeptChanges() {
  LookAtKeptFile();
  if (g_keptFile != KeptFile::kRead) return false;
  if (!HasSystemChanges()) {
    RemoveKeptFile();
    return g_keptOnDisk.empty();
  }
  const std::vector<uint8_t> bytes = BuildKeptChanges(ToKept());
  if (bytes == g_keptOnDisk) return true;
  const std::string path = KeptPath();
  WriteStep failed = WriteStep::kNone;
  if (SaveFile(path.c_str(), bytes.data(), static_cast<uint32_t>(bytes.size()), &failed) == 0) {
    // After the rename, the file is what it holds.
    uint32_t size = 0;
    std::string problem;
    void* raw = failed == WriteStep::kSyncFolder ? LoadFileQuietly(path.c_str(), &size, &problem) : nullptr;
    const bool holds = raw && size == bytes.size() && std::memcmp(raw, bytes.data(), size) == 0;
    FreeFileData(raw);
    if (!holds) {
      if (!g_keptWriteLogged)
        LogPrintf("saveload: the kept changes of the system variables cannot be written into %s (%s)",
                  path.c_str(), WriteStepName(failed));
      g_keptWriteLogged = true;
      // What it holds now is not known: it is written again at the next change.
      g_keptOnDisk.assign(1, 0);
      return false;
    }
  }
  g_keptOnDisk = bytes;
  g_keptWriteLogged = false;
  return true;
}

// Before the auto-save slot is written with the changes in it, their file is told what the slot
// will hold, so that a program ended between that write and the file's removal does not apply
// them again at its next start. False when the file holds some of them but cannot be told so.
bool MarkKeptWrite(const SaveData& save) {
  if (!HasSystemChanges() || g_keptOnDisk.empty()) return true;
  g_keptWriting = true;
  g_keptWritten = SaveFingerprint(save);
  if (StoreKeptChanges()) return true;
  g_keptWriting = false;
  g_keptWritten = 0;
  return false;
}

// The write that was marked is over: the slot holds the changes, or the write did not happen
// and they wait in their file for the next one.
void EndKeptWrite(bool holds) {
  if (holds) {
    DropSystemChanges();
    return;
  }
  g_keptWriting = false;
  g_keptWritten = 0;
  if (HasSystemChanges()) StoreKeptChanges();
}

// A slot read while a marked write of an earlier run was under way: it holds the changes when it
// holds what that write wrote.
void ResolveKeptWrite(const SaveData& onDisk) {
  if (!g_keptWriting) return;
  if (SaveFingerprint(onDisk) == g_keptWritten) {
    LogPrintf("saveload: %s already holds the changes kept in %s", SaveSlotPath(kAutoSaveSlot).c_str(),
              KeptPath().c_str());
    DropSystemChanges();
    return;
  }
  g_keptWriting = false;
  g_keptWritten = 0;
}

// Writes the auto-save slot with the kept changes in it: true when it holds the save (a sync of
// its folder failing after the rename included), and the changes are dropped then.
bool WriteAutoSave(const SaveData& save, WriteStep* failed) {
  *failed = WriteStep::kNone;
  if (!MarkKeptWrite(save)) {
    *failed = WriteStep::kPrepare;
    return false;
  }
  const std::string path = SaveSlotPath(kAutoSaveSlot);
  const bool holds = WriteSaveFile(path.c_str(), &save, failed) ||
                     (*failed == WriteStep::kSyncFolder && FileHoldsSave(path.c_str(), save));
  EndKeptWrite(holds);
  return holds;
}

// The values the game has with the changes kept applied. Bits set or cleared and a value
// assigned may be applied again to any value; a count only once: after a load (mazesGiven, what
// the reset before it gave MazeClear) the loaded save may count the mazes kept already, or not,
// so MazeClear stays what the reset gave while the kept count is not zero.
ScriptVar SystemValueWithChanges(int i, const ScriptVar* mazesGiven) {
  if (i == kMazeClearVar && mazesGiven && g_systemChanges[i].added != 0) return *mazesGiven;
  return WithHeldChange(i, CurrentValue(kSystemVars[i]));
}

// The variables were just set by a reset or a load: they take the changes kept so far (the
// scenario goes on seeing what it earned), and further changes are told from these values.
void HoldSystemData(const std::string& problem, const ScriptVar* mazesGiven) {
  for (int i = 0; i < 4; ++i) {
    const ScriptVar value = SystemValueWithChanges(i, mazesGiven);
    SetVarValue(kSystemVars[i], &value);
    g_systemHeldValues[i] = value;
  }
  g_systemHeld = true;
  if (g_systemHeldLogged) return;
  g_systemHeldLogged = true;
  LogPrintf(
      "saveload: %s cannot be read (%s); the system variables wait for it, and no checkpoint is "
      "written over it until it can be read",
      SaveSlotPath(kAutoSaveSlot).c_str(), problem.c_str());
}

// The file's system variables (0 for a name it lacks), with the changes kept while they waited.
void TakeSystemData(const ScriptVarMap& vars) {
  for (int i = 0; i < 4; ++i) {
    const auto it = vars.find(kSystemVars[i]);
    const ScriptVar value = WithHeldChange(i, it != vars.end() ? it->second : ScriptVar{});
    SetVarValue(kSystemVars[i], &value);
  }
}

// No file to add the changes to (gone, or damaged): they go onto the values the game has.
void ApplySystemChanges(const ScriptVar* mazesGiven) {
  for (int i = 0; i < 4; ++i) {
    const ScriptVar value = SystemValueWithChanges(i, mazesGiven);
    SetVarValue(kSystemVars[i], &value);
  }
}

void PutSystemDataInto(SaveData* save);

// The file's own save with the system variables the game now has, written at once: a hold that
// ends at a reset, a load or a variable initialisation has no checkpoint to carry the changes,
// and the next read of the file would not see them. Kept until it succeeds.
void WriteMergedSystemData(SaveData* file) {
  PutSystemDataInto(file);
  WriteStep failed = WriteStep::kNone;
  if (WriteAutoSave(*file, &failed)) return;
  LogPrintf("saveload: the system variables could not be written into %s (%s); kept until a write succeeds",
            SaveSlotPath(kAutoSaveSlot).c_str(), WriteStepName(failed));
}

// Reads the auto-save slot again while the system variables wait for it. False while it still
// cannot be read.
bool RetryHeldSystemData() {
  if (!g_systemHeld) return true;
  SaveData data;
  ScriptVarMap vars;
  std::string problem;
  const SlotRead r = ReadAutoSaveVars(&data, &vars, &problem);
  if (r == SlotRead::kUnreadable) return false;
  NoteHeldChanges();
  if (r == SlotRead::kRead) TakeSystemData(vars);
  EndSystemHold();
  LogPrintf("saveload: %s can be read again; the system variables are taken from it",
            SaveSlotPath(kAutoSaveSlot).c_str());
  return true;
}

// A checkpoint built while the system variables waited takes the values they have now.
void PutSystemDataInto(SaveData* save) {
  ScriptVarMap vars;
  if (save->body.empty() || !Script::SetData(vars, save->body.data(), save->body.size())) return;
  for (const char* name : kSystemVars) vars[name] = CurrentValue(name);
  const size_t oldLength = GetU32(save->body.data() + 8);
  if (oldLength > save->body.size()) return;  // SetData read it; a block past its body is not ours to cut
  std::vector<uint8_t> body;
  body.reserve(kReserve);
  SaveVarMap(vars, body);
  const uint32_t length = static_cast<uint32_t>(body.size());
  body.insert(body.end(), save->body.begin() + static_cast<ptrdiff_t>(oldLength), save->body.end());
  save->body = std::move(body);
  if (!save->segments.empty()) save->segments.assign(1, SaveSegment{0, length});
}

SlotTime ToLocalSlotTime(uint64_t fileTime) {
  const int64_t unixSeconds = static_cast<int64_t>(fileTime / 10000000ull) - 11644473600ll;
  const time_t t = static_cast<time_t>(unixSeconds);
  std::tm tm{};
  localtime_r(&t, &tm);
  SlotTime st;
  st.year = static_cast<uint16_t>(tm.tm_year + 1900);
  st.month = static_cast<uint16_t>(tm.tm_mon + 1);
  st.day = static_cast<uint16_t>(tm.tm_mday);
  st.hour = static_cast<uint16_t>(tm.tm_hour);
  st.minute = static_cast<uint16_t>(tm.tm_min);
  st.second = static_cast<uint16_t>(tm.tm_sec);
  return st;
}

SlotTime NowSlotTime() {
  return ToLocalSlotTime((static_cast<uint64_t>(std::time(nullptr)) + 11644473600ull) * 10000000ull);
}

void ReadSlotRow(int slot) {
  SaveSlotEntry& row = g_SaveSlots[slot];
  const bool wasUnknown = row.unknown != 0;
  row = SaveSlotEntry{};
  row.header = ZeroHeader();
  FileInfo info;
  SaveData data;
  std::string problem;
  switch (ReadSlotFile(slot, &data, &info, &problem)) {
    case SlotRead::kMissing: return;
    case SlotRead::kUnreadable:
      row.unknown = 1;
      SetField(row.header.title, g_TextUnreadableSave);
      // Said when it turns unreadable, not at every look.
      if (!wasUnknown)
        LogPrintf("saveload: slot %d cannot be read (%s) : %s; it is read again at the next look", slot,
                  problem.c_str(), SaveSlotPath(slot).c_str());
      return;
    case SlotRead::kDamaged: break;
    case SlotRead::kRead:
      if (data.header.size == 0) break;
      row.header = data.header;
      row.time = ToLocalSlotTime(info.lastWriteTime);
      row.valid = 1;
      return;
  }
  LogPrintf("saveload: slot %d holds no usable save : %s", slot, SaveSlotPath(slot).c_str());
}

void LoadSlotTable() {
  for (SaveSlotEntry& row : g_SaveSlots) row = SaveSlotEntry{};
  for (int slot = 0; slot < kSaveSlotCount; ++slot) ReadSlotRow(slot);
  g_SlotTableLoaded = true;
}

// The table on its first use by any caller, and a row that could not be read read again: a
// save must know whether it replaces one.
void LookAtSlot(int slot) {
  if (!g_SlotTableLoaded) LoadSlotTable();
  else if (g_SaveSlots[slot].unknown) ReadSlotRow(slot);
}

int CheckpointFailed(const char* what) {
  LogPrintf("%s:%s: error. %s", "saveload", "PushGameData", what);
  return kSaveBadData;
}

}  // namespace

bool InitSaveLoad() { return true; }

SaveData* GetCurrentGameData() { return &g_CurrentGameData; }

void AppendBytes(std::vector<uint8_t>& out, const void* source, size_t count) {
  if (count == 0 || !source) return;
  const uint8_t* p = static_cast<const uint8_t*>(source);
  out.insert(out.end(), p, p + count);
}

std::string SaveSlotPath(int slot) { return GetFilePath(kSaveFileKind, slot); }

std::vector<uint8_t> BuildSaveContent(const SaveData& data) {
  std::vector<uint8_t> out;
  out.reserve(kReserve);
  AppendBytes(out, &data.header, sizeof data.header);
  uint8_t length[4];
  PutU32(length, static_cast<uint32_t>(data.body.size()));
  AppendBytes(out, length, 4);
  AppendBytes(out, data.body.data(), data.body.size());
  PutU32(out.data(), static_cast<uint32_t>(out.size()));
  return out;
}

bool ParseSaveContent(const uint8_t* content, size_t size, SaveData* out) {
  out->header = ZeroHeader();
  out->body.clear();
  out->body.reserve(kReserve);
  if (!content || size < kSaveContentHead) return false;
  std::memcpy(&out->header, content, sizeof out->header);
  out->header.title[sizeof out->header.title - 1] = 0;
  out->header.filename[sizeof out->header.filename - 1] = 0;
  out->header.label[sizeof out->header.label - 1] = 0;
  const uint64_t length = GetU32(content + sizeof(SaveHeader));
  if (length != 0 && kSaveContentHead + length <= size)
    out->body.assign(content + kSaveContentHead, content + kSaveContentHead + length);
  return true;
}

namespace {

constexpr uint8_t kKeptTag[4] = {'S', 'Y', 'S', 'K'};
constexpr uint32_t kKeptVersion = 1;
constexpr size_t kKeptCheckAt = kKeptChangesSize - 8;

void PutU64(uint8_t* p, uint64_t v) {
  PutU32(p, static_cast<uint32_t>(v));
  PutU32(p + 4, static_cast<uint32_t>(v >> 32));
}
uint64_t GetU64(const uint8_t* p) { return GetU32(p) | static_cast<uint64_t>(GetU32(p + 4)) << 32; }

// FNV-1a, 64 bits.
uint64_t Fnv64(const uint8_t* p, size_t n, uint64_t h = 14695981039346656037ull) {
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

}  // namespace

std::vector<uint8_t> BuildKeptChanges(const KeptSystemChanges& k) {
  std::vector<uint8_t> out(kKeptChangesSize, 0);
  uint8_t* p = out.data();
  std::memcpy(p, kKeptTag, 4);
  PutU32(p + 4, kKeptVersion);
  for (int i = 0; i < 2; ++i) {
    PutU32(p + 8 + 8 * i, k.flagsSet[i]);
    PutU32(p + 12 + 8 * i, k.flagsCleared[i]);
  }
  PutU64(p + 24, static_cast<uint64_t>(k.mazesCleared));
  PutU32(p + 32, k.mazeIdAssigned ? 1 : 0);
  if (k.mazeIdAssigned) std::memcpy(p + 36, k.mazeId, 8);
  PutU32(p + 44, k.writing ? 1 : 0);
  if (k.writing) PutU64(p + 48, k.written);
  PutU64(p + kKeptCheckAt, Fnv64(p, kKeptCheckAt));
  return out;
}

bool ParseKeptChanges(const uint8_t* p, size_t size, KeptSystemChanges* out) {
  *out = KeptSystemChanges{};
  if (!p || size != kKeptChangesSize || std::memcmp(p, kKeptTag, 4) != 0 || GetU32(p + 4) != kKeptVersion ||
      GetU64(p + kKeptCheckAt) != Fnv64(p, kKeptCheckAt))
    return false;
  KeptSystemChanges k;
  for (int i = 0; i < 2; ++i) {
    k.flagsSet[i] = GetU32(p + 8 + 8 * i);
    k.flagsCleared[i] = GetU32(p + 12 + 8 * i);
    if (k.flagsSet[i] & k.flagsCleared[i]) return false;
  }
  k.mazesCleared = static_cast<int64_t>(GetU64(p + 24));
  if (k.mazesCleared < -kMaxKeptMazes || k.mazesCleared > kMaxKeptMazes) return false;
  const uint32_t assigned = GetU32(p + 32), writing = GetU32(p + 44);
  if (assigned > 1 || writing > 1) return false;
  static constexpr uint8_t kZero[8] = {};
  if (!assigned && std::memcmp(p + 36, kZero, 8) != 0) return false;
  if (!writing && std::memcmp(p + 48, kZero, 8) != 0) return false;
  k.mazeIdAssigned = assigned != 0;
  std::memcpy(k.mazeId, p + 36, 8);
  k.writing = writing != 0;
  k.written = GetU64(p + 48);
  *out = k;
  return true;
}

uint64_t SaveFingerprint(const SaveData& save) {
  const std::vector<uint8_t> content = BuildSaveContent(save);
  return Fnv64(content.data(), content.size());
}

bool ReadSaveFile(const char* path, SaveData* out) {
  FileInfo info;
  std::string problem;
  switch (path ? ReadSaveAt(path, out, &info, &problem) : SlotRead::kMissing) {
    case SlotRead::kRead: return true;
    case SlotRead::kMissing: LogPrintf("saveload: %s is not there", path ? path : ""); break;
    // Not a damaged save: the next try may read it whole.
    case SlotRead::kUnreadable:
      LogPrintf("saveload: %s cannot be read now (%s)", path, problem.c_str());
      break;
    case SlotRead::kDamaged: LogPrintf("saveload: %s is no readable save (%s)", path, problem.c_str()); break;
  }
  out->header = ZeroHeader();
  out->body.clear();
  return false;
}

bool WriteSaveFile(const char* path, const SaveData* data, WriteStep* failed) {
  if (failed) *failed = WriteStep::kPrepare;
  if (!path || !data) return false;
  if (data->body.size() > UINT32_MAX - kSaveContentHead) return false;
  const std::vector<uint8_t> content = BuildSaveContent(*data);
  return SaveFileZ(path, content.data(), static_cast<uint32_t>(content.size()), -1, failed) != 0;
}

int PushGameData(const char* title, const char* label, bool save, bool notify, bool noConfirm, int slot) {
  // Slot 0 is the checkpoint. Any other slot builds the spare game data: a slot above 100
  // goes at once to its own file (number slot + 100); slots 1-100 have no save id of their
  // own, so they are only built. Numbers from 900 up are the read flags and the choice
  // history, never a save.
  const bool spare = slot != 0;
  if (slot < 0 || slot > kMaxSpareSlot || (spare && slot <= kAutoSaveSlot && save)) {
    LogPrintf("%s:%s: error. slot %d is not a checkpoint slot", "saveload", "PushGameData", slot);
    return kSaveBadId;
  }
  SaveData& target = spare ? g_SpareGameData : g_CurrentGameData;
  // The system variables that wait for the auto-save slot are taken from it before they are
  // written into the checkpoint, if it can be read by now.
  if (!spare) RetryHeldSystemData();
  if (title) {
    const char* script = GetCurrentScriptName();
    const char* where = label && label[0] ? label : GetCurrentScriptLabel();
    // A name that does not fit its field would run the wrong script or label on load.
    if (!Fits<sizeof target.header.filename>(script)) return CheckpointFailed("script name too long");
    if (!Fits<sizeof target.header.label>(where)) return CheckpointFailed("label too long");
    target.header.size = sizeof(SaveHeader);
    target.header.version = 1;
    if (title[0] && title[0] != '*') SetField(target.header.title, title);
    SetField(target.header.filename, script);
    SetField(target.header.label, where);
  }
  if (!title && target.body.size() >= 4 && !target.segments.empty() &&
      target.segments[0].offset <= target.body.size() &&
      target.segments[0].length <= target.body.size() - target.segments[0].offset) {
    target.body.resize(target.segments[0].offset + target.segments[0].length);
    target.segments.resize(1);
  } else {
    std::vector<uint8_t> body;
    body.reserve(kReserve);
    if (!SaveScriptData(body)) return CheckpointFailed("SaveScriptData");
    target.body = std::move(body);
    target.segments.assign(1, SaveSegment{0, static_cast<uint32_t>(target.body.size())});
  }
  if (slot > kAutoSaveSlot) {
    const std::string path = GetFilePath(kSaveFileKind, slot + kSpareFileOffset);
    WriteStep failed = WriteStep::kNone;
    if (WriteSaveFile(path.c_str(), &target, &failed)) return kSaveDone;
    LogPrintf("%s:%s: error. WriteSaveFile number %d (%s)", "saveload", "PushGameData",
              slot + kSpareFileOffset, WriteStepName(failed));
    return kSaveCannotWrite;
  }
  return save && !spare ? SaveToSlot(kSaveIdBase + kAutoSaveSlot, notify, noConfirm) : kSaveDone;
}

namespace {

// A checkpoint that cannot be written (the file unreadable, a full disk, a save folder that
// cannot be written) is told to the player once, not at every checkpoint: the game is not being
// saved. Told again only after one was written.
void TellCheckpointFailed(bool notify) {
  if (!notify || g_checkpointFailureTold) return;
  g_checkpointFailureTold = true;
  Ask(Ui(kSaveFailed), kWarningCaption, MB_OK);
}

// An auto-save slot that reads as damaged is kept beside it before a checkpoint replaces it
// (its endings may still be recovered by hand). False when it cannot be set aside: then it is
// not written over either.
bool KeepDamagedAutoSave() {
  SaveData data;
  ScriptVarMap vars;
  std::string problem;
  if (ReadAutoSaveVars(&data, &vars, &problem) != SlotRead::kDamaged) return true;
  const std::string path = SaveSlotPath(kAutoSaveSlot);
  DiskEntry entry;
  if (!FindOnDisk(path, &entry) || entry.isDir) return true;  // no file of the player's to keep
  std::string aside;
  if (sys::SetFileAside(entry.path, ".damaged", &aside)) {
    LogPrintf("saveload: %s is damaged (%s); kept as %s", path.c_str(), problem.c_str(), aside.c_str());
    return true;
  }
  LogPrintf("saveload: %s is damaged (%s) and cannot be set aside; the checkpoint is not written over it",
            path.c_str(), problem.c_str());
  return false;
}

}  // namespace

int SaveToSlot(uint32_t saveId, bool notify, bool noConfirm) {
  const int slot = SlotOfId(saveId, kSaveIdBase);
  if (slot < 0) return kSaveBadId;
  const bool playerSlot = slot != kAutoSaveSlot;
  const SaveData& source = g_CurrentGameData;
  if (!playerSlot) {
    const bool wasHeld = g_systemHeld;
    if (!RetryHeldSystemData()) {
      // What the scenario earned up to this checkpoint outlives a crash in the kept file.
      KeepHeldChanges();
      // Its system variables would be replaced by values never read from it; the checkpoint
      // stays in memory (player saves still take it) and is written once the file can be read,
      // tried again at every checkpoint (the file may stay unreadable for good, left behind by
      // a run as another user).
      if (!g_checkpointHeldLogged)
        LogPrintf("%s:%s: the checkpoint is not written: %s could not be read", "saveload", "SaveToSlot",
                  SaveSlotPath(slot).c_str());
      g_checkpointHeldLogged = true;
      TellCheckpointFailed(notify);
      return kSaveCannotWrite;
    }
    // Read just now, after the checkpoint was built with the values that waited for it; or
    // changes an earlier write could not take.
    if (wasHeld || HasSystemChanges()) PutSystemDataInto(&g_CurrentGameData);
    if (!KeepDamagedAutoSave()) {
      TellCheckpointFailed(notify);
      return kSaveCannotWrite;
    }
  }
  if (playerSlot) LookAtSlot(slot);
  SaveSlotEntry& row = g_SaveSlots[slot];
  if (!noConfirm && (row.valid || row.unknown) && playerSlot) {
    if (!notify) return kSaveRefused;
    char question[512];
    std::snprintf(question, sizeof question, Ui(kOverwriteQuestion).c_str(), source.header.title,
                  row.header.title);
    if (Ask(question, kConfirmCaption, MB_OKCANCEL | MB_DEFBUTTON2) != IDOK) return kSaveRefused;
  }
  const std::string path = SaveSlotPath(slot);
  WriteStep failed = WriteStep::kNone;
  const bool marked = playerSlot || MarkKeptWrite(source);
  if (!marked || !WriteSaveFile(path.c_str(), &source, &failed)) {
    // Only a folder sync fails after the new file is in place; and then the file must be
    // seen to hold this very save.
    if (!marked || failed != WriteStep::kSyncFolder || !FileHoldsSave(path.c_str(), source)) {
      if (!playerSlot) EndKeptWrite(false);
      // The row keeps what the file still holds; the auto-save slot tells no one but the log.
      LogPrintf("%s:%s: error. WriteSaveFile slot %d (%s)", "saveload", "SaveToSlot", slot,
                !marked                            ? "its kept changes cannot be marked"
                : failed == WriteStep::kSyncFolder ? "the file on disk is not this save"
                                                   : WriteStepName(failed));
      if (playerSlot && notify) Ask(Ui(kSaveFailed), kWarningCaption, MB_OK);
      if (!playerSlot) TellCheckpointFailed(notify);
      return kSaveCannotWrite;
    }
    // The new save is in place (only syncing its folder failed after the rename): the slot
    // holds it, so the table and the player are told so.
    LogPrintf("%s:%s: warning. slot %d is saved, but its folder could not be synced to the disk", "saveload",
              "SaveToSlot", slot);
  }
  SetField(row.header.title, source.header.title);
  SetField(row.header.filename, source.header.filename);
  SetField(row.header.label, source.header.label);
  row.time = NowSlotTime();
  row.valid = 1;
  row.unknown = 0;
  if (!playerSlot) {
    EndKeptWrite(true);
    g_checkpointFailureTold = false;
  }
  if (playerSlot && notify) Ask(Ui(kSaved), kNoticeCaption, MB_OK);
  return kSaveDone;
}

int SaveGameDataBySlot(int slot, bool notify, bool noConfirm) {
  if (slot >= kSaveSlotCount) return kSaveBadId;
  if (slot < 0) slot = kAutoSaveSlot;
  return SaveToSlot(kSaveIdBase + static_cast<uint32_t>(slot), notify, noConfirm);
}

namespace {

bool ScriptExists(const char* name) {
  const std::string path = GetFilePath(kScriptFileKind, name);
  FileInfo info;
  uint32_t fromPack = 0;
  return !path.empty() && FindFile(path.c_str(), &info, &fromPack) && info.size > 0 &&
         !(info.attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

int ReadLoadableSave(uint32_t loadId, bool notify, SaveData* out) {
  const int slot = SlotOfId(loadId, kLoadIdBase);
  if (slot < 0) return kSaveBadId;
  SaveData loaded;
  int result = kSaveDone;
  ScriptVarMap check;
  if (!ReadSaveFile(SaveSlotPath(slot).c_str(), &loaded)) {
    result = kSaveCannotRead;
  } else if (loaded.body.empty() || !Script::SetData(check, loaded.body.data(), loaded.body.size())) {
    LogPrintf("%s:%s: error. LoadScriptData", "saveload", "LoadGameData");
    result = kSaveBadData;
  } else if (!IsPlainScriptName(loaded.header.filename)) {
    LogPrintf("%s:%s: error. script name \"%s\" is not a script of the game", "saveload", "LoadGameData",
              loaded.header.filename);
    result = kSaveBadData;
  } else if (!ScriptExists(loaded.header.filename)) {
    // Found out only after the reset, it would leave the player a black screen.
    LogPrintf("%s:%s: error. script \"%s\" is not found", "saveload", "LoadGameData", loaded.header.filename);
    result = kSaveBadData;
  }
  if (result != kSaveDone) {
    if (notify) Ask(Ui(kLoadFailed), kWarningCaption, MB_OK);
    return result;
  }
  *out = std::move(loaded);
  return kSaveDone;
}

namespace {
bool ReadSystemData(const ScriptVar* mazesGiven);
}  // namespace

int StartLoadedGame(SaveData&& loaded) {
  g_CurrentGameData.header = loaded.header;
  g_CurrentGameData.body = std::move(loaded.body);
  g_CurrentGameData.segments.clear();
  ResetGame();
  const ScriptVar mazesGiven = CurrentValue("MazeClear");
  if (!LoadScriptData(g_CurrentGameData.body.data(), g_CurrentGameData.body.size())) {
    LogPrintf("%s:%s: error. LoadScriptData", "saveload", "LoadGameData");
    return kSaveBadData;
  }
  ReadSystemData(&mazesGiven);
  const std::string path = GetFilePath(kScriptFileKind, g_CurrentGameData.header.filename);
  ExecScript(path.c_str(), g_CurrentGameData.header.label, 1);
  return kSaveDone;
}

int LoadGameData(uint32_t loadId, bool notify) {
  SaveData loaded;
  const int result = ReadLoadableSave(loadId, notify, &loaded);
  return result == kSaveDone ? StartLoadedGame(std::move(loaded)) : result;
}

int LoadGameDataBySlot(int slot, bool notify) {
  if (slot >= kSaveSlotCount) return kSaveBadId;
  if (slot < 0) slot = kAutoSaveSlot;
  return LoadGameData(kLoadIdBase + static_cast<uint32_t>(slot), notify);
}

namespace {

// LoadSystemData; after a load, with what the reset before it gave MazeClear.
bool ReadSystemData(const ScriptVar* mazesGiven) {
  SaveData data;
  ScriptVarMap vars;
  std::string problem;
  const SlotRead r = ReadAutoSaveVars(&data, &vars, &problem);
  if (r == SlotRead::kUnreadable) {
    HoldSystemData(problem, mazesGiven);
    return false;
  }
  // The variables were reset or loaded just now: what the scenario did while they waited is
  // in the changes kept, never in these values.
  if (r == SlotRead::kRead) TakeSystemData(vars);
  else if (HasSystemChanges()) ApplySystemChanges(mazesGiven);
  EndSystemHold();
  if (r == SlotRead::kRead && HasSystemChanges()) WriteMergedSystemData(&data);
  return r == SlotRead::kRead;
}

}  // namespace

bool LoadSystemData() { return ReadSystemData(nullptr); }

void KeepSystemDataChanges() { KeepHeldChanges(); }

bool SaveSystemData(const char* name) {
  if (name && !name[0]) return false;
  if (!RetryHeldSystemData()) return false;
  SaveData data;
  ScriptVarMap vars;
  std::string problem;
  if (ReadAutoSaveVars(&data, &vars, &problem) != SlotRead::kRead) return false;
  ScriptVarMap values;
  // Changes not yet in the file go in with the one asked for: the write is theirs too.
  const bool withChanges = HasSystemChanges();
  if (withChanges) {
    for (int i = 0; i < 4; ++i) {
      const auto it = vars.find(kSystemVars[i]);
      if (it != vars.end()) values[kSystemVars[i]] = WithHeldChange(i, it->second);
    }
  }
  if (name) {
    GetVarValue(name, &values[name]);
  } else {
    for (const char* n : kSystemVars) GetVarValue(n, &values[n]);
  }
  if (!UpdateScriptDataVars(data.body.data(), data.body.size(), values)) return false;
  WriteStep failed = WriteStep::kNone;
  return WriteAutoSave(data, &failed);
}

bool IsSystemDataHeld() { return g_systemHeld; }

bool FindSaveSlotByMenuId(uint32_t saveId, const char** slotTitle, const char** newTitle) {
  const int slot = SlotOfId(saveId, kSaveIdBase);
  if (slot >= 0 && slot < kAutoSaveSlot) LookAtSlot(slot);
  // A slot that could not be read may hold a save: it is asked about like one.
  const bool found =
      slot >= 0 && slot < kAutoSaveSlot && (g_SaveSlots[slot].valid || g_SaveSlots[slot].unknown);
  if (slotTitle) *slotTitle = found ? g_SaveSlots[slot].header.title : nullptr;
  if (newTitle) *newTitle = found ? g_CurrentGameData.header.title : nullptr;
  return found;
}

void UpdateSaveLoadMenus(HMENU menu, int force) {
  if (menu) g_SlotMenu = menu;
  if (force) g_SlotTableLoaded = false;
  if (!g_SlotTableLoaded) LoadSlotTable();
  else
    for (int slot = 0; slot < kSaveSlotCount; ++slot)
      if (g_SaveSlots[slot].unknown) ReadSlotRow(slot);
  for (int slot = 0; slot < kSaveSlotCount; ++slot) SetSlotMenuItems(g_SlotMenu, slot);
}

void SetSlotMenuItems(HMENU menu, int slot) {
  if (!menu || slot < 0 || slot >= kSaveSlotCount) return;
  const SaveSlotEntry& row = g_SaveSlots[slot];
  const std::string label = SlotText(slot);
  const UINT grey = MF_GRAYED | MF_DISABLED;
  const uint32_t saveId = kSaveIdBase + static_cast<uint32_t>(slot);
  const uint32_t loadId = kLoadIdBase + static_cast<uint32_t>(slot);
  ModifyMenuA(menu, saveId, MF_BYCOMMAND | MF_STRING | (slot < kAutoSaveSlot ? MF_ENABLED : grey), saveId,
              label.c_str());
  // A slot that could not be read can be chosen: the load reads it again, or says it failed.
  ModifyMenuA(menu, loadId, MF_BYCOMMAND | MF_STRING | (row.valid || row.unknown ? MF_ENABLED : grey), loadId,
              label.c_str());
}

std::string SlotText(int slot) {
  if (slot >= 0 && slot < kSaveSlotCount && g_SaveSlots[slot].unknown) return g_TextSlotUnreadable;
  if (slot < 0 || slot >= kSaveSlotCount || !g_SaveSlots[slot].valid) return Ui(kEmptySlotText);
  return FormatSlotText(g_SaveSlots[slot].time, g_SaveSlots[slot].header.title);
}

std::string FormatSlotText(const SlotTime& time, const char* title) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, Ui(kSlotTextFormat).c_str(), time.year, time.month, time.day,
                time.hour, time.minute, title ? title : "");
  return buffer;
}

bool GetSlotFileTime(uint64_t* out, int slot) {
  if (static_cast<unsigned>(slot) >= static_cast<unsigned>(kSaveSlotCount) || !g_SaveSlots[slot].valid)
    return false;
  const SlotTime& t = g_SaveSlots[slot].time;
  std::tm tm{};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  tm.tm_isdst = -1;
  const time_t unixSeconds = mktime(&tm);
  if (out) *out = (static_cast<uint64_t>(unixSeconds) + 11644473600ull) * 10000000ull;
  return true;
}

void ResetSaveLoadForTest() {
  g_CurrentGameData = SaveData{};
  g_SpareGameData = SaveData{};
  for (SaveSlotEntry& row : g_SaveSlots) row = SaveSlotEntry{};
  g_SlotTableLoaded = false;
  g_SlotMenu = nullptr;
  EndSystemHold();
  ForgetSystemChanges();
  g_keptFile = KeptFile::kNotRead;
  g_keptOnDisk.clear();
  g_keptUnreadableLogged = false;
  g_keptWriteLogged = false;
  g_checkpointFailureTold = false;
  for (ScriptVar& v : g_systemHeldValues) v = ScriptVar{};
}
