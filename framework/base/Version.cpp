/*
 * Answers questions about the running program's identity: its path, version numbers, description
 * and about line. BuildVersionBlock serialises a VersionResource, and VerQueryValue walks those
 * bytes with a bounded Reader, handing out pointers into the caller's block. LoadVersionBlock
 * decides where a block comes from: an installed source, or the built-in record when the path is
 * the executable's own. Path, fixed information, description and about line are cached in g_facts;
 * each is filled under its own lock and published through an atomic, so a filled fact is read
 * without locking.
 */
#include "framework/base/Version.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "VersionRecord.h"
#include "framework/base/CritSec.h"
#include "framework/base/DiskPath.h"
#include "platform/sys/SysPaths.h"
#include "platform/text/Cp932.h"

namespace {

// The about line: the UI message table's g_TextAboutFormat, which sits above this
// library; the application's tests check that the two stay the same.
constexpr const char kTextAboutFormat[] = "%s Ver.%d.%02d%c%sCopyright %s";
// The about line keeps at most this many bytes, cut between characters.
constexpr size_t kAboutLimit = 1023;

constexpr char kBlockMagic[4] = {'V', 'G', 'V', 'B'};

// ---- binary form of a version block ------------------------------------------------
//   "VGVB", u32 fixed-present, 52 bytes fixed,
//   u32 translation count, count x (u16 language, u16 code page),
//   u32 text count, count x (u16 language, u16 code page, u16 name length,
//                            u16 value length with terminator, name, value + NUL)

void Put16(std::vector<uint8_t>& out, uint32_t v) {
  // The low byte goes first on any host, the order in which Reader::U16 puts it back together.
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// Bounded reader over a block.
class Reader {
 public:
  explicit Reader(const std::vector<uint8_t>& b) : b_(b) {}
  // The subtraction cannot wrap, because pos_ moves only after Has has approved the step and so
  // never passes the end. Testing pos_ + n instead could overflow.
  bool Has(size_t n) const { return n <= b_.size() - pos_; }
  bool U16(uint32_t& v) {
    if (!Has(2)) return false;
    v = b_[pos_] | static_cast<uint32_t>(b_[pos_ + 1]) << 8;
    pos_ += 2;
    return true;
  }
  bool U32(uint32_t& v) {
    uint32_t lo, hi;
    if (!U16(lo) || !U16(hi)) return false;
    v = lo | hi << 16;
    return true;
  }
  bool Skip(size_t n) {
    if (!Has(n)) return false;
    pos_ += n;
    return true;
  }
  // Only as many bytes as a preceding Has approved may be read from here.
  const uint8_t* Here() const { return b_.data() + pos_; }

 private:
  const std::vector<uint8_t>& b_;
  size_t pos_ = 0;
};

// Parses "llllcccc" (eight hexadecimal digits).
bool ParseTranslation(const char* s, size_t n, uint32_t& lang, uint32_t& cp) {
  if (n != 8) return false;
  uint32_t v = 0;
  for (size_t i = 0; i < 8; ++i) {
    char c = s[i];
    int d = (c >= '0' && c <= '9')   ? c - '0'
            : (c >= 'a' && c <= 'f') ? c - 'a' + 10
            : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                     : -1;
    if (d < 0) return false;
    // Four bits per digit, the first digit highest: "041104e4" becomes 0x041104E4, hence lang
    // 0x0411 and cp 0x04E4.
    v = v << 4 | static_cast<uint32_t>(d);
  }
  lang = v >> 16;
  cp = v & 0xFFFF;
  return true;
}

// Guards g_source, which may be replaced while another thread loads a block. An empty g_source
// selects the built-in record.
std::mutex g_sourceMutex;
VersionBlockSource g_source;

// ---- cached facts -------------------------------------------------------------------

struct Facts {
  // Becomes true only after the path is complete. The release store, paired with the acquire load
  // in the getter, makes the finished string visible to a thread that never takes the lock; the
  // other flags here work the same way.
  std::atomic<bool> pathFilled{false};
  std::string path;
  std::atomic<int> fixedState{0};  // 0 not read, 1 present, -1 absent
  VS_FIXEDFILEINFO fixed{};
  std::atomic<bool> descriptionFilled{false};
  std::string description;
  std::atomic<bool> aboutFilled{false};
  std::string about;
};
Facts g_facts;

// A function-local static is constructed on the first call, so the lock exists whenever it is
// asked for, whatever the order of static initialisation.
CCritSec& PathLock() {
  static CCritSec lock;
  return lock;
}
CCritSec& FixedLock() {
  static CCritSec lock;
  return lock;
}
CCritSec& DescriptionLock() {
  static CCritSec lock;
  return lock;
}
CCritSec& AboutLock() {
  static CCritSec lock;
  return lock;
}

// The (language, code page) pairs of a block, in order.
std::vector<VersionResource::Translation> Translations(const std::vector<uint8_t>& block) {
  std::vector<VersionResource::Translation> out;
  const void* p = nullptr;
  uint32_t len = 0;
  if (!VerQueryValue(block, "\\VarFileInfo\\Translation", &p, &len)) return out;
  const uint8_t* bytes = static_cast<const uint8_t*>(p);
  // A tail shorter than 4 bytes is ignored. The pairs are assembled bytewise because the block
  // stores them low byte first.
  for (uint32_t i = 0; i + 4 <= len; i += 4) {
    out.push_back({static_cast<uint16_t>(bytes[i] | bytes[i + 1] << 8),
                   static_cast<uint16_t>(bytes[i + 2] | bytes[i + 3] << 8)});
  }
  return out;
}

// The text `name` of one translation, if the block has it.
bool QueryText(const std::vector<uint8_t>& block, const VersionResource::Translation& t,
               const char* name, std::string& out) {
  char sub[128];
  // The 16-bit fields print as exactly four digits each, giving the eight that ParseTranslation
  // insists on. Prefix, digits and backslash take 25 characters, which leaves 102 for the name.
  std::snprintf(sub, sizeof sub, "\\StringFileInfo\\%04x%04x\\%s", t.language, t.codePage, name);
  const void* p = nullptr;
  uint32_t len = 0;
  if (!VerQueryValue(block, sub, &p, &len)) return false;
  // len counts the terminator, so stopping at the first NUL drops it: "abc" is stored with length
  // 4 and gives three characters. When the lookup fails, out keeps its old contents, so callers
  // must test the result.
  out.assign(static_cast<const char*>(p), strnlen(static_cast<const char*>(p), len));
  return true;
}

}  // namespace

const VersionResource& BuiltInVersionResource() {
  static const VersionResource resource =
      MakeVersionResource(VG_VERSION_MAJOR, VG_VERSION_MINOR, VG_VERSION_PATCH, VG_VERSION_BUILD);
  return resource;
}

VersionResource MakeVersionResource(uint16_t major, uint16_t minor, uint16_t third,
                                    uint16_t fourth) {
  VersionResource r;
  r.hasFixedInfo = true;
  r.fixed.dwSignature = VS_FFI_SIGNATURE;
  r.fixed.dwStrucVersion = VS_FFI_STRUCVERSION;
  r.fixed.dwFileVersionMS = r.fixed.dwProductVersionMS = static_cast<uint32_t>(major) << 16 | minor;
  r.fixed.dwFileVersionLS = r.fixed.dwProductVersionLS = static_cast<uint32_t>(third) << 16 | fourth;
  r.fixed.dwFileFlagsMask = 0x3F;
  r.fixed.dwFileOS = 0x00040004;  // the value of a 32-bit Windows program
  r.fixed.dwFileType = 1;         // application
  const uint16_t lang = VG_VERSION_LANGUAGE, cp = VG_VERSION_CODEPAGE;
  r.translations.push_back({lang, cp});
  // These texts carry the same pair as the translation above. The getters look up listed
  // translations only, so a text under another pair would not be found.
  r.texts = {
      {lang, cp, "CompanyName", VG_VERSION_COMPANY},
      {lang, cp, "FileDescription", VG_VERSION_DESCRIPTION},
      {lang, cp, "LegalCopyright", VG_VERSION_COPYRIGHT},
      {lang, cp, "ProductName", VG_VERSION_PRODUCT},
      {lang, cp, "ProductVersion", VG_VERSION_TEXT},
  };
  return r;
}

// The order of the writes is the layout VerQueryValue walks, so the two must change together.
std::vector<uint8_t> BuildVersionBlock(const VersionResource& r) {
  std::vector<uint8_t> out(kBlockMagic, kBlockMagic + 4);
  Put32(out, r.hasFixedInfo ? 1 : 0);
  const uint8_t* fixed = reinterpret_cast<const uint8_t*>(&r.fixed);
  // Written even without fixed information, so that the translation count always sits at offset 60
  // (4 + 4 + 52).
  out.insert(out.end(), fixed, fixed + sizeof r.fixed);
  Put32(out, static_cast<uint32_t>(r.translations.size()));
  for (const auto& t : r.translations) {
    Put16(out, t.language);
    Put16(out, t.codePage);
  }
  Put32(out, static_cast<uint32_t>(r.texts.size()));
  for (const auto& t : r.texts) {
    const size_t nameLen = std::min<size_t>(t.name.size(), 0xFFFF);
    // The value stops at 0xFFFE because its length is stored with the terminator added; 0xFFFF + 1
    // would be stored as 0.
    const size_t valueLen = std::min<size_t>(t.value.size(), 0xFFFE);
    Put16(out, t.language);
    Put16(out, t.codePage);
    Put16(out, static_cast<uint32_t>(nameLen));
    Put16(out, static_cast<uint32_t>(valueLen + 1));
    out.insert(out.end(), t.name.begin(), t.name.begin() + static_cast<ptrdiff_t>(nameLen));
    out.insert(out.end(), t.value.begin(), t.value.begin() + static_cast<ptrdiff_t>(valueLen));
    out.push_back(0);
  }
  return out;
}

// On success *out points into block, so it is usable only while the vector is neither changed nor
// destroyed. The parts are passed in stored order, and damage behind the requested part goes
// unnoticed.
bool VerQueryValue(const std::vector<uint8_t>& block, const char* subBlock, const void** out,
                   uint32_t* length) {
  if (out) *out = nullptr;
  if (length) *length = 0;
  if (!subBlock || !out || !length) return false;
  Reader rd(block);
  uint32_t hasFixed = 0, count = 0;
  if (!rd.Has(4) || std::memcmp(rd.Here(), kBlockMagic, 4) != 0) return false;
  rd.Skip(4);
  if (!rd.U32(hasFixed) || !rd.Has(sizeof(VS_FIXEDFILEINFO))) return false;
  const uint8_t* fixed = rd.Here();
  rd.Skip(sizeof(VS_FIXEDFILEINFO));
  if (std::strcmp(subBlock, "\\") == 0) {
    if (hasFixed != 1) return false;
    *out = fixed;
    *length = sizeof(VS_FIXEDFILEINFO);
    return true;
  }
  // Capping count before it is used keeps count * 4 at 262140 or less, which fits the 32-bit
  // *length.
  if (!rd.U32(count) || count > 0xFFFF || !rd.Has(static_cast<size_t>(count) * 4)) return false;
  const uint8_t* pairs = rd.Here();
  rd.Skip(static_cast<size_t>(count) * 4);
  if (text::CompareNoCase(subBlock, "\\VarFileInfo\\Translation") == 0) {
    if (count == 0) return false;
    *out = pairs;
    *length = count * 4;
    return true;
  }
  static const char kPrefix[] = "\\StringFileInfo\\";
  const size_t prefixLen = sizeof kPrefix - 1;
  // The length test must come first, because the string_view takes prefixLen characters without
  // looking for a terminator.
  if (std::strlen(subBlock) <= prefixLen ||
      text::CompareNoCase(std::string_view(subBlock, prefixLen), kPrefix) != 0) {
    return false;
  }
  const char* rest = subBlock + prefixLen;
  const char* slash = std::strchr(rest, '\\');
  uint32_t wantLang = 0, wantCp = 0;
  if (!slash || !ParseTranslation(rest, static_cast<size_t>(slash - rest), wantLang, wantCp)) {
    return false;
  }
  const char* wantName = slash + 1;
  if (!rd.U32(count)) return false;
  // Entries vary in length, so they are walked from the front and the first match wins. An entry
  // that reaches beyond the block ends the search.
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t lang, cp, nameLen, valueLen;
    if (!rd.U16(lang) || !rd.U16(cp) || !rd.U16(nameLen) || !rd.U16(valueLen)) return false;
    if (!rd.Has(static_cast<size_t>(nameLen) + valueLen)) return false;
    std::string_view name(reinterpret_cast<const char*>(rd.Here()), nameLen);
    const uint8_t* value = rd.Here() + nameLen;
    // Advances before the tests, so that a continue leaves the reader at the next entry; value
    // still points at this one.
    rd.Skip(static_cast<size_t>(nameLen) + valueLen);
    // A value must end in its terminator to be handed out as text.
    if (valueLen == 0 || value[valueLen - 1] != 0) continue;
    if (lang == wantLang && cp == wantCp && text::CompareNoCase(name, wantName) == 0) {
      *out = value;
      *length = valueLen;
      return true;
    }
  }
  return false;
}

