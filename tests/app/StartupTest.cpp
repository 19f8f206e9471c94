// WinMain's order over fake services: every step in turn, each failure of the start-up with
// the shutdown that follows it, "SafetyQuit" across a crash and a clean end, the single-instance
// lock; the settings of section "main" with their defaults; the screen scale.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "AppFixture.h"
#include "app/InstanceLock.h"
#include "app/ScreenMode.h"
#include "app/Startup.h"
#include "app/StartupServices.h"
#include "app/StartupSettings.h"
#include "framework/base/DiskPath.h"
#include "framework/base/FilePath.h"
#include "framework/base/Registry.h"
#include "framework/base/Version.h"
#include "framework/d3d/D3DApplication.h"
#include "framework/d3d/D3DPlane.h"
#include "framework/sound/DirectSound.h"
#include "framework/sound/Music.h"
#include "framework/ui/FrameWindow.h"
#include "framework/ui/Sprite.h"
#include "framework/ui/SpriteBuilder.h"
#include "platform/gfx/D3DX.h"
#include "platform/gfx/GfxBackend.h"
#include "platform/gfx/GfxTestUtil.h"
#include "platform/sys/LazyLibrary.h"
#include "platform/text/Cp932.h"
#include "resources/UiText.h"

namespace apptest {
namespace {

uint32_t SafetyQuit() { return GetRegistryDword(g_RegSectionMain, "SafetyQuit"); }

// Knobs of the fake services; every service writes its name into g_calls.
struct Knobs {
  bool lock = true;
  int emergency = 1;
  bool application = true;
  int update = 0;
  int launcher = 1;
  bool window = true;
  HRESULT device = S_OK;
  bool gdiplus = true;
  bool crashInLoop = false;
  uint32_t safetyQuitInLoop = 99;
  std::string execPath, execLabel;
  int execReport = -1;
  int initVarArg = -1;
  std::string skinPath;
  LOGFONTA skinFont{};
};
Knobs* g_knobs = nullptr;

void InstallRecordingScenario() {
  ScenarioServices s{};
  s.InitSaveLoad = [] {
    Call("InitSaveLoad");
    return true;
  };
  s.InitVar = [](int v) {
    Call("InitVar");
    g_knobs->initVarArg = v;
    return 1;
  };
  s.LoadVoiceSettings = [] { Call("LoadVoiceSettings"); };
  s.ExecScript = [](const char* path, const char* label, int report) {
    Call("ExecScript");
    g_knobs->execPath = path ? path : "";
    g_knobs->execLabel = label ? label : "";
    g_knobs->execReport = report;
    return 1;
  };
  s.ResetGame = [] {
    Call("ResetGame");
    return 1;
  };
  s.ShutdownScriptSystem = [] { Call("ShutdownScriptSystem"); };
  InstallScenarioServices(s);
}

StartupServices FakeServices() {
  StartupServices s;
  s.AcquireSingleInstance = [] {
    Call("AcquireSingleInstance");
    return g_knobs->lock;
  };
  s.ReleaseSingleInstance = [] { Call("ReleaseSingleInstance"); };
  s.ShowEmergencyDialog = [] {
    Call("ShowEmergencyDialog");
    return g_knobs->emergency;
  };
  s.MountArchives = [] { Call("MountArchives"); };
  s.CollectSystemInfo = [] { Call("CollectSystemInfo"); };
  s.CreateApplication = [] {
    Call("CreateApplication");
    return g_knobs->application;
  };
  s.CheckUpdate = [](int) {
    Call("CheckUpdate");
    return g_knobs->update;
  };
  s.RunLauncher = [] {
    Call("RunLauncher");
    return g_knobs->launcher;
  };
  s.CreateMainWindow = [] {
    Call("CreateMainWindow");
    return g_knobs->window ? CreateMainWindow() : nullptr;
  };
  s.CreateSound = [](HWND) { Call("CreateSound"); };
  s.CreateMusic = [](HWND, int device) { Call("CreateMusic " + std::to_string(device)); };
  s.CreateDevice = [](HWND) {
    Call("CreateDevice");
    return g_knobs->device;
  };
  s.DumpResources = [] { Call("DumpResources"); };
  s.ClearBackBuffer = [] { Call("ClearBackBuffer"); };
  s.CreateInput = [](HWND) { Call("CreateInput"); };
  s.StartGdiplus = [] {
    Call("StartGdiplus");
    return g_knobs->gdiplus;
  };
  s.SetUpFrameSkin = [](const char* path, const LOGFONTA& font) {
    Call("SetUpFrameSkin");
    g_knobs->skinPath = path;
    g_knobs->skinFont = font;
  };
  s.InstallScriptHost = [] {
    Call("InstallScriptHost");
    InstallRecordingScenario();
  };
  s.StartScriptName = [] { return std::string("start"); };
  s.LoadAccelerators = [] {
    Call("LoadAccelerators");
    return static_cast<HACCEL>(nullptr);
  };
  s.RunMessageLoop = [](HACCEL) {
    Call("RunMessageLoop");
    g_knobs->safetyQuitInLoop = SafetyQuit();
    if (g_knobs->crashInLoop) std::abort();
    return 0;
  };
  s.PrepareTeardown = [] { Call("PrepareTeardown"); };
  s.ReleaseCursor = [] { Call("ReleaseCursor"); };
  s.ReleaseFonts = [] { Call("ReleaseFonts"); };
  s.StopGdiplus = [] { Call("StopGdiplus"); };
  s.ReleaseInput = [] { Call("ReleaseInput"); };
  s.ReleaseApplication = [] { Call("ReleaseApplication"); };
  s.ReleaseSound = [] { Call("ReleaseSound"); };
  s.CloseArchives = [] { Call("CloseArchives"); };
  return s;
}

const std::vector<std::string> kShutdown = {"PrepareTeardown", "ReleaseCursor",      "ReleaseFonts",
                                            "StopGdiplus",     "ReleaseInput",       "ReleaseApplication",
                                            "ReleaseSound",    "CloseArchives",      "ReleaseSingleInstance"};

class StartupTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    g_knobs = &knobs;
    ResetStartupSettingsForTest();
    // The network question has been answered before, unless a test says otherwise.
    SetRegistryDword(g_RegSectionMain, "ConnectNetwork", 0);
    // The default scenario services record nothing: the shutdown's ResetGame comes from the
    // recording scenario only once the script host was installed.
  }
  void TearDown() override {
    g_knobs = nullptr;
    win::SetLogFunction(nullptr);
    gfx::SetLogFunction(nullptr);
    sys::SetLazyLibraryLogFunction(nullptr);
    ResetStartupSettingsForTest();
    AppTest::TearDown();
  }
  // The calls of the fakes only (the recording shell hooks write into the same log).
  std::vector<std::string> Steps() {
    static const std::vector<std::string> hooks = {"SetCursorType", "SetDeviceWindow", "SaveWindowRect", "Poll",
                                                   "FrameHook"};
    std::vector<std::string> out;
    for (const auto& c : g_calls) {
      bool hook = false;
      for (const auto& h : hooks) hook = hook || c.rfind(h, 0) == 0;
      if (!hook) out.push_back(c);
    }
    return out;
  }
  std::string Log() { return vgtest::ReadFile(LogFile()); }
  Knobs knobs;
};

