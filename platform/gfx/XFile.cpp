#include "platform/gfx/XFile.h"

#include <strings.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <string_view>

namespace xfile {

const Guid kTidMesh = {0x3d82ab44, 0x62da, 0x11cf, {0xab, 0x39, 0x00, 0x20, 0xaf, 0x71, 0xe4, 0x33}};
const Guid kTidFrame = {0x3d82ab46, 0x62da, 0x11cf, {0xab, 0x39, 0x00, 0x20, 0xaf, 0x71, 0xe4, 0x33}};
const Guid kTidMaterial = {0x3d82ab4d, 0x62da, 0x11cf, {0xab, 0x39, 0x00, 0x20, 0xaf, 0x71, 0xe4, 0x33}};
const Guid kTidMeshMaterialList = {
    0xf6f23f42, 0x7686, 0x11cf, {0x8f, 0x52, 0x00, 0x40, 0x33, 0x35, 0x94, 0xa3}};

bool Guid::operator==(const Guid& o) const {
  return d1 == o.d1 && d2 == o.d2 && d3 == o.d3 && std::memcmp(d4, o.d4, 8) == 0;
}

static int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ParseGuid(const std::string& text, Guid* out) {
  // 8-4-4-4-12 hex digits.
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
    return false;
  uint8_t bytes[16];
  size_t b = 0;
  for (size_t i = 0; i < text.size() && b < 16;) {
    if (text[i] == '-') {
      ++i;
      continue;
    }
    int hi = HexValue(text[i]), lo = HexValue(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes[b++] = (uint8_t)(hi * 16 + lo);
    i += 2;
  }
  if (b != 16) return false;
  out->d1 = (uint32_t)bytes[0] << 24 | (uint32_t)bytes[1] << 16 | (uint32_t)bytes[2] << 8 | bytes[3];
  out->d2 = (uint16_t)(bytes[4] << 8 | bytes[5]);
  out->d3 = (uint16_t)(bytes[6] << 8 | bytes[7]);
  std::memcpy(out->d4, bytes + 8, 8);
  return true;
}

std::string GuidText(const Guid& g) {
  char s[40];
  std::snprintf(s, sizeof s, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", g.d1, g.d2, g.d3, g.d4[0],
                g.d4[1], g.d4[2], g.d4[3], g.d4[4], g.d4[5], g.d4[6], g.d4[7]);
  return s;
}

uint32_t DataReader::U32() {
  if (!ok_ || remaining() < 4) return ok_ = false, 0;
  uint32_t v;
  std::memcpy(&v, p_ + pos_, 4);
  pos_ += 4;
  return v;
}
uint16_t DataReader::U16() {
  if (!ok_ || remaining() < 2) return ok_ = false, 0;
  uint16_t v;
  std::memcpy(&v, p_ + pos_, 2);
  pos_ += 2;
  return v;
}
float DataReader::F32() {
  if (!ok_ || remaining() < 4) return ok_ = false, 0.0f;
  float v;
  std::memcpy(&v, p_ + pos_, 4);
  pos_ += 4;
  return v;
}
std::string DataReader::Str() {
  if (!ok_) return {};
  const void* end = std::memchr(p_ + pos_, 0, remaining());
  if (!end) return ok_ = false, std::string();
  std::string s(reinterpret_cast<const char*>(p_ + pos_), static_cast<const uint8_t*>(end) - (p_ + pos_));
  pos_ += s.size() + 1;
  return s;
}

namespace {

// ---- compressed files: MSZIP blocks, each "CK" and raw deflate data that may refer back to
// the block before it ----
bool Inflate(const uint8_t* data, size_t size, uint32_t total, std::vector<uint8_t>* out,
             std::string* error) {
  out->clear();
  out->reserve(total);
  size_t pos = 0;
  std::vector<uint8_t> block(32768 + 1024);
  const uint8_t* dict = nullptr;
  size_t dictSize = 0;
  while (out->size() < total) {
    if (size - pos < 4) {
      *error = "compressed data ends inside a block header";
      return false;
    }
    const uint32_t plainSize = data[pos] | data[pos + 1] << 8;
    const uint32_t packedSize = data[pos + 2] | data[pos + 3] << 8;
    pos += 4;
    if (packedSize < 2 || packedSize > size - pos || data[pos] != 'C' || data[pos + 1] != 'K') {
      *error = "bad compressed block at byte " + std::to_string(pos + 16);
      return false;
    }
    if (plainSize == 0 || plainSize > 32768 || plainSize > total - out->size()) {
      *error = "compressed block claims " + std::to_string(plainSize) + " bytes";
      return false;
    }
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) {
      *error = "cannot start the decompressor";
      return false;
    }
    if (dict && inflateSetDictionary(&z, dict, (uInt)dictSize) != Z_OK) {
      inflateEnd(&z);
      *error = "cannot chain compressed blocks";
      return false;
    }
    z.next_in = const_cast<Bytef*>(data + pos + 2);
    z.avail_in = packedSize - 2;
    z.next_out = block.data();
    z.avail_out = (uInt)block.size();
    int rc = inflate(&z, Z_FINISH);
    const size_t produced = block.size() - z.avail_out;
    inflateEnd(&z);
    if ((rc != Z_STREAM_END && rc != Z_BUF_ERROR && rc != Z_OK) || produced != plainSize) {
      *error = "compressed block does not unpack to its stated size";
      return false;
    }
    const size_t start = out->size();
    out->insert(out->end(), block.begin(), block.begin() + produced);
    dict = out->data() + start;
    dictSize = produced;
    pos += packedSize;
  }
  return true;
}

// ---- tokens ----
enum Tok : uint8_t {
  T_END,
  T_NAME,
  T_STRING,
  T_INT,
  T_FLOAT,
  T_GUID,
  T_OBRACE,
  T_CBRACE,
  T_OBRACKET,
  T_CBRACKET,
  T_SEP,  // ',' or ';'
  T_DOT,
  T_TEMPLATE,
  T_ARRAY,
  T_TYPE,  // primitive type keyword, `u` holds its Prim
};

enum Prim : uint8_t {
  P_WORD,
  P_DWORD,
  P_FLOAT,
  P_DOUBLE,
  P_CHAR,
  P_UCHAR,
  P_BYTE,
  P_STRING,
  P_SWORD,
  P_SDWORD
};

// A file may hold millions of tokens, so each is small: names and strings point into the
// bytes being parsed (which outlive the tokens), a GUID is read again from them when used.
struct Token {
  Tok kind = T_END;
  uint32_t u = 0;     // a number's 32 bits, a type's Prim; a GUID: 1 when written as text
  uint32_t line = 0;  // text: line number; binary: byte offset
  uint32_t n = 0;     // a name's or string's length
  union {
    double f = 0;   // a number
    const char* p;  // a name's or string's characters, a GUID's text or bytes
  };
};
static_assert(sizeof(Token) <= 24);

std::string_view View(const Token& t) { return std::string_view(t.p, t.n); }
std::string Str(const Token& t) { return std::string(t.p, t.n); }
Guid GuidOf(const Token& t) {
  Guid g;
  if (t.u) {
    ParseGuid(std::string(t.p, 36), &g);
  } else {
    std::memcpy(&g.d1, t.p, 4);
    std::memcpy(&g.d2, t.p + 4, 2);
    std::memcpy(&g.d3, t.p + 6, 2);
    std::memcpy(g.d4, t.p + 8, 8);
  }
  return g;
}

// Every data object and reference opens with a brace: a file with more than this many is
// refused while it is read, before its objects take memory (a few kilobytes packed may
// unpack to millions of them). Real models hold a few thousand.
constexpr size_t kMaxBraces = 1 << 17;
std::string TooManyBraces() {
  return "more than " + std::to_string(kMaxBraces) + " braces (data objects and references)";
}
// Each member of a template the file declares costs far more than its few characters: the
// tokens of all its templates together are bounded (the standard set takes a few hundred).
constexpr size_t kMaxTemplateTokens = 1 << 16;

bool PrimFromName(std::string_view n, Prim* p) {
  static const struct {
    const char* name;
    Prim prim;
  } kTable[] = {{"WORD", P_WORD},      {"DWORD", P_DWORD},  {"FLOAT", P_FLOAT},    {"DOUBLE", P_DOUBLE},
                {"CHAR", P_CHAR},      {"UCHAR", P_UCHAR},  {"BYTE", P_BYTE},      {"STRING", P_STRING},
                {"CSTRING", P_STRING}, {"LPSTR", P_STRING}, {"UNICODE", P_STRING}, {"SWORD", P_SWORD},
                {"SDWORD", P_SDWORD}};
  for (const auto& e : kTable)
    if (n.size() == std::strlen(e.name) && strncasecmp(n.data(), e.name, n.size()) == 0)
      return *p = e.prim, true;
  return false;
}

// A whole number in the range of a 32-bit integer (signed or not), as its 32 bits.
bool IntegralValue(double f, uint32_t* u) {
  *u = 0;
  if (!std::isfinite(f) || f != std::floor(f) || f < -2147483648.0 || f > 4294967295.0) return false;
  *u = f < 0 ? (uint32_t)(int32_t)f : (uint32_t)f;
  return true;
}

// "nan", "inf" and "infinity" (any case) as float tokens.
bool NonFinite(std::string_view word, bool negative, Token* t) {
  auto is = [&](const char* w) {
    return word.size() == std::strlen(w) && strncasecmp(word.data(), w, word.size()) == 0;
  };
  double v;
  if (is("nan")) v = std::numeric_limits<double>::quiet_NaN();
  else if (is("inf") || is("infinity")) v = std::numeric_limits<double>::infinity();
  else return false;
  t->kind = T_FLOAT;
  t->f = negative ? -v : v;
  t->u = 0;
  t->n = 0;
  return true;
}

// Reads a file's tokens one at a time, as the parser takes them: a file may hold tens of
// millions of numbers, and only what they stand for is kept, never every token at once.
class Lexer {
 public:
  Lexer(const char* text, size_t n, std::string* error) : text_(text), n_(n), error_(error) {}
  Lexer(const uint8_t* bytes, size_t n, uint32_t floatBits, std::string* error)
      : bytes_(bytes), n_(n), floatBits_(floatBits), error_(error) {}

  // The next token; false, with a T_END token, at the end of the bytes or on a fault (failed()).
  bool Next(Token* out) {
    if (!failed_ && (bytes_ ? NextBinary(out) : NextText(out))) return true;
    *out = Token{};
    return false;
  }
  bool failed() const { return failed_; }
  // At most this many tokens are left: every token takes at least one byte.
  size_t MostLeft() const { return listLeft_ + (n_ - i_); }

 private:
  bool NextText(Token* out);
  bool NextBinary(Token* out);
  bool Fail(const std::string& what) {
    *error_ = what;
    failed_ = true;
    return false;
  }

  const char* text_ = nullptr;
  const uint8_t* bytes_ = nullptr;
  size_t n_;
  uint32_t floatBits_ = 32;
  std::string* error_;
  size_t i_ = 0, line_ = 1, braces_ = 0;
  uint32_t listLeft_ = 0;  // values of a binary list not yet handed out
  bool listInts_ = false;
  bool failed_ = false;
};

bool Lexer::NextText(Token* out) {
  const char* const s = text_;
  const size_t n = n_;
  size_t& i = i_;
  size_t& line = line_;
  auto fail = [&](const std::string& what) { return Fail(what + " at line " + std::to_string(line)); };
  while (i < n) {
    const char c = s[i];
    if (c == '\n') {
      ++line, ++i;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v' || c == 0x1a) {
      ++i;
      continue;
    }
    if (c == '#' || (c == '/' && i + 1 < n && s[i + 1] == '/')) {
      while (i < n && s[i] != '\n') ++i;
      continue;
    }
    Token t;
    t.line = (uint32_t)std::min<size_t>(line, 0xFFFFFFFFu);
    if (c == '{' && ++braces_ > kMaxBraces) return fail(TooManyBraces());
    if (c == '{' || c == '}' || c == '[' || c == ']' || c == ',' || c == ';' || c == '.') {
      t.kind = c == '{'   ? T_OBRACE
               : c == '}' ? T_CBRACE
               : c == '[' ? T_OBRACKET
               : c == ']' ? T_CBRACKET
               : c == '.' ? T_DOT
                          : T_SEP;
      if (c == '.' && i + 1 < n && std::isdigit((unsigned char)s[i + 1])) goto number;
      ++i;
      *out = t;
      return true;
    }
    if (c == '<') {
      size_t e = i + 1;
      while (e < n && s[e] != '>' && s[e] != '\n') ++e;
      if (e >= n || s[e] != '>') return fail("unterminated GUID");
      std::string text(s + i + 1, e - i - 1);
      while (!text.empty() && std::isspace((unsigned char)text.back())) text.pop_back();
      while (!text.empty() && std::isspace((unsigned char)text.front())) text.erase(text.begin());
      Guid g;
      if (!ParseGuid(text, &g)) return fail("malformed GUID");
      t.kind = T_GUID;
      t.u = 1;
      size_t from = i + 1;  // where the text begins, past the spaces trimmed
      while (std::isspace((unsigned char)s[from])) ++from;
      t.p = s + from;
      i = e + 1;
      *out = t;
      return true;
    }
    if (c == '"') {
      size_t e = i + 1;
      while (e < n && s[e] != '"') {
        if (s[e] == '\n') ++line;
        ++e;
      }
      if (e >= n) return fail("unterminated string");
      t.kind = T_STRING;
      t.p = s + i + 1;
      t.n = (uint32_t)(e - i - 1);
      i = e + 1;
      *out = t;
      return true;
    }
    if ((c == '-' || c == '+') && i + 1 < n && std::isalpha((unsigned char)s[i + 1])) {
      // "-inf", "-nan" as C libraries print them.
      size_t e = i + 1;
      while (e < n && std::isalpha((unsigned char)s[e])) ++e;
      if (!NonFinite(std::string_view(s + i + 1, e - i - 1), c == '-', &t)) return fail("malformed number");
      i = e;
      *out = t;
      return true;
    }
    if (std::isdigit((unsigned char)c) || c == '-' || c == '+') {
    number:
      size_t e = i;
      if (s[e] == '-' || s[e] == '+') ++e;
      bool isFloat = false;
      while (e < n && (std::isdigit((unsigned char)s[e]) || s[e] == '.' || s[e] == 'e' || s[e] == 'E' ||
                       ((s[e] == '-' || s[e] == '+') && (s[e - 1] == 'e' || s[e - 1] == 'E')))) {
        if (!std::isdigit((unsigned char)s[e])) isFloat = true;
        ++e;
      }
      std::string text(s + i, e - i);
      char* end = nullptr;
      if (isFloat || text[0] == '-' || text[0] == '+') {
        t.f = std::strtod(text.c_str(), &end);
        t.kind = isFloat ? T_FLOAT : T_INT;
        IntegralValue(t.f, &t.u);
      } else {
        unsigned long long v = std::strtoull(text.c_str(), &end, 10);
        t.kind = T_INT;
        t.u = (uint32_t)v;
        t.f = (double)v;
      }
      if (!end || *end != 0) return fail("malformed number '" + text + "'");
      i = e;
      *out = t;
      return true;
    }
    if (std::isalpha((unsigned char)c) || c == '_' || (unsigned char)c >= 0x80) {
      size_t e = i;
      while (e < n && (std::isalnum((unsigned char)s[e]) || s[e] == '_' || s[e] == '-' || s[e] == '.' ||
                       (unsigned char)s[e] >= 0x80))
        ++e;
      if (e - i > 0xFFFFFFFFu) return fail("name too long");
      const std::string_view word(s + i, e - i);
      Prim p;
      if (NonFinite(word, false, &t)) {
      } else if (word == "template") t.kind = T_TEMPLATE;
      else if (word == "array") t.kind = T_ARRAY;
      else if (PrimFromName(word, &p)) t.kind = T_TYPE, t.u = p;
      else t.kind = T_NAME, t.p = s + i, t.n = (uint32_t)(e - i);
      i = e;
      *out = t;
      return true;
    }
    return fail(std::string("unexpected character '") + c + "'");
  }
  return false;
}

bool Lexer::NextBinary(Token* out) {
  const uint8_t* const s = bytes_;
  const size_t n = n_;
  size_t& i = i_;
  auto need = [&](size_t k) { return n - i >= k; };
  auto u16 = [&]() {
    uint16_t v = (uint16_t)(s[i] | s[i + 1] << 8);
    i += 2;
    return v;
  };
  auto u32 = [&]() {
    uint32_t v;
    std::memcpy(&v, s + i, 4);
    i += 4;
    return v;
  };
  auto fail = [&](const std::string& what) { return Fail(what + " at byte " + std::to_string(i + 16)); };
  if (listLeft_ > 0) {  // the next value of a list
    --listLeft_;
    Token& v = *out;
    v = Token{};
    v.line = (uint32_t)(i + 16);
    if (listInts_) {
      v.kind = T_INT;
      v.u = u32();
      v.f = v.u;
    } else if (floatBits_ == 64) {
      double d;
      std::memcpy(&d, s + i, 8);
      i += 8;
      v.kind = T_FLOAT, v.f = d;
    } else {
      float f;
      std::memcpy(&f, s + i, 4);
      i += 4;
      v.kind = T_FLOAT, v.f = f;
    }
    return true;
  }
  while (i < n) {
    if (!need(2)) return fail("truncated token");
    const size_t at = i;
    const uint16_t code = u16();
    Token t;
    t.line = (uint32_t)(at + 16);
    switch (code) {
      case 1:    // name
      case 2: {  // string
        if (!need(4)) return fail("truncated name");
        uint32_t len = u32();
        if (len > n - i) return fail("name or string runs past the end");
        t.kind = code == 1 ? T_NAME : T_STRING;
        t.p = reinterpret_cast<const char*>(s + i);
        t.n = len;
        i += len;
        if (code == 2) {
          if (!need(2)) return fail("string without terminator");
          uint16_t term = u16();
          if (term != 19 && term != 20) return fail("string without terminator");
        }
        *out = t;
        return true;
      }
      case 3:
        if (!need(4)) return fail("truncated integer");
        t.kind = T_INT;
        t.u = u32();
        t.f = t.u;
        *out = t;
        return true;
      case 5:
        if (!need(16)) return fail("truncated GUID");
        t.kind = T_GUID;
        t.p = reinterpret_cast<const char*>(s + i);
        i += 16;
        *out = t;
        return true;
      case 6:
      case 7: {
        if (!need(4)) return fail("truncated list");
        const uint32_t count = u32();
        const size_t each = code == 6 ? 4 : floatBits_ / 8;
        if (count > (n - i) / each) return fail("list runs past the end");
        // The values are handed out one at a time, as the parser takes them.
        listLeft_ = count;
        listInts_ = code == 6;
        if (count > 0) return NextBinary(out);
        break;
      }
      case 10:
        if (++braces_ > kMaxBraces) return fail(TooManyBraces());
        t.kind = T_OBRACE;
        *out = t;
        return true;
      case 11:
        t.kind = T_CBRACE;
        *out = t;
        return true;
      case 14:
        t.kind = T_OBRACKET;
        *out = t;
        return true;
      case 15:
        t.kind = T_CBRACKET;
        *out = t;
        return true;
      case 18:
        t.kind = T_DOT;
        *out = t;
        return true;
      case 12:
      case 13:
      case 16:
      case 17:
      case 19:
      case 20:
        t.kind = T_SEP;
        *out = t;
        return true;
      case 31:
        t.kind = T_TEMPLATE;
        *out = t;
        return true;
      case 52:
        t.kind = T_ARRAY;
        *out = t;
        return true;
      case 40:
      case 41:
      case 42:
      case 43:
      case 44:
      case 45:
      case 46:
      case 47:
      case 49:
      case 50:
      case 51: {
        static const Prim kPrims[] = {P_WORD,  P_DWORD,  P_FLOAT,  P_DOUBLE, P_CHAR,   P_UCHAR,
                                      P_SWORD, P_SDWORD, P_STRING, P_STRING, P_STRING, P_STRING};
        t.kind = T_TYPE;
        t.u = kPrims[code - 40];
        *out = t;
        return true;
      }
      case 48:  // VOID: no data of its own
        break;
      default: return fail("unknown binary token " + std::to_string(code));
    }
  }
  return false;
}

// ---- templates ----
struct Member {
  bool isPrim = true;
  Prim prim = P_DWORD;
  std::string typeName;  // nested template
  std::string name;
  std::vector<std::string> dims;  // array dimensions: a number or an earlier member's name
  bool isArray = false;
};
struct Template {
  std::string name;
  Guid guid;
  std::vector<Member> members;
};

// The standard templates, for files that use them without declaring them.
const char kStandardTemplates[] = R"(
template Header { <3d82ab43-62da-11cf-ab39-0020af71e433> WORD major; WORD minor; DWORD flags; }
template Vector { <3d82ab5e-62da-11cf-ab39-0020af71e433> FLOAT x; FLOAT y; FLOAT z; }
template Coords2d { <f6f23f44-7686-11cf-8f52-0040333594a3> FLOAT u; FLOAT v; }
template Matrix4x4 { <f6f23f45-7686-11cf-8f52-0040333594a3> array FLOAT matrix[16]; }
template ColorRGBA { <35ff44e0-6c7c-11cf-8f52-0040333594a3> FLOAT red; FLOAT green; FLOAT blue; FLOAT alpha; }
template ColorRGB { <d3e16e81-7835-11cf-8f52-0040333594a3> FLOAT red; FLOAT green; FLOAT blue; }
template IndexedColor { <1630b820-7842-11cf-8f52-0040333594a3> DWORD index; ColorRGBA indexColor; }
template Boolean { <4885ae61-78e8-11cf-8f52-0040333594a3> WORD truefalse; }
template Boolean2d { <4885ae63-78e8-11cf-8f52-0040333594a3> Boolean u; Boolean v; }
template MaterialWrap { <4885ae60-78e8-11cf-8f52-0040333594a3> Boolean u; Boolean v; }
template TextureFilename { <a42790e1-7810-11cf-8f52-0040333594a3> STRING filename; }
template Material { <3d82ab4d-62da-11cf-ab39-0020af71e433> ColorRGBA faceColor; FLOAT power;
  ColorRGB specularColor; ColorRGB emissiveColor; [...] }
template MeshFace { <3d82ab5f-62da-11cf-ab39-0020af71e433> DWORD nFaceVertexIndices;
  array DWORD faceVertexIndices[nFaceVertexIndices]; }
template MeshFaceWraps { <4885ae62-78e8-11cf-8f52-0040333594a3> DWORD nFaceWrapValues;
  array Boolean2d faceWrapValues[nFaceWrapValues]; }
template MeshTextureCoords { <f6f23f40-7686-11cf-8f52-0040333594a3> DWORD nTextureCoords;
  array Coords2d textureCoords[nTextureCoords]; }
template MeshMaterialList { <f6f23f42-7686-11cf-8f52-0040333594a3> DWORD nMaterials; DWORD nFaceIndexes;
  array DWORD faceIndexes[nFaceIndexes]; [Material] }
template MeshNormals { <f6f23f43-7686-11cf-8f52-0040333594a3> DWORD nNormals; array Vector normals[nNormals];
  DWORD nFaceNormals; array MeshFace faceNormals[nFaceNormals]; }
template MeshVertexColors { <1630b821-7842-11cf-8f52-0040333594a3> DWORD nVertexColors;
  array IndexedColor vertexColors[nVertexColors]; }
template Mesh { <3d82ab44-62da-11cf-ab39-0020af71e433> DWORD nVertices; array Vector vertices[nVertices];
  DWORD nFaces; array MeshFace faces[nFaces]; [...] }
template FrameTransformMatrix { <f6f23f41-7686-11cf-8f52-0040333594a3> Matrix4x4 frameMatrix; }
template Frame { <3d82ab46-62da-11cf-ab39-0020af71e433> [...] }
template FloatKeys { <10dd46a9-775b-11cf-8f52-0040333594a3> DWORD nValues; array FLOAT values[nValues]; }
template TimedFloatKeys { <f406b180-7b3b-11cf-8f52-0040333594a3> DWORD time; FloatKeys tfkeys; }
template AnimationKey { <10dd46a8-775b-11cf-8f52-0040333594a3> DWORD keyType; DWORD nKeys;
  array TimedFloatKeys keys[nKeys]; }
template AnimationOptions { <e2bf56c0-840f-11cf-8f52-0040333594a3> DWORD openclosed; DWORD positionquality; }
template Animation { <3d82ab4f-62da-11cf-ab39-0020af71e433> [...] }
template AnimationSet { <3d82ab50-62da-11cf-ab39-0020af71e433> [Animation] }
template AnimTicksPerSecond { <9e415a43-7ba6-4a73-8743-b73d47e88476> DWORD AnimTicksPerSecond; }
template XSkinMeshHeader { <3cf169ce-ff7c-44ab-93c0-f78f62d172e2> WORD nMaxSkinWeightsPerVertex;
  WORD nMaxSkinWeightsPerFace; WORD nBones; }
template VertexDuplicationIndices { <b8d65549-d7c9-4995-89cf-53a9a8b031e3> DWORD nIndices;
  DWORD nOriginalVertices; array DWORD indices[nIndices]; }
template SkinWeights { <6f0d123b-bad2-4167-a0d0-80224f25fabb> STRING transformNodeName; DWORD nWeights;
  array DWORD vertexIndices[nWeights]; array FLOAT weights[nWeights]; Matrix4x4 matrixOffset; }
template VertexElement { <f752461c-1e23-48f6-b9f8-8350850f336f> DWORD Type; DWORD Method; DWORD Usage;
  DWORD UsageIndex; }
template DeclData { <bf22e553-292c-4781-9fea-62bd554bdd93> DWORD nElements;
  array VertexElement Elements[nElements]; DWORD nDWords; array DWORD data[nDWords]; }
template FVFData { <b6e70a0e-8ef9-4e83-94ad-ecc8b0c04897> DWORD dwFVF; DWORD nDWords; array DWORD data[nDWords]; }
template EffectInstance { <e331f7e4-0559-4cc2-8e99-1cec1657928f> STRING EffectFilename; [...] }
)";

std::mutex g_registeredLock;
std::vector<std::string> g_registered;

constexpr int kMaxDepth = 64;

class Parser {
 public:
  Parser(Lexer lexer, std::map<std::string, Template, std::less<>>* templates, std::string* error)
      : lex_(std::move(lexer)), templates_(templates), error_(error) {
    lex_.Next(&cur_);
  }

