/*
 * Keeps the links a player can choose between and shows their states on the layers they name.
 * "_setlink" registers a sprite's animations and "_startlink" opens the selection; after that the
 * hover, hit and choice functions address a link by its index in g_Links. Layers are looked up by
 * name on each use, so a link can outlive its layer. A link on a sprite changes state by playing
 * animations, one on a picture layer by changing its shake. g_LinkMode and g_LinkWaitCount
 * together tell whether a selection is open and whether the script waits for it, and
 * EndDeadLinkSelection closes a wait that the player has no way to end.
 */
#include "scenario/LinkEntry.h"

#include <algorithm>
#include <cmath>

#include "app/StartupSettings.h"
#include "framework/base/Log.h"
#include "framework/ui/Cursor.h"
#include "framework/ui/Sprite.h"
#include "platform/text/Cp932.h"
#include "scenario/Layer.h"
#include "scenario/MessageWindow.h"
#include "scenario/ScenarioState.h"
#include "scenario/ScriptVars.h"
#include "scenario/SpriteLayer.h"

std::vector<LinkEntry> g_Links;

namespace {

// The script function that switched off a selection the script was waiting for; empty when
// none did.
std::string g_switchedOffBy;

constexpr uint32_t kPlayOnce = 9;   // visible, playing
constexpr uint32_t kPlayLoop = 25;  // visible, playing, looping

bool ValidIndex(int index) { return index >= 0 && index < static_cast<int>(g_Links.size()); }

ISprite* LinkSprite(const LinkEntry& link) {
  CSpriteLayer* layer = FindLayerSprite(link.name.c_str());
  return layer ? layer->sprite : nullptr;
}

// States as used below: 0 rests, 1 is hovered, 2 is chosen, 3 leads into hovering and 4 leads back
// to rest. Null means that the link has no animation for that state.
const std::string* Part(const LinkEntry& link, int state) {
  auto it = link.parts.find(state);
  return it == link.parts.end() ? nullptr : &it->second;
}

void SetPictureShake(const LinkEntry& link, float amplitude) {
  if (CLayer* layer = FindLayerPlane(link.name.c_str())) layer->data.shakeX = layer->data.shakeY = amplitude;
}

// Removes a callback this unit installed; a sprite's other callbacks stay.
void RemoveLinkCallback(ISprite* s) {
  if (s && (s->endCallback == &OnLinkEnterDone || s->endCallback == &OnLinkLeaveDone)) {
    s->endCallback = nullptr;
    s->endUser = 0;
  }
}

// A one-way animation, then the looping state it leads to; or the loop at once.
void Hover(int index, int through, int loop, float shake, int (*done)(ISprite*, double, uint32_t)) {
  if (!ValidIndex(index)) return;
  const LinkEntry& link = g_Links[index];
  ISprite* s = LinkSprite(link);
  // A picture layer has no animations, so the strength of its shake shows the hover instead.
  if (!s) {
    SetPictureShake(link, shake);
    return;
  }
  if (const std::string* way = Part(link, through)) {
    s->Play(way->c_str(), kPlayOnce, 0);
    s->endCallback = done;
    // The callback gets the link's index and not a pointer, since g_Links may change before the
    // animation ends; LinkDone checks the index again.
    s->endUser = static_cast<uint32_t>(index);
  } else if (const std::string* state = Part(link, loop)) {
    s->Play(state->c_str(), kPlayLoop, 0);
  }
}

bool HasLayer(const LinkEntry& link) {
  return LinkSprite(link) != nullptr || FindLayerPlane(link.name.c_str()) != nullptr;
}

int LinkDone(ISprite* sprite, uint32_t index, int state) {
  // Taken off before the loop starts, so that the looping animation does not call back as well.
  RemoveLinkCallback(sprite);
  // The list may have been cleared or refilled meanwhile, so the index must still exist and still
  // lead to this very sprite.
  if (index < g_Links.size() && LinkSprite(g_Links[index]) == sprite)
    if (const std::string* part = Part(g_Links[index], state)) sprite->Play(part->c_str(), kPlayLoop, 0);
  return 1;
}

}  // namespace

void AddLink(LinkEntry link) {
  for (LinkEntry& l : g_Links) {
    // A link of the same name, ignoring case, is replaced in place, so the indexes of the other
    // links and its own stay valid.
    if (text::CompareNoCase(l.name, link.name) == 0) {
      l = std::move(link);
      return;
    }
  }
  g_Links.push_back(std::move(link));
}

void _setlink(const char* name, int code, const char* part0, const char* part1, const char* part2,
              const char* part3, const char* part4) {
  CSpriteLayer* layer = FindLayerSprite(name);
  if (!layer || !layer->sprite) return;
  LinkEntry link{name, code, {}};
  const char* parts[5] = {part0, part1, part2, part3, part4};
  // Stops at the first missing or empty part: with part0 and part2 given but part1 empty, only
  // state 0 is stored.
  for (int i = 0; i < 5 && parts[i] && *parts[i]; ++i) link.parts[i] = parts[i];
  SwitchOffLinkSelection("_setlink");
  // Copied out before the link is moved into the list, since the moved-from link can no longer be
  // read for it.
  const std::string normal = link.parts.count(0) ? link.parts[0] : "";
  AddLink(std::move(link));
  layer->sprite->Play(normal.c_str(), kPlayLoop, 0);
}

