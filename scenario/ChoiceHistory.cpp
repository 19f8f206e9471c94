#include "scenario/ChoiceHistory.h"

#include <algorithm>
#include <cstring>

#include "framework/base/DiskPath.h"
#include "framework/base/FilePath.h"
#include "framework/base/Log.h"
#include "menu/SaveLoad.h"
#include "platform/text/Cp932.h"

std::vector<ChoiceRecord> g_ChoiceHistory;
bool g_ChoiceHistoryLoaded = false;
bool g_ChoiceHistoryWritable = true;
bool g_ChoiceHistoryDamaged = false;

namespace {

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                        static_cast<uint8_t>(v >> 24)};
  AppendBytes(out, b, 4);
}

// Reads within [pos, size); every read checks the bytes left first.
struct Reader {
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
  size_t Left() const { return size - pos; }
  bool U32(uint32_t* v) {
    if (Left() < 4) return false;
    const uint8_t* p = data + pos;
    *v = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
    pos += 4;
    return true;
  }
  bool Text(std::string* s) {
    const void* nul = Left() ? std::memchr(data + pos, 0, Left()) : nullptr;
    if (!nul) return false;
    const size_t n = static_cast<const uint8_t*>(nul) - (data + pos);
    s->assign(reinterpret_cast<const char*>(data + pos), n);
    pos += n + 1;
    return true;
  }
};

bool ReadRecord(Reader& r, ChoiceRecord* rec) {
  uint32_t listCount = 0;
  if (!r.Text(&rec->script) || !r.U32(&listCount)) return false;
  // Each list takes at least its 4-byte count.
  if (listCount > r.Left() / 4) return false;
  rec->lists.resize(listCount);
  for (auto& list : rec->lists) {
    uint32_t n = 0;
    if (!r.U32(&n) || n > r.Left() / 4) return false;
    list.resize(n);
    for (int32_t& v : list) {
      uint32_t u = 0;
      r.U32(&u);
      v = static_cast<int32_t>(u);
    }
  }
  return true;
}

// Picks made while the file could not be read, added to it once it can be.
std::vector<ChoiceRecord> g_pendingPicks;
bool g_copyFailureLogged = false;

ChoiceRecord* FindRecord(std::vector<ChoiceRecord>& history, const std::string& script) {
  for (ChoiceRecord& rec : history)
    if (text::CompareNoCase(rec.script, script) == 0) return &rec;
  return nullptr;
}

bool Holds(std::vector<ChoiceRecord>& history, const std::string& script, size_t code, int32_t value) {
  const ChoiceRecord* rec = FindRecord(history, script);
  if (!rec || code >= rec->lists.size()) return false;
  const auto& list = rec->lists[code];
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Adds a pick; false when the history held it already.
bool AddPick(std::vector<ChoiceRecord>& history, const std::string& script, size_t code, int32_t value) {
  if (Holds(history, script, code, value)) return false;
  ChoiceRecord* rec = FindRecord(history, script);
  if (!rec) {
    history.push_back(ChoiceRecord{script, {}});
    rec = &history.back();
  }
  if (rec->lists.size() < code + 1) rec->lists.resize(code + 1);
  rec->lists[code].push_back(value);
  return true;
}

// The picks that waited for the file, added to what it held; true when any was new to it.
bool MergePendingPicks() {
  bool added = false;
  for (const ChoiceRecord& rec : g_pendingPicks)
    for (size_t code = 0; code < rec.lists.size(); ++code)
      for (const int32_t value : rec.lists[code]) added |= AddPick(g_ChoiceHistory, rec.script, code, value);
  g_pendingPicks.clear();
  return added;
}

std::string HistoryPath() { return GetFilePath(kSaveFileKind, kChoiceHistoryNumber); }

// A copy of the damaged file beside it ("<name>.damaged", else ".damaged.1" and so on; an
// earlier copy is never replaced), for the player to keep. The file itself stays where it is
// until the new history replaces it whole, so a write that fails leaves it as it was. A file
// that is no longer there (the player deleted it) has nothing left to keep: true.
bool KeepDamagedCopy(const std::string& path) {
  DiskEntry entry;
  int lookupError = 0;
  if (!FindOnDisk(path, &entry, &lookupError)) {
    if (lookupError != 0) return false;
    LogPrintf("choice history: the damaged %s is gone; the history is written anew", path.c_str());
    return true;
  }
  uint32_t size = 0;
  std::string problem;
  void* data = LoadFileQuietly(path.c_str(), &size, &problem);
  if (!data) return false;
  bool kept = false;
  for (int i = 0; i < 10000 && !kept; ++i) {
    const std::string copy = entry.path + ".damaged" + (i ? "." + std::to_string(i) : "");
    DiskEntry taken;
    int error = 0;
    if (FindOnDisk(copy, &taken, &error)) continue;
    if (error != 0) break;
    kept = WriteFileAtomic(copy, data, size);
    if (kept) LogPrintf("choice history: the damaged %s is kept as %s", path.c_str(), copy.c_str());
    break;
  }
  FreeFileData(data);
  return kept;
}

}  // namespace

