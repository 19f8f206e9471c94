#include "scenario/ReadFlags.h"

#include <cstring>
#include <filesystem>
#include <system_error>

#include "app/ScenarioServices.h"
#include "framework/base/DiskPath.h"
#include "framework/base/FilePath.h"
#include "framework/base/Log.h"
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
  uint32_t count = 0;
  if (!get32(&count) || count > kReadFlagsMaxEntries) return false;
  std::vector<ReadFlagEntry> read;
  for (uint32_t i = 0; i < count; ++i) {
    const void* nul = std::memchr(data + at, 0, size - at);
    if (!nul) return false;
    ReadFlagEntry e;
    const size_t nameLength = static_cast<const uint8_t*>(nul) - (data + at);
    e.name.assign(reinterpret_cast<const char*>(data + at), nameLength);
    at += nameLength + 1;
    uint32_t length = 0;
    if (!get32(&length) || length > kReadFlagsMaxBytes || length > size - at) return false;
    e.bits.assign(data + at, data + at + length);
    at += length;
    read.push_back(std::move(e));
  }
  entries = std::move(read);
  return true;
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
  if (!changed || !writable) return false;
  const std::vector<uint8_t> image = Serialize();
  const std::string path = FlagsPath();
  if (!SaveFile(path.c_str(), image.data(), static_cast<uint32_t>(image.size()))) return false;
  // Written: the next frames need not write the same content again.
  changed = false;
  return true;
}

const ReadFlagEntry* ReadFlags::Find(const std::string& baseName) const {
  // The first entry of that name in any letter case, for reading and marking alike.
  for (const ReadFlagEntry& e : entries)
    if (text::CompareNoCase(e.name, baseName) == 0) return &e;
  return nullptr;
}

bool ReadFlags::IsRead(const char* scriptName, int page) const {
  if (page < 0) return false;
  const ReadFlagEntry* e = Find(ScriptBaseName(scriptName ? scriptName : ""));
  const size_t byte = static_cast<size_t>(page) >> 3;
  return e && byte < e->bits.size() && (e->bits[byte] >> (page & 7) & 1) != 0;
}

namespace {

// A damaged file is kept under a name of its own, never overwritten by the next save: the
// first of "<file>.damaged", "<file>.damaged.1", ... that does not exist yet.
bool MoveDamagedFileAside(const std::string& path, std::string* aside) {
  DiskEntry entry;
  if (!FindOnDisk(path, &entry) || entry.isDir) return false;
  const std::filesystem::path from = std::filesystem::u8path(entry.path);
  for (int i = 0; i < 100; ++i) {
    *aside = entry.path + ".damaged" + (i ? "." + std::to_string(i) : "");
    std::error_code ec;
    const std::filesystem::path to = std::filesystem::u8path(*aside);
    if (std::filesystem::exists(to, ec) || ec) continue;
    std::filesystem::rename(from, to, ec);
    return !ec;
  }
  return false;
}

}  // namespace

bool ReadFlags::LoadOnce() {
  Clear();
  const std::string path = FlagsPath();
  FileInfo info;
  uint32_t fromPack = 0;
  if (FindFile(path.c_str(), &info, &fromPack)) {
    uint32_t size = 0;
    void* data = LoadFile(path.c_str(), &size, 0, nullptr);
    // Unreadable for now (LoadFile says why): the next check tries again.
    if (!data) return false;
    const bool ok = Parse(static_cast<const uint8_t*>(data), size);
    FreeFileData(data);
    if (!ok) {
      // Starting empty beats treating every page as read for the whole run; the player's
      // file is kept beside the new one.
      std::string aside;
      if (MoveDamagedFileAside(path, &aside)) {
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
  g_ReadFlagsLoaded = true;
  return true;
}

bool ReadFlags::MarkRead(const char* scriptName, int page) {
  pageUnread = false;
  if (page < 0) return false;
  if (!g_ReadFlagsLoaded && !LoadOnce()) return false;
  const std::string name = ScriptBaseName(scriptName ? scriptName : "");
  const size_t byte = static_cast<size_t>(page) >> 3;
  if (byte + 1 > kReadFlagsMaxBytes) {
    // Kept, such an entry would make the whole file unreadable in the next run. The page is
    // taken as unread: skip mode stops at text it cannot remember.
    LogPrintf("read flags: page %d of %s is too large to be remembered", page, name.c_str());
    pageUnread = true;
    if (!g_MsgSkipUnseen) g_SkipMode = 0;
    return true;
  }
  ReadFlagEntry* entry = const_cast<ReadFlagEntry*>(Find(name));
  if (!entry) {
    entries.push_back(ReadFlagEntry{name, {}});
    entry = &entries.back();
  }
  if (entry->bits.size() < byte + 1) entry->bits.resize(byte + 1, 0);
  const uint8_t mask = static_cast<uint8_t>(1u << (page & 7));
  const bool unread = (entry->bits[byte] & mask) == 0;
  entry->bits[byte] |= mask;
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
  g_ReadFlags.writable = true;
  g_ReadFlagsLoaded = false;
}
