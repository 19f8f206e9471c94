/*
 * Turns script text into drawn lines of the message window and keeps the speaker name, face
 * picture and automatic wait that go with a page. A text passes from _text, which logs it raw and
 * expands global words, to LayoutMessageLine, which places one line, and on to LayoutLine, which
 * breaks and draws it. g_PageLine carries the next line's number between calls, with -1 for a page
 * not begun. _name drops the face, so a script sets the face after the name and before the text,
 * whose line width depends on it.
 */
#include "scenario/MessageLayout.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/ConfigPages.h"
#include "app/ScenarioServices.h"
#include "app/StartupSettings.h"
#include "framework/base/FilePath.h"
#include "framework/base/Log.h"
#include "framework/d3d/D3DApplication.h"
#include "framework/d3d/D3DFont.h"
#include "framework/d3d/D3DPlane.h"
#include "framework/d3d/D3DTexture.h"
#include "framework/movie/DSMovie9.h"
#include "framework/ui/Cursor.h"
#include "platform/text/Cp932.h"
#include "resources/UiText.h"
#include "scenario/BackView.h"
#include "scenario/GlobalWords.h"
#include "scenario/Layer.h"
#include "scenario/MessageLog.h"
#include "scenario/MessageWindow.h"
#include "scenario/ScenarioState.h"
#include "scenario/SoundCommands.h"
#include "scenario/Voices.h"


char g_SpeakerName[64] = {};
// Indexed by g_PageLine. Each line keeps its own height because the body font can change between
// two _text calls on one page.
int g_LineHeights[10] = {};
uint32_t g_AutoWaitMs = 0;
int g_VoicePlayed = 0;
D3DCOLOR g_TextColor = 0xFFFFFFFFu;
LOGFONTA g_TextFontKey{};
D3DFont* g_RubyFont = nullptr;

namespace {

constexpr D3DCOLOR kNameColor = 0xFF7FF4FFu;
constexpr size_t kMaxLineCells = 1000;  // bounds a line whatever the font's cell width
constexpr char kIndent[] = "\x81\x40";  // full-width space

int FontC() { return static_cast<int>(1.1 * g_FontSize); }
int FontNegC() { return static_cast<int>(-1.1 * g_FontSize); }

// Whether the character ch is one of the table's characters.
bool InTable(const char* table, std::string_view ch) {
  // Compares whole characters, so the second byte of a double-byte character never matches a
  // single-byte one. The empty character CharAt gives past the end is in no table.
  if (!table || ch.empty()) return false;
  const std::string_view t(table);
  for (size_t i = 0; i < t.size(); i = text::NextCharPos(t, i))
    if (t.substr(i, text::CharLength(t, i)) == ch) return true;
  return false;
}

std::string_view CharAt(std::string_view s, size_t i) {
  return i < s.size() ? s.substr(i, text::CharLength(s, i)) : std::string_view();
}

// The first occurrence of a single-byte character at or after `from`, skipping double-byte
// characters; s.size() when there is none.
size_t FindChar(std::string_view s, size_t from, char c, char stop = '\0') {
  for (size_t i = from; i < s.size(); i = text::NextCharPos(s, i))
    if (s[i] == c || (stop && s[i] == stop)) return i;
  return s.size();
}

bool FaceShown() { return g_MsgFacePlane != nullptr; }

void EnsureRubyFont() {
  // Built once and kept, so a changed g_FontSize reaches the ruby only after ReleaseRubyFont. A
  // cell of 22 gives a height of 8.
  if (g_RubyFont) return;
  const int R = 2 * FontC() / 5;
  g_RubyFont = CreateMessageWindowFont(
      text::MakeLogFont(text::Utf8ToCp932("ＭＳ ゴシック").c_str(), R, FW_NORMAL, SHIFTJIS_CHARSET,
                        R >= 14 ? ANTIALIASED_QUALITY : NONANTIALIASED_QUALITY));
}

void FillTextTexture() {
  if (g_MsgTextTexture) g_MsgTextTexture->ColorFill(nullptr, 0xFF000000u);
}

}  // namespace

