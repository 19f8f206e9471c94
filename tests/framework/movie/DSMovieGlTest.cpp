// The window movie player: where its video window goes (windowed, with a rectangle, on a
// full-screen device), moving it, the full-screen switch, playing to the end in that
// rectangle, and the calls that need an open movie.
#include "framework/movie/DSMovie.h"
#include "framework/movie/MovieFixture.h"

namespace {

using namespace movietest;

// Drives the window movie player through its global functions on a 64 x 48 owner window, and reads
// the outcome from g_pDSMovie, g_DSMovieMap, the back buffer and the log. Tests that play a clip
// pass DSMovie_HandleEvents to PumpUntil, because its default handler belongs to the other player.
// TearDown closes the players before the base fixture takes down the sound, windows and device
// under them.
class DSMovieTest : public MovieFixture {
 protected:
  void TearDown() override {
    DSMovie_CloseAll();
    MovieFixture::TearDown();
  }
  static void ExpectRect(const RECT& got, const RECT& want) {
    EXPECT_EQ(got.left, want.left);
    EXPECT_EQ(got.top, want.top);
    EXPECT_EQ(got.right, want.right);
    EXPECT_EQ(got.bottom, want.bottom);
  }
};

// Each origin is half of what the client area leaves over: 32 x 16 in 64 x 48 starts at ((64 - 32)
// / 2, (48 - 16) / 2) = (16, 16), and the 16 x 16 video at (24, 16).
TEST_F(DSMovieTest, TheVideoWindowIsCentredInTheClientArea) {
  struct Case {
    const char* name;
    bool fullScreen;
    const RECT* rect;
    RECT want;
  };
  const RECT quarter{100, 100, 132, 116};  // only its size counts
  const Case cases[] = {
      {"windowed, no rectangle", false, nullptr, {0, 0, 64, 48}},
      {"windowed, 32 x 16", false, &quarter, {16, 16, 48, 32}},
      {"full screen: the video's own size", true, &quarter, {24, 16, 40, 32}},
  };
  const std::string path = Clip();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_pD3DApp->presentParams.Windowed = c.fullScreen ? FALSE : TRUE;
    ASSERT_EQ(DSMovie_Open(path.c_str(), owner, c.rect), S_OK);
    ExpectRect(g_pDSMovie->VideoWindow(), c.want);
    ExpectRect(g_pDSMovie->Picture(), c.want);
    // No case closes its player, so a single entry after each open shows that a new open replaces
    // the player before it.
    EXPECT_EQ(g_DSMovieMap.size(), 1u);
    EXPECT_TRUE(g_MovieMap.empty()) << "the window player keeps out of the movie player's map";
  }
  g_pD3DApp->presentParams.Windowed = TRUE;
}

TEST_F(DSMovieTest, PlaysToTheEndInItsWindowWhichMovesAndGoesFullScreen) {
  const RECT rect{0, 0, 32, 16};
  ASSERT_EQ(DSMovie_Open(Clip().c_str(), owner, &rect), S_OK);
  DSMovie_SetCallback(&Record);
  ASSERT_EQ(DSMovie_Play(FALSE), S_OK);
  EXPECT_TRUE(DSMovie_IsPlaying());
  EXPECT_FALSE(Movie_IsPlaying());
  ASSERT_TRUE(PumpUntil([] { return !DSMovie_IsPlaying(); }, &DSMovie_HandleEvents));
  EXPECT_EQ(g_events, std::vector<long>{movie::EC_COMPLETE});
  // The last picture fills the video window (16, 16)-(48, 32) and nothing else.
  EXPECT_TRUE(Near(Pixel(32, 24), kBlue)) << std::hex << Pixel(32, 24);
  EXPECT_EQ(Pixel(32, 8), 0u);
  EXPECT_EQ(Pixel(8, 24), 0u);

  ASSERT_EQ(DSMovie_SetPosition(0, 0, 8, 8), S_OK);
  ExpectRect(g_pDSMovie->Picture(), RECT{0, 0, 8, 8});
  ASSERT_EQ(DSMovie_FullScreenMode(TRUE), S_OK);
  ExpectRect(g_pDSMovie->Picture(), RECT{0, 0, 64, 48});
  // Full screen changes only the picture; the video window keeps its rectangle, which is what the
  // picture returns to when the mode is switched off.
  ExpectRect(g_pDSMovie->VideoWindow(), RECT{0, 0, 8, 8});
  ASSERT_EQ(DSMovie_FullScreenMode(FALSE), S_OK);
  ExpectRect(g_pDSMovie->Picture(), RECT{0, 0, 8, 8});
  EXPECT_EQ(DSMovie_NotifyOwnerMessage(owner, WM_MOVIE_NOTIFY, 0, 0), S_OK);
  DSMovie_Close();
  EXPECT_EQ(g_pDSMovie, nullptr);
  EXPECT_TRUE(g_DSMovieMap.empty());
}

TEST_F(DSMovieTest, ACallbackMayCloseThePlayerInItsOwnDrain) {
  ASSERT_EQ(DSMovie_Open(Clip().c_str(), owner, nullptr), S_OK);
  DSMovie_SetCallback([](long code) {
    g_events.push_back(code);
    DSMovie_Close();
    return 0;
  });
  ASSERT_EQ(DSMovie_Play(FALSE), S_OK);
  // The wait is on g_events, filled before the close. PumpUntil tests it only between messages, so
  // the handler has already returned from the callback that closed its player when the checks
  // below run.
  ASSERT_TRUE(PumpUntil([] { return !g_events.empty(); }, &DSMovie_HandleEvents));
  EXPECT_EQ(g_pDSMovie, nullptr);
  EXPECT_TRUE(g_DSMovieMap.empty());
}

TEST_F(DSMovieTest, PlacementNeedsAnOpenMovie) {
  EXPECT_EQ(DSMovie_SetPosition(0, 0, 8, 8), 0);  // no player
  EXPECT_FALSE(DSMovie_IsPlaying());
  std::string bad = dir / "tmp/bad.avi";
  ASSERT_TRUE(vgtest::WriteFile(bad, "not a movie"));
  // The failed open still leaves a player behind, one without a movie: the same SetPosition call
  // that gave 0 above gives E_FAIL below.
  EXPECT_LT(DSMovie_Open(bad.c_str(), owner, nullptr), 0);
  EXPECT_NE(Debug().find("DSMovie::Open: "), std::string::npos);
  EXPECT_EQ(Debug().find("DSMovie9::"), std::string::npos);
  Debug().clear();
  EXPECT_EQ(DSMovie_SetPosition(0, 0, 8, 8), E_FAIL);
  EXPECT_EQ(DSMovie_FullScreenMode(TRUE), E_FAIL);
  EXPECT_TRUE(Logged("DSMovie::SetPosition: E_FAIL"));
  EXPECT_TRUE(Logged("DSMovie::FullScreenMode: E_FAIL"));
  // S_FALSE passes SUCCEEDED, so a caller learns only from the exact code or DSMovie_IsPlaying
  // that nothing started.
  EXPECT_EQ(DSMovie_Play(FALSE), S_FALSE);
  EXPECT_FALSE(DSMovie_IsPlaying());
}

}  // namespace
