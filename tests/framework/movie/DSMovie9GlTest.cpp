// The movie player over a clip the test writes: the picture fitted into the window and read
// back from the EGL device, the sound reaching the mixer, the end of the file, looping,
// callbacks that close the player in their own drain, and files that cannot play.
#include "framework/movie/DSMovie9.h"
#include "framework/movie/MovieFixture.h"
#include "platform/gfx/GfxBackend.h"
#include "platform/movie/MovieModule.h"
#include "platform/sys/SysPaths.h"

namespace {

using namespace movietest;

using DSMovie9Test = MovieFixture;

struct FitCase {
  RECT dest;
  long w, h;
  RECT want;
};

TEST(MovieFit, PictureKeepsItsShapeCentredInTheDestination) {
  const FitCase cases[] = {
      {{0, 0, 1280, 720}, 640, 480, {160, 0, 1120, 720}},
      {{0, 0, 1280, 720}, 1920, 800, {0, 93, 1280, 626}},
      {{0, 0, 1280, 720}, 1280, 720, {0, 0, 1280, 720}},
      {{0, 0, 640, 360}, 16, 9, {0, 0, 640, 360}},
      {{100, 50, 740, 530}, 16, 9, {100, 110, 740, 470}},
      {{10, 20, 1290, 740}, 640, 480, {170, 20, 1130, 740}},
      {{0, 0, 100, 100}, 0, 0, {0, 0, 100, 100}},
  };
  for (const FitCase& c : cases) {
    RECT r = Movie_FitPicture(c.dest, c.w, c.h);
    EXPECT_EQ(r.left, c.want.left) << c.w << "x" << c.h;
    EXPECT_EQ(r.top, c.want.top) << c.w << "x" << c.h;
    EXPECT_EQ(r.right, c.want.right) << c.w << "x" << c.h;
    EXPECT_EQ(r.bottom, c.want.bottom) << c.w << "x" << c.h;
  }
}

TEST_F(DSMovie9Test, NothingPlaysWithoutAPlayer) {
  EXPECT_FALSE(Movie_IsPlaying());
  EXPECT_EQ(Movie_Play(FALSE), 0);
  EXPECT_EQ(Movie_Stop(), 0);
  EXPECT_FALSE(Movie_SetVolume(0));
  long v = 1;
  EXPECT_FALSE(Movie_GetVolume(&v));
  EXPECT_FALSE(Movie_Redraw());
  Movie_Close();
  Movie_HandleEvents(owner);
  EXPECT_EQ(g_pMovie, nullptr);
}

TEST_F(DSMovie9Test, PlaysToTheEndShowingItsLastPictureFittedInTheGameWindow) {
  ASSERT_EQ(Movie_Open(Clip().c_str(), nullptr, nullptr), S_OK);
  ASSERT_NE(g_pMovie, nullptr);
  EXPECT_EQ(g_pMovie->hOwner, owner);  // no owner given: the game window
  EXPECT_EQ(g_MovieMap.size(), 1u);
  // 16 x 16 in 64 x 48: 48 x 48 at x 8.
  EXPECT_EQ(g_pMovie->picture.left, 8);
  EXPECT_EQ(g_pMovie->picture.right, 56);
  EXPECT_FALSE(Movie_IsPlaying());
  Movie_SetCallback(&Record);
  EXPECT_TRUE(Movie_SetVolume(0));
  EXPECT_EQ(Movie_Play(FALSE), S_OK);
  EXPECT_TRUE(Movie_IsPlaying());
  ASSERT_TRUE(PumpUntil([] { return !Movie_IsPlaying(); }));
  EXPECT_EQ(g_events, std::vector<long>{movie::EC_COMPLETE});
  EXPECT_TRUE(Near(Pixel(W / 2, H / 2), kBlue)) << std::hex << Pixel(W / 2, H / 2);
  EXPECT_EQ(Pixel(2, H / 2), 0u);  // black beside the picture
  EXPECT_EQ(Pixel(W - 3, H / 2), 0u);
  // Stopped, not closed: the player keeps its window.
  EXPECT_NE(g_pMovie, nullptr);
  EXPECT_EQ(g_MovieMap.count(owner), 1u);
  Movie_Close();
  EXPECT_EQ(g_pMovie, nullptr);
  EXPECT_TRUE(g_MovieMap.empty());
}

// Each picture is written over the last in the movie's texture: the texture keeps its CPU
// copy, so no picture is read back from the GPU before the next is written (a wait for the
// GPU and a copy of the whole picture, every frame).
TEST_F(DSMovie9Test, APictureIsWrittenWithoutReadingTheLastOneBackFromTheGpu) {
  ASSERT_EQ(Movie_Open(Clip().c_str(), owner, nullptr), S_OK);
  const gfx::FrameCounts before = gfx::GetFrameCounts();
  // Looping, the movie shows picture after picture however slowly the test runs.
  ASSERT_EQ(Movie_Play(TRUE), S_OK);
  ASSERT_TRUE(PumpUntil([&] { return gfx::GetFrameCounts().presented - before.presented >= 12; }));
  const gfx::FrameCounts after = gfx::GetFrameCounts();
  EXPECT_EQ(after.readBacks - before.readBacks, 0u)
      << "in " << after.presented - before.presented << " pictures";
  const uint32_t shown = Pixel(W / 2, H / 2);
  EXPECT_TRUE(Near(shown, kRed) || Near(shown, kBlue)) << std::hex << shown;
}

TEST_F(DSMovie9Test, InFullScreenTheMovieFillsTheGamePictureOnEveryScreenSize) {
  // Full screen: the window covers the screen and shows the W x H picture scaled to it. The
  // switch may end after the movie opened, the window then growing (or shrinking) to the screen.
  SetWindowLongPtrA(owner, GWL_STYLE, static_cast<LONG_PTR>(WS_POPUP | WS_SYSMENU));
  SetWindowPictureSize(owner, W, H);
  const POINT screens[] = {
      {W * 3 / 2, H * 3 / 2}, {W * 1366 / 1280, H * 768 / 720}, {W * 2, H}, {W / 2, H / 2}};
  for (const POINT& screen : screens) {
    SetWindowPos(owner, nullptr, 0, 0, W, H, SWP_NOMOVE);
    ASSERT_EQ(Movie_Open(Clip().c_str(), nullptr, nullptr), S_OK);
    SetWindowPos(owner, nullptr, 0, 0, screen.x, screen.y, SWP_NOMOVE);
    ASSERT_EQ(Movie_Play(FALSE), S_OK);
    ASSERT_TRUE(PumpUntil([] { return !Movie_IsPlaying(); }));
    // 16 x 16 in the 64 x 48 picture: 48 x 48 at x 8, black beside it.
    const std::string at = std::to_string(screen.x) + "x" + std::to_string(screen.y);
    EXPECT_EQ(g_pMovie->picture.left, 8) << at;
    EXPECT_EQ(g_pMovie->picture.bottom, LONG(H)) << at;
    for (POINT p : {POINT{10, 1}, POINT{W / 2, H / 2}, POINT{53, H - 2}})
      EXPECT_TRUE(Near(Pixel(p.x, p.y), kBlue))
          << at << " " << p.x << "," << p.y << ": " << std::hex << Pixel(p.x, p.y);
    EXPECT_EQ(Pixel(3, H / 2), 0u) << at;
    EXPECT_EQ(Pixel(W - 4, H / 2), 0u) << at;
    Movie_Close();
  }
}

bool g_stopAtNextNotice = false;
int g_noticesWhileStopped = 0;

// As the game window does: a notification is drained only while the movie plays.
void DrainWhilePlaying(HWND h) {
  if (g_stopAtNextNotice) {
    g_stopAtNextNotice = false;
    Movie_Stop();
  }
  if (Movie_IsPlaying()) {
    Movie_HandleEvents(h);
  } else {
    ++g_noticesWhileStopped;
  }
}

TEST_F(DSMovie9Test, ANotificationPassedOverWhileStoppedDoesNotKeepTheEndAway) {
  ASSERT_EQ(Movie_Open(Clip().c_str(), owner, nullptr), S_OK);
  Movie_SetCallback(&Record);
  g_noticesWhileStopped = 0;
  g_stopAtNextNotice = true;
  ASSERT_EQ(Movie_Play(FALSE), S_OK);
  ASSERT_TRUE(PumpUntil([] { return g_noticesWhileStopped > 0; }, &DrainWhilePlaying));
  EXPECT_FALSE(Movie_IsPlaying());
  EXPECT_TRUE(g_events.empty());
  ASSERT_EQ(Movie_Play(FALSE), S_OK);
  ASSERT_TRUE(PumpUntil([] { return !Movie_IsPlaying(); }, &DrainWhilePlaying)) << "the end never came";
  EXPECT_EQ(g_events, std::vector<long>{movie::EC_COMPLETE});
}

TEST_F(DSMovie9Test, ALoopingMovieRewindsKeepsPlayingAndFeedsTheMixer) {
  // Played at its pace: the card the test pulls (1024 frames every 23 ms) is the clock.
  movie::test::GetControls().unpaced = false;
  ASSERT_EQ(Movie_Open(Clip(1000).c_str(), owner, nullptr), S_OK);
  Movie_SetCallback(&Record);
  ASSERT_EQ(Movie_Play(TRUE), S_OK);
  std::vector<int16_t> mixed;
  auto next = std::chrono::steady_clock::now();
  ASSERT_TRUE(PumpUntil([&] {
    const auto now = std::chrono::steady_clock::now();
    if (now >= next) {
      const std::vector<int16_t> piece = audio::test::Pull(1024);
      mixed.insert(mixed.end(), piece.begin(), piece.end());
      // A test held up by a loaded machine does not make up for it in a burst: the card
      // plays on from where it was, as its clock stood still.
      next = std::max(next + std::chrono::microseconds(23220), now - std::chrono::milliseconds(50));
    }
    return g_events.size() >= 2;
  }));
  EXPECT_TRUE(Movie_IsPlaying());
  // The movie's sound reached the mixer at full volume, on each pass.
  int hits = 0;
  for (int16_t s : mixed) hits += std::abs(s - 1000) <= 2;
  EXPECT_GT(hits, 2 * 44100) << "the movie's sound did not reach the mixer";

  // An expose draws the current picture again over whatever the back buffer held.
  Dev()->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00u, 1.0f, 0);
  ASSERT_TRUE(Movie_Redraw());
  EXPECT_FALSE(Near(Pixel(W / 2, H / 2), 0x00FF00));
  EXPECT_EQ(Pixel(2, H / 2), 0u);

