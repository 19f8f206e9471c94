#include "app/SupportMail.h"

#include <cstdio>
#include <string>

#include "app/MainWindow.h"
#include "framework/base/DiskPath.h"
#include "framework/base/FilePath.h"
#include "framework/base/Product.h"
#include "framework/base/Registry.h"
#include "framework/base/Version.h"
#include "platform/win/Win.h"
#include "resources/GameResources.h"
#include "resources/UiText.h"

namespace {

// A whole file of the given kind as text, cut at its first NUL as a C string would be;
// false when it cannot be read.
bool LoadText(int kind, const char* name, std::string* out) {
  uint32_t size = 0;
  void* data = LoadFile(GetFilePath(kind, name), &size, 0, nullptr);
  if (!data) return false;
  out->assign(static_cast<const char*>(data), size);
  FreeFileData(data);
  out->resize(out->find('\0') == std::string::npos ? out->size() : out->find('\0'));
  return true;
}

}  // namespace

INT_PTR EmergencyDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG: {
      std::string notice;
      if (LoadText(4, "emergency.txt", &notice)) SetDlgItemTextA(dialog, IDC_EMERGENCY_TEXT, notice.c_str());
      return TRUE;
    }
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK:
          SetRegistryDword(g_RegSectionMain, "SafetyQuit", 0);
          EndDialog(dialog, 1);
          break;
        case IDCANCEL:  // also Escape and the close box: "SafetyQuit" stays, the dialog comes back
          EndDialog(dialog, 2);
          break;
        case IDC_EMERGENCY_MAIL: SendSupportMail(dialog); break;
        default: break;
      }
      return FALSE;
    default: return FALSE;
  }
}

int ShowEmergencyDialog() {
  InstallGameResources();  // the dialog comes before the main window, which installs them otherwise
  const INT_PTR result =
      DialogBoxParamA(g_hInstance, MAKEINTRESOURCEA(IDD_EMERGENCY), nullptr, &EmergencyDlgProc, 0);
  // A dialog that could not be shown must not keep the player out of the game.
  return result == 2 ? 2 : 1;
}

void SendSupportMail(HWND) {
  char logName[MAX_PATH];
  std::snprintf(logName, sizeof logName, "%s.log", g_ProductId);
  std::string text;
  if (LoadText(5, logName, &text)) {
    std::string tail;
    if (LoadText(4, "support.txt", &tail)) text += tail;
    // The log's paths keep the system's own bytes: they go to the desktop as they are.
    win::SetClipboardTextUtf8(ProgramTextToUtf8(text));
  } else {
    win::SetClipboardText("");  // no log: the clipboard is emptied all the same
  }
  // The subject is the file description, a colon and the request word; the body already
  // carries its line breaks as escapes.
  const std::string subject = std::string(GetFileDescription()) + ":" + g_TextSupportSubject;
  win::OpenUri(win::BuildMailtoUri(g_SupportMailAddress, subject, g_TextSupportBody));
}