bool LoadVersionBlock(const char* path, std::vector<uint8_t>& block) {
  block.clear();
  if (!path) return false;
  VersionBlockSource source;
  {
    // The source is copied under the mutex but called outside it, so a source that itself calls
    // SetVersionBlockSource does not deadlock.
    std::lock_guard<std::mutex> lock(g_sourceMutex);
    source = g_source;
  }
  // An installed source replaces the built-in record entirely: if it fails or yields no bytes,
  // there is no fallback.
  if (source) return source(path, block) && !block.empty();
  // The comparison is exact, so another spelling of the same path counts as a different file.
  if (ToProgramSpelling(sys::ExePath()) != path) return false;
  block = BuildVersionBlock(BuiltInVersionResource());
  return true;
}

// The caller supplies block because *out points inside it, 8 bytes from the start. A block without
// fixed information still returns true with *out null, which is why ReadFixedFileInfo tests info
// separately.
bool QueryFixedFileInfo(const char* path, std::vector<uint8_t>& block,
                        const VS_FIXEDFILEINFO** out) {
  if (out) *out = nullptr;
  if (!LoadVersionBlock(path, block)) return false;
  const void* p = nullptr;
  uint32_t len = 0;
  if (out && VerQueryValue(block, "\\", &p, &len) && len >= 4) {
    *out = static_cast<const VS_FIXEDFILEINFO*>(p);
  }
  return true;
}

