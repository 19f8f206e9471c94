// Loading of the effects' textures (file kind 21) and models (kind 26, else 27), with a
// texture format that suits the back buffer and the settings' texture reduction applied as
// the framework's texture divisor for the length of each load.
#pragma once
#include <cstdint>

#include "platform/gfx/D3DX.h"

class D3DTexture;
class D3DObject;

// The format an image should be loaded in for the back buffer in use; 0 keeps its own.
D3DFORMAT ChooseTextureFormat(const char* path);
// The format choice itself: back-buffer format and image format in, texture format out.
D3DFORMAT ChooseTextureFormatFor(D3DFORMAT backBuffer, D3DFORMAT image);

bool LoadEffectTexture(D3DTexture** out, const char* name, uint32_t flags, uint32_t usage, D3DFORMAT format,
                       D3DPOOL pool, uint32_t filter);
bool LoadEffectTextureAutoFormat(D3DTexture** out, const char* name, uint32_t flags, uint32_t usage,
                                 D3DFORMAT format, D3DPOOL pool, uint32_t filter);
bool CreateEffectTexture(D3DTexture** out, uint32_t width, uint32_t height, uint32_t usage, D3DFORMAT format,
                         D3DPOOL pool);
HRESULT LoadTextureFile(const char* path, D3DTexture** out, uint32_t flags, uint32_t usage, D3DFORMAT format,
                        D3DPOOL pool, uint32_t filter);
bool LoadEffectMesh(D3DObject** out, const char* name, const char* cacheName, uint32_t options);
// 1 when the model came from the cache.
HRESULT LoadMeshFile(const char* path, D3DObject** out, const char* cacheName, uint32_t options);
