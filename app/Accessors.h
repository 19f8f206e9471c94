// Read access to the start-up settings for the other units: the network switch, the 3D
// quality settings and texture reduction levels, the texture filter levels and their sampler
// states, the shader tests; and the login parameters the launcher's login check left behind.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/gfx/D3D9Types.h"

int GetConnectNetwork();
int GetShowFps();
int GetTextureFilterMin();
int GetTextureFilterMag();
int GetFieldReduce();
int GetCharReduce();
int GetReflectLevel();
int GetBumpEnable();
int GetShadowEnable();
int GetGlareEnable();

// 2^level as the texture loaders divide by it: 1, 2, 4, 8 for levels 0 to 3. Levels are
// clamped to 0..15, so the divisor is never 0.
int ReduceDivisor(int level);

// "ShaderEnable" is set and the device supports vertex (pixel) shader 2.0.
bool CanUseVertexShader20();
bool CanUsePixelShader20();

// Level 0 point, 1 linear, 2 and above anisotropic with a maximum of 2^(level - 1) (at most
// 16); *maxAnisotropy is 1 for point and linear.
D3DTEXTUREFILTERTYPE GetTextureFilterType(uint32_t level, int* maxAnisotropy);
// MIN, MAG and MAXANISOTROPY (the larger of the two) of every sampler firstStage..lastStage.
void SetSamplerFilters(uint32_t firstStage, uint32_t lastStage, uint32_t minLevel, uint32_t magLevel);

// The (key, value) pairs of the last login check, in order.
std::vector<std::pair<std::string, std::string>>& LoginParams();
// With a key: the first value of that key (letter case ignored) and the search starts over;
// with null: the next value of the last key. Null when there is none.
const char* _GetLoginParam(const char* key);
void ResetLoginParamsForTest();