bool ReadFixedFileInfo(VS_FIXEDFILEINFO* record, const char* path) {
  std::vector<uint8_t> block;
  const VS_FIXEDFILEINFO* info = nullptr;
  if (!record || !QueryFixedFileInfo(path, block, &info) || !info) return false;
  // The copy is needed because info points into the local block, which is destroyed on return.
  std::memcpy(record, info, sizeof *record);
  return true;
}

const char* GetExePath() {
  if (!g_facts.pathFilled.load(std::memory_order_acquire)) {
    CCritSecLock guard(PathLock());
    // The second test, under the lock, catches the case where another thread filled the path while
    // this one waited.
    if (!g_facts.pathFilled.load(std::memory_order_relaxed)) {
      // The folder keeps the system's own bytes, as every path of the program does.
      g_facts.path = ToProgramSpelling(sys::ExePath());
      // An empty path is not marked as filled, so the next call asks again.
      if (!g_facts.path.empty()) g_facts.pathFilled.store(true, std::memory_order_release);
    }
  }
  return g_facts.path.c_str();
}

const VS_FIXEDFILEINFO* GetFixedFileInfo() {
  if (g_facts.fixedState.load(std::memory_order_acquire) == 0) {
    CCritSecLock guard(FixedLock());
    if (g_facts.fixedState.load(std::memory_order_relaxed) == 0) {
      bool ok = ReadFixedFileInfo(&g_facts.fixed, GetExePath());
      // Failure is remembered as -1, so a missing block is not looked up again, unlike an empty
      // path or text. The state is stored after fixed has been written.
      g_facts.fixedState.store(ok ? 1 : -1, std::memory_order_release);
    }
  }
  return g_facts.fixedState.load(std::memory_order_acquire) == 1 ? &g_facts.fixed : nullptr;
}

