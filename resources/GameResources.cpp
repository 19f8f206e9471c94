/*
 * Registers the game's resource script with the window layer, on the first call only.
 */
#include "resources/GameResources.h"

#include <atomic>

#include "platform/win/Win.h"

extern const char g_GameResourceScript[];

void InstallGameResources() {
  static std::atomic<bool> done{false};
  if (done.exchange(true)) return;
  win::RegisterResourceScript(g_GameResourceScript);
}
