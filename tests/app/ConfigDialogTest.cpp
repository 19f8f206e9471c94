// The settings dialog and its pages, driven headless through the window layer: dialog mode,
// the page table, explanation tips, the slider and number-box pairing, the typed word, the
// screenshot file, and every page's values in and out of the registry.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "app/ConfigDialog.h"
#include "app/ConfigPages.h"
#include "app/StartupSettings.h"
#include "framework/base/DiskPath.h"
#include "framework/base/Registry.h"
#include "framework/base/SysInfo.h"
#include "framework/d3d/D3DApplication.h"
#include "framework/sound/DSSound.h"
#include "framework/sound/DirectSound.h"
#include "framework/sound/Music.h"
#include "platform/audio/AudioTest.h"
#include "platform/gfx/D3D9.h"
#include "platform/gfx/GfxBackend.h"
#include "platform/sys/SysPaths.h"
#include "platform/text/Cp932.h"
#include "resources/GameResources.h"
#include "resources/UiText.h"
#include "support/TestSupport.h"
#include "tests/app/AppFixture.h"

namespace {

using namespace apptest;
namespace hl = win::headless;

// Drives the settings dialog as a player would and compares three places: the controls, the g_
// globals behind them and the registry. WithPage installs a driver, opens the dialog through the
// shell hook, hands the page to the test's callback and then clicks OK. A page saves when it goes,
// so checks inside the callback see controls and globals, and most registry checks stand after
// WithPage returns. Message-box answers are queued before the click that asks. The screenshot
// tests need no dialog: they save a small surface of a recording device and read the files back.
// SetUp and TearDown reset the start-up settings around each fixture test.
std::string U(const char* utf8) { return text::Utf8ToCp932(utf8); }

// The buffer starts zeroed, so a call that writes nothing gives an empty string. It holds 511
// bytes of text, and a longer text arrives cut.
std::string Text(HWND dialog, int id) {
  char b[512] = {};
  GetDlgItemTextA(dialog, id, b, sizeof b);
  return b;
}
int Pos(HWND dialog, int id) { return static_cast<int>(SendDlgItemMessageA(dialog, id, TBM_GETPOS, 0, 0)); }
uint32_t Main(const char* name) { return GetRegistryDword(g_RegSectionMain, name); }
// Asks for the size, because a stored 0 still has one: this tells a value that was written as 0
// from one that was not written.
bool HasMain(const char* name) { return GetRegistrySize(g_RegSectionMain, name, nullptr) != 0; }

// Runs every posted message (the mouse messages the backend posts).
void Pump() {
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
}

// A system-memory surface of a recording device, for screenshots.
class CapturedSurface {
 public:
  // Switches to the recording backend before the Direct3D object is made. Each further step runs
  // only if the one before gave an object, so a failure leaves Get() null, which the tests assert
  // on. The 8 by 8 back buffer has nothing to do with the size of the surface.
  CapturedSurface(UINT width, UINT height) {
    gfx::SetBackend(gfx::Backend::Recording);
    m_d3d = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS p{};
    p.BackBufferWidth = p.BackBufferHeight = 8;
    p.BackBufferFormat = D3DFMT_X8R8G8B8;
    p.Windowed = TRUE;
    if (m_d3d)
      m_d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &p, &m_dev);
    if (m_dev)
      m_dev->CreateOffscreenPlainSurface(width, height, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &m_surface,
                                         nullptr);
  }
  // Releases in the reverse order of creation, then puts the OpenGL backend back for the tests
  // that follow.
  ~CapturedSurface() {
    if (m_surface) m_surface->Release();
    if (m_dev) m_dev->Release();
    if (m_d3d) m_d3d->Release();
    gfx::SetBackend(gfx::Backend::OpenGL);
  }
  // A copy would hold the same three pointers and release them a second time.
  CapturedSurface(const CapturedSurface&) = delete;
  CapturedSurface& operator=(const CapturedSurface&) = delete;
  IDirect3DSurface9* Get() const { return m_surface; }

 private:
  IDirect3D9* m_d3d = nullptr;
  IDirect3DDevice9* m_dev = nullptr;
  IDirect3DSurface9* m_surface = nullptr;
};

class ConfigTest : public AppTest {
 protected:
  void SetUp() override {
    // Has to come first: it fills g_Shell with the recording hooks, which would otherwise replace
    // the two real functions set below.
    AppTest::SetUp();
    InstallGameResources();
    ResetStartupSettingsForTest();
    // The real units of this file (the recording hooks stand in for the rest).
    g_Shell.SetDialogMode = &ApplyDialogMode;
    g_Shell.OpenConfigDialog = &OpenConfigDialog;
  }
  void TearDown() override {
    hl::SetDialogDriver(nullptr);
    ResetStartupSettingsForTest();
    AppTest::TearDown();
  }
  // Opens the settings on a menu command's page, lets `work` use the page, then closes with
  // the close button. The page is the dialog's child with id 0.
  // Dialogs the page opens go to `inner`.
  void WithPage(int menuId, const std::function<void(HWND dialog, HWND page)>& work,
                const std::function<void(HWND dialog, int id)>& inner = {}) {
    // The driver is called for each dialog that opens, also one that a page opens itself, so the
    // id decides who handles it. A nested dialog without an `inner` callback gets no input from
    // here.
    hl::SetDialogDriver([&](HWND dlg, int id) {
      if (id != IDD_CONFIG) {
        if (inner) inner(dlg, id);
        return;
      }
      HWND page = GetDlgItem(dlg, 0);
      ASSERT_NE(page, nullptr);
      work(dlg, page);
      // The click goes to the dialog and not to the page, so it still works after `work` has
      // changed tabs and the page it was given is destroyed.
      hl::Click(dlg, IDOK);
    });
    g_Shell.OpenConfigDialog(menuId);
    // The driver refers to this call's parameters, so it must not stay installed after the return.
    hl::SetDialogDriver(nullptr);
  }
};

// ---- dialog mode ---------------------------------------------------------------------------------

TEST_F(ConfigTest, DialogModeNestsAndNeverGoesBelowZero) {
  struct Step {
    int enter;
    bool disguised;
    int depth, dialogMode, paused;
  };
  // The steps share one depth and have to run in this order. The sequence 1, 1, 0, 0 takes the
  // depth through 1, 2, 1, 0, and g_DialogMode stays 1 until the depth is 0 again.
  const Step steps[] = {
      {0, false, 0, 0, 0},                                            // an unpaired leave changes nothing
      {1, false, 1, 1, 1}, {1, false, 2, 1, 1}, {0, false, 1, 1, 1},  // still inside the outer dialog
      {0, false, 0, 0, 0}, {0, false, 0, 0, 0}, {1, true, 1, 1, 1},
      {0, true, 0, 0, 1},  // a disguise keeps the game paused
  };
  for (const Step& s : steps) {
    g_disguised = s.disguised;
    SetDialogMode(s.enter);
    EXPECT_EQ(DialogModeDepth(), s.depth);
    EXPECT_EQ(g_DialogMode, s.dialogMode);
    EXPECT_EQ(g_Paused, s.paused);
  }
  // Only the outermost pairs rebuilt the cursor: 1, 0, 1, 0.
  EXPECT_EQ(std::count(g_calls.begin(), g_calls.end(), "SetCursorType 4"), 4);
}

// ---- the frame ---------------------------------------------------------------------------------

TEST_F(ConfigTest, EachMenuCommandOpensItsPageAndOthersTheLastOne) {
  struct Case {
    int menuId, tab, page;
  };
  // 12345 belongs to no page and opens the last one used, so the rows depend on their order: it
  // gives tab 0 at the start but tab 2 after 40097.
  const Case cases[] = {{12345, 0, 137}, {40068, 1, 166}, {40097, 2, 165}, {12345, 2, 165},
                        {40090, 3, 145}, {40078, 4, 167}, {40077, 0, 137}};
  for (const Case& c : cases) {
    int shownTab = -1;
    std::string mode;
    WithPage(c.menuId, [&](HWND dlg, HWND) {
      shownTab = static_cast<int>(SendDlgItemMessageA(dlg, IDC_CONFIG_TAB, TCM_GETCURSEL, 0, 0));
      EXPECT_EQ(SendDlgItemMessageA(dlg, IDC_CONFIG_TAB, TCM_GETITEMCOUNT, 0, 0), 5);
      // Taken while the dialog is open, since both flags describe the running dialog and
      // g_DialogMode is back at 0 once WithPage returns.
      mode = std::to_string(g_DialogMode) + std::to_string(g_Paused);
    });
    EXPECT_EQ(shownTab, c.tab) << c.menuId;
    // The page is ready before the dialog around it.
    const auto& shown = hl::DialogsShown();
    ASSERT_GE(shown.size(), 2u);
    EXPECT_EQ(shown[shown.size() - 2], c.page) << c.menuId;
    EXPECT_EQ(shown.back(), IDD_CONFIG);
    EXPECT_EQ(mode, "11") << "the game is paused under the dialog";
    EXPECT_EQ(g_DialogMode, 0);
    EXPECT_EQ(DialogModeDepth(), 0);
  }
}

