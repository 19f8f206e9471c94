#include "app/ConfigDialog.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "app/ConfigPages.h"
#include "app/FrameStep.h"
#include "app/MainWindow.h"
#include "app/StartupSettings.h"
#include "framework/base/DiskPath.h"
#include "framework/base/FilePath.h"
#include "framework/base/Log.h"
#include "framework/d3d/D3DApplication.h"
#include "platform/gfx/D3DX.h"
#include "platform/sys/SysPaths.h"
#include "platform/text/Cp932.h"
#include "platform/win/Win.h"
#include "resources/UiText.h"

namespace {

int g_dialogDepth = 0;
// The page shown (or shown last): survives between openings.
HWND g_page = nullptr;
int g_pageIndex = 0;
int g_nextScreenshot = 0;

struct PageRow {
  int dialogId;
  DLGPROC proc;
};
// In the tab order of kConfigMenuIds.
constexpr PageRow kPageRows[5] = {
    {137, &SoundPageProc}, {166, &MessagePageProc}, {165, &VoicePageProc},
    {145, &OtherPageProc}, {167, &SysInfoPageProc},
};

const char* TabCaption(int index) {
  const char* const captions[5] = {g_TextTabSound, g_TextTabMessage, g_TextTabVoice, g_TextTabOther,
                                   g_TextTabSysInfo};
  return captions[index];
}

int PageIndexOf(int menuId) {
  for (int i = 0; i < 5; ++i)
    if (kConfigMenuIds[i] == menuId) return i;
  return -1;
}

// One tip per control, kept in the control's user data until the control goes.
struct ToolTipRecord {
  int active = 1;
  WNDPROC previous = nullptr;
  HWND tip = nullptr;
  std::string text;
};

ToolTipRecord* RecordOf(HWND control) {
  return reinterpret_cast<ToolTipRecord*>(GetWindowLongPtrA(control, GWLP_USERDATA));
}

void DropTip(ToolTipRecord* r) {
  if (r->tip) DestroyWindow(r->tip);
  r->tip = nullptr;
}

void ShowTip(HWND control, ToolTipRecord* r) {
  DropTip(r);  // a tip left behind when the capture went elsewhere
  r->tip = CreateWindowExA(0, TOOLTIPS_CLASSA, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX | TTS_BALLOON,
                           0, 0, 0, 0, control, nullptr, g_hInstance, nullptr);
  if (!r->tip) return;
  TOOLINFOA ti{};
  ti.cbSize = sizeof ti;
  ti.uFlags = TTF_SUBCLASS;
  ti.hwnd = control;
  GetClientRect(control, &ti.rect);
  ti.lpszText = r->text.data();
  SendMessageA(r->tip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&ti));
  SendMessageA(r->tip, TTM_SETMAXTIPWIDTH, 0, 1280);
  SendMessageA(r->tip, TTM_SETDELAYTIME, TTDT_INITIAL,
               MAKELPARAM(static_cast<WORD>(g_BalloonTime & 0xFFFF), 0));
  SendMessageA(r->tip, TTM_SETDELAYTIME, TTDT_AUTOPOP, MAKELPARAM(32767, 0));
  SetCapture(control);
}

}  // namespace

void ApplyDialogMode(int enter) {
  if (enter) {
    if (++g_dialogDepth != 1) return;
  } else {
    // An unpaired leave changes nothing: the counter never goes below 0.
    if (g_dialogDepth == 0) return;
    if (--g_dialogDepth != 0) return;
  }
  g_DialogMode = enter ? 1 : 0;
  if (enter) g_Paused = 1;
  else if (!g_Shell.IsDisguised()) g_Paused = 0;
  if (g_pD3DApp && g_pD3DApp->pDevice) g_pD3DApp->pDevice->SetDialogBoxMode(enter ? TRUE : FALSE);
  g_Shell.SetCursorType(4);
}

int DialogModeDepth() { return g_dialogDepth; }

void OpenConfigDialog(int menuId) {
  SetDialogMode(1);
  DialogBoxParamA(g_hInstance, MAKEINTRESOURCEA(IDD_CONFIG), g_hWnd, &ConfigDlgProc, menuId);
  SetDialogMode(0);
}