  Movie_Close();
  EXPECT_FALSE(Movie_IsPlaying());
  EXPECT_FALSE(Movie_Redraw());
}

TEST_F(DSMovie9Test, ThePictureWaitsForTheSoundTheOutputPlaysLate) {
  // An output that plays what is mixed half a second later: the first picture comes when its
  // sound is heard, about as long after the sound was first mixed.
  constexpr int kLatency = 22050;
  audio::test::GetControls().latencyFrames = kLatency;
  movie::test::GetControls().unpaced = false;
  ASSERT_EQ(Movie_Open(Clip(1000).c_str(), owner, nullptr), S_OK);
  Movie_SetCallback(&Record);
  ASSERT_EQ(Movie_Play(FALSE), S_OK);
  int64_t mixed = 0, soundAt = -1, pictureAt = -1;
  auto next = std::chrono::steady_clock::now();
  ASSERT_TRUE(PumpUntil([&] {
    const auto now = std::chrono::steady_clock::now();
    if (now >= next) {
      const std::vector<int16_t> piece = audio::test::Pull(1024);
      for (size_t i = 0; i < piece.size() && soundAt < 0; i += 2)
        if (piece[i] != 0) soundAt = mixed + int64_t(i / 2);
      mixed += 1024;
      next = std::max(next + std::chrono::microseconds(23220), now - std::chrono::milliseconds(50));
      if (pictureAt < 0 && Near(Pixel(W / 2, H / 2), kRed)) pictureAt = mixed;
    }
    return pictureAt >= 0 || mixed > 10 * 44100;
  }));
  ASSERT_GE(soundAt, 0) << "the movie's sound never reached the mixer";
  ASSERT_GE(pictureAt, 0) << "no picture came";
  EXPECT_GE(pictureAt - soundAt, kLatency - 2048);
  EXPECT_LE(pictureAt - soundAt, kLatency + 8192);
}