TEST_F(StartupTest, AFullRunTakesEveryStepInOrderAndClearsSafetyQuitAtTheEnd) {
  EXPECT_EQ(WinMain(FakeServices()), 0);
  std::vector<std::string> want = {
      "AcquireSingleInstance", "MountArchives",  "CollectSystemInfo", "CreateApplication", "RunLauncher",
      "CreateMainWindow",      "CreateSound",    "CreateMusic 1",     "CreateDevice",      "DumpResources",
      "ClearBackBuffer",       "CreateInput",    "StartGdiplus",      "SetUpFrameSkin",    "InstallScriptHost",
      "InitSaveLoad",          "InitVar",        "LoadVoiceSettings", "ExecScript",        "LoadAccelerators",
      "RunMessageLoop",        "PrepareTeardown", "ResetGame",     "ShutdownScriptSystem"};
  want.insert(want.end(), kShutdown.begin() + 1, kShutdown.end());
  EXPECT_EQ(Steps(), want);
  EXPECT_EQ(knobs.safetyQuitInLoop, 1u);
  EXPECT_EQ(SafetyQuit(), 0u);
  EXPECT_EQ(knobs.initVarArg, 1);
  EXPECT_EQ(knobs.execPath, std::string(GetFilePath(11, "start")));
  EXPECT_EQ(knobs.execLabel, "top");
  EXPECT_EQ(knobs.execReport, 1);
  EXPECT_EQ(g_SysMenuDisable, 1);
  // The cursor is set up after the frame skin; the frame font is the bold template at the
  // base font size.
  EXPECT_EQ(knobs.skinPath, std::string(GetFilePath(19, "frame.png")));
  EXPECT_EQ(knobs.skinFont.lfHeight, 24);
  EXPECT_EQ(knobs.skinFont.lfWeight, 700);
  EXPECT_EQ(knobs.skinFont.lfCharSet, 128);
  EXPECT_EQ(knobs.skinFont.lfQuality, 4);
  EXPECT_EQ(CallsStartingWith("SetCursorType").front(), "SetCursorType 0");
  // The About dialog of the menu is known to the window layer.
  EXPECT_TRUE(win::HasDialogTemplate(105));

  const std::string log = Log();
  const size_t product = log.find("Product: "), path = log.find("Path: "), sound = log.find("\r\n[DirectSound]\r\n"),
               d3d = log.find("\r\n[Direct3D]\r\n"), input = log.find("\r\n[DirectInput]\r\n");
  ASSERT_NE(product, std::string::npos) << log;
  EXPECT_LT(product, path);
  EXPECT_LT(path, sound);
  EXPECT_LT(sound, d3d);
  EXPECT_LT(d3d, input);
  EXPECT_EQ(log.find("SafetyQuit:"), std::string::npos);
}

TEST_F(StartupTest, AStoredMusicDeviceReachesTheMusicDevicesCreation) {
  SetRegistryDword(g_RegSectionMain, "MusicDevice", 2);  // CD audio, not the default
  EXPECT_EQ(WinMain(FakeServices()), 0);
  EXPECT_EQ(CallsStartingWith("CreateMusic"), std::vector<std::string>{"CreateMusic 2"});
}

TEST_F(StartupTest, TheWindowIsStyledForTheModeAndTheScaleComesFromTheBackBuffer) {
  SetRegistryDword(g_RegSectionMain, "ScreenWidth", 1024);
  SetRegistryDword(g_RegSectionMain, "ScreenHeight", 768);
  StartupServices s = FakeServices();
  s.RunLauncher = [] {
    ReadScreenSettings();
    g_PresentParams.BackBufferWidth = g_ScreenWidth;
    g_PresentParams.BackBufferHeight = g_ScreenHeight;
    return 1;
  };
  s.RunMessageLoop = [](HACCEL) {
    RECT c;
    GetClientRect(g_hWnd, &c);
    Call("client " + std::to_string(c.right) + "x" + std::to_string(c.bottom));
    Call(std::string("menu ") + (GetMenu(g_hWnd) ? "1" : "0"));
    Call(std::string("visible ") + (IsWindowVisible(g_hWnd) ? "1" : "0"));
    Call(std::string("device window ") + (g_PresentParams.hDeviceWindow == g_hWnd ? "set" : "not set"));
    return 0;
  };
  WinMain(s);
  EXPECT_EQ(CallsStartingWith("client"), std::vector<std::string>{"client 1024x768"});
  EXPECT_EQ(CallsStartingWith("menu"), std::vector<std::string>{"menu 1"});
  EXPECT_EQ(CallsStartingWith("visible"), std::vector<std::string>{"visible 1"});
  EXPECT_EQ(g_FontSize, 19);  // (int)(0.8 * 24)
  EXPECT_DOUBLE_EQ(g_ScreenScale, 0.8);
  EXPECT_EQ(g_VisualRect.left, 0);
  EXPECT_EQ(g_VisualRect.top, 96);
  EXPECT_EQ(g_VisualRect.right, 1024);
  EXPECT_EQ(g_VisualRect.bottom, 672);
  EXPECT_EQ(CallsStartingWith("device window"), std::vector<std::string>{"device window set"});
}