// Moving a slider writes nothing to the registry; leaving the tab does. The slider's 40 percent is
// stored as 4000, and the old page window is destroyed, so `page` must not be used after the
// change. The new page in turn is saved by the OK click.
TEST_F(ConfigTest, ChangingTabsSavesTheOldPageAndMakesTheNewOne) {
  WithPage(40077, [&](HWND dlg, HWND page) {
    hl::SetTrackbar(page, 1134, 40);
    EXPECT_FALSE(HasMain("MusicVolume"));
    hl::SelectTab(dlg, IDC_CONFIG_TAB, 3);
    EXPECT_EQ(Main("MusicVolume"), 4000u) << "the sound page saved as it went";
    EXPECT_FALSE(IsWindow(page));
    EXPECT_EQ(hl::DialogsShown().back(), 145);
    EXPECT_EQ(ConfigPageIndex(), 3);
  });
  EXPECT_TRUE(HasMain("CursorSpeed")) << "closing the dialog saved the other page";
}

// Compares screen rectangles: the page has to start below the top of the tab control and end above
// its bottom, while being a child of the dialog and not of the tab control.
TEST_F(ConfigTest, APageSitsOnTheDialogWhereTheTabControlShowsIt) {
  WithPage(40077, [&](HWND dlg, HWND page) {
    EXPECT_EQ(GetParent(page), dlg);
    RECT tab, pr;
    GetWindowRect(GetDlgItem(dlg, IDC_CONFIG_TAB), &tab);
    GetWindowRect(page, &pr);
    EXPECT_GT(pr.top, tab.top);
    EXPECT_LT(pr.bottom, tab.bottom);
  });
}

// ---- shared operations ----------------------------------------------------------------------------

TEST_F(ConfigTest, SliderAndNumberBoxFollowOneValue) {
  WithPage(40068, [&](HWND, HWND page) {
    int store = 10;
    // 999 is clamped to the maximum 359 before it reaches the store, the slider and the box. The
    // result says whether the stored value changed, so the same value a second time gives false.
    EXPECT_TRUE(SyncSliderEdit(page, 1006, 1377, &store, 999, 359, nullptr));
    EXPECT_EQ(store, 359);
    EXPECT_EQ(Pos(page, 1006), 359);
    EXPECT_EQ(Text(page, 1377), "359");
    EXPECT_FALSE(SyncSliderEdit(page, 1006, 1377, &store, 359, 359, nullptr)) << "no change";
    // The mapping applies to the store only. -5 is clamped to 0, the controls show 0, and the
    // store gets 0 + 1000 = 1000.
    EXPECT_TRUE(SyncSliderEdit(page, 1006, 1377, &store, -5, 359, [](int v) { return v + 1000; }));
    EXPECT_EQ(store, 1000) << "mapped from the clamped 0";
    EXPECT_EQ(Text(page, 1377), "0");
  });
}

// The word has to stand at the end of the typed characters: "xxCheckVar" ends in "checkvar" but
// has "check" in the middle, so the shorter word is not found. A match empties the buffer, so one
// typing counts once. A buffer shorter than the word must fail without reading before its start.
TEST_F(ConfigTest, TheTypedWordIsSeenOnceWhateverItsCase) {
  std::strcpy(g_TypedChars, "xxCheckVar");
  EXPECT_FALSE(CheckTypedWord("check"));
  EXPECT_TRUE(CheckTypedWord("checkvar"));
  EXPECT_STREQ(g_TypedChars, "") << "the buffer is cleared";
  EXPECT_FALSE(CheckTypedWord("checkvar"));
  std::strcpy(g_TypedChars, "var");
  EXPECT_FALSE(CheckTypedWord("checkvar")) << "fewer characters than the word";
  EXPECT_FALSE(CheckTypedWord(nullptr));
  EXPECT_STREQ(g_TypedChars, "") << "a null word empties the buffer";
}

// Makes the sound page as a window of its own, without the settings dialog around it, so that
// mouse messages can be sent to one of its controls. The windows are left to the shell reset in
// TearDown.
class TipTest : public ConfigTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    dlg = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(137), nullptr, &SoundPageProc, 0);
    ASSERT_NE(dlg, nullptr);
    control = GetDlgItem(dlg, 1345);
  }
  // Finds a tip by its window class alone, which is enough because these tests show one tip at a
  // time.
  HWND Tip() { return FindWindowA(TOOLTIPS_CLASSA, nullptr); }
  HWND dlg = nullptr;
  HWND control = nullptr;
};