  // When set, the parse also writes the file's data objects as binary tokens (32-bit floats),
  // each value in the type its template gives it.
  std::string* binary = nullptr;

  void FlushLists() {
    if (!binary) return;
    auto word = [&](uint16_t w) { binary->append(reinterpret_cast<const char*>(&w), 2); };
    auto dword = [&](uint32_t d) { binary->append(reinterpret_cast<const char*>(&d), 4); };
    if (!ints_.empty()) {
      word(6);
      dword((uint32_t)ints_.size());
      binary->append(reinterpret_cast<const char*>(ints_.data()), ints_.size() * 4);
      ints_.clear();
    }
    if (!floats_.empty()) {
      word(7);
      dword((uint32_t)floats_.size());
      binary->append(reinterpret_cast<const char*>(floats_.data()), floats_.size() * 4);
      floats_.clear();
    }
  }

  bool ParseAll(std::vector<std::unique_ptr<Object>>* objects) {
    while (!AtEnd()) {
      if (Peek().kind == T_TEMPLATE) {
        if (!ParseTemplate()) return false;
        continue;
      }
      if (Peek().kind == T_SEP) {  // stray separators between top-level objects
        Take();
        continue;
      }
      auto o = ParseObject(0);
      if (!o) return false;
      objects->push_back(std::move(o));
    }
    return !lex_.failed();
  }

