// The staff roll over the layers' test device (128 x 72, screen scale 0.1, or EGL for the GL
// tests) with a music clock of the test's own, data files written into the data folder and
// pictures into bmp/staff.
#pragma once
#include <string>
#include <vector>

#include "app/ScreenMode.h"
#include "menu/StaffRoll.h"
#include "menu/StaffRollFile.h"
#include "platform/win/Win.h"
#include "scenario/LayerFixture.h"
#include "scenario/SoundCommands.h"

class StaffRollFixture : public LayerFixture {
 protected:
  void SetUpRoll(gfx::Backend backend) {
    SetUpLayers(backend);
    std::filesystem::create_directories(std::string(dir / "bin/data"));
    std::filesystem::create_directories(std::string(dir / "bin/bmp/staff"));
    savedWidth = g_ScreenWidth;
    savedHeight = g_ScreenHeight;
    g_ScreenWidth = W;
    g_ScreenHeight = H;
    Music() = 0;
    MusicPlays() = true;
    ScenarioMusic m{};
    m.GetPosition = [] { return Music(); };
    m.IsPlaying = [] { return MusicPlays(); };
    InstallScenarioMusic(m);
    Debug().clear();
  }
  void TearDown() override {
    for (int vk : {VK_ESCAPE, VK_RBUTTON, VK_CONTROL, VK_LCONTROL}) win::SetKeyDown(vk, false);
    g_ScreenWidth = savedWidth;
    g_ScreenHeight = savedHeight;
    LayerFixture::TearDown();
  }
  static uint32_t& Music() {
    static uint32_t ms = 0;
    return ms;
  }
  static bool& MusicPlays() {
    static bool plays = true;
    return plays;
  }
  static StaffRecord Rec(uint32_t command, int32_t value = 0, char align = 0, const std::string& text = "") {
    return StaffRecord{command, value, align, text};
  }
  void WriteRoll(const std::string& name, const std::vector<StaffRecord>& records) {
    WriteBytes(name, WriteStaffRecords(records));
  }
  void WriteBytes(const std::string& name, const std::string& bytes) {
    vgtest::WriteFile(std::string(dir / ("bin/data/" + name + ".dat")), bytes);
  }
  static std::string ProcessNames() {
    std::string s;
    for (CProcess* p : g_ProcessStack) s += p->name + " ";
    return s;
  }
  static CStaffRoll* Roll() { return g_StaffRolls.empty() ? nullptr : g_StaffRolls.front(); }
  // The music at `ms` of the roll, and one draw of the process there.
  static void DrawAt(uint32_t ms) {
    Music() = Roll()->startPosition + ms;
    g_StaffProcess->Draw();
  }

  int savedWidth = 0, savedHeight = 0;
};
