// The test backend: nothing is shown; message boxes answer from a script, dialogs are
// worked by a driver, the clipboard and the opener are recorded.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "platform/win/Headless.h"
#include "platform/win/WinInternal.h"

namespace {

// Stands in for the desktop behind the window layer and is steered by the free functions at the
// end. Those functions look up the current backend on each call, then fill its answer queues, set
// its hooks or read its recordings. The window layer calls the virtual methods, which consume the
// queued answers and append to the recordings. Control helpers go through the window layer's User
// functions instead, so the dialog procedure is notified as for real input. Install comes first:
// with another backend current, the scripting calls do nothing and the readers return empty
// values.
class HeadlessBackend final : public win::Backend {
 public:
  const char* Name() const override { return "headless"; }

  void Wait(int timeoutMs) override {
    std::unique_lock<std::mutex> lock(mutex_);
    // Nothing outside can make a message here but another thread's post; a wait without a
    // limit is capped so that a mistaken test fails instead of hanging.
    const int ms = timeoutMs < 0 ? 2000 : timeoutMs;
    // A poll still consumes a pending wake, so the next blocking wait does not return at once for
    // it.
    if (ms == 0) {
      woken_ = false;
      return;
    }
    // The predicate tests the flag, so a Wake that came before this wait ends it immediately and a
    // spurious wakeup does not. Several wakes before one wait count as one.
    cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return woken_; });
    woken_ = false;
  }

  void Wake() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      woken_ = true;
    }
    cv_.notify_all();
  }

  void DialogReady(HWND dialog) override {
    WindowObject* d = win::Lookup(dialog);
    if (d) dialogsShown.push_back(d->templateId);
  }

  // Advances one step per call for a dialog: the first call runs the driver, the second sends
  // WM_CLOSE, the third ends it with -1. A dialog that ends earlier never reaches the later steps.
  // With no driver set, the first call only moves the state on.
  bool ModalIdle(HWND dialog) override {
    WindowObject* d = win::Lookup(dialog);
    if (!d) return true;
    // Creates the entry as 0 on the first call. A map reference stays valid while a nested dialog
    // adds its own entry.
    auto& state = modalState_[dialog];
    if (state == 0) {
      // Set before the driver runs: the driver may pump messages or destroy the dialog, which
      // erases this entry, so the reference must not be touched after the call.
      state = 1;
      if (driver) driver(dialog, d->templateId);
      return true;
    }
    if (state == 1) {
      state = 2;
      SendMessageA(dialog, WM_CLOSE, 0, 0);
      return true;
    }
    EndDialog(dialog, -1);
    modalState_.erase(dialog);
    return true;
  }

  void WindowDestroyed(HWND h) override {
    // Drops the progress with the window, so a later dialog given the same handle value starts
    // again with the driver.
    modalState_.erase(h);
    // A window's tray icons go with it.
    for (auto it = tray.begin(); it != tray.end();) it = it->hwnd == h ? tray.erase(it) : it + 1;
  }

  int MessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type) override {
    win::headless::ShownMessageBox box{owner, text, caption, type};
    boxes.push_back(box);
    // Runs before the queue is examined, so the hook can still queue the answer to this very box.
    // It gets the local copy, which stays valid even if the hook clears the recorded boxes.
    if (onBox) onBox(box);
    if (!answers.empty()) {
      int a = answers.front();
      answers.pop_front();
      return a;
    }
    // Rows follow the MB_ type value from MB_OK (0) to MB_RETRYCANCEL (5), columns the default
    // button. Shorter button sets repeat their last button, so a default beyond the set still
    // gives a button the box has.
    static const int kButtons[][3] = {{IDOK, IDOK, IDOK},       {IDOK, IDCANCEL, IDCANCEL},
                                      {IDABORT, IDRETRY, IDIGNORE}, {IDYES, IDNO, IDCANCEL},
                                      {IDYES, IDNO, IDNO},       {IDRETRY, IDCANCEL, IDCANCEL}};
    const UINT kind = type & MB_TYPEMASK;
    // MB_DEFBUTTON2 is 0x100, so the shift gives column 1: MB_YESNOCANCEL (3) with MB_DEFBUTTON2
    // answers kButtons[3][1], IDNO.
    const UINT def = (type & MB_DEFMASK) >> 8;
    // Keeps both indexes inside the table; MB_DEFBUTTON4, for example, gives 3 and answers IDOK.
    if (kind > 5 || def > 2) return IDOK;
    return kButtons[kind][def];
  }

  bool SetClipboardText(const std::string& utf8) override {
    clipboard = utf8;
    return true;
  }
  bool GetClipboardText(std::string* utf8) override {
    *utf8 = clipboard;
    return true;
  }
  bool OpenUri(const std::string& uri) override {
    opened.push_back(uri);
    return true;
  }
  // Adds or updates: window and id together identify an icon. On an update, a zero callback
  // message or an empty tip leaves the old value in place.
  bool SetTrayIcon(HWND hwnd, UINT id, UINT cb, const std::string& tip) override {
    if (!trayAvailable) return false;
    for (auto& t : tray)
      if (t.hwnd == hwnd && t.id == id) {
        if (cb) t.callbackMessage = cb;
        if (!tip.empty()) t.tipUtf8 = tip;
        return true;
      }
    tray.push_back({hwnd, id, cb, tip});
    return true;
  }
  bool RemoveTrayIcon(HWND hwnd, UINT id) override {
    for (auto it = tray.begin(); it != tray.end(); ++it)
      if (it->hwnd == hwnd && it->id == id) {
        tray.erase(it);
        return true;
      }
    return false;
  }
  UINT PopupMenu(HWND, HMENU menu, int, int) override {
    popups.push_back(menu);
    if (popupAnswers.empty()) return 0;
    UINT a = popupAnswers.front();
    popupAnswers.pop_front();
    return a;
  }
  POINT CursorPos() override { return cursor; }
  void SetCursorPos(POINT pt) override { cursor = pt; }
  void SetCursorImage(const uint32_t* argb, int width, int height, int hotX, int hotY) override {
    // Reset first, so a null picture leaves the empty image that stands for the desktop's own
    // cursor.
    cursorImage = win::headless::CursorImage{};
    if (!argb) return;
    // Copies width * height pixels, so the caller's buffer is not needed afterwards. The cast
    // makes the multiplication run in size_t.
    cursorImage.argb.assign(argb, argb + static_cast<size_t>(width) * height);
    cursorImage.width = width;
    cursorImage.height = height;
    cursorImage.hotX = hotX;
    cursorImage.hotY = hotY;
  }
  void ScreenSize(int* w, int* h) override {
    *w = screenW;
    *h = screenH;
  }

  win::headless::CursorImage cursorImage;
  std::deque<int> answers;
  std::vector<win::headless::ShownMessageBox> boxes;
  std::function<void(const win::headless::ShownMessageBox&)> onBox;
  std::function<void(HWND, int)> driver;
  std::vector<int> dialogsShown;
  std::string clipboard;
  std::vector<std::string> opened;
  std::vector<win::headless::TrayIcon> tray;
  bool trayAvailable = true;
  std::deque<UINT> popupAnswers;
  std::vector<HMENU> popups;
  POINT cursor{0, 0};
  int screenW = 1920, screenH = 1080;

 private:
  // Guards woken_ alone; the scripts and recordings are used without it.
  std::mutex mutex_;
  std::condition_variable cv_;
  bool woken_ = false;
  // Steps done per modal dialog: 0 nothing yet, 1 driver called, 2 WM_CLOSE sent.
  std::map<HWND, int> modalState_;
};