uint32_t GetVersionCode() {
  const VS_FIXEDFILEINFO* info = GetFixedFileInfo();
  if (!info) return 0x0100;
  const uint32_t major = info->dwProductVersionMS >> 16;
  const uint32_t minor = info->dwProductVersionMS & 0xFFFF;
  const uint32_t third = info->dwProductVersionLS >> 16;
  // Minor counts in tens and third in ones: 1.2.3 gives low 23 and the code 0x0117. The caps keep
  // each part within its byte; 1.25.9 gives 259, stored as 255.
  const uint32_t low = minor * 10 + third;
  return (major < 255 ? major : 255) << 8 | (low < 255 ? low : 255);
}

const char* GetFileDescription() {
  if (!g_facts.descriptionFilled.load(std::memory_order_acquire)) {
    CCritSecLock guard(DescriptionLock());
    if (!g_facts.descriptionFilled.load(std::memory_order_relaxed)) {
      std::vector<uint8_t> block;
      if (LoadVersionBlock(GetExePath(), block)) {
        std::string text;
        for (const auto& t : Translations(block)) {
          // There is no break on a hit, because a later translation must replace an earlier one.
          if (QueryText(block, t, "FileDescription", text)) g_facts.description = text;
        }
      }
      if (!g_facts.description.empty()) {
        g_facts.descriptionFilled.store(true, std::memory_order_release);
      }
    }
  }
  return g_facts.description.c_str();
}

