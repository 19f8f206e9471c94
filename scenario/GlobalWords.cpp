#include "scenario/GlobalWords.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <string_view>

#include "framework/base/Log.h"
#include "platform/text/Cp932.h"
#include "scenario/ScriptVars.h"

namespace {

// The last word and the last expansion; they grow as needed.
std::string g_word;
std::string g_expanded;

// Appends word `number`; false (logged) when there is no such word.
bool AppendWord(int number, std::string* out) {
  const char* variable = number == 0 ? "Result" : number == 1 ? "Code" : nullptr;
  if (!variable) {
    LogPrintf("GetGlobalWord: error. no(%d)", number);
    return false;
  }
  char digits[16];
  std::snprintf(digits, sizeof digits, "%d", GetVar(variable));
  *out += digits;
  return true;
}

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsNameChar(char c) { return IsAsciiLetter(c) || (c >= '0' && c <= '9') || c == '_'; }

}  // namespace

const char* GetGlobalWord(int number) {
  g_word.clear();
  AppendWord(number, &g_word);
  return g_word.c_str();
}

const char* ExpandGlobalWords(const char* textIn) {
  g_expanded.clear();
  if (!textIn) return g_expanded.c_str();
  const std::string_view text = textIn;
  size_t at = 0;
  while (at < text.size()) {
    // '#' is a single-byte character and never a trail byte in a well-formed text; the
    // search still steps over double-byte characters so that it cannot split one.
    const size_t hash = text::FindChar(text, '#', at);
    if (hash == std::string_view::npos) {
      g_expanded.append(text.substr(at));
      break;
    }
    g_expanded.append(text.substr(at, hash - at));
    size_t end = hash + 1;
    // A number too large for an int is no word anyway: it stops growing at INT_MAX.
    long long number = 0;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
      number = std::min<long long>(number * 10 + (text[end] - '0'), INT_MAX);
      ++end;
    }
    AppendWord(static_cast<int>(number), &g_expanded);
    at = end;
  }
  return g_expanded.c_str();
}

std::vector<WatchedVariable> ParseVariableList(const char* data, size_t size) {
  std::vector<WatchedVariable> list;
  if (!data) return list;
  const std::string_view all(data, size);
  const std::string marker = text::Utf8ToCp932("グローバル変数インデックス");
  bool listing = false;
  size_t at = 0;
  while (at < all.size()) {
    size_t end = all.find_first_of("\r\n\t", at);
    if (end == std::string_view::npos) end = all.size();
    const std::string_view line = all.substr(at, end - at);
    at = end + 1;
    if (!listing) {
      listing = line == marker;
      continue;
    }
    if (line.empty() || line[0] == '/') continue;
    if (!IsAsciiLetter(line[0]) && line[0] != '_') continue;
    size_t n = 0;
    while (n < line.size() && IsNameChar(line[n])) ++n;
    WatchedVariable v;
    v.name = std::string(line.substr(0, n));
    if (v.name == "end") break;
    size_t c = line.find('/', n);
    if (c != std::string_view::npos) {
      while (c < line.size() && (line[c] == '/' || line[c] == ' ' || line[c] == '\t')) ++c;
      v.comment = std::string(line.substr(c));
    }
    list.push_back(std::move(v));
  }
  return list;
}