  bool Fail(const std::string& what) {
    if (error_->empty()) {
      *error_ = what;
      if (!AtEnd()) *error_ += " (token at " + std::to_string(cur_.line) + ")";
    }
    return false;
  }

 private:
  // Template names match without regard to case (exporters write "TextureFileName").
  static std::string Key(std::string s) {
    for (char& c : s) c = (char)std::tolower((unsigned char)c);
    return s;
  }
  bool AtEnd() const { return cur_.kind == T_END; }
  // The current token, moving on to the next.
  Token Take() {
    const Token t = cur_;
    if (t.kind == T_END) return t;
    if (recording_) recorded_.push_back(t);
    ++taken_;
    lex_.Next(&cur_);
    return t;
  }
  void EmitWord(uint16_t w) {
    if (!binary) return;
    FlushLists();
    binary->append(reinterpret_cast<const char*>(&w), 2);
  }
  void EmitText(uint16_t token, const std::string& text) {
    if (!binary) return;
    EmitWord(token);
    const uint32_t n = (uint32_t)text.size();
    binary->append(reinterpret_cast<const char*>(&n), 4);
    binary->append(text);
    if (token == 2) EmitWord(20);  // a string ends with its separator
  }
  void EmitInt(uint32_t v) {
    if (!binary) return;
    if (!floats_.empty()) FlushLists();
    ints_.push_back(v);
  }
  void EmitFloat(float v) {
    if (!binary) return;
    if (!ints_.empty()) FlushLists();
    floats_.push_back(v);
  }
  // A token of a template declaration as the binary form spells it, so that a template the
  // text declares travels with the data that uses it.
  void EmitTemplateToken(const Token& t) {
    if (!binary) return;
    auto raw = [&](const void* v, size_t k) { binary->append(static_cast<const char*>(v), k); };
    switch (t.kind) {
      case T_NAME: return EmitText(1, Str(t));
      case T_STRING: return EmitText(2, Str(t));
      case T_INT: return EmitWord(3), raw(&t.u, 4);
      case T_FLOAT: {
        const uint32_t one = 1;
        const float f = (float)t.f;
        return EmitWord(7), raw(&one, 4), raw(&f, 4);
      }
      case T_GUID: {
        const Guid g = GuidOf(t);
        EmitWord(5);
        raw(&g.d1, 4);
        raw(&g.d2, 2);
        raw(&g.d3, 2);
        return raw(g.d4, 8);
      }
      case T_TYPE: {
        static const uint16_t kCodes[] = {40, 41, 42, 43, 44, 45, 45, 49, 46, 47};  // by Prim
        return EmitWord(kCodes[t.u]);
      }
      case T_OBRACE: return EmitWord(10);
      case T_CBRACE: return EmitWord(11);
      case T_OBRACKET: return EmitWord(14);
      case T_CBRACKET: return EmitWord(15);
      case T_SEP: return EmitWord(20);
      case T_DOT: return EmitWord(18);
      case T_TEMPLATE: return EmitWord(31);
      case T_ARRAY: return EmitWord(52);
      case T_END: return;
    }
  }
  const Token& Peek() const { return cur_; }
  void SkipSeps() {
    while (cur_.kind == T_SEP) Take();
  }
  bool Expect(Tok k, const char* what) {
    if (Peek().kind != k) return Fail(std::string("expected ") + what);
    Take();
    return true;
  }

