// The window core on the headless backend: queue, timers, painting, menus, accelerators,
// dialogs, message boxes, clipboard and shell.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <thread>

#include "platform/sys/SysClock.h"
#include "platform/text/Cp932.h"
#include "platform/win/Backend.h"
#include "platform/win/Headless.h"
#include "platform/win/Win.h"
#include "support/TestSupport.h"

namespace {

// Holds the raw values only. An lParam that was a pointer may point at nothing by the time a test
// looks, so tests compare numbers and do not follow it.
struct Seen {
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
};
// RecordingProc appends here for every window of the class "test_window", without noting which
// window it was. Tests that count entries clear it just before the step they measure.
std::vector<Seen> g_seen;

// Set: the window posts an owned message to itself while it is being destroyed.
void (*g_postOnDestroy)(LPARAM) = nullptr;
bool g_postedOnDestroy = false;

// Records first and answers afterwards, so a message is logged whatever its result. WM_USER + 5
// doubles its wParam, which lets a sender tell a real answer from a refusal: 21 gives 42, while a
// refused send gives 0.
LRESULT RecordingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // WM_CREATE is left out because SetUp clears the log before it makes the window. A recorded
  // creation would already fill the first entry, and tests that expect exactly one message after
  // one send would count two.
  if (msg != WM_CREATE && msg != WM_NCDESTROY) g_seen.push_back({msg, wParam, lParam});
  if (msg == WM_DESTROY && g_postOnDestroy)
    g_postedOnDestroy = win::PostOwnedMessage(hwnd, WM_USER + 17, 0, 4, g_postOnDestroy);
  if (msg == WM_USER + 5) return static_cast<LRESULT>(wParam * 2);
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// The tests rely on these ids and positions. Item 500 sits two levels below the bar to exercise
// the search through sub-menus, key F9 sends 300 although no menu has such an item, control 11 is
// hidden and control 80 disabled so that clicks on them must do nothing.
const char* kScript = R"(
; a small menu, accelerators and a dialog with one control of each kind
MENU 900
BEGIN
  POPUP "File"
  BEGIN
    POPUP "Load"
    BEGIN
      ITEM 500 "00"
    END
    SEPARATOR
    ITEM 100 "Quit\tAlt+F4"
  END
  POPUP "Options"
  BEGIN
    ITEM 200 "Skip\tF3"
    ITEM 201 "Say \"hi\""
  END
END
ACCELERATORS 901
BEGIN
  F3 200
  SHIFT I 201
  ALT F4 100
  F9 300
END
DIALOG 902 0 0 200 120 "Test dialog"
FONT 9 "UI"
BEGIN
  DEFBUTTON 1 10 100 40 14 "OK"
  BUTTON 2 60 100 40 14 "Cancel"
  CHECK 10 10 10 80 10 "Check"
  CHECK 11 10 22 80 10 "Hidden" HIDDEN
  COMBO 20 10 34 80 60
  TRACKBAR 30 10 50 80 14
  TAB 40 100 10 90 80
  STATIC 50 10 70 80 8 "Label"
  EDIT 60 10 82 80 12 PASSWORD
  PROGRESS 70 100 95 90 8
  LIST 80 100 60 90 30 DISABLED
END
DIALOG 903 0 0 200 120 "List view"
BEGIN
  LISTVIEW 90 0 0 200 120
END
DIALOG 904 0 0 200 120 "Web view"
BEGIN
  WEBVIEW 91 0 0 200 120
END
)";

// Each test starts with the headless backend, the resources of kScript and one hidden window, 300
// x 200 at (10, 20), whose procedure is RecordingProc. The tests play the program's message loop
// themselves, by peeking directly or through Drain.
class WinCoreTest : public ::testing::Test {
 protected:
  // The reset comes before anything is registered, so it can only affect what an earlier test
  // left. The log is cleared before the window is made, and the window is not shown, which the
  // paint and stale handle tests count on.
  void SetUp() override {
    win::headless::Install();
    win::ResetForTest();
    win::RegisterResourceScript(kScript);
    g_seen.clear();
    WNDCLASSA wc{};
    wc.lpfnWndProc = &RecordingProc;
    wc.lpszClassName = "test_window";
    ASSERT_NE(RegisterClassA(&wc), 0);
    hwnd = CreateWindowExA(0, "test_window", "Test", WS_CAPTION, 10, 20, 300, 200, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(hwnd, nullptr);
  }
  // The clock override must go here, because the timer test's clock reads a local variable of the
  // test body, and that variable has ended by the time the next test runs.
  void TearDown() override {
    win::ResetForTest();
    sys::SetClockOverride({});
  }
  // Takes and dispatches messages until the queue is empty and returns their ids in the order they
  // came. Messages posted by a procedure during the loop are taken too. It ends with an invalid
  // window only because dispatching WM_PAINT reaches DefWindowProcA, which validates; a procedure
  // that left the window invalid would be sent paints forever.
  std::vector<UINT> Drain() {
    std::vector<UINT> out;
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
      out.push_back(m.message);
      DispatchMessageA(&m);
    }
    return out;
  }
  // The value stays as it was after DestroyWindow, so a test that ends the window still holds its
  // old handle and can use it to check refusals.
  HWND hwnd = nullptr;
};

TEST_F(WinCoreTest, PostedMessagesComeInOrderAndQuitComesAfterThem) {
  PostMessageA(hwnd, WM_USER + 1, 1, 0);
  PostMessageA(hwnd, WM_USER + 2, 2, 0);
  PostQuitMessage(7);
  MSG m;
  // PM_NOREMOVE only looks: the same message must come out again from the first GetMessageA below.
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(m.message, WM_USER + 1u);
  ASSERT_EQ(GetMessageA(&m, nullptr, 0, 0), TRUE);
  EXPECT_EQ(m.message, WM_USER + 1u);
  ASSERT_EQ(GetMessageA(&m, nullptr, 0, 0), TRUE);
  EXPECT_EQ(m.message, WM_USER + 2u);
  // GetMessageA answers FALSE for WM_QUIT alone, and the exit code 7 travels in wParam. The quit
  // was requested after both posts and must not overtake them.
  EXPECT_EQ(GetMessageA(&m, nullptr, 0, 0), FALSE);
  EXPECT_EQ(m.message, WM_QUIT);
  EXPECT_EQ(m.wParam, 7u);
  // The quit is handed out once. If it stayed pending, a nested or later loop would end at once.
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  // The high word of GetQueueStatus tells what is in the queue now, the low word what was added
  // since the last call, so only the high word proves that the queue is empty.
  EXPECT_EQ(HIWORD(GetQueueStatus(QS_ALLINPUT)), 0);
}

TEST_F(WinCoreTest, SendCallsTheProcedureAtOnceAndDispatchRoutesPosts) {
  // No message has been taken from the queue yet, so the answer 42 and the single log entry show
  // that the procedure ran inside the call.
  EXPECT_EQ(SendMessageA(hwnd, WM_USER + 5, 21, 0), 42);
  ASSERT_EQ(g_seen.size(), 1u);
  PostMessageA(hwnd, WM_USER + 6, 3, 4);
  // Still one entry: the post has only been queued, and the procedure hears of it when Drain
  // dispatches it.
  EXPECT_EQ(g_seen.size(), 1u);
  Drain();
  ASSERT_EQ(g_seen.size(), 2u);
  EXPECT_EQ(g_seen[1].msg, WM_USER + 6u);
  EXPECT_EQ(g_seen[1].lParam, 4);
}

// Four threads post 250 messages each, 1000 in all, while a fifth sends one and blocks for the
// answer. The window belongs to the main thread, so its procedure must run there and not on the
// sender's thread.
TEST_F(WinCoreTest, PostsFromManyThreadsAllArriveAndCrossThreadSendIsAnsweredByTheMainThread) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([this] {
      for (int i = 0; i < 250; ++i) PostMessageA(hwnd, WM_USER + 1, 0, 0);
    });
  // Zero stands for "not answered yet", which works because the expected answer is 50 * 2 = 100.
  std::atomic<LRESULT> sent{0};
  std::thread sender([&] { sent = SendMessageA(hwnd, WM_USER + 5, 50, 0); });
  // The posting threads can be joined before the queue is read because a post does not wait.
  // Joining the sender here would hang, since only this thread can answer it.
  for (auto& t : threads) t.join();
  // The sender waits until the main thread looks at its queue.
  int posts = 0;
  MSG m;
  // Both conditions are needed: the answer may come before the last posts are taken, and the posts
  // may be used up before the sender has been served. PeekMessageA is called even when nothing is
  // waiting, as that is where a cross-thread send is answered.
  while (sent.load() == 0 || posts < 1000) {
    if (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (m.message == WM_USER + 1) ++posts;
    }
  }
  sender.join();
  EXPECT_EQ(posts, 1000);
  EXPECT_EQ(sent.load(), 100);
}

int g_released = 0;
// The released object is just a number here, so only the count of calls matters. Each step below
// passes a different number, 1 to 4, to keep the messages apart.
void CountRelease(LPARAM) { ++g_released; }

