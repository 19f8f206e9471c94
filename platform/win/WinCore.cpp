// Window objects, the message queue, timers, painting, focus, capture and key state.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/sys/SysClock.h"
#include "platform/text/Cp932.h"
#include "platform/win/RawInput.h"
#include "platform/win/WinInternal.h"

namespace win {
void DestroyAllMenusForTest();
void ResetResourcesForTest();
void ResetControlsForTest();
LRESULT ControlWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT DialogWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
}  // namespace win

namespace {

// A posted message. release is null for plain messages; otherwise it frees the object in lParam if
// the message is dropped undelivered.
struct QueuedMessage {
  MSG msg;
  void (*release)(LPARAM);
};

// A call from another thread waiting for its answer. It lives on the sender's stack in
// SendMessageA, which blocks on the promise, so g_sent keeps plain pointers and frees nothing.
struct SentMessage {
  HWND hwnd;
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
  std::promise<LRESULT> result;
};

// hwnd is null for a timer without a window. due is a moment on the wrapping 32-bit millisecond
// clock, so it is compared through TimerDue and not with a plain less-than.
struct Timer {
  HWND hwnd;
  uintptr_t id;
  UINT elapse;
  TIMERPROC proc;
  uint32_t due;
};

// NewWindow copies proc into the window, so a later change of this table does not reach windows
// that exist. The icon is not copied and is looked up here by class name.
struct ClassInfo {
  WNDPROC proc;
  UINT style;
  HICON icon;
};

// Everything other threads may touch (the queue and the window table) is under this lock.
std::recursive_mutex g_lock;
// Holds posted messages only, in posting order. Quit, paint and timer messages are made by Fetch
// at the moment somebody asks for them.
std::deque<QueuedMessage> g_queue;
std::deque<SentMessage*> g_sent;
// Quit is a flag and not a queue entry, so messages posted before or after PostQuitMessage are
// still handed out ahead of WM_QUIT.
bool g_quitPending = false;
int g_quitCode = 0;
// Owns the window objects. The raw pointers from Lookup end when DestroyWindow takes the entry
// out.
std::map<HWND, std::unique_ptr<WindowObject>> g_windows;
// Handles are serials, never reused; they start clear of the small values that stand for
// special windows (HWND_BOTTOM, HWND_TOPMOST...).
uint64_t g_nextSerial = 0x10000;
// The default id means that no window has been made yet; IsMainThread then answers true to every
// thread.
std::atomic<std::thread::id> g_mainThread{};

// Main thread only.
std::map<std::string, ClassInfo> g_classes;
std::vector<Timer> g_timers;
// Ids for timers without a window. SetTimer increments before use, so the first one handed out is
// 0x7F01.
uintptr_t g_nextThreadTimerId = 0x7F00;
HWND g_focus = nullptr;
HWND g_capture = nullptr;
HCURSOR g_cursor = nullptr;
// Indexed by virtual key code: 0x80 while the key is down, 0 while it is up.
uint8_t g_keys[256] = {};
// Only its address matters: it gives GetBlackBrush a non-null handle to return.
int g_blackBrushToken = 0;

// Covers making and swapping the backend pointer, not the calls made through it. A backend must
// therefore stay installed while a caller still uses the reference from CurrentBackend.
std::mutex g_backendLock;
std::unique_ptr<win::Backend> g_backend;

// The signed difference keeps working when the clock wraps. With due 0xFFFFFFF0 and now 0x10, now
// - due is 0x20, so the timer is due; a plain now >= due would say no.
bool TimerDue(uint32_t due, uint32_t now) { return static_cast<int32_t>(now - due) >= 0; }

// The key under which a class is stored and sought. Lower case makes "Button" and "BUTTON" the
// same class; a null name gives an empty key.
std::string ClassKey(const char* name) {
  if (!name) return {};
  // A value up to 0xFFFF is an id from MAKEINTRESOURCEA and must not be read as a string: 32512
  // becomes "#32512".
  if (reinterpret_cast<uintptr_t>(name) <= 0xFFFF) return "#" + std::to_string(reinterpret_cast<uintptr_t>(name));
  std::string s(name);
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A null filter accepts messages for all windows and for none; lo and hi both 0 accept all message
// numbers. Otherwise both ends of the range are included.
bool MatchesFilter(const MSG& m, HWND filter, UINT lo, UINT hi) {
  if (filter && m.hwnd != filter) {
    // A filter window also matches its descendants.
    WindowObject* w = win::Lookup(m.hwnd);
    bool child = false;
    // Climbs parent links only. An owned top-level window, such as a dialog, has an owner and no
    // parent, so its messages do not match a filter on the owner.
    while (w && w->parent) {
      if (w->parent == filter) {
        child = true;
        break;
      }
      w = win::Lookup(w->parent);
    }
    if (!child) return false;
  }
  if (lo == 0 && hi == 0) return true;
  return m.message >= lo && m.message <= hi;
}

// Finds the window anew from its handle, so a message for a window destroyed in the meantime
// yields 0. Lookup has let go of the lock before the procedure runs, so other threads can post
// while it works.
LRESULT CallProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  WindowObject* w = win::Lookup(hwnd);
  if (!w || !w->proc) return 0;
  return w->proc(hwnd, msg, wParam, lParam);
}

// Answers the calls queued by SendMessageA on other threads. The lock is held only to take one
// entry, so the procedure may itself send, post or destroy windows.
void ProcessSentMessages() {
  for (;;) {
    SentMessage* s = nullptr;
    {
      std::lock_guard<std::recursive_mutex> lock(g_lock);
      if (g_sent.empty()) return;
      s = g_sent.front();
      g_sent.pop_front();
    }
    // If the window has gone, CallProc gives 0 and the sender still gets its answer. Once
    // set_value has run the sender may return and its object vanish, so s must not be touched
    // afterwards.
    s->result.set_value(CallProc(s->hwnd, s->msg, s->wParam, s->lParam));
  }
}

// Takes the next message for the caller, in Windows' order: posted messages, the quit
// request, paint requests, due timers.
bool Fetch(MSG* out, HWND filter, UINT lo, UINT hi, bool remove, bool processSent = true) {
  // Runs before the scan because the procedures may post messages or destroy windows.
  // HasWaitingMessage passes false so that merely looking runs no window procedure.
  if (processSent) ProcessSentMessages();
  {
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    // The first match in posting order wins; messages the filter passes over keep their place in
    // the queue.
    for (auto it = g_queue.begin(); it != g_queue.end(); ++it) {
      if (!MatchesFilter(it->msg, filter, lo, hi)) continue;
      *out = it->msg;
      if (remove) g_queue.erase(it);
      return true;
    }
    // Only reached when no posted message matched. The message range is not consulted for quit,
    // but a window filter holds it back; without remove it stays pending.
    if (g_quitPending && !filter) {
      *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(g_quitCode), 0, sys::Milliseconds(), {}};
      if (remove) g_quitPending = false;
      return true;
    }
  }
  // Both bounds 0 mean no range. Otherwise paint requests are looked for only if WM_PAINT lies
  // between the bounds.
  if (lo == 0 && hi == 0 ? true : (WM_PAINT >= lo && WM_PAINT <= hi)) {
    // The oldest window waiting for paint. The queue is looked at several times a frame, so
    // this builds no list and asks the window system nothing (paint, like posted and timer
    // messages, carries no pointer position).
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    WindowObject* oldest = nullptr;
    for (auto& [h, w] : g_windows) {
      // A window is passed over if it is not marked, is hidden itself, or is newer than the
      // candidate already found; the lowest serial wins.
      if (!w->needsPaint || !w->visible || (oldest && oldest->serial < w->serial)) continue;
      if (MatchesFilter(MSG{h, WM_PAINT, 0, 0, 0, {}}, filter, 0, 0)) oldest = w.get();
    }
    // remove has no effect on paint: needsPaint stays set until BeginPaint clears it. A procedure
    // that takes WM_PAINT without calling BeginPaint gets the message again at the next fetch.
    if (oldest) {
      *out = MSG{oldest->handle, WM_PAINT, 0, 0, sys::Milliseconds(), {}};
      return true;
    }
  }
  if (lo == 0 && hi == 0 ? true : (WM_TIMER >= lo && WM_TIMER <= hi)) {
    const uint32_t now = sys::Milliseconds();
    for (auto& t : g_timers) {
      if (!TimerDue(t.due, now)) continue;
      // The callback travels in lParam, where DispatchMessageA finds it; it is 0 when the timer
      // has none.
      MSG m{t.hwnd, WM_TIMER, t.id, reinterpret_cast<LPARAM>(t.proc), now, {}};
      if (!MatchesFilter(m, filter, 0, 0)) continue;
      // The next period counts from now, so a late timer fires once instead of catching up. With a
      // period of 100, due at 1000 and fetched at 1350, it is next due at 1450. A mere look leaves
      // it due.
      if (remove) t.due = now + t.elapse;
      *out = m;
      return true;
    }
  }
  return false;
}