// Each failure of the start-up: the steps up to it, the shutdown, what the player sees, and
// what "SafetyQuit" is afterwards (stored 0 before the run).
struct FailureCase {
  const char* name;
  void (*arrange)(Knobs&);
  const char* lastStep;   // the failing step
  bool shutdown;          // the shutdown sequence runs
  uint32_t safetyQuit;    // afterwards
  bool deviceMessage;     // the Direct3D failure box
};

class StartupFailureTest : public StartupTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(StartupFailureTest, EndsThroughTheShutdownWithSafetyQuitAsExpected) {
  const FailureCase& c = GetParam();
  c.arrange(knobs);
  if (std::string(c.name) == "emergency_return") SetRegistryDword(g_RegSectionMain, "SafetyQuit", 1);
  if (std::string(c.name) == "update_installer") {
    SetRegistryDword(g_RegSectionMain, "ConnectNetwork", 1);
    SetRegistryDword(g_RegSectionMain, "AutoUpdate", 1);
  }
  EXPECT_EQ(WinMain(FakeServices()), 0);
  const std::vector<std::string> steps = Steps();
  const auto last = std::find(steps.begin(), steps.end(), c.lastStep);
  ASSERT_NE(last, steps.end()) << c.name;
  std::vector<std::string> after(last + 1, steps.end());
  if (c.shutdown) {
    EXPECT_EQ(after, kShutdown) << c.name;
  } else {
    EXPECT_EQ(after, std::vector<std::string>{"ReleaseSingleInstance"}) << c.name;
  }
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "RunMessageLoop"), 0) << c.name;
  EXPECT_EQ(SafetyQuit(), c.safetyQuit) << c.name;
  const auto& boxes = win::headless::MessageBoxes();
  if (c.deviceMessage) {
    ASSERT_EQ(boxes.size(), 1u) << c.name;
    EXPECT_EQ(boxes[0].text, g_TextD3DInitFailed);
    EXPECT_EQ(boxes[0].caption, g_TextError);
    EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_ICONHAND));
  } else {
    EXPECT_TRUE(boxes.empty()) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Failures, StartupFailureTest,
    ::testing::Values(
        FailureCase{"emergency_return", [](Knobs& k) { k.emergency = 2; }, "ShowEmergencyDialog", false, 1, false},
        FailureCase{"no_application", [](Knobs& k) { k.application = false; }, "CreateApplication", true, 0, false},
        FailureCase{"update_installer", [](Knobs& k) { k.update = 1; }, "CheckUpdate", true, 0, false},
        FailureCase{"launcher_cancel", [](Knobs& k) { k.launcher = 2; }, "RunLauncher", true, 0, false},
        FailureCase{"no_window", [](Knobs& k) { k.window = false; }, "CreateMainWindow", true, 1, false},
        FailureCase{"no_device", [](Knobs& k) { k.device = E_FAIL; }, "CreateDevice", true, 1, true},
        FailureCase{"no_gdiplus", [](Knobs& k) { k.gdiplus = false; }, "StartGdiplus", true, 1, false}),
    [](const ::testing::TestParamInfo<FailureCase>& i) { return std::string(i.param.name); });

TEST_F(StartupTest, ACrashLeavesSafetyQuitSetAndTheNextStartSeesItBeforeTheLogIsEmptied) {
  knobs.crashInLoop = true;
  EXPECT_DEATH(WinMain(FakeServices()), "");
  EXPECT_EQ(SafetyQuit(), 1u);
  vgtest::WriteFile(LogFile(), "log of the crashed run\r\n");

  // The next start: the emergency dialog comes while the crashed run's log is still there.
  knobs.crashInLoop = false;
  static std::string* s_logAtDialog;
  std::string logAtDialog;
  s_logAtDialog = &logAtDialog;
  static std::string s_logFile;
  s_logFile = LogFile();
  StartupServices s = FakeServices();
  s.ShowEmergencyDialog = [] {
    Call("ShowEmergencyDialog");
    *s_logAtDialog = vgtest::ReadFile(s_logFile);
    return 1;
  };
  WinMain(s);
  EXPECT_EQ(Steps().at(1), "ShowEmergencyDialog");
  EXPECT_EQ(logAtDialog, "log of the crashed run\r\n");
  const std::string log = Log();
  EXPECT_EQ(log.find("log of the crashed run"), std::string::npos);
  EXPECT_NE(log.find("SafetyQuit: the previous run did not end cleanly."), std::string::npos);
  EXPECT_EQ(SafetyQuit(), 0u);
}

// True when text is one of the UI message table's texts (every text the player is shown is).
bool IsUiTableText(const std::string& text) {
  for (int i = 0; i < g_UiTextTableSize; ++i)
    for (int k = 0; k < g_UiTextTable[i].count; ++k)
      if (const char* t = g_UiTextTable[i].texts[k]; t && text == t) return true;
  return false;
}

TEST_F(StartupTest, ASecondCopyIsToldTheGameRunsAndLeavesTheFirstCopysStateAlone) {
  SetRegistryDword(g_RegSectionMain, "SafetyQuit", 1);  // the running copy's
  vgtest::WriteFile(LogFile(), "running copy's log\r\n");
  knobs.lock = false;
  EXPECT_EQ(WinMain(FakeServices()), 0);
  EXPECT_EQ(Steps(), std::vector<std::string>{"AcquireSingleInstance"});
  ASSERT_EQ(win::headless::MessageBoxes().size(), 1u);
  EXPECT_EQ(win::headless::MessageBoxes()[0].caption, g_TextNotice);
  EXPECT_TRUE(IsUiTableText(win::headless::MessageBoxes()[0].text));
  EXPECT_EQ(text::Cp932ToUtf8(win::headless::MessageBoxes()[0].text.c_str()), "ゲームは既に起動しています。");
  EXPECT_EQ(SafetyQuit(), 1u);
  EXPECT_EQ(Log(), "running copy's log\r\n");
}

