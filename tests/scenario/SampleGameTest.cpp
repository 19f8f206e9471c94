// The bundled sample game's scripts run from "_global" through the start script, its scenes
// and back.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "app/StartupSettings.h"
#include "framework/base/FilePath.h"
#include "framework/base/Pack.h"
#include "framework/base/PackBuilder.h"
#include "framework/d3d/D3DFixture.h"
#include "framework/ui/FrameInput.h"
#include "framework/ui/FrameWindow.h"
#include "framework/ui/Sprite.h"
#include "menu/SaveLoad.h"
#include "menu/StaffRoll.h"
#include "menu/StaffRollFile.h"
#include "platform/text/Cp932.h"
#include "platform/win/Win.h"
#include "scenario/SampleGameScripts.h"
#include "scenario/ScenarioFixture.h"
#include "script/ScriptBindings.h"

namespace {

const std::string kGame = std::string(VG_SOURCE_DIR) + "/game";

class SampleGameTest : public ScenarioFixture {
 protected:
  void SetUp() override {
    ScenarioFixture::SetUp();
    ASSERT_TRUE(vgtest::WriteSampleGameScripts([this](const std::string& name, const std::string& source) {
      WriteScript(name, source);
    }));
  }
};

TEST_F(SampleGameTest, TheStartScriptRunsThePrologueAndCallsTheEveningSceneByItsJapaneseName) {
  _InitVar(true);
  ASSERT_EQ(ExecScript(GetFilePath(11, "start"), "top", 1), 1);
  EXPECT_EQ(TakePrinted().rfind("global script ready\n", 0), 0u);
  EXPECT_STREQ(GetCurrentScriptLabel(), "top");

  Step(1.0 / 60);  // the start script's first page
  EXPECT_STREQ(GetCurrentScriptName(), "start");
  EXPECT_EQ(g_PageWait, 1) << "the page waits for the player";
  // Its set-up asked the engine what it is and ran the title functions, which do nothing.
  const std::string printed = TakePrinted();
  EXPECT_NE(printed.find("screen\t"), std::string::npos) << printed;
  EXPECT_NE(printed.find("title\t0\t0"), std::string::npos) << printed;
  EXPECT_NE(printed.find("flag\tfalse"), std::string::npos) << printed;

  Advance();  // the prologue, called from the start script, shows its first page
  EXPECT_STREQ(GetCurrentScriptName(), "prologue");
  EXPECT_EQ(ProcessNames(), "Script Script ");
  EXPECT_EQ(text::Cp932ToUtf8(g_SaveSlots[100].header.title), "序章");
  EXPECT_TRUE(g_SaveSlots[100].valid);
  for (int i = 0; i < 3; ++i) Advance();  // its other pages
  Step(1.0 / 60);                          // the branch to the second chapter calls the evening
  EXPECT_EQ(g_ScriptErrorCount, 0u) << TakeLog();
  EXPECT_EQ(GetVar("PrologueSeen"), 1);
  EXPECT_EQ(text::Cp932ToUtf8(GetCurrentScriptName()), "夕暮れ");
  EXPECT_STREQ(GetCurrentScriptLabel(), "top");
  EXPECT_EQ(g_PageWait, 1);
  EXPECT_EQ(ProcessNames(), "Script Script ");

  const std::string log = text::Cp932ToUtf8(TakeLog());
  EXPECT_EQ(log.find("not connected yet"), std::string::npos) << log;
  EXPECT_EQ(log.find("SCRIPT"), std::string::npos) << log;
  EXPECT_FALSE(GetMessageLog().Current().lines.empty());

  // A restart enters the start script at "restart" with a fresh state and fresh variables;
  // after its page the story is played again from the morning.
  g_RestartRequested = true;
  Step(1.0 / 60);
  EXPECT_STREQ(GetCurrentScriptLabel(), "restart");
  EXPECT_EQ(g_ScriptErrorCount, 0u);
  Step(1.0 / 60);
  EXPECT_EQ(GetVar("PrologueSeen"), 0) << "the variables were reset";
  Advance();
  EXPECT_STREQ(GetCurrentScriptName(), "start");
  EXPECT_STREQ(GetCurrentScriptLabel(), "morning");
  EXPECT_EQ(g_PageWait, 1) << "the morning's page";
  EXPECT_EQ(text::Cp932ToUtf8(g_SaveSlots[100].header.title), "序章") << "the new game's checkpoint";
  Advance();
  EXPECT_STREQ(GetCurrentScriptName(), "prologue") << "the story again";
  EXPECT_EQ(g_ScriptErrorCount, 0u) << TakeLog();
}

TEST_F(SampleGameTest, TheEndPlaysTheStaffRollBeforeTheLastPage) {
  // The staff roll as the game's build writes it.
  std::vector<StaffRecord> records;
  std::string error;
  ASSERT_TRUE(ParseStaffList(vgtest::ReadFile(std::string(VG_SOURCE_DIR) + "/game/data/ending.staff"), &records,
                             &error))
      << error;
  std::filesystem::create_directories(std::string(dir / "bin/data"));
  ASSERT_TRUE(vgtest::WriteFile(dir / "bin/data/ending.dat", WriteStaffRecords(records)));

  // The end, reached after the epilogue.
  _InitVar(true);
  SetVar("EpilogueSeen", 1);
  ASSERT_EQ(ExecScript(GetFilePath(11, "start"), "end", 1), 1);
  Step(1.0 / 60);
  EXPECT_STREQ(GetCurrentScriptLabel(), "end");
  EXPECT_EQ(ProcessNames(), "Script Staffroll ");
  EXPECT_EQ(g_PageWait, 0) << "the last page waits for the roll";

  // No music plays, so the roll keeps time by the frames: 24 s of credits, then the 4 s fade.
  // The first roll cannot be skipped.
  int seconds = 0;
  win::SetKeyDown(VK_ESCAPE, true);
  while (g_StaffProcess && seconds < 60) {
    g_StaffProcess->Update(1.0);
    g_StaffProcess->Draw();
    RunStaffrollRequests();
    ++seconds;
  }
  win::SetKeyDown(VK_ESCAPE, false);
  EXPECT_EQ(seconds, 28);
  EXPECT_EQ(ProcessNames(), "Script ");
  Step(1.0 / 60);
  // The last question, with its choice open: the question stays in the window.
  EXPECT_FALSE(AllFrameWindowsHaveStyle(4)) << "the last choice";
  EXPECT_EQ(g_PageWait, 0);
  EXPECT_EQ(g_MsgShown, 1);
  std::string question;
  for (const std::string& line : GetMessageLog().Current().lines) question += text::Cp932ToUtf8(line);
  EXPECT_EQ(question, "おしまい。遊んでくれてありがとう。") << "the question is laid out";
  EXPECT_EQ(g_ScriptErrorCount, 0u) << TakeLog();
  const std::string log = TakeLog();
  EXPECT_EQ(log.find("not connected yet"), std::string::npos) << log;
  EXPECT_EQ(log.find("EndingData Error!"), std::string::npos) << log;
  EXPECT_EQ(log.find("font time error"), std::string::npos) << log;
}

// The game as the build packs it, pictures included, on a device of the recording backend.
class SampleGameOnDeviceTest : public SampleGameTest {
 protected:
  void SetUp() override {
    SampleGameTest::SetUp();
    ComputeScreenScale(128, 72);
    ASSERT_NO_FATAL_FAILURE(SetUpTestDevice(gfx::Backend::Recording, 128, 72, false, &egl));
    std::error_code error;
    std::filesystem::copy_file(VG_GAME_PAK, std::string(dir / "bin/game00.pak"), error);
    ASSERT_FALSE(error) << VG_GAME_PAK << ": " << error.message();
    ASSERT_GT(MountPackFiles(GetFilePath(0, "*.pak"), 0), 0);
    while (!IsPackMounted()) std::this_thread::yield();
    TakeLog();
  }
  void TearDown() override {
    // Everything that holds a texture goes before the device.
    Clean();
    DestroyAllSprites();
    ResetSpritesForTest();
    ClosePackFiles();
    if (g_pD3DApp) g_pD3DApp->Release();
    g_pD3DApp = nullptr;
    g_ResetCallbacks.clear();
    egl.reset();
    gfx::SetBackend(gfx::Backend::OpenGL);
    gfx::ResetRecording();
    ResetStartupSettingsForTest();
    SampleGameTest::TearDown();
  }
  // The colour of a texel of a render-target texture.
  static uint32_t Texel(D3DTexture* texture, UINT x, UINT y) {
    IDirect3DSurface9 *level = nullptr, *copy = nullptr;
    uint32_t texel = 0;
    D3DSURFACE_DESC desc{};
    if (texture && texture->pTexture && SUCCEEDED(texture->pTexture->GetSurfaceLevel(0, &level)) &&
        SUCCEEDED(level->GetDesc(&desc)) && x < desc.Width && y < desc.Height &&
        SUCCEEDED(g_pD3DApp->pDevice->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format,
                                                                  D3DPOOL_SYSTEMMEM, &copy, nullptr)) &&
        SUCCEEDED(g_pD3DApp->pDevice->GetRenderTargetData(level, copy))) {
      D3DLOCKED_RECT lr;
      if (SUCCEEDED(copy->LockRect(&lr, nullptr, D3DLOCK_READONLY))) {
        texel = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(lr.pBits) + y * lr.Pitch)[x];
        copy->UnlockRect();
      }
    }
    if (copy) copy->Release();
    if (level) level->Release();
    return texel;
  }
  std::unique_ptr<gfx::EglContext> egl;
};