  bool ParseTemplate() {
    // A template the text declares travels with the data that uses it: its tokens are kept
    // while it is read, to be written again.
    recording_ = binary != nullptr;
    recorded_.clear();
    const size_t start = taken_;
    const auto tooLong = [&] {
      if (templateTokens_ + (taken_ - start) <= kMaxTemplateTokens) return false;
      Fail("templates of more than " + std::to_string(kMaxTemplateTokens) + " tokens");
      return true;
    };
    Take();
    if (Peek().kind != T_NAME) return Fail("template without a name");
    Template tpl;
    tpl.name = Str(Take());
    if (!Expect(T_OBRACE, "'{' after template name")) return false;
    if (Peek().kind == T_GUID) tpl.guid = GuidOf(Take());
    while (!AtEnd() && Peek().kind != T_CBRACE) {
      if (tooLong()) return false;
      if (Peek().kind == T_SEP) {
        Take();
        continue;
      }
      if (Peek().kind == T_OBRACKET) {  // open or restricted: children are accepted either way
        while (!AtEnd() && Peek().kind != T_CBRACKET) {
          if (tooLong()) return false;
          Take();
        }
        if (!Expect(T_CBRACKET, "']'")) return false;
        continue;
      }
      Member m;
      if (Peek().kind == T_ARRAY) {
        m.isArray = true;
        Take();
      }
      if (Peek().kind == T_TYPE) {
        m.prim = (Prim)Take().u;
      } else if (Peek().kind == T_NAME) {
        m.isPrim = false;
        m.typeName = Str(Take());
        if (templates_->find(Key(m.typeName)) == templates_->end())
          return Fail("template " + tpl.name + " uses unknown type " + m.typeName);
      } else {
        return Fail("bad member in template " + tpl.name);
      }
      if (Peek().kind == T_NAME) m.name = Str(Take());
      while (m.isArray && Peek().kind == T_OBRACKET) {
        if (tooLong()) return false;
        Take();
        if (Peek().kind == T_INT) m.dims.push_back(std::to_string(Take().u));
        else if (Peek().kind == T_NAME) m.dims.push_back(Str(Take()));
        else return Fail("bad array size in template " + tpl.name);
        if (!Expect(T_CBRACKET, "']'")) return false;
      }
      if (m.isArray && m.dims.empty()) return Fail("array without size in template " + tpl.name);
      tpl.members.push_back(std::move(m));
    }
    if (!Expect(T_CBRACE, "'}' closing the template")) return false;
    templateTokens_ += taken_ - start;
    recording_ = false;
    for (const Token& t : recorded_) EmitTemplateToken(t);
    recorded_.clear();
    const std::string key = Key(tpl.name);
    (*templates_)[key] = std::move(tpl);
    return true;
  }