TEST_F(StartupTest, TheInstanceLockIsHeldOnceAtATime) {
  ASSERT_TRUE(AcquireInstanceLock());
  // Another open file description of the same lock file is refused while it is held.
  const pid_t child = fork();
  if (child == 0) _exit(AcquireInstanceLock() ? 1 : 0);
  int status = -1;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a second holder got the lock";
  ReleaseInstanceLock();
  EXPECT_TRUE(AcquireInstanceLock());
  ReleaseInstanceLock();
}

// A listing of the lock's folder cut short before the lock file, held by the running copy
// under another letter case: the second copy does not start without the lock.
static dirent* ReadDirFailingAtLock(DIR* d) {
  dirent* e = readdir(d);
  if (e && std::strcmp(e->d_name, "VELMOR_G.LOCK") == 0) {
    errno = EIO;
    return nullptr;
  }
  return e;
}

TEST_F(StartupTest, ASecondStartThatCannotLookUpTheLockIsRefused) {
  const std::string lock = DiskPathForWrite(GetFilePath(5, "velmor_g.lock"), true);
  const std::string folder = lock.substr(0, lock.rfind('/'));
  ASSERT_TRUE(vgtest::WriteFile(folder + "/VELMOR_G.LOCK", ""));
  ASSERT_TRUE(AcquireInstanceLock());
  const pid_t child = fork();
  if (child == 0) {
    // A new name in the folder: its listing is made again, and cut short.
    if (!vgtest::WriteFile(folder + "/other", "")) _exit(2);
    SetReadDirFunctionForTest(&ReadDirFailingAtLock);
    _exit(AcquireInstanceLock() ? 1 : 0);
  }
  int status = -1;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the second copy started without the lock";
  ReleaseInstanceLock();
  EXPECT_FALSE(vgtest::Exists(folder + "/velmor_g.lock")) << "the player's lock file is the one used";
}

TEST_F(StartupTest, AFirstStartAsksTheNetworkQuestionOnceAndYesRunsTheUpdateCheckBeforeTheLauncher) {
  DeleteRegistry(g_RegSectionMain, "ConnectNetwork");
  win::headless::QueueMessageBoxAnswer(IDYES);
  WinMain(FakeServices());
  ASSERT_EQ(win::headless::MessageBoxes().size(), 1u);
  EXPECT_EQ(win::headless::MessageBoxes()[0].text, g_TextAskConnectNetwork);
  EXPECT_EQ(win::headless::MessageBoxes()[0].caption, g_TextConfirm);
  EXPECT_EQ(win::headless::MessageBoxes()[0].type, static_cast<UINT>(MB_YESNO | MB_ICONINFORMATION));
  EXPECT_EQ(GetRegistryDword(g_RegSectionMain, "ConnectNetwork"), 1u);
  EXPECT_EQ(GetRegistryDword(g_RegSectionMain, "AutoUpdate"), 1u);
  const std::vector<std::string> steps = Steps();
  const auto update = std::find(steps.begin(), steps.end(), "CheckUpdate");
  ASSERT_NE(update, steps.end());
  EXPECT_LT(update, std::find(steps.begin(), steps.end(), "RunLauncher"));

  // The second start asks nothing.
  g_calls.clear();
  win::headless::ClearMessageBoxes();
  WinMain(FakeServices());
  EXPECT_TRUE(win::headless::MessageBoxes().empty());
}

TEST_F(StartupTest, NoToTheNetworkQuestionStoresZeroForBothAndSkipsTheUpdateCheck) {
  DeleteRegistry(g_RegSectionMain, "ConnectNetwork");
  win::headless::QueueMessageBoxAnswer(IDNO);
  WinMain(FakeServices());
  uint32_t v = 7;
  ASSERT_TRUE(GetRegistry(g_RegSectionMain, "ConnectNetwork", &v, 0));
  EXPECT_EQ(v, 0u);
  v = 7;
  ASSERT_TRUE(GetRegistry(g_RegSectionMain, "AutoUpdate", &v, 0));
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(CallsStartingWith("CheckUpdate").size(), 0u);
}

// The real shutdown services with nothing made: the device object fails, and every release
// (fonts, glyph layer, device, archives, lock) copes.
// What the lower layers report once the start has set up this run's log reaches it, not only
// the console: the window layer's reason for a refused window, the device layer's for a refused
// picture, the loader's for a library that cannot be opened.
TEST_F(StartupTest, TheLowerLayersLinesAreInTheRunsLog) {
  struct Case {
    const char* name;
    void (*change)(StartupServices& s);
    const char* line;
    uint32_t safetyQuit;  // a game window that was never made leaves the run unfinished
  } cases[] = {
      {"a window the layer refuses",
       [](StartupServices& s) {
         s.CreateMainWindow = [] {
           Call("CreateMainWindow");
           return CreateWindowExA(0, "no such class", "x", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                                  nullptr);
         };
       },
       "CreateWindowEx: the window class is not registered", 1},
      {"a picture the device layer refuses",
       [](StartupServices& s) {
         s.MountArchives = [] {
           Call("MountArchives");
           // A run-length BMP stored top-down, which the format does not have.
           uint8_t bmp[62] = {'B', 'M'};
           const uint32_t fields[][2] = {{10, 58}, {14, 40}, {18, 2}, {22, 0xFFFFFFFEu}, {30, 1}, {46, 1}};
           for (const auto& f : fields) std::memcpy(bmp + f[0], &f[1], 4);
           bmp[26] = 1, bmp[28] = 8, bmp[61] = 1;
           D3DXIMAGE_INFO info;
           EXPECT_EQ(D3DXGetImageInfoFromFileInMemory(bmp, sizeof bmp, &info), D3DXERR_INVALIDDATA);
         };
       },
       "BMP: a run-length picture stored top-down cannot be read.", 0},
      {"a library that cannot be opened",
       [](StartupServices& s) {
         s.MountArchives = [] {
           Call("MountArchives");
           sys::LazyLibrary missing("libvg-startup-probe.so.1");
           EXPECT_EQ(missing.Handle(), nullptr);
         };
       },
       "Cannot load libvg-startup-probe.so.1: ", 0},
  };
  bool first = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts as a fresh start does.
    if (!first) TearDown(), SetUp();
    first = false;
    StartupServices s = FakeServices();
    c.change(s);
    EXPECT_EQ(WinMain(s), 0);
    EXPECT_EQ(SafetyQuit(), c.safetyQuit);
    EXPECT_NE(Log().find(c.line), std::string::npos) << Log();
  }
}

