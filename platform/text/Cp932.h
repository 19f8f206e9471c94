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

// Conversions through iconv "CP932". Bytes that cannot be converted are replaced by '?'
// so that a bad name still produces a usable (if lossy) string.
std::string Cp932ToUtf8(std::string_view cp932);
std::string Utf8ToCp932(std::string_view utf8);
// Strict forms: false when any byte cannot be converted.
bool Cp932ToUtf8(std::string_view cp932, std::string& out);
bool Utf8ToCp932(std::string_view utf8, std::string& out);

}  // namespace text