  // Reads one value of a primitive member into `out`; integers also go to *value.
  bool ReadPrim(Prim p, std::vector<uint8_t>* out, uint32_t* value) {
    SkipSeps();
    const Token t = Peek();
    if (p == P_STRING) {
      if (t.kind != T_STRING && t.kind != T_NAME) return Fail("expected a string");
      const std::string_view text = View(t);
      out->insert(out->end(), text.begin(), text.end());
      out->push_back(0);
      if (binary) EmitText(2, Str(t));
      Take();
      return true;
    }
    if (t.kind != T_INT && t.kind != T_FLOAT) return Fail("expected a number");
    Take();
    auto put = [&](const void* v, size_t k) {
      const uint8_t* b = static_cast<const uint8_t*>(v);
      out->insert(out->end(), b, b + k);
    };
    switch (p) {
      case P_FLOAT: {
        float f = (float)t.f;
        put(&f, 4);
        EmitFloat(f);
        return true;
      }
      case P_DOUBLE: {
        double d = t.f;
        put(&d, 8);
        EmitFloat((float)d);
        return true;
      }
      default: break;
    }
    uint32_t u = t.u;
    if (t.kind == T_FLOAT && !IntegralValue(t.f, &u)) return Fail("expected an integer");
    if (value) *value = u;
    EmitInt(u);
    if (p == P_WORD || p == P_SWORD) {
      uint16_t w = (uint16_t)u;
      put(&w, 2);
    } else if (p == P_DWORD || p == P_SDWORD) {
      put(&u, 4);
    } else {
      uint8_t b = (uint8_t)u;
      put(&b, 1);
    }
    return true;
  }