// Milliseconds until the nearest timer, as the limit for the backend's Wait. Timers 40 and 15 ms
// away give 15, an overdue one gives 0, and -1 says there is no timer to wait for.
int NextTimerWait() {
  if (g_timers.empty()) return -1;
  const uint32_t now = sys::Milliseconds();
  int best = -1;
  for (auto& t : g_timers) {
    int32_t d = static_cast<int32_t>(t.due - now);
    if (d < 0) d = 0;
    if (best < 0 || d < best) best = d;
  }
  return best;
}

// Drops the messages still queued for a window. They are collected under the lock and released
// after it, because a release function may run code that posts. DestroyWindow has set destroying
// by then, so no new ones can join.
void PurgeQueueFor(HWND hwnd) {
  std::vector<QueuedMessage> dropped;
  {
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    for (auto it = g_queue.begin(); it != g_queue.end();) {
      if (it->msg.hwnd == hwnd) {
        dropped.push_back(*it);
        it = g_queue.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& q : dropped)
    if (q.release) q.release(q.msg.lParam);
}

// Tells the backend which aspect of a window changed. A null window is used for the cursor, which
// belongs to no window.
void Notify(HWND hwnd, unsigned what) { win::CurrentBackend().WindowChanged(hwnd, what); }

}  // namespace

namespace win {

class HeadlessBackend;
std::unique_ptr<Backend> MakeHeadlessBackend();

// Falls back to the headless backend on first use, so the calls here work before a real backend is
// installed and in tests.
Backend& CurrentBackend() {
  std::lock_guard<std::mutex> lock(g_backendLock);
  if (!g_backend) g_backend = MakeHeadlessBackend();
  return *g_backend;
}

void InstallBackend(std::unique_ptr<Backend> backend) {
  // Declared before the lock so that it is destroyed after it: the old backend's destructor runs
  // with g_backendLock free and may reach CurrentBackend without a deadlock.
  std::unique_ptr<Backend> old;
  std::lock_guard<std::mutex> lock(g_backendLock);
  old = std::move(g_backend);
  g_backend = std::move(backend);
}

// Null for a null or unknown handle. The pointer is borrowed and ends with DestroyWindow; any
// window procedure that runs in between may cause that.
WindowObject* Lookup(HWND hwnd) {
  if (!hwnd) return nullptr;
  std::lock_guard<std::recursive_mutex> lock(g_lock);
  auto it = g_windows.find(hwnd);
  return it == g_windows.end() ? nullptr : it->second.get();
}

// Copies at most size - 1 bytes and ends them with a zero byte; returns the count without it. size
// must be at least 1, since 0 would wrap to a huge limit; the WM_GETTEXT handler turns 0 away
// first.
size_t CopyTextOut(std::string_view text, char* buffer, size_t size) {
  const size_t n = text::CutLength(text, size - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = 0;
  return n;
}

// Decides whether SendMessageA calls the procedure directly or queues the call and waits.
bool IsMainThread() {
  const std::thread::id main = g_mainThread.load();
  return main == std::thread::id() || main == std::this_thread::get_id();
}

// A copy of the handles, oldest window first. Callers may destroy windows while they go through
// it, so they look each handle up again before use.
std::vector<HWND> AllWindows() {
  std::lock_guard<std::recursive_mutex> lock(g_lock);
  std::vector<std::pair<uint64_t, HWND>> v;
  for (auto& [k, w] : g_windows) v.emplace_back(w->serial, k);
  std::sort(v.begin(), v.end());
  std::vector<HWND> out;
  for (auto& p : v) out.push_back(p.second);
  return out;
}

bool PostOwnedMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam,
                      void (*release)(LPARAM)) {
  bool refused = false;
  {
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    // The test and the push share one lock with the place where DestroyWindow sets destroying, so
    // no message can slip in behind the purge. A null window is accepted: the message belongs to
    // the thread.
    const auto it = hwnd ? g_windows.find(hwnd) : g_windows.end();
    refused = hwnd && (it == g_windows.end() || it->second->destroying);
    if (!refused) g_queue.push_back({MSG{hwnd, msg, wParam, lParam, sys::Milliseconds(), {}}, release});
  }
  if (refused) {
    // Nobody will ever take it: the object goes now, outside the lock (its release may post).
    if (release) release(lParam);
    return false;
  }
  // Comes after the push, so a loop that was blocked in Wait finds the message when it looks
  // again.
  CurrentBackend().Wake();
  return true;
}

// Only looks. A call from another thread counts as waiting but is not answered here, and a pending
// quit request alone gives false.
bool HasWaitingMessage() {
  MSG m;
  {
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    if (!g_sent.empty()) return true;
  }
  // The quit request stays for the loop that owns it.
  return Fetch(&m, nullptr, 0, 0, false, false) && m.message != WM_QUIT;
}

// Looks first and takes second: taking WM_QUIT would clear g_quitPending, and the loop that is
// meant to end on it would run on.
bool TakeWaitingMessage(MSG* msg) {
  MSG m;
  if (!Fetch(&m, nullptr, 0, 0, false) || m.message == WM_QUIT) return false;
  return Fetch(msg, nullptr, 0, 0, true);
}

void SetCursorImage(const uint32_t* argb, int width, int height, int hotX, int hotY) {
  // Null pixels or an empty size all reach the backend as the same request, so it has one form of
  // "no image" to handle.
  if (!argb || width <= 0 || height <= 0) CurrentBackend().SetCursorImage(nullptr, 0, 0, 0, 0);
  else CurrentBackend().SetCursorImage(argb, width, height, hotX, hotY);
}

// Codes outside 0 to 255 are ignored. With both Shift keys held, letting go of the left one leaves
// 0 | 0x80, so VK_SHIFT stays down until the right one is up too.
void SetKeyDown(int vk, bool down) {
  if (vk < 0 || vk > 255) return;
  g_keys[vk] = down ? 0x80 : 0;
  // The side-neutral keys follow either side.
  if (vk == VK_LSHIFT || vk == VK_RSHIFT) g_keys[VK_SHIFT] = (g_keys[VK_LSHIFT] | g_keys[VK_RSHIFT]);
  if (vk == VK_LCONTROL || vk == VK_RCONTROL) g_keys[VK_CONTROL] = (g_keys[VK_LCONTROL] | g_keys[VK_RCONTROL]);
  if (vk == VK_LMENU || vk == VK_RMENU) g_keys[VK_MENU] = (g_keys[VK_LMENU] | g_keys[VK_RMENU]);
}

// Windows go first and through DestroyWindow, so their procedures still see classes, menus and
// timers. What then remains in the queue, such as messages without a window, is released before it
// is cleared.
void ResetForTest() {
  for (HWND h : AllWindows()) {
    // Looked up again because an earlier pass may have destroyed this window along with its owner.
    // Children are skipped, as they go with their parents.
    WindowObject* w = Lookup(h);
    if (w && !w->parent) DestroyWindow(h);
  }
  {
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    for (auto& q : g_queue)
      if (q.release) q.release(q.msg.lParam);
    g_queue.clear();
    g_quitPending = false;
    g_quitCode = 0;
    g_windows.clear();
  }
  g_classes.clear();
  g_timers.clear();
  g_focus = g_capture = nullptr;
  g_cursor = nullptr;
  std::memset(g_keys, 0, sizeof g_keys);
  DestroyAllMenusForTest();
  // Forgets the thread, so the next test may make its windows on another one. g_nextSerial is left
  // alone, and handles stay unique across tests.
  g_mainThread.store(std::thread::id());
}

}  // namespace win

using win::Lookup;

// --- classes and windows ---

ATOM RegisterClassA(const WNDCLASSA* wc) {
  if (!wc || !wc->lpszClassName || !wc->lpfnWndProc) return 0;
  // Name, procedure and class name are required; 0 reports failure. The result is 0xC000 plus the
  // number of classes, so the first one registered gives 0xC001.
  std::string key = ClassKey(wc->lpszClassName);
  if (g_classes.count(key)) return 0;  // already registered, as on Windows
  g_classes[key] = ClassInfo{wc->lpfnWndProc, wc->style, wc->hIcon};
  return static_cast<ATOM>(0xC000 + g_classes.size());
}

// Existing windows of the class keep running, since each holds its own copy of the procedure.
BOOL UnregisterClassA(const char* className, HINSTANCE) { return g_classes.erase(ClassKey(className)) ? TRUE : FALSE; }

namespace win {
// Creates a window object without sending messages (dialogs and controls use this too).
HWND NewWindow(const std::string& className, WNDPROC proc, const char* title, DWORD style,
               DWORD exStyle, RECT rect, HWND parent) {
  // Each creation records its thread as the main one. Making a window on a second thread would
  // turn calls from the first into queued ones that wait for an answer.
  g_mainThread.store(std::this_thread::get_id());
  auto obj = std::make_unique<WindowObject>();
  WindowObject* w = obj.get();
  w->className = className;
  w->proc = proc;
  w->text = title ? title : "";
  // Visibility and enabling live in fields of their own, so their bits are kept out of style;
  // GetWindowLongPtrA adds them back. WS_VISIBLE shows nothing here: the caller has to use
  // ShowWindow.
  w->style = style & ~(WS_VISIBLE | WS_DISABLED);
  w->exStyle = exStyle;
  w->rect = rect;
  w->enabled = !(style & WS_DISABLED);
  // A child window is placed and clipped to its parent's life through parent. For the others the
  // argument is an owner: they stay top-level but are destroyed with it.
  if (style & WS_CHILD) w->parent = parent;
  else w->owner = parent;
  {
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    // The serial doubles as the handle's value, so ordering by serial is ordering by age and the
    // first window gets 0x10000.
    w->serial = g_nextSerial++;
    w->handle = reinterpret_cast<HWND>(static_cast<uintptr_t>(w->serial));
    g_windows[w->handle] = std::move(obj);
  }
  if (WindowObject* p = Lookup(w->parent)) p->children.push_back(w->handle);
  return w->handle;
}
}  // namespace win

HWND CreateWindowExA(DWORD exStyle, const char* className, const char* title, DWORD style, int x,
                     int y, int width, int height, HWND parent, HMENU menu, HINSTANCE, void*) {
  auto it = g_classes.find(ClassKey(className));
  if (it == g_classes.end()) {
    // The common controls made by hand rather than from a template.
    if (HWND c = win::CreateCommonControl(ClassKey(className), exStyle, title, style,
                                          RECT{x, y, x + width, y + height}, parent))
      return c;
    win::LogLine("CreateWindowEx: the window class is not registered");
    return nullptr;
  }
  // A child needs a living parent: its position is relative to it, and the parent's list is what
  // destroys it.
  if ((style & WS_CHILD) && !Lookup(parent)) return nullptr;
  RECT r{x, y, x + width, y + height};
  HWND h = win::NewWindow(it->first, it->second.proc, title, style, exStyle, r, parent);
  WindowObject* w = Lookup(h);
  // As in Win32, the menu argument of a child window carries its control id instead of a menu.
  if (style & WS_CHILD) w->id = static_cast<int>(reinterpret_cast<uintptr_t>(menu));
  else w->menu = win::LookupMenu(menu) ? menu : nullptr;
  // The procedure gets lParam 0, so it has no creation data to read. When it answers -1,
  // DestroyWindow reports WindowDestroyed for a window whose WindowCreated was not sent.
  if (CallProc(h, WM_CREATE, 0, 0) == -1) {
    DestroyWindow(h);
    return nullptr;
  }
  win::CurrentBackend().WindowCreated(h);
  // Shown only after WindowCreated, so the backend knows the window when the visibility change is
  // reported.
  if (style & WS_VISIBLE) ShowWindow(h, SW_SHOW);
  return h;
}

// Tears a window down from the outside in: WM_DESTROY while the children still exist, then
// children and owned windows, WM_NCDESTROY, the backend, and last the references held elsewhere.
// The object itself must outlive all these steps.
BOOL DestroyWindow(HWND hwnd) {
  WindowObject* w = Lookup(hwnd);
  // A second call, for example from the window's own WM_DESTROY handler, returns FALSE here
  // instead of starting the teardown again.
  if (!w || w->destroying) return FALSE;
  {
    // Posting threads read the flag under the lock.
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    w->destroying = true;
  }
  if (w->isDialog) w->dialogEnded = true;
  CallProc(hwnd, WM_DESTROY, 0, 0);
  // Children go first, then owned dialogs that are still open.
  for (HWND c : std::vector<HWND>(w->children)) DestroyWindow(c);
  // Runs over a copy of the handles, as each destruction changes the table and may take further
  // owned windows along.
  for (HWND h : win::AllWindows()) {
    WindowObject* o = Lookup(h);
    if (o && o->owner == hwnd && !o->destroying) DestroyWindow(h);
  }
  CallProc(hwnd, WM_NCDESTROY, 0, 0);
  win::CurrentBackend().WindowDestroyed(hwnd);
  if (WindowObject* p = Lookup(w->parent)) {
    auto& ch = p->children;
    // This shrinks the parent's list while the parent may be destroying its children, which is why
    // that loop goes through a copy.
    ch.erase(std::remove(ch.begin(), ch.end(), hwnd), ch.end());
  }
  // Without this, Fetch would go on making WM_TIMER messages for a handle that no longer exists.
  g_timers.erase(std::remove_if(g_timers.begin(), g_timers.end(), [&](const Timer& t) { return t.hwnd == hwnd; }),
                 g_timers.end());
  // Focus and capture are simply dropped: no WM_KILLFOCUS is sent, since the window has already
  // had its last message.
  if (g_focus == hwnd) g_focus = nullptr;
  if (g_capture == hwnd) g_capture = nullptr;
  // The menu bar goes with its window.
  if (w->menu && !w->parent) DestroyMenu(w->menu);
  PurgeQueueFor(hwnd);
  // Holds the object past the locked block, so its destructor runs after g_lock is free.
  std::unique_ptr<WindowObject> dead;
  {
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    auto it = g_windows.find(hwnd);
    if (it != g_windows.end()) {
      dead = std::move(it->second);
      g_windows.erase(it);
    }
  }
  return TRUE;
}

BOOL IsWindow(HWND hwnd) { return Lookup(hwnd) ? TRUE : FALSE; }

// Finds the oldest top-level window that fits; null arguments fit anything. The class ignores
// letter case, while the title must equal the stored CP932 text byte for byte.
HWND FindWindowA(const char* className, const char* title) {
  const std::string key = ClassKey(className);
  for (HWND h : win::AllWindows()) {
    WindowObject* w = Lookup(h);
    if (!w || w->parent || w->destroying) continue;
    if (className && w->className != key) continue;
    if (title && w->text != title) continue;
    return h;
  }
  return nullptr;
}

BOOL ShowWindow(HWND hwnd, int command) {
  WindowObject* w = Lookup(hwnd);
  if (!w) return FALSE;
  // The result is the visibility before the call, not success; an unknown window also gives FALSE.
  const BOOL was = w->visible ? TRUE : FALSE;
  const bool wasIconic = w->iconic;
  switch (command) {
    case SW_HIDE: w->visible = false; break;
    case SW_SHOWMINIMIZED: case SW_MINIMIZE: case SW_SHOWMINNOACTIVE:
      w->visible = true;
      w->iconic = true;
      break;
    case SW_RESTORE: case SW_SHOWNORMAL:
      w->visible = true;
      w->iconic = false;
      break;
    // Other commands, SW_SHOW among them, leave iconic as it is: showing a minimised window this
    // way does not restore it.
    default: w->visible = true; break;
  }
  // The message is sent only on a real change, and a window that has just appeared is marked to be
  // painted whole.
  if (was != (w->visible ? TRUE : FALSE)) {
    CallProc(hwnd, WM_SHOWWINDOW, w->visible ? 1 : 0, 0);
    if (w->visible) w->needsPaint = true;
  }
  // Minimising and restoring tell top-level windows through WM_SIZE with lParam 0, so a handler
  // must not take the new size from it here.
  if (wasIconic != w->iconic && !w->parent)
    CallProc(hwnd, WM_SIZE, w->iconic ? SIZE_MINIMIZED : SIZE_RESTORED, 0);
  Notify(hwnd, win::kChangeVisible);
  return was;
}

BOOL IsWindowVisible(HWND hwnd) {
  // A window is visible only while every ancestor is too.
  WindowObject* w = Lookup(hwnd);
  while (w) {
    if (!w->visible) return FALSE;
    w = Lookup(w->parent);
  }
  // The loop ends on a null parent for a living window but is also skipped for an unknown handle,
  // so the handle is checked once more.
  return hwnd && Lookup(hwnd) ? TRUE : FALSE;
}

BOOL IsIconic(HWND hwnd) {
  WindowObject* w = Lookup(hwnd);
  return w && w->iconic ? TRUE : FALSE;
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
  WindowObject* w = Lookup(hwnd);
  if (!w) return FALSE;
  // The result is whether the window was disabled before, as in Win32. WM_ENABLE and the backend's
  // notice follow only if the state changes.
  const bool wasDisabled = !w->enabled;
  if (w->enabled != (enable != 0)) {
    w->enabled = enable != 0;
    CallProc(hwnd, WM_ENABLE, enable ? 1 : 0, 0);
    Notify(hwnd, win::kChangeEnabled);
  }
  return wasDisabled ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND hwnd) {
  WindowObject* w = Lookup(hwnd);
  return w && w->enabled ? TRUE : FALSE;
}

BOOL SetWindowTextA(HWND hwnd, const char* text) {
  if (!Lookup(hwnd)) return FALSE;
  // Goes through WM_SETTEXT so that a control or a replaced procedure can take the text itself;
  // DefWindowProcA stores it for the rest.
  return SendMessageA(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : "")) ? TRUE : FALSE;
}

