#include "scenario/ReadFlags.h"

#include <cstring>

#include "app/ScenarioServices.h"
#include "framework/base/DiskPath.h"
#include "framework/base/FilePath.h"
#include "framework/base/Log.h"
#include "platform/sys/SysPaths.h"
#include "platform/text/Cp932.h"
#include "scenario/ScenarioState.h"
#include "script/LuaScript.h"

ReadFlags g_ReadFlags;
bool g_ReadFlagsLoaded = false;

namespace {

constexpr int kReadFlagsKind = 6;
constexpr int kReadFlagsNumber = 900;

std::string FlagsPath() { return GetFilePath(kReadFlagsKind, kReadFlagsNumber); }

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

void ReadFlags::Clear() {
  entries.clear();
  changed = false;
  pageUnread = false;
}

bool ReadFlags::Parse(const uint8_t* data, size_t size) {
  Clear();
  if (size == 0) return true;  // an empty file: nothing read yet
  size_t at = 0;
  auto get32 = [&](uint32_t* v) {
    if (size - at < 4) return false;
    *v = static_cast<uint32_t>(data[at]) | static_cast<uint32_t>(data[at + 1]) << 8 |
         static_cast<uint32_t>(data[at + 2]) << 16 | static_cast<uint32_t>(data[at + 3]) << 24;
    at += 4;
    return true;
  };
  // The file was once written in place, so a cut file is no rarity: the entries before the
  // cut are kept. Each entry takes at least five bytes, so a false count ends at the cut.
  uint32_t count = 0;
  if (!get32(&count)) return false;
  bool whole = true;
  for (uint32_t i = 0; i < count; ++i) {
    if (entries.size() == kReadFlagsMaxEntries) return false;  // the rest cannot be a game's
    const void* nul = std::memchr(data + at, 0, size - at);
    if (!nul) return false;
    ReadFlagEntry e;
    const size_t nameLength = static_cast<const uint8_t*>(nul) - (data + at);
    e.name.assign(reinterpret_cast<const char*>(data + at), nameLength);
    at += nameLength + 1;
    uint32_t length = 0;
    if (!get32(&length) || length > size - at) return false;
    if (length > kReadFlagsMaxBytes) {
      // More pages than a script can mark: this entry alone is dropped.
      whole = false;
    } else {
      e.bits.assign(data + at, data + at + length);
      entries.push_back(std::move(e));
    }
    at += length;
  }
  return whole;
}

bool ReadFlags::Load(const char* path) {
  Clear();
  uint32_t size = 0;
  void* data = LoadFile(path, &size, 0, nullptr);
  if (!data) return false;
  const bool ok = Parse(static_cast<const uint8_t*>(data), size);
  FreeFileData(data);
  return ok;
}

std::vector<uint8_t> ReadFlags::Serialize() const {
  std::vector<uint8_t> out;
  Put32(out, static_cast<uint32_t>(entries.size()));
  for (const ReadFlagEntry& e : entries) {
    out.insert(out.end(), e.name.begin(), e.name.end());
    out.push_back(0);
    Put32(out, static_cast<uint32_t>(e.bits.size()));
    out.insert(out.end(), e.bits.begin(), e.bits.end());
  }
  return out;
}

bool ReadFlags::Save() {
  // A file that was never read is never written over: it may hold pages not yet known.
  if (!changed || !writable || !g_ReadFlagsLoaded) return false;
  const std::vector<uint8_t> image = Serialize();
  const std::string path = FlagsPath();
  WriteStep failed = WriteStep::kNone;
  // A folder that cannot be synced still holds the new file: that counts as written, or the
  // file would be rewritten in every frame.
  if (!SaveFile(path.c_str(), image.data(), static_cast<uint32_t>(image.size()), &failed) &&
      failed != WriteStep::kSyncFolder) {
    // Tried again in every frame until it works: said once.
    if (!writeFailureLogged)
      LogPrintf("read flags: cannot write %s (%s); the pages stay marked and it is tried again", path.c_str(),
                WriteStepName(failed));
    writeFailureLogged = true;
    return false;
  }
  writeFailureLogged = false;
  // Written: the next frames need not write the same content again.
  changed = false;
  return true;
}

namespace {

// The first entry of that name in any letter case, for reading and marking alike.
template <typename List>
auto FindIn(List& list, const std::string& baseName) -> decltype(&list.front()) {
  for (auto& e : list)
    if (text::CompareNoCase(e.name, baseName) == 0) return &e;
  return nullptr;
}

}  // namespace

const ReadFlagEntry* ReadFlags::Find(const std::string& baseName) const { return FindIn(entries, baseName); }

bool ReadFlags::SetPage(std::vector<ReadFlagEntry>& list, const std::string& name, int page,
                        bool* wasUnread) {
  *wasUnread = true;
  const size_t byte = static_cast<size_t>(page) >> 3;
  if (byte + 1 > kReadFlagsMaxBytes) {
    // Kept, such an entry would make the whole file unreadable in the next run.
    LogPrintf("read flags: page %d of %s is too large to be remembered", page, name.c_str());
    return false;
  }
  ReadFlagEntry* entry = FindIn(list, name);
  if (!entry && list.size() >= kReadFlagsMaxEntries) {
    // Kept, it would make the file too large to be read whole in the next run.
    LogPrintf("read flags: the pages of %s cannot be remembered beside those of %zu scripts", name.c_str(),
              list.size());
    return false;
  }
  if (!entry) {
    list.push_back(ReadFlagEntry{name, {}});
    entry = &list.back();
  }
  if (entry->bits.size() < byte + 1) entry->bits.resize(byte + 1, 0);
  const uint8_t mask = static_cast<uint8_t>(1u << (page & 7));
  *wasUnread = (entry->bits[byte] & mask) == 0;
  entry->bits[byte] |= mask;
  return true;
}

bool ReadFlags::IsRead(const char* scriptName, int page) const {
  if (page < 0) return false;
  const ReadFlagEntry* e = Find(ScriptBaseName(scriptName ? scriptName : ""));
  const size_t byte = static_cast<size_t>(page) >> 3;
  return e && byte < e->bits.size() && (e->bits[byte] >> (page & 7) & 1) != 0;
}

bool ReadFlags::LoadOnce() {
  Clear();
  const std::string path = FlagsPath();
  FileInfo info;
  uint32_t fromPack = 0;
  int diskError = 0;
  // A file the disk would not let us look for is no missing file: it is read (and found
  // unreadable) below rather than replaced by this run's pages alone.
  if (FindFile(path.c_str(), &info, &fromPack, &diskError) || diskError != 0) {
    uint32_t size = 0;
    std::string problem;
    void* data = LoadFileQuietly(path.c_str(), &size, &problem);
    if (!data) {
      // Unreadable for now (a folder in its place, no permission, an I/O error): nothing is
      // known, so pages count as unread and the file is neither replaced nor moved; the next
      // check tries again. Said once, not at every page.
      if (!unreadableLogged)
        LogPrintf("read flags: %s cannot be read; pages count as unread until it can (%s)", path.c_str(),
                  problem.c_str());
      unreadableLogged = true;
      return false;
    }
    const bool whole = Parse(static_cast<const uint8_t*>(data), size);
    FreeFileData(data);
    if (!whole && !entries.empty()) {
      // What was read is rewritten with the next mark; the lost part is gone either way.
      LogPrintf("read flags: %s is damaged; %zu whole entries kept", path.c_str(), entries.size());
    } else if (!whole) {
      // Starting empty beats treating every page as read for the whole run; the player's
      // file is kept beside the new one.
      DiskEntry entry;
      std::string aside;
      if (FindOnDisk(path, &entry) && sys::SetFileAside(entry.path, ".damaged", &aside)) {
        LogPrintf("read flags: %s is damaged; kept as %s, starting with no page read", path.c_str(),
                  aside.c_str());
      } else {
        writable = false;
        LogPrintf(
            "read flags: %s is damaged and cannot be moved aside; starting with no page read, "
            "and this run's pages are not written",
            path.c_str());
      }
    }
  }
  unreadableLogged = false;
  g_ReadFlagsLoaded = true;
  // The pages marked while the file could not be read are added to what it holds.
  for (const ReadFlagEntry& p : pending)
    for (size_t byte = 0; byte < p.bits.size(); ++byte)
      for (int bit = 0; bit < 8; ++bit) {
        if (!(p.bits[byte] >> bit & 1)) continue;
        bool unread = false;
        if (SetPage(entries, p.name, static_cast<int>(byte * 8 + static_cast<size_t>(bit)), &unread) &&
            unread)
          changed = true;
      }
  pending.clear();
  return true;
}

bool ReadFlags::MarkRead(const char* scriptName, int page) {
  pageUnread = false;
  if (page < 0) return false;
  const std::string name = ScriptBaseName(scriptName ? scriptName : "");
  bool unread = true;
  if (!g_ReadFlagsLoaded && !LoadOnce()) {
    // Nothing is known while the file cannot be read: skip mode stops here, and the page
    // waits to be added to the file once it can be read.
    SetPage(pending, name, page, &unread);
    pageUnread = true;
    if (!g_MsgSkipUnseen) g_SkipMode = 0;
    return true;
  }
  if (!SetPage(entries, name, page, &unread)) {
    // The page is taken as unread: skip mode stops at text it cannot remember.
    pageUnread = true;
    if (!g_MsgSkipUnseen) g_SkipMode = 0;
    return true;
  }
  pageUnread = unread;
  if (unread) changed = true;
  if (unread && !g_MsgSkipUnseen) g_SkipMode = 0;
  return unread;
}

void SaveReadFlagsIfChanged() { g_ReadFlags.Save(); }
// Marks not yet written stay pending, so a reset never loses them.
void ClearUnreadMark() { g_ReadFlags.pageUnread = false; }

void ResetReadFlagsForTest() {
  g_ReadFlags.Clear();
  g_ReadFlags.pending.clear();
  g_ReadFlags.writable = true;
  g_ReadFlags.unreadableLogged = false;
  g_ReadFlags.writeFailureLogged = false;
  g_ReadFlagsLoaded = false;
}
