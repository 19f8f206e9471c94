// The message window: the band at the bottom of the visual area in which the scenario shows
// its text. One frame sprite ("message") with four button clones, a picture or gradient
// behind it, one render-target texture ("MSG") that receives the laid-out text and three
// planes over that texture, an optional face picture and the mode indicator sprite ("zeku").
// This unit owns those objects, their anchors, their fade and their colour.
//
// The text texture has two halves of equal height: the upper one holds the text in light
// grey (what the shadow and mask planes darken the background with), the lower one the same
// text in its colours (what the word plane adds).
#pragma once
#include <cstdint>
#include <string>

#include "platform/gfx/D3D9Types.h"
#include "platform/text/LogFont.h"

class ISprite;
class D3DPlane;
class D3DTexture;
class D3DFont;

struct MsgPoint {
  int x = 0, y = 0;
};

extern ISprite* g_MsgFrameSprite;
extern ISprite* g_MsgButtonSprites[4];
extern MsgPoint g_MsgIndicatorPoint;      // absolute
extern MsgPoint g_MsgNamePoint;           // x relative to the visual area's left edge
extern MsgPoint g_MsgTextPoint;           // x relative to the visual area's left edge
extern MsgPoint g_MsgBackPoint;           // absolute; both negative = not given
extern std::string g_MsgFrameName;        // "_frame": empty = default, "*" = none
extern std::string g_MsgBackPictureName;  // "_frame": empty = "MsgBack.png", "*" = none
extern D3DPlane* g_MsgBackPlane;
extern D3DTexture* g_MsgTextTexture;
extern D3DPlane* g_MsgShadowPlane;
extern D3DPlane* g_MsgMaskPlane;
extern D3DPlane* g_MsgWordPlane;
extern D3DPlane* g_MsgFacePlane;
extern D3DFont* g_MsgFont;
extern ISprite* g_ModeIndicator;
extern uint32_t g_ModeIndicatorFlags;  // bit 0: looked for and missing; bit 1: visible

inline constexpr uint32_t kIndicatorMissing = 1, kIndicatorVisible = 2;

// Makes sure the frame sprite, its buttons and the anchors exist; false without a frame.
bool LoadMessageFrame();
// The anchors the window has without a frame animation (they are replaced by the
// animation's points when it has them).
void ComputeDefaultAnchors();
bool CreateModeIndicator();
// Creates the indicator while it is neither there nor known to be missing.
void EnsureModeIndicator();
void ShowModeIndicator(bool show);
// Creates the text texture and its planes on first use and makes the texture the render
// target, ready for text to be drawn into it.
bool BuildMessageTextLayer();
void UpdateMessagePlanes();
BOOL MessageFrameFadeProc(D3DPlane* plane, double seconds, uint32_t user);
void ApplyMessageFrameColor();
void BuildMessageBackGradient(D3DCOLOR color);
// The back plane ("MsgBack.png" or the gradient), made on the first draw.
void CreateMessageBackPlane();
// Draws text into the text texture twice: light grey at (x, y) and in its colours (colour
// tags on) in the lower half, each pass clipped to its half. The text is drawn as it is, never
// used as a format.
void DrawMessageText(int x, int y, D3DFont* font, D3DCOLOR color, const char* text);
// The same two passes on whatever target is set (the page cursor drawn on the screen), clipped
// only to the target.
void DrawMessageTextOnScreen(int x, int y, D3DFont* font, D3DCOLOR color, const char* text);
void CreateMessageFont();
// A font with a cell cache of 256; null when it cannot be made.
D3DFont* CreateMessageWindowFont(const LOGFONTA& key);
bool MessageFontEqual(const LOGFONTA& key, const D3DFont* font);
D3DFont* AcquireFontIfDifferent(const LOGFONTA& key);
D3DFont* FindLogFont(const LOGFONTA& key);
// The window's fade ratio: 0 fully visible, 1 fully invisible.
float MessageFadeRatio();
// Alpha of the fade ratio: 255 - (int)(255 r), kept within 0..255.
int MessageFadeAlpha();
// The smaller of the name and text anchors' y: the top of the text texture on the screen.
int MessageTextTop();
// The height of one half of the text texture.
int MessageTextHalfHeight();
// "_frame": the frame sprite and back picture to use from now on ("*..." = none); what was
// built from the old ones is discarded and made again on the next draw.
void ChangeMessageFrame(const char* frameName, const char* backName);
// Discards the sprites, face, back plane, text texture and planes and the anchors.
void DiscardMessageFrame();
// The scenario screen goes away: everything above, the names, the mode indicator, the message
// font and the text font and colour chosen by the script; all is made again on first use.
void ReleaseMessageWindow();
// The above, and the sprite files are looked for again.
void ResetMessageWindowForTest();