// Follows the count through each way an owned message can end: 0 after a normal dispatch, 1 when
// the window goes with the message waiting, 2 when the post is refused, 3 when it is posted during
// destruction.
TEST_F(WinCoreTest, OwnedMessageIsReleasedWhenItCannotBeDelivered) {
  g_released = 0;
  // Dispatched: the window procedure owns it, nothing is released.
  ASSERT_TRUE(win::PostOwnedMessage(hwnd, WM_USER + 17, 0, 1, &CountRelease));
  Drain();
  EXPECT_EQ(g_released, 0);
  // The window goes while the message waits.
  ASSERT_TRUE(win::PostOwnedMessage(hwnd, WM_USER + 17, 0, 2, &CountRelease));
  DestroyWindow(hwnd);
  EXPECT_EQ(g_released, 1);
  // A window that is gone refuses the post, and the object is released at once.
  EXPECT_FALSE(win::PostOwnedMessage(hwnd, WM_USER + 17, 0, 3, &CountRelease));
  // A plain post to the ended window is refused as well, but it carries no release function, so
  // the count stays at 2.
  EXPECT_EQ(PostMessageA(hwnd, WM_USER, 0, 0), FALSE);
  EXPECT_EQ(g_released, 2);
  EXPECT_FALSE(IsWindow(hwnd));
  // So does a window being destroyed: its queue is never served again.
  const HWND other = CreateWindowExA(0, "test_window", "Test", WS_CAPTION, 10, 20, 300, 200, nullptr, nullptr,
                                     nullptr, nullptr);
  ASSERT_NE(other, nullptr);
  // From here RecordingProc posts an owned message on each WM_DESTROY. The pointer is cleared
  // right after the one DestroyWindow it is meant for, or later windows of the class would post
  // too and the count would go past 3.
  g_postOnDestroy = &CountRelease;
  DestroyWindow(other);
  g_postOnDestroy = nullptr;
  Drain();
  EXPECT_EQ(g_released, 3) << "released once, whether refused or dropped with the queue";
}

// A handle kept after its window ended names no window ever again, even when another window
// is made at once (its object may take the freed memory): every call refuses it and nothing
// reaches the new window through it.
TEST_F(WinCoreTest, AStaleHandleIsRefusedAndNeverReachesANewerWindow) {
  ASSERT_TRUE(DestroyWindow(hwnd));
  // Copying the handle after the window has ended is fine, since a handle is only compared and
  // passed on, not followed by the test.
  const HWND stale = hwnd;
  const HWND fresh = CreateWindowExA(0, "test_window", "Test", WS_CAPTION, 10, 20, 300, 200, nullptr, nullptr,
                                     nullptr, nullptr);
  ASSERT_NE(fresh, nullptr);
  ASSERT_NE(fresh, stale);
  // A new window's user data is 0, so the previous value returned is 0. The 77 is a mark: if the
  // write of 5 through the stale handle reached this window, the check near the end would find 5.
  ASSERT_TRUE(SetWindowLongPtrA(fresh, GWLP_USERDATA, 77) == 0);
  // The destruction of the first window has been recorded, and those entries would make the
  // "nothing arrived" checks below fail.
  g_seen.clear();
  char text[32] = "unchanged";
  RECT rect{1, 2, 3, 4};
  struct Refusal {
    const char* call;
    bool refused;
  };
  // The calls run while this array is being filled, from top to bottom; the loop after it only
  // reports. Where a call could act on the new window, the expected value tells the two cases
  // apart: the send would answer 42 there, and ShowWindow also checks that the new window is still
  // hidden.
  const Refusal refusals[] = {
      {"IsWindow", !IsWindow(stale)},
      {"SendMessageA", SendMessageA(stale, WM_USER + 5, 21, 0) == 0},
      {"PostMessageA", !PostMessageA(stale, WM_USER + 6, 0, 0)},
      {"SetWindowTextA", !SetWindowTextA(stale, "hijacked")},
      {"GetWindowTextA", GetWindowTextA(stale, text, sizeof text) == 0},
      {"ShowWindow", !ShowWindow(stale, SW_SHOW) && !IsWindowVisible(fresh)},
      {"IsWindowVisible", !IsWindowVisible(stale)},
      {"SetWindowLongPtrA", SetWindowLongPtrA(stale, GWLP_USERDATA, 5) == 0},
      {"GetWindowLongPtrA", GetWindowLongPtrA(stale, GWLP_USERDATA) == 0},
      {"GetWindowRect", !GetWindowRect(stale, &rect)},
      {"SetTimer", SetTimer(stale, 3, 10, nullptr) == 0},
      {"InvalidateRect", !InvalidateRect(stale, nullptr, FALSE)},
      {"MoveWindow", !MoveWindow(stale, 0, 0, 5, 5, FALSE)},
      {"DestroyWindow", !DestroyWindow(stale)},
  };
  for (const Refusal& r : refusals) EXPECT_TRUE(r.refused) << r.call;
  // Looked at twice. Before Drain it catches a message sent straight to the procedure, after Drain
  // one that was posted and waited in the queue.
  EXPECT_TRUE(g_seen.empty()) << "a message for the ended window reached the new one";
  Drain();
  EXPECT_TRUE(g_seen.empty());
  ASSERT_TRUE(IsWindow(fresh));
  // The rest confirms that no refused call acted on the new window: the title is still the 4
  // characters of "Test" and not "hijacked", the mark is 77, and the width is 300 and not the 5
  // that MoveWindow asked for.
  EXPECT_EQ(GetWindowTextA(fresh, text, sizeof text), 4);
  EXPECT_STREQ(text, "Test");
  EXPECT_EQ(GetWindowLongPtrA(fresh, GWLP_USERDATA), 77);
  GetWindowRect(fresh, &rect);
  EXPECT_EQ(rect.right - rect.left, 300);

  // Windows and controls made and destroyed in turn never hand out a handle given before.
  std::set<HWND> given{stale, fresh};
  // Each round makes a window and a child and ends both, so that freed memory is likely to be used
  // again. insert().second is false when the handle was in the set already, which means a repeat
  // among the 4002 handles given in this test.
  for (int i = 0; i < 2000; ++i) {
    const HWND w =
        CreateWindowExA(0, "test_window", "T", WS_CAPTION, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    const HWND child =
        CreateWindowExA(0, "test_window", "C", WS_CHILD, 0, 0, 5, 5, w, nullptr, nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    ASSERT_NE(child, nullptr);
    ASSERT_TRUE(given.insert(w).second) << "handle given twice after " << i << " windows";
    ASSERT_TRUE(given.insert(child).second) << "handle given twice after " << i << " windows";
    ASSERT_TRUE(DestroyWindow(w));
    // Only the parent was destroyed; the child must have ended with it.
    ASSERT_FALSE(IsWindow(child));
  }
}

TEST_F(WinCoreTest, TimersFireWhenDueUntilKilledAndDieWithTheirWindow) {
  double now = 100.0;
  // The clock counts seconds while timers are set in milliseconds. The function reads the variable
  // by reference, so adding to it moves the timers' time without any waiting.
  sys::SetClockOverride([&] { return now; });
  ASSERT_NE(SetTimer(hwnd, 7, 100, nullptr), 0u);
  MSG m;
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  // One millisecond more than the period of 100 ms, so that rounding in the floating-point clock
  // cannot leave the timer just short of due.
  now += 0.101;
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_TIMER);
  EXPECT_EQ(m.wParam, 7u);
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));  // rescheduled
  now += 0.101;
  // A posted message goes before a due timer.
  PostMessageA(hwnd, WM_USER, 0, 0);
  // The timer is due at this moment as well, yet the post comes first and the timer only on the
  // next look. A steady flow of posts therefore holds timers back.
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_USER);
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_TIMER);
  EXPECT_TRUE(KillTimer(hwnd, 7));
  // The second kill finds no timer 7 and says so.
  EXPECT_FALSE(KillTimer(hwnd, 7));
  now += 1.0;
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  // The longest period is 0x7FFFFFFF ms; a longer one is that, never "due at once".
  ASSERT_NE(SetTimer(hwnd, 9, 0xFFFFFFFFu, nullptr), 0u);
  // One hour is far less than the longest period, 2147483647 ms or almost 25 days. A period read
  // as a negative number would be due already.
  now += 3600.0;
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  // Adds the whole longest period on top of the hour, so the timer is past due whatever was left
  // of it.
  now += 0x7FFFFFFF / 1000.0;
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.wParam, 9u);
  SetTimer(hwnd, 8, 50, nullptr);
  DestroyWindow(hwnd);
  // Timer 8 would be due after 50 ms, but its window is gone; a second later nothing may come for
  // it.
  now += 1.0;
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(WinCoreTest, PaintComesWhileTheWindowIsInvalidAndVisible) {
  MSG m;
  Drain();
  InvalidateRect(hwnd, nullptr, FALSE);
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));  // hidden
  ShowWindow(hwnd, SW_SHOW);
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_PAINT);
  // A paint is not a stored message: it is made again on each look while the window is invalid.
  // Taking it is not enough, and the next peek is empty only because the dispatch validated the
  // window.
  DispatchMessageA(&m);  // DefWindowProc validates
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_TRUE(IsWindowVisible(hwnd));
  ShowWindow(hwnd, SW_SHOWMINIMIZED);
  EXPECT_TRUE(IsIconic(hwnd));
  ShowWindow(hwnd, SW_SHOW);
  // SW_SHOW makes a minimised window visible but leaves it minimised; it takes SW_RESTORE to bring
  // it back.
  EXPECT_TRUE(IsIconic(hwnd));
  ShowWindow(hwnd, SW_RESTORE);
  EXPECT_FALSE(IsIconic(hwnd));
}

// A backend that counts its questions to the window system and never blocks.
class CountingBackend final : public win::Backend {
 public:
  const char* Name() const override { return "counting"; }
  void Wait(int) override {}
  void Wake() override {}
  int MessageBox(HWND, const std::string&, const std::string&, UINT) override { return IDOK; }
  bool SetTrayIcon(HWND, UINT, UINT, const std::string&) override { return false; }
  bool RemoveTrayIcon(HWND, UINT) override { return false; }
  UINT PopupMenu(HWND, HMENU, int, int) override { return 0; }
  bool SetClipboardText(const std::string&) override { return false; }
  bool GetClipboardText(std::string*) override { return false; }
  bool OpenUri(const std::string&) override { return false; }
  // The one question that is counted. The answer is fixed, so a caller gets a usable point and the
  // test sees only how often it was asked.
  POINT CursorPos() override {
    ++cursorAsks;
    return POINT{0, 0};
  }
  void SetCursorPos(POINT) override {}
  void ScreenSize(int* w, int* h) override { *w = *h = 0; }
  int cursorAsks = 0;
};

