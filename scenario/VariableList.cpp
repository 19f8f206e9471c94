/*
 * Shows the watched script variables in a modeless dialog. On WM_INITDIALOG the window procedure
 * reads the names into g_watched and builds one list row per name; later refreshes arrive as
 * WM_USER and rewrite only the value cells. Row n must stay entry n of g_watched, since the
 * refresh finds names by row number. CreateVariableListWindow returns the handle without storing
 * it, so its caller has to put it into g_hVariableDialog, where RefreshVariableListWindow and the
 * closing code look for it.
 */
#include "scenario/VariableList.h"

#include <cstdio>
#include <string>
#include <vector>

#include "app/MainWindow.h"
#include "framework/base/FilePath.h"
#include "platform/win/Win.h"
#include "scenario/GlobalWords.h"
#include "scenario/ScenarioState.h"
#include "scenario/ScriptVars.h"

namespace {

constexpr int kScriptFileKind = 11;

// The names and comments of the open window, in file order.
std::vector<WatchedVariable> g_watched;

void LoadWatchedVariables() {
  // Cleared before loading, so a missing file gives an empty list rather than old names.
  g_watched.clear();
  uint32_t size = 0;
  void* data = LoadFile(GetFilePath(kScriptFileKind, "_variable.esc"), &size, 0, nullptr);
  if (!data) return;
  g_watched = ParseVariableList(static_cast<const char*>(data), size);
  FreeFileData(data);
}

void SetCell(HWND list, int row, int column, const char* text) {
  LVITEMA item{};
  item.mask = LVIF_TEXT;
  item.iItem = row;
  item.iSubItem = column;
  item.pszText = const_cast<char*>(text);
  SendMessageA(list, LVM_SETITEMTEXTA, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

// A value of -1 shows as -1 and ffffffff. The longest decimal text, -2147483648, takes 12 bytes
// with its zero and fits.
void SetValueCells(HWND list, int row) {
  const int value = GetVar(g_watched[static_cast<size_t>(row)].name.c_str());
  char text[16];
  std::snprintf(text, sizeof text, "%d", value);
  SetCell(list, row, 2, text);
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(value));
  SetCell(list, row, 3, text);
}

void InitList(HWND hwnd) {
  HWND list = GetDlgItem(hwnd, kVariableListControl);
  if (!list) return;
  struct Column {
    const char* title;
    int width;
  };
  // "No." stays hidden: its width is 0.
  const Column columns[] = {{"No.", 0}, {"Name", 120}, {"Dec", 40}, {"Hex", 80}, {"Comment", 200}};
  int at = 0;
  for (const Column& c : columns) {
    LVCOLUMNA col{};
    col.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
    col.cx = c.width;
    col.pszText = const_cast<char*>(c.title);
    col.iSubItem = at;
    SendMessageA(list, LVM_INSERTCOLUMNA, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(&col));
    ++at;
  }
  for (size_t i = 0; i < g_watched.size(); ++i) {
    const int row = static_cast<int>(i);
    char index[16];
    std::snprintf(index, sizeof index, "%d", row);
    LVITEMA item{};
    item.mask = LVIF_TEXT;
    item.iItem = row;
    item.pszText = index;
    // The item must exist before SetCell can fill its other columns.
    SendMessageA(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
    SetCell(list, row, 1, g_watched[i].name.c_str());
    SetValueCells(list, row);
    SetCell(list, row, 4, g_watched[i].comment.c_str());
  }
}

}  // namespace

INT_PTR VariableDialogProc(HWND hwnd, UINT msg, WPARAM, LPARAM lParam) {
  switch (msg) {
    case WM_INITDIALOG: {
      LoadWatchedVariables();
      // The bottom-right corner of the work area, keeping the template's size.
      RECT r{};
      GetWindowRect(hwnd, &r);
      const int w = r.right - r.left, h = r.bottom - r.top;
      // The maximized size includes the frame on both sides, which is taken off: 1936 - 2 * 8 -
      // 400 puts a 400 wide window at x = 1520.
      const int x = GetSystemMetrics(SM_CXMAXIMIZED) - 2 * GetSystemMetrics(SM_CXFRAME) - w;
      const int y = GetSystemMetrics(SM_CYMAXIMIZED) - 2 * GetSystemMetrics(SM_CYFRAME) - h;
      SetWindowPos(hwnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
      SetWindowTextA(hwnd, "Value List");
      InitList(hwnd);
      // The game keeps the focus.
      if (g_hWnd) SetForegroundWindow(g_hWnd);
      SendMessageA(hwnd, WM_USER, 0, 0);
      ShowWindow(hwnd, SW_SHOWNOACTIVATE);
      // Returning 0 tells the dialog manager not to set the focus to a control.
      return 0;
    }
    case WM_USER: {
      HWND list = GetDlgItem(hwnd, kVariableListControl);
      const int rows = list ? static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0)) : 0;
      // Bounded by both counts, so no row reads past the end of g_watched.
      for (int row = 0; row < rows && row < static_cast<int>(g_watched.size()); ++row)
        SetValueCells(list, row);
      return 1;
    }
    case WM_SIZE:
      if (HWND list = GetDlgItem(hwnd, kVariableListControl))
        MoveWindow(list, 0, 0, LOWORD(static_cast<uintptr_t>(lParam)), HIWORD(static_cast<uintptr_t>(lParam)),
                   TRUE);
      return 0;
    case WM_CLOSE:
      // Closing ends the window for good; "checkvar" makes a new one.
      if (g_hVariableDialog == hwnd) g_hVariableDialog = nullptr;
      DestroyWindow(hwnd);
      return 1;
    case WM_DESTROY:
      g_watched.clear();
      // WM_CLOSE clears the handle too, but the window can also go without that message, for
      // instance when its owner is destroyed.
      if (g_hVariableDialog == hwnd) g_hVariableDialog = nullptr;
      return 1;
    default: return 0;
  }
}

HWND CreateVariableListWindow() {
  return CreateDialogParamA(nullptr, MAKEINTRESOURCEA(kVariableDialogId), g_hWnd, &VariableDialogProc, 0);
}

void RefreshVariableListWindow() {
  if (g_hVariableDialog) SendMessageA(g_hVariableDialog, WM_USER, 0, 0);
}
