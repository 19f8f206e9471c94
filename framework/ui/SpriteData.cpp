/*
 * Turns the bytes of a sprite file into one shared SpriteData and keeps the live ones in a list,
 * so a path asked for again gains a reference instead of a second load. AcquireSpriteData searches
 * that list, then ParseSpriteFile reads the file and Parser walks its sections. Cells are checked
 * against the texture count and transforms are written into cells, so the order of the sections
 * matters. Each script goes through ScriptCompiler, which appends command words to one common
 * block and fills the sound slots. A failed parse leaves its partial load in the object, and the
 * destructor releases it.
 */
#include "framework/ui/SpriteData.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "framework/base/Log.h"
#include "framework/d3d/D3DTexture.h"
#include "framework/d3d/D3DUtil.h"
#include "framework/sound/DSSound.h"
#include "framework/sound/DirectSound.h"
#include "platform/text/Cp932.h"

// Holds each live object from constructor to destructor, also those not made by AcquireSpriteData.
// The pointers are not references and do not count in refCount.
std::list<SpriteData*> g_SpriteDataList;

// Uses the same comparison as FindAnimation, so names that differ only in case share one entry of
// animationLengths.
bool SpriteNameLess::operator()(const std::string& a, const std::string& b) const {
  return text::CompareNoCase(a, b) < 0;
}

SpriteData::SpriteData() { g_SpriteDataList.push_back(this); }

SpriteData::~SpriteData() {
  for (D3DTexture*& t : textures) {
    if (t) t->Release();
    t = nullptr;
  }
  for (DSSound*& s : sounds) {
    // A device's sounds go with it, so each is looked up before it is released.
    if (s && (!soundDevice || (g_pDirectSound == soundDevice && soundDevice->HasSound(s)))) s->Release();
    s = nullptr;
  }
  g_SpriteDataList.remove(this);
}

// Returns the references left. At 0 the object is gone, so the caller must not touch it after that
// result.
int32_t SpriteData::Release() {
  if (--refCount > 0) return refCount;
  delete this;
  return 0;
}

namespace {
int FullSoundSetting() { return 10000; }
// Never null, because SetSpriteSoundSetting puts the default back for a null argument; PlaySound
// calls it unchecked.
int (*g_soundSetting)() = &FullSoundSetting;
}  // namespace

void SetSpriteSoundSetting(int (*setting)()) { g_soundSetting = setting ? setting : &FullSoundSetting; }

void SpriteData::PlaySound(uint32_t slot) const {
  if (slot >= uint32_t(soundCount) || !soundDevice) return;
  // Held from the lookup to the Play call, so that the answer of HasSound still stands when the
  // buffer is used.
  CCritSecLock lock(g_SoundLock);
  DSSound* s = sounds[slot];
  if (g_pDirectSound != soundDevice || !soundDevice->HasSound(s) || !s->buffer) return;
  // Shifts the setting from 0..10000 to DirectSound's volume range: 10000 gives 0 (full volume), 0
  // gives -10000 (silence).
  s->SetVolume(g_soundSetting() - 10000);
  // A buffer that still plays goes on; it does not start a second copy.
  s->buffer->Play(0, 0, 0);
}

// The walk cannot be stopped early, so the check of found keeps the first match when names repeat.
// The result points into the animations vector and is valid only as long as this object lives.
const uint16_t* SpriteData::FindAnimation(const char* name) const {
  if (!name) return nullptr;
  const uint16_t* found = nullptr;
  ForEachAnimation([&](const char* recordName, const uint16_t* commands, size_t) {
    if (!found && text::CompareNoCase(recordName, name) == 0) found = commands;
  });
  return found;
}