TEST_F(WinCoreTest, PaintGoesToTheOldestWindowAndFindingItAsksTheWindowSystemNothing) {
  auto owned = std::make_unique<CountingBackend>();
  // Ownership moves to the window layer on the next line. The plain pointer is kept to read the
  // counter afterwards, and it holds as long as no other backend is installed during the test.
  CountingBackend* backend = owned.get();
  win::InstallBackend(std::move(owned));
  HWND newer = CreateWindowExA(0, "test_window", "Newer", WS_CAPTION, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(newer, nullptr);
  // The newer window is shown first here and invalidated first in the loop, so only the order of
  // creation can explain why the older one is painted first.
  ShowWindow(newer, SW_SHOW);
  ShowWindow(hwnd, SW_SHOW);
  Drain();
  // A few frames of the game's loop: look at the queue, peek, take and handle the paint.
  for (int frame = 0; frame < 3; ++frame) {
    InvalidateRect(newer, nullptr, FALSE);
    InvalidateRect(hwnd, nullptr, FALSE);
    EXPECT_NE(HIWORD(GetQueueStatus(QS_ALLINPUT)), 0);
    MSG m;
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(m.message, WM_PAINT);
    EXPECT_EQ(m.hwnd, hwnd);
    // The earlier peek did not remove anything, so both paints are still to come, one for each
    // window, and dispatching them leaves both valid for the next frame.
    EXPECT_EQ(Drain(), (std::vector<UINT>{WM_PAINT, WM_PAINT}));
  }
  EXPECT_EQ(backend->cursorAsks, 0);
}

TEST_F(WinCoreTest, WindowsAreFoundByClassAndTitleAndKeepTheirAttributes) {
  EXPECT_EQ(FindWindowA("test_window", "Test"), hwnd);
  // Class names match without regard to case, and a null title matches whatever title the window
  // has.
  EXPECT_EQ(FindWindowA("TEST_WINDOW", nullptr), hwnd);
  EXPECT_EQ(FindWindowA("test_window", "Other"), nullptr);
  char buf[8];
  EXPECT_EQ(GetWindowTextA(hwnd, buf, sizeof buf), 4);
  SetWindowTextA(hwnd, "A much longer title");
  // The buffer holds 8 bytes, which leaves 7 for text and one for the terminating zero; the count
  // returned does not include the zero.
  EXPECT_EQ(GetWindowTextA(hwnd, buf, sizeof buf), 7);
  EXPECT_STREQ(buf, "A much ");
  RECT r;
  GetWindowRect(hwnd, &r);
  EXPECT_EQ(r.left, 10);
  // The window was made at top 20 with a height of 200, so its bottom is 220. The rectangle is in
  // screen coordinates.
  EXPECT_EQ(r.bottom, 220);
  SetWindowLongPtrA(hwnd, GWLP_USERDATA, 1234);
  EXPECT_EQ(GetWindowLongPtrA(hwnd, GWLP_USERDATA), 1234);
  // The call returns the value it replaces: nothing was set before, so 0, and then the 197 just
  // stored.
  EXPECT_EQ(SetClassLongPtrA(hwnd, GCL_HICON, 197), 0u);
  EXPECT_EQ(SetClassLongPtrA(hwnd, GCL_HICON, 237), 197u);
}

// The text has 4 bytes in two pairs. A size of 4 leaves room for 3 bytes, but the third would be a
// lead byte without its partner, so only 2 are copied; a size of 5 takes all 4. The window title
// and the menu text must follow the same rule.
TEST_F(WinCoreTest, TextCutShortNeverEndsInHalfACharacter) {
  const char* kText = "\x82\xa0\x82\xa2";  // two double-byte characters
  SetWindowTextA(hwnd, kText);
  HMENU menu = CreatePopupMenu();
  ASSERT_TRUE(AppendMenuA(menu, MF_STRING, 7, kText));
  struct Case {
    int size;
    int copied;
  } cases[] = {{1, 0}, {2, 0}, {3, 2}, {4, 2}, {5, 4}, {9, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    char buf[9];
    // Filled with 'x' so that a missing terminating zero shows: the string read back would then
    // run on into the filler.
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(GetWindowTextA(hwnd, buf, c.size), c.copied);
    EXPECT_EQ(std::string(buf), std::string(kText, static_cast<size_t>(c.copied)));
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(GetMenuStringA(menu, 7, buf, c.size, MF_BYCOMMAND), c.copied);
    EXPECT_EQ(std::string(buf), std::string(kText, static_cast<size_t>(c.copied)));
  }
  // This menu was not given to a window, so nothing else would free it.
  DestroyMenu(menu);
}

std::string g_logged;
void CaptureLog(const char* line) { g_logged += std::string(line) + "\n"; }

// The limits are taken from both sides: 65535 and -32768 are read, 65536 and -32769 are refused.
// The value 4294967297 is 2^32 + 1 and would pass as 1 if it were cut to 32 bits. One bad number
// in a control fails the whole dialog.
TEST_F(WinCoreTest, ResourceNumbersBeyondIdsAndDialogUnitsFailTheirResource) {
  struct Case {
    const char* script;
    int id;
    bool accepted;
  } cases[] = {
      {"DIALOG 801 0 0 65535 -32768\nBEGIN\nEND\n", 801, true},
      {"DIALOG 802 0 0 99999999999 10\nBEGIN\nEND\n", 802, false},
      {"DIALOG 803 0 0 65536 10\nBEGIN\nEND\n", 803, false},
      {"DIALOG 804 0 0 10 10\nBEGIN\n BUTTON 1 -32769 0 5 5\nEND\n", 804, false},
      {"DIALOG 805 0 0 10 10\nBEGIN\n BUTTON 1 0 0 5 4294967297\nEND\n", 805, false},
  };
  win::SetLogFunction(&CaptureLog);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    g_logged.clear();
    win::RegisterResourceScript(c.script);
    EXPECT_EQ(win::HasDialogTemplate(c.id), c.accepted);
    // The log must name the failure exactly when the template is missing: a refused script may not
    // pass in silence, and an accepted one may not complain.
    EXPECT_EQ(g_logged.find("cannot read the resource") != std::string::npos, !c.accepted);
  }
  // Gives up the capture, so that later tests do not write into this string.
  win::SetLogFunction(nullptr);
}

TEST_F(WinCoreTest, MenuItemsAreEnabledAndCheckedByCommandAndByPosition) {
  HMENU bar = LoadMenuA(nullptr, MAKEINTRESOURCEA(900));
  ASSERT_NE(bar, nullptr);
  ASSERT_EQ(GetMenuItemCount(bar), 2);
  HMENU file = GetSubMenu(bar, 0);
  HMENU options = GetSubMenu(bar, 1);
  // The separator counts as an item, so the positions are 0 for "Load", 1 for the separator and 2
  // for "Quit".
  ASSERT_EQ(GetMenuItemCount(file), 3);
  EXPECT_EQ(GetMenuItemID(file, 0), static_cast<UINT>(-1));  // a sub-menu
  EXPECT_EQ(GetMenuItemID(file, 2), 100u);
  char text[32];
  GetMenuStringA(bar, 100, text, sizeof text, MF_BYCOMMAND);
  EXPECT_STREQ(text, "Quit\tAlt+F4");
  GetMenuStringA(options, 201, text, sizeof text, MF_BYCOMMAND);
  EXPECT_STREQ(text, "Say \"hi\"");

  // By command, searching sub-menus from the bar; the previous state comes back.
  EXPECT_EQ(EnableMenuItem(bar, 500, MF_GRAYED | MF_DISABLED), 0);
  // Each call returns the state before the change: 0 for an enabled item, then the two flags just
  // set. -1 means that no such item was found, which is why callers must not test the result only
  // for zero.
  EXPECT_EQ(EnableMenuItem(bar, 500, MF_ENABLED), static_cast<int>(MF_GRAYED | MF_DISABLED));
  EXPECT_EQ(EnableMenuItem(bar, 999, MF_GRAYED), -1);
  // By position: the "Load" sub-menu item itself.
  EXPECT_EQ(EnableMenuItem(file, 0, MF_BYPOSITION | MF_GRAYED), 0);
  EXPECT_EQ(GetMenuState(file, 0, MF_BYPOSITION) & MF_GRAYED, MF_GRAYED);
  EXPECT_EQ(EnableMenuItem(file, 9, MF_BYPOSITION | MF_GRAYED), -1);
  EXPECT_EQ(CheckMenuItem(options, 200, MF_CHECKED), 0u);
  EXPECT_EQ(GetMenuState(bar, 200, MF_BYCOMMAND) & MF_CHECKED, MF_CHECKED);
  // Position 0 of this menu is the item with command 200, checked by command just above. The old
  // state returned proves that both ways of naming reach the same item.
  EXPECT_EQ(CheckMenuItem(options, 0, MF_BYPOSITION | MF_UNCHECKED), MF_CHECKED);

  ModifyMenuA(file, 500, MF_BYCOMMAND | MF_STRING | MF_GRAYED, 500, "slot text");
  GetMenuStringA(bar, 500, text, sizeof text, MF_BYCOMMAND);
  EXPECT_STREQ(text, "slot text");
  EXPECT_EQ(GetMenuState(bar, 500, MF_BYCOMMAND) & MF_GRAYED, MF_GRAYED);

  // Each load is a fresh copy.
  HMENU other = LoadMenuA(nullptr, MAKEINTRESOURCEA(900));
  EXPECT_EQ(GetMenuState(other, 200, MF_BYCOMMAND) & MF_CHECKED, 0u);
  EXPECT_EQ(LoadMenuA(nullptr, MAKEINTRESOURCEA(12345)), nullptr);
  DestroyMenu(other);
  EXPECT_FALSE(IsMenu(other));

  // A window's menu bar goes with the window.
  SetMenu(hwnd, bar);
  EXPECT_EQ(GetMenu(hwnd), bar);
  // The window owns the bar from SetMenu on and frees it together with its sub-menus, so the test
  // must not call DestroyMenu on it.
  DestroyWindow(hwnd);
  EXPECT_FALSE(IsMenu(bar));
  EXPECT_FALSE(IsMenu(file));
}

TEST_F(WinCoreTest, AcceleratorsSendCommandsUnlessTheirMenuItemIsGreyed) {
  HACCEL acc = LoadAcceleratorsA(nullptr, MAKEINTRESOURCEA(901));
  ASSERT_NE(acc, nullptr);
  HMENU bar = LoadMenuA(nullptr, MAKEINTRESOURCEA(900));
  SetMenu(hwnd, bar);
  struct Case {
    std::vector<int> mods;
    UINT msg;
    int vk;
    int command;  // 0: not translated
  };
  // The modifiers have to match exactly: 'I' needs Shift, and F3 with Control held is not F3. Alt
  // with F4 arrives as WM_SYSKEYDOWN and not WM_KEYDOWN, and releasing a key translates nothing.
  const Case cases[] = {
      {{}, WM_KEYDOWN, VK_F3, 200},
      {{VK_SHIFT}, WM_KEYDOWN, 'I', 201},
      {{}, WM_KEYDOWN, 'I', 0},
      {{VK_MENU}, WM_SYSKEYDOWN, VK_F4, 100},
      {{VK_CONTROL}, WM_KEYDOWN, VK_F3, 0},
      {{}, WM_KEYUP, VK_F3, 0},
      {{}, WM_KEYDOWN, VK_F9, 300},  // no menu item: always sent
  };
  for (const Case& c : cases) {
    g_seen.clear();
    // The message carries only the key itself; the modifiers are read from the keyboard state.
    // They are let go again after the call, or the next case would run with them still held.
    for (int m : c.mods) win::SetKeyDown(m, true);
    MSG m{hwnd, c.msg, static_cast<WPARAM>(c.vk), 0, 0, {}};
    const int r = TranslateAcceleratorA(hwnd, acc, &m);
    for (int k : c.mods) win::SetKeyDown(k, false);
    EXPECT_EQ(r != 0, c.command != 0) << c.vk;
    int cmd = 0;
    // A translated key also sends messages that are not commands, such as the notice to the
    // pop-up, so the command is looked for in the log and not expected at a fixed place.
    for (auto& s : g_seen)
      if (s.msg == WM_COMMAND) cmd = LOWORD(s.wParam);
    EXPECT_EQ(cmd, c.command) << c.vk;
  }
  // Greyed item: the accelerator is taken but no command is sent; the pop-up is told first.
  EnableMenuItem(bar, 200, MF_GRAYED);
  g_seen.clear();
  MSG m{hwnd, WM_KEYDOWN, VK_F3, 0, 0, {}};
  EXPECT_EQ(TranslateAcceleratorA(hwnd, acc, &m), 1);
  ASSERT_FALSE(g_seen.empty());
  // The notice goes out before the item's state is looked at, which gives a program the chance to
  // grey or enable its items. Its wParam is the pop-up that holds the item, here "Options".
  EXPECT_EQ(g_seen[0].msg, WM_INITMENUPOPUP);
  EXPECT_EQ(g_seen[0].wParam, reinterpret_cast<WPARAM>(GetSubMenu(bar, 1)));
  for (auto& s : g_seen) EXPECT_NE(s.msg, WM_COMMAND);
  DestroyAcceleratorTable(acc);
}

// --- dialogs ---

struct DialogLog {
  std::vector<std::string> lines;
  // What the dialog procedure ends the dialog with on Cancel. A test sets a number of its own,
  // such as 9, to prove that the result came through the procedure.
  int closeResult = IDCANCEL;
};
// Points at a local variable of the running test. It has to be set before the dialog is made,
// because WM_INITDIALOG already writes through it.
DialogLog* g_dlog = nullptr;

// Writes one line for each event and asks the control for its new state at that moment, so a line
// also proves that the control had changed before it told its dialog.
INT_PTR CALLBACK_TestDlg(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
  char line[128];
  switch (msg) {
    case WM_INITDIALOG: {
      std::snprintf(line, sizeof line, "init %ld", static_cast<long>(lParam));
      g_dlog->lines.push_back(line);
      SendDlgItemMessageA(dlg, 20, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("one"));
      SendDlgItemMessageA(dlg, 20, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("two"));
      // Only the second entry gets data, so "data 222" shows that the selected index 1 was passed
      // on correctly.
      SendDlgItemMessageA(dlg, 20, CB_SETITEMDATA, 1, 222);
      SendDlgItemMessageA(dlg, 30, TBM_SETRANGE, TRUE, MAKELPARAM(0, 10));
      TCITEMA tab{TCIF_TEXT, 0, 0, const_cast<char*>("A"), 0, 0, 0};
      SendDlgItemMessageA(dlg, 40, TCM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&tab));
      tab.pszText = const_cast<char*>("B");
      SendDlgItemMessageA(dlg, 40, TCM_INSERTITEMA, 1, reinterpret_cast<LPARAM>(&tab));
      // Number 3 is what the test's FireTimer call names; the handler below logs it.
      SetTimer(dlg, 3, 100, nullptr);
      return TRUE;
    }
    case WM_COMMAND: {
      const int id = LOWORD(wParam), code = HIWORD(wParam);
      std::snprintf(line, sizeof line, "command %d %d", id, code);
      g_dlog->lines.push_back(line);
      // Runs after the general line above, which is why choosing an entry gives two lines,
      // "command 20 1" and then "data 222".
      if (id == 20 && code == CBN_SELCHANGE) {
        LRESULT sel = SendDlgItemMessageA(dlg, 20, CB_GETCURSEL, 0, 0);
        std::snprintf(line, sizeof line, "data %ld", static_cast<long>(SendDlgItemMessageA(dlg, 20, CB_GETITEMDATA, sel, 0)));
        g_dlog->lines.push_back(line);
      }
      // The two ways out give different results, 5 for OK and closeResult for Cancel, so the
      // caller can tell which command ended the dialog.
      if (id == IDOK || id == IDCANCEL) EndDialog(dlg, id == IDOK ? 5 : g_dlog->closeResult);
      return TRUE;
    }
    case WM_HSCROLL:
      // Only the tracking code is logged, so other scroll codes sent for the same move add no
      // lines. lParam holds the trackbar's handle, through which its position is asked.
      if (LOWORD(wParam) == TB_THUMBTRACK) {
        std::snprintf(line, sizeof line, "hscroll %ld", static_cast<long>(SendMessageA(reinterpret_cast<HWND>(lParam), TBM_GETPOS, 0, 0)));
        g_dlog->lines.push_back(line);
      }
      return TRUE;
    case WM_NOTIFY: {
      const NMHDR* h = reinterpret_cast<const NMHDR*>(lParam);
      std::snprintf(line, sizeof line, "notify %lu %ld", static_cast<unsigned long>(h->idFrom),
                    static_cast<long>(SendMessageA(h->hwndFrom, TCM_GETCURSEL, 0, 0)));
      g_dlog->lines.push_back(line);
      return TRUE;
    }
    case WM_TIMER:
      std::snprintf(line, sizeof line, "timer %lu", static_cast<unsigned long>(wParam));
      g_dlog->lines.push_back(line);
      return TRUE;
    case WM_CLOSE:
      g_dlog->lines.push_back("close");
      // Because the procedure does not handle the close, the default turns it into command 2,
      // IDCANCEL, which ends the dialog through the WM_COMMAND branch.
      return FALSE;  // default: a Cancel command
    default: return FALSE;
  }
}