BOOL win::SetWindowTextUtf8(HWND hwnd, const std::string& utf8) {
  if (!Lookup(hwnd)) return FALSE;
  std::string cp932;
  // True only if CP932 can spell the whole text; otherwise the second conversion supplies the
  // lossy form that the CP932 calls will see.
  const bool exact = text::Utf8ToCp932(utf8, cp932);
  if (!exact) cp932 = text::Utf8ToCp932(utf8);
  if (!SendMessageA(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(cp932.c_str()))) return FALSE;
  // Only text that CP932 loses keeps its exact form.
  if (WindowObject* w = Lookup(hwnd); w && !exact) {
    // Must follow WM_SETTEXT, whose default handling clears utf8Exact. The second notice lets the
    // backend pick up the exact text after the first one announced the lossy form.
    w->utf8Text = utf8;
    w->utf8Exact = true;
    Notify(hwnd, win::kChangeText);
  }
  return TRUE;
}

std::string win::GetWindowTextUtf8(HWND hwnd) {
  WindowObject* w = Lookup(hwnd);
  if (!w) return {};
  if (w->utf8Exact) return w->utf8Text;
  // One byte more than the length, for the closing zero that WM_GETTEXT writes; the resize then
  // cuts the string to the bytes copied.
  std::string cp932(static_cast<size_t>(GetWindowTextLengthA(hwnd)) + 1, '\0');
  cp932.resize(static_cast<size_t>(GetWindowTextA(hwnd, cp932.data(), static_cast<int>(cp932.size()))));
  return text::Cp932ToUtf8(cp932);
}

