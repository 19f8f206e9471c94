// Balloon tips on the recording device: lines, measuring, placement and the screen clamp.
#include <filesystem>
#include <string>

#include "framework/ui/FrameFixture.h"
#include "platform/text/Cp932.h"
#include "platform/text/Font.h"

namespace {

class BalloonTest : public FrameFixture {
 protected:
  void SetUp() override {
    FrameFixture::SetUp();
    std::filesystem::create_directories(dir / "bin/bmp");
    // 32 x 32: cells of 8 x 8.
    WritePng("bin/bmp/baloon.png", 32, 32, [](UINT, UINT) { return 0xFFFFFFFFu; });
  }
  static int Width(const std::string& s) {
    SIZE size{0, 0};
    LOGFONTA key = g_DefaultFrameFont;
    EXPECT_TRUE(text::GetTextExtentPoint32A(key, s.c_str(), static_cast<int>(s.size()), &size));
    return size.cx;
  }
  static int LineHeight() {
    SIZE size{0, 0};
    text::GetTextExtentPoint32A(g_DefaultFrameFont, "", 0, &size);
    return static_cast<int>(size.cy * 1.2);
  }
};

struct LinesCase {
  const char* name;
  const char* text;
  int wantLines, wantLongest;
};

TEST_F(BalloonTest, TextIsCutAtLineFeedsAndSlashesAndCountedWithoutTags) {
  const LinesCase cases[] = {
      {"one line", "abc", 1, 3},
      {"a slash breaks the line", "A/B", 2, 1},
      {"a line feed too", "AB\nC", 2, 2},
      {"two separators make an empty line", "A//B", 3, 1},
      {"tags are not counted", "[FF0000]abcd[]/xy", 2, 4},
      {"null text: one empty line", nullptr, 1, 0},
  };
  for (const LinesCase& c : cases) {
    CBalloon* b = CreateBalloon(300, 300, nullptr, c.text, nullptr, nullptr);
    ASSERT_NE(b, nullptr) << c.name;
    EXPECT_EQ(b->lineCount, c.wantLines) << c.name;
    EXPECT_EQ(b->longestLine, c.wantLongest) << c.name;
    EXPECT_EQ(b->bounds.bottom - b->bounds.top, c.wantLines * b->lineHeight + 3 * 8) << c.name;
    delete b;
  }
  EXPECT_TRUE(g_BalloonList.empty());
}

TEST_F(BalloonTest, TheWidestLineIsMeasuredOnWholeCharacters) {
  // "漢字" is four bytes but the line "abcde" has more bytes; the widest line wins either way.
  const std::string kanji = text::Utf8ToCp932("漢字漢字");
  const std::string s = "abcde/" + kanji;
  CBalloon* b = CreateBalloon(300, 300, nullptr, s.c_str(), nullptr, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->longestLine, 8);
  EXPECT_EQ(b->bounds.right - b->bounds.left, 2 * 8 + std::max(Width("abcde"), Width(kanji)));
  EXPECT_EQ(b->lineHeight, LineHeight());
  delete b;
}

TEST_F(BalloonTest, ATitleAddsOneLineAndIsNotMeasured) {
  CBalloon* plain = CreateBalloon(300, 300, nullptr, "ab", nullptr, nullptr);
  CBalloon* titled = CreateBalloon(300, 300, "a much longer title", "ab", nullptr, nullptr);
  ASSERT_NE(titled, nullptr);
  EXPECT_EQ(titled->bounds.right - titled->bounds.left, plain->bounds.right - plain->bounds.left);
  EXPECT_EQ((titled->bounds.bottom - titled->bounds.top) - (plain->bounds.bottom - plain->bounds.top),
            plain->lineHeight);
  EXPECT_STREQ(titled->title, "a much longer title");
  delete plain;
  delete titled;
}

struct PlaceCase {
  const char* name;
  int x, y;
  int screenW, screenH;
  bool wantBelow;
  int wantLeft;  // -1: centred on x
};

TEST_F(BalloonTest, PlacementAboveOrBelowTheAnchorAndTheScreenClamp) {
  const PlaceCase cases[] = {
      {"room above: above, centred", 300, 300, 640, 480, false, -1},
      {"near the top: below", 300, 10, 640, 480, true, -1},
      {"left of the screen: moved right", 5, 300, 640, 480, false, 0},
      {"right of the screen: moved left", 635, 300, 640, 480, false, -2},
  };
  for (const PlaceCase& c : cases) {
    screenW = c.screenW;
    screenH = c.screenH;
    CBalloon* b = CreateBalloon(c.x, c.y, nullptr, "abc/def", nullptr, nullptr);
    ASSERT_NE(b, nullptr) << c.name;
    const int W = b->bounds.right - b->bounds.left, H = b->bounds.bottom - b->bounds.top;
    EXPECT_EQ(b->anchor.x, c.x) << c.name;
    if (c.wantBelow) EXPECT_EQ(b->bounds.top, c.y + b->lineHeight + 8) << c.name;
    else EXPECT_EQ(b->bounds.bottom, c.y) << c.name;
    const int wantLeft = c.wantLeft == -1 ? c.x - W / 2 : c.wantLeft == -2 ? c.screenW - W : c.wantLeft;
    EXPECT_EQ(b->bounds.left, wantLeft) << c.name;
    EXPECT_GT(H, 0) << c.name;
    delete b;
  }
}

TEST_F(BalloonTest, ABubbleBelowAPointNearTheBottomOfASmallScreenStaysOnIt) {
  CBalloon* probe = CreateBalloon(300, 300, nullptr, "abc/def", nullptr, nullptr);
  ASSERT_NE(probe, nullptr);
  const int H = probe->bounds.bottom - probe->bounds.top;
  delete probe;
  // The anchor is too near the top for the bubble to stand above it, and below it the
  // screen ends: the bubble is pushed up until it fits.
  screenH = H + 20;
  CBalloon* b = CreateBalloon(300, H - 1, nullptr, "abc/def", nullptr, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->bounds.bottom, screenH);
  EXPECT_EQ(b->bounds.top, 20);
  delete b;
}

TEST_F(BalloonTest, WithoutTheBubblePictureThereIsNoBalloon) {
  std::filesystem::remove(dir / "bin/bmp/baloon.png");
  EXPECT_EQ(CreateBalloon(10, 10, nullptr, "a", nullptr, nullptr), nullptr);
  EXPECT_TRUE(g_BalloonList.empty());
}

TEST_F(BalloonTest, DrawMarksTheBalloonDrawn) {
  CBalloon* b = CreateBalloon(300, 300, "t", "a//b", nullptr, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(b->Draw());
  EXPECT_EQ(b->flags & 0x1, 0x1u);
  delete b;
}

}  // namespace