TEST_F(DSMovie9Test, ACallbackAnsweringZeroEndsTheDrainAndLeavesThePlayerAlone) {
  ASSERT_EQ(Movie_Open(Clip().c_str(), owner, nullptr), S_OK);
  Movie_SetCallback(&Record);
  g_answer = 0;
  ASSERT_EQ(Movie_Play(TRUE), S_OK);
  ASSERT_TRUE(PumpUntil([] { return !g_events.empty(); }));
  // The loop's rewind never ran: no further end comes, and the player still plays.
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
  EXPECT_EQ(g_events.size(), 1u);
  EXPECT_TRUE(Movie_IsPlaying());
}

TEST_F(DSMovie9Test, ACallbackMayCloseThePlayerInItsOwnDrain) {
  ASSERT_EQ(Movie_Open(Clip().c_str(), owner, nullptr), S_OK);
  Movie_SetCallback(&Record);
  g_answer = 0;
  g_closeInCallback = true;
  ASSERT_EQ(Movie_Play(FALSE), S_OK);
  ASSERT_TRUE(PumpUntil([] { return !g_events.empty(); }));
  EXPECT_EQ(g_pMovie, nullptr);
  EXPECT_FALSE(Movie_IsPlaying());
  EXPECT_TRUE(g_MovieMap.empty());
}