// The run's log starts empty before the archives are mounted, with its folders made. Emptying
// it waits for no sync of the disk (the launcher comes after it); what is not a regular file at
// its path is replaced by one, so the run's lines still reach it.
std::atomic<int> g_syncs{0};
struct LogAtMount {
  bool regular = false;
  std::string text = "(not read)";
  int syncs = -1;
};
LogAtMount* g_logAtMount = nullptr;
std::string* g_logFileAtMount = nullptr;

TEST_F(StartupTest, TheRunsLogStartsEmptyWithoutWaitingForTheDisk) {
  const struct {
    const char* name;
    void (*before)(const std::string& log);
    int syncs;  // syncs of the disk before the archives are mounted
  } cases[] = {
      {"the last run's log",
       [](const std::string& log) { vgtest::WriteFile(log, "the last run's lines\r\n"); }, 0},
      {"no folder yet",
       [](const std::string& log) {
         const std::string folder = log.substr(0, log.rfind('/'));
         unlink(log.c_str());
         rmdir(folder.c_str());
         ASSERT_NE(access(folder.c_str(), F_OK), 0);
       },
       0},
      // Replaced as a saved file is: written aside, synced, renamed over it, the folder synced.
      {"a pipe at its path",
       [](const std::string& log) {
         unlink(log.c_str());
         ASSERT_EQ(mkfifo(log.c_str(), 0600), 0);
       },
       2},
  };
  bool first = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!first) TearDown(), SetUp();
    first = false;
    std::string logFile = LogFile();
    c.before(logFile);
    LogAtMount atMount;
    g_logAtMount = &atMount;
    g_logFileAtMount = &logFile;
    g_syncs = 0;
    SetSyncFunctionForTest(+[](int fd) { return ++g_syncs, ::fsync(fd); });
    StartupServices s = FakeServices();
    s.MountArchives = [] {
      Call("MountArchives");
      struct stat st {};
      g_logAtMount->regular = stat(g_logFileAtMount->c_str(), &st) == 0 && S_ISREG(st.st_mode);
      if (g_logAtMount->regular) g_logAtMount->text = vgtest::ReadFile(*g_logFileAtMount);
      g_logAtMount->syncs = g_syncs;
    };
    EXPECT_EQ(WinMain(s), 0);
    SetSyncFunctionForTest(nullptr);
    g_logAtMount = nullptr;
    g_logFileAtMount = nullptr;
    EXPECT_TRUE(atMount.regular);
    EXPECT_EQ(atMount.text, "") << "the log when the archives are mounted";
    EXPECT_EQ(atMount.syncs, c.syncs);
    EXPECT_NE(Log().find("Product: "), std::string::npos) << Log();
  }
}

TEST_F(StartupTest, TheGamesShutdownCopesWithObjectsThatWereNeverMade) {
  StartupServices s = DefaultStartupServices();
  s.CreateApplication = [] { return false; };
  s.CollectSystemInfo = [] {};
  EXPECT_EQ(WinMain(s), 0);
  EXPECT_EQ(g_pD3DApp, nullptr);
  EXPECT_EQ(SafetyQuit(), 0u);
  // The lock was given back.
  EXPECT_TRUE(AcquireInstanceLock());
  ReleaseInstanceLock();
}

// The real services on the headless window layer and the recording device: the game's own
// start-up and shutdown run through, frames are drawn, and the loop ends by the quit message.
TEST_F(StartupTest, TheGamesServicesRunOnTheHeadlessWindowAndTheRecordingDevice) {
  gfx::SetBackend(gfx::Backend::Recording);
  gfx::ResetRecording();
  SetFrameDevice(nullptr);
  ResetShellHooksForTest();
  g_Shell.CurrentTimeSec = [] { return g_now += 0.02; };
  StartupServices s = DefaultStartupServices();
  s.CollectSystemInfo = [] {};
  s.InstallScriptHost = [] {};
  static int s_planeUpdates;
  static double s_planeSeconds;
  static bool s_quitPosted;
  static int s_frameDraws;
  static bool s_frameGone;
  s_planeUpdates = 0;
  s_planeSeconds = 0.0;
  s_quitPosted = false;
  s.RunMessageLoop = [](HACCEL acc) {
    // A plane with an update callback is advanced by every step; one marked for automatic
    // drawing is drawn by the step's plane list draw.
    const D3DPlaneVertex quad[4] = {{0, 0}, {16, 0}, {0, 16}, {16, 16}};
    D3DPlane* plane = nullptr;
    D3D_CreatePlaneFromVertices(quad, 4, &plane, 0, D3DPOOL_MANAGED);
    if (plane) {
      plane->updateCallback = [](D3DPlane*, double seconds, uint32_t) -> BOOL {
        ++s_planeUpdates;
        s_planeSeconds += seconds;
        // Quit (confirmed) once the plane has seen time pass, however slowly frames come.
        if (s_planeSeconds > 0.0 && !s_quitPosted) {
          s_quitPosted = true;
          PostMessageA(g_hWnd, 0x40A, 0, 0);
        }
        return TRUE;
      };
      plane->flags |= D3DPLANE_AUTODRAW;
    }
    // A frame window is drawn by every frame and goes with the main window.
    s_frameDraws = 0;
    s_frameGone = false;
    CreateFrameWindow(
        kFrameAuto, kFrameAuto, 100, 40, 20,
        [](CFrameWindow*, int message, intptr_t, uint32_t) {
          if (message == kFrameBeforeDraw) ++s_frameDraws;
          if (message == kFrameDestroy) s_frameGone = true;
          return 0;
        },
        0, 0);
    PostMessageA(g_hWnd, WM_COMMAND, 40100, 0);  // Alt+Enter
    // Frames run while the queue is empty. Should time never reach the plane, this timer
    // still ends the loop, and the checks below fail instead of the test hanging.
    SetTimer(g_hWnd, 77, 10000, [](HWND h, UINT, uintptr_t id, DWORD) {
      KillTimer(h, id);
      PostMessageA(h, 0x40A, 0, 0);
    });
    // The sound device and the music window stand while the game runs.
    Call(std::string("sound: ") + (g_pDirectSound ? "device" : "none") + (Music_IsReady() ? ", music" : ""));
    const int r = RunMessageLoop(acc);
    Call(std::string("after toggle: ") + (IsFullScreen() ? "full" : "windowed"));
    if (plane) plane->Release();
    return r;
  };
  // The player starts the game from the launcher once the archives are read.
  win::headless::SetDialogDriver([](HWND dialog, int id) {
    if (id != 220) return;
    SendMessageA(dialog, WM_TIMER, 2, 0);
    EXPECT_TRUE(win::headless::Click(dialog, IDOK));
  });
  EXPECT_EQ(WinMain(s), 0);
  win::headless::SetDialogDriver(nullptr);
  EXPECT_EQ(g_pD3DApp, nullptr);
  EXPECT_EQ(SafetyQuit(), 0u);
  EXPECT_EQ(CallsStartingWith("after toggle"), std::vector<std::string>{"after toggle: full"});
  EXPECT_EQ(CallsStartingWith("sound"), std::vector<std::string>{"sound: device, music"});
  EXPECT_EQ(g_pDirectSound, nullptr);
  EXPECT_FALSE(Music_IsReady());
  const auto& calls = gfx::RecordedCalls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "Present"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "Reset"), calls.end());
  EXPECT_GT(s_planeUpdates, 0);
  EXPECT_GT(s_planeSeconds, 0.0);
  EXPECT_GT(s_frameDraws, 0);
  EXPECT_TRUE(s_frameGone);
  EXPECT_TRUE(g_FrameWindowList.empty());
  EXPECT_NE(std::find_if(calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("DrawPrimitive", 0) == 0; }),
            calls.end());
  const std::string log = Log();
  EXPECT_NE(log.find("Launcher: 1280x720 windowed"), std::string::npos) << log;
  EXPECT_NE(log.find("Changed fullscreen mode"), std::string::npos) << log;
  EXPECT_NE(log.find("[DirectSound]\r\nSound Driver Name: Test output\r\n"), std::string::npos) << log;
  gfx::SetBackend(gfx::Backend::OpenGL);
  gfx::ResetRecording();
}

