#include "app/NotepadMemo.h"

#include "framework/base/FilePath.h"
#include "framework/base/Log.h"
#include "platform/text/Cp932.h"
#include "platform/win/Win.h"

NotepadMemo g_NotepadMemo;
bool g_NotepadMemoLoaded = false;

namespace {

constexpr char kMemoFile[] = "memo.txt";
constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

// The memo as the current editor showed it when it opened (UTF-8), and whether its file was
// UTF-8 without a mark (as Linux editors write it), which is then kept.
std::string g_memoShown;
bool g_memoPlainUtf8 = false;
// The memo file is there but could not be read (no permission, an I/O error): the editor
// stays empty and read-only, and nothing is written over the file.
bool g_memoUnread = false;

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

constexpr char32_t kReplacement = 0xFFFD;

// UTF-16 units (an odd last byte is dropped) to UTF-8; unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::string_view b, bool bigEndian) {
  std::string out;
  const size_t n = b.size() / 2;
  auto unit = [&](size_t i) -> char32_t {
    const auto lo = static_cast<unsigned char>(b[2 * i + (bigEndian ? 1 : 0)]);
    const auto hi = static_cast<unsigned char>(b[2 * i + (bigEndian ? 0 : 1)]);
    return static_cast<char32_t>(lo | (hi << 8));
  };
  for (size_t i = 0; i < n; ++i) {
    char32_t c = unit(i);
    if (c == 0) break;
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && unit(i + 1) >= 0xDC00 && unit(i + 1) < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = kReplacement;
    }
    AppendUtf8(out, c);
  }
  return out;
}

// Well-formed UTF-8 up to the first zero; every byte of a broken sequence becomes U+FFFD.
std::string CleanUtf8(std::string_view b) {
  std::string out;
  size_t i = 0;
  while (i < b.size()) {
    const auto c = static_cast<unsigned char>(b[i]);
    if (c == 0) break;
    const size_t len = c < 0x80                  ? 1
                       : (c >= 0xC2 && c < 0xE0) ? 2
                       : (c >= 0xE0 && c < 0xF0) ? 3
                       : (c >= 0xF0 && c < 0xF5) ? 4
                                                 : 0;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    bool ok = len != 0 && i + len <= b.size();
    for (size_t k = 1; ok && k < len; ++k) {
      const auto t = static_cast<unsigned char>(b[i + k]);
      ok = (t & 0xC0) == 0x80;
      cp = (cp << 6) | (t & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not text.
    if (ok && ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
               (cp >= 0xD800 && cp < 0xE000)))
      ok = false;
    if (!ok) {
      AppendUtf8(out, kReplacement);
      ++i;
      continue;
    }
    out.append(b.substr(i, len));
    i += len;
  }
  return out;
}

// Every line end (CR LF, a lone CR, a lone LF) as CR LF; CP932 text is walked a character at
// a time so that no trail byte is taken for a line end.
std::string ToCrLf(std::string_view s, bool cp932) {
  std::string out;
  out.reserve(s.size() + s.size() / 16);
  size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '\r' || c == '\n') {
      out += "\r\n";
      i += (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ? 2 : 1;
      continue;
    }
    const size_t next = cp932 ? std::min(s.size(), text::NextCharPos(s, i)) : i + 1;
    out.append(s.substr(i, next - i));
    i = next;
  }
  return out;
}

HWND MemoEdit(HWND dialog) { return dialog ? GetDlgItem(dialog, IDC_NOTEPAD_EDIT) : nullptr; }

void ShowMemo(HWND edit, std::string_view bytes) {
  const DecodedMemo m = DecodeMemo(bytes);
  if (m.unicode) win::SetWindowTextUtf8(edit, m.text);
  else SetWindowTextA(edit, m.text.c_str());
  g_memoPlainUtf8 = m.plainUtf8;
}

// Valid UTF-8 up to the first zero with at least one multi-byte sequence: CP932 text almost
// never is, so such a file without a mark is taken for UTF-8.
bool LooksLikeUtf8(std::string_view b) {
  const std::string_view text = b.substr(0, b.find('\0'));
  bool multiByte = false;
  for (unsigned char c : text) multiByte = multiByte || c >= 0x80;
  return multiByte && CleanUtf8(text) == text;
}

}  // namespace

