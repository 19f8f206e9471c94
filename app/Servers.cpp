#include "app/Servers.h"

#include "framework/base/Registry.h"

namespace {

// A stored address (at most 2083 characters), or the default when none is stored.
std::string Setting(const char* name, const char* fallback) {
  char buffer[2084] = {};
  uint32_t got = 0;
  if (!GetRegistry(g_RegSectionMain, name, buffer, sizeof buffer - 1, &got) || buffer[0] == '\0')
    return fallback;
  return buffer;
}

}  // namespace

std::string GetInfoServerUrl() {
  std::string url = Setting("InfoServerUrl", kDefaultInfoServerUrl);
  if (url.back() != '/') url += '/';
  return url;
}

std::string GetUpdateServerUrl() { return Setting("UpdateServerUrl", kDefaultUpdateServerUrl); }