namespace {

// A script's sound (file kind 13) as a buffer of the sound device; null without one.
DSSound* LoadSound(const char* name) {
  DSSound* s = nullptr;
  if (!g_pDirectSound || FAILED(g_pDirectSound->CreateWaveBuffer(GetFilePath(13, name), &s, 0x88, 0, 1.0f)))
    return nullptr;
  return s;
}

D3DTexture* LoadTexture(const char* path) {
  D3DTexture* t = nullptr;
  // Managed pool, the image's own format, no filtering, no colour key.
  if (FAILED(D3D_CreateTextureFromFile(path, &t, 0, 0, 0, 1, 1, 0))) return nullptr;
  return t;
}

// The cast brings the sign back: bytes FF FF give -1, where LeU16 gives 65535.
int16_t Le16(const uint8_t* p) { return static_cast<int16_t>(p[0] | p[1] << 8); }
uint16_t LeU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) {
  // Each byte is widened to unsigned before its shift, since shifting a byte of 0x80 or more by 24
  // would overflow a signed int.
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
float LeFloat(const uint8_t* p) {
  const uint32_t bits = Le32(p);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// NUL and the other control bytes count as blank too. Without the cast, bytes from 0x80 up could
// be negative and pass as blank.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 0x20; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// A number of the script as an integer, or false when it is not finite or outside lo..hi.
bool ToInt(float v, long lo, long hi, long* out) {
  if (!std::isfinite(v)) return false;
  // Drops the fraction toward zero before the range check, so 2.9 becomes 2 and -0.5 passes a
  // lower bound of 0.
  const double t = std::trunc(double(v));
  if (t < double(lo) || t > double(hi)) return false;
  *out = long(t);
  return true;
}

// Compiles one script into the animation block. Returns false (with `why`) for a script the
// file must be refused for; a script that merely holds a character it does not know compiles
// to an empty stream, as the game's data expects.
class ScriptCompiler {
 public:
  ScriptCompiler(SpriteData* data, const SpriteLoaders& loaders, std::vector<uint16_t>* out,
                 size_t limitWords)
      : m_data(data), m_loaders(loaders), m_out(out), m_limit(limitWords) {}

  // Appends one script's words at the end of the block and closes them with SPRITE_END. For
  // example, "s50p0-3" becomes FFFE 50 FFFD 0 1 2 3 FF01 FFFF with a total of 4 * 50 = 200 ms.
  bool Compile(const char* text, size_t length, uint32_t* totalMs, std::string* why) {
    m_p = text;
    m_end = text + length;
    m_start = m_out->size();
    // Frames before the first 's' count as 20 ms each; no duration command is written for this
    // default.
    m_duration = 20;
    m_total = 0;
    m_why = why;
    bool dropped = false;
    while (m_p < m_end) {
      const char c = Lower(*m_p);
      if (IsBlank(c) || c == ',') {
        ++m_p;
      } else if (c == 'm') {
        ++m_p;
        if (!Move()) return false;
      } else if (c == 's') {
        ++m_p;
        long ms = 0;
        // The duration has to fit the single word that follows the command.
        if (!ToInt(ParseSpriteNumber(&m_p, m_end), 0, 0xFFFF, &ms))
          return Fail("frame duration out of range");
        if (!Emit(SPRITE_DURATION) || !Emit(uint16_t(ms))) return false;
        // Applies to the frames after it: "p0s50p1" lasts 20 + 50 = 70 ms.
        m_duration = uint32_t(ms);
      } else if (c == 'p') {
        ++m_p;
        if (!FrameList()) return false;
      } else {
        // Anything else ends the script and leaves the animation empty.
        dropped = true;
        break;
      }
    }
    if (dropped) {
      // Takes back this script's words only; the record header and name before m_start stay.
      // Sounds it has already loaded keep their slots.
      m_out->resize(m_start);
      m_total = 0;
    }
    if (!Emit(SPRITE_END)) return false;
    *totalMs = m_total > UINT32_MAX ? UINT32_MAX : uint32_t(m_total);
    return true;
  }

 private:
  bool Fail(const char* why) {
    *m_why = why;
    return false;
  }
  // All words of the stream pass through here, so the limit holds everywhere. Hitting it refuses
  // the whole file, not just this animation.
  bool Emit(uint16_t word) {
    if (m_out->size() >= m_limit) return Fail("the animations do not fit in 64 KB");
    m_out->push_back(word);
    return true;
  }
  void SkipSeparators() {
    while (m_p < m_end && (IsBlank(*m_p) || *m_p == ',')) ++m_p;
  }

  // An operand may equal a command word: "m5,-3" gives FFFC 0005 FFFD, and FFFD is also
  // SPRITE_FRAMES. A reader must therefore skip operands by their count and not search for
  // commands.
  bool Move() {
    if (!Emit(SPRITE_MOVE)) return false;
    if (!m_data->extendedMoves) {
      for (int i = 0; i < 2; ++i) {
        SkipSeparators();
        long v = 0;
        if (!ToInt(ParseSpriteNumber(&m_p, m_end), INT16_MIN, INT16_MAX, &v))
          return Fail("move out of range");
        if (!Emit(uint16_t(int16_t(v)))) return false;
      }
      return true;
    }
    // Each float is stored as its raw bits over two words. The block is only 16-bit aligned, so it
    // has to be copied out the same way.
    for (int i = 0; i < 3; ++i) {
      SkipSeparators();
      const float v = ParseSpriteNumber(&m_p, m_end);
      if (!std::isfinite(v)) return Fail("move out of range");
      uint16_t w[2];
      std::memcpy(w, &v, sizeof w);
      if (!Emit(w[0]) || !Emit(w[1])) return false;
    }
    return true;
  }

  // Only frames add to the running time; labels, sounds and moves take none.
  bool Frame(long frame) {
    if (!Emit(uint16_t(frame))) return false;
    m_total += m_duration;
    return true;
  }

  // Reads until a character that cannot belong to a list and leaves it for Compile. An 's', 'p' or
  // 'm' thus starts the next command, while an 'n' or an unknown character makes Compile empty the
  // script.
  bool FrameList() {
    if (!Emit(SPRITE_FRAMES)) return false;
    long last = 0;
    while (m_p < m_end) {
      const char c = Lower(*m_p);
      if (IsBlank(c) || c == ',') {
        ++m_p;
      } else if (IsDigit(c)) {
        long frame = 0;
        // The upper bound is 0xFEFF, the last value a reader can still tell from a command word.
        if (!ToInt(ParseSpriteNumber(&m_p, m_end), 0, kSpriteFirstCommand - 1, &frame))
          return Fail("frame number collides with the command words");
        if (!Frame(frame)) return false;
        last = frame;
      } else if (c == '-') {
        ++m_p;
        long to = 0;
        // The first number of a range was already emitted as a plain frame, so "0-3" adds 1, 2 and
        // 3 here. An end below the start adds nothing. The lower bound lies well above LONG_MIN,
        // so last + 1 cannot overflow later.
        if (!ToInt(ParseSpriteNumber(&m_p, m_end), LONG_MIN / 2, kSpriteFirstCommand - 1, &to))
          return Fail("frame range collides with the command words");
        // A negative end leaves nothing to show: frame numbers never go below 0.
        for (long f = std::max(last + 1, 0L); f <= to; ++f)
          if (!Frame(f)) return false;
        last = to;
      } else if (c == '(') {
        if (!Sound()) return false;
      } else if (c >= 'a' && c <= 'z' && c != 's' && c != 'p' && c != 'm' && c != 'n') {
        // These letters are labels: 'c' gives SPRITE_LABEL 2. The four left out are not accepted
        // as labels.
        ++m_p;
        if (!Emit(SPRITE_LABEL) || !Emit(uint16_t(c - 'a'))) return false;
      } else {
        break;
      }
    }
    return Emit(SPRITE_END_LIST);
  }

  // Entered with m_p on '(', so name is at most m_end and the search length is never negative.
  bool Sound() {
    const char* name = m_p + 1;
    const char* close = static_cast<const char*>(std::memchr(name, ')', size_t(m_end - name)));
    if (!close) return Fail("sound name without ')'");
    // Moves past the name before anything can be skipped, so a sound left out does not stop the
    // script from going on behind it.
    m_p = close + 1;
    if (m_data->soundCount >= kSpriteMaxSounds || !m_loaders.sound) return true;
    const std::string soundName(name, close);
    DSSound* s = m_loaders.sound(soundName.c_str());
    if (!s) return true;  // a sound that cannot be loaded is left out
    // Each mention takes a new slot, even for a name used before. The slots are shared by all
    // scripts of the file, and the count runs on from one animation to the next.
    const int slot = m_data->soundCount++;
    m_data->sounds[slot] = s;
    return Emit(SPRITE_SOUND) && Emit(uint16_t(slot));
  }

  SpriteData* m_data;
  const SpriteLoaders& m_loaders;
  std::vector<uint16_t>* m_out;
  size_t m_limit;
  const char* m_p = nullptr;
  const char* m_end = nullptr;
  size_t m_start = 0;
  uint32_t m_duration = 20;
  uint64_t m_total = 0;
  std::string* m_why = nullptr;
};

// Has compares with size - at instead of adding at + length, so a huge offset from the file cannot
// wrap round and pass.
struct Reader {
  const uint8_t* bytes;
  size_t size;
  // The range [at, at + length) lies inside the file.
  bool Has(size_t at, size_t length) const { return at <= size && length <= size - at; }
};

// A NUL-terminated name inside a fixed field; false when the field holds no terminator.
bool FieldName(const uint8_t* field, size_t length, std::string* out) {
  const void* nul = std::memchr(field, 0, length);
  if (!nul) return false;
  out->assign(reinterpret_cast<const char*>(field), static_cast<const uint8_t*>(nul) - field);
  return true;
}

// Checks each section with Has before touching its bytes and writes straight into the SpriteData.
// After a false result that object is only partly filled and fit only for deletion.
class Parser {
 public:
  Parser(const uint8_t* bytes, size_t size, const char* path, SpriteData* data, const SpriteLoaders& loaders)
      : m_in{bytes, size}, m_path(path ? path : ""), m_data(data), m_loaders(loaders) {}

  bool Run() {
    // The fixed header: four bytes of magic and four 16-bit counts.
    if (!m_in.Has(0, 12)) return Fail("too short");
    const uint8_t* b = m_in.bytes;
    int version = -1;
    if (std::memcmp(b, "SPA", 3) == 0) {
      if (b[3] >= '2' && b[3] <= '5') version = b[3] - '0';
    } else if (std::memcmp(b, "SPX", 3) == 0) {
      if (b[3] == '0' || (b[3] >= '3' && b[3] <= '5')) version = b[3] - '0';
      // Must be set before the animations are compiled, as Move chooses its operand format by it.
      m_data->extendedMoves = 1;
    }
    if (version < 0) return Fail("unknown magic");
    m_data->textureCount = Le16(b + 4);
    m_data->cellCount = Le16(b + 6);
    m_data->pointSetCount = Le16(b + 8);
    m_data->animationCount = Le16(b + 10);
    // AcquireSpriteData later finds the object by this copy of the path.
    std::snprintf(m_data->path, sizeof m_data->path, "%s", m_path.c_str());
    if (m_data->textureCount < 0 || m_data->cellCount < 0 || m_data->pointSetCount < 0 ||
        m_data->animationCount < 0)
      return Fail("negative count");
    if (m_data->textureCount > kSpriteMaxTextures) return Fail("more than 256 textures");
    const bool hasPoints = version >= 3;
    // Versions without points still have the count in their header; it is cleared to agree with
    // the empty pointSets.
    if (!hasPoints) m_data->pointSetCount = 0;

    // Before version 5 the sections follow one another from byte 12, and at moves past each as it
    // is read. Version 5 takes each start from a table instead, where a transform offset of 0
    // means there are none.
    size_t textures = 12, pointsAt = 0, cellsAt = 0, transformsAt = 0, animsAt = 0;
    if (version == 5) {
      if (!m_in.Has(12, 24)) return Fail("section table past the end");
      textures = Le32(b + 16);
      pointsAt = Le32(b + 20);
      cellsAt = Le32(b + 24);
      transformsAt = Le32(b + 28);
      animsAt = Le32(b + 32);
    }
    size_t at = textures;
    if (!Textures(at)) return false;
    at += size_t(m_data->textureCount) * 256;
    if (hasPoints) {
      if (version == 5) at = pointsAt;
      if (!(version == 3 ? FixedPoints(at) : CountedPoints(&at))) return false;
      if (version == 3) at += size_t(m_data->pointSetCount) * 8;
    }
    if (version == 5) at = cellsAt;
    if (!Cells(at)) return false;
    at += size_t(m_data->cellCount) * 16;
    if (version == 5 && transformsAt != 0 && !Transforms(transformsAt)) return false;
    if (version == 5) at = animsAt;
    return Animations(at);
  }

 private:
  bool Fail(const std::string& why) {
    LogPrintf("ParseSpriteFile: %s : %s", m_path.c_str(), why.c_str());
    return false;
  }

  bool Textures(size_t at) {
    if (!m_in.Has(at, size_t(m_data->textureCount) * 256)) return Fail("texture records past the end");
    const char* file = D3D_FileNamePart(m_path.c_str());
    const std::string folder(m_path.c_str(), file);
    for (int i = 0; i < m_data->textureCount; ++i) {
      const uint8_t* r = m_in.bytes + at + size_t(i) * 256;
      std::string name;
      if (!FieldName(r, 252, &name)) return Fail("texture name without its end");
      m_data->textureBlend[i] = Le32(r + 252);
      const std::string texPath = folder + name;
      // Stored in its slot at once, so the destructor releases it if a later record or section
      // fails.
      m_data->textures[i] = m_loaders.texture ? m_loaders.texture(texPath.c_str()) : nullptr;
      if (!m_data->textures[i]) return Fail("cannot load the texture " + texPath);
    }
    return true;
  }

  bool FixedPoints(size_t at) {
    const size_t n = size_t(m_data->pointSetCount);
    if (!m_in.Has(at, n * 8)) return Fail("points past the end");
    m_data->points.resize(n * 2);
    m_data->pointSets.resize(n);
    for (size_t i = 0; i < n; ++i) {
      uint32_t* slots = &m_data->points[i * 2];
      slots[0] = Le32(m_in.bytes + at + i * 8);
      slots[1] = Le32(m_in.bytes + at + i * 8 + 4);
      uint32_t count = 2;
      // The value 0x7FFF7FFF marks an unused slot. If the first slot is unused the set is empty,
      // whatever the second one holds.
      if (slots[0] == 0x7FFF7FFFu) count = 0;
      else if (slots[1] == 0x7FFF7FFFu) count = 1;
      m_data->pointSets[i] = {count, slots};
    }
    return true;
  }

  // The first pass checks each count and adds them up; the second copies. The vector needs its
  // final size before any set points into it, because growing would move the storage. On return
  // *at lies behind the last set, where version 4 has its cells.
  bool CountedPoints(size_t* at) {
    const size_t n = size_t(m_data->pointSetCount);
    size_t total = 0, p = *at;
    for (size_t i = 0; i < n; ++i) {
      if (!m_in.Has(p, 4)) return Fail("points past the end");
      const size_t count = Le32(m_in.bytes + p);
      // Dividing the bytes left by 4 avoids an overflow of count * 4 and keeps the allocation no
      // larger than the file.
      if (count > (m_in.size - p - 4) / 4) return Fail("points past the end");
      total += count;
      p += 4 + count * 4;
    }
    m_data->points.resize(total);
    m_data->pointSets.resize(n);
    p = *at;
    size_t filled = 0;
    for (size_t i = 0; i < n; ++i) {
      const uint32_t count = Le32(m_in.bytes + p);
      for (uint32_t k = 0; k < count; ++k)
        m_data->points[filled + k] = Le32(m_in.bytes + p + 4 + size_t(k) * 4);
      m_data->pointSets[i] = {count, m_data->points.data() + filled};
      filled += count;
      p += 4 + size_t(count) * 4;
    }
    *at = p;
    return true;
  }

  bool Cells(size_t at) {
    const size_t n = size_t(m_data->cellCount);
    if (!m_in.Has(at, n * 16)) return Fail("cells past the end");
    m_data->cells.resize(n);
    for (size_t i = 0; i < n; ++i) {
      const uint8_t* r = m_in.bytes + at + i * 16;
      SpriteCell& c = m_data->cells[i];
      c.texture = LeU16(r);
      if (c.texture >= uint32_t(m_data->textureCount)) return Fail("cell with a bad texture index");
      c.frame = LeU16(r + 2);
      const int32_t x = Le16(r + 4), y = Le16(r + 6), w = Le16(r + 8), h = Le16(r + 10);
      // The file stores a size, the RECT holds edges: x 10 with w 32 gives a right edge of 42.
      c.source = RECT{x, y, x + w, y + h};
      c.offsetX = Le16(r + 12);
      c.offsetY = Le16(r + 14);
    }
    return true;
  }

  bool Transforms(size_t at) {
    if (!m_in.Has(at, 4)) return Fail("cell transforms past the end");
    const size_t count = Le32(m_in.bytes + at);
    if (count > (m_in.size - at - 4) / 28) return Fail("cell transforms past the end");
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* r = m_in.bytes + at + 4 + i * 28;
      const uint16_t frame = static_cast<uint16_t>(Le16(r));
      const int part = Le16(r + 2);
      // The part counts from the frame's first cell. With cells of frames 3, 3, 4, part 1 of frame
      // 3 is the second cell, while part 2 lands on frame 4 and is skipped. A transform without a
      // matching cell does not refuse the file.
      auto first = std::find_if(m_data->cells.begin(), m_data->cells.end(),
                                [&](const SpriteCell& c) { return c.frame == frame; });
      if (first == m_data->cells.end() || part < 0 || part >= m_data->cells.end() - first) continue;
      SpriteCell& c = first[part];
      if (c.frame != frame) continue;
      for (int k = 0; k < 3; ++k) {
        c.transformA[k] = LeFloat(r + 4 + k * 4);
        c.transformB[k] = LeFloat(r + 16 + k * 4);
      }
    }
    return true;
  }

  bool Animations(size_t at) {
    const size_t n = size_t(m_data->animationCount);
    if (!m_in.Has(at, n * 36)) return Fail("animation records past the end");
    constexpr size_t kLimitWords = kSpriteAnimationBlockSize / 2;
    std::vector<uint16_t>& block = m_data->animations;
    block.reserve(std::min<size_t>(kLimitWords, 1024));
    for (size_t i = 0; i < n; ++i) {
      const uint8_t* r = m_in.bytes + at + i * 36;
      std::string name;
      if (!FieldName(r, 32, &name)) return Fail("animation name without its end");
      // Both are 16-bit and the offset counts from the start of the file, so a script must begin
      // in its first 64 KB.
      const size_t scriptAt = LeU16(r + 32), scriptLength = LeU16(r + 34);
      if (!m_in.Has(scriptAt, scriptLength)) return Fail("script of " + name + " past the end");
      // Room for the name and its NUL, rounded up to whole words: "run" takes 2 words, "walk"
      // takes 3.
      const size_t nameWords = (name.size() + 2) / 2;
      // An index and not a pointer, since the block may move while the script is compiled.
      const size_t start = block.size();
      // Leaves at least one word free for SPRITE_END.
      if (start + 1 + nameWords >= kLimitWords) return Fail("the animations do not fit in 64 KB");
      block.resize(start + 1 + nameWords, 0);
      std::memcpy(&block[start + 1], name.data(), name.size());
      // A record's length is a 16-bit byte count, so one record stays below 64 KB too.
      ScriptCompiler compiler(m_data, m_loaders, &block, std::min(kLimitWords, start + 0x7FFF));
      uint32_t totalMs = 0;
      std::string why;
      if (!compiler.Compile(reinterpret_cast<const char*>(m_in.bytes + scriptAt), scriptLength, &totalMs,
                            &why))
        return Fail("animation " + name + ": " + why);
      // Known only now that the script is compiled; ForEachAnimation steps to the next record by
      // it. "run" with the 9 words of "s50p0-3" makes 1 + 2 + 9 = 12 words, so 24.
      block[start] = uint16_t((block.size() - start) * 2);
      // For a repeated name emplace keeps the first length, which matches the record FindAnimation
      // returns.
      m_data->animationLengths.emplace(name, totalMs);
    }
    block.shrink_to_fit();
    return true;
  }

  Reader m_in;
  std::string m_path;
  SpriteData* m_data;
  const SpriteLoaders& m_loaders;
};

}  // namespace