TEST_F(StartupTest, TheProductLineCarriesTheVersionWithABlankOrALetter) {
  struct Case {
    uint16_t major, minor, third;
    const char* want;
  };
  for (const Case& c : {Case{0, 3, 0, " 0.03 \r\n"}, Case{1, 2, 1, " 1.02a\r\n"}, Case{2, 10, 3, " 2.10c\r\n"}}) {
    SetVersionBlockSource([c](const std::string&, std::vector<uint8_t>& block) {
      block = BuildVersionBlock(MakeVersionResource(c.major, c.minor, c.third, 0));
      return true;
    });
    ResetVersionCacheForTest();
    ResetLogForTest();
    LogProductLines();
    const std::string log = Debug();
    Debug().clear();
    const std::string want = std::string("Product: ") + GetFileDescription() + c.want;
    EXPECT_EQ(log.rfind(want, 0), 0u) << log;
    EXPECT_NE(log.find(std::string("Path: ") + GetExePath() + "\r\n"), std::string::npos);
  }
  SetVersionBlockSource(nullptr);
  ResetVersionCacheForTest();
}

// ---- settings of section "main" ------------------------------------------------------------

TEST_F(StartupTest, AnEmptySectionLeavesEveryDefault) {
  ReadMainSettings();
  ReadRescueSettings();
  ReadTextureFilters();
  ReadScreenSettings();
  const std::vector<std::pair<const char*, int>> got = {
      {"MsgSkipUnseen", g_MsgSkipUnseen},       {"MsgSkipLowCancel", g_MsgSkipLowCancel},
      {"MsgAutoInterval", g_MsgAutoInterval},   {"MsgAutoUnit", g_MsgAutoUnit},
      {"MsgAutoNoVoiceToSkip", g_MsgAutoNoVoiceToSkip}, {"VoiceSkip", g_VoiceSkip},
      {"SoundVolume", g_SoundVolume},           {"MusicVolume", g_MusicVolume},
      {"VoiceVolume", g_VoiceVolume},           {"VoicePower", g_VoicePower},
      {"AdvEffectEnable", g_AdvEffectEnable},   {"BtlSkipEnable", g_BtlSkipEnable},
      {"BtlTextVisible", g_BtlTextVisible},     {"LimitDifferenceCG", g_LimitDifferenceCG},
      {"MovieSkip", g_MovieSkip},               {"HSceneSkip", g_HSceneSkip},
      {"ShadowEnable", g_ShadowEnable},         {"GlareEnable", g_GlareEnable},
      {"BumpEnable", g_BumpEnable},             {"ReflectLevel", g_ReflectLevel},
      {"BalloonEnable", g_BalloonEnable},       {"BalloonTime", g_BalloonTime},
      {"CursorAutoMove", g_CursorAutoMove},     {"CursorSpeed", g_CursorSpeed},
      {"WindowDisguiseType", g_WindowDisguiseType}, {"FullScreenDisguiseType", g_FullScreenDisguiseType},
      {"DisableHitmark", g_DisableHitmark},     {"BitEffectVisible", g_BitEffectVisible},
      {"ShadowVisible", g_ShadowVisible},       {"BattleDifficulty", g_BattleDifficulty},
      {"EnableRescue", g_EnableRescue},         {"ReserveRescue", g_ReserveRescue},
      {"TextureFilterMin", g_TextureFilterMin}, {"TextureFilterMag", g_TextureFilterMag},
      {"ScreenWidth", g_ScreenWidth},           {"ScreenHeight", g_ScreenHeight},
      {"RefreshRate", g_RefreshRate},           {"Fullscreen", g_Fullscreen},
      {"DevType", g_DevType},                   {"FieldReduce", g_FieldReduce},
      {"CharReduce", g_CharReduce},             {"HWCursor", g_HWCursor},
      {"ShaderEnable", g_ShaderEnable},         {"VoiceVolumeCurrent", g_VoiceVolumeCurrent},
      {"MsgUseRuby", g_MsgUseRuby}};
  const std::vector<int> want = {0, 0, 1000, 60, 0, 0, 9500, 8500, 10000, 0, 1, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 500,
                                 1, 4, 1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1280, 720, 0, 0, 1, 0, 0, 1, 1, 10000, 1};
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].second, want[i]) << got[i].first;
  EXPECT_EQ(g_WndColor, 0xAA001E3Cu);
  EXPECT_EQ(g_WndColorHSV.h, 210);
  EXPECT_EQ(g_WndColorHSV.a, 170);
}