int GetWindowTextA(HWND hwnd, char* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  // Set before the window is looked up, so the caller has an empty string even when the call
  // fails.
  buffer[0] = 0;
  if (!Lookup(hwnd)) return 0;
  return static_cast<int>(SendMessageA(hwnd, WM_GETTEXT, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(buffer)));
}

int GetWindowTextLengthA(HWND hwnd) {
  if (!Lookup(hwnd)) return 0;
  return static_cast<int>(SendMessageA(hwnd, WM_GETTEXTLENGTH, 0, 0));
}

BOOL GetWindowRect(HWND hwnd, RECT* rect) {
  WindowObject* w = Lookup(hwnd);
  if (!w || !rect) return FALSE;
  *rect = w->rect;
  // Children are kept relative to their parent's client area.
  if (w->parent) {
    // The parent's client origin is added to all four edges. With that origin at (100, 50), a
    // child kept at left 10, top 5 is reported at left 110, top 55.
    POINT o{0, 0};
    ClientToScreen(w->parent, &o);
    rect->left += o.x;
    rect->right += o.x;
    rect->top += o.y;
    rect->bottom += o.y;
  }
  return TRUE;
}

BOOL GetClientRect(HWND hwnd, RECT* rect) {
  WindowObject* w = Lookup(hwnd);
  if (!w || !rect) return FALSE;
  int h = w->rect.bottom - w->rect.top;
  // The stored rectangle includes the menu bar of a top-level window, so the client height is what
  // remains, and never less than 0: height 10 with a bar of 20 gives 0.
  if (!w->parent && w->menu) h -= win::CurrentBackend().MenuBarHeight();
  *rect = RECT{0, 0, w->rect.right - w->rect.left, std::max(0, h)};
  return TRUE;
}

