// The bundled sample game's scripts run from "_global" through the start script and back.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "framework/base/FilePath.h"
#include "framework/base/Pack.h"
#include "framework/base/PackBuilder.h"
#include "menu/SaveLoad.h"
#include "platform/text/Cp932.h"
#include "scenario/ScenarioFixture.h"

namespace {

class SampleGameTest : public ScenarioFixture {
 protected:
  void SetUp() override {
    ScenarioFixture::SetUp();
    for (const char* name : {"_global", "start", "prologue"}) {
      const std::string source =
          vgtest::ReadFile(std::string(VG_SOURCE_DIR) + "/game/script/" + name + ".scb");
      ASSERT_FALSE(source.empty()) << name;
      WriteScript(name, source);
    }
  }
};

TEST_F(SampleGameTest, TheStartScriptRunsThePrologueAndEndsAtItsLastPage) {
  _InitVar(true);
  ASSERT_EQ(ExecScript(GetFilePath(11, "start"), "top", 1), 1);
  EXPECT_EQ(TakePrinted(), "global script ready\n");
  EXPECT_STREQ(GetCurrentScriptLabel(), "top");

  Step(1.0 / 60);  // the start script's first page
  EXPECT_STREQ(GetCurrentScriptName(), "start");
  EXPECT_EQ(g_PageWait, 1) << "the page waits for the player";
  Advance();  // the prologue, called from the start script, shows its first page
  EXPECT_STREQ(GetCurrentScriptName(), "prologue");
  EXPECT_EQ(ProcessNames(), "Script Script ");
  for (int i = 0; i < 2; ++i) Advance();  // the prologue's second page, then the last page
  EXPECT_EQ(g_ScriptErrorCount, 0u) << TakeLog();
  EXPECT_STREQ(GetCurrentScriptName(), "start");
  EXPECT_STREQ(GetCurrentScriptLabel(), "end");
  EXPECT_EQ(ProcessNames(), "Script ");
  EXPECT_EQ(GetVar("PrologueSeen"), 1);

  const std::string log = text::Cp932ToUtf8(TakeLog());
  // The prologue's checkpoint is in the auto-save slot.
  EXPECT_EQ(text::Cp932ToUtf8(g_SaveSlots[100].header.title), "序章");
  EXPECT_TRUE(g_SaveSlots[100].valid);
  EXPECT_EQ(log.find("not connected yet"), std::string::npos) << log;
  EXPECT_EQ(g_PageWait, 1) << "the last page waits";
  EXPECT_FALSE(GetMessageLog().Current().lines.empty());

  // A restart enters the start script at "restart" with a fresh state and fresh variables.
  g_RestartRequested = true;
  Step(1.0 / 60);
  EXPECT_STREQ(GetCurrentScriptLabel(), "restart");
  EXPECT_EQ(g_ScriptErrorCount, 0u);
  Step(1.0 / 60);
  Advance();
  EXPECT_STREQ(GetCurrentScriptName(), "prologue") << "the variables were reset";
}

// As the game ships: the scripts come out of the pack archive beside the executable.
using SamplePackTest = ScenarioFixture;

TEST_F(SamplePackTest, TheSampleGameRunsFromItsPackArchive) {
  std::vector<PakSource> sources;
  std::string error;
  ASSERT_TRUE(PakScanFolder(std::string(VG_SOURCE_DIR) + "/game", &sources, &error)) << error;
  ASSERT_TRUE(PakWriteArchive(dir / "bin/game00.pak", sources, 6, &error)) << error;
  ASSERT_GT(MountPackFiles(GetFilePath(0, "*.pak"), 0), 0);
  while (!IsPackMounted()) std::this_thread::yield();
  ASSERT_FALSE(vgtest::Exists(dir / "bin/script/start.scb")) << "nothing on disk";

  _InitVar(true);
  EXPECT_EQ(ExecScript(GetFilePath(11, "start"), "top", 1), 1);
  Step(1.0 / 60);
  for (int i = 0; i < 5; ++i) Advance();
  EXPECT_EQ(g_ScriptErrorCount, 0u);
  EXPECT_STREQ(GetCurrentScriptLabel(), "end");
  EXPECT_EQ(TakePrinted(), "global script ready\n");
  ShutdownScriptSystem();
  ClosePackFiles();
}

}  // namespace