std::string BodyLineIndent(std::string_view text, size_t position) {
  return InTable(g_TextKinsokuTail, CharAt(text, position)) ? std::string() : std::string(kIndent);
}

// The line keeps the width of 34 cells of size C whatever the font: with C = 22, an advance of 22
// gives 34 cells and one of 44 gives 17. A shown face then takes six cells off, and the result is
// at least 1.
int LineCells(D3DFont* font) {
  const int C = FontC();
  if (!font) font = g_MsgFont;
  int F = font ? font->CharAdvance(0x88, true) : C;
  if (F <= 0) F = C;  // a font without a cell width never divides
  int N = 34;
  if (F != C && F > 0) N = static_cast<int>(static_cast<long long>(C) * 34 / F);
  if (FaceShown() && !IsBackViewOpen()) N -= 6;
  return std::clamp(N, 1, static_cast<int>(kMaxLineCells));
}

// Each pass of the loop either takes something from the text or ends the line. The caller must
// start on a character boundary; pos then stays on one, so a trail byte 0x5C is not read as a
// backslash.
bool LayoutLine(MessageDrawFn draw, std::string_view text, int x, int y, size_t* position, std::string* out,
                D3DCOLOR color, bool isBody, D3DFont* font) {
  const int C = FontC();
  if (!font) font = g_MsgFont;
  int F = font ? font->CharAdvance(0x88, true) : C;
  if (F <= 0) F = C > 0 ? C : 1;
  const size_t N = static_cast<size_t>(LineCells(font));
  // Limits in bytes, with the last cell held back for a hanging character. For N = 34, ordinary
  // filling stops once 66 bytes are reached, and a hanging character can bring the line to 68.
  const size_t hard = 2 * N, soft = 2 * N - 2;
  size_t& pos = *position;
  bool result = true;
  // Characters or groups taken into this line: a line always takes at least one, so that
  // no limit, however small, can keep the layout from moving on.
  size_t taken = 0;
  while (true) {
    const bool atEnd = pos >= text.size();
    if (!atEnd && out->size() >= hard && taken) break;
    // Breaks come as written-out backslash sequences or as real control characters. The pair is
    // tested before its single parts, so that it ends one line and not two.
    if (isBody && !atEnd) {
      const std::string_view rest = text.substr(pos);
      if (rest.substr(0, 4) == "\\r\\n") {
        pos += 4;
        break;
      }
      if (rest.size() >= 2 && rest[0] == '\\' && (rest[1] == 'r' || rest[1] == 'n')) {
        pos += 2;
        break;
      }
      if (rest.substr(0, 2) == "\r\n") {
        pos += 2;
        break;
      }
      if (rest[0] == '\r' || rest[0] == '\n') {
        pos += 1;
        break;
      }
    }
    if (atEnd) {
      pos += 1;
      break;
    }
    const unsigned char b = static_cast<unsigned char>(text[pos]);
    const size_t len = text::CharLength(text, pos);
    if (len == 1 && text::IsLeadByte(b)) {
      // A lead byte with nothing after it: the text ends here.
      result = false;
      pos = text.size() + 1;
      break;
    }
    std::string ch(text.substr(pos, len));
    // Control characters and single bytes from 0x7F up, half-width katakana among them, become a
    // space of half a cell. The false result makes _text log a warning.
    if (len == 1 && (b < 0x20 || b >= 0x7F)) {
      ch = " ";
      result = false;
    }
    if (ch == "{") {
      // The form is {base/ruby}. The search stops at a slash or a closing brace, so {base} simply
      // has no ruby. Without a closing brace the group runs to the end of the text.
      const size_t slash = FindChar(text, pos + 1, '/', '}');
      const std::string_view base = text.substr(pos + 1, slash - pos - 1);
      size_t close = slash;
      std::string_view ruby;
      if (slash < text.size() && text[slash] == '/') {
        close = FindChar(text, slash + 1, '}');
        ruby = text.substr(slash + 1, close - slash - 1);
      }
      const size_t groupEnd = std::min(close + 1, text.size());
      // A base is not split: pos still stands at the brace, and the next line takes the group
      // whole. As the first thing on a line it is taken whatever its length.
      if (out->size() + base.size() > soft && taken) break;
      pos = groupEnd;
      if (g_MsgUseRuby && !ruby.empty()) {
        EnsureRubyFont();
        const int R = 2 * C / 5;
        const int ry = y + static_cast<int>(1.99 * g_ScreenScale) - (2 * C) / 5;
        const long long W = static_cast<long long>(out->size()) * F / 2;
        const long long B = static_cast<long long>(base.size()) * F / 2;
        const long long Q = static_cast<long long>(ruby.size()) * R / 2;
        for (size_t d = 0; d < ruby.size(); d = text::NextCharPos(ruby, d)) {
          long long rx;
          // rx is the centre of one ruby character. Narrow ruby is spread over the base: with F =
          // 22 and R = 8, two base characters give B = 44, and three ruby characters at d = 0, 2
          // and 4 get the centres 7, 22 and 36. Wider ruby is centred and sticks out on both
          // sides: B = 22 and Q = 32 start it 5 pixels left of the base.
          if (Q <= B) rx = x + W + B * static_cast<long long>(d + 1) / static_cast<long long>(ruby.size());
          else rx = x + W + B / 2 - Q / 2 + static_cast<long long>(R) * static_cast<long long>(d) / 2 + R / 2;
          const std::string rc(CharAt(ruby, d));
          if (draw) draw(static_cast<int>(rx - R / 2), ry, g_RubyFont, color, rc.c_str());
        }
      }
      out->append(base);
      ++taken;
      continue;
    }
    if (ch == "#" && pos + 1 < text.size() && text[pos + 1] >= '0' && text[pos + 1] <= '9') {
      // The word goes in whole and must leave the line below soft: at 60 of 66 bytes a word of 6
      // moves to the next line, where a ruby base of 6 would still have fitted. An empty word just
      // uses up its two characters.
      const std::string word = GetGlobalWord(text[pos + 1] - '0');
      if (!word.empty() && out->size() + word.size() >= soft && taken) break;
      out->append(word);
      pos += 2;
      ++taken;
      continue;
    }
    // The line is full. One more character may hang if it is in g_TextKinsokuHead and the one
    // after it is not; at the end of the text there is no next character, so it may hang too.
    if (out->size() >= soft && taken) {
      const std::string_view next = CharAt(text, pos + len);
      const bool hangs = InTable(g_TextKinsokuHead, ch) && !InTable(g_TextKinsokuHead, next);
      if (!hangs) break;
    }
    out->append(ch);
    pos += len;
    ++taken;
  }
  if (draw) draw(x, y, font, color, out->c_str());
  return result;
}

