// Link hot-spots: layers the player points at and chooses, like buttons drawn into the scene.
// A sprite layer link changes its animation as the cursor enters and leaves it; a picture
// layer link (an inner-voice text) trembles harder while pointed at. The scenario process
// hit-tests and navigates the links in creation order and ends the selection with
// ChooseLink, which stores the chosen link's code in "Code".
//
// Links refer to their layers by name and sprite callbacks refer to links by index, so a
// released layer or a cleared list never leaves a dangling pointer.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class ISprite;

// Link states: 0 normal (looping), 1 pointed at (looping), 2 chosen, 3 the way from normal
// to pointed at (once), 4 the way back (once).
struct LinkEntry {
  std::string name;  // the layer's name
  int32_t code = 0;
  std::map<int, std::string> parts;
};

extern std::vector<LinkEntry> g_Links;

// Shake amplitude of a picture link at rest and while pointed at.
inline constexpr float kLinkRestShake = 0.5f;
inline constexpr float kLinkHoverShake = 3.0f;

// Appends a link, or replaces the link of the same layer name.
void AddLink(LinkEntry link);

// Script functions.
void _setlink(const char* name, int code, const char* part0, const char* part1, const char* part2,
              const char* part3, const char* part4);
void _startlink(bool cancelAllowed, const char* name);

// Switches a pending link selection off (a new link or inner voice was made); `by` names the
// script function, for the log when a selection the script waits for is lost this way.
void SwitchOffLinkSelection(const char* by);
// Ends, as a cancel ("Code" -1) with one log line naming the cause, a selection the script
// waits for that the player cannot end: switched off, or without a cancel and with no link
// whose layer exists. True when it ended one.
bool EndDeadLinkSelection();

// The cursor entered or left link `index` (out-of-range indices do nothing).
void LinkHoverOn(int index);
void LinkHoverOff(int index);
// End-of-animation callbacks; the user value is the link's index.
int OnLinkEnterDone(ISprite* sprite, double time, uint32_t link);
int OnLinkLeaveDone(ISprite* sprite, double time, uint32_t link);

// What the scenario process asks: the number of links, a link's code, its layer's position
// (false when the layer is gone), whether a point hits it, the chosen link's animation, and
// removing every link (with the callbacks and highlights they installed).
int LinkCount();
int LinkCode(int index);
bool LinkPosition(int index, int* x, int* y);
bool LinkHit(int index, int x, int y);
void LinkChosen(int index);
void RemoveAllLinks();

void ResetLinksForTest();
