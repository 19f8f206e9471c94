/*
 * Splits text in place: the tokenizer writes zero bytes into a working copy and returns pointers
 * into it. Load reads the data and hands it to Parse, which makes the copy and calls the derived
 * OnParse, and that pulls further tokens through NextToken. An untouched second copy with the same
 * offsets lets comment skipping and line counting find line breaks that the splitting overwrote.
 */
#include "scene3d/TextLoader.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "framework/base/FilePath.h"
#include "framework/base/Log.h"
#include "platform/text/Cp932.h"

namespace {

bool IsDelimiter(char c, const char* delimiters) {
  // strchr also matches the terminating zero, so that byte is ruled out first.
  return c != '\0' && std::strchr(delimiters, c) != nullptr;
}

// Bytes of the character at p, never past end.
size_t CharBytes(const char* p, const char* end) {
  // A lead byte with nothing after it counts as one byte, which keeps p from stepping beyond end.
  return text::IsLeadByte((unsigned char)*p) && p + 1 < end && p[1] != '\0' ? 2 : 1;
}

}  // namespace

char* TextLoaderStrtok(char*& cursor, char* text, const char* end, const char* delimiters) {
  if (text) cursor = text;
  char* p = cursor;
  while (p && p < end && *p != '\0' && IsDelimiter(*p, delimiters)) p += CharBytes(p, end);
  if (!p || p >= end || *p == '\0') {
    // With a null cursor, later calls keep returning null until a text is passed.
    cursor = nullptr;
    return nullptr;
  }
  char* token;
  if (*p == '"') {
    // The token starts after the quote, so "" yields an empty token, not null. The input a,"b c",d
    // gives a, then b c, then d.
    token = ++p;
    while (p < end && *p != '\0' && *p != '"') p += CharBytes(p, end);
  } else {
    token = p;
    while (p < end && *p != '\0' && !IsDelimiter(*p, delimiters)) p += CharBytes(p, end);
  }
  if (p < end && *p != '\0') {
    *p = '\0';
    cursor = p + 1;
  } else {
    // The text ends here: the next call finds the end.
    cursor = p;
    if (p < end) *p = '\0';
  }
  return token;
}

CTextLoader::CTextLoader(const char* name) : m_name(name ? name : "") {}

// The text goes through "%s" so that percent signs in it are not taken as formats.
void CTextLoader::OnError(const char* text) { LogPrintf("%s", text); }

const char* CTextLoader::GetDelimiters() { return ", \t\r\n"; }

bool CTextLoader::IsComment(const char* token) { return token[0] == '/' && token[1] == '/'; }

bool CTextLoader::IsDirective(const char* token) { return token[0] == '@'; }

bool CTextLoader::IsNumberStart(const char* token) {
  const char c = token[0];
  return (c >= '0' && c <= '9') || c == '+' || c == '-';
}

bool CTextLoader::IsNumberChar(const char* text) { return IsNumberStart(text) || text[0] == '.'; }

bool CTextLoader::Load(const char* fileName) {
  uint32_t size = 0;
  void* data = LoadFile(fileName, &size, 0, nullptr);
  if (!data || size == 0) {
    if (data) FreeFileData(data);
    return false;
  }
  // Set before parsing so that ReportError can name the file.
  m_fileName = fileName;
  const bool ok = Parse(static_cast<const char*>(data), size);
  FreeFileData(data);
  return ok;
}

bool CTextLoader::Parse(const char* text, size_t length) {
  // The two extra zero bytes are what SetBuffer requires after the text.
  std::vector<char> copy(length + 2, '\0');
  if (length) std::memcpy(copy.data(), text, length);
  const char* first = SetBuffer(copy.data(), length);
  // Tokens die with the copy when Parse returns, so a derived parse has to copy what it keeps.
  const bool ok = OnParse(first);
  // Tokens pointed into the copy, which is gone now.
  m_text = nullptr;
  m_token = nullptr;
  m_cursor = nullptr;
  m_length = 0;
  return ok;
}

const char* CTextLoader::SetBuffer(char* text, size_t length) {
  // Has to happen before the first split, which already writes into text.
  m_lineCopy.assign(text, text + length);
  m_lineCopy.push_back('\0');
  m_lineCopy.push_back('\0');
  m_text = text;
  m_length = length;
  // Drops a push-back left over from an earlier text.
  m_pushedBack = false;
  m_token = TextLoaderStrtok(m_cursor, text, text + length, GetDelimiters());
  return SkipComments();
}

const char* CTextLoader::NextToken() {
  // The token is still intact in the buffer, so it is handed out again without moving the cursor.
  if (m_pushedBack) {
    m_pushedBack = false;
    return m_token;
  }
  if (!m_text) return nullptr;
  m_token = TextLoaderStrtok(m_cursor, nullptr, m_text + m_length, GetDelimiters());
  return SkipComments();
}

bool CTextLoader::UngetToken() {
  m_pushedBack = true;
  return true;
}

const char* CTextLoader::SkipComments() {
  while (m_token && IsComment(m_token)) {
    // The comment runs to the end of its line; the line copy still has the line breaks that
    // the splitting may have overwritten.
    size_t at = (size_t)(m_token - m_text);
    while (at < m_length && m_lineCopy[at] != '\r' && m_lineCopy[at] != '\n') ++at;
    // A comment on the last line, with no break after it, ends the text.
    if (at >= m_length) {
      m_token = nullptr;
      m_cursor = nullptr;
      break;
    }
    // Steps over CR LF as one break of two bytes, and over a lone CR or LF as one byte.
    at += (m_lineCopy[at] == '\r' && at + 1 < m_length && m_lineCopy[at + 1] == '\n') ? 2 : 1;
    // Passing a position restarts the splitter there, whatever part of the comment the cursor had
    // reached.
    m_token = TextLoaderStrtok(m_cursor, m_text + at, m_text + m_length, GetDelimiters());
  }
  return m_token;
}

int CTextLoader::CurrentLine() const {
  // Without a token the whole text counts, less the two zero bytes; before any text is set this is
  // 0 and the line is 1.
  const size_t stop =
      m_token && m_text ? (size_t)(m_token - m_text) : m_lineCopy.size() - 2 * !m_lineCopy.empty();
  int line = 1;
  for (size_t i = 0; i < stop && i < m_lineCopy.size(); ++i) {
    if (m_lineCopy[i] == '\n') ++line;
    else if (m_lineCopy[i] == '\r' && m_lineCopy[i + 1] != '\n') ++line;
  }
  return line;
}

void CTextLoader::ReportError(const char* format, ...) {
  char head[8192];
  std::snprintf(head, sizeof head, "%s: error: file(%s): line(%d): ", m_name.c_str(), m_fileName.c_str(),
                CurrentLine());
  char body[4096];
  va_list args;
  va_start(args, format);
  // Longer messages are cut to fit the buffer.
  std::vsnprintf(body, sizeof body, format, args);
  va_end(args);
  OnError((std::string(head) + body).c_str());
}