TEST_F(WinCoreTest, ModalDialogProcedureReceivesWhatThePlayerDoesById) {
  DialogLog log;
  g_dlog = &log;
  // The driver plays the player: it runs inside DialogBoxParamA while the dialog is up, and the
  // call returns once the driver's click on OK has ended the dialog.
  win::headless::SetDialogDriver([&](HWND dlg, int id) {
    EXPECT_EQ(id, 902);
    EXPECT_FALSE(IsWindowEnabled(hwnd));  // the owner is disabled while the dialog is up
    EXPECT_TRUE(win::headless::Click(dlg, 10));
    EXPECT_EQ(IsDlgButtonChecked(dlg, 10), BST_CHECKED);
    win::headless::Click(dlg, 11);  // hidden: the player cannot reach it
    EXPECT_EQ(IsDlgButtonChecked(dlg, 11), BST_UNCHECKED);
    win::headless::Click(dlg, 80);  // disabled
    win::headless::SelectItem(dlg, 20, 1);
    win::headless::SetTrackbar(dlg, 30, 25);  // clamped to the range 0..10
    win::headless::SelectTab(dlg, 40, 1);
    win::headless::TypeText(dlg, 60, "pw");
    win::headless::FireTimer(dlg, 3);
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    char pw[8];
    GetDlgItemTextA(dlg, 60, pw, sizeof pw);
    EXPECT_STREQ(pw, "pw");
    win::headless::Click(dlg, IDOK);
  });
  INT_PTR r = DialogBoxParamA(nullptr, MAKEINTRESOURCEA(902), hwnd, &CALLBACK_TestDlg, 77);
  EXPECT_EQ(r, 5);
  EXPECT_TRUE(IsWindowEnabled(hwnd));
  // Clicks on the hidden control 11 and the disabled control 80 have no line here. The trackbar
  // was set to 25 but reports 10, and typing "pw" gives one pair of edit notices for the whole
  // text, update (1024) before change (768).
  const std::vector<std::string> want = {"init 77",       "command 10 0",  "command 20 1", "data 222",
                                         "hscroll 10",    "notify 40 1",   "command 60 1024",
                                         "command 60 768", "timer 3",      "command 1 0"};
  EXPECT_EQ(log.lines, want);
  ASSERT_EQ(win::headless::DialogsShown().size(), 1u);
}