TEST_F(TipTest, ATipComesWithThePointerAfterTheBalloonTimeAndGoesWhenItLeaves) {
  // Set before the pointer moves, since the tip takes its initial delay from this value as it is
  // made.
  g_BalloonTime = 1500;
  hl::SendMouse(control, WM_MOUSEMOVE, 0, 3, 3);
  Pump();
  HWND tip = Tip();
  ASSERT_NE(tip, nullptr);
  EXPECT_EQ(GetParent(tip), control) << "owned by its control";
  char text[256] = {};
  GetWindowTextA(tip, text, sizeof text);
  EXPECT_STREQ(text, g_TextTipVoicePower);
  EXPECT_EQ(SendMessageA(tip, TTM_GETDELAYTIME, TTDT_INITIAL, 0), 1500);
  EXPECT_EQ(SendMessageA(tip, TTM_GETDELAYTIME, TTDT_AUTOPOP, 0), 32767);
  EXPECT_EQ(SendMessageA(tip, TTM_GETMAXTIPWIDTH, 0, 0), 1280);
  EXPECT_EQ(SendMessageA(tip, TTM_GETTOOLCOUNT, 0, 0), 1);
  EXPECT_EQ(GetCapture(), control);
  hl::SendMouse(control, WM_MOUSEMOVE, 0, 4, 4);
  Pump();
  EXPECT_EQ(Tip(), tip) << "moving inside keeps the tip";
  // x = -2 lies left of the control. The control still hears of it because it holds the mouse
  // capture, and that is how it learns that the pointer has left.
  hl::SendMouse(control, WM_MOUSEMOVE, 0, -2, 4);
  Pump();
  EXPECT_EQ(Tip(), nullptr);
  EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(TipTest, WithoutBalloonsNoTipShowsButLeavingStillReleasesTheCapture) {
  g_BalloonEnable = 0;
  // The test takes the capture itself, so that there is something to release when the pointer
  // leaves, although no tip was made.
  SetCapture(control);
  hl::SendMouse(control, WM_MOUSEMOVE, 0, 3, 3);
  Pump();
  EXPECT_EQ(Tip(), nullptr);
  hl::SendMouse(control, WM_MOUSEMOVE, 0, 3, 500);
  Pump();
  EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(TipTest, AButtonPressOrADragShowsNoTipAndTheControlGoesWithItsTip) {
  hl::SendMouse(control, WM_MOUSEMOVE, MK_LBUTTON, 3, 3);
  Pump();
  EXPECT_EQ(Tip(), nullptr) << "not while the button is held";
  hl::SendMouse(control, WM_MOUSEMOVE, 0, 3, 3);
  Pump();
  ASSERT_NE(Tip(), nullptr);
  hl::SendMouse(control, WM_LBUTTONDOWN, MK_LBUTTON, 3, 3);
  Pump();
  EXPECT_EQ(GetCapture(), nullptr);
  // The window procedure is compared before and after the second request. If it were replaced
  // again, the control's messages would pass through the tip's procedure twice.
  const LONG_PTR subclassed = GetWindowLongPtrA(control, GWLP_WNDPROC);
  SetControlToolTip(control, "again");  // a second tip is refused
  EXPECT_EQ(GetWindowLongPtrA(control, GWLP_WNDPROC), subclassed);
  SetControlToolTip(nullptr, "none");  // no control: nothing
  DestroyWindow(dlg);
  EXPECT_EQ(Tip(), nullptr);
}

TEST_F(ConfigTest, ScreenshotsAreNumberedAfterTheHighestInTheirFolderWhichIsMadeWhenMissing) {
  CapturedSurface captured(3, 2);
  IDirect3DSurface9* s = captured.Get();
  ASSERT_NE(s, nullptr);
  D3DLOCKED_RECT lr;
  // Writes one known pixel, so that the test can tell the row order and the colour order in the
  // file.
  s->LockRect(&lr, nullptr, 0);
  static_cast<uint32_t*>(lr.pBits)[0] = 0xFF102030u;  // top-left
  s->UnlockRect();

  const std::string ss = DocFolder() + "/ss";
  EXPECT_EQ(SaveScreenshot(s), S_OK) << "the folder does not exist yet";
  std::ifstream first(ss + "/00001.bmp", std::ios::binary);
  const std::string bmp((std::istreambuf_iterator<char>(first)), std::istreambuf_iterator<char>());
  ASSERT_EQ(bmp.size(), 14u + 40u + 2u * 12u) << "two rows of three pixels padded to 12 bytes";
  EXPECT_EQ(bmp.substr(0, 2), "BM");
  // Byte 28 is the low byte of the bits per pixel: the file header takes 14 bytes and the field
  // lies 14 bytes into the info header. 24 means that the alpha byte is dropped.
  EXPECT_EQ(static_cast<uint8_t>(bmp[28]), 24);
  // Rows bottom-up: the top row is the second; blue, green, red.
  EXPECT_EQ(bmp.substr(14 + 40 + 12, 3), std::string("\x30\x20\x10", 3));

  // Forgets the numbering so far, so the next call has to go by the files in the folder.
  // "00041.BMP" counts in spite of its capitals and "notes.txt" does not, which makes 00042 next.
  ResetConfigDialogForTest();
  std::ofstream(ss + "/00041.BMP") << "x";
  std::ofstream(ss + "/notes.txt") << "x";
  EXPECT_EQ(SaveScreenshot(s), S_OK);
  EXPECT_TRUE(std::ifstream(ss + "/00042.bmp").good());
  EXPECT_EQ(SaveScreenshot(nullptr), D3DERR_INVALIDCALL);
}

// A screenshot folder that cannot be listed (a folder the player can write but not read, as a
// listing failing half-way would leave it): numbering starts over, but every existing screenshot
// is skipped, never written over; so is one another program made after the listing.
TEST_F(ConfigTest, AScreenshotIsNeverWrittenOverWhenTheFolderCannotBeListed) {
  CapturedSurface captured(2, 2);
  IDirect3DSurface9* s = captured.Get();
  ASSERT_NE(s, nullptr);
  const std::string ss = DocFolder() + "/ss";
  std::filesystem::create_directories(ss);
  for (const char* name : {"00001.bmp", "00002.BMP", "00003.bmp"})
    std::ofstream(ss + "/" + name) << "player's";
  {
    // 0300 leaves the owner write and search permission but no read permission: files can be
    // created and opened by name, while opening the folder for a listing fails with EACCES.
    vgtest::ModeHeld unlistable(ss, 0300);  // root would list it all the same
    ASSERT_TRUE(unlistable.ok());
    EXPECT_EQ(SaveScreenshot(s), S_OK);
    std::ofstream(ss + "/00005.bmp") << "player's";  // made by another program meanwhile
    EXPECT_EQ(SaveScreenshot(s), S_OK);
  }
  for (const char* name : {"00001.bmp", "00003.bmp", "00005.bmp"})
    EXPECT_EQ(vgtest::ReadFile(ss + "/" + name), "player's") << name;
  EXPECT_EQ(vgtest::ReadFile(ss + "/00002.BMP"), "player's");
  // Both new screenshots are there beside them.
  int fresh = 0;
  // The new files are told apart by their contents and not by their names: a bitmap starts with
  // "BM", the player's files with "pl".
  for (const auto& e : std::filesystem::directory_iterator(ss))
    fresh += vgtest::ReadFile(e.path().string()).substr(0, 2) == "BM";
  EXPECT_EQ(fresh, 2);
  // The line says why, as the listing found it.
  const size_t line = Debug().find("SaveScreenshot: cannot list");
  ASSERT_NE(line, std::string::npos);
  // The search starts at the found message, so an earlier line with the same error text cannot
  // satisfy it.
  EXPECT_NE(Debug().find(std::string("(") + std::strerror(EACCES) + ")", line), std::string::npos) << Debug();
}

// A system that will not make an unnamed file in the folder (a file system without it, a
// sandbox that refuses the flag, an older kernel) still gets its screenshot, under a temporary
// name first.
int g_tmpFileRefusal = 0;
int RefusingTmpFile(const char* path, int flags, mode_t mode) {
  // On Linux O_TMPFILE includes the O_DIRECTORY bit, so the whole mask is compared. Testing for
  // any common bit would also refuse a plain opening of a folder.
  if ((flags & O_TMPFILE) == O_TMPFILE) {
    errno = g_tmpFileRefusal;
    return -1;
  }
  return open(path, flags, mode);
}

// The cases share one folder, so each must succeed under the next number, 00001 to 00004. The open
// function is put back before the file is read, so only the screenshot itself meets the refusal.
// The last loop checks that the temporary names are gone once the four files are in place.
TEST_F(ConfigTest, AScreenshotIsWrittenWhereAnUnnamedFileIsRefused) {
  CapturedSurface captured(2, 2);
  IDirect3DSurface9* s = captured.Get();
  ASSERT_NE(s, nullptr);
  const std::string ss = DocFolder() + "/ss";
  struct Case {
    const char* what;
    int refusal;
  } cases[] = {
      {"not supported", EOPNOTSUPP},
      {"taken for a folder asked to be opened", EISDIR},
      {"an unknown flag", EINVAL},
      {"refused", EACCES},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_tmpFileRefusal = c.refusal;
    sys::SetOpenFunctionForTest(&RefusingTmpFile);
    EXPECT_EQ(SaveScreenshot(s), S_OK);
    sys::SetOpenFunctionForTest(nullptr);
    char name[16];
    std::snprintf(name, sizeof name, "/%05d.bmp", ++number);
    EXPECT_EQ(vgtest::ReadFile(ss + name).substr(0, 2), "BM");
  }
  for (const auto& e : std::filesystem::directory_iterator(ss))
    EXPECT_NE(e.path().filename().string().rfind(".screenshot", 0), 0u) << "no temporary file is left";
}

// A listing of the documents folder cut short before it reached the player's "SS" does not make
// a second "ss" beside it: the screenshot fails with a line and the next one goes into "SS".
static dirent* ReadDirFailingAtSS(DIR* d) {
  dirent* e = readdir(d);
  if (e && std::strcmp(e->d_name, "SS") == 0) {
    // readdir returns null both at the end and on an error, and only errno tells them apart.
    // Setting EIO makes this a listing that broke off and not one that ended.
    errno = EIO;
    return nullptr;
  }
  return e;
}

// The first save runs with the failing listing and has to give E_FAIL without creating "ss". The
// second runs with the normal one, finds "SS" in spite of its capitals and continues after the
// player's 00001 with 00002.
TEST_F(ConfigTest, AScreenshotMakesNoFolderBesideOneTheListingDidNotReach) {
  CapturedSurface captured(2, 2);
  IDirect3DSurface9* s = captured.Get();
  ASSERT_NE(s, nullptr);
  const std::string ss = DocFolder() + "/SS";
  std::filesystem::create_directories(ss);
  std::ofstream(ss + "/00001.bmp") << "player's";
  SetReadDirFunctionForTest(&ReadDirFailingAtSS);
  EXPECT_EQ(SaveScreenshot(s), E_FAIL);
  SetReadDirFunctionForTest(nullptr);
  EXPECT_FALSE(std::filesystem::exists(DocFolder() + "/ss")) << "no second folder beside the player's";
  EXPECT_NE(Debug().find("SaveScreenshot: cannot look up"), std::string::npos) << Debug();
  EXPECT_EQ(SaveScreenshot(s), S_OK);
  EXPECT_EQ(vgtest::ReadFile(ss + "/00001.bmp"), "player's");
  EXPECT_EQ(vgtest::ReadFile(ss + "/00002.bmp").substr(0, 2), "BM");
}

// A 99999.bmp of the player's (or one past every number) does not stop the screenshots: the
// numbers start again at the lowest free one.
TEST_F(ConfigTest, ScreenshotsGoOnAtTheLowestFreeNumberPastTheLast) {
  CapturedSurface captured(2, 2);
  IDirect3DSurface9* s = captured.Get();
  ASSERT_NE(s, nullptr);
  const std::string ss = DocFolder() + "/ss";
  std::filesystem::create_directories(ss);
  for (const char* name : {"99999.bmp", "00001.bmp"}) std::ofstream(ss + "/" + name) << "player's";
  // 99999 is the highest number in the folder and five digits hold no more, so counting on from it
  // is impossible. The lowest free number is taken instead: 1 is in use, so 2, and then 3.
  for (const char* want : {"00002.bmp", "00003.bmp"}) {
    EXPECT_EQ(SaveScreenshot(s), S_OK) << want;
    EXPECT_EQ(vgtest::ReadFile(ss + "/" + want).substr(0, 2), "BM") << want;
  }
  for (const char* name : {"99999.bmp", "00001.bmp"})
    EXPECT_EQ(vgtest::ReadFile(ss + "/" + name), "player's");
}

// A screenshot is never found cut short under a screenshot's name: the program killed while it
// writes (here by the file-size limit, whose signal ends it) leaves no partial "*.bmp", and the
// next screenshot is whole.
using ConfigDeathTest = ConfigTest;
TEST_F(ConfigDeathTest, AScreenshotKilledWhileItIsWrittenLeavesNoPartialScreenshot) {
  CapturedSurface captured(32, 32);  // 3,126 bytes as a file
  IDirect3DSurface9* s = captured.Get();
  ASSERT_NE(s, nullptr);
  const std::string ss = DocFolder() + "/ss";
  std::filesystem::create_directories(ss);
  // Files of at most 1,024 bytes, and no core file.
  const auto saveUnderALimit = [s] {
    // The zeroed limit sets the core size to 0. The same variable then carries 1024 as both the
    // soft and the hard file-size limit.
    rlimit limit{};
    setrlimit(RLIMIT_CORE, &limit);
    limit.rlim_cur = limit.rlim_max = 1024;
    setrlimit(RLIMIT_FSIZE, &limit);
    SaveScreenshot(s);
    std::_Exit(0);  // not reached: the write past the limit ends the process
  };
  // The statement runs in a child process, so the limits and the signal do not touch the test
  // itself. The folder is shared with the child, which lets the loop below look at what it left.
  EXPECT_EXIT(saveUnderALimit(), testing::KilledBySignal(SIGXFSZ), "");
  for (const auto& e : std::filesystem::directory_iterator(ss)) {
    const std::string name = e.path().filename().string();
    EXPECT_FALSE(name.size() > 4 && name.substr(name.size() - 4) == ".bmp") << name << " was left";
  }
  EXPECT_EQ(SaveScreenshot(s), S_OK);
  // 32 pixels take 96 bytes, already a multiple of 4, so no row is padded: 54 + 32 * 96 = 3126
  // bytes.
  EXPECT_EQ(vgtest::ReadFile(ss + "/00001.bmp").size(), 14u + 40u + 32u * 32u * 3u);
}

// ---- sound page ---------------------------------------------------------------------------------

TEST(VolumeScales, SettingsAndSliderPositions) {
  // The pairs for effects and voices fit percent = 100 * e^((setting - 10000) / 2000) with the
  // fraction cut: 9500 gives 77.88, so 77, and 5000 gives 8.2, so 8. Settings outside 0 to 10000
  // are clamped.
  struct Case {
    int setting, percent;
  };
  // Effects and voices: hundredths of a decibel above silence.
  for (const Case& c :
       {Case{9500, 77}, Case{10000, 100}, Case{0, 0}, Case{5000, 8}, Case{-5, 0}, Case{20000, 100}})
    EXPECT_EQ(DsVolumeSettingToPercent(c.setting), c.percent) << c.setting;
  // The way back fits 10000 + 2000 * ln(percent / 100), rounded up: 77 gives 9477.3, so 9478,
  // which shows as 77 again where 9477 would show as 76. Several settings share a percent, so 9500
  // does not survive the trip through the slider.
  for (const Case& c :
       {Case{10000, 100}, Case{0, 0}, Case{790, 1}, Case{9478, 77}, Case{0, -3}, Case{10000, 250}})
    EXPECT_EQ(PercentToDsVolumeSetting(c.percent), c.setting) << c.percent;
  // Music: linear.
  for (const Case& c : {Case{8500, 85}, Case{10000, 100}, Case{0, 0}, Case{8599, 85}})
    EXPECT_EQ(MusicVolumeToPercent(c.setting), c.percent) << c.setting;
  EXPECT_EQ(PercentToMusicVolume(85), 8500);
  // The movie follows the music.
  for (const Case& c : {Case{8500, -800}, Case{10000, 0}, Case{0, -10000}, Case{-1, -10000}, Case{2, -9900}})
    EXPECT_EQ(MovieVolumeForMusic(c.setting), c.percent) << c.setting;
}

// The settings are stored first and then loaded into the globals, which is where the page takes
// them from. The three ways to change a volume are each tried: setting the slider, dragging it and
// typing into its box.
TEST_F(ConfigTest, TheSoundPageShowsTheSettingsAndWritesTheMovedOnesWhenItCloses) {
  SetRegistryDword(g_RegSectionMain, "SoundVolume", 9500);
  SetRegistryDword(g_RegSectionMain, "MusicVolume", 8500);
  SetRegistryDword(g_RegSectionMain, "VoiceVolume", 8000);
  SetRegistryDword(g_RegSectionMain, "VoicePower", 1);
  ReadMainSettings();
  WithPage(40077, [&](HWND, HWND page) {
    EXPECT_EQ(Pos(page, 1134), 85);
    EXPECT_EQ(Text(page, 1366), "85");
    EXPECT_EQ(Pos(page, 1135), 77);
    EXPECT_EQ(Text(page, 1367), "77");
    EXPECT_EQ(Pos(page, 1138), DsVolumeSettingToPercent(8000));
    EXPECT_EQ(IsDlgButtonChecked(page, 1345), 1u);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page, 1138))) << "no sound device";
    hl::SetTrackbar(page, 1134, 50);
    EXPECT_EQ(g_MusicVolume, 5000);
    // 9500 shows as 77, and 77 turns back into 9478. A page that wrote each slider's position at
    // any movement would therefore shift a volume that nobody touched.
    EXPECT_EQ(g_SoundVolume, 9500) << "another slider leaves the shown setting alone";
    hl::DragTrackbar(page, 1135, 100);
    hl::EndTrackbarDrag(page, 1135);
    EXPECT_EQ(g_SoundVolume, 10000);
    // The box drives the slider as well as the setting, so after typing 0 both must follow.
    hl::TypeText(page, 1367, "0");
    EXPECT_EQ(g_SoundVolume, 0);
    EXPECT_EQ(Pos(page, 1135), 0);
    hl::Click(page, 1345);
    EXPECT_EQ(g_VoicePower, 0);
  });
  EXPECT_EQ(Main("MusicVolume"), 5000u);
  EXPECT_EQ(Main("SoundVolume"), 0u);
  EXPECT_EQ(Main("VoiceVolume"), 8000u) << "unchanged: 8000 is kept, not its slider's round trip";
  EXPECT_EQ(Main("VoicePower"), 0u);
  EXPECT_EQ(Main("MusicDevice"), 1u);
}