const SpriteLoaders& DefaultSpriteLoaders() {
  static const SpriteLoaders loaders{&LoadTexture, &LoadSound};
  return loaders;
}

// Collects the digits as one whole and divides at the end: "-1.25" is 125 / 100 with the sign
// applied. Without digits it gives 0 and may leave the cursor where it was, so a calling loop must
// make progress by itself.
float ParseSpriteNumber(const char** cursor, const char* end) {
  const char* p = *cursor;
  auto more = [&] { return (!end || p < end) && (IsDigit(*p) || *p == '.'); };
  float sign = 1.0f;
  if ((!end || p < end) && *p == '-') {
    sign = -1.0f;
    ++p;
  }
  float value = 0.0f, divisor = 1.0f;
  bool point = false;
  while (more()) {
    if (*p == '.') {
      // A second point ends the number.
      if (point) break;
      point = true;
    } else {
      value = value * 10.0f + float(*p - '0');
      if (point) divisor *= 10.0f;
    }
    ++p;
  }
  *cursor = p;
  return value * sign / divisor;
}

bool ParseSpriteImage(const uint8_t* bytes, size_t size, const char* path, SpriteData* data,
                      const SpriteLoaders& loaders) {
  if (!data) return false;
  // A null image then fails the header check like any file that is too short.
  if (!bytes) size = 0;
  return Parser(bytes, size, path, data, loaders).Run();
}

bool ParseSpriteFile(const char* path, SpriteData* data) {
  uint32_t size = 0;
  void* bytes = LoadFile(path, &size, 0, nullptr);
  if (!bytes) return false;
  // Set before parsing, because scripts create their sounds during it and the destructor needs the
  // device to release them, even after a failure.
  data->soundDevice = g_pDirectSound;
  const bool ok =
      ParseSpriteImage(static_cast<const uint8_t*>(bytes), size, path, data, DefaultSpriteLoaders());
  // Nothing in data points into the file's bytes; names, points and scripts were copied or
  // compiled.
  FreeFileData(bytes);
  return ok;
}

SpriteData* AcquireSpriteData(const char* path) {
  if (!path) return nullptr;
  for (SpriteData* d : g_SpriteDataList) {
    if (text::CompareNoCase(d->path, path) == 0) {
      ++d->refCount;
      return d;
    }
  }
  // Starts with one reference, which goes to the caller. The constructor has already listed it,
  // and the delete below takes it off again.
  SpriteData* d = new SpriteData();
  if (!ParseSpriteFile(path, d)) {
    delete d;
    return nullptr;
  }
  return d;
}