void _startlink(bool cancelAllowed, const char* name) {
  g_MsgFadeTime = 0;
  g_MsgShown = 0;
  UpdateMessagePlanes();
  ShowModeIndicator(false);
  SetCursorType(1);
  ++g_LinkWaitCount;
  if (GetCursorAutoMove() && name && *name) {
    if (CSpriteLayer* layer = FindLayerSprite(name); layer && layer->sprite)
      SetCursorClientPos(static_cast<int>(layer->sprite->position[0]),
                         static_cast<int>(layer->sprite->position[1]));
  }
  // -1 means that no link is hovered; EndDeadLinkSelection calls LinkHoverOff only for 0 and
  // above.
  g_LinkCursor = -1;
  g_LinkMode = 1;
  g_LinkCancelAllowed = cancelAllowed;
}

// Leaves g_LinkWaitCount alone: a wait with the mode off is what EndDeadLinkSelection recognises
// and ends. The caller's name is kept only if a selection was really being waited for, and serves
// its log line.
void SwitchOffLinkSelection(const char* by) {
  if (g_LinkMode && g_LinkWaitCount > 0) g_switchedOffBy = by ? by : "";
  g_LinkMode = 0;
  g_LinkCancelAllowed = false;
}

// Returns true when it ended a wait. That happens if the mode was switched off, or if cancelling
// is not allowed and no link has a layer, which includes an empty list. One link with a layer is
// enough to keep the selection open.
bool EndDeadLinkSelection() {
  if (g_LinkWaitCount <= 0) return false;
  std::string cause;
  if (!g_LinkMode) {
    cause = g_switchedOffBy.empty() ? "the selection was switched off"
                                    : "\"" + g_switchedOffBy + "\" switched the selection off";
  } else if (!g_LinkCancelAllowed && std::none_of(g_Links.begin(), g_Links.end(), HasLayer)) {
    if (g_Links.empty()) {
      cause = "no link was made (no \"_setlink\" sprite layer or inner voice exists)";
    } else {
      std::string names;
      for (const LinkEntry& link : g_Links) names += (names.empty() ? "" : ", ") + link.name;
      cause = "no link has a layer (" + names + ")";
    }
  } else {
    return false;
  }
  // Return needs a link and Escape a cancel: the player could not leave this selection.
  LogPrintf("The link selection cannot be ended by the player: %s; it ends as a cancel.", cause.c_str());
  // Must come before g_LinkCursor is reset, while the hovered link's index is still known.
  if (g_LinkCursor >= 0) LinkHoverOff(g_LinkCursor);
  g_switchedOffBy.clear();
  g_LinkMode = 0;
  g_LinkCancelAllowed = false;
  g_LinkCursor = -1;
  g_LinkWaitCount = 0;
  SetVar("Code", -1);
  return true;
}

void LinkHoverOn(int index) { Hover(index, 3, 1, kLinkHoverShake, &OnLinkEnterDone); }
void LinkHoverOff(int index) { Hover(index, 4, 0, kLinkRestShake, &OnLinkLeaveDone); }

int OnLinkEnterDone(ISprite* sprite, double, uint32_t link) { return LinkDone(sprite, link, 1); }
int OnLinkLeaveDone(ISprite* sprite, double, uint32_t link) { return LinkDone(sprite, link, 0); }

int LinkCount() { return static_cast<int>(g_Links.size()); }
int LinkCode(int index) { return ValidIndex(index) ? g_Links[index].code : 0; }

// On false, x and y are left untouched.
bool LinkPosition(int index, int* x, int* y) {
  if (!ValidIndex(index)) return false;
  const LinkEntry& link = g_Links[index];
  if (ISprite* s = LinkSprite(link)) {
    *x = static_cast<int>(s->position[0]);
    *y = static_cast<int>(s->position[1]);
    return true;
  }
  if (CLayer* layer = FindLayerPlane(link.name.c_str())) {
    *x = static_cast<int>(layer->posX);
    *y = static_cast<int>(layer->posY);
    return true;
  }
  return false;
}

bool LinkHit(int index, int x, int y) {
  if (!ValidIndex(index)) return false;
  const LinkEntry& link = g_Links[index];
  RECT r{0, 0, 0, 0};
  if (ISprite* s = LinkSprite(link)) {
    s->GetRect(&r);
  } else if (CLayer* layer = FindLayerPlane(link.name.c_str())) {
    // Takes the pivot as the picture's centre, so twice the pivot is its size: position 400 with
    // pivot 100 covers 300 up to 500. Flooring, unlike a plain cast, also rounds negative edges
    // down, -0.5 to -1.
    const float left = layer->posX - layer->pivotX, top = layer->posY - layer->pivotY;
    r = RECT{static_cast<int32_t>(std::floor(left)), static_cast<int32_t>(std::floor(top)),
             static_cast<int32_t>(std::floor(left + 2 * layer->pivotX)),
             static_cast<int32_t>(std::floor(top + 2 * layer->pivotY))};
  } else {
    return false;
  }
  // The right and bottom edges are excluded, so two links that touch do not both claim the shared
  // edge.
  return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

void LinkChosen(int index) {
  if (!ValidIndex(index)) return;
  const LinkEntry& link = g_Links[index];
  if (ISprite* s = LinkSprite(link)) {
    // Otherwise a hover callback still pending would fire at the end of the chosen animation and
    // start a hover or rest loop over it.
    RemoveLinkCallback(s);
    const std::string* chosen = Part(link, 2);
    s->Play(chosen ? chosen->c_str() : "", kPlayOnce, 0);
  } else {
    SetPictureShake(link, kLinkRestShake);
  }
}

void RemoveAllLinks() {
  for (const LinkEntry& link : g_Links) {
    // Callbacks go before the list is cleared, because the index they carry would mean nothing
    // afterwards or point at a later link. Picture layers get their resting shake back.
    if (ISprite* s = LinkSprite(link)) RemoveLinkCallback(s);
    else SetPictureShake(link, kLinkRestShake);
  }
  g_Links.clear();
}

void ResetLinksForTest() {
  g_Links.clear();
  g_switchedOffBy.clear();
}
