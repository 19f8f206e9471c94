#include "app/About.h"

#include <cstdio>

#include "app/Accessors.h"
#include "framework/base/Version.h"
#include "platform/text/Cp932.h"
#include "platform/win/Win.h"
#include "resources/UiText.h"

std::string BuildAboutText() {
  char text[4096];
  std::snprintf(text, sizeof text, "%s", GetAboutText(true));
  std::string out = text;
  if (const char* nickname = _GetLoginParam("nickname")) {
    // The nickname is server text: it goes in as an argument, never as the format.
    char line[1024];
    std::snprintf(line, sizeof line, g_TextLoggedInAs, nickname);
    out += line;
    if (out.size() > sizeof text - 1) out.resize(sizeof text - 1);
  }
  return out;
}

INT_PTR AboutDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG:
      SetDlgItemTextA(dialog, IDC_ABOUT_TEXT, BuildAboutText().c_str());
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
        EndDialog(dialog, 0);
        return TRUE;
      }
      return FALSE;
    default: return FALSE;
  }
}

void RegisterAboutDialog() {
  if (win::HasDialogTemplate(105)) return;
  const std::string script = text::Utf8ToCp932(
      "DIALOG 105 0 0 174 67 \"バージョン情報\"\n"
      "FONT 9 \"ＭＳ Ｐゴシック\"\n"
      "BEGIN\n"
      "  STATIC 1000 40 10 128 30 \"\"\n"
      "  DEFBUTTON 1 117 46 50 14 \"OK\"\n"
      // The place of the game's icon (resource 197); the window layer draws no icons.
      "  STATIC 1228 10 10 21 20 \"\"\n"
      "END\n");
  win::RegisterResourceScript(script.c_str());
}