// The evening scene photographs the room into a small layer and patches a difference picture
// into it: the picture fits the snapshot, so it is drawn there and nothing fails.
TEST_F(SampleGameOnDeviceTest, TheEveningSnapshotTakesItsDifferencePicture) {
  _InitVar(true);
  ASSERT_EQ(ExecScript(GetFilePath(11, "start"), "top", 1), 1);
  Step(1.0 / 60);
  for (int i = 0; i < 4; ++i) Advance();
  Step(1.0 / 60);  // the evening's first page
  ASSERT_EQ(text::Cp932ToUtf8(GetCurrentScriptName()), "夕暮れ") << TakeLog();
  ASSERT_NE(FindLayerPlane("BG"), nullptr) << "the room is shown: " << TakeLog();
  TakeLog();

  Advance();  // the snapshot, shown for a moment
  const std::string log = TakeLog();
  EXPECT_EQ(g_ScriptErrorCount, 0u) << log;
  EXPECT_EQ(log.find("D3DTexture::"), std::string::npos) << log;
  CLayer* snapshot = FindLayerPlane("SNAP2");
  ASSERT_NE(snapshot, nullptr) << log;
  ASSERT_NE(snapshot->texture, nullptr);
  // A quarter of the room: its window (from (45, 30) to (130, 95)) shows the dusk sky, dark in
  // green, while the wall beside it is still the room's light one.
  EXPECT_EQ(snapshot->texture->srcWidth, 320u);
  EXPECT_EQ(snapshot->texture->srcHeight, 180u);
  for (const auto& [x, y] : {std::pair{55u, 35u}, std::pair{120u, 45u}}) {
    const uint32_t sky = Texel(snapshot->texture, x, y);
    EXPECT_LT((sky >> 8) & 0xFFu, 150u) << std::hex << sky << " at " << std::dec << x << ", " << y;
  }
  for (const auto& [x, y] : {std::pair{20u, 40u}, std::pair{200u, 60u}}) {
    const uint32_t wall = Texel(snapshot->texture, x, y);
    EXPECT_GT((wall >> 8) & 0xFFu, 180u) << std::hex << wall << " at " << std::dec << x << ", " << y;
  }
}