TEST_F(StartupTest, StoredValuesReplaceTheDefaultsAndTheVoiceInPlayFollowsTheVoiceVolume) {
  SetRegistryDword(g_RegSectionMain, "MsgAutoInterval", 700);
  SetRegistryDword(g_RegSectionMain, "VoiceVolume", 4000);
  SetRegistryDword(g_RegSectionMain, "BattleDifficulty", 2);
  SetRegistryDword(g_RegSectionMain, "HSceneSkip", 0);
  SetRegistryDword(g_RegSectionMain, "MsgUseRuby", 0);
  ReadMainSettings();
  EXPECT_EQ(g_MsgUseRuby, 0) << "the player's ruby switch";
  EXPECT_EQ(g_MsgAutoInterval, 700);
  EXPECT_EQ(g_VoiceVolume, 4000);
  EXPECT_EQ(g_VoiceVolumeCurrent, 4000);
  EXPECT_EQ(g_BattleDifficulty, 2);
  EXPECT_EQ(g_HSceneSkip, 0);
}

TEST_F(StartupTest, TheWindowColourComesFromItsHsvFormOrElseFromItsArgbForm) {
  // 16 bytes of HSV win.
  const int32_t hsv[4] = {120, 255, 255, 128};
  SetRegistry(g_RegSectionMain, "WndColorHSV", REG_BINARY, hsv, sizeof hsv);
  SetRegistryDword(g_RegSectionMain, "WndColor", 0xFF0000FFu);
  ReadMainSettings();
  EXPECT_EQ(g_WndColor, 0x8000FF00u);
  EXPECT_EQ(g_WndColorHSV.h, 120);

  // A stored colour outside the ranges is pulled into them (the products of the conversion
  // would overflow), with a log line.
  struct Hostile {
    int32_t hsv[4];
    HSV want;
  };
  const Hostile hostile[] = {
      {{INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX}, {359, 255, 255, 255}},
      {{INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN}, {0, 0, 0, 0}},
      {{-60, 300, 1000, 170}, {0, 255, 255, 170}},
  };
  for (const Hostile& c : hostile) {
    ResetStartupSettingsForTest();
    Debug().clear();
    SetRegistry(g_RegSectionMain, "WndColorHSV", REG_BINARY, c.hsv, sizeof c.hsv);
    ReadMainSettings();
    EXPECT_EQ(g_WndColorHSV.h, c.want.h) << c.hsv[0];
    EXPECT_EQ(g_WndColorHSV.s, c.want.s) << c.hsv[1];
    EXPECT_EQ(g_WndColorHSV.v, c.want.v) << c.hsv[2];
    EXPECT_EQ(g_WndColorHSV.a, c.want.a) << c.hsv[3];
    EXPECT_EQ(g_WndColor, HsvToArgb(&c.want)) << c.hsv[0];
    EXPECT_NE(Debug().find("WndColorHSV"), std::string::npos) << c.hsv[0];
  }
  HSV wild{INT32_MAX, INT32_MAX, INT32_MAX, -5};  // as {359, 255, 255, 0}
  EXPECT_EQ(HsvToArgb(&wild), 0x00FF0004u);

  // Any other length is ignored: the ARGB form is read and the HSV form derived from it.
  for (uint32_t size : {12u, 15u, 8u}) {
    ResetStartupSettingsForTest();
    SetRegistry(g_RegSectionMain, "WndColorHSV", REG_BINARY, hsv, size);
    ReadMainSettings();
    EXPECT_EQ(g_WndColor, 0xFF0000FFu) << size;
    EXPECT_EQ(g_WndColorHSV.h, 240) << size;
    EXPECT_EQ(g_WndColorHSV.s, 255) << size;
    EXPECT_EQ(g_WndColorHSV.v, 255) << size;
    EXPECT_EQ(g_WndColorHSV.a, 255) << size;
  }
}

TEST_F(StartupTest, HsvAndArgbConvertBothWays) {
  HSV def = kDefaultWndColorHSV;
  EXPECT_EQ(HsvToArgb(&def), 0xAA001E3Cu);
  HSV back{};
  ArgbToHsv(&back, 0xAA001E3Cu);
  EXPECT_EQ(back.h, 210);
  EXPECT_EQ(back.s, 255);
  EXPECT_EQ(back.v, 60);
  EXPECT_EQ(back.a, 170);
  HSV grey{0, 0, 77, 255};
  EXPECT_EQ(HsvToArgb(&grey), 0xFF4D4D4Du);
  ArgbToHsv(&back, 0x00808080u);
  EXPECT_EQ(back.h, 0);
  EXPECT_EQ(back.s, 0);
  EXPECT_EQ(back.v, 128);
}

TEST_F(StartupTest, TheAccountBlockIsReadWholeWhateverItsLength) {
  for (size_t size : {size_t{16}, size_t{260}, size_t{261}, size_t{1000}}) {
    std::vector<uint8_t> block(size);
    for (size_t i = 0; i < size; ++i) block[i] = static_cast<uint8_t>(i * 7);
    SetRegistry(g_RegSectionMain, "UserAccount", REG_BINARY, block.data(), static_cast<uint32_t>(size));
    g_UserAccount = {1, 2, 3};
    ReadUserAccount();
    EXPECT_EQ(g_UserAccount, block) << size;
  }
  DeleteRegistry(g_RegSectionMain, "UserAccount");
  ReadUserAccount();
  EXPECT_TRUE(g_UserAccount.empty());
  // A block far beyond any account is refused with a log line.
  std::vector<uint8_t> huge(100000, 0x41);
  SetRegistry(g_RegSectionMain, "UserAccount", REG_BINARY, huge.data(), static_cast<uint32_t>(huge.size()));
  ReadUserAccount();
  EXPECT_TRUE(g_UserAccount.empty());
  EXPECT_NE(Debug().find("account block is 100000 bytes"), std::string::npos);
}