bool LayoutMessageLine(D3DFont* font, const char* name, std::string_view text, size_t* position,
                       bool* clearFlag, bool isName, MessageDrawFn draw) {
  if (!draw) draw = &DrawMessageText;
  size_t local = 0;
  if (!position) position = &local;
  bool clearLocal = false;
  if (!clearFlag) clearFlag = &clearLocal;
  std::string out;
  if (g_PageLine < 0) g_PageLine = 0;
  if (*clearFlag) {
    *clearFlag = g_PageLine == 0;
    if (g_PageLine == 0) {
      FillTextTexture();
      g_AutoWaitMs = static_cast<uint32_t>(g_MsgAutoInterval);
    }
  }
  const int C = FontC(), c = FontNegC();
  const int top = MessageTextTop();
  bool result = true;
  if (isName) {
    const std::string_view nameText = name ? name : "";
    if (nameText.empty()) return true;
    const int x = g_MsgNamePoint.x + (FaceShown() ? 6 * C : 0);
    const int y = g_MsgNamePoint.y - top;
    size_t namePos = 0;
    result = LayoutLine(draw, nameText, x, y, &namePos, &out, kNameColor, false, font);
  } else {
    const int keyHeight = font && font->logFont.lfHeight ? font->logFont.lfHeight
                                                         : (g_MsgFont ? g_MsgFont->logFont.lfHeight : C);
    // c is negative: with c = -22 and a font height of 22 this gives 22 + 30 - 22 = 30.
    const int lineHeight = keyHeight - static_cast<int>(1.4 * c) + c;
    const int line = g_PageLine;
    if (line < 10) g_LineHeights[line] = lineHeight;
    int above = 0;
    for (int i = 0; i < line; ++i) above += i < 10 ? g_LineHeights[i] : lineHeight;
    // Starts one cell left of the text point, because a line normally opens with a one-cell
    // indent; a line without it hangs into that cell. The face moves the text by the six cells
    // LineCells takes off.
    const int x = g_MsgTextPoint.x - C + (FaceShown() ? 6 * -c : 0);
    const int y = C / 2 + above + (g_MsgTextPoint.y - top);
    if (*position >= text.size()) {
      *position += 1;
      return true;
    }
    out = BodyLineIndent(text, *position);
    result = LayoutLine(draw, text, x, y, position, &out, g_TextColor, true, font);
    g_PageLine += 1;
  }
  // Reading time grows with length: g_MsgAutoUnit is the wait for one full cell, so 40 bytes at 50
  // add 1000 ms. Without a voice, g_MsgAutoNoVoiceToSkip holds the wait at 1 instead.
  if (!g_VoicePlayed && g_MsgAutoNoVoiceToSkip) g_AutoWaitMs = 1;
  else
    g_AutoWaitMs += static_cast<uint32_t>(out.size() * static_cast<uint32_t>(std::max(0, g_MsgAutoUnit)) / 2);
  return result;
}

