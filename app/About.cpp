#include "app/About.h"

#include <cstdio>

#include "app/Accessors.h"
#include "framework/base/Version.h"
#include "platform/text/Cp932.h"
#include "platform/win/Win.h"
#include "resources/UiText.h"

std::string BuildAboutText() {
  constexpr size_t kLimit = 4095;  // the dialog's text buffer holds 4096 bytes
  std::string out(GetAboutText(true));
  if (const char* nickname = _GetLoginParam("nickname")) {
    // The nickname is server text: it goes in as an argument, never as the format.
    const int n = std::snprintf(nullptr, 0, g_TextLoggedInAs, nickname);
    if (n > 0) {
      std::string line(static_cast<size_t>(n), '\0');
      std::snprintf(line.data(), line.size() + 1, g_TextLoggedInAs, nickname);
      out += line;
    }
  }
  // A long text is cut between characters, never inside a double-byte one.
  out.resize(text::CutLength(out, kLimit));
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