// The thought after the star floats as a dark band across the middle of the picture, where the
// backlog's rows would be written over it: the backlog stays shut while the thought waits to
// be picked, and opens again on the page after it.
TEST_F(SampleGameOnDeviceTest, TheBacklogStaysShutWhileTheThoughtWaitsToBePicked) {
  _InitVar(true);
  ASSERT_EQ(ExecScript(GetFilePath(11, "start"), "top", 1), 1);
  // Return, now and then, takes every page, question and thought; the hot-spots get their keys
  // from the window, where an arrow key points at the star before Return picks it.
  auto until = [this](auto shown) {
    for (int frame = 0; frame < 3000 && !shown(); ++frame) {
      CProcess* top = FindProcess(nullptr);
      const bool pointed = FindLayerPlane("@0") || g_LinkCursor >= 0;
      if (frame % 20 == 19 && g_LinkMode && top)
        top->HandleMessage(nullptr, WM_KEYDOWN, pointed ? VK_RETURN : frame % 40 == 19 ? VK_DOWN : VK_UP, 0);
      else if (frame % 20 == 19) Push(dik::kReturn);
      UpdateFrameWindows(1.0 / 60);  // the questions are frame windows
      Step(1.0 / 60);
      // Drawn, as the shell does, so each page enters the backlog when it shows.
      if ((top = FindProcess(nullptr))) top->Draw();
    }
    return shown();
  };
  ASSERT_TRUE(until([] { return g_LinkMode != 0 && FindLayerPlane("@0") != nullptr; })) << TakeLog();
  ASSERT_GT(MessageLogRecordCount(), 0) << "the pages before it are in the backlog";
  EXPECT_FALSE(IsLogButtonEnabled());
  EXPECT_FALSE(PressLogButton());
  EXPECT_FALSE(IsBackViewOpen()) << "the backlog opened over the thought";

  ASSERT_TRUE(until([] { return g_PageWait != 0 && FindLayerPlane("@0") == nullptr; })) << TakeLog();
  EXPECT_TRUE(PressLogButton());
  EXPECT_TRUE(IsBackViewOpen()) << "the backlog opens on the page after the thought";
  EXPECT_EQ(g_ScriptErrorCount, 0u) << TakeLog();
}