TEST_F(WinCoreTest, ClosingADialogIsACancelAndALeftOpenDialogCannotHang) {
  DialogLog log;
  g_dlog = &log;
  log.closeResult = 9;
  win::headless::SetDialogDriver([](HWND dlg, int) { SendMessageA(dlg, WM_CLOSE, 0, 0); });
  EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(902), hwnd, &CALLBACK_TestDlg, 0), 9);
  EXPECT_EQ(log.lines.back(), "command 2 0");
  // A driver that does nothing: the dialog is closed for it.
  log.lines.clear();
  win::headless::SetDialogDriver([](HWND, int) {});
  EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(902), hwnd, &CALLBACK_TestDlg, 0), 9);
  EXPECT_EQ(log.lines[1], "close");
  // -1 means that no dialog was made for the unknown template, which differs from every result the
  // procedure can give here.
  EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(4444), hwnd, &CALLBACK_TestDlg, 0), -1);
}

TEST_F(WinCoreTest, ListViewKeepsColumnsAndRowsOfCellTexts) {
  HWND dlg = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(903), hwnd, nullptr, 0);
  ASSERT_NE(dlg, nullptr);
  // Returns the index the column really got, which can be lower than the one asked for: position 5
  // in a list with one column gives 1.
  auto column = [&](int at, const char* title, int width) {
    LVCOLUMNA c{LVCF_TEXT | LVCF_WIDTH, 0, width, const_cast<char*>(title), 0, at};
    return SendDlgItemMessageA(dlg, 90, LVM_INSERTCOLUMNA, static_cast<WPARAM>(at),
                               reinterpret_cast<LPARAM>(&c));
  };
  auto insert = [&](int at, const char* text) {
    LVITEMA item{};
    item.mask = LVIF_TEXT;
    item.iItem = at;
    item.pszText = const_cast<char*>(text);
    return SendDlgItemMessageA(dlg, 90, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
  };
  auto set = [&](int row, int col, const char* text) {
    LVITEMA item{};
    item.iSubItem = col;
    item.pszText = const_cast<char*>(text);
    return SendDlgItemMessageA(dlg, 90, LVM_SETITEMTEXTA, static_cast<WPARAM>(row),
                               reinterpret_cast<LPARAM>(&item));
  };
  // The buffer starts as "?" so that an empty answer is known to have been written by the control.
  // That is how the row that does not exist is seen to give an empty text.
  auto get = [&](int row, int col, int size = 16) {
    char text[16] = "?";
    LVITEMA item{};
    item.iSubItem = col;
    item.pszText = text;
    item.cchTextMax = size;
    SendDlgItemMessageA(dlg, 90, LVM_GETITEMTEXTA, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    return std::string(text);
  };
  EXPECT_EQ(column(0, "A", 10), 0);
  EXPECT_EQ(column(5, "C", 30), 1) << "past the end appends";
  EXPECT_EQ(insert(0, "r0"), 0);
  // Row -1 goes to the end, and so gets index 1 behind "r0".
  EXPECT_EQ(insert(-1, "r1"), 1);
  // Inserted before the others, so "r0" moves to row 1 and "r1" to row 2. The cell checks that
  // follow use row 1.
  EXPECT_EQ(insert(0, "first"), 0);
  EXPECT_TRUE(set(1, 1, "c"));
  EXPECT_FALSE(set(1, 2, "x")) << "no third column";
  EXPECT_FALSE(set(7, 0, "x")) << "no such row";
  // Column "C" moves from 1 to 2 and takes its cell "c" and its width 30 with it; the new column 1
  // starts with empty cells.
  EXPECT_EQ(column(1, "B", 20), 1) << "a column in the middle moves the cells after it";
  EXPECT_EQ(get(1, 2), "c");
  EXPECT_EQ(get(1, 1), "");
  EXPECT_EQ(get(0, 0), "first");
  EXPECT_EQ(get(9, 0), "");
  EXPECT_EQ(get(1, 0, 2), "r") << "cut to the caller's buffer";
  EXPECT_EQ(SendDlgItemMessageA(dlg, 90, LVM_GETCOLUMNWIDTH, 2, 0), 30);
  EXPECT_EQ(SendDlgItemMessageA(dlg, 90, LVM_GETITEMCOUNT, 0, 0), 3);
  // A null description is refused with -1 for a column and for a row.
  EXPECT_EQ(SendDlgItemMessageA(dlg, 90, LVM_INSERTCOLUMNA, 0, 0), -1);
  EXPECT_EQ(SendDlgItemMessageA(dlg, 90, LVM_INSERTITEMA, 0, 0), -1);
  EXPECT_TRUE(SendDlgItemMessageA(dlg, 90, LVM_DELETEALLITEMS, 0, 0));
  EXPECT_EQ(SendDlgItemMessageA(dlg, 90, LVM_GETITEMCOUNT, 0, 0), 0);
  DestroyWindow(dlg);
}

TEST_F(WinCoreTest, ModelessDialogControlsAnswerTheirMessages) {
  DialogLog log;
  g_dlog = &log;
  HWND dlg = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(902), hwnd, &CALLBACK_TestDlg, 1);
  ASSERT_NE(dlg, nullptr);
  EXPECT_EQ(SendDlgItemMessageA(dlg, 20, CB_GETCOUNT, 0, 0), 2);
  EXPECT_EQ(SendDlgItemMessageA(dlg, 20, CB_SETCURSEL, 5, 0), CB_ERR);
  // The failed selection leaves nothing selected, and not the last valid entry.
  EXPECT_EQ(SendDlgItemMessageA(dlg, 20, CB_GETCURSEL, 0, 0), -1);
  EXPECT_EQ(SendDlgItemMessageA(dlg, 20, CB_GETITEMDATA, 9, 0), CB_ERR);
  // The range is widened first so that 500 lies inside it; a position beyond the range would not
  // be kept as given.
  SendDlgItemMessageA(dlg, 70, PBM_SETRANGE, 0, MAKELPARAM(0, 1000));
  SendDlgItemMessageA(dlg, 70, PBM_SETPOS, 500, 0);
  EXPECT_EQ(SendDlgItemMessageA(dlg, 70, PBM_GETPOS, 0, 0), 500);
  SetDlgItemInt(dlg, 60, 123, FALSE);
  BOOL ok = FALSE;
  EXPECT_EQ(GetDlgItemInt(dlg, 60, &ok, FALSE), 123u);
  EXPECT_TRUE(ok);
  SetDlgItemTextA(dlg, 60, "12x");
  // A failed reading gives 0, which is also a valid number, so only the flag tells the two apart.
  EXPECT_EQ(GetDlgItemInt(dlg, 60, &ok, FALSE), 0u);
  EXPECT_FALSE(ok);
  // The whole text is read, however long: what follows a long run of blanks still counts.
  struct IntCase {
    std::string text;
    UINT value;
    bool translated;
  } intCases[] = {
      {" 42 ", 42u, true},
      {"1" + std::string(100, ' ') + "x", 0u, false},
      {std::string(100, '0') + "7", 7u, true},
  };
  for (const IntCase& c : intCases) {
    SCOPED_TRACE(c.text);
    SetDlgItemTextA(dlg, 60, c.text.c_str());
    EXPECT_EQ(GetDlgItemInt(dlg, 60, &ok, FALSE), c.value);
    EXPECT_EQ(ok != FALSE, c.translated);
  }
  // The range 0 to -1 selects the whole text, and WM_CLEAR deletes the selection.
  SendDlgItemMessageA(dlg, 60, EM_SETSEL, 0, -1);
  SendDlgItemMessageA(dlg, 60, WM_CLEAR, 0, 0);
  EXPECT_EQ(GetWindowTextLengthA(GetDlgItem(dlg, 60)), 0);
  EXPECT_EQ(GetDlgItem(dlg, 12345), nullptr);
  EXPECT_EQ(GetDlgCtrlID(GetDlgItem(dlg, 50)), 50);
  DestroyWindow(hwnd);  // owned dialogs go with their owner
  EXPECT_FALSE(IsWindow(dlg));
}

