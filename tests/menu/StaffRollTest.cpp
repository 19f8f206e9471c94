// The staff roll on the recording device: which files start it, where its lines and pictures
// are laid out and when, how they move and fade by the music clock, who may skip it, and what
// it leaves behind when it ends.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "framework/base/Registry.h"
#include "framework/d3d/D3DFont.h"
#include "menu/StaffRollFixture.h"
#include "scenario/ScenarioEntry.h"

namespace {

class StaffRollTest : public StaffRollFixture {
 protected:
  void SetUp() override {
    BaseFixture::SetUp();
    SetUpRoll(gfx::Backend::Recording);
  }
  // Time at strip position p of a roll laid out with origin a, duration d and height h.
  static double TimeAt(double a, double d, double h, double p) { return a + d * p / h; }
  static double Span() { return 2.0 * H; }
  // Picture bin/bmp/staff/NAME.png of w x h.
  void WriteStaffPicture(const std::string& name, UINT w, UINT h) {
    WritePicture("staff/" + name, w, h, [](UINT, UINT) { return 0xFFFFFFFFu; });
  }
  static std::string PicturePath(const char* name) { return GetFilePath(kPictureFileKind, name); }
  bool SkipAllowed() { return g_StaffSkip != 0; }
};

TEST_F(StaffRollTest, OnlyFilesOfWholeRecordsStartARoll) {
  const std::string record = WriteStaffRecords({Rec(kStaffEnd, 40)});
  ASSERT_EQ(record.size(), kStaffRecordSize);
  const struct {
    size_t size;
    bool starts;
  } cases[] = {{0, false}, {264, false}, {265, true}, {266, false}, {530, true}};
  for (const auto& c : cases) {
    std::string bytes;
    while (bytes.size() < c.size) bytes += record;
    bytes.resize(c.size, '\0');
    WriteBytes("roll", bytes);
    Debug().clear();
    EXPECT_EQ(_BeginStaffroll("roll", true), c.starts) << c.size;
    if (c.starts) {
      EXPECT_EQ(ProcessNames(), "Staffroll ") << c.size;
      EXPECT_EQ(g_StaffRolls.size(), 1u);
    } else {
      EXPECT_TRUE(Logged("SSRData load error(size:" + std::to_string(c.size) + " 265)")) << Debug();
      EXPECT_TRUE(Logged("staffroll begin error(new CStaffRoll)")) << Debug();
      EXPECT_EQ(ProcessNames(), "") << "a roll that cannot be loaded starts no process";
      EXPECT_EQ(g_StaffProcess, nullptr);
    }
    EndStaffroll();
    EXPECT_EQ(ProcessNames(), "");
    EXPECT_TRUE(g_StaffRolls.empty());
  }
  EXPECT_FALSE(_BeginStaffroll("missing", true));
  EXPECT_TRUE(Logged("SSRData load error(size:0 265)"));
  EXPECT_EQ(GetRegistryDword(g_RegSectionMain, "StaffSkip"), 1u) << "set by the rolls that played";
}

TEST_F(StaffRollTest, ASecondRollWhileOnePlaysIsRefused) {
  WriteRoll("roll", {Rec(kStaffEnd, 40)});
  ASSERT_TRUE(_BeginStaffroll("roll", true));
  CStaffRoll* first = Roll();
  EXPECT_FALSE(_BeginStaffroll("roll", false));
  EXPECT_EQ(ProcessNames(), "Staffroll ");
  EXPECT_EQ(Roll(), first);
  EXPECT_EQ(g_StaffRolls.size(), 1u);
  EXPECT_TRUE(g_StaffBlackBack);
}

TEST_F(StaffRollTest, LinesAreTimedByTheirStripPositionAndPlacedByTheirLetter) {
  Music() = 500;
  WriteRoll("roll",
            {Rec(kStaffOrigin, 1500), Rec(kStaffDuration, 9000), Rec(kStaffLine, 0, 'C', "Centre"),
             Rec(kStaffGap, 100), Rec(kStaffLine, 0, 'L', "Left"), Rec(kStaffLine + 2, 0, 'R', "Right"),
             Rec(kStaffLine, 0, 'x', "Odd"), Rec(kStaffEnd, 50)});
  ASSERT_TRUE(_BeginStaffroll("roll", true));
  CStaffRoll* roll = Roll();
  ASSERT_NE(roll->fonts[0], nullptr) << Debug();
  ASSERT_NE(roll->fonts[2], nullptr) << Debug();
  EXPECT_EQ(roll->startPosition, 500u);
  const double h0 = roll->lineHeights[0], h2 = roll->lineHeights[2];
  EXPECT_GT(h0, 0);
  const double gap = ScaleByScreen(100), end = ScaleByScreen(50);
  const double total = h0 + gap + h0 + h2 + h0 + end;
  const double a = 1000, d = 9000;  // the origin 1500 is 1000 ms after the music position at the start
  const double positions[] = {0, h0 + gap, 2 * h0 + gap, 2 * h0 + gap + h2};
  const int margin = static_cast<int>(ScaleByScreen(10));
  ASSERT_EQ(margin, 1);
  auto width = [roll](int font, const char* text) { return roll->fonts[font]->GetTextExtent(text).cx; };
  const int w = static_cast<int>(W);
  const int xs[] = {(w - width(0, "Centre")) / 2, margin, w - width(2, "Right") - margin,
                    (w - width(0, "Odd")) / 2};
  const int fonts[] = {0, 0, 2, 0};
  ASSERT_EQ(roll->pendingLines.size(), 4u);
  int i = 0;
  for (const StaffLine& line : roll->pendingLines) {
    EXPECT_DOUBLE_EQ(line.start, TimeAt(a, d, total, positions[i])) << line.text;
    EXPECT_DOUBLE_EQ(line.end, TimeAt(a, d, total, positions[i] + Span())) << line.text;
    EXPECT_EQ(line.x, xs[i]) << line.text;
    EXPECT_EQ(line.font, fonts[i]) << line.text;
    ++i;
  }
  EXPECT_TRUE(Logged("font pos err(x)")) << Debug();
  EXPECT_DOUBLE_EQ(roll->endTime, a + d) << "the end marker is where the strip has passed the bottom edge";
}

TEST_F(StaffRollTest, ARollStartedLateKeepsItsEndTimeAndRunsFaster) {
  const struct {
    uint32_t musicAtStart;
    double origin, duration;
  } cases[] = {
      {1000, 2000, 8000},  // on time: 1 s to the origin, then 8 s
      {4000, 0, 7000},     // 1 s late: the remaining 7 s
      {12000, 0, 0},       // after the end: nothing is left, the roll is over at once
  };
  for (const auto& c : cases) {
    Music() = c.musicAtStart;
    WriteRoll("roll", {Rec(kStaffOrigin, 3000), Rec(kStaffDuration, 8000), Rec(kStaffLine, 0, 'C', "A"),
                       Rec(kStaffGap, 300), Rec(kStaffEnd, 0)});
    ASSERT_TRUE(_BeginStaffroll("roll", true));
    CStaffRoll* roll = Roll();
    const double total = roll->lineHeights[0] + ScaleByScreen(300);
    const StaffLine& line = roll->pendingLines.front();
    EXPECT_DOUBLE_EQ(line.start, c.origin) << c.musicAtStart;
    EXPECT_DOUBLE_EQ(line.end, TimeAt(c.origin, c.duration, total, Span())) << c.musicAtStart;
    EXPECT_DOUBLE_EQ(roll->endTime, c.origin + c.duration) << c.musicAtStart;
    DrawAt(0);
    EXPECT_EQ(g_StaffFinished, c.duration == 0) << c.musicAtStart;
    EndStaffroll();
  }
}

TEST_F(StaffRollTest, PicturesArePlacedByKindAndAFixedPictureEndsAtTheFirstOpenRecordOfItsName) {
  WriteStaffPicture("logo", 400, 100);  // 40 pixels wide on the screen
  WriteStaffPicture("card", 200, 100);
  WriteRoll("roll",
            {Rec(kStaffDuration, 1000), Rec(kStaffPicture, 0, 0, "staff\\logo"),
             Rec(kStaffPictureLeft, 0, 0, "staff\\logo"), Rec(kStaffPictureRight, 0, 0, "staff\\logo"),
             Rec(kStaffFixed, 100, 0, "staff\\card"), Rec(kStaffFixedLeft, 200, 0, "staff\\card"),
             Rec(kStaffFixedRight, 300, 0, "staff\\logo"), Rec(kStaffGap, 100),
             Rec(kStaffFixedEnd, 50, 0, "staff\\other"), Rec(kStaffFixedEnd, 60, 0, "staff\\CARD"),
             Rec(kStaffFixedEnd, 70, 0, "staff\\card"), Rec(kStaffGap, 100),
             Rec(kStaffFixedEnd, 80, 0, "staff\\card"), Rec(kStaffGap, 100),
             Rec(kStaffFixedEnd, 90, 0, "staff\\card"), Rec(kStaffPicture, 0, 0, "staff\\missing"),
             Rec(kStaffEnd, 100)});
  ASSERT_TRUE(_BeginStaffroll("roll", true));
  EXPECT_TRUE(Logged("staffroll visual load error(staff\\missing)")) << Debug();
  CStaffRoll* roll = Roll();
  ASSERT_EQ(roll->pendingVisuals.size(), 6u);
  const struct {
    uint32_t kind;
    int x;
    double end, fadeIn, fadeOut;
  } want[] = {
      {kStaffPicture, (W - 40) / 2, TimeAt(0, 1000, 40, Span()), 0, 0},
      {kStaffPictureLeft, 1, TimeAt(0, 1000, 40, Span()), 0, 0},
      {kStaffPictureRight, W - 40 - 1, TimeAt(0, 1000, 40, Span()), 0, 0},
      // The differently spelt name and the other name end nothing; each end record of
      // "card" ends the next showing that is still open; a third one finds none.
      {kStaffFixed, (W - 20) / 2, 250, 100, 70},
      {kStaffFixedLeft, 0, 500, 200, 80},
      // Never ended: it stays until the roll is over, without a fade.
      {kStaffFixedRight, W - 40, DBL_MAX, 300, 0},
  };
  int i = 0;
  for (const StaffVisual& v : roll->pendingVisuals) {
    EXPECT_EQ(v.kind, want[i].kind) << i;
    EXPECT_EQ(v.x, want[i].x) << i;
    EXPECT_DOUBLE_EQ(v.start, 0) << i;
    EXPECT_DOUBLE_EQ(v.end, want[i].end) << i;
    EXPECT_DOUBLE_EQ(v.fadeIn, want[i].fadeIn) << i;
    EXPECT_DOUBLE_EQ(v.fadeOut, want[i].fadeOut) << i;
    ++i;
  }
  EXPECT_STREQ(roll->pendingVisuals.front().texture->path, PicturePath("staff\\logo").c_str());
}

TEST_F(StaffRollTest, LinesScrollUpAndFixedPicturesFadeByTheMusicClock) {
  WriteStaffPicture("card", 200, 100);
  Music() = 7000;
  // A strip of a gap and a line passing in 1 s; no end marker, so the clock runs on.
  WriteRoll("roll", {Rec(kStaffDuration, 1000), Rec(kStaffFixed, 200, 0, "staff\\card"), Rec(kStaffGap, 500),
                     Rec(kStaffLine, 0, 'C', "Line"), Rec(kStaffFixedEnd, 400, 0, "staff\\card")});
  ASSERT_TRUE(_BeginStaffroll("roll", true));
  CStaffRoll* roll = Roll();
  const double total = 50 + roll->lineHeights[0];
  const double lineStart = TimeAt(0, 1000, total, 50), lineEnd = TimeAt(0, 1000, total, 50 + Span());
  const double cardEnd = TimeAt(0, 1000, total, total);
  EXPECT_DOUBLE_EQ(cardEnd, 1000);

  // The picture fades in over 200 ms, stays, and fades out over the last 400 ms.
  const struct {
    uint32_t ms;
    int alpha;
  } fades[] = {{0, 0}, {50, 63}, {100, 127}, {200, 255}, {599, 255}, {700, 191}, {900, 63}};
  for (const auto& f : fades) {
    DrawAt(f.ms);
    ASSERT_EQ(roll->activeVisuals.size(), 1u) << f.ms;
    EXPECT_EQ(roll->activeVisuals.front().drawnAlpha, f.alpha) << f.ms;
    EXPECT_EQ(roll->activeVisuals.front().drawnY, 0) << "fixed at the top";
  }

  // The line: the screen height below the top at its start, the middle of its way up a
  // quarter of its time later, the top half-way, and gone at its end.
  const struct {
    double at;
    double y;
  } moves[] = {{0.25, H / 2.0}, {0.5, 0}, {0.55, -0.1 * H}};
  for (const auto& m : moves) {
    const double t = lineStart + m.at * (lineEnd - lineStart);
    roll->timeOffset = t - std::floor(t);
    DrawAt(static_cast<uint32_t>(std::floor(t)));
    ASSERT_EQ(roll->activeLines.size(), 1u) << m.at;
    EXPECT_NEAR(roll->activeLines.front().drawnY, m.y, 1e-6) << m.at;
  }
  EXPECT_TRUE(roll->activeVisuals.empty()) << "the picture has ended";
  roll->timeOffset = 0;
  DrawAt(static_cast<uint32_t>(lineEnd) - 1);
  EXPECT_FALSE(g_StaffFinished) << "the line is still on its way";
  DrawAt(static_cast<uint32_t>(lineEnd) + 1);
  EXPECT_TRUE(roll->activeLines.empty());
  EXPECT_TRUE(g_StaffFinished) << "no end marker: the roll ends with its last line";
}

TEST_F(StaffRollTest, MusicThatWentBackFinishesTheRoll) {
  Music() = 5000;
  WriteRoll("roll", {Rec(kStaffDuration, 60000), Rec(kStaffLine, 0, 'C', "A"), Rec(kStaffEnd, 0)});
  ASSERT_TRUE(_BeginStaffroll("roll", true));
  g_StaffProcess->Draw();
  EXPECT_FALSE(g_StaffFinished);
  Music() = 4000;
  g_StaffProcess->Draw();
  EXPECT_TRUE(g_StaffFinished);
  EXPECT_DOUBLE_EQ(Roll()->Now(), 60000) << "clamped to the end time";
}

TEST_F(StaffRollTest, WithoutMusicTheRollKeepsTimeByTheFrames) {
  MusicPlays() = false;
  Music() = 0;
  WriteRoll("roll", {Rec(kStaffDuration, 2000), Rec(kStaffLine, 0, 'C', "A"), Rec(kStaffEnd, 0)});
  ASSERT_TRUE(_BeginStaffroll("roll", true));
  EXPECT_TRUE(Logged("staffroll: no music plays; the roll keeps time by the frame clock"));
  g_StaffProcess->Update(0.5);
  EXPECT_DOUBLE_EQ(Roll()->Now(), 500);
  g_StaffProcess->Update(1.5);
  g_StaffProcess->Draw();
  EXPECT_TRUE(g_StaffFinished);
}

TEST_F(StaffRollTest, TheFirstRollCannotBeSkippedEveryLaterOneCan) {
  // No end marker, and a line that takes hours to pass: the roll does not end by itself here.
  WriteRoll("roll", {Rec(kStaffDuration, 60000), Rec(kStaffLine, 0, 'C', "A")});
  ASSERT_EQ(GetRegistryDword(g_RegSectionMain, "StaffSkip"), 0u);

  ASSERT_TRUE(_BeginStaffroll("roll", true));
  EXPECT_FALSE(SkipAllowed());
  EXPECT_EQ(GetRegistryDword(g_RegSectionMain, "StaffSkip"), 1u) << "written by the first roll";
  win::SetKeyDown(VK_CONTROL, true);
  win::SetKeyDown(VK_ESCAPE, true);
  g_StaffProcess->Update(1.0);
  g_StaffProcess->Draw();
  EXPECT_DOUBLE_EQ(Roll()->timeOffset, 1.0) << "Ctrl does not speed it up";
  EXPECT_EQ(g_StaffEndTimer, DBL_MAX) << "Escape does not end it";
  EXPECT_FALSE(g_StaffFinished);
  win::SetKeyDown(VK_ESCAPE, false);
  win::SetKeyDown(VK_CONTROL, false);
  EndStaffroll();

  ASSERT_TRUE(_BeginStaffroll("roll", true));
  EXPECT_TRUE(SkipAllowed());
  // Keys pressed while another program has the focus do nothing.
  g_AppActive = 0;
  win::SetKeyDown(VK_RBUTTON, true);
  g_StaffProcess->Update(0.1);
  g_StaffProcess->Draw();
  EXPECT_EQ(g_StaffEndTimer, DBL_MAX);
  g_AppActive = 1;
  win::SetKeyDown(VK_CONTROL, true);
  g_StaffProcess->Update(0.1);
  EXPECT_DOUBLE_EQ(Roll()->timeOffset, 0.1 + 1000) << "Ctrl: 10 s of roll a second";
  // The right button starts the closing fade, which Ctrl runs 10 times faster.
  EXPECT_DOUBLE_EQ(g_StaffEndTimer, 1.0);
  g_StaffProcess->Update(0.1);
  EXPECT_DOUBLE_EQ(g_StaffEndTimer, 2.0);
  win::SetKeyDown(VK_CONTROL, false);
  win::SetKeyDown(VK_RBUTTON, false);

  // A stored 0 counts as never seen.
  EndStaffroll();
  SetRegistryDword(g_RegSectionMain, "StaffSkip", 0);
  ASSERT_TRUE(_BeginStaffroll("roll", true));
  EXPECT_FALSE(SkipAllowed());
  EXPECT_EQ(GetRegistryDword(g_RegSectionMain, "StaffSkip"), 1u);
}

TEST_F(StaffRollTest, ARollWithoutItsEndRecordEndsOnceItsLastLineHasScrolledOut) {
  // The first roll: it cannot be skipped, so only its own end can end it.
  WriteRoll("roll",
            {Rec(kStaffDuration, 1000), Rec(kStaffLine, 0, 'C', "A"), Rec(kStaffLine + 1, 0, 'C', "B")});
  ASSERT_TRUE(_BeginStaffroll("roll", true));
  EXPECT_FALSE(SkipAllowed());
  EXPECT_TRUE(Logged("staffroll: no end record; the roll ends when its last line has scrolled out"));
  CStaffRoll* roll = Roll();
  const double total = roll->lineHeights[0] + roll->lineHeights[1];
  const double lastEnd = TimeAt(0, 1000, total, roll->lineHeights[0] + Span());
  DrawAt(static_cast<uint32_t>(lastEnd) - 1);
  EXPECT_FALSE(g_StaffFinished) << "the last line is still on screen";
  DrawAt(static_cast<uint32_t>(lastEnd) + 1);
  EXPECT_TRUE(g_StaffFinished);
  g_StaffProcess->Update(0);
  g_StaffProcess->Update(4.1);
  EXPECT_TRUE(IsStaffrollEndRequested()) << "the closing fade ran to its end";
}

TEST_F(StaffRollTest, TheEndFadesOverFourSecondsAndLeavesOneBackgroundLayer) {
  InstallScenario();
  _layer("", "chara", 255, 255, 0, 0, 20, 640, 720);
  _layer("", "", 255, 0, 0, 255, 10, 1280, 720);
  ASSERT_EQ(Names(), "chara BG");
  // One end record: with no origin and duration the roll is over at once.
  WriteRoll("roll", {Rec(kStaffEnd, 40)});
  ASSERT_TRUE(_BeginStaffroll("roll", false));
  g_StaffProcess->Draw();
  EXPECT_TRUE(g_StaffFinished);
  g_StaffProcess->Update(0);
  EXPECT_DOUBLE_EQ(g_StaffEndTimer, 0);
  g_StaffProcess->Update(2.0);
  // The fade towards the white background: half way, alpha 127 of white.
  g_StaffProcess->Draw();
  const std::vector<uint8_t>& bytes = gfx::RecordedVertices();
  ASSERT_EQ(bytes.size(), 4 * 20u);
  uint32_t color = 0;
  std::memcpy(&color, bytes.data() + 16, 4);
  EXPECT_EQ(color, 0x7FFFFFFFu);

  g_StaffProcess->Update(1.9);
  EXPECT_FALSE(IsStaffrollEndRequested());
  g_StaffProcess->Update(0.2);
  // The process does not end inside its own update: the frame step's safe point ends it.
  EXPECT_TRUE(IsStaffrollEndRequested());
  EXPECT_EQ(ProcessNames(), "Staffroll ");
  EXPECT_EQ(Names(), "chara BG");
  g_Scenario.RunPendingRequests();
  // What was captured is the end of the fade: all white.
  std::memcpy(&color, bytes.data() + 16, 4);
  EXPECT_EQ(color, 0xFFFFFFFFu);
  EXPECT_EQ(ProcessNames(), "");
  EXPECT_EQ(g_StaffProcess, nullptr);
  EXPECT_TRUE(g_StaffRolls.empty());
  EXPECT_EQ(Names(), "BG") << "the capture replaced every layer";
  EXPECT_EQ(g_StaffEndTimer, DBL_MAX);
  EXPECT_FALSE(g_StaffFinished);
}

TEST_F(StaffRollTest, AResetInTheMiddleEndsTheRollCleanly) {
  WriteRoll("roll", {Rec(kStaffDuration, 60000), Rec(kStaffLine, 0, 'C', "A")});
  ASSERT_TRUE(_BeginStaffroll("roll", true));
  g_StaffProcess->Update(0);
  g_StaffEndTimer = 4.5;
  g_StaffProcess->Update(0);
  ASSERT_TRUE(IsStaffrollEndRequested());
  while (GetProcessCount() > 0) FindProcess(nullptr)->Release();
  EXPECT_EQ(g_StaffProcess, nullptr);
  EXPECT_TRUE(g_StaffRolls.empty());
  EXPECT_FALSE(IsStaffrollEndRequested());
  RunStaffrollRequests();  // nothing left to end
  EXPECT_EQ(ProcessNames(), "");
}

}  // namespace