// Null when the current backend is of another type, which is why callers test the result.
HeadlessBackend* Current() { return dynamic_cast<HeadlessBackend*>(&win::CurrentBackend()); }

HWND Control(HWND dialog, int id) { return GetDlgItem(dialog, id); }

}  // namespace

namespace win {
std::unique_ptr<Backend> MakeHeadlessBackend() { return std::make_unique<HeadlessBackend>(); }
}  // namespace win

namespace win::headless {

void Install() { win::InstallBackend(std::make_unique<HeadlessBackend>()); }

void QueueMessageBoxAnswer(int answer) {
  if (auto* b = Current()) b->answers.push_back(answer);
}
// Returns the live list, not a snapshot: boxes shown later appear in it, and ClearMessageBoxes
// empties it.
const std::vector<ShownMessageBox>& MessageBoxes() {
  static const std::vector<ShownMessageBox> kNone;
  auto* b = Current();
  return b ? b->boxes : kNone;
}
void ClearMessageBoxes() {
  if (auto* b = Current()) b->boxes.clear();
}
void OnMessageBox(std::function<void(const ShownMessageBox&)> fn) {
  if (auto* b = Current()) b->onBox = std::move(fn);
}
void SetDialogDriver(std::function<void(HWND, int)> driver) {
  if (auto* b = Current()) b->driver = std::move(driver);
}
const std::vector<int>& DialogsShown() {
  static const std::vector<int> kNone;
  auto* b = Current();
  return b ? b->dialogsShown : kNone;
}

// True means that the control exists, not that it reacted: a disabled button also gives true. The
// other helpers taking a dialog and a control id report the same way.
bool Click(HWND dialog, int id) {
  HWND c = Control(dialog, id);
  if (!c) return false;
  win::UserClick(c);
  return true;
}
bool SetCheck(HWND dialog, int id, bool checked) {
  HWND c = Control(dialog, id);
  if (!c) return false;
  win::UserSetCheck(c, checked);
  return true;
}
bool SelectItem(HWND dialog, int id, int index) {
  HWND c = Control(dialog, id);
  if (!c) return false;
  win::UserSelectItem(c, index);
  return true;
}
bool SetTrackbar(HWND dialog, int id, int pos) {
  HWND c = Control(dialog, id);
  if (!c) return false;
  win::UserSetTrackbar(c, pos);
  return true;
}
bool DragTrackbar(HWND dialog, int id, int pos) {
  HWND c = Control(dialog, id);
  if (!c) return false;
  // The last argument marks the thumb as still held; EndTrackbarDrag makes the release.
  win::UserSetTrackbar(c, pos, true);
  return true;
}
bool EndTrackbarDrag(HWND dialog, int id) {
  HWND c = Control(dialog, id);
  if (!c) return false;
  win::UserEndTrackbarDrag(c);
  return true;
}
bool TypeText(HWND dialog, int id, const std::string& cp932) {
  HWND c = Control(dialog, id);
  if (!c) return false;
  win::UserSetText(c, cp932);
  return true;
}
// Drains the queue before looking at the dialog and the clock, so even a timeout of 0 dispatches
// what is already waiting. A dialog whose window is gone counts as ended.
bool PumpUntilDialogEnds(HWND dialog, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    const WindowObject* d = win::Lookup(dialog);
    if (!d || d->dialogEnded) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    // Messages from other threads are found by polling, so a short sleep keeps the loop from
    // spinning.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}
bool TypeTextUtf8(HWND dialog, int id, const std::string& utf8) {
  HWND c = Control(dialog, id);
  if (!c) return false;
  win::UserSetTextUtf8(c, utf8);
  return true;
}
bool LeaveEdit(HWND dialog, int id) {
  HWND c = Control(dialog, id);
  if (!c) return false;
  win::UserLeaveEdit(c);
  return true;
}
bool SelectTab(HWND dialog, int id, int index) {
  HWND c = Control(dialog, id);
  if (!c) return false;
  win::UserSelectTab(c, index);
  return true;
}
bool FireTimer(HWND hwnd, uintptr_t id) {
  // Only posts: the timer's effect shows once the queue is pumped.
  return PostMessageA(hwnd, WM_TIMER, id, 0) != 0;
}

std::string WebViewAddress(HWND dialog, int id) { return win::WebViewUri(win::Lookup(Control(dialog, id))); }

std::string ClipboardUtf8() {
  auto* b = Current();
  return b ? b->clipboard : std::string();
}
void SetClipboardUtf8(const std::string& utf8) {
  if (auto* b = Current()) b->clipboard = utf8;
}
const std::vector<std::string>& OpenedUris() {
  static const std::vector<std::string> kNone;
  auto* b = Current();
  return b ? b->opened : kNone;
}
const std::vector<TrayIcon>& TrayIcons() {
  static const std::vector<TrayIcon> kNone;
  auto* b = Current();
  return b ? b->tray : kNone;
}
void SetTrayAvailable(bool available) {
  if (auto* b = Current()) b->trayAvailable = available;
}
// False when no icon matches, or when the icon has no callback message to post.
bool ClickTrayIcon(HWND hwnd, UINT id, UINT mouseMessage) {
  auto* b = Current();
  if (!b) return false;
  for (auto& t : b->tray)
    if (t.hwnd == hwnd && t.id == id && t.callbackMessage)
      return PostMessageA(hwnd, t.callbackMessage, id, static_cast<LPARAM>(mouseMessage)) != 0;
  return false;
}
void QueuePopupMenuAnswer(UINT command) {
  if (auto* b = Current()) b->popupAnswers.push_back(command);
}
const std::vector<HMENU>& PopupMenusShown() {
  static const std::vector<HMENU> kNone;
  auto* b = Current();
  return b ? b->popups : kNone;
}

void SetCursorPos(int x, int y) {
  if (auto* b = Current()) b->cursor = POINT{x, y};
}
win::headless::CursorImage GetCursorImage() {
  auto* b = Current();
  return b ? b->cursorImage : win::headless::CursorImage{};
}
void SetScreenSize(int w, int h) {
  if (auto* b = Current()) {
    b->screenW = w;
    b->screenH = h;
  }
}

void SendMouse(HWND hwnd, UINT msg, WPARAM keys, int clientX, int clientY) {
  win::PostMouseMessage(hwnd, msg, keys, POINT{clientX, clientY});
}

void PressKey(HWND hwnd, int vk, bool down) {
  // Must precede the GetKeyState call below, so that pressing Alt itself already counts as Alt
  // held and goes out as WM_SYSKEYDOWN.
  win::SetKeyDown(vk, down);
  if (hwnd) {
    const bool alt = GetKeyState(VK_MENU) & 0x8000;
    UINT msg = down ? (alt || vk == VK_F10 ? WM_SYSKEYDOWN : WM_KEYDOWN) : (alt ? WM_SYSKEYUP : WM_KEYUP);
    // In lParam the low word is the repeat count, 1 in both cases. A release also sets bits 30 and
    // 31: the key was down before and is now going up.
    PostMessageA(hwnd, msg, static_cast<WPARAM>(vk), down ? 1 : static_cast<LPARAM>(0xC0000001u));
  }
}

}  // namespace win::headless