TEST_F(WinCoreTest, MessageBoxesAnswerFromTheScriptOrWithTheirDefaultButton) {
  struct Case {
    UINT type;
    int scripted;  // 0: none
    int want;
  };
  // The answer queued for the fourth box differs from its default button, No, and must win. The
  // others have no queued answer and give their default: the first button, or the second with
  // MB_DEFBUTTON2.
  const Case cases[] = {
      {MB_OK, 0, IDOK},
      {MB_YESNO, 0, IDYES},
      {MB_YESNO | MB_DEFBUTTON2, 0, IDNO},
      {MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, IDYES, IDYES},
      {MB_OKCANCEL | MB_DEFBUTTON2, 0, IDCANCEL},
  };
  for (const Case& c : cases) {
    // Queued only when there is one; a queued 0 would be taken as an answer by this box or a later
    // one.
    if (c.scripted) win::headless::QueueMessageBoxAnswer(c.scripted);
    EXPECT_EQ(MessageBoxA(hwnd, "text", "caption", c.type), c.want) << c.type;
  }
  ASSERT_EQ(win::headless::MessageBoxes().size(), 5u);
  EXPECT_EQ(win::headless::MessageBoxes()[3].type, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
  EXPECT_EQ(win::headless::MessageBoxes()[0].owner, hwnd);
}

TEST_F(WinCoreTest, TrayIconsReportClicksAndARefusingHostFailsTheAdd) {
  NOTIFYICONDATAA nid{};
  nid.cbSize = 488;
  nid.hWnd = hwnd;
  nid.uID = 1;
  nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  nid.uCallbackMessage = WM_USER + 11;
  const std::string tip = text::Utf8ToCp932("ゲーム");
  // Three characters of two bytes each and the terminating zero, 7 bytes. The host must get the
  // text as UTF-8, which the check of tipUtf8 confirms.
  std::memcpy(nid.szTip, tip.c_str(), tip.size() + 1);
  ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &nid));
  ASSERT_EQ(win::headless::TrayIcons().size(), 1u);
  EXPECT_EQ(win::headless::TrayIcons()[0].tipUtf8, "ゲーム");
  g_seen.clear();
  EXPECT_TRUE(win::headless::ClickTrayIcon(hwnd, 1, WM_LBUTTONUP));
  Drain();
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].msg, WM_USER + 11u);
  EXPECT_EQ(g_seen[0].wParam, 1u);
  EXPECT_EQ(g_seen[0].lParam, WM_LBUTTONUP);
  EXPECT_TRUE(Shell_NotifyIconA(NIM_DELETE, &nid));
  // The icon is gone after the first delete, so a second one has nothing to remove and fails.
  EXPECT_FALSE(Shell_NotifyIconA(NIM_DELETE, &nid));
  win::headless::SetTrayAvailable(false);
  EXPECT_FALSE(Shell_NotifyIconA(NIM_ADD, &nid));
  EXPECT_TRUE(win::headless::TrayIcons().empty());
}

TEST(LetterboxTest, TheBackBufferKeepsItsShapeCentredInTheScreen) {
  struct Case {
    int bw, bh, tw, th;
    BoxRect want;
  };
  // The smaller of the two scales counts, and the rest is split evenly. For 1024 x 768 in 1920 x
  // 1080 the height decides: 1440 x 1080, with (1920 - 1440) / 2 = 240 at each side. A picture
  // without width has no shape to keep and gets the whole target, with no division by zero.
  for (const Case& c : {Case{1280, 720, 1920, 1080, {0, 0, 1920, 1080}}, Case{1280, 720, 1920, 1200, {0, 60, 1920, 1080}},
                        Case{1024, 768, 1920, 1080, {240, 0, 1440, 1080}}, Case{1280, 720, 1280, 720, {0, 0, 1280, 720}},
                        Case{1280, 720, 1024, 768, {0, 96, 1024, 576}}, Case{0, 720, 800, 600, {0, 0, 800, 600}}}) {
    const BoxRect r = LetterboxRect(c.bw, c.bh, c.tw, c.th);
    EXPECT_EQ(r.x, c.want.x) << c.bw << "x" << c.bh << " in " << c.tw << "x" << c.th;
    EXPECT_EQ(r.y, c.want.y) << c.bw << "x" << c.bh << " in " << c.tw << "x" << c.th;
    EXPECT_EQ(r.w, c.want.w) << c.bw << "x" << c.bh << " in " << c.tw << "x" << c.th;
    EXPECT_EQ(r.h, c.want.h) << c.bw << "x" << c.bh << " in " << c.tw << "x" << c.th;
  }
}

TEST(LetterboxTest, WindowPointsMapIntoTheBackBuffer) {
  struct Case {
    POINT in;
    int bw, bh, tw, th;
    POINT want;
  };
  // A point on the black bars goes to the nearest edge of the picture. (100, 500) lies left of the
  // bar's end at 240, so x becomes 0, while y is 500 * 768 / 1080 = 355, rounded down.
  for (const Case& c : {Case{{960, 540}, 1280, 720, 1920, 1080, {640, 360}}, Case{{240, 0}, 1024, 768, 1920, 1080, {0, 0}},
                        Case{{100, 500}, 1024, 768, 1920, 1080, {0, 355}}, Case{{1919, 1079}, 1024, 768, 1920, 1080, {1023, 767}},
                        Case{{10, 20}, 1280, 720, 1280, 720, {10, 20}}}) {
    const POINT p = WindowToBackBuffer(c.in, c.bw, c.bh, c.tw, c.th);
    EXPECT_EQ(p.x, c.want.x) << c.in.x << "," << c.in.y;
    EXPECT_EQ(p.y, c.want.y) << c.in.x << "," << c.in.y;
  }
}

TEST_F(WinCoreTest, PointerPositionsArriveInThePicturesPixels) {
  // A full-screen window of 1920 x 1080 showing a 1280 x 720 picture, and the windowed one
  // showing its picture at its own size.
  HWND full = CreateWindowExA(0, "test_window", "Full", WS_POPUP, 0, 0, 1920, 1080, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(full, nullptr);
  SetWindowPictureSize(full, 1280, 720);
  SetWindowPictureSize(hwnd, 300, 200);
  struct Case {
    HWND* window;
    POINT client;
    POINT want;
  };
  // The full screen shows the picture at 1.5 times its size, so (300, 90) becomes (200, 60). The
  // window that shows its picture unscaled leaves points as they are, even (-5, 250), which lies
  // outside it.
  const Case cases[] = {
      {&full, {960, 540}, {640, 360}}, {&full, {0, 0}, {0, 0}},        {&full, {1919, 1079}, {1279, 719}},
      {&full, {300, 90}, {200, 60}},   {&hwnd, {150, 100}, {150, 100}}, {&hwnd, {-5, 250}, {-5, 250}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.client.x) + "," + std::to_string(c.client.y));
    // Mouse messages as the backend delivers them.
    g_seen.clear();
    win::headless::SendMouse(*c.window, WM_LBUTTONDOWN, MK_LBUTTON, c.client.x, c.client.y);
    Drain();
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].msg, static_cast<UINT>(WM_LBUTTONDOWN));
    // The coordinates are packed as 16-bit halves, so -5 arrives as 65531. Without the signed cast
    // the point left of the window would look far to the right.
    EXPECT_EQ(static_cast<int16_t>(LOWORD(g_seen[0].lParam)), c.want.x);
    EXPECT_EQ(static_cast<int16_t>(HIWORD(g_seen[0].lParam)), c.want.y);
    // The pointer asked for.
    POINT screen = c.client;
    // The headless cursor is placed in screen coordinates, and one of the two windows does not
    // stand at the screen's origin.
    ClientToScreen(*c.window, &screen);
    win::headless::SetCursorPos(screen.x, screen.y);
    POINT pt{};
    ASSERT_TRUE(GetClientCursorPos(*c.window, &pt));
    EXPECT_EQ(pt.x, c.want.x);
    EXPECT_EQ(pt.y, c.want.y);
    // And back: the pointer put on a picture pixel is read as that pixel.
    ASSERT_TRUE(SetClientCursorPos(*c.window, c.want));
    ASSERT_TRUE(GetClientCursorPos(*c.window, &pt));
    EXPECT_EQ(pt.x, c.want.x);
    EXPECT_EQ(pt.y, c.want.y);
  }
  POINT outside = PictureToClient(full, POINT{5000, -3});
  EXPECT_EQ(outside.x, 1919) << "a point past the picture goes to its edge";
  EXPECT_EQ(outside.y, 0);
  // Without a picture, client pixels.
  SetWindowPictureSize(full, 0, 0);
  EXPECT_EQ(ClientToPicture(full, POINT{960, 540}).x, 960);
}

TEST_F(WinCoreTest, OnEveryScreenSizeThePointerPutOnAPicturePixelReadsBackAsThatPixel) {
  // The 1280 x 720 picture shown full screen on screens of every common size. Where the
  // picture is shown larger, a pixel put and read back is the same pixel; where it is shown
  // smaller, several picture pixels share a screen pixel, so the read-back point lies within
  // one pixel and reads back as itself (the glide compares with it).
  struct Screen {
    int w, h;
  };
  const Screen screens[] = {{1366, 768},  {1600, 900},  {1440, 900}, {1680, 1050}, {1600, 1200},
                            {1280, 1024}, {1024, 768},  {800, 600},  {1920, 1080}, {2560, 1080},
                            {1280, 720},  {3840, 2160}, {1360, 768}, {1280, 800}};
  constexpr int kPw = 1280, kPh = 720;
  for (const Screen& sc : screens) {
    SCOPED_TRACE(std::to_string(sc.w) + "x" + std::to_string(sc.h));
    HWND full = CreateWindowExA(0, "test_window", "Full", WS_POPUP, 0, 0, sc.w, sc.h, nullptr, nullptr,
                                nullptr, nullptr);
    ASSERT_NE(full, nullptr);
    SetWindowPictureSize(full, kPw, kPh);
    const BoxRect box = LetterboxRect(kPw, kPh, sc.w, sc.h);
    // The width alone decides, because the box keeps the picture's shape. On 1280 x 1024 the box
    // is exactly 1280 x 720 and counts as larger: each pixel must read back exactly.
    const bool larger = box.w >= kPw;
    const RECT area = GetClientPictureRect(full);
    EXPECT_EQ(area.right, kPw);
    EXPECT_EQ(area.bottom, kPh);
    // Failures are counted and the first wrong point is described, so a broken conversion gives
    // one readable message per screen and not thousands.
    int wrong = 0;
    std::string first;
    auto check = [&](POINT put) {
      POINT read{}, again{};
      if (!SetClientCursorPos(full, put) || !GetClientCursorPos(full, &read)) {
        ++wrong;
        return;
      }
      // Puts the point just read and reads once more. A program that compares the pointer with
      // where it put it needs this second reading to be stable, or it would see movement where
      // there is none.
      SetClientCursorPos(full, read);
      GetClientCursorPos(full, &again);
      const bool inside =
          read.x >= area.left && read.x < area.right && read.y >= area.top && read.y < area.bottom;
      const bool ok = larger ? read.x == put.x && read.y == put.y
                             : std::abs(read.x - put.x) <= 1 && std::abs(read.y - put.y) <= 1 &&
                                   again.x == read.x && again.y == read.y;
      if (!ok || !inside) {
        if (!wrong++)
          first = std::to_string(put.x) + "," + std::to_string(put.y) + " read " + std::to_string(read.x) +
                  "," + std::to_string(read.y) + " again " + std::to_string(again.x) + "," +
                  std::to_string(again.y);
      }
    };
    // The first loop follows one diagonal through each column, from (0, 0) to (1279, 719), the
    // second takes each row from the right edge. That covers every x and every y with 2000 points
    // in place of 921600.
    for (int x = 0; x < kPw; ++x) check(POINT{x, static_cast<LONG>(x * (kPh - 1) / (kPw - 1))});
    for (int y = 0; y < kPh; ++y) check(POINT{kPw - 1 - y, y});
    EXPECT_EQ(wrong, 0) << "first: " << first;
    // The screen's far corner is the picture's far corner, inside the picture though outside
    // a client area smaller than the picture.
    POINT corner{sc.w - 1, sc.h - 1};
    win::headless::SetCursorPos(corner.x, corner.y);
    ASSERT_TRUE(GetClientCursorPos(full, &corner));
    EXPECT_EQ(corner.x, kPw - 1);
    EXPECT_EQ(corner.y, kPh - 1);
    DestroyWindow(full);
  }
}

