// Stand pictures and screen captures. Characters stand at one of the fixed places of the
// screen as picture layers named "s_...": they fade in, move between places, are replaced by
// a cross-fade when the picture of the same character changes and fade out. The cross-fade
// photographs the screen into a layer "FADE" that fades away over the new state; the same
// photographing makes "_capture" layers, still or refreshed at an interval.
#pragma once
#include <cstdint>

#include "platform/gfx/D3DX.h"

class CLayer;

struct StandPlace {
  float x, y;   // fractions of the visual area
  float scale;  // times the screen scale
  int32_t priority;
};
inline constexpr int kStandPlaceCount = 10;
extern const StandPlace kStandPlaces[kStandPlaceCount];

inline constexpr const char* kFadeLayerName = "FADE";
inline constexpr int32_t kFadeLayerPriority = 199;

CLayer* LoadStandLayer(const char* name, int place, float fade, int ease);
// 1 done (or nothing to fade), 0 when the snapshot could not be made.
int FadeStandLayers(float fade);
// S_OK, a device error, or 1 when the source layer does not exist (then nothing changes).
HRESULT CreateCaptureLayer(const char* name, const char* source, int32_t priority, float scale);

// Script functions.
void _stand(const char* name, int place, double time, int ease);
void _capture(const char* name, const char* source, int priority, double scale, double interval);