DecodedMemo DecodeMemo(std::string_view b) {
  const size_t size = b.size();
  auto at = [&](size_t i) { return static_cast<unsigned char>(b[i]); };
  // A file starting FF FE 00 00 is not taken for UTF-16.
  if (size > 2 && at(0) == 0xFF && at(1) == 0xFE && !(size >= 4 && at(2) == 0 && at(3) == 0))
    return {true, Utf16ToUtf8(b.substr(2), false)};
  if (size > 2 && at(0) == 0xFE && at(1) == 0xFF) return {true, Utf16ToUtf8(b.substr(2), true)};
  if (size > 3 && b.substr(0, 3) == kUtf8Mark) return {true, CleanUtf8(b.substr(3))};
  // A lone mark (no text after it) stays as it is, as any other unmarked text would.
  if (b.substr(0, 3) != kUtf8Mark && LooksLikeUtf8(b)) return {true, CleanUtf8(b), true};
  return {false, std::string(b.substr(0, b.find('\0')))};
}

std::string EncodeMemo(std::string_view cp932, std::string_view utf8, bool plainUtf8) {
  if (plainUtf8) return ToCrLf(utf8, false);
  std::string strict;
  if (text::Utf8ToCp932(utf8, strict)) return ToCrLf(cp932, true);
  return std::string(kUtf8Mark) + ToCrLf(utf8, false);
}

bool NotepadMemo::NotepadWriteMemo() {
  if (!SaveFile(GetFilePath(5, kMemoFile), text.data(), static_cast<uint32_t>(text.size()))) return false;
  text.clear();
  pending = false;
  return true;
}

void NotepadLoadMemo(HWND dialog) {
  HWND edit = MemoEdit(dialog);
  if (g_NotepadMemoLoaded || !edit) return;
  g_NotepadMemoLoaded = true;
  g_memoPlainUtf8 = false;
  g_memoUnread = false;
  // A memo whose write failed earlier in this run is newer than the file.
  if (g_NotepadMemo.pending) {
    ShowMemo(edit, g_NotepadMemo.text);
    g_memoShown = win::GetWindowTextUtf8(edit);
    return;
  }
  const std::string path = GetFilePath(5, kMemoFile);
  FileInfo info;
  uint32_t fromPack = 0;
  int diskError = 0;
  const bool found = FindFile(path.c_str(), &info, &fromPack, &diskError) != 0;
  // A folder where the memo belongs holds no memo (and cannot be written over either); a
  // file the disk would not let us look for may well hold one.
  const bool there = (found && !(info.attributes & FILE_ATTRIBUTE_DIRECTORY)) || diskError != 0;
  uint32_t size = 0;
  std::string problem;
  void* data = there ? LoadFileQuietly(path.c_str(), &size, &problem) : nullptr;
  if (data) {
    ShowMemo(edit, std::string_view(static_cast<const char*>(data), size));
    FreeFileData(data);
  } else {
    SendMessageA(edit, WM_CLEAR, 0, 0);
    // There but unreadable for now: an empty editor whose text then replaced the file would
    // lose the memo, so nothing can be typed; the next editor reads it again.
    if (there) {
      g_memoUnread = true;
      EnableWindow(edit, FALSE);
      LogPrintf("Error: TDISGUISE_NOTEPAD: The memo cannot be read; it is left as it is. (%s)",
                problem.c_str());
    }
  }
  g_memoShown = win::GetWindowTextUtf8(edit);
}

void NotepadSaveMemo(HWND dialog) {
  HWND edit = MemoEdit(dialog);
  if (!g_NotepadMemoLoaded || !edit || g_memoUnread) return;
  const std::string utf8 = win::GetWindowTextUtf8(edit);
  // Nothing typed: the file stays exactly as it was (whatever its encoding and line ends).
  if (!g_NotepadMemo.pending && utf8 == g_memoShown) return;
  std::string cp932(static_cast<size_t>(GetWindowTextLengthA(edit)) + 1, '\0');
  cp932.resize(static_cast<size_t>(GetWindowTextA(edit, cp932.data(), static_cast<int>(cp932.size()))));
  g_NotepadMemo.text = EncodeMemo(cp932, utf8, g_memoPlainUtf8);
  g_NotepadMemo.pending = true;
  if (!g_NotepadMemo.NotepadWriteMemo())
    LogPrintf("Error: TDISGUISE_NOTEPAD: %s", "The memo cannot be written.");
}

void NotepadFlushMemoAtExit() {
  if (g_NotepadMemo.pending) g_NotepadMemo.NotepadWriteMemo();
}

void ResetNotepadMemoForTest() {
  g_NotepadMemo = NotepadMemo{};
  g_NotepadMemoLoaded = false;
  g_memoShown.clear();
  g_memoPlainUtf8 = false;
  g_memoUnread = false;
}