// What the player finds on the screen: the page waiting, its text, the layers with their
// pictures, the music asked for.
struct Scene {
  std::string page, layers;
  int music = 0;
  bool operator==(const Scene&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Scene& s) {
  return out << "page \"" << s.page << "\" layers [" << s.layers << "] music " << s.music;
}

Scene SceneShown() {
  Scene s;
  for (const std::string& line : GetMessageLog().Current().lines) s.page += text::Cp932ToUtf8(line);
  for (const LayerEntry& e : g_LayerList) {
    s.layers += e.name;
    if (e.plane && e.plane->texture && e.plane->texture->path)
      s.layers += "=" + std::string(e.plane->texture->path);
    s.layers += " ";
  }
  s.music = GetVar("MusicNo");
  return s;
}

// Every checkpoint the sample takes is one a load comes back to: saved at it, played on and
// loaded, the game shows the checkpoint's page, pictures and music again, without starting over.
TEST_F(SampleGameOnDeviceTest, ALoadComesBackToTheCheckpointItsSaveWasMadeAt) {
  struct Case {
    const char* title;  // of the checkpoint
    const char* label;  // where the game is entered
    std::vector<std::pair<const char*, int>> vars;
  };
  const Case cases[] = {
      {"序章", "top", {}},
      {"夕暮れ", "chapter2", {{"PrologueSeen", 1}}},
      {"第二章", "chapter2", {{"PrologueSeen", 1}, {"EveningSeen", 1}, {"MenusSeen", 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    ResetGame();
    _InitVar(true);
    for (const auto& [name, value] : c.vars) SetVar(name, value);
    ASSERT_EQ(ExecScript(GetFilePath(11, "start"), c.label, 1), 1);
    // On to the first page after the checkpoint.
    auto waitForPage = [this] {
      for (int i = 0; i < 600 && !(g_PageWait && FindProcess(nullptr) && IsTopProcess("Script")); ++i)
        Step(1.0 / 60);
    };
    waitForPage();
    ASSERT_EQ(g_PageWait, 1) << TakeLog();
    ASSERT_EQ(text::Cp932ToUtf8(GetCurrentGameData()->header.title), c.title);
    const Scene checkpoint = SceneShown();
    ASSERT_FALSE(checkpoint.page.empty());
    ASSERT_NE(checkpoint.layers.find("BG="), std::string::npos) << checkpoint;
    ASSERT_EQ(SaveGameDataBySlot(7, false, true), 0);

    // Two pages on, something else is shown.
    for (int page = 0; page < 2; ++page) {
      Advance();
      waitForPage();
    }
    ASSERT_NE(SceneShown(), checkpoint);
    TakePrinted();

    ASSERT_EQ(LoadGameDataBySlot(7, false), 0);
    waitForPage();
    EXPECT_EQ(SceneShown(), checkpoint);
    EXPECT_EQ(TakePrinted().find("screen\t"), std::string::npos) << "the game started over";
    EXPECT_EQ(g_ScriptErrorCount, 0u) << TakeLog();
  }
}

// As the game ships: the scripts come out of the pack archive beside the executable.
using SamplePackTest = ScenarioFixture;

TEST_F(SamplePackTest, TheSampleGameRunsFromItsPackArchive) {
  std::vector<PakSource> sources;
  std::string error;
  ASSERT_TRUE(PakScanFolder(kGame, &sources, &error)) << error;
  ASSERT_TRUE(PakWriteArchive(dir / "bin/game00.pak", sources, 6, &error)) << error;
  ASSERT_GT(MountPackFiles(GetFilePath(0, "*.pak"), 0), 0);
  while (!IsPackMounted()) std::this_thread::yield();
  ASSERT_FALSE(vgtest::Exists(dir / "bin/script/start.scb")) << "nothing on disk";

  _InitVar(true);
  EXPECT_EQ(ExecScript(GetFilePath(11, "start"), "top", 1), 1);
  Step(1.0 / 60);
  for (int i = 0; i < 4; ++i) Advance();
  Step(1.0 / 60);  // the branch to the second chapter
  EXPECT_EQ(g_ScriptErrorCount, 0u) << TakeLog();
  // The scene with the Japanese name was found in the archive.
  EXPECT_EQ(text::Cp932ToUtf8(GetCurrentScriptName()), "夕暮れ");
  EXPECT_EQ(TakePrinted().rfind("global script ready\n", 0), 0u);
  ShutdownScriptSystem();
  ClosePackFiles();
}

// The sample game is where every script function is seen working: each registered one is
// called somewhere in its scripts, so a new function without a call there fails here.
TEST(SampleGameScriptsTest, CallEveryScriptFunction) {
  // The scripts without their comments, so a name that is only mentioned does not count.
  std::string code;
  ASSERT_TRUE(vgtest::WriteSampleGameScripts([&code](const std::string&, const std::string& source) {
    code += std::regex_replace(source, std::regex("--[^\n]*"), "") + "\n";
  }));
  ASSERT_FALSE(code.empty());
  for (const ScriptFunctionRow& row : g_ScriptFunctionTable) {
    const std::regex call(std::string("(^|[^A-Za-z0-9_.:])") + row.name + "\\s*\\(");
    EXPECT_TRUE(std::regex_search(code, call)) << row.name << " is never called by the sample game";
  }
}

}  // namespace