// No comes first, so that the second round still finds the player's values to replace. Closing
// after No saves 1000 and 2 unchanged; closing after Yes saves the defaults 8500, 9500, 10000 and
// 1.
TEST_F(ConfigTest, TheSoundPagesResetAsksFirstAndNoKeepsEverything) {
  g_MusicVolume = 1000;
  g_SoundVolume = 2000;
  g_MusicDevice = 2;
  for (int answer : {IDNO, IDYES}) {
    // Queued before the page opens, because the box asks and is answered during the click itself.
    hl::QueueMessageBoxAnswer(answer);
    WithPage(40077, [&](HWND, HWND page) { hl::Click(page, 1369); });
    ASSERT_FALSE(hl::MessageBoxes().empty());
    EXPECT_EQ(hl::MessageBoxes().back().text, g_TextAskResetPage);
    EXPECT_EQ(hl::MessageBoxes().back().caption, g_TextConfirm);
    EXPECT_EQ(hl::MessageBoxes().back().type, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
    if (answer == IDNO) {
      EXPECT_EQ(Main("MusicVolume"), 1000u);
      EXPECT_EQ(Main("MusicDevice"), 2u);
    }
  }
  EXPECT_EQ(Main("MusicVolume"), 8500u);
  EXPECT_EQ(Main("SoundVolume"), 9500u);
  EXPECT_EQ(Main("VoiceVolume"), 10000u);
  EXPECT_EQ(Main("MusicDevice"), 1u);
}

// ---- settings the store could not give at start-up ----------------------------------------------

// The store could not be read as start-up read the settings (each global kept its default) and
// can be read again before the page opens, or only while it is open. Opening and closing each
// page, its default button with defaults shown, or a voice switch leave every value of the
// player that the player did not change.
TEST_F(ConfigTest, SettingsTheStoreCouldNotGiveAtStartUpAreNotWrittenOverByAPage) {
  // A default that slips into the store shows up as a difference: MusicVolume would read 8500 and
  // not 3000, and MsgAutoUnit 60 and not 30.
  const std::pair<const char*, uint32_t> kPlayers[] = {
      {"MusicVolume", 3000},  {"SoundVolume", 4000},     {"VoiceVolume", 5000}, {"VoicePower", 1},
      {"MusicDevice", 2},     {"MsgSkipUnseen", 1},      {"MsgAutoUnit", 30},   {"MsgAutoInterval", 700},
      {"VoiceSkip", 1},       {"BalloonEnable", 0},      {"BalloonTime", 1500}, {"CursorSpeed", 2},
      {"AdvEffectEnable", 0}, {"WindowDisguiseType", 2}, {"ShadowEnable", 0},   {"HSceneSkip", 0},
      {"EnableRescue", 0},    {"ReserveRescue", 0},      {"CursorAutoMove", 0}, {"ReflectLevel", 3},
      {"MsgUseRuby", 0},
  };
  const int32_t kPlayersColour[4] = {10, 20, 30, 40};
  enum When { kBeforeThePageOpens, kWhileItIsOpen };
  struct Case {
    const char* what;
    int menuId;
    std::function<void(HWND page)> work;
    bool defaultsShownOnly;  // the case needs the page to show defaults
  };
  const Case cases[] = {
      {"the sound page", 40077, [](HWND) {}, false},
      {"the sound page's default button", 40077,
       [](HWND page) {
         hl::QueueMessageBoxAnswer(IDYES);
         hl::Click(page, 1369);
       },
       true},
      {"the message page", 40068, [](HWND) {}, false},
      {"the voice page", 40097, [](HWND) {}, false},
      {"the voice page's male switch", 40097, [](HWND page) { hl::Click(page, 1214); }, true},
      {"the other page", 40090, [](HWND) {}, false},
  };
  const std::string store = reg::StorePath();
  int run = 0;
  for (When when : {kBeforeThePageOpens, kWhileItIsOpen}) {
    for (const Case& c : cases) {
      // These cases click a control that changes whatever the page shows. With the store readable
      // before the page opens, the page would show the player's values and the click would rightly
      // change them, so they make sense only with defaults on show.
      if (c.defaultsShownOnly && when != kWhileItIsOpen) continue;
      SCOPED_TRACE(std::string(c.what) +
                   (when == kWhileItIsOpen ? ", readable while open" : ", readable before"));
      // The player's settings, in a file new to this case, so that nothing read before stands for it.
      for (const auto& [name, value] : kPlayers) SetRegistryDword(g_RegSectionMain, name, value);
      SetRegistry(g_RegSectionMain, "WndColorHSV", REG_BINARY, kPlayersColour, sizeof kPlayersColour);
      SetRegistryDword(g_RegSectionVoice, "female", 0);
      // The counter makes the contents differ from the last round's, although the player's values
      // are the same each time.
      SetRegistryDword(g_RegSectionMain, "Case", static_cast<uint32_t>(run++));
      // Puts the globals back to their defaults after the store is written, so nothing but a
      // successful read can bring the player's values in.
      ResetStartupSettingsForTest();
      {
        // Mode 0 holds until Restore or the end of this block. The checks below stand outside the
        // block, so they can read the store in both timings.
        vgtest::ModeHeld unreadable(store, 0);  // root would read it all the same
        ASSERT_TRUE(unreadable.ok());
        ReadMainSettings();
        ReadRescueSettings();
        ReadTextureFilters();
        ReadMusicDevice();
        EXPECT_EQ(g_MusicVolume, 8500) << "the default meanwhile";
        if (when == kBeforeThePageOpens) unreadable.Restore();
        WithPage(c.menuId, [&](HWND, HWND page) {
          // The page has already been filled from the defaults here. From this point on its saving
          // could reach the store, which is the dangerous moment this timing is for.
          if (when == kWhileItIsOpen) unreadable.Restore();
          c.work(page);
        });
      }
      for (const auto& [name, value] : kPlayers) EXPECT_EQ(Main(name), value) << name;
      int32_t colour[4] = {};
      // The colour and the voice switch are checked apart from the table, because one is a block
      // of four numbers and the other lies in another section.
      uint32_t got = 0;
      EXPECT_TRUE(GetRegistry(g_RegSectionMain, "WndColorHSV", colour, sizeof colour, &got));
      EXPECT_EQ(std::vector<int32_t>(colour, colour + 4),
                std::vector<int32_t>(kPlayersColour, kPlayersColour + 4));
      EXPECT_EQ(GetRegistryDword(g_RegSectionVoice, "female"), 0u) << "a switch the player did not click";
      // Only a page that opened after the store was readable again could take the player's values.
      // In the other timing the globals may keep their defaults, as long as the store is not
      // overwritten.
      if (when == kBeforeThePageOpens) {
        EXPECT_EQ(g_MusicVolume, 3000) << "the page showed the player's values once it could read them";
        EXPECT_FALSE(SettingUnread("MusicVolume"));
      }
    }
  }
}

// Settings the store could not give at start-up and gives when a page opens are heard and seen
// at once, whichever page opened first: the music playing, the effects playing and the message
// window's colour take the player's values, not only the page that owns them.
TEST_F(ConfigTest, SettingsTheStoreGivesWhenAPageOpensAreAppliedToTheGame) {
  const int32_t kPlayersColour[4] = {10, 20, 30, 40};
  const HSV playersHsv{10, 20, 30, 40};
  const uint32_t playersArgb = HsvToArgb(&playersHsv);
  // Static, so that the hook below can use it without a capture. The hook notes g_WndColor at the
  // moment of each call, which shows what colour the message window was given.
  static std::vector<uint32_t> frameColours;
  g_Scenario.ApplyMessageFrameColor = [] { frameColours.push_back(g_WndColor); };
  audio::SetBackend(audio::Backend::Test);
  audio::test::ResetControls();
  const GUID driver{};  // named, so that the driver list the system page shows stays empty
  ASSERT_EQ(DS_Create(nullptr, &driver), DS_OK);
  ASSERT_TRUE(
      vgtest::WriteFile(dir / "bin/music/bgm01.wav",
                        vgtest::MakeWav(2, 44100, 16, vgtest::Samples16(std::vector<int16_t>(8820, 100)))));
  ASSERT_TRUE(
      vgtest::WriteFile(dir / "bin/sound/se001.wav",
                        vgtest::MakeWav(1, 22050, 16, vgtest::Samples16(std::vector<int16_t>(2205, 100)))));
  ASSERT_TRUE(Music_Create(nullptr, 1));
  const std::string store = reg::StorePath();
  struct Case {
    const char* what;
    int menuId;
  };
  const Case cases[] = {
      {"the other page first", 40090},
      {"the sound page first", 40077},
      {"the message page first", 40068},
      {"the voice page first", 40097},
  };
  uint32_t run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetRegistryDword(g_RegSectionMain, "MusicVolume", 3000);
    SetRegistryDword(g_RegSectionMain, "SoundVolume", 4000);
    SetRegistryDword(g_RegSectionMain, "VoiceVolume", 5000);
    SetRegistry(g_RegSectionMain, "WndColorHSV", REG_BINARY, kPlayersColour, sizeof kPlayersColour);
    SetRegistryDword(g_RegSectionMain, "Case", run++);
    ResetStartupSettingsForTest();
    frameColours.clear();
    {
      vgtest::ModeHeld unreadable(store, 0);  // root would read it all the same
      ASSERT_TRUE(unreadable.ok());
      ReadMainSettings();
    }
    // The game plays at the defaults meanwhile: music, and an effect at its full percent.
    Music_SetVolume(static_cast<uint32_t>(g_MusicVolume));
    Music_Play(0, (GetExeFolder() + "music\\bgm01.wav").c_str(), 1, true);
    ASSERT_TRUE(Music_WaitForTrackForTest());  // the track opens on the music thread
    ASSERT_FALSE(g_pDirectSound->Sounds().empty());
    // Taken right after the track has opened and before the effect and the voice are made, so the
    // newest sound in the list is the music's.
    DSSound* bgm = g_pDirectSound->Sounds().back();
    EXPECT_EQ(bgm->volume, Music_VolumeToDecibels(8500));
    DSSound* effect = nullptr;
    ASSERT_TRUE(SUCCEEDED(
        g_pDirectSound->CreateWaveBuffer(GetFilePath(13, "se001"), &effect, DSBCAPS_CTRLVOLUME, 0, 1.0f)));
    // Category 1 follows SoundVolume and category 2, set below, follows VoiceVolume. With both at
    // 100 percent, the expected volume is the setting alone.
    effect->category = 1;
    effect->volumePercent = 100;
    // DirectSound counts hundredths of a decibel from 0 at full volume down to -10000, so a
    // setting is shifted by 10000: 4000 becomes -6000.
    effect->SetVolume(g_SoundVolume - 10000);
    DSSound* voice = nullptr;
    ASSERT_TRUE(SUCCEEDED(
        g_pDirectSound->CreateWaveBuffer(GetFilePath(13, "se001"), &voice, DSBCAPS_CTRLVOLUME, 0, 1.0f)));
    voice->category = 2;
    voice->volumePercent = 100;
    voice->SetVolume(g_VoiceVolume - 10000);

    // Opening and closing the page is the whole action. The new volumes have to reach sounds that
    // already play, although three of the four pages do not show them.
    WithPage(c.menuId, [](HWND, HWND) {});
    EXPECT_EQ(g_MusicVolume, 3000);
    EXPECT_EQ(bgm->volume, Music_VolumeToDecibels(3000)) << "the music the player hears";
    EXPECT_EQ(effect->volume, 4000 - 10000) << "the effect the player hears";
    EXPECT_EQ(voice->volume, 5000 - 10000) << "the voice the player hears";
    EXPECT_EQ(g_WndColor, playersArgb);
    // Looks for the colour anywhere among the calls, since the hook may also be called with
    // another colour.
    EXPECT_NE(std::find(frameColours.begin(), frameColours.end(), playersArgb), frameColours.end())
        << "the message window took the player's colour";
    // Each round ends its own sounds, so the next one can again take the newest in the list for
    // its music.
    Music_Stop();
    effect->Release();
    voice->Release();
  }
  Music_Destroy();
  DS_Release();
  audio::test::ResetControls();
}