// The stacking argument is ignored. Moving keeps the size, and a new size is measured from the
// top-left corner, so both can be done in one call.
BOOL SetWindowPos(HWND hwnd, HWND, int x, int y, int cx, int cy, UINT flags) {
  WindowObject* w = Lookup(hwnd);
  if (!w) return FALSE;
  RECT r = w->rect;
  if (!(flags & SWP_NOMOVE)) {
    const int ww = r.right - r.left, hh = r.bottom - r.top;
    r = RECT{x, y, x + ww, y + hh};
  }
  if (!(flags & SWP_NOSIZE)) {
    r.right = r.left + cx;
    r.bottom = r.top + cy;
  }
  // Has to be worked out before w->rect is overwritten. WM_SIZE is sent only if the outer size
  // changed; a pure move sends none.
  const bool sized = (r.right - r.left) != (w->rect.right - w->rect.left) ||
                     (r.bottom - r.top) != (w->rect.bottom - w->rect.top);
  w->rect = r;
  Notify(hwnd, win::kChangeRect);
  if (flags & SWP_SHOWWINDOW) ShowWindow(hwnd, SW_SHOW);
  if (flags & SWP_HIDEWINDOW) ShowWindow(hwnd, SW_HIDE);
  if (sized) {
    RECT c;
    // WM_SIZE carries the client size, without the menu bar, and not the outer cx and cy.
    GetClientRect(hwnd, &c);
    CallProc(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(static_cast<WORD>(c.right), static_cast<WORD>(c.bottom)));
  }
  return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int w, int h, BOOL) {
  return SetWindowPos(hwnd, nullptr, x, y, w, h, SWP_NOZORDER);
}

BOOL AdjustWindowRectEx(RECT* rect, DWORD, BOOL menu, DWORD) {
  if (!rect) return FALSE;
  // The counterpart of GetClientRect. With a bar of 20, a wanted area of 0 to 480 gets top -20; a
  // window 500 high made from it has a client height of 480 again.
  if (menu) rect->top -= win::CurrentBackend().MenuBarHeight();
  return TRUE;
}

BOOL ClientToScreen(HWND hwnd, POINT* pt) {
  WindowObject* w = Lookup(hwnd);
  if (!w || !pt) return FALSE;
  // Adds up the offsets to the top of the parent chain. The menu bar counts once, at the top-level
  // window, because its children start below it.
  for (; w; w = Lookup(w->parent)) {
    pt->x += w->rect.left;
    pt->y += w->rect.top;
    if (!w->parent && w->menu) pt->y += win::CurrentBackend().MenuBarHeight();
  }
  return TRUE;
}

BOOL ScreenToClient(HWND hwnd, POINT* pt) {
  if (!pt) return FALSE;
  // Converts the client origin and subtracts it, so the two directions cannot drift apart.
  POINT o{0, 0};
  if (!ClientToScreen(hwnd, &o)) return FALSE;
  pt->x -= o.x;
  pt->y -= o.y;
  return TRUE;
}

LONG_PTR GetWindowLongPtrA(HWND hwnd, int index) {
  WindowObject* w = Lookup(hwnd);
  if (!w) return 0;
  switch (index) {
    // Puts the live state back into the stored style, so a caller sees WS_VISIBLE and WS_DISABLED
    // as they are now.
    case GWL_STYLE: return static_cast<LONG_PTR>(w->style | (w->visible ? WS_VISIBLE : 0) | (w->enabled ? 0 : WS_DISABLED));
    case GWL_EXSTYLE: return w->exStyle;
    case GWLP_USERDATA: return w->userData;
    case GWLP_ID: return w->id;
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
    case DWLP_MSGRESULT: return w->msgResult;
    default: return 0;
  }
}

LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value) {
  WindowObject* w = Lookup(hwnd);
  if (!w) return 0;
  // Read before the change, because the old value is the result. A 0 can mean an old value of 0 as
  // well as an unknown window or index.
  LONG_PTR old = GetWindowLongPtrA(hwnd, index);
  switch (index) {
    case GWL_STYLE:
      // The two state bits are dropped: writing WS_VISIBLE into the style does not show a window,
      // ShowWindow does.
      w->style = static_cast<DWORD>(value) & ~(WS_VISIBLE | WS_DISABLED);
      Notify(hwnd, win::kChangeRect);
      break;
    case GWL_EXSTYLE: w->exStyle = static_cast<DWORD>(value); break;
    case GWLP_USERDATA: w->userData = value; break;
    case GWLP_ID: w->id = static_cast<int>(value); break;
    // A null procedure is ignored and the current one stays.
    case GWLP_WNDPROC: if (value) w->proc = reinterpret_cast<WNDPROC>(value); break;
    case DWLP_MSGRESULT: w->msgResult = value; break;
    default: return 0;
  }
  return old;
}

uintptr_t GetClassLongPtrA(HWND hwnd, int index) {
  WindowObject* w = Lookup(hwnd);
  if (!w || index != GCL_HICON) return 0;
  auto it = g_classes.find(w->className);
  return it == g_classes.end() ? 0 : reinterpret_cast<uintptr_t>(it->second.icon);
}