  // Members of one template instance, recursively for nested templates.
  bool ReadMembers(const Template& tpl, std::vector<uint8_t>* out, int depth) {
    if (depth > kMaxDepth) return Fail("templates nest too deeply");
    // Integer members read so far, for the array sizes that name them (most templates have
    // none or one: a vector is cheaper than a map here, where every element passes).
    std::vector<std::pair<const std::string*, uint32_t>> values;
    for (const Member& m : tpl.members) {
      uint64_t count = 1;
      if (m.isArray) {
        for (const std::string& d : m.dims) {
          uint64_t k;
          if (std::isdigit((unsigned char)d[0])) {
            k = std::strtoull(d.c_str(), nullptr, 10);
          } else {
            auto it =
                std::find_if(values.rbegin(), values.rend(), [&](const auto& v) { return *v.first == d; });
            if (it == values.rend())
              return Fail("array size " + d + " is not an earlier member of " + tpl.name);
            k = it->second;
          }
          count *= k;
          // Every element takes at least one token: a count beyond what is left is a lie.
          if (count > lex_.MostLeft() + (AtEnd() ? 0 : 1))
            return Fail("array " + m.name + " of " + tpl.name + " claims " + std::to_string(count) +
                        " elements, more than the file holds");
        }
      }
      const Template* nested = nullptr;
      if (!m.isPrim) {
        auto it = templates_->find(Key(m.typeName));
        if (it == templates_->end()) return Fail("unknown type " + m.typeName);
        nested = &it->second;
        if (nested->members.empty() && count > 0) return Fail("member type " + m.typeName + " holds no data");
      }
      for (uint64_t k = 0; k < count; ++k) {
        if (nested) {
          const size_t before = taken_;
          if (!ReadMembers(*nested, out, depth + 1)) return false;
          // An element that takes no value (all its arrays empty) adds nothing: the rest
          // would add nothing either, however many the count claims.
          if (taken_ == before) break;
        } else {
          uint32_t v = 0;
          if (!ReadPrim(m.prim, out, m.isArray ? nullptr : &v)) return false;
          const bool integer = m.prim != P_FLOAT && m.prim != P_DOUBLE && m.prim != P_STRING;
          if (!m.isArray && integer) values.emplace_back(&m.name, v);
        }
      }
    }
    return true;
  }