TEST_F(WinCoreTest, PopupMenusReturnOrPostTheChosenCommand) {
  HMENU bar = LoadMenuA(nullptr, MAKEINTRESOURCEA(900));
  HMENU popup = GetSubMenu(bar, 1);
  win::headless::QueuePopupMenuAnswer(201);
  EXPECT_EQ(TrackPopupMenu(popup, TPM_RIGHTBUTTON | TPM_RETURNCMD, 10, 10, 0, hwnd, nullptr), 201);
  // The queued answer was used up by the call before, so this menu is closed without a choice, and
  // 0 is no command.
  EXPECT_EQ(TrackPopupMenu(popup, TPM_RETURNCMD, 10, 10, 0, hwnd, nullptr), 0);  // dismissed
  win::headless::QueuePopupMenuAnswer(200);
  g_seen.clear();
  // Without TPM_RETURNCMD the result only says that the menu was shown; the choice arrives as a
  // posted WM_COMMAND and needs Drain to be seen.
  EXPECT_EQ(TrackPopupMenu(popup, 0, 10, 10, 0, hwnd, nullptr), TRUE);
  Drain();
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].msg, WM_COMMAND);
  EXPECT_EQ(LOWORD(g_seen[0].wParam), 200);
  EXPECT_EQ(win::headless::PopupMenusShown().size(), 3u);
  DestroyMenu(bar);
}

// What the modal observer heard: '+' for a loop that began, '-' for one that ended, and
// '1' for the test looking while the loop ran with one loop open.
std::string g_modalHeard;
// The depth of open loops: +1 when one begins, -1 when it ends, so it is back at 0 after each case
// whose calls are paired.
int g_modalOpen = 0;
void HearModal(bool entering) {
  g_modalHeard += entering ? '+' : '-';
  g_modalOpen += entering ? 1 : -1;
}
// Writes the depth as one digit, so the log shows not just that a loop was open but how many, and
// at which point.
void LookInside() { g_modalHeard += static_cast<char>('0' + g_modalOpen); }
INT_PTR CALLBACK_PlainDlg(HWND, UINT msg, WPARAM, LPARAM) { return msg == WM_INITDIALOG ? TRUE : FALSE; }

// Every modal loop of the layer is told to the observer, begun before the player sees it
// and ended after the answer; a box shown on another thread is not the windows' loop.
TEST_F(WinCoreTest, EveryModalLoopIsToldToTheModalObserver) {
  win::SetModalObserver(&HearModal);
  win::headless::OnMessageBox([](const win::headless::ShownMessageBox&) { LookInside(); });
  // Gives "+1+2--" together with the box's own hook: the dialog begins, is seen with one loop
  // open, the box begins over it and is seen with two, then the box ends and after it the dialog.
  win::headless::SetDialogDriver([](HWND dlg, int) {
    LookInside();
    // A box over the dialog nests.
    MessageBoxA(dlg, "inner", "box", MB_OK);
    EndDialog(dlg, 3);
  });
  HMENU bar = LoadMenuA(nullptr, MAKEINTRESOURCEA(900));
  struct Case {
    const char* what;
    std::function<void()> show;
    const char* heard;
  };
  // The menu has no hook to look from inside, hence "+-" without a digit. The box on the other
  // thread shows its digit, 0, but neither sign; the thread is joined before the log is compared.
  const Case cases[] = {
      {"a message box", [&] { EXPECT_EQ(MessageBoxA(hwnd, "t", "c", MB_OK), IDOK); }, "+1-"},
      {"a dialog box with a box over it",
       [&] { EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(902), hwnd, &CALLBACK_PlainDlg, 0), 3); },
       "+1+2--"},
      {"a pop-up menu", [&] { TrackPopupMenu(GetSubMenu(bar, 1), TPM_RETURNCMD, 1, 1, 0, hwnd, nullptr); },
       "+-"},
      {"a message box on another thread",
       [&] { std::thread([] { MessageBoxA(nullptr, "t", "c", MB_OK); }).join(); }, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_modalHeard.clear();
    g_modalOpen = 0;
    c.show();
    EXPECT_EQ(g_modalHeard, c.heard);
  }
  win::SetModalObserver(nullptr);
  g_modalHeard.clear();
  MessageBoxA(hwnd, "t", "c", MB_OK);
  EXPECT_EQ(g_modalHeard, "0") << "nobody is told once the observer is gone";
  DestroyMenu(bar);
}

TEST_F(WinCoreTest, ClipboardHoldsCp932TextAsUtf8) {
  const std::string cp932 = text::Utf8ToCp932("動作環境\r\nOS");
  ASSERT_TRUE(win::SetClipboardText(cp932));
  // Other programs see UTF-8, while the game gets back the same CP932 bytes it gave, line break
  // included.
  EXPECT_EQ(win::headless::ClipboardUtf8(), "動作環境\r\nOS");
  std::string back;
  ASSERT_TRUE(win::GetClipboardText(&back));
  EXPECT_EQ(back, cp932);
}

TEST_F(WinCoreTest, AddressesArePercentEncodedUtf8AndOnlyWebAndMailAreOpened) {
  const std::string subject = text::Utf8ToCp932("サポート依頼");
  const std::string body = text::Utf8ToCp932("%0D%0Aキー & 100%");
  const std::string uri = win::BuildMailtoUri("support@example.com", subject, body);
  // An escape already in the body, %0D%0A, stays as it is, while a percent sign that starts no
  // escape becomes %25, as in "100%". This lets callers write line breaks into a mail as escapes.
  EXPECT_EQ(uri,
            "mailto:support@example.com?subject=%E3%82%B5%E3%83%9D%E3%83%BC%E3%83%88%E4%BE%9D%E9%A0%BC"
            "&body=%0D%0A%E3%82%AD%E3%83%BC%20%26%20100%25");
  EXPECT_EQ(win::PercentEncodeUtf8("a b/c?d=e"), "a%20b%2Fc%3Fd%3De");
  // With false, the percent sign of a ready-made escape is encoded too, so "%41" stays that text
  // when it is decoded and does not turn into "A".
  EXPECT_EQ(win::PercentEncodeUtf8("%41", false), "%2541");

  EXPECT_TRUE(win::OpenUri(uri));
  // ShellExecuteA reports success with a value above 32; smaller values are errors.
  EXPECT_GT(ShellExecuteA(hwnd, nullptr, "https://example.com/p?q=1", nullptr, nullptr, SW_SHOWNORMAL), 32);
  EXPECT_FALSE(win::OpenUri("file:///etc/passwd"));
  EXPECT_FALSE(win::OpenUri("https://example.com/\nx"));
  // The two refused addresses are not in the list, so they were stopped before they reached the
  // desktop.
  ASSERT_EQ(win::headless::OpenedUris().size(), 2u);
  EXPECT_EQ(win::headless::OpenedUris()[1], "https://example.com/p?q=1");
}

TEST_F(WinCoreTest, AWebViewLoadsOnlyWebAndFileAddressesGivenAsItsText) {
  HWND dlg = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(904), hwnd, nullptr, 0);
  ASSERT_NE(dlg, nullptr);
  EXPECT_EQ(win::headless::WebViewAddress(dlg, 91), "") << "nothing before an address is set";
  const struct {
    std::string text;  // CP932, as the program sets it
    std::string loaded;
  } cases[] = {
      {"https://example.com/news/?product=a&b=c", "https://example.com/news/?product=a&b=c"},
      {"HTTP://example.com/", "HTTP://example.com/"},
      {"file:///opt/game/doc/index.html?q=1", "file:///opt/game/doc/index.html?q=1"},
      {text::Utf8ToCp932("http://example.com/お知らせ"), "http://example.com/お知らせ"},
      {"javascript:alert(1)", ""},
      {"/opt/game/doc/index.html", ""},
      {"https://example.com/\nx", ""},
      {"https://example.com/\x7f", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    // Setting the text succeeds even for an address that is refused; only the address the view
    // holds tells the difference.
    EXPECT_TRUE(SetDlgItemTextA(dlg, 91, c.text.c_str()));
    EXPECT_EQ(win::headless::WebViewAddress(dlg, 91), c.loaded) << c.text;
  }
  EXPECT_EQ(win::headless::WebViewAddress(dlg, 92), "") << "no such control";
  DestroyWindow(dlg);
}