// The icon belongs to the class, so the change shows in GetClassLongPtrA for all its windows.
uintptr_t SetClassLongPtrA(HWND hwnd, int index, uintptr_t value) {
  WindowObject* w = Lookup(hwnd);
  if (!w || index != GCL_HICON) return 0;
  auto& info = g_classes[w->className];
  uintptr_t old = reinterpret_cast<uintptr_t>(info.icon);
  info.icon = reinterpret_cast<HICON>(value);
  return old;
}

HWND GetParent(HWND hwnd) {
  WindowObject* w = Lookup(hwnd);
  if (!w) return nullptr;
  // As in Win32, a top-level window answers with its owner.
  return w->parent ? w->parent : w->owner;
}

HWND SetParent(HWND child, HWND parent) {
  WindowObject* w = Lookup(child);
  WindowObject* p = Lookup(parent);
  if (!w || !p || w == p) return nullptr;
  // Null is the result for failure and also for a window that had no parent before. The rectangle
  // is left as it is and from now on counts from the new parent.
  HWND old = w->parent;
  if (WindowObject* op = Lookup(old)) {
    auto& ch = op->children;
    ch.erase(std::remove(ch.begin(), ch.end(), child), ch.end());
  }
  w->parent = parent;
  p->children.push_back(child);
  Notify(child, win::kChangeParent);
  return old;
}

HWND GetFocus() { return Lookup(g_focus) ? g_focus : nullptr; }

