/*
 * Hands out the start-up settings as plain values, turns stored quality levels into what the
 * texture loaders and the Direct3D device take, and keeps the pairs of the login reply. Filter
 * levels pass through GetTextureFilterType before SetSamplerFilters writes them to the device. The
 * pair lookup keeps its key and position between calls, so its callers share one search.
 */
#include "app/Accessors.h"

#include <algorithm>

#include "app/FrameStep.h"
#include "app/StartupSettings.h"
#include "framework/d3d/D3DApplication.h"
#include "platform/text/Cp932.h"

int GetConnectNetwork() { return g_ConnectNetwork; }
int GetShowFps() { return g_ShowFps; }
int GetTextureFilterMin() { return g_TextureFilterMin; }
int GetTextureFilterMag() { return g_TextureFilterMag; }
int GetFieldReduce() { return g_FieldReduce; }
int GetCharReduce() { return g_CharReduce; }
int GetReflectLevel() { return g_ReflectLevel; }
int GetBumpEnable() { return g_BumpEnable; }
int GetShadowEnable() { return g_ShadowEnable; }
int GetGlareEnable() { return g_GlareEnable; }

int ReduceDivisor(int level) {
  // A negative or huge stored level would give 0 (or overflow) and the loaders divide by it.
  level = std::clamp(level, 0, 15);
  return 1 << level;
}

bool CanUseVertexShader20() {
  // The high word 0xFFFE marks a vertex shader version and the low word holds major and minor, so
  // 0x0200 is 2.0.
  return g_ShaderEnable && g_pD3DApp && g_pD3DApp->caps.VertexShaderVersion >= 0xFFFE0200u;
}

bool CanUsePixelShader20() {
  return g_ShaderEnable && g_pD3DApp && g_pD3DApp->caps.PixelShaderVersion >= 0xFFFF0200u;
}

D3DTEXTUREFILTERTYPE GetTextureFilterType(uint32_t level, int* maxAnisotropy) {
  int max = 1;
  D3DTEXTUREFILTERTYPE type = D3DTEXF_POINT;
  if (level == 1) {
    type = D3DTEXF_LINEAR;
  } else if (level >= 2) {
    type = D3DTEXF_ANISOTROPIC;
    // Level 2 gives 2, level 3 gives 4, level 4 gives 8; from level 5 on the shift stays at 4, so
    // 16.
    max = 1 << std::min<uint32_t>(level - 1, 4);
  }
  if (maxAnisotropy) *maxAnisotropy = max;
  return type;
}

void SetSamplerFilters(uint32_t firstStage, uint32_t lastStage, uint32_t minLevel, uint32_t magLevel) {
  IDirect3DDevice9* d = g_pD3DApp ? g_pD3DApp->pDevice : nullptr;
  if (!d) return;
  int minMax = 1, magMax = 1;
  const D3DTEXTUREFILTERTYPE minType = GetTextureFilterType(minLevel, &minMax);
  const D3DTEXTUREFILTERTYPE magType = GetTextureFilterType(magLevel, &magMax);
  // The bound of 16 also ends the loop when lastStage is the largest uint32_t, which stage could
  // never exceed.
  for (uint32_t stage = firstStage; stage <= lastStage && stage < 16; ++stage) {
    d->SetSamplerState(stage, D3DSAMP_MINFILTER, minType);
    d->SetSamplerState(stage, D3DSAMP_MAGFILTER, magType);
    d->SetSamplerState(stage, D3DSAMP_MAXANISOTROPY, static_cast<DWORD>(std::max(minMax, magMax)));
  }
}

namespace {
std::vector<std::pair<std::string, std::string>> g_loginParams;
std::string g_lastKey;
size_t g_position = 0;
}  // namespace

std::vector<std::pair<std::string, std::string>>& LoginParams() { return g_loginParams; }

const char* _GetLoginParam(const char* key) {
  if (key) {
    g_lastKey = key;
    g_position = 0;
  }
  for (; g_position < g_loginParams.size(); ++g_position) {
    const auto& pair = g_loginParams[g_position];
    if (text::CompareNoCase(pair.first, g_lastKey) == 0) {
      // Step past the match before returning, so that a following null call goes on behind it.
      ++g_position;
      return pair.second.c_str();
    }
  }
  g_position = g_loginParams.size();
  return nullptr;
}

void ResetLoginParamsForTest() {
  g_loginParams.clear();
  g_lastKey.clear();
  g_position = 0;
}
