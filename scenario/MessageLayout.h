// Text, names, faces and voices of the message window, and the line layout that cuts a text
// into lines of full-width cells with the Japanese line-start and line-end rules (kinsoku),
// ruby over base text, global words and explicit line breaks. Each finished line is drawn at
// once through a drawing callback: into the message texture for the window, elsewhere for
// the backlog.
//
// Widths are counted in bytes of code page 932: a double-byte character is one cell of two
// bytes, a single-byte character half a cell.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/gfx/D3D9Types.h"
#include "platform/text/LogFont.h"

class D3DFont;
class D3DPlane;

extern char g_SpeakerName[64];
extern int g_LineHeights[10];
extern uint32_t g_AutoWaitMs;
extern int g_VoicePlayed;
extern D3DCOLOR g_TextColor;    // body text colour, set by "_font"
extern LOGFONTA g_TextFontKey;  // body font chosen by "_font"; height 0 = the message font's
extern D3DFont* g_RubyFont;

// Draws one finished line (or one ruby character) at (x, y).
using MessageDrawFn = void (*)(int x, int y, D3DFont* font, D3DCOLOR color, const char* text);

// Lays a text out as the next lines of the current page. False when the text held a
// single-byte character that had to be replaced; the text is shown either way.
bool _text(const char* text);
void _name(const char* name);
void _face(const char* name);
void SetFace(const char* name);
BOOL FaceFadeProc(D3DPlane* plane, double seconds, uint32_t user);
void _playvoice(const char* name);
void _RecordLog(const char* text, const char* name, const char* voice, const char* face);
bool _playmovie(const char* name);

// One line of a page: the name line (consumes nothing) or the next body line from
// text[*position]. A null position starts at 0.
bool LayoutMessageLine(D3DFont* font, const char* name, std::string_view text, size_t* position,
                       bool* clearFlag, bool isName, MessageDrawFn draw = nullptr);
// The line breaker: appends characters from text[*position] to out, advances *position past
// what it took (and past a line break that ends the line), then draws out once at (x, y).
// A null font means the message font.
bool LayoutLine(MessageDrawFn draw, std::string_view text, int x, int y, size_t* position, std::string* out,
                D3DCOLOR color, bool isBody, D3DFont* font);
// What a body line starts with: one full-width space, none when the line opens with a
// bracket (or such a space), so a quotation starts flush and its next lines are indented.
std::string BodyLineIndent(std::string_view text, size_t position);
// Cells per line for a font (the face picture takes six while the back view is closed).
int LineCells(D3DFont* font);

void ClearSpeakerName();
void ReleaseRubyFont();
void ResetMessageLayoutForTest();
