// Code page 932 (Shift-JIS as Windows writes it). Text stays in CP932 inside the program;
// these helpers convert at the edges and walk double-byte text without ever treating a
// trail byte as a character of its own.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace text {

// Lead bytes of a double-byte character: 0x81-0x9F and 0xE0-0xFC.
constexpr bool IsLeadByte(unsigned char c) {
  return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

// Length in bytes of the character starting at s[i]: 2 for a lead byte followed by
// another byte, else 1 (a lead byte at the very end counts as one byte).
inline size_t CharLength(std::string_view s, size_t i) {
  return (IsLeadByte(static_cast<unsigned char>(s[i])) && i + 1 < s.size()) ? 2 : 1;
}

// ASCII upper/lower case folding that leaves double-byte characters untouched.
std::string ToLowerDbcs(std::string_view s);
std::string ToUpperDbcs(std::string_view s);
// Case-insensitive comparison in the sense of ToLowerDbcs; <0, 0, >0.
int CompareNoCase(std::string_view a, std::string_view b);

// Second byte of a double-byte character: 0x40-0x7E and 0x80-0xFC. Note that '\\' (0x5C),
// '[' and many other ASCII bytes are valid trail bytes.
constexpr bool IsTrailByte(unsigned char c) {
  return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC);
}

// Position of the character after the one at s[i] (CharNextA): never beyond s.size().
inline size_t NextCharPos(std::string_view s, size_t i) {
  if (i >= s.size()) return s.size();
  return i + CharLength(s, i);
}
// CharNextA on NUL-terminated text: stays on the terminator; a lead byte directly before
// the terminator is one character of its own.
inline const char* CharNext(const char* p) {
  if (*p == '\0') return p;
  if (IsLeadByte(static_cast<unsigned char>(*p)) && p[1] != '\0') return p + 2;
  return p + 1;
}
// Start of the character before position i (CharPrevA); 0 at the start. Walks from the
// beginning, since a trail byte cannot be told from a lead byte by looking backwards.
size_t PrevCharPos(std::string_view s, size_t i);
// Whether s[i] is the second byte of a double-byte character.
bool IsTrailAt(std::string_view s, size_t i);
// Number of characters (double-byte characters count once).
size_t CharCount(std::string_view s);

// The longest prefix of at most maxBytes bytes that does not split a double-byte character.
size_t CutLength(std::string_view s, size_t maxBytes);
inline std::string_view CutToLength(std::string_view s, size_t maxBytes) {
  return s.substr(0, CutLength(s, maxBytes));
}

// First / last position of the single-byte character c at or after `from`, never matching a
// trail byte (so "\x95\x5C" is not a backslash); npos when absent.
size_t FindChar(std::string_view s, char c, size_t from = 0);
size_t FindLastChar(std::string_view s, char c);

// Unicode code point of one CP932 character: a single byte (trail 0) or lead+trail.
// 0 when the code has no mapping. Table driven, built once from iconv "CP932".
char32_t CharToUnicode(unsigned char lead, unsigned char trail = 0);
// Unicode code point of the character at s[i]; *length receives its byte length.
char32_t DecodeChar(std::string_view s, size_t i, size_t* length = nullptr);
// Whole string to code points; unmapped characters become U+FFFD.
std::u32string Cp932ToUtf32(std::string_view cp932);

// Conversions through iconv "CP932". Bytes that cannot be converted are replaced by '?'
// so that a bad name still produces a usable (if lossy) string.
std::string Cp932ToUtf8(std::string_view cp932);
std::string Utf8ToCp932(std::string_view utf8);
// Strict forms: false when any byte cannot be converted.
bool Cp932ToUtf8(std::string_view cp932, std::string& out);
bool Utf8ToCp932(std::string_view utf8, std::string& out);
// The text in the character set of the user's locale (LC_ALL, LC_CTYPE, LANG), for a terminal;
// what it cannot show becomes '?'. Plain ASCII, and everything under a locale whose set is
// CP932 or cannot be opened, comes back unchanged.
std::string Cp932ToLocale(std::string_view cp932);

}  // namespace text