HWND CreateConfigPage(HWND tab, int menuId) {
  const int index = PageIndexOf(menuId);
  if (index < 0) return nullptr;
  return CreateDialogParamA(g_hInstance, MAKEINTRESOURCEA(kPageRows[index].dialogId), tab,
                            kPageRows[index].proc, 0);
}

int ConfigPageIndex() { return g_pageIndex; }

INT_PTR ConfigDlgProc(HWND dialog, UINT msg, WPARAM, LPARAM lParam) {
  HWND tab = GetDlgItem(dialog, IDC_CONFIG_TAB);
  switch (msg) {
    case WM_INITDIALOG: {
      for (int i = 0; i < 5; ++i) {
        TCITEMA item{};
        item.mask = TCIF_TEXT;
        item.pszText = const_cast<char*>(TabCaption(i));
        SendMessageA(tab, TCM_INSERTITEMA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
      }
      if (const int index = PageIndexOf(static_cast<int>(lParam)); index >= 0) g_pageIndex = index;
      SendMessageA(tab, TCM_SETCURSEL, static_cast<WPARAM>(g_pageIndex), 0);
      g_page = CreateConfigPage(tab, kConfigMenuIds[g_pageIndex]);
      return TRUE;
    }
    case WM_NOTIFY: {
      const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
      if (!hdr || hdr->idFrom != IDC_CONFIG_TAB || hdr->code != TCN_SELCHANGE) return FALSE;
      // The old page saves as it goes.
      if (g_page) DestroyWindow(g_page);
      g_page = nullptr;
      const int index = static_cast<int>(SendMessageA(tab, TCM_GETCURSEL, 0, 0));
      if (index >= 0 && index < 5) {
        g_pageIndex = index;
        g_page = CreateConfigPage(tab, kConfigMenuIds[index]);
      }
      return TRUE;
    }
    case WM_COMMAND:
    case WM_CLOSE: EndDialog(dialog, 0); return TRUE;
    case WM_DESTROY:
      g_page = nullptr;  // it goes with the dialog (and saves)
      return FALSE;
    default: return FALSE;
  }
}

void EnableDialogTheme(HWND page) {
  RECT r;
  if (!GetWindowRect(page, &r)) return;
  HWND dialog = GetParent(GetParent(page));
  if (!dialog) return;
  SetParent(page, dialog);
  POINT p{r.left, r.top};
  ScreenToClient(dialog, &p);
  SetWindowPos(page, nullptr, p.x, p.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  // The themed tab background is the desktop theme's own here: GTK draws every page with it.
}

void SetControlToolTip(HWND control, const char* text) {
  const LONG_PTR proc = GetWindowLongPtrA(control, GWLP_WNDPROC);
  if (!proc || proc == reinterpret_cast<LONG_PTR>(&ToolTipSubclassProc)) return;
  auto* r = new ToolTipRecord;
  r->previous = reinterpret_cast<WNDPROC>(proc);
  r->text = text ? text : "";
  SetWindowLongPtrA(control, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(r));
  SetWindowLongPtrA(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ToolTipSubclassProc));
}

void SetDlgItemToolTip(HWND dialog, int id, const char* text) {
  SetControlToolTip(GetDlgItem(dialog, id), text);
}

LRESULT ToolTipSubclassProc(HWND control, UINT msg, WPARAM wParam, LPARAM lParam) {
  ToolTipRecord* r = RecordOf(control);
  if (!r) return DefWindowProcA(control, msg, wParam, lParam);
  const WNDPROC previous = r->previous;
  switch (msg) {
    case WM_DESTROY:
      DropTip(r);
      SetWindowLongPtrA(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
      SetWindowLongPtrA(control, GWLP_USERDATA, 0);
      delete r;
      return CallWindowProcA(previous, control, msg, wParam, lParam);
    case WM_MOUSEMOVE: {
      if (!r->active || (wParam & MK_LBUTTON)) break;
      RECT c;
      GetClientRect(control, &c);
      const int x = GET_X_LPARAM(lParam), y = GET_Y_LPARAM(lParam);
      if (x < c.left || x >= c.right || y < c.top || y >= c.bottom) {
        DropTip(r);
        ReleaseCapture();
      } else if (GetCapture() != control && g_BalloonEnable) {
        ShowTip(control, r);
      }
      break;
    }
    case WM_LBUTTONDOWN:
      if (r->active) ReleaseCapture();
      break;
    default: break;
  }
  return CallWindowProcA(previous, control, msg, wParam, lParam);
}

bool SyncSliderEdit(HWND dialog, int slider, int box, int* store, int value, int max, SliderMap map) {
  const int v = std::clamp(value, 0, std::max(0, max));
  if (SendDlgItemMessageA(dialog, slider, TBM_GETPOS, 0, 0) != v)
    SendDlgItemMessageA(dialog, slider, TBM_SETPOS, TRUE, v);
  const UINT n = GetDlgItemInt(dialog, box, nullptr, FALSE);
  if (!(v != 0 && n == static_cast<UINT>(v))) {
    if (n != static_cast<UINT>(v)) SetDlgItemInt(dialog, box, static_cast<UINT>(v), FALSE);
    // A 0 stays selected so that the next key replaces it; other numbers keep the caret at
    // their end.
    const LPARAM end = GetWindowTextLengthA(GetDlgItem(dialog, box));
    if (v != 0) SendDlgItemMessageA(dialog, box, EM_SETSEL, static_cast<WPARAM>(end), end);
    else SendDlgItemMessageA(dialog, box, EM_SETSEL, 0, -1);
  }
  const int result = map ? map(v) : v;
  if (*store == result) return false;
  *store = result;
  return true;
}

bool CheckTypedWord(const char* word) {
  if (!word) {
    std::memset(g_TypedChars, 0, sizeof g_TypedChars);
    return false;
  }
  const size_t n = std::strlen(word);
  const size_t have = strnlen(g_TypedChars, sizeof g_TypedChars);
  if (n == 0 || n > have) return false;
  if (text::CompareNoCase(std::string_view(g_TypedChars + have - n, n), word) != 0) return false;
  std::memset(g_TypedChars, 0, sizeof g_TypedChars);
  return true;
}

namespace {

constexpr int kMaxScreenshot = 99999;

// The highest number of the "*.bmp" files of the folder (0 when there are none or the
// folder is missing), or -1 when the folder could not be listed whole, with the reason in
// `error`: numbers taken from a part of it would start over existing screenshots.
long HighestScreenshot(const std::string& diskFolder, int* error) {
  *error = 0;
  DIR* dir = opendir(diskFolder.c_str());
  if (!dir) {
    *error = errno;
    return errno == ENOENT ? 0 : -1;
  }
  long highest = 0;
  for (;;) {
    errno = 0;
    const dirent* e = readdir(dir);
    if (!e) break;
    const std::string_view name = e->d_name;
    if (name.size() < 4 || text::CompareNoCase(name.substr(name.size() - 4), ".bmp") != 0) continue;
    highest = std::max(highest, std::atol(e->d_name));
  }
  *error = errno;  // before closedir, which may set errno of its own
  closedir(dir);
  return *error == 0 ? highest : -1;
}

// Writes the whole buffer; false (errno set) on failure.
bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The picture in a file of the folder that has no screenshot's name yet: a file without any
// name where the file system offers one (nothing is left of it if the program is killed while
// it writes), else one under a hidden temporary name. `tempPath` is empty for the first kind.
int WriteTemporary(const std::string& diskFolder, const uint8_t* data, size_t size, bool unnamed,
                   std::string* tempPath) {
  tempPath->clear();
  int fd = -1;
  if (unnamed) {
    fd = sys::OpenPlainly(diskFolder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
  } else {
    std::string name = diskFolder + "/.screenshot-XXXXXX";
    fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) {
      *tempPath = name;
      fchmod(fd, 0644);
    }
  }
  if (fd < 0) return -1;
  if (!WriteAll(fd, data, size) || fsync(fd) != 0) {
    const int err = errno;
    close(fd);
    if (!tempPath->empty()) unlink(tempPath->c_str());
    errno = err;
    return -1;
  }
  return fd;
}

// Gives the written file the screenshot's name; false (errno set, EEXIST when the name is
// taken) when it cannot.
bool LinkScreenshot(int fd, const std::string& tempPath, const std::string& path) {
  if (tempPath.empty()) {
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    return linkat(AT_FDCWD, proc, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
  }
  if (link(tempPath.c_str(), path.c_str()) == 0) return true;
  if (errno == EEXIST) return false;
  // A file system without hard links may still rename without replacing.
  return renameat2(AT_FDCWD, tempPath.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0;
}

}  // namespace

HRESULT SaveScreenshot(IDirect3DSurface9* surface) {
  ID3DXBuffer* bytes = nullptr;
  HRESULT hr = D3DXSaveSurfaceToFileInMemory(&bytes, D3DXIFF_BMP, surface, nullptr, nullptr);
  if (FAILED(hr)) return hr;
  const std::string folder = GetFilePath(5, "ss");
  // A folder on the way that could not be listed whole may hold the player's own spelling of
  // the next one: making ours beside it would split the screenshots in two.
  int folderError = 0;
  const std::string diskFolder = DiskPathForWrite(folder, false, &folderError);
  if (folderError != 0) {
    LogPrintf("SaveScreenshot: cannot look up %s (%s)", folder.c_str(), std::strerror(folderError));
    bytes->Release();
    return E_FAIL;
  }
  sys::MakeDirs(diskFolder);  // a failure shows at the file's creation
  if (g_nextScreenshot == 0) {
    // The next number after the highest "*.bmp" of the folder; a folder that could not be
    // listed is numbered from 1, every name already taken skipped below.
    int listError = 0;
    const long highest = HighestScreenshot(diskFolder, &listError);
    if (highest < 0)
      LogPrintf("SaveScreenshot: cannot list %s (%s)", folder.c_str(), std::strerror(listError));
    g_nextScreenshot = static_cast<int>(std::min<long>(std::max(highest, 0L), kMaxScreenshot)) + 1;
  }
  // The whole picture is written first and then linked to the next free name, so that a
  // screenshot cut short (the program killed, the disk full) is never found under a
  // screenshot's name. An existing screenshot is never written over, even one the listing did
  // not show or one another program made meanwhile; past 99999 the numbers start again at 1.
  const auto* data = static_cast<const uint8_t*>(bytes->GetBufferPointer());
  const size_t size = bytes->GetBufferSize();
  std::string tempPath, path;
  int fd = WriteTemporary(diskFolder, data, size, true, &tempPath);
  if (fd < 0 && errno != ENOSPC && errno != EDQUOT)
    fd = WriteTemporary(diskFolder, data, size, false, &tempPath);
  int err = fd < 0 ? errno : EEXIST;
  bool linked = false;
  for (int tries = 0; fd >= 0 && !linked && err == EEXIST && tries < kMaxScreenshot; ++tries) {
    if (g_nextScreenshot < 1 || g_nextScreenshot > kMaxScreenshot) g_nextScreenshot = 1;
    char name[16];
    std::snprintf(name, sizeof name, "/%05d.bmp", g_nextScreenshot);
    path = diskFolder + name;
    linked = LinkScreenshot(fd, tempPath, path);
    err = linked ? 0 : errno;
    if (linked || err == EEXIST) ++g_nextScreenshot;
    // A file without a name that cannot be linked (no /proc) is written again under a
    // temporary one.
    if (!linked && err != EEXIST && tempPath.empty()) {
      close(fd);
      fd = WriteTemporary(diskFolder, data, size, false, &tempPath);
      err = fd < 0 ? errno : EEXIST;
    }
  }
  if (fd >= 0) close(fd);
  if (!tempPath.empty()) unlink(tempPath.c_str());  // the screenshot keeps its own name
  if (!linked) {
    if (path.empty()) path = diskFolder;
    LogPrintf("SaveScreenshot: cannot write %s (%s)", ToProgramSpelling(path).c_str(),
              err == EEXIST ? "every number is taken" : std::strerror(err));
    hr = E_FAIL;
  }
  bytes->Release();
  return hr;
}

bool AskResetPage(HWND page) {
  return MessageBoxA(page, g_TextAskResetPage, g_TextConfirm, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) ==
         IDYES;
}

void ResetConfigDialogForTest() {
  g_dialogDepth = 0;
  g_page = nullptr;
  g_pageIndex = 0;
  g_nextScreenshot = 0;
}
