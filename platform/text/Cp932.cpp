#include "platform/text/Cp932.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <memory>
#include <mutex>

namespace text {
namespace {

std::string FoldCase(std::string_view s, bool lower) {
  std::string out(s);
  for (size_t i = 0; i < out.size();) {
    size_t n = CharLength(out, i);
    if (n == 1) {
      char& c = out[i];
      if (lower && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (!lower && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    i += n;
  }
  return out;
}

// One conversion through iconv. With `lossy`, an unconvertible sequence becomes '?' and
// the input advances by one character of the source encoding.
bool Convert(const char* to, const char* from, std::string_view in, std::string& out, bool lossy,
             bool sourceIsCp932) {
  out.clear();
  if (in.empty()) return true;
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    out.assign(in);
    return false;
  }
  bool ok = true;
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  std::string buf(in.size() * 4 + 16, '\0');
  while (srcLeft > 0) {
    char* dst = buf.data();
    size_t dstLeft = buf.size();
    size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    out.append(buf.data(), static_cast<size_t>(dst - buf.data()));
    if (r != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) continue;
    ok = false;
    if (!lossy) break;
    // EILSEQ or EINVAL: skip one source character.
    size_t skip = 1;
    if (sourceIsCp932) {
      // A lead byte takes its trail along only when that is a trail byte; otherwise the
      // next byte (a blank, a newline) is a character of its own and must survive.
      skip = (IsLeadByte(static_cast<unsigned char>(src[0])) && srcLeft > 1 &&
              IsTrailByte(static_cast<unsigned char>(src[1])))
                 ? 2
                 : 1;
    } else {
      // The broken sequence is its start byte and the continuation bytes after it, never
      // more than its start promises: a character cut short keeps the one that follows.
      unsigned char c = static_cast<unsigned char>(*src);
      const size_t promised = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      while (skip < promised && skip < srcLeft && (static_cast<unsigned char>(src[skip]) & 0xC0) == 0x80) ++skip;
    }
    src += skip;
    srcLeft -= skip;
    out.push_back('?');
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  iconv_close(cd);
  return ok;
}

// Unicode of every CP932 code: single bytes at index byte, double-byte codes at
// lead << 8 | trail (a lead byte is never a single-byte index, so the two never collide).
struct UnicodeTable {
  std::array<char32_t, 0x10000> map{};
};

char32_t ConvertOne(iconv_t cd, const char* bytes, size_t n) {
  char* src = const_cast<char*>(bytes);
  size_t srcLeft = n;
  char32_t out[2] = {0, 0};
  char* dst = reinterpret_cast<char*>(out);
  size_t dstLeft = sizeof(out);
  size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (r == static_cast<size_t>(-1) || srcLeft != 0 || dstLeft != sizeof(out) - sizeof(char32_t))
    return 0;
  return out[0];
}

const UnicodeTable& Table() {
  static std::once_flag once;
  static std::unique_ptr<UnicodeTable> table;
  std::call_once(once, [] {
    table = std::make_unique<UnicodeTable>();
    // "UTF-32LE" on a little-endian host, i.e. native char32_t without a byte-order mark.
    iconv_t cd = iconv_open(std::endian::native == std::endian::little ? "UTF-32LE" : "UTF-32BE",
                            "CP932");
    if (cd == reinterpret_cast<iconv_t>(-1)) return;
    for (unsigned b = 1; b < 0x100; ++b) {
      if (IsLeadByte(static_cast<unsigned char>(b))) continue;
      char c = static_cast<char>(b);
      table->map[b] = ConvertOne(cd, &c, 1);
    }
    for (unsigned lead = 0x81; lead <= 0xFC; ++lead) {
      if (!IsLeadByte(static_cast<unsigned char>(lead))) continue;
      for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
        if (!IsTrailByte(static_cast<unsigned char>(trail))) continue;
        char two[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        table->map[lead << 8 | trail] = ConvertOne(cd, two, 2);
      }
    }
    iconv_close(cd);
  });
  return *table;
}

}  // namespace

size_t PrevCharPos(std::string_view s, size_t i) {
  if (i > s.size()) i = s.size();
  size_t prev = 0;
  for (size_t p = 0; p < i;) {
    prev = p;
    p += CharLength(s, p);
  }
  return prev;
}

bool IsTrailAt(std::string_view s, size_t i) {
  if (i >= s.size()) return false;
  size_t p = 0;
  while (p < i) p += CharLength(s, p);
  return p > i;
}

size_t CharCount(std::string_view s) {
  size_t n = 0;
  for (size_t p = 0; p < s.size(); p += CharLength(s, p)) ++n;
  return n;
}

size_t CutLength(std::string_view s, size_t maxBytes) {
  if (maxBytes >= s.size()) return s.size();
  size_t p = 0;
  while (p < maxBytes) {
    size_t n = CharLength(s, p);
    if (p + n > maxBytes) break;
    p += n;
  }
  return p;
}

size_t FindChar(std::string_view s, char c, size_t from) {
  // Start from a character boundary at or before `from`.
  size_t p = 0;
  while (p < from && p < s.size()) p += CharLength(s, p);
  for (; p < s.size(); p += CharLength(s, p)) {
    if (s[p] == c && CharLength(s, p) == 1) return p;
  }
  return std::string_view::npos;
}

size_t FindLastChar(std::string_view s, char c) {
  size_t found = std::string_view::npos;
  for (size_t p = 0; p < s.size(); p += CharLength(s, p)) {
    if (s[p] == c && CharLength(s, p) == 1) found = p;
  }
  return found;
}

char32_t CharToUnicode(unsigned char lead, unsigned char trail) {
  if (IsLeadByte(lead)) {
    if (!IsTrailByte(trail)) return 0;
    return Table().map[lead << 8 | trail];
  }
  if (lead == 0) return 0;
  return Table().map[lead];
}

char32_t DecodeChar(std::string_view s, size_t i, size_t* length) {
  if (i >= s.size()) {
    if (length) *length = 0;
    return 0;
  }
  size_t n = CharLength(s, i);
  if (length) *length = n;
  unsigned char lead = static_cast<unsigned char>(s[i]);
  if (n == 2) return CharToUnicode(lead, static_cast<unsigned char>(s[i + 1]));
  if (IsLeadByte(lead)) return 0;  // a lead byte cut off at the end
  return CharToUnicode(lead);
}

std::u32string Cp932ToUtf32(std::string_view cp932) {
  std::u32string out;
  out.reserve(cp932.size());
  for (size_t i = 0; i < cp932.size();) {
    size_t n = 0;
    char32_t u = DecodeChar(cp932, i, &n);
    if (u == 0 && cp932[i] != '\0') u = 0xFFFD;
    out.push_back(u);
    i += n;
  }
  return out;
}

std::string ToLowerDbcs(std::string_view s) { return FoldCase(s, true); }
std::string ToUpperDbcs(std::string_view s) { return FoldCase(s, false); }

int CompareNoCase(std::string_view a, std::string_view b) {
  std::string la = ToLowerDbcs(a), lb = ToLowerDbcs(b);
  return la.compare(lb);
}

std::string Cp932ToUtf8(std::string_view cp932) {
  std::string out;
  Convert("UTF-8", "CP932", cp932, out, true, true);
  return out;
}

std::string Utf8ToCp932(std::string_view utf8) {
  std::string out;
  Convert("CP932", "UTF-8", utf8, out, true, false);
  return out;
}

bool Cp932ToUtf8(std::string_view cp932, std::string& out) {
  return Convert("UTF-8", "CP932", cp932, out, false, true);
}

bool Utf8ToCp932(std::string_view utf8, std::string& out) {
  return Convert("CP932", "UTF-8", utf8, out, false, false);
}

std::string Cp932ToLocale(std::string_view cp932) {
  if (std::all_of(cp932.begin(), cp932.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return std::string(cp932);
  // The environment's locale, whatever the program set for itself.
  std::string codeset;
  if (locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0))) {
    if (const char* name = nl_langinfo_l(CODESET, loc)) codeset = name;
    freelocale(loc);
  }
  if (codeset.empty() || codeset == "CP932" || codeset == "SHIFT_JIS" || codeset == "SJIS")
    return std::string(cp932);
  std::string out;
  Convert(codeset.c_str(), "CP932", cp932, out, true, true);
  return out;
}

}  // namespace text