TEST_F(StartupTest, AScreenSizeThatCannotBeUsedFallsBackToTheDesignSize) {
  struct Case {
    int64_t w, h;
    int wantW, wantH;
  };
  for (const Case& c : {Case{1920, 1080, 1920, 1080}, Case{0, 0, 1280, 720}, Case{0, 720, 1280, 720},
                        Case{1280, 0, 1280, 720}, Case{-1, 720, 1280, 720}, Case{100000, 720, 1280, 720},
                        Case{640, 480, 640, 480}, Case{2, 2, 1280, 720}}) {
    SetRegistryDword(g_RegSectionMain, "ScreenWidth", static_cast<uint32_t>(c.w));
    SetRegistryDword(g_RegSectionMain, "ScreenHeight", static_cast<uint32_t>(c.h));
    ReadScreenSettings();
    EXPECT_EQ(g_ScreenWidth, c.wantW) << c.w << "x" << c.h;
    EXPECT_EQ(g_ScreenHeight, c.wantH) << c.w << "x" << c.h;
  }
}

TEST_F(StartupTest, TheVisualRectangleIsTheScaledDesignAreaCentred) {
  struct Case {
    int w, h;
    RECT want;
    int fontSize;
  };
  for (const Case& c : {Case{1280, 720, {0, 0, 1280, 720}, 24}, Case{1024, 768, {0, 96, 1024, 672}, 19},
                        Case{1366, 768, {0, 0, 1365, 768}, 25}, Case{1920, 1200, {0, 60, 1920, 1140}, 36},
                        Case{800, 600, {0, 75, 800, 525}, 15}}) {
    ComputeScreenScale(c.w, c.h);
    EXPECT_EQ(g_VisualRect.left, c.want.left) << c.w << "x" << c.h;
    EXPECT_EQ(g_VisualRect.top, c.want.top) << c.w << "x" << c.h;
    EXPECT_EQ(g_VisualRect.right, c.want.right) << c.w << "x" << c.h;
    EXPECT_EQ(g_VisualRect.bottom, c.want.bottom) << c.w << "x" << c.h;
    EXPECT_EQ(ComputeFontSize(c.w, c.h), c.fontSize) << c.w << "x" << c.h;
  }
}

// The frame step asks for the FPS font every frame it shows the text: a font that cannot be
// made is tried and logged once, not once a frame, until the fonts are released.
TEST_F(StartupTest, AnFpsFontThatCannotBeMadeIsTriedAndLoggedOnce) {
  gfx::SetBackend(gfx::Backend::Recording);
  gfx::ResetRecording();
  ASSERT_TRUE(D3D_CreateApplication());
  D3DPRESENT_PARAMETERS p = gfxtest::Params(64, 64);
  ASSERT_EQ(g_pD3DApp->SetDevice(nullptr, &p, 0, D3DDEVTYPE_HAL, 0x44), S_OK);
  StartupServices s = DefaultStartupServices();
  PostQuitMessage(0);
  EXPECT_EQ(s.RunMessageLoop(nullptr), 0);  // installs the FPS font entries; ends at once
  auto count = [](const std::string& log, const std::string& what) {
    size_t n = 0;
    for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
    return n;
  };
  Debug().clear();
  for (int frame = 0; frame < 3; ++frame) EXPECT_FALSE(g_Shell.EnsureFpsFont(0)) << frame;  // height 0: no font
  EXPECT_EQ(count(Debug(), "has height 0"), 1u) << Debug();
  EXPECT_EQ(count(Debug(), "The FPS text has no font"), 1u) << Debug();
  // Released fonts are made afresh: a usable height gets its font.
  s.ReleaseFonts();
  EXPECT_TRUE(g_Shell.EnsureFpsFont(13)) << Debug();
  s.ReleaseFonts();
  g_pD3DApp->Release();
  g_pD3DApp = nullptr;
  gfx::SetBackend(gfx::Backend::OpenGL);
  gfx::ResetRecording();
}

}  // namespace
}  // namespace apptest

namespace apptest {
namespace {

// The frame step's sprite hooks reach the sprite list: group 0 is advanced and drawn, other
// groups are left to their owners, and a step without time only clears the drawn flags.
TEST_F(StartupTest, TheFrameStepAdvancesAndDrawsSpriteGroupZero) {
  InstallStartupShellHooks();
  SpriteSource source;
  std::string error, image;
  ASSERT_TRUE(SpriteParseDescription(
      "texture t.png\ncell 1 0 0 0 4 4 0 0\ncell 2 0 0 0 4 4 0 0\nanimation a p1,2", &source, &error));
  ASSERT_TRUE(SpriteWriteImage(source, &image, &error)) << error;
  ISprite mine, owned;
  for (ISprite* s : {&mine, &owned}) {
    s->data =
        SpriteLoadStructure(reinterpret_cast<const uint8_t*>(image.data()), image.size(), "sprite\\t.spr");
    ASSERT_NE(s->data, nullptr);
    ASSERT_TRUE(s->Play("a", SPRITE_VISIBLE | SPRITE_PLAYING, 0));
  }
  owned.group = 1;
  g_Shell.UpdateSprites(0.03, 0);
  EXPECT_EQ(mine.currentFrame, 2u);
  EXPECT_EQ(owned.currentFrame, 1u);
  g_Shell.DrawSprites(0, true);
  EXPECT_EQ(mine.drawn, 1u);
  EXPECT_EQ(owned.drawn, 0u);
  owned.drawn = 1;
  g_Shell.UpdateSprites(0, 0);
  EXPECT_EQ(mine.drawn + owned.drawn, 0u);
}

}  // namespace
}  // namespace apptest