bool _text(const char* textIn) {
  const std::string raw = textIn ? textIn : "";
  if (!IsBackViewOpen()) MessageLogAddText(g_SpeakerName, raw.c_str());
  CreateMessageFont();
  D3DFont* body = AcquireFontIfDifferent(g_TextFontKey);
  if (!body) body = g_MsgFont;
  // The back view draws the page again in the font it was written in.
  if (body && !IsBackViewOpen()) GetMessageLog().SetCurrentFont(body->logFont);
  const std::string expanded = ExpandGlobalWords(raw.c_str());
  // On a new page the layout restarts g_AutoWaitMs from g_MsgAutoInterval, so the value left by
  // the last page must not serve as the base.
  const uint32_t before = g_PageLine < 1 ? static_cast<uint32_t>(g_MsgAutoInterval) : g_AutoWaitMs;
  bool ok = true;
  if (BuildMessageTextLayer()) {
    bool clear = true;
    if (g_SpeakerName[0]) {
      ok = LayoutMessageLine(g_MsgFont, g_SpeakerName, {}, nullptr, &clear, true) && ok;
      clear = !clear;
    }
    size_t position = 0;
    while (position < expanded.size())
      ok = LayoutMessageLine(body, nullptr, expanded, &position, &clear, false) && ok;
    if (g_AutoWaitMs > before) {
      // A text that adds any wait adds at least the interval or 200 ms. From 500 with an interval
      // of 500, a short line worth 120 ends at 1000, not 620.
      const uint32_t added = g_AutoWaitMs - before;
      const uint32_t least = static_cast<uint32_t>(std::max(g_MsgAutoInterval, 200));
      g_AutoWaitMs = before + std::max(added, least);
    }
    D3D_SetRenderTarget(nullptr);
  }
  if (body && body != g_MsgFont) body->Release();
  if (!ok) {
    LogPrintf("%s", "");
    LogPrintf("%s:%s: warning. %s", "script", "_text", raw.c_str());
    DumpMessageLog();
    LogPrintf("%s", "");
    return false;
  }
  return true;
}

void ClearSpeakerName() { g_SpeakerName[0] = '\0'; }

// A "#" with a number takes the name from the global words, and a leading "*" means no name.
// Setting g_PageLine to -1 makes the next text start at the first line again.
void _name(const char* nameIn) {
  std::string name = nameIn ? nameIn : "";
  if (!name.empty() && name[0] == '#') name = GetGlobalWord(std::atoi(name.c_str() + 1));
  else if (!name.empty() && name[0] == '*') name.clear();
  // Cut on a character boundary so the buffer never ends in half a character.
  const size_t n = text::CutLength(name, sizeof g_SpeakerName - 1);
  std::memcpy(g_SpeakerName, name.data(), n);
  g_SpeakerName[n] = '\0';
  g_PageLine = -1;
  FillTextTexture();
  SetFace(nullptr);
}