// ---- message page -------------------------------------------------------------------------------

TEST(WindowColour, HsvAndArgbBothWays) {
  struct Case {
    HSV hsv;
    uint32_t argb;
  };
  // Traced for the first row: alpha 170 is AA; at full saturation the weakest channel, red, is 0;
  // the value 60 gives blue 3C; hue 210 lies halfway between cyan (180) and blue (240), so green
  // is 30, or 1E. The grey row has no saturation, and its hue has to come back as 0.
  const Case cases[] = {
      {{210, 255, 60, 170}, 0xAA001E3Cu},
      {{0, 0, 128, 255}, 0xFF808080u},
      {{0, 255, 255, 0}, 0x00FF0000u},
      {{120, 255, 255, 255}, 0xFF00FF00u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HsvToArgb(&c.hsv), c.argb);
    HSV back{};
    ArgbToHsv(&back, c.argb);
    EXPECT_EQ(back.h, c.hsv.h);
    EXPECT_EQ(back.s, c.hsv.s);
    EXPECT_EQ(back.v, c.hsv.v);
    EXPECT_EQ(back.a, c.hsv.a);
  }
}

TEST_F(ConfigTest, AStoredHueOutOfRangeIsClampedOnLoad) {
  // Four 32-bit numbers in the order hue, saturation, value, alpha, 16 bytes together. Only the
  // hue is out of range: 999 has to become 359, both in the global and in the box.
  const int32_t hsv[4] = {999, 255, 60, 170};
  SetRegistry(g_RegSectionMain, "WndColorHSV", 3, hsv, sizeof hsv);
  ReadMainSettings();
  EXPECT_EQ(g_WndColorHSV.h, 359);
  WithPage(40068, [&](HWND, HWND page) { EXPECT_EQ(Text(page, 1377), "359"); });
}