HWND SetFocus(HWND hwnd) {
  HWND old = GetFocus();
  if (hwnd && !Lookup(hwnd)) return nullptr;
  if (old == hwnd) return old;
  // Changed before the messages go out, so GetFocus inside either handler already names the new
  // window. Each message carries the other window in wParam; a null hwnd takes the focus away.
  g_focus = hwnd;
  win::CurrentBackend().FocusChanged(hwnd);
  if (old) CallProc(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
  if (hwnd) CallProc(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
  return old;
}

HWND SetCapture(HWND hwnd) {
  HWND old = GetCapture();
  // An unknown or null window ends the capture instead of failing.
  g_capture = Lookup(hwnd) ? hwnd : nullptr;
  return old;
}
BOOL ReleaseCapture() {
  g_capture = nullptr;
  return TRUE;
}
HWND GetCapture() { return Lookup(g_capture) ? g_capture : nullptr; }

BOOL InvalidateRect(HWND hwnd, const RECT*, BOOL) {
  WindowObject* w = Lookup(hwnd);
  if (!w) return FALSE;
  // There is one mark for the whole window, so several calls before the next paint lead to a
  // single WM_PAINT. Wake lets a blocked loop notice it.
  w->needsPaint = true;
  win::CurrentBackend().Wake();
  return TRUE;
}

BOOL UpdateWindow(HWND hwnd) {
  WindowObject* w = Lookup(hwnd);
  if (!w) return FALSE;
  // Calls the procedure directly, ahead of all queued messages. The mark is left to BeginPaint.
  if (w->needsPaint && w->visible) CallProc(hwnd, WM_PAINT, 0, 0);
  return TRUE;
}

BOOL RedrawWindow(HWND hwnd, const RECT*, void*, UINT flags) {
  if (!Lookup(hwnd)) return FALSE;
  // The frame is drawn by the window manager; what can need redrawing here is the menu bar.
  if (flags & RDW_FRAME) Notify(hwnd, win::kChangeMenu);
  if (flags & RDW_INVALIDATE) InvalidateRect(hwnd, nullptr, FALSE);
  return TRUE;
}

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps) {
  WindowObject* w = Lookup(hwnd);
  if (!w || !ps) return nullptr;
  // Clearing the mark is what stops Fetch from making further WM_PAINT messages. The device
  // context is just the window handle, so EndPaint has nothing to release.
  w->needsPaint = false;
  ps->hdc = reinterpret_cast<HDC>(hwnd);
  ps->fErase = FALSE;
  GetClientRect(hwnd, &ps->rcPaint);
  return ps->hdc;
}

BOOL EndPaint(HWND, const PAINTSTRUCT*) { return TRUE; }

// Painting with GDI does not reach the GL picture; a fill is accepted and does nothing.
int FillRect(HDC dc, const RECT* rect, HBRUSH) { return dc && rect ? 1 : 0; }
HBRUSH GetBlackBrush() { return &g_blackBrushToken; }

LRESULT DefWindowProcA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  WindowObject* w = Lookup(hwnd);
  if (!w) return 0;
  switch (msg) {
    case WM_SETTEXT:
      w->text = lParam ? reinterpret_cast<const char*>(lParam) : "";
      // The new CP932 text replaces any exact UTF-8 text kept before; otherwise GetWindowTextUtf8
      // would go on returning the old one.
      w->utf8Exact = false;
      Notify(hwnd, win::kChangeText);
      return TRUE;
    case WM_GETTEXT: {
      char* buf = reinterpret_cast<char*>(lParam);
      if (!buf || wParam == 0) return 0;
      return static_cast<LRESULT>(win::CopyTextOut(w->text, buf, static_cast<size_t>(wParam)));
    }
    // Counted in CP932 bytes, without the closing zero; a double-byte character counts as two.
    case WM_GETTEXTLENGTH: return static_cast<LRESULT>(w->text.size());
    // Begins and ends a paint only to clear the mark; without it a window that does not handle
    // WM_PAINT would be sent it endlessly.
    case WM_PAINT: {
      PAINTSTRUCT ps;
      BeginPaint(hwnd, &ps);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_CLOSE: DestroyWindow(hwnd); return 0;
    case WM_SYSCOMMAND:
      // The low four bits are for the system's own use: 0xF063 and 0xF060 both mean SC_CLOSE.
      switch (wParam & 0xFFF0) {
        // Sent as WM_CLOSE instead of destroying at once, so the window's own procedure can ask or
        // refuse.
        case SC_CLOSE: SendMessageA(hwnd, WM_CLOSE, 0, 0); break;
        case SC_MINIMIZE: ShowWindow(hwnd, SW_MINIMIZE); break;
        case SC_RESTORE: ShowWindow(hwnd, SW_RESTORE); break;
        default: break;
      }
      return 0;
    case WM_SYSKEYDOWN:
      if (wParam == VK_F4 && (GetKeyState(VK_MENU) & 0x8000)) PostMessageA(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
      return 0;
    default: return 0;
  }
}

LRESULT CallWindowProcA(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return proc ? proc(hwnd, msg, wParam, lParam) : 0;
}

// Loads nothing: the name itself becomes the handle. An id stays a small number, and a string name
// has to live as long as its handle is used.
HICON LoadIconA(HINSTANCE, const char* name) { return const_cast<char*>(name); }
HCURSOR LoadCursorA(HINSTANCE, const char* name) { return const_cast<char*>(name); }

HCURSOR SetCursor(HCURSOR cursor) {
  HCURSOR old = g_cursor;
  g_cursor = cursor;
  // The backend hears only of real changes, so setting the same cursor on every mouse move costs
  // nothing there.
  if (old != cursor) Notify(nullptr, win::kChangeCursor);
  return old;
}
HCURSOR GetCursor() { return g_cursor; }

BOOL GetCursorPos(POINT* pt) {
  if (!pt) return FALSE;
  *pt = win::CurrentBackend().CursorPos();
  return TRUE;
}

BOOL SetCursorPos(int x, int y) {
  win::CurrentBackend().SetCursorPos(POINT{x, y});
  // A warp is no motion of the mouse: relative motion starts again from here.
  win::RawInputEvent warp;
  warp.kind = win::RawInputEvent::Warp;
  warp.x = x;
  warp.y = y;
  win::ReportRawInput(warp);
  return TRUE;
}

// --- the picture ---

BoxRect LetterboxRect(int bw, int bh, int tw, int th) {
  // Without a usable picture or area the whole area is returned, with negative sizes taken as 0.
  if (bw <= 0 || bh <= 0 || tw <= 0 || th <= 0) return BoxRect{0, 0, tw > 0 ? tw : 0, th > 0 ? th : 0};
  // Compare tw/bw with th/bh in integers: the narrower ratio decides.
  int w, h;
  // The products are 64-bit so that large sizes cannot overflow. For 640 x 480 in 1920 x 1080,
  // 921600 exceeds 691200, so the height decides: h = 1080, w = 640 * 1080 / 480 = 1440, and x =
  // 240 leaves equal bars.
  if (static_cast<long long>(tw) * bh <= static_cast<long long>(th) * bw) {
    w = tw;
    h = static_cast<int>(static_cast<long long>(bh) * tw / bw);
  } else {
    h = th;
    w = static_cast<int>(static_cast<long long>(bw) * th / bh);
  }
  return BoxRect{(tw - w) / 2, (th - h) / 2, w, h};
}

namespace {
// The pixel of a line of `to` pixels that holds the centre of pixel i of a line of `from`
// pixels covering the same length. Both ways measure pixel centres, so a pixel taken across
// and back to the finer line lands on itself.
long long CentreOf(long long i, long long from, long long to) { return (2 * i + 1) * to / (2 * from); }
}  // namespace

POINT WindowToBackBuffer(POINT pt, int bw, int bh, int tw, int th) {
  const BoxRect b = LetterboxRect(bw, bh, tw, th);
  if (b.w <= 0 || b.h <= 0 || bw <= 0 || bh <= 0) return pt;
  // For 640 x 480 in 1920 x 1080 the box starts at x 240. The point (960, 540) becomes 720, 540 in
  // the box and then (320, 240) in the picture; x 100 lies on the left bar and is pulled to 0.
  const long long x = std::clamp<long long>(pt.x - b.x, 0, b.w - 1),
                  y = std::clamp<long long>(pt.y - b.y, 0, b.h - 1);
  return POINT{static_cast<LONG>(CentreOf(x, b.w, bw)), static_cast<LONG>(CentreOf(y, b.h, bh))};
}

void SetWindowPictureSize(HWND hwnd, int width, int height) {
  WindowObject* w = Lookup(hwnd);
  if (!w) return;
  // Negative sizes count as 0, which means no picture: positions stay in client pixels.
  w->pictureW = std::max(0, width);
  w->pictureH = std::max(0, height);
}

namespace {
// The picture's size and its area's, when the window shows its picture scaled.
bool ScaledPicture(HWND hwnd, int* pw, int* ph, int* aw, int* ah) {
  WindowObject* w = Lookup(hwnd);
  if (!w || w->pictureW <= 0 || w->pictureH <= 0) return false;
  // Only the full-screen window (a pop-up without a caption) scales its picture; any other
  // shows it at its own size, points beside it included.
  if (!(w->style & WS_POPUP) || (w->style & WS_CAPTION)) return false;
  // The backend's own figure for the area comes first; the client rectangle is used only if it has
  // none.
  if (!win::CurrentBackend().PictureAreaSize(hwnd, aw, ah)) {
    RECT c;
    GetClientRect(hwnd, &c);
    *aw = c.right;
    *ah = c.bottom;
  }
  *pw = w->pictureW;
  *ph = w->pictureH;
  // False also when both sizes agree, so callers skip the conversion. The output values count only
  // when the result is true.
  return *aw != *pw || *ah != *ph;
}
}  // namespace

POINT ClientToPicture(HWND hwnd, POINT client) {
  int pw, ph, aw, ah;
  if (!ScaledPicture(hwnd, &pw, &ph, &aw, &ah)) return client;
  return WindowToBackBuffer(client, pw, ph, aw, ah);
}

POINT PictureToClient(HWND hwnd, POINT picture) {
  int pw, ph, aw, ah;
  if (!ScaledPicture(hwnd, &pw, &ph, &aw, &ah)) return picture;
  const BoxRect b = LetterboxRect(pw, ph, aw, ah);
  if (b.w <= 0 || b.h <= 0) return picture;
  // Pixels outside the picture are pulled to its edge. In a 1920 x 1080 area, x 320 of 640 maps to
  // 721 in the box and 961 in the window, and WindowToBackBuffer turns 961 back into 320.
  const long long x = std::clamp<long long>(picture.x, 0, pw - 1),
                  y = std::clamp<long long>(picture.y, 0, ph - 1);
  return POINT{static_cast<LONG>(b.x + CentreOf(x, pw, b.w)), static_cast<LONG>(b.y + CentreOf(y, ph, b.h))};
}

RECT GetClientPictureRect(HWND hwnd) {
  int pw, ph, aw, ah;
  if (ScaledPicture(hwnd, &pw, &ph, &aw, &ah)) return RECT{0, 0, pw, ph};
  RECT c{0, 0, 0, 0};
  GetClientRect(hwnd, &c);
  return c;
}

BOOL SetClientCursorPos(HWND hwnd, POINT picture) {
  // Picture to client, client to screen, then the warp: the reverse of the steps in
  // GetClientCursorPos.
  POINT pt = PictureToClient(hwnd, picture);
  if (!ClientToScreen(hwnd, &pt)) return FALSE;
  return SetCursorPos(pt.x, pt.y);
}

BOOL GetClientCursorPos(HWND hwnd, POINT* pt) {
  // Each step rewrites pt in place, so after a failure in the last one it holds the screen
  // position.
  if (!pt || !GetCursorPos(pt) || !ScreenToClient(hwnd, pt)) return FALSE;
  *pt = ClientToPicture(hwnd, *pt);
  return TRUE;
}

namespace win {

void PostMouseMessage(HWND hwnd, UINT msg, WPARAM keys, POINT client) {
  const POINT p = ClientToPicture(hwnd, client);
  // The signed 16-bit step keeps positions left of or above the window: -5 is stored as 0xFFFB,
  // and a receiver that reads the word as signed gets -5 back.
  PostMessageA(hwnd, msg, keys, MAKELPARAM(static_cast<WORD>(static_cast<int16_t>(p.x)), static_cast<WORD>(static_cast<int16_t>(p.y))));
}

}  // namespace win

int GetSystemMetrics(int index) {
  int w = 0, h = 0;
  win::CurrentBackend().ScreenSize(&w, &h);
  // A sizing frame of 4 pixels; a maximised window covers the screen with its frame outside.
  constexpr int kFrame = 4;
  switch (index) {
    case SM_CXSCREEN: return w;
    case SM_CYSCREEN: return h;
    case SM_CXFRAME:
    case SM_CYFRAME: return kFrame;
    // The frame is added on both sides: a screen 1920 wide gives 1928.
    case SM_CXMAXIMIZED: return w + 2 * kFrame;
    case SM_CYMAXIMIZED: return h + 2 * kFrame;
    case SM_CYSMCAPTION: return 17;  // a tool window's caption bar
    default: return 0;
  }
}

short GetAsyncKeyState(int vk) { return (vk >= 0 && vk < 256 && g_keys[vk]) ? static_cast<short>(0x8000) : 0; }
// The same live table answers both calls: the state is the present one, not that at the time of
// the message being handled.
short GetKeyState(int vk) { return GetAsyncKeyState(vk); }

// --- messages ---

BOOL PostMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return win::PostOwnedMessage(hwnd, msg, wParam, lParam, nullptr) ? TRUE : FALSE;
}

LRESULT SendMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // An unknown window gives 0 at once, so a thread does not wait for an answer about it.
  if (!Lookup(hwnd)) return 0;
  if (win::IsMainThread()) return CallProc(hwnd, msg, wParam, lParam);
  // Another thread: the main thread answers it the next time it looks at its queue.
  SentMessage s{hwnd, msg, wParam, lParam, {}};
  std::future<LRESULT> f = s.result.get_future();
  {
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    // The address of a local is enough, since this thread stays in f.get() until
    // ProcessSentMessages answers; buffers passed in lParam stay alive for the same reason. The
    // main thread must keep fetching messages: if it waits for this thread, both stand still.
    g_sent.push_back(&s);
  }
  win::CurrentBackend().Wake();
  return f.get();
}

