// The choice history: for each script and choice code, the user values the player has
// already picked, kept for the whole life of the installation in save file number 901
// (file kind 6), plain and little-endian:
//
//   u32 recordCount, then per record: the script's base name with its NUL, u32 listCount
//   (highest code + 1), then per list: u32 n and n u32 values.
//
// The reader trusts no count: each is capped by the bytes left, so a damaged file can
// neither make it allocate without bound nor read past the end. The file is replaced
// atomically.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct ChoiceRecord {
  std::string script;                       // base name, compared without letter case
  std::vector<std::vector<int32_t>> lists;  // lists[code]: values in the order first picked
};

extern std::vector<ChoiceRecord> g_ChoiceHistory;
extern bool g_ChoiceHistoryLoaded;
// False while no copy of a damaged file could be kept beside it: it is not written over.
extern bool g_ChoiceHistoryWritable;
// The file read was damaged: a copy is kept beside it before the next write replaces it.
extern bool g_ChoiceHistoryDamaged;

inline constexpr int kChoiceHistoryNumber = 901;
// Choice codes run from 0 to this; a script's code outside is refused. Every code up to the
// highest stored takes four bytes of the file, so the bound keeps it within a few megabytes.
// A file may store more lists: its counts are bounded by its bytes.
inline constexpr int kMaxChoiceCode = (1 << 20) - 1;

// Remembers that value was picked for code in script, and (with save) writes the history.
// Reads the file first, once per run. False when nothing new was recorded. While the file
// cannot be read, a pick waits (false) and is added when it can be read again.
bool RecordChoice(const char* script, int code, int value, bool save);
// Nonzero when the file was written.
int SaveChoiceHistory(const char* path);
// 1 when the history was read (a damaged file keeps the whole records before the damage,
// with a log line, and a copy of it is kept beside it when the next pick is written), 0 when
// the file cannot be read.
int LoadChoiceHistory(const char* path);

std::vector<uint8_t> BuildChoiceHistory(const std::vector<ChoiceRecord>& history);
// The records read from bytes; false when the bytes are damaged (out keeps the whole
// records read before the damage).
bool ParseChoiceHistory(const uint8_t* data, size_t size, std::vector<ChoiceRecord>* out);

void ResetChoiceHistoryForTest();
