#include "script/LuaChunk.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

extern "C" {
#include <lua.h>
}

namespace {

// The 12-byte header of a Lua 5.1 chunk.
constexpr size_t kHeaderSize = 12;
constexpr unsigned char kVersion = 0x51;
enum HeaderByte : size_t {
  kVersionAt = 4,
  kFormatAt = 5,
  kEndianAt = 6,
  kIntAt = 7,
  kSizeTAt = 8,
  kInstructionAt = 9,
  kNumberAt = 10,
  kIntegralAt = 11,
};
// Prototypes nest as deep as Lua's parser lets functions nest; far below what overflows our stack.
constexpr int kMaxNesting = 200;
// Lua 5.1's constant types in a chunk.
constexpr int kNil = 0, kBoolean = 1, kNumber = 3, kString = 4;

struct NativeHeader {
  unsigned char bytes[kHeaderSize];
  NativeHeader() {
    std::memcpy(bytes, LUA_SIGNATURE, 4);
    const uint16_t one = 1;
    unsigned char low;
    std::memcpy(&low, &one, 1);
    bytes[kVersionAt] = kVersion;
    bytes[kFormatAt] = 0;
    bytes[kEndianAt] = low;
    bytes[kIntAt] = sizeof(int);
    bytes[kSizeTAt] = sizeof(size_t);
    bytes[kInstructionAt] = 4;  // Lua 5.1's Instruction is a 32-bit integer
    bytes[kNumberAt] = sizeof(lua_Number);
    bytes[kIntegralAt] = static_cast<lua_Number>(0.5) == 0 ? 1 : 0;
  }
};

// Copies a chunk of `sizeT`-byte string lengths into `out` with native ones, or with a null
// `out` only walks it; every read is checked against the bytes that are left.
class ChunkRewriter {
 public:
  ChunkRewriter(const unsigned char* data, size_t size, size_t sizeT, std::string* out)
      : m_data(data), m_size(size), m_sizeT(sizeT), m_out(out) {}

  bool Run() {
    if (!Copy(kHeaderSize) || !Function(0)) return false;
    // Lua stops reading after the main function; whatever follows goes along unread.
    return Copy(m_size - m_pos);
  }
  const std::string& Error() const { return m_error; }

 private:
  bool Fail(const char* what) {
    if (m_error.empty()) {
      char text[160];
      std::snprintf(text, sizeof text, "damaged precompiled chunk: %s at byte %zu of %zu", what,
                    m_pos, m_size);
      m_error = text;
    }
    return false;
  }
  bool Copy(size_t n) {
    if (n > m_size - m_pos) return Fail("it ends early");
    if (m_out) m_out->append(reinterpret_cast<const char*>(m_data + m_pos), n);
    m_pos += n;
    return true;
  }
  bool Int(int* value) {
    if (sizeof(int) > m_size - m_pos) return Fail("it ends early");
    std::memcpy(value, m_data + m_pos, sizeof(int));
    return Copy(sizeof(int));
  }
  // A count followed by that many elements of `size` bytes each.
  bool Vector(size_t size) {
    int n = 0;
    if (!Int(&n)) return false;
    if (n < 0) return Fail("a negative count");
    if (static_cast<size_t>(n) > (m_size - m_pos) / size) return Fail("it ends early");
    return Copy(static_cast<size_t>(n) * size);
  }
  bool Count(int* n) {
    if (!Int(n)) return false;
    return *n >= 0 || Fail("a negative count");
  }
  bool String() {
    if (m_sizeT > m_size - m_pos) return Fail("it ends early");
    uint64_t length = 0;
    if (m_sizeT == 4) {
      uint32_t v;
      std::memcpy(&v, m_data + m_pos, 4);
      length = v;
    } else {
      std::memcpy(&length, m_data + m_pos, 8);
    }
    if (length > m_size - m_pos - m_sizeT) return Fail("a string runs past the end");
    m_pos += m_sizeT;
    const size_t native = static_cast<size_t>(length);
    if (m_out) m_out->append(reinterpret_cast<const char*>(&native), sizeof native);
    return Copy(native);
  }
  bool Function(int depth) {
    if (depth > kMaxNesting) return Fail("functions nest too deeply");
    // Source name, first and last line, upvalue and parameter counts, vararg flag, stack size.
    if (!String() || !Copy(2 * sizeof(int) + 4) || !Vector(4)) return false;
    int n = 0;
    if (!Count(&n)) return false;
    for (int i = 0; i < n; ++i) {
      if (m_pos >= m_size) return Fail("it ends early");
      const int type = m_data[m_pos];
      if (!Copy(1)) return false;
      switch (type) {
        case kNil: break;
        case kBoolean: if (!Copy(1)) return false; break;
        case kNumber: if (!Copy(sizeof(lua_Number))) return false; break;
        case kString: if (!String()) return false; break;
        default: --m_pos; return Fail("a constant of unknown type");
      }
    }
    if (!Count(&n)) return false;
    for (int i = 0; i < n; ++i)
      if (!Function(depth + 1)) return false;
    // Debug info: line of each instruction, local names with their ranges, upvalue names.
    if (!Vector(sizeof(int)) || !Count(&n)) return false;
    for (int i = 0; i < n; ++i)
      if (!String() || !Copy(2 * sizeof(int))) return false;
    if (!Count(&n)) return false;
    for (int i = 0; i < n; ++i)
      if (!String()) return false;
    return true;
  }

  const unsigned char* m_data;
  size_t m_size;
  size_t m_pos = 0;
  size_t m_sizeT;
  std::string* m_out;
  std::string m_error;
};

}  // namespace

ChunkForm PrepareChunk(const char* text, size_t size, std::string* native, std::string* why) {
  const auto* data = reinterpret_cast<const unsigned char*>(text);
  // Too short to say, not a chunk, or a version Lua names itself: Lua decides and reports.
  if (!data || size < kHeaderSize || std::memcmp(data, LUA_SIGNATURE, 4) != 0 ||
      data[kVersionAt] != kVersion || data[kFormatAt] != 0)
    return ChunkForm::kAsIs;
  static const NativeHeader here;
  if (std::memcmp(data, here.bytes, kHeaderSize) == 0) {
    // Lua's own loader trusts the lengths inside (a string length past the end is a huge
    // allocation first): a native chunk is walked too before Lua sees it.
    ChunkRewriter walker(data, size, sizeof(size_t), nullptr);
    if (walker.Run()) return ChunkForm::kAsIs;
    *why = walker.Error();
    return ChunkForm::kRefused;
  }

  const unsigned char sizeT = data[kSizeTAt];
  bool onlySizeT = sizeT == 4 || sizeT == 8;
  for (size_t i = kEndianAt; i < kHeaderSize; ++i)
    if (i != kSizeTAt && data[i] != here.bytes[i]) onlySizeT = false;
  if (!onlySizeT) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "precompiled chunk for another machine (%s-endian, int %u, size_t %u, "
                  "instruction %u, number %u%s)",
                  data[kEndianAt] ? "little" : "big", data[kIntAt], sizeT, data[kInstructionAt],
                  data[kNumberAt], data[kIntegralAt] ? " integral" : "");
    *why = text;
    return ChunkForm::kRefused;
  }
  native->clear();
  native->reserve(size + size / 2);
  ChunkRewriter rewriter(data, size, sizeT, native);
  if (!rewriter.Run()) {
    *why = rewriter.Error();
    native->clear();
    return ChunkForm::kRefused;
  }
  (*native)[kSizeTAt] = static_cast<char>(sizeof(size_t));
  return ChunkForm::kTranslated;
}