// A variable set for the game's own libraries stays out of the programs it starts; one the
// player set is the player's, for the game and for them.
TEST_F(WinCoreTest, ProgramsGetThePlayersEnvironmentWithoutTheGamesOwnVariables) {
  vgtest::TempDir dir;
  ASSERT_EQ(setenv("VG_TEST_PLAYERS_VARIABLE", "player", 1), 0);
  // The player's value was there first and is not overwritten, so this call changes nothing for
  // the variable.
  win::SetProcessOnlyEnvironment("VG_TEST_PLAYERS_VARIABLE", "game");
  win::SetProcessOnlyEnvironment("VG_TEST_GAMES_VARIABLE", "game");
  EXPECT_STREQ(std::getenv("VG_TEST_PLAYERS_VARIABLE"), "player");
  EXPECT_STREQ(std::getenv("VG_TEST_GAMES_VARIABLE"), "game");
  const std::string out = dir / "env";
  // The shell's ${NAME-unset} gives "unset" only for a variable that does not exist, not for an
  // empty one. The argument after the command text becomes $0, so the output path needs no quoting
  // inside it.
  const long pid = win::StartProgram(
      "/bin/sh", {"-c", "echo \"${VG_TEST_PLAYERS_VARIABLE-unset} ${VG_TEST_GAMES_VARIABLE-unset}\" > \"$0\"", out});
  ASSERT_GT(pid, 0);
  // The file is complete only when the program has ended, so it must not be read before this
  // returns.
  EXPECT_TRUE(win::WaitProgram(pid, vgtest::kWaitSeconds * 1000));
  EXPECT_EQ(vgtest::ReadFile(out), "player unset\n");
  // Takes back the variables set for the game alone. The player's variable was set by the test
  // itself and has to be removed by it.
  win::ResetProcessOnlyEnvironmentForTest();
  EXPECT_EQ(std::getenv("VG_TEST_GAMES_VARIABLE"), nullptr);
  unsetenv("VG_TEST_PLAYERS_VARIABLE");
}

// Without a session bus the game's libraries are pointed at an address none can reach, for the
// game alone; a bus the player has, by its address or its socket, is used as it is.
TEST_F(WinCoreTest, WithoutASessionBusTheGamesLibrariesStartNone) {
  vgtest::TempDir dir;
  const std::string withBus = dir / "with-bus", withoutBus = dir / "without-bus";
  ASSERT_TRUE(vgtest::WriteFile(withoutBus + "/other", ""));
  ASSERT_TRUE(vgtest::WriteFile(withBus + "/other", ""));
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = withBus + "/bus";
  // sun_path is a small fixed array, so the length is checked before the copy, with room for the
  // terminating zero.
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  // Binding creates the socket's file in the folder, and its presence is what the third case
  // depends on; nothing connects to it.
  ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  struct Case {
    const char* name;
    const char* address;   // DBUS_SESSION_BUS_ADDRESS, or null
    std::string runtime;   // XDG_RUNTIME_DIR, or empty
    const char* seen;      // the address the game's libraries see, or null
    const char* programs;  // what the programs it starts see
  };
  // Only the first two cases have neither an address nor a socket, and only there is the address
  // replaced. In each case the programs started see the player's setting, "unset" included.
  const Case cases[] = {
      {"no address, no runtime folder", nullptr, "", "disabled:", "unset"},
      {"no address, no bus in the runtime folder", nullptr, withoutBus, "disabled:", "unset"},
      {"no address, the runtime folder's bus", nullptr, withBus, nullptr, "unset"},
      {"the player's address", "unix:path=/nonexistent/bus", "", "unix:path=/nonexistent/bus",
       "unix:path=/nonexistent/bus"},
  };
  const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // Copied at once, because a later setenv or unsetenv may invalidate the pointer from getenv.
  // After that the pointer is used only to remember whether the variable existed.
  const std::string savedAddress = saved ? saved : "";
  const char* savedRuntime = std::getenv("XDG_RUNTIME_DIR");
  const std::string savedRuntimeDir = savedRuntime ? savedRuntime : "";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.address) setenv("DBUS_SESSION_BUS_ADDRESS", c.address, 1);
    else unsetenv("DBUS_SESSION_BUS_ADDRESS");
    if (c.runtime.empty()) unsetenv("XDG_RUNTIME_DIR");
    else setenv("XDG_RUNTIME_DIR", c.runtime.c_str(), 1);
    win::KeepOffAnAbsentSessionBus();
    const char* seen = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    EXPECT_STREQ(seen, c.seen);
    const std::string out = dir / "env";
    const long pid =
        win::StartProgram("/bin/sh", {"-c", "echo \"${DBUS_SESSION_BUS_ADDRESS-unset}\" > \"$0\"", out});
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(win::WaitProgram(pid, vgtest::kWaitSeconds * 1000));
    EXPECT_EQ(vgtest::ReadFile(out), std::string(c.programs) + "\n");
    // Undone after each case, since an address left from one case would look like the player's own
    // in the next.
    win::ResetProcessOnlyEnvironmentForTest();
  }
  close(listener);
  setenv("DBUS_SESSION_BUS_ADDRESS", savedAddress.c_str(), 1);
  // The value is set first and removed again if it was missing before, because an empty variable
  // and a missing one are different to programs that read it.
  if (!saved) unsetenv("DBUS_SESSION_BUS_ADDRESS");
  setenv("XDG_RUNTIME_DIR", savedRuntimeDir.c_str(), 1);
  if (!savedRuntime) unsetenv("XDG_RUNTIME_DIR");
}

TEST_F(WinCoreTest, ProgramsGetTheirArgumentsLiterallyWithoutAShell) {
  vgtest::TempDir dir;
  // One file name with a blank, a semicolon, a command substitution and "&&". A shell would split
  // or run parts of it; passed as one argument, it gives exactly one file of that name.
  const std::string odd = dir / "a b;touch $(echo x)&&c";
  long pid = win::StartProgram("/usr/bin/touch", {odd});
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(win::WaitProgram(pid, vgtest::kWaitSeconds * 1000));
  EXPECT_TRUE(vgtest::Exists(odd));
  EXPECT_FALSE(vgtest::Exists(dir / "x"));
  // A program that cannot be started is reported at once as -1, so callers need not wait to learn
  // of it.
  EXPECT_EQ(win::StartProgram("/nonexistent/program", {}), -1);
  // The parameter string splits on blanks, quotes group.
  const std::string quoted = dir / "q r";
  std::string params = "\"" + quoted + "\"";
  EXPECT_GT(ShellExecuteA(nullptr, nullptr, "/usr/bin/touch", params.c_str(), nullptr, SW_SHOWNORMAL), 32);
  // ShellExecuteA gives no process to wait for, so the test watches for the file that the program
  // makes.
  EXPECT_TRUE(vgtest::WaitUntil([&] { return vgtest::Exists(quoted); }));
}

}  // namespace

namespace {

// Text that CP932 cannot spell keeps its exact form until a CP932 call changes the text.
TEST_F(WinCoreTest, UnicodeTextKeepsWhatCp932CannotSpellUntilReplaced) {
  const std::string emoji = "\xF0\x9F\x98\x80";
  const struct {
    const char* name;
    std::string utf8;
    std::string cp932;
  } cases[] = {
      {"spellable", "a\xE3\x81\x82", "a\x82\xA0"},
      {"emoji", "a" + emoji, text::Utf8ToCp932("a" + emoji)},
  };
  HWND dlg = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(902), hwnd, nullptr, 0);
  ASSERT_NE(dlg, nullptr);
  // Runs for a top-level window and for an edit control, since both must keep the exact text and
  // drop it by the same rule.
  for (HWND target : {hwnd, GetDlgItem(dlg, 60)}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      ASSERT_TRUE(win::SetWindowTextUtf8(target, c.utf8));
      char b[64];
      GetWindowTextA(target, b, sizeof b);
      EXPECT_EQ(std::string(b), c.cp932);
      EXPECT_EQ(win::GetWindowTextUtf8(target), c.utf8);
      // The new text is set through the CP932 call, so the kept Unicode form must go with it. If
      // it stayed, the next line would still read the old text.
      SetWindowTextA(target, "plain");
      EXPECT_EQ(win::GetWindowTextUtf8(target), "plain");
    }
  }
  // Typed into a control, as a desktop's input method gives it.
  ASSERT_TRUE(win::headless::TypeTextUtf8(dlg, 60, emoji));
  EXPECT_EQ(win::GetWindowTextUtf8(GetDlgItem(dlg, 60)), emoji);
  EXPECT_FALSE(win::SetWindowTextUtf8(nullptr, "x"));
}

// A dialog procedure that answers FALSE to WM_INITDIALOG has put the focus where it wants it.
INT_PTR FocusOnCancel(HWND dlg, UINT msg, WPARAM, LPARAM) {
  if (msg != WM_INITDIALOG) return FALSE;
  // Moves the focus away from the default button, so that a dialog which set its own focus
  // afterwards would be noticed.
  SetFocus(GetDlgItem(dlg, IDCANCEL));
  return FALSE;
}
INT_PTR FocusLeftToTheDialog(HWND, UINT msg, WPARAM, LPARAM) { return msg == WM_INITDIALOG; }

TEST_F(WinCoreTest, InitDialogAnsweredFalseKeepsTheProceduresFocus) {
  HWND own = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(902), hwnd, &FocusOnCancel, 0);
  EXPECT_EQ(GetFocus(), GetDlgItem(own, IDCANCEL));
  HWND left = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(902), hwnd, &FocusLeftToTheDialog, 0);
  // TRUE leaves the choice to the dialog, which takes control 1, the first control and default
  // button of the template. The first dialog is still open, so the focus has also moved over to
  // the new one.
  EXPECT_EQ(GetFocus(), GetDlgItem(left, IDOK));
}

}  // namespace