void _face(const char* name) { SetFace(name); }

// Slides the face out to the left as the ratio grows. The picture is scaled by 0.8 but moved by
// its full width: at g_ScreenScale 1, one 200 wide shows 160 wide and at ratio 1 is wholly past
// the edge.
BOOL FaceFadeProc(D3DPlane* plane, double, uint32_t) {
  const float r = MessageFadeRatio();
  plane->color = (static_cast<uint32_t>(MessageFadeAlpha()) << 24) | (plane->color & 0x00FFFFFFu);
  plane->posX = static_cast<float>(g_VisualRect.left) -
                static_cast<float>(plane->width) * r * static_cast<float>(g_ScreenScale);
  plane->posY = static_cast<float>(g_VisualRect.bottom);
  plane->posZ = 0;
  plane->flags |= D3DPLANE_DIRTY_COLOR | D3DPLANE_DIRTY_POSITION;
  return TRUE;
}

// The old face goes first, so a null name, a leading "*", a missing device and a file that cannot
// be found or loaded all leave no face. Only a loaded face is noted in the backlog.
void SetFace(const char* name) {
  if (g_MsgFacePlane) g_MsgFacePlane->Release();
  g_MsgFacePlane = nullptr;
  if (!name || name[0] == '*' || !g_pD3DApp || !g_pD3DApp->pDevice) return;
  const std::string file = std::string("face\\") + name;
  const std::string path = GetFilePath(19, file.c_str());
  FileInfo info;
  uint32_t fromPack = 0;
  if (!FindFile(path.c_str(), &info, &fromPack)) return;
  D3DPlane* plane = nullptr;
  if (FAILED(D3D_CreatePlaneFromFile(path.c_str(), &plane, TRUE, 0, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED)) ||
      !plane) {
    if (plane) plane->Release();
    return;
  }
  plane->scaleX = plane->scaleY = static_cast<float>(0.8 * g_ScreenScale);
  plane->pivotX = 0;
  plane->pivotY = static_cast<float>(plane->height);
  plane->samplerFilter = D3DTEXF_LINEAR;
  plane->updateCallback = &FaceFadeProc;
  plane->updateUserValue = 0;
  plane->Update(0);
  g_MsgFacePlane = plane;
  MessageLogSetFaceName(name);
}

void _playvoice(const char* name) {
  PlayVoice(name, 1);
  MessageLogAddVoice(name);
}

void _RecordLog(const char* textIn, const char* name, const char* voice, const char* face) {
  MessageLogRecord(textIn, name, voice, face);
}

// Face and layers are released even when movies are skipped. False means skipped or not opened,
// and in both cases the skip mode is left as it was.
bool _playmovie(const char* name) {
  SetFace(nullptr);
  ReleaseLayers(nullptr);
  if (g_MovieSkip) return false;
  // Scripts pass the bare name; the movie kind puts it below "movie\".
  const std::string file = std::string(name ? name : "") + ".avi";
  const std::string path = GetFilePath(3, file.c_str());
  if (Movie_Open(path.c_str(), nullptr, nullptr) < 0) return false;
  Movie_SetCallback(&OnMovieEvent);
  Movie_Play(FALSE);
  Movie_SetVolume(MovieVolumeForMusic(g_MusicVolume));
  if (!g_MsgSkipLowCancel) {
    g_SkipMode = 0;
    g_Skipping = 0;
  }
  SetCursorType(0);
  return true;
}

void ReleaseRubyFont() {
  if (g_RubyFont) g_RubyFont->Release();
  g_RubyFont = nullptr;
}

void ResetMessageLayoutForTest() {
  ClearSpeakerName();
  std::fill(std::begin(g_LineHeights), std::end(g_LineHeights), 0);
  g_AutoWaitMs = 0;
  g_VoicePlayed = 0;
  g_TextColor = 0xFFFFFFFFu;
  g_TextFontKey = LOGFONTA{};
  ReleaseRubyFont();
}
