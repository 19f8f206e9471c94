// The layers' frame: the update that sorts the list, advances every layer's effects, removes
// the layers that asked for it and refreshes a live capture; the drawing that fills the
// visual area with the background colour and draws every layer back to front, each either
// normally or through its transition (a rule picture revealing it, by the "transition"
// effect or, without pixel shaders, by the alpha test); and "_trans".
#pragma once
#include <string>

#include "platform/gfx/D3DX.h"

class CLayer;

extern std::string g_LiveCaptureName;
extern double g_LiveCaptureInterval;  // seconds; 0 = off
extern double g_LiveCaptureTimer;

inline constexpr const char* kTransitionEffectName = "transition";
inline constexpr const char* kTransitionTechnique = "universal";
inline constexpr const char* kTransitionParameter = "Smooth";
inline constexpr int kShaderFileKind = 17;

void UpdateLayers(double dt);
void DrawLayers(float factor);
// Stretches the back buffer onto the layer's texture.
HRESULT CopyBackBufferToLayer(CLayer* layer, D3DTEXTUREFILTERTYPE filter);

// Script function "_trans".
void _trans(const char* name, const char* rule, float time);

void ResetLayerDrawForTest();