  std::unique_ptr<Object> ParseObject(int depth) {
    if (depth > kMaxDepth) return Fail("data objects nest too deeply"), nullptr;
    if (Peek().kind != T_NAME) return Fail("expected a data object"), nullptr;
    auto o = std::make_unique<Object>();
    o->type = Str(Take());
    if (Peek().kind == T_NAME) o->name = Str(Take());
    if (!Expect(T_OBRACE, "'{' opening a data object")) return nullptr;
    EmitText(1, o->type);
    if (!o->name.empty()) EmitText(1, o->name);
    EmitWord(10);
    if (Peek().kind == T_GUID) Take();  // an instance's own GUID
    auto it = templates_->find(Key(o->type));
    if (it == templates_->end()) return Fail("data object of unknown template " + o->type), nullptr;
    o->guid = it->second.guid;
    if (!ReadMembers(it->second, &o->data, 0)) return nullptr;
    for (;;) {
      SkipSeps();
      const Token& t = Peek();
      if (t.kind == T_CBRACE) {
        EmitWord(11);
        Take();
        return o;
      }
      if (t.kind == T_OBRACE) {  // reference: { name } or { name <guid> } or { <guid> }
        Take();
        auto r = std::make_unique<Object>();
        r->isReference = true;
        if (Peek().kind == T_NAME) r->name = Str(Take());
        if (Peek().kind == T_GUID) Take();
        if (!Expect(T_CBRACE, "'}' closing a reference")) return nullptr;
        EmitWord(10);
        EmitText(1, r->name);
        EmitWord(11);
        o->children.push_back(std::move(r));
        continue;
      }
      if (t.kind == T_NAME) {
        auto child = ParseObject(depth + 1);
        if (!child) return nullptr;
        o->children.push_back(std::move(child));
        continue;
      }
      if (t.kind == T_END) return Fail("file ends inside " + o->type), nullptr;
      return Fail("unexpected value in " + o->type + (o->name.empty() ? "" : " " + o->name)), nullptr;
    }
  }

 public:
  // Every reference must name an object of the file: the first of that name a walk from the
  // last object backwards meets, except where the object holding the reference takes some kinds
  // of object by reference (an animation the frame it moves, a material list its materials, a
  // frame the frames and meshes it places): there those kinds win over others of the same name,
  // so that `{ Body }` in an animation names the frame Body even beside an animation set Body.
  // A reference that bears the name of an object holding it cannot stand for that object, nor
  // for anything inside it (which that object already holds): it names an object of that name
  // outside, as `Mesh Box {...} Frame Box { {Box} }` places the mesh Box in its frame, or,
  // with nothing else to name (it would make the tree hold itself), it is left out as if it
  // had not been written. A mesh that merely shares its frame's name is never taken for it.
  bool ResolveReferences(const std::vector<std::unique_ptr<Object>>& objects) {
    static const struct {
      const char* holder;
      const char* wanted[2];
    } kTaken[] = {{"animation", {"frame"}}, {"meshmateriallist", {"material"}}, {"frame", {"frame", "mesh"}}};
    constexpr size_t kKinds = sizeof kTaken / sizeof kTaken[0];
    constexpr uint32_t kNone = 0xFFFFFFFFu;
    // The walk in order: each object with its holder and the end of what it holds (everything
    // an object holds follows it in the walk, up to `end`).
    struct Step {
      Object* object;
      uint32_t holder, end;
    };
    std::vector<Step> walk;
    std::vector<std::pair<Object*, uint32_t>> stack;
    for (const auto& o : objects) stack.push_back({o.get(), kNone});
    while (!stack.empty()) {
      const auto [o, holder] = stack.back();
      stack.pop_back();
      if (walk.size() >= kNone) return Fail("too many data objects");
      const uint32_t index = (uint32_t)walk.size();
      walk.push_back({o, holder, index + 1});
      for (const auto& c : o->children) stack.push_back({c.get(), index});
    }
    for (size_t i = walk.size(); i-- > 0;)
      if (walk[i].holder != kNone) walk[walk[i].holder].end = std::max(walk[walk[i].holder].end, walk[i].end);
    // By name, the objects of that name in walk order.
    using Named = std::map<std::string_view, std::vector<uint32_t>>;
    Named named, namedOfKind[kKinds];
    for (uint32_t i = 0; i < walk.size(); ++i) {
      const Object* o = walk[i].object;
      if (o->isReference || o->name.empty()) continue;
      named[o->name].push_back(i);
      const std::string type = Key(o->type);
      for (size_t k = 0; k < kKinds; ++k)
        for (const char* wanted : kTaken[k].wanted)
          if (wanted && type == wanted) namedOfKind[k][o->name].push_back(i);
    }
    std::vector<Object*> pruned;  // holders that lose a reference
    for (const Step& step : walk) {
      Object* const r = step.object;
      if (!r->isReference) continue;
      Object* const holder = walk[step.holder].object;
      // What the outermost holder of the reference's name holds is out of reach.
      uint32_t from = kNone, to = kNone;
      for (uint32_t h = step.holder; h != kNone; h = walk[h].holder)
        if (walk[h].object->name == r->name) from = h, to = walk[h].end;
      auto first = [&](const Named& in) -> const Object* {
        auto it = in.find(r->name);
        if (it == in.end()) return nullptr;
        const std::vector<uint32_t>& v = it->second;
        if (from == kNone || v.front() < from) return walk[v.front()].object;
        auto after = std::lower_bound(v.begin(), v.end(), to);
        return after == v.end() ? nullptr : walk[*after].object;
      };
      const Object* target = nullptr;
      const std::string holderType = Key(holder->type);
      for (size_t k = 0; k < kKinds && !target; ++k)
        if (holderType == kTaken[k].holder) target = first(namedOfKind[k]);
      if (!target) target = first(named);
      if (!target && !named.count(r->name)) return Fail("reference to unknown object '" + r->name + "'");
      if (!target) {
        pruned.push_back(holder);
        continue;
      }
      r->target = target;
      r->type = target->type;
      r->guid = target->guid;
    }
    // Each holder's children are filtered once, however many references it loses.
    std::sort(pruned.begin(), pruned.end());
    pruned.erase(std::unique(pruned.begin(), pruned.end()), pruned.end());
    for (Object* holder : pruned)
      std::erase_if(holder->children,
                    [](const std::unique_ptr<Object>& c) { return c->isReference && !c->target; });
    return true;
  }