TEST_F(DSMovie9Test, ASecondOpenReplacesTheFirstPlayerOfTheWindow) {
  const std::string path = Clip();
  ASSERT_EQ(Movie_Open(path.c_str(), owner, nullptr), S_OK);
  ASSERT_EQ(Movie_Play(FALSE), S_OK);
  RECT dest{0, 0, 32, 16};
  ASSERT_EQ(Movie_Open(path.c_str(), owner, &dest), S_OK);
  EXPECT_FALSE(Movie_IsPlaying());
  ASSERT_EQ(g_MovieMap.size(), 1u);
  EXPECT_EQ(g_MovieMap[owner], g_pMovie);
  EXPECT_EQ(g_pMovie->picture.left, 8);  // 16 x 16 in 32 x 16
  EXPECT_EQ(g_pMovie->picture.right, 24);
  // Stop and play again: the position is kept and the end still comes.
  ASSERT_EQ(Movie_Play(FALSE), S_OK);
  ASSERT_EQ(Movie_Stop(), S_OK);
  EXPECT_FALSE(Movie_IsPlaying());
  ASSERT_EQ(Movie_Play(FALSE), S_OK);
  ASSERT_TRUE(PumpUntil([] { return !Movie_IsPlaying(); }));
}

TEST_F(DSMovie9Test, VolumeOutsideItsRangeIsAFailure) {
  ASSERT_EQ(Movie_Open(Clip().c_str(), owner, nullptr), S_OK);
  EXPECT_TRUE(Movie_SetVolume(-2500));
  long v = 0;
  EXPECT_TRUE(Movie_GetVolume(&v));
  EXPECT_EQ(v, -2500);
  Debug().clear();
  EXPECT_FALSE(Movie_SetVolume(100));
  EXPECT_FALSE(Movie_SetVolume(-10001));
  EXPECT_TRUE(Logged("DSMovie9::SetVolume: E_INVALIDARG"));
  EXPECT_TRUE(Movie_GetVolume(&v));
  EXPECT_EQ(v, -2500);
}