void PostQuitMessage(int exitCode) {
  {
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    g_quitPending = true;
    g_quitCode = exitCode;
  }
  win::CurrentBackend().Wake();
}

BOOL GetMessageA(MSG* msg, HWND hwnd, UINT lo, UINT hi) {
  if (!msg) return -1;
  for (;;) {
    if (Fetch(msg, hwnd, lo, hi, true)) return msg->message == WM_QUIT ? FALSE : TRUE;
    // Sleeps no longer than the nearest timer allows. Waking without a matching message does no
    // harm, as the loop just looks again.
    win::CurrentBackend().Wait(NextTimerWait());
  }
}

BOOL PeekMessageA(MSG* msg, HWND hwnd, UINT lo, UINT hi, UINT remove) {
  if (!msg) return FALSE;
  // If something is already waiting, the window system is not asked at all; only an empty result
  // costs a round through the backend.
  if (Fetch(msg, hwnd, lo, hi, (remove & PM_REMOVE) != 0)) return TRUE;
  // Let the system deliver what it has (input, expose) before saying "nothing".
  win::CurrentBackend().Wait(0);
  return Fetch(msg, hwnd, lo, hi, (remove & PM_REMOVE) != 0) ? TRUE : FALSE;
}

BOOL TranslateMessage(const MSG* msg) { return win::CurrentBackend().Translate(msg) ? TRUE : FALSE; }

LRESULT DispatchMessageA(const MSG* msg) {
  if (!msg) return 0;
  // A timer callback is called directly and the window procedure is not told; this is also how
  // timers without a window work. Other messages without a window are dropped.
  if (msg->message == WM_TIMER && msg->lParam) {
    auto proc = reinterpret_cast<TIMERPROC>(msg->lParam);
    proc(msg->hwnd, WM_TIMER, msg->wParam, msg->time);
    return 0;
  }
  if (!msg->hwnd) return 0;
  return CallProc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

DWORD GetQueueStatus(UINT) {
  MSG m;
  // Nothing is taken from the queue, but calls from other threads are answered during the look, so
  // window procedures may run here. The high word is 0xFF when something waits.
  if (Fetch(&m, nullptr, 0, 0, false)) return 0x00FF0000u;
  // Input the system holds but has not turned into messages yet counts too.
  win::CurrentBackend().Wait(0);
  return Fetch(&m, nullptr, 0, 0, false) ? 0x00FF0000u : 0u;
}

BOOL WaitMessage() {
  MSG m;
  // Returns at once if something is waiting already, even a message the caller has seen and left
  // in the queue.
  if (Fetch(&m, nullptr, 0, 0, false)) return TRUE;
  win::CurrentBackend().Wait(NextTimerWait());
  return TRUE;
}

namespace win {

// One round of a modal loop; false tells the loop to end. A message is handled if there is one,
// else idle gets its turn.
bool ModalLoopStep(bool translate, const std::function<bool()>& idle) {
  MSG m;
  if (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    if (m.message == WM_QUIT) {
      // Peeking has consumed the quit request, so it is made again for the outer loop; without
      // this only the modal loop would end.
      PostQuitMessage(static_cast<int>(m.wParam));
      return false;
    }
    if (translate) TranslateMessage(&m);
    DispatchMessageA(&m);
    return true;
  }
  // idle returns true when it did some work, and then the next round follows without sleeping;
  // without idle, or when it had nothing to do, the loop waits for a message.
  if (!idle || !idle()) WaitMessage();
  return true;
}

}  // namespace win

uintptr_t SetTimer(HWND hwnd, uintptr_t id, UINT elapseMs, TIMERPROC proc) {
  if (hwnd && !Lookup(hwnd)) return 0;
  // A timer without a window ignores the id passed in and gets a fresh one, which the caller needs
  // for KillTimer.
  if (!hwnd) id = ++g_nextThreadTimerId;
  // Windows' own bounds; a longer period would wrap the due time into the past.
  elapseMs = std::clamp<UINT>(elapseMs, 10, 0x7FFFFFFF);
  const uint32_t due = sys::Milliseconds() + elapseMs;
  // The same window and id re-arm the existing entry with the new period, so KillTimer never has
  // to look for a second one.
  for (auto& t : g_timers) {
    if (t.hwnd == hwnd && t.id == id) {
      t = Timer{hwnd, id, elapseMs, proc, due};
      return hwnd ? 1 : id;
    }
  }
  g_timers.push_back(Timer{hwnd, id, elapseMs, proc, due});
  // Ends a wait whose limit was worked out without this timer, so NextTimerWait can count it in.
  win::CurrentBackend().Wake();
  // An id of 0 is reported as 1, because 0 means failure; the timer itself keeps id 0, and
  // KillTimer needs that.
  return hwnd ? (id ? id : 1) : id;
}

BOOL KillTimer(HWND hwnd, uintptr_t id) {
  auto it = std::find_if(g_timers.begin(), g_timers.end(), [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
  if (it == g_timers.end()) return FALSE;
  // Timer messages are made in Fetch from this list and not queued by it, so removing the entry is
  // enough to stop them.
  g_timers.erase(it);
  // A WM_TIMER already posted for it is dropped as well.
  return TRUE;
}