// The units 100, 80, 60, 50 and 10 belong to rows 0 to 4. Others take a row as well: 500 shows row
// 0, 35 shows row 3, and 5, below the smallest unit, shows row 2, the row the page's reset picks.
TEST(AutoSpeed, StoredUnitsShowTheirRow) {
  struct Case {
    int unit, pos;
  };
  for (const Case& c : {Case{100, 0}, Case{80, 1}, Case{60, 2}, Case{50, 3}, Case{35, 3}, Case{10, 4},
                        Case{5, 2}, Case{500, 0}})
    EXPECT_EQ(AutoSpeedPosition(c.unit), c.pos) << c.unit;
}

TEST_F(ConfigTest, TheMessagePageColoursTheWindowAsTheSlidersMoveAndWritesOnClose) {
  g_MsgAutoUnit = 50;
  g_MsgSkipUnseen = 1;
  int frameColours = 0;
  g_Scenario.ApplyMessageFrameColor = [] { Call("ApplyMessageFrameColor"); };
  WithPage(40068, [&](HWND, HWND page) {
    EXPECT_EQ(Pos(page, 1196), 3);
    EXPECT_EQ(Text(page, 1213), g_TextAutoSpeed[3]);
    EXPECT_EQ(Text(page, 1213), U("速度（高速）"));
    EXPECT_EQ(IsDlgButtonChecked(page, 1188), 1u);
    EXPECT_EQ(Pos(page, 1006), 210);
    hl::TypeText(page, 1377, "999");
    EXPECT_EQ(g_WndColorHSV.h, 359);
    EXPECT_EQ(Text(page, 1377), "359") << "the box is rewritten";
    EXPECT_EQ(Pos(page, 1006), 359);
    hl::SetTrackbar(page, 1256, 255);
    EXPECT_EQ(g_WndColorHSV.a, 255);
    EXPECT_EQ(g_WndColor >> 24, 255u);
    // Counted before the speed slider moves, so only the colour changes are in it: the typed hue
    // and the alpha slider, two calls. Rewriting the box from 999 to 359 must not apply the colour
    // another time.
    frameColours = static_cast<int>(std::count(g_calls.begin(), g_calls.end(), "ApplyMessageFrameColor"));
    hl::SetTrackbar(page, 1196, 4);
    EXPECT_EQ(g_MsgAutoUnit, 10);
    EXPECT_EQ(g_MsgAutoInterval, 300);
    // A click toggles the box, so the skip setting that started at 1 is expected as 0 in the
    // registry after closing.
    hl::Click(page, 1188);
    hl::Click(page, 1190);
  });
  EXPECT_EQ(frameColours, 2);
  EXPECT_EQ(Main("MsgAutoUnit"), 10u);
  EXPECT_EQ(Main("MsgAutoInterval"), 300u);
  EXPECT_EQ(Main("MsgSkipUnseen"), 0u);
  EXPECT_EQ(Main("MsgUseRuby"), 0u);
  EXPECT_EQ(Main("MsgSkipLowCancel"), 0u);
  EXPECT_EQ(Main("WndColor"), HsvToArgb(&g_WndColorHSV));
  int32_t hsv[4] = {};
  uint32_t got = 0, type = 0;
  ASSERT_TRUE(GetRegistry(g_RegSectionMain, "WndColorHSV", hsv, sizeof hsv, &got));
  EXPECT_EQ(got, 16u);
  // The size is asked again to get the stored type, which GetRegistry above does not report here.
  EXPECT_EQ(GetRegistrySize(g_RegSectionMain, "WndColorHSV", &type), 16u);
  EXPECT_EQ(type, 3u) << "REG_BINARY";
  EXPECT_EQ(hsv[0], 359);
  EXPECT_EQ(hsv[3], 255);
}

TEST_F(ConfigTest, TheMessagePagesResetRestoresTheDefaultColourAndSpeeds) {
  g_WndColorHSV = HSV{10, 20, 30, 40};
  g_MsgAutoUnit = 100;
  g_MsgUseRuby = 0;
  hl::QueueMessageBoxAnswer(IDYES);
  WithPage(40068, [&](HWND, HWND page) {
    hl::Click(page, 1372);
    EXPECT_EQ(Pos(page, 1006), 210);
    // Control numbers belong to a page: 1369 is the alpha box here, while on the sound page it is
    // the reset button.
    EXPECT_EQ(Text(page, 1369), "170");
    EXPECT_EQ(Pos(page, 1196), 2);
    EXPECT_EQ(Text(page, 1213), U("速度（普通）"));
    EXPECT_EQ(IsDlgButtonChecked(page, 1190), 1u);
  });
  // The default colour 210, 255, 60, 170 as ARGB, the same pair as in the WindowColour test.
  EXPECT_EQ(g_WndColor, 0xAA001E3Cu);
  EXPECT_EQ(Main("WndColor"), 0xAA001E3Cu);
  EXPECT_EQ(Main("MsgAutoUnit"), 60u);
  EXPECT_EQ(Main("MsgAutoInterval"), 1000u);
  EXPECT_EQ(Main("MsgUseRuby"), 1u);
}

// ---- voice page ---------------------------------------------------------------------------------

const VoiceCharRow kRows[] = {
    {1400, 1401, 1, 0, "ma", "Aldric", nullptr},
    {1412, 1413, 0, 0, "mz", "OtherMen", nullptr},
    {1414, 1415, 1, 1, "fa", "Ailis", nullptr},
    {0, 0, 0, 0, nullptr, nullptr, nullptr},
};
// Entry i belongs to row i of kRows, whose last row, with a name button of 0, only ends the table.
// Both are globals because the scenario hooks below capture nothing.
VoiceSetting g_settings[3];

class VoicePageTest : public ConfigTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    // The settings outlive a test, so each one starts from fresh entries.
    for (VoiceSetting& s : g_settings) s = VoiceSetting();
    g_Scenario.VoiceCharTable = [] { return kRows; };
    g_Scenario.VoiceSettings = [] { return g_settings; };
    // As the scenario's voices do it: volume, muted bit, and the gender switch.
    g_Scenario.SetVoiceSetting = [](uint32_t id, int32_t volume, bool enabled) {
      for (int row = 0; kRows[row].nameButtonId; ++row)
        if (kRows[row].nameButtonId == id)
          g_settings[row].packed =
              static_cast<uint32_t>(std::clamp(volume, 0, 100)) | (enabled ? 0 : kVoiceMuted);
    };
  }
  static uint32_t Voice(const char* key) { return GetRegistryDword(g_RegSectionVoice, key); }
};

TEST_F(VoicePageTest, RowsShowNameAndVolumeOrStayUnknownUntilTheCharacterSpoke) {
  // A stored value is what marks a character as having spoken, so Ailis gets one and Aldric does
  // not. The packed setting has to agree with it, as it does in a running game.
  SetRegistryDword(g_RegSectionVoice, "Ailis", 80);
  g_settings[2].packed = 80;
  WithPage(40097, [&](HWND, HWND page) {
    EXPECT_EQ(Text(page, 1400), g_TextUnknownName) << "Aldric has not spoken";
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page, 1400)));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page, 1401)));
    EXPECT_EQ(IsDlgButtonChecked(page, 1401), 1u);
    // The third field of this row is 0 where the other two have 1, so its name shows without a
    // stored value.
    EXPECT_EQ(Text(page, 1412), U("その他の男性 : 100%")) << "not hidden, so shown at the default";
    EXPECT_EQ(Text(page, 1414), U("葵 : 80%"));
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(page, 1414)));
  });
}

