// The bundled sample game's scripts run from "_global" through the start script, its scenes
// and back.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "framework/base/FilePath.h"
#include "framework/base/Pack.h"
#include "framework/base/PackBuilder.h"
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

  // A restart enters the start script at "restart" with a fresh state and fresh variables.
  g_RestartRequested = true;
  Step(1.0 / 60);
  EXPECT_STREQ(GetCurrentScriptLabel(), "restart");
  EXPECT_EQ(g_ScriptErrorCount, 0u);
  Step(1.0 / 60);
  EXPECT_EQ(GetVar("PrologueSeen"), 0) << "the variables were reset";
  Advance();
  EXPECT_STREQ(GetCurrentScriptLabel(), "end");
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
  EXPECT_EQ(g_PageWait, 1) << "the last page";
  EXPECT_EQ(g_ScriptErrorCount, 0u) << TakeLog();
  const std::string log = TakeLog();
  EXPECT_EQ(log.find("not connected yet"), std::string::npos) << log;
  EXPECT_EQ(log.find("EndingData Error!"), std::string::npos) << log;
  EXPECT_EQ(log.find("font time error"), std::string::npos) << log;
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