TEST_F(DSMovie9Test, AFileThatCannotPlayFailsCleanly) {
  std::string bad = dir / "tmp/bad.avi";
  ASSERT_TRUE(vgtest::WriteFile(bad, "not a movie"));
  const std::string longName = dir / ("tmp/" + std::string(400, 'x') + ".avi");
  const char* paths[] = {bad.c_str(), "Z:\\no\\such\\movie.avi", longName.c_str(), ""};
  for (const char* p : paths) {
    SCOPED_TRACE(p);
    Debug().clear();
    EXPECT_LT(Movie_Open(p, owner, nullptr), 0);
    EXPECT_FALSE(Movie_IsPlaying());
    ASSERT_NE(g_pMovie, nullptr);  // the player stays, closed
    EXPECT_EQ(g_pMovie->hOwner, nullptr);
    EXPECT_TRUE(g_MovieMap.empty());
    EXPECT_EQ(Movie_Play(FALSE), S_FALSE);
    EXPECT_FALSE(Movie_IsPlaying());
    EXPECT_NE(Debug().find("DSMovie9::Open: "), std::string::npos);
  }
  Movie_Close();
  EXPECT_EQ(g_pMovie, nullptr);
}

// FFmpeg comes in a module loaded with the first movie: where it cannot be used (not there, of
// another build, its library missing) a movie is refused like a file that cannot play, with the
// reason in the log, and the player works again once the module can be loaded.
TEST_F(DSMovie9Test, AMovieWhoseModuleCannotBeUsedIsRefusedCleanlyWithTheReason) {
  const std::string path = Clip();
  const std::string empty = dir / "no-modules";
  ASSERT_TRUE(sys::MakeDirs(empty));
  const struct {
    std::string folder;
    std::string reason;
  } cases[] = {
      {empty, empty + "/libvg_movie.so: No such file or directory)"},
      {VG_ALTERED_MODULES "/other-build", "libvg_movie.so: a module of another build ("},
      {VG_ALTERED_MODULES "/library-missing", "libavformaX.so"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    sys::SetModuleDirOverride(c.folder);
    movie::test::ForgetModule();
    Debug().clear();
    EXPECT_EQ(Movie_Open(path.c_str(), owner, nullptr), E_FAIL);
    EXPECT_FALSE(Movie_IsPlaying());
    ASSERT_NE(g_pMovie, nullptr);
    EXPECT_EQ(g_pMovie->hOwner, nullptr);
    EXPECT_TRUE(g_MovieMap.empty());
    EXPECT_EQ(Movie_Play(FALSE), S_FALSE);
    EXPECT_NE(
        Debug().find("DSMovie9::Open: " + path + ": FFmpeg could not be loaded, the movie is not played ("),
        std::string::npos)
        << Debug();
    EXPECT_NE(Debug().find(c.reason), std::string::npos) << Debug();
    Movie_Close();
  }

  sys::SetModuleDirOverride("");
  movie::test::ForgetModule();
  movie::test::GetControls().unpaced = true;
  ASSERT_EQ(Movie_Open(path.c_str(), owner, nullptr), S_OK) << Debug();
  Movie_SetCallback(&Record);
  ASSERT_EQ(Movie_Play(FALSE), S_OK);
  ASSERT_TRUE(PumpUntil([] { return !g_events.empty(); }));
  EXPECT_EQ(g_events, std::vector<long>{movie::EC_COMPLETE});
}

TEST_F(DSMovie9Test, SoundAtARateNoFileHasIsLeftOutWithALineNamingTheFile) {
  movietest::ClipSpec spec;
  for (int i = 0; i < 10; ++i) spec.frames.push_back(i < 9 ? kRed : kBlue);
  spec.sample = 1000;
  spec.audio = AV_CODEC_ID_FLAC;
  spec.rate = 1;
  spec.audioFrame = 16;
  const std::string path = dir / "tmp/one-hertz.mkv";
  ASSERT_TRUE(movietest::WriteClip(path, spec));
  Debug().clear();
  ASSERT_EQ(Movie_Open(path.c_str(), owner, nullptr), S_OK);
  EXPECT_NE(Debug().find("DSMovie9::Open: " + path + ": sound of 1 Hz refused"), std::string::npos)
      << Debug();
  Movie_SetCallback(&Record);
  ASSERT_EQ(Movie_Play(FALSE), S_OK);
  ASSERT_TRUE(PumpUntil([] { return !Movie_IsPlaying(); }));
  EXPECT_EQ(g_events, std::vector<long>{movie::EC_COMPLETE});
  EXPECT_TRUE(Near(Pixel(W / 2, H / 2), kBlue)) << std::hex << Pixel(W / 2, H / 2);
}

TEST_F(DSMovie9Test, ADamagedPictureIsSkippedAndTheMovieEndsAsUsual) {
  const std::string path = Clip();
  // The fifth of nine red pictures, before the blue one.
  ASSERT_TRUE(movietest::DamagePackets(path, 0, 4, 1));
  ASSERT_EQ(Movie_Open(path.c_str(), owner, nullptr), S_OK);
  Movie_SetCallback(&Record);
  ASSERT_EQ(Movie_Play(FALSE), S_OK);
  ASSERT_TRUE(PumpUntil([] { return !g_events.empty(); }));
  EXPECT_EQ(g_events, std::vector<long>{movie::EC_COMPLETE});
  EXPECT_TRUE(Near(Pixel(W / 2, H / 2), kBlue)) << std::hex << Pixel(W / 2, H / 2);
  Debug().clear();
  Movie_Close();
  EXPECT_TRUE(Logged("DSMovie9::Close: " + path + ": damaged packets skipped: 1")) << Debug();
}

TEST_F(DSMovie9Test, SoundThatTurnsToARateNoFileHasPartWayEndsWithALineNamingTheFile) {
  // A second of sound, then FLAC frames at 1 Hz: the movie plays on without its sound and
  // ends as usual.
  movietest::ClipSpec spec;
  spec.video = AV_CODEC_ID_MJPEG;
  for (int i = 0; i < 20; ++i) spec.frames.push_back(i < 19 ? kRed : kBlue);
  spec.sample = 1000;
  spec.audio = AV_CODEC_ID_FLAC;
  spec.audioFrame = 1024;
  spec.laterRate = 1;
  spec.laterFrom = 1;
  const std::string path = dir / "tmp/turns.mkv";
  ASSERT_TRUE(movietest::WriteClip(path, spec));
  Debug().clear();
  ASSERT_EQ(Movie_Open(path.c_str(), owner, nullptr), S_OK);
  EXPECT_EQ(Debug(), "");
  Movie_SetCallback(&Record);
  ASSERT_EQ(Movie_Play(FALSE), S_OK);
  ASSERT_TRUE(PumpUntil([] { return !Movie_IsPlaying(); }));
  EXPECT_EQ(g_events, std::vector<long>{movie::EC_COMPLETE});
  EXPECT_TRUE(Near(Pixel(W / 2, H / 2), kBlue)) << std::hex << Pixel(W / 2, H / 2);
  Movie_Close();
  // One line, told while playing (or at the close when the end came first).
  const std::string why = ": " + path + ": sound of 1 Hz refused (1000 to 384000 Hz are played)";
  EXPECT_TRUE(Logged("DSMovie9::HandleEvents" + why) || Logged("DSMovie9::Close" + why)) << Debug();
  EXPECT_EQ(Lines().size(), 1u) << Debug();
}

// On the recording backend, whose largest texture the test chooses.
class DSMovie9SmallTextureTest : public MovieFixture {
 protected:
  DSMovie9SmallTextureTest() { deviceBackend = gfx::Backend::Recording; }
};

TEST_F(DSMovie9SmallTextureTest, APictureLargerThanTheLargestTextureIsScaledOrRefusedNeverWrittenPast) {
  // 64 x 16 pictures, textures of at most 32 a side: the picture is scaled to 32 x 8 when the
  // device says so, and refused with a line when only the texture made shows it.
  struct Case {
    const char* name;
    DWORD capsSays;
    const char* line;
  };
  const Case cases[] = {
      {"the device's caps tell", 32, "picture of 64 x 16 scaled to 32 x 8 (the largest texture)"},
      {"only the texture tells", 4096, "picture of 64 x 16 does not fit the texture"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gfx::Recording().maxTextureSize = 32;
    g_pD3DApp->caps.MaxTextureWidth = g_pD3DApp->caps.MaxTextureHeight = c.capsSays;
    movietest::ClipSpec spec;
    spec.video = AV_CODEC_ID_MJPEG;
    spec.width = 64;
    spec.height = 16;
    spec.frames = {kRed, kBlue};
    const std::string path = dir / "tmp/wide.avi";
    ASSERT_TRUE(movietest::WriteClip(path, spec));
    Debug().clear();
    ASSERT_EQ(Movie_Open(path.c_str(), owner, nullptr), S_OK);
    Movie_SetCallback(&Record);
    g_events.clear();
    ASSERT_EQ(Movie_Play(FALSE), S_OK);
    ASSERT_TRUE(PumpUntil([] { return !Movie_IsPlaying(); }));
    EXPECT_EQ(g_events, std::vector<long>{movie::EC_COMPLETE});
    EXPECT_NE(Debug().find(path + ": " + c.line), std::string::npos) << Debug();
    Movie_Close();
  }
}

TEST_F(DSMovie9Test, LegalMoviesPlayToTheirEndWithoutALine) {
  struct Case {
    const char* file;
    AVCodecID video, audio;
    int rate, frames;
    double soundFrom;
  };
  const Case cases[] = {
      {"tmp/mpeg4-pcm.avi", AV_CODEC_ID_MPEG4, AV_CODEC_ID_PCM_S16LE, 44100, 10, 0},
      {"tmp/mjpeg-flac48.mkv", AV_CODEC_ID_MJPEG, AV_CODEC_ID_FLAC, 48000, 10, 0},
      // Sound that begins after the seven seconds of pictures the probe reads.
      {"tmp/late-sound.ts", AV_CODEC_ID_MPEG4, AV_CODEC_ID_MP2, 48000, 120, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    movietest::ClipSpec spec;
    spec.video = c.video;
    for (int i = 0; i < c.frames; ++i) spec.frames.push_back(i + 1 < c.frames ? kRed : kBlue);
    spec.sample = 1000;
    spec.audio = c.audio;
    spec.rate = c.rate;
    spec.soundFrom = c.soundFrom;
    const std::string path = dir / c.file;
    ASSERT_TRUE(movietest::WriteClip(path, spec));
    Debug().clear();
    g_events.clear();
    ASSERT_EQ(Movie_Open(path.c_str(), owner, nullptr), S_OK);
    Movie_SetCallback(&Record);
    ASSERT_EQ(Movie_Play(FALSE), S_OK);
    ASSERT_TRUE(PumpUntil([] { return !Movie_IsPlaying(); }));
    EXPECT_EQ(g_events, std::vector<long>{movie::EC_COMPLETE});
    EXPECT_TRUE(Near(Pixel(W / 2, H / 2), kBlue)) << std::hex << Pixel(W / 2, H / 2);
    Movie_Close();
    EXPECT_EQ(Debug(), "");
  }
}

}  // namespace