TEST_F(VoicePageTest, TheVolumeDialogRewritesTheRowOnOkAndCancelChangesNothing) {
  SetRegistryDword(g_RegSectionVoice, "Ailis", 80);
  g_settings[2].packed = 80;
  // Cancel runs first, so that the 80 it must leave in place is still what the OK round starts
  // from.
  for (int button : {IDCANCEL, IDOK}) {
    WithPage(
        40097,
        [&](HWND, HWND page) {
          // The volume dialog opens and closes within this click, driven by the second callback,
          // so the row can be checked on the next line.
          hl::Click(page, 1414);
          EXPECT_EQ(Text(page, 1414), button == IDOK ? U("葵 : 55%") : U("葵 : 80%"));
        },
        [&](HWND dlg, int id) {
          ASSERT_EQ(id, 247);
          char caption[64] = {};
          GetWindowTextA(dlg, caption, sizeof caption);
          EXPECT_EQ(std::string(caption), U("葵"));
          EXPECT_EQ(Pos(dlg, 1138), 80);
          hl::SetTrackbar(dlg, 1138, 55);
          EXPECT_EQ(Text(dlg, 1368), "55");
          hl::Click(dlg, button);
        });
    EXPECT_EQ(Voice("Ailis"), button == IDOK ? 55u : 80u);
  }
}

TEST_F(VoicePageTest, OnOffBoxesAndMasterSwitchesWriteAtOnce) {
  SetRegistryDword(g_RegSectionVoice, "Ailis", 70);
  g_settings[2].packed = 70;
  WithPage(40097, [&](HWND, HWND page) {
    hl::Click(page, 1415);
    // Checked while the page is still open: unlike the sliders of the sound page, these switches
    // do not wait for the page to close.
    EXPECT_EQ(Voice("Ailis"), 70u | kVoiceMuted);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page, 1414))) << "a muted voice has no volume to set";
    hl::Click(page, 1415);
    EXPECT_EQ(Voice("Ailis"), 70u);
    hl::Click(page, 1217);
    EXPECT_EQ(Voice("female"), 0u);
    // Reading a 0 alone would not prove that the switch was stored. The size of 4 bytes does.
    EXPECT_EQ(GetRegistrySize(g_RegSectionVoice, "female", nullptr), 4u);
    // The gender switch sets its own bit and leaves the volume 70 in place. It touches only
    // characters that already have a value.
    EXPECT_EQ(Voice("Ailis"), 70u | kVoiceGenderOff);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page, 1415)));
    EXPECT_EQ(GetRegistrySize(g_RegSectionVoice, "Aldric", nullptr), 0u) << "a male row is not touched";
    hl::Click(page, 1149);
  });
  EXPECT_EQ(Main("VoiceSkip"), 1u);
  EXPECT_EQ(g_VoiceSkip, 1);
}

// Ailis goes from a muted 30 to 100, and the male switch from 0 to 1. Aldric must stay without a
// value, because a value created here would make the page show him as if he had spoken.
TEST_F(VoicePageTest, TheResetTurnsEveryoneOnWithoutCreatingValues) {
  SetRegistryDword(g_RegSectionVoice, "Ailis", 30 | kVoiceMuted);
  SetRegistryDword(g_RegSectionVoice, "male", 0);
  g_settings[2].packed = 30 | kVoiceMuted;
  g_VoiceSkip = 1;
  hl::QueueMessageBoxAnswer(IDYES);
  WithPage(40097, [&](HWND, HWND page) {
    hl::Click(page, 1375);
    EXPECT_EQ(IsDlgButtonChecked(page, 1214), 1u);
  });
  EXPECT_EQ(Voice("Ailis"), 100u);
  EXPECT_EQ(Voice("male"), 1u);
  EXPECT_EQ(GetRegistrySize(g_RegSectionVoice, "Aldric", nullptr), 0u);
  EXPECT_EQ(Main("VoiceSkip"), 0u);
}

// Runs on the plain fixture, so none of the voice hooks of VoicePageTest are installed. A click on
// a row and one on a master switch must leave the page usable, and closing it still saves its own
// setting.
TEST_F(ConfigTest, TheVoicePageCopesWithoutVoiceSettings) {
  WithPage(40097, [&](HWND, HWND page) {
    hl::Click(page, 1400);
    hl::Click(page, 1214);
    EXPECT_EQ(Text(page, 1400), U("蓮"));
  });
  EXPECT_TRUE(HasMain("VoiceSkip"));
}

// ---- other page ---------------------------------------------------------------------------------

TEST_F(ConfigTest, TheOtherPagesSlidersAndLabels) {
  g_BalloonTime = 1500;
  WithPage(40090, [&](HWND, HWND page) {
    EXPECT_EQ(Pos(page, 1213), 1);
    EXPECT_EQ(Text(page, 1219), U("速度(低速)"));
    // 1500 ms stands at position 3, so a step of the slider is 500 ms, and the label gives the
    // time in seconds with one digit.
    EXPECT_EQ(Pos(page, 1210), 3);
    EXPECT_EQ(Text(page, 1212), U("表示まで 1.5秒"));
    // The slider runs against the stored number: its position 4 stores speed 1, the instant one,
    // while the slow label at position 1 belongs to the stored 4.
    hl::SetTrackbar(page, 1213, 4);
    EXPECT_EQ(g_CursorSpeed, 1);
    EXPECT_EQ(Text(page, 1219), U("速度(瞬時)"));
    hl::SetTrackbar(page, 1210, 0);
    EXPECT_EQ(g_BalloonTime, 0);
    EXPECT_EQ(Text(page, 1212), U("表示まで 0.0秒"));
    hl::Click(page, 1209);
    EXPECT_EQ(g_BalloonEnable, 0);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page, 1210)));
    hl::SelectItem(page, 1362, 2);
    EXPECT_EQ(g_WindowDisguiseType, 2);
    hl::Click(page, 1241);
  });
  EXPECT_EQ(Main("CursorSpeed"), 1u);
  EXPECT_EQ(Main("BalloonTime"), 0u);
  EXPECT_EQ(Main("BalloonEnable"), 0u);
  EXPECT_EQ(Main("WindowDisguiseType"), 2u);
  EXPECT_EQ(Main("FullScreenDisguiseType"), 1u);
  EXPECT_EQ(Main("AdvEffectEnable"), 0u);
  EXPECT_EQ(Main("HSceneSkip"), 1u);
  EXPECT_FALSE(HasMain("BattleDifficulty")) << "only in hard mode";
  // 9 is beyond the range, so the label is the one of 4, the nearest valid speed.
  EXPECT_EQ(CursorSpeedText(9, 1), U("速度(低速)")) << "a stored speed outside 1..4 names the nearest";
}

TEST_F(ConfigTest, ClosingTheOtherPageLeavesLimitDifferenceCgAndMovieSkipAloneUntilItsReset) {
  SetRegistryDword(g_RegSectionMain, "LimitDifferenceCG", 1);
  SetRegistryDword(g_RegSectionMain, "MovieSkip", 1);
  // Hard mode is what makes closing the page write BattleDifficulty; the test before this one runs
  // without it and expects no such value.
  SetRegistryDword(g_RegSectionMain, "HardMode", 1);
  g_BattleDifficulty = 2;
  WithPage(40090, [&](HWND, HWND) {});
  EXPECT_EQ(Main("LimitDifferenceCG"), 1u);
  EXPECT_EQ(Main("MovieSkip"), 1u);
  EXPECT_EQ(Main("BattleDifficulty"), 2u);
  // Moves the speed away from its default, so that the 4 found at the end can only come from the
  // reset.
  g_CursorSpeed = 2;
  hl::QueueMessageBoxAnswer(IDYES);
  WithPage(40090, [&](HWND, HWND page) {
    hl::Click(page, 1371);
    EXPECT_EQ(Text(page, 1219), U("速度(低速)"));
  });
  EXPECT_EQ(Main("LimitDifferenceCG"), 0u);
  EXPECT_EQ(Main("MovieSkip"), 0u);
  EXPECT_EQ(Main("CursorSpeed"), 4u);
  EXPECT_EQ(Main("TextureFilterMin"), 1u);
}

