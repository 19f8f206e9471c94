// Which pages of which script the player has already seen, across runs. Skip mode stops at
// unread text unless "MsgSkipUnseen" is on. Pages are identified by the script's base name
// and the page number the script passes to "_page"; page n of a script is bit (n & 7) of
// byte n >> 3 of its entry.
//
// The file (file kind 6, number 900) is little-endian with no header: a u32 entry count,
// then per entry the NUL-terminated name, a u32 byte count and that many bit bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct ReadFlagEntry {
  std::string name;  // base name, compared without regard to letter case
  std::vector<uint8_t> bits;
};

class ReadFlags {
 public:
  // True when the page was unread before this call. The file is read on the first call of a
  // run (again on the next call when it could not be read). Unread text ends skip mode unless
  // "MsgSkipUnseen" is on. A page beyond what the file can hold is logged and counts as unread.
  bool MarkRead(const char* scriptName, int page);
  // Replaces every entry with the file's content; false when it cannot be read or is damaged.
  bool Load(const char* path);
  // Replaces every entry with a file image; false for a damaged image, which keeps the
  // entries before a cut and every entry but one too large to be a script's.
  bool Parse(const uint8_t* data, size_t size);
  // The file image of the entries.
  std::vector<uint8_t> Serialize() const;
  // Writes the file when a page was newly marked since the last successful save.
  bool Save();
  void Clear();
  bool IsRead(const char* scriptName, int page) const;

 private:
  // The entry of a base name (letter case aside), or null.
  const ReadFlagEntry* Find(const std::string& baseName) const;
  // Sets a page's bit in the entry of the name, added when missing; false when the page
  // cannot be remembered (logged). `wasUnread` receives whether the bit was clear.
  static bool SetPage(std::vector<ReadFlagEntry>& list, const std::string& name, int page, bool* wasUnread);
  // The first read of a run: the file's pages, or none when it is missing; a damaged file
  // keeps what can be read and is logged; one with nothing usable left is moved aside. False
  // only while the file cannot be read.
  bool LoadOnce();

 public:
  std::vector<ReadFlagEntry> entries;
  // Pages marked while the file could not be read, added to it once it can be.
  std::vector<ReadFlagEntry> pending;
  bool changed = false;     // marked since the last successful write
  bool writable = true;     // false while a damaged file could not be moved aside
  bool pageUnread = false;  // the page marked last was unread (skip mode may not start)
  bool unreadableLogged = false;    // the file's being unreadable was logged in this spell
  bool writeFailureLogged = false;  // a failed write was logged since the last one that worked
};

extern ReadFlags g_ReadFlags;
extern bool g_ReadFlagsLoaded;

// Bit bytes an entry may hold (page numbers are 32-bit ints, so none could need more than
// 2^28 bytes; a larger entry is dropped long before).
inline constexpr uint32_t kReadFlagsMaxBytes = 1u << 24;
// Scripts the flags remember, far more than a game has: pages are looked up among them one
// by one, so a file that claims millions of tiny entries must not be taken whole.
inline constexpr size_t kReadFlagsMaxEntries = size_t{1} << 16;

// The per-frame save of the scenario process; the reset's clearing of the unread mark.
void SaveReadFlagsIfChanged();
void ClearUnreadMark();

void ResetReadFlagsForTest();