 private:
  Lexer lex_;
  Token cur_;
  size_t taken_ = 0;           // tokens taken so far
  size_t templateTokens_ = 0;  // of them, in templates read whole
  bool recording_ = false;
  std::vector<Token> recorded_;
  std::map<std::string, Template, std::less<>>* templates_;
  std::string* error_;
  std::vector<uint32_t> ints_;
  std::vector<float> floats_;
};

void LoadKnownTemplates(std::map<std::string, Template, std::less<>>* templates) {
  std::vector<std::string> texts{kStandardTemplates};
  {
    std::lock_guard<std::mutex> lock(g_registeredLock);
    texts.insert(texts.end(), g_registered.begin(), g_registered.end());
  }
  for (const std::string& text : texts) {
    std::string error;
    Parser p(Lexer(text.data(), text.size(), &error), templates, &error);
    std::vector<std::unique_ptr<Object>> none;
    p.ParseAll(&none);
  }
}

}  // namespace

bool IsTextName(const std::string& name) {
  std::string error;
  Lexer lexer(name.data(), name.size(), &error);
  Token first, second;
  return lexer.Next(&first) && first.kind == T_NAME && View(first) == name && !lexer.Next(&second) &&
         !lexer.failed();
}

bool RegisterTemplates(const std::string& text, std::string* error) {
  std::string body = text.compare(0, 4, "xof ") == 0 ? text.substr(std::min<size_t>(16, text.size())) : text;
  std::map<std::string, Template, std::less<>> templates;
  LoadKnownTemplates(&templates);
  Parser p(Lexer(body.data(), body.size(), error), &templates, error);
  std::vector<std::unique_ptr<Object>> objects;
  if (!p.ParseAll(&objects)) return false;
  if (!objects.empty()) return *error = "template text holds data objects", false;
  std::lock_guard<std::mutex> lock(g_registeredLock);
  if (std::find(g_registered.begin(), g_registered.end(), body) == g_registered.end())
    g_registered.push_back(body);
  return true;
}

bool Parse(const uint8_t* data, size_t size, Document* out, std::string* error) {
  error->clear();
  out->objects.clear();
  if (size < 16 || std::memcmp(data, "xof ", 4) != 0) {
    *error = "not an .x file (no \"xof \" header)";
    return false;
  }
  if (std::memcmp(data + 4, "0302", 4) != 0 && std::memcmp(data + 4, "0303", 4) != 0) {
    *error = "unsupported .x version " + std::string(reinterpret_cast<const char*>(data + 4), 4);
    return false;
  }
  const std::string format(reinterpret_cast<const char*>(data + 8), 4);
  if (std::memcmp(data + 12, "0032", 4) == 0) out->floatBits = 32;
  else if (std::memcmp(data + 12, "0064", 4) == 0) out->floatBits = 64;
  else {
    *error = "unsupported float size in the header";
    return false;
  }
  out->binary = format == "bin " || format == "bzip";
  out->compressed = format == "tzip" || format == "bzip";
  if (!out->binary && !out->compressed && format != "txt ") {
    *error = "unknown .x format '" + format + "'";
    return false;
  }
  std::vector<uint8_t> plain;
  const uint8_t* body = data + 16;
  size_t bodySize = size - 16;
  if (out->compressed) {
    if (bodySize < 4) {
      *error = "compressed file without its size";
      return false;
    }
    uint32_t total;
    std::memcpy(&total, body, 4);
    // The stated size counts the 16-byte header; unpacked files past 64 MB are refused.
    if (total < 16 || total - 16 > (64u << 20)) {
      *error = "compressed file states an unpacked size of " + std::to_string(total);
      return false;
    }
    if (!Inflate(body + 4, bodySize - 4, total - 16, &plain, error)) return false;
    body = plain.data();
    bodySize = plain.size();
  }

  std::map<std::string, Template, std::less<>> templates;
  LoadKnownTemplates(&templates);
  Parser p(out->binary ? Lexer(body, bodySize, out->floatBits, error)
                       : Lexer(reinterpret_cast<const char*>(body), bodySize, error),
           &templates, error);
  if (!p.ParseAll(&out->objects) || !p.ResolveReferences(out->objects)) {
    out->objects.clear();
    return false;
  }
  return true;
}

namespace {

// MSZIP: blocks of up to 32 KB, each "CK" and raw deflate data that may refer back to the
// block before it.
bool Deflate(const uint8_t* data, size_t size, std::string* out) {
  const uint8_t* previous = nullptr;
  size_t previousSize = 0;
  std::vector<uint8_t> packed(65535);
  for (size_t pos = 0; pos < size; pos += 32768) {
    const size_t n = std::min<size_t>(32768, size - pos);
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    bool ok = !previous || deflateSetDictionary(&z, previous, (uInt)previousSize) == Z_OK;
    z.next_in = const_cast<Bytef*>(data + pos);
    z.avail_in = (uInt)n;
    z.next_out = packed.data();
    z.avail_out = (uInt)packed.size() - 2;
    ok = ok && deflate(&z, Z_FINISH) == Z_STREAM_END;
    const size_t k = packed.size() - 2 - z.avail_out;
    deflateEnd(&z);
    if (!ok) return false;
    const uint16_t head[2] = {(uint16_t)n, (uint16_t)(k + 2)};
    out->append(reinterpret_cast<const char*>(head), 4);
    out->append("CK");
    out->append(reinterpret_cast<const char*>(packed.data()), k);
    previous = data + pos;
    previousSize = n;
  }
  return true;
}

}  // namespace

bool ConvertText(const std::string& text, bool binary, bool compressed, std::string* out,
                 std::string* error) {
  error->clear();
  if (text.size() < 16 || text.compare(0, 16, "xof 0303txt 0032") != 0) {
    *error = "not a text .x file";
    return false;
  }
  std::string plain;
  if (binary) {
    std::map<std::string, Template, std::less<>> templates;
    LoadKnownTemplates(&templates);
    std::string body;
    Parser p(Lexer(text.data() + 16, text.size() - 16, error), &templates, error);
    p.binary = &body;
    std::vector<std::unique_ptr<Object>> objects;
    if (!p.ParseAll(&objects)) return false;
    p.FlushLists();
    plain = "xof 0303bin 0032" + body;
  } else {
    plain = text;
  }
  if (!compressed) {
    *out = std::move(plain);
    return true;
  }
  if (plain.size() > 0xFFFFFFFFu) return *error = "file too large to compress", false;
  *out = binary ? "xof 0303bzip0032" : "xof 0303tzip0032";
  const uint32_t total = (uint32_t)plain.size();
  out->append(reinterpret_cast<const char*>(&total), 4);
  if (!Deflate(reinterpret_cast<const uint8_t*>(plain.data()) + 16, plain.size() - 16, out))
    return *error = "compression failed", false;
  return true;
}

}  // namespace xfile