std::vector<uint8_t> BuildChoiceHistory(const std::vector<ChoiceRecord>& history) {
  std::vector<uint8_t> out;
  PutU32(out, static_cast<uint32_t>(history.size()));
  for (const ChoiceRecord& rec : history) {
    AppendBytes(out, rec.script.c_str(), rec.script.size() + 1);
    PutU32(out, static_cast<uint32_t>(rec.lists.size()));
    for (const auto& list : rec.lists) {
      PutU32(out, static_cast<uint32_t>(list.size()));
      for (const int32_t v : list) PutU32(out, static_cast<uint32_t>(v));
    }
  }
  return out;
}

bool ParseChoiceHistory(const uint8_t* data, size_t size, std::vector<ChoiceRecord>* out) {
  out->clear();
  if (size == 0) return true;
  Reader r{data, size};
  uint32_t count = 0;
  // A record takes at least a NUL and its list count.
  if (!r.U32(&count) || count > r.Left() / 5) return false;
  for (uint32_t i = 0; i < count; ++i) {
    ChoiceRecord rec;
    if (!ReadRecord(r, &rec)) return false;
    out->push_back(std::move(rec));
  }
  return true;
}

int SaveChoiceHistory(const char* path) {
  const std::vector<uint8_t> bytes = BuildChoiceHistory(g_ChoiceHistory);
  return SaveFile(path, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

int LoadChoiceHistory(const char* path) {
  g_ChoiceHistory.clear();
  uint32_t size = 0;
  void* data = LoadFile(path, &size, 0, nullptr);
  if (!data) return 0;
  const bool whole = ParseChoiceHistory(static_cast<const uint8_t*>(data), size, &g_ChoiceHistory);
  FreeFileData(data);
  if (!whole) {
    // Left where it is until a new pick is written: a run that only repeats picks made
    // before reads the same whole records from it next time.
    g_ChoiceHistoryDamaged = true;
    LogPrintf("choice history: %s is damaged; %zu whole records kept", path, g_ChoiceHistory.size());
  }
  return 1;
}

bool RecordChoice(const char* script, int code, int value, bool save) {
  if (!script) script = "";
  if (code < 0 || code > kMaxChoiceCode) {
    LogPrintf("choice history: choice code %d of %s is out of range", code, script);
    return false;
  }
  bool merged = false;
  if (!g_ChoiceHistoryLoaded) {
    g_ChoiceHistory.clear();
    const std::string path = HistoryPath();
    FileInfo info;
    uint32_t fromPack = 0;
    int diskError = 0;
    // A file the disk would not let us look for (no permission, an I/O error) is not
    // missing: like a file that cannot be read, it is tried again at the next pick, and the
    // pick waits to be added to it.
    const bool found = FindFile(path.c_str(), &info, &fromPack, &diskError);
    if ((found || diskError != 0) && !LoadChoiceHistory(path.c_str())) {
      if (save) AddPick(g_pendingPicks, script, static_cast<size_t>(code), value);
      return false;
    }
    g_ChoiceHistoryLoaded = true;
    merged = MergePendingPicks();
  }
  const bool added = save && AddPick(g_ChoiceHistory, script, static_cast<size_t>(code), value);
  if (!added && !merged) return false;
  const std::string path = HistoryPath();
  if (g_ChoiceHistoryDamaged) {
    // The records kept are written now; what the damage hid stays in the copy kept beside it.
    // Without a copy nothing is written, and the next pick tries again.
    g_ChoiceHistoryWritable = KeepDamagedCopy(path);
    if (g_ChoiceHistoryWritable) {
      g_ChoiceHistoryDamaged = false;
      g_copyFailureLogged = false;
    } else if (!g_copyFailureLogged) {
      g_copyFailureLogged = true;
      LogPrintf(
          "choice history: no copy of the damaged %s can be kept; it is not written over, and the next "
          "pick tries again",
          path.c_str());
    }
  }
  if (g_ChoiceHistoryWritable) SaveChoiceHistory(path.c_str());
  return added;
}

void ResetChoiceHistoryForTest() {
  g_ChoiceHistory.clear();
  g_ChoiceHistoryLoaded = false;
  g_ChoiceHistoryWritable = true;
  g_ChoiceHistoryDamaged = false;
  g_pendingPicks.clear();
  g_copyFailureLogged = false;
}
