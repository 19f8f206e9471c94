// What the shell already offers the scenario (main window, typed words, dialog mode), passed on.
#include <cstring>

#include "app/MainWindow.h"
#include "app/ShellHooks.h"
#include "app/StartupSettings.h"
#include "framework/base/Log.h"
#include "platform/text/Cp932.h"
#include "platform/win/Win.h"
#include "scenario/ScenarioStandIns.h"
#include "scenario/ScenarioState.h"

namespace standin {

void SetDialogMode(int enter) { g_Shell.SetDialogMode(enter); }

bool CheckTypedWord(const char* word) {
  if (!word) return false;
  const size_t n = std::strlen(word);
  const size_t have = std::strlen(g_TypedChars);
  if (n == 0 || n > have) return false;
  if (text::CompareNoCase(g_TypedChars + have - n, word) != 0) return false;
  std::memset(g_TypedChars, 0, sizeof g_TypedChars);
  return true;
}

bool IsFullScreen() { return IsDeviceFullScreen(); }

}  // namespace standin