const char* GetAboutText(bool lineBreak) {
  if (!g_facts.aboutFilled.load(std::memory_order_acquire)) {
    CCritSecLock guard(AboutLock());
    if (!g_facts.aboutFilled.load(std::memory_order_relaxed)) {
      std::vector<uint8_t> block;
      const VS_FIXEDFILEINFO* info = nullptr;
      if (QueryFixedFileInfo(GetExePath(), block, &info)) {
        // A block without fixed information still yields an about line, reading "Ver.0.00".
        uint32_t major = 0, minor = 0, third = 0;
        if (info) {
          major = info->dwProductVersionMS >> 16;
          minor = info->dwProductVersionMS & 0xFFFF;
          third = info->dwProductVersionLS >> 16;
        }
        std::string description, copyright, text;
        for (const auto& t : Translations(block)) {
          // The two texts are collected independently and may come from different translations; a
          // missing one stays empty.
          if (QueryText(block, t, "FileDescription", text)) description = text;
          if (QueryText(block, t, "LegalCopyright", text)) copyright = text;
        }
        // 'a' for 1, 'b' for 2 ...; past '~' there is no printable letter left.
        int letter = third ? 96 + static_cast<int>(third) : ' ';
        // A third number of 30 gives 126, the last value kept; from 31 on the letter is '?'.
        if (letter > 126) letter = '?';
        // One byte beyond the limit shows whether the cut falls inside a double-byte character.
        char about[kAboutLimit + 2];
        std::snprintf(about, sizeof about, kTextAboutFormat, description.c_str(),
                      static_cast<int>(major), static_cast<int>(minor), letter,
                      lineBreak ? "\r\n" : " ", copyright.c_str());
        g_facts.about = text::CutToLength(about, kAboutLimit);
      }
      if (!g_facts.about.empty()) g_facts.aboutFilled.store(true, std::memory_order_release);
    }
  }
  return g_facts.about.c_str();
}

// Facts already cached are kept, so a new source affects only facts not yet filled, until
// ResetVersionCacheForTest is called.
void SetVersionBlockSource(VersionBlockSource source) {
  std::lock_guard<std::mutex> lock(g_sourceMutex);
  g_source = std::move(source);
}

void ResetVersionCacheForTest() {
  CCritSecLock a(PathLock()), b(FixedLock()), c(DescriptionLock()), d(AboutLock());
  g_facts.pathFilled = false;
  // Text pointers handed out earlier refer to this storage, so they must not be used across a
  // reset. The installed block source stays in place.
  g_facts.path.clear();
  g_facts.fixedState = 0;
  g_facts.fixed = {};
  g_facts.descriptionFilled = false;
  g_facts.description.clear();
  g_facts.aboutFilled = false;
  g_facts.about.clear();
}