// The filter lists offer what the device can do, each entry carrying its filter value; a
// choice is written at once and the game draws a frame with it. The rescue controls need the
// network and an account.
TEST_F(ConfigTest, TheOtherPagesFilterListsAndRescueControlsFollowTheDevice) {
  D3DApplication app;
  g_pD3DApp = &app;
  // Filter values run from 0 for point and 1 for linear to 2 to 5 for anisotropy, doubling from x2
  // to x16. A maximum of 4 therefore offers 2 and 3, a maximum of 16 offers 2 to 5, and 3 offers
  // only 2, since x4 is beyond it. A filter whose capability bit is not set is left out.
  struct Case {
    const char* name;
    uint32_t filterCaps, maxAnisotropy;
    std::vector<int> min, mag;  // item data in list order
  } cases[] = {
      {"anisotropic up to 4",
       D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MINFANISOTROPIC |
           D3DPTFILTERCAPS_MAGFPOINT | D3DPTFILTERCAPS_MAGFLINEAR | D3DPTFILTERCAPS_MAGFANISOTROPIC,
       4,
       {0, 1, 2, 3},
       {0, 1, 2, 3}},
      {"anisotropic up to 16, magnified linearly",
       D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MINFANISOTROPIC |
           D3DPTFILTERCAPS_MAGFLINEAR,
       16,
       {0, 1, 2, 3, 4, 5},
       {1}},
      {"anisotropy 3 allows x2 only",
       D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MINFANISOTROPIC,
       3,
       {1, 2},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before the page opens, as the page fills its lists from the capabilities while it is
    // made.
    app.caps.TextureFilterCaps = c.filterCaps;
    app.caps.MaxAnisotropy = c.maxAnisotropy;
    WithPage(40090, [&](HWND, HWND page) {
      for (int id : {1255, 1258}) {
        const std::vector<int>& want = id == 1255 ? c.min : c.mag;
        std::vector<int> data;
        const int n = static_cast<int>(SendDlgItemMessageA(page, id, CB_GETCOUNT, 0, 0));
        for (int i = 0; i < n; ++i) {
          // The item data are compared and not the positions, because the two differ once a filter
          // is left out: in the last case the first entry carries value 1.
          data.push_back(static_cast<int>(SendDlgItemMessageA(page, id, CB_GETITEMDATA, i, 0)));
          char b[64] = {};
          SendDlgItemMessageA(page, id, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(b));
          EXPECT_STREQ(b, g_TextFilterName[data.back()]) << id;
        }
        EXPECT_EQ(data, want) << id;
      }
    });
  }
  // A choice is written at once and drawn: the last entry of the full list is x16.
  app.caps.TextureFilterCaps = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR |
                               D3DPTFILTERCAPS_MINFANISOTROPIC | D3DPTFILTERCAPS_MAGFLINEAR;
  app.caps.MaxAnisotropy = 16;
  OpenWindow();
  ShowWindow(g_hWnd, SW_SHOW);
  WithPage(40090, [&](HWND, HWND page) {
    // Empties the log, so a device call found below was caused by the choice and not by opening
    // the window.
    g_calls.clear();
    ASSERT_TRUE(hl::SelectItem(page, 1255, 5));
    EXPECT_EQ(g_TextureFilterMin, 5);
    EXPECT_EQ(Main("TextureFilterMin"), 5u) << "written before the page closes";
    EXPECT_NE(std::find(g_calls.begin(), g_calls.end(), "TestCooperativeLevel"), g_calls.end())
        << "the game draws a frame with the new filter";
    // The device magnifies linearly only, so entry 0 is the single one and carries value 1. That
    // value is stored, not the position.
    ASSERT_TRUE(hl::SelectItem(page, 1258, 0));
    EXPECT_EQ(Main("TextureFilterMag"), 1u);
  });
  // The application object is local to this test, so the global must not keep pointing at it.
  g_pD3DApp = nullptr;

  // Rescue: only with the network on and an account stored.
  struct Rescue {
    int network;
    bool account, enabled;
  } rescues[] = {{0, false, false}, {1, false, false}, {0, true, false}, {1, true, true}};
  for (const auto& r : rescues) {
    SCOPED_TRACE(std::to_string(r.network) + (r.account ? " with an account" : " without an account"));
    g_ConnectNetwork = r.network;
    // What is in the block does not matter here; the controls only need one to be present, so
    // twenty equal bytes will do.
    g_UserAccount = r.account ? std::vector<uint8_t>(20, 1) : std::vector<uint8_t>{};
    WithPage(40090, [&](HWND, HWND page) {
      for (int id : {1298, 1364}) EXPECT_EQ(IsWindowEnabled(GetDlgItem(page, id)) != 0, r.enabled) << id;
    });
  }
  g_UserAccount.clear();
}

// ---- system information page ---------------------------------------------------------------------

TEST(SysInfoTexts, ClockAndDriverVersions) {
  // The clock counts hundredths of a megahertz: 99999 is 999.99 MHz, and from 100000 on the text
  // changes to gigahertz. 286600 is 2.866 GHz and shows as 2.86.
  EXPECT_EQ(ClockText(286600), "2.86GHz") << "the third digit is cut, not rounded";
  EXPECT_EQ(ClockText(99999), "999.99MHz");
  EXPECT_EQ(ClockText(100000), "1.00GHz");
  EXPECT_EQ(DriverVersionText(0, 0), "0.00.00.0000");
  // Each number holds two 16-bit parts: 0x0006 and 0x0014 are 6 and 20, 0x000A and 0x0123 are 10
  // and 291. The last three parts are padded to 2, 2 and 4 digits.
  EXPECT_EQ(DriverVersionText(0x00060014u, 0x000A0123u), "6.20.10.0291");
}

// The page gets its report from g_SysInfo, which points at a local object meanwhile and is put
// back before the test ends. The log is written in code page 932, the window text is compared in
// it too, and the clipboard must hold the same words as UTF-8.
TEST_F(ConfigTest, TheSystemPageShowsTheReportAndCopiesTheLogAsUtf8) {
  ASSERT_TRUE(sys::MakeDirs(DocFolder()));
  LogPrintf("%s", U("[Information] 動作環境").c_str());
  SystemInfo info{};
  std::strcpy(info.processorName, "Test CPU");
  info.frequency = 286600;
  std::strcpy(info.osText, "Debian");
  info.memory = 3ull << 30;
  info.drives[0].totalBytes = 2ull << 30;
  info.drives[0].freeBytes = 1ull << 20;
  SystemInfo* saved = g_SysInfo;
  g_SysInfo = &info;
  WithPage(40078, [&](HWND, HWND page) {
    EXPECT_EQ(Text(page, 1225), "Test CPU");
    EXPECT_EQ(Text(page, 1236), "2.86GHz");
    EXPECT_EQ(Text(page, 1229), "Debian");
    EXPECT_EQ(Text(page, 1226), FormatByteSize(info.memory));
    EXPECT_EQ(Text(page, 1230), FormatByteSize(2ull << 30));
    EXPECT_EQ(Text(page, 1231), FormatByteSize(1ull << 20));
    EXPECT_EQ(Text(page, 1234), "") << "no sound driver";
    EXPECT_EQ(Text(page, 1235), "0.00.00.0000");
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(page, 1207)));
    EXPECT_NE(Text(page, 1207).find(U("動作環境")), std::string::npos);
    // The button switches between the report and the log: the log box appears, and the report's
    // fields are hidden and disabled. The second click below brings them back.
    hl::Click(page, 1227);
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(page, 1207)));
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(page, 1225)));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page, 1236)));
    hl::Click(page, 1206);
    hl::Click(page, 1227);
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(page, 1207)));
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(page, 1225)));
  });
  g_SysInfo = saved;
  EXPECT_NE(hl::ClipboardUtf8().find("[Information] 動作環境"), std::string::npos) << hl::ClipboardUtf8();
}

TEST_F(ConfigTest, TheSystemPageShowsAndCopiesFolderNamesThatCodePage932CannotSpell) {
  ASSERT_TRUE(sys::MakeDirs(DocFolder()));
  // These letters have no code in code page 932, so a conversion of the whole path to it would
  // lose them.
  const std::string temp = dir / "zoë/문서";
  sys::SetTempDirOverride(temp);
  // A missing file below that folder: its path is logged as the program spells it.
  uint32_t size = 0;
  // Loading fails on purpose, because the test is after the line it logs. The path mixes the
  // folder's UTF-8 bytes with a file name in code page 932, and the expected line has both parts
  // in UTF-8.
  EXPECT_EQ(LoadFile((temp + "\\" + U("日本.dat")).c_str(), &size, 0, nullptr), nullptr);
  const std::string line = "File not found. : " + temp + "\\日本.dat\r\n";
  WithPage(40078, [&](HWND, HWND page) {
    // Reads the log box through the UTF-8 call, since the Text helper returns code page 932 and
    // could not show the folder's name.
    EXPECT_NE(win::GetWindowTextUtf8(GetDlgItem(page, 1207)).find(line), std::string::npos)
        << win::GetWindowTextUtf8(GetDlgItem(page, 1207));
    hl::Click(page, 1206);
  });
  EXPECT_NE(hl::ClipboardUtf8().find(line), std::string::npos) << hl::ClipboardUtf8();
}

}  // namespace
