// Movies played as a player hears and sees them: against a clock the test moves by hand, with
// the test mixer pulled 1024 frames every 23 ms of it. Each clip beeps and flashes once a
// second; the beep of each second is heard once, whole, in order, within 60 ms of its flash,
// and the end comes only once the last sample has been mixed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/movie/MovieShared.h"
#include "platform/movie/RealTimeClip.h"
#include "support/TestSupport.h"

namespace {

using namespace movietest;
using movie::detail::kMostQueuedBytes;
using movie::detail::kReadLead;
using movie::detail::kSplitSlack;

class MovieRealTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    movie::test::ResetControls();
    movie::test::GetControls().clock = &clock;
    audio::SetBackend(audio::Backend::Test);
    audio::test::ResetControls();
    HRESULT hr = E_FAIL;
    device = audio::CreateSoundDevice(&hr);
    ASSERT_TRUE(device) << hr;
  }
  void TearDown() override {
    movie::test::ResetControls();
    audio::test::ResetControls();
  }

  // Opens the clip with a card of a second that plays while it runs.
  std::unique_ptr<movie::Clip> Open(const std::string& path) {
    HRESULT hr = E_FAIL;
    std::string why;
    auto clip = movie::Clip::Open(path, nullptr, &hr, &why);
    EXPECT_TRUE(clip) << hr << " " << why;
    if (!clip) return nullptr;
    WAVEFORMATEX fmt{1, 2, 44100, 44100 * 4, 4, 16, 0};
    DSBUFFERDESC desc{sizeof(DSBUFFERDESC), DSBCAPS_CTRLVOLUME, 44100 * 4, 0, &fmt};
    EXPECT_EQ(device->CreateSoundBuffer(&desc, &card), DS_OK);
    if (card) {
      card->Play(0, 0, DSBPLAY_LOOPING);
      // As the player does: the output says how late it plays what is mixed.
      clip->AttachSound(card.get(), device->OutputLatencyFrames());
    }
    return clip;
  }

  movie::test::ManualClock clock;
  std::unique_ptr<audio::SoundDevice> device;
  std::unique_ptr<audio::SoundBuffer> card;
  vgtest::TempDir dir;
};

// A beep lasts its tenth of a second (a lossy codec rings on a little after it).
bool Whole(const Beep& beep) { return beep.length >= 0.095 && beep.length <= 0.115; }

// The beeps heard are seconds from..to, once each and in order, a second apart (or at
// `times`); a flash shown while there is sound has its beep within 60 ms.
void ExpectInStep(const Playback& got, int from, int to, double firstAt,
                  const std::vector<double>& times = {}) {
  const std::vector<Beep> beeps = Beeps(got.heard);
  std::string heard;
  for (const Beep& b : beeps)
    heard += std::to_string(b.second) + "@" + std::to_string(b.at).substr(0, 5) + " ";
  ASSERT_EQ(int(beeps.size()), to - from + 1) << "heard: " << heard;
  for (size_t i = 0; i < beeps.size(); ++i) {
    EXPECT_EQ(beeps[i].second, from + int(i)) << "heard: " << heard;
    const double want = i < times.size() ? times[i] : firstAt + double(i);
    EXPECT_NEAR(beeps[i].at, want, 0.06) << "beep of second " << beeps[i].second << "; heard: " << heard;
    EXPECT_TRUE(Whole(beeps[i])) << "beep of second " << beeps[i].second << " lasts " << beeps[i].length;
  }
  for (double flash : got.flashes) {
    if (flash < beeps.front().at - 0.06 || flash > beeps.back().at + 0.06) continue;  // no sound then
    const auto near = std::find_if(beeps.begin(), beeps.end(),
                                   [&](const Beep& b) { return std::fabs(b.at - flash) <= 0.06; });
    EXPECT_NE(near, beeps.end()) << "no beep with the flash at " << flash << "; heard: " << heard;
  }
}

// The beeps heard are exactly these (second, time) pairs, each whole.
void ExpectBeeps(const Playback& got, const std::vector<std::pair<int, double>>& want) {
  const std::vector<Beep> beeps = Beeps(got.heard);
  std::string heard;
  for (const Beep& b : beeps)
    heard += std::to_string(b.second) + "@" + std::to_string(b.at).substr(0, 6) + " ";
  ASSERT_EQ(beeps.size(), want.size()) << "heard: " << heard;
  for (size_t i = 0; i < beeps.size(); ++i) {
    EXPECT_EQ(beeps[i].second, want[i].first) << "heard: " << heard;
    EXPECT_NEAR(beeps[i].at, want[i].second, 0.06) << "heard: " << heard;
    EXPECT_TRUE(Whole(beeps[i])) << "beep " << i << " lasts " << beeps[i].length << "; heard: " << heard;
  }
}

// Pictures that each have a colour of their own: their number in steps of 40 of red, green
// and blue (216 of them).
uint32_t ColourOf(size_t index, double) {
  const uint32_t r = 40 + 40 * uint32_t(index % 6), g = 40 + 40 * uint32_t(index / 6 % 6),
                 b = 40 + 40 * uint32_t(index / 36 % 6);
  return r << 16 | g << 8 | b;
}
int NumberOf(uint32_t c) {
  auto step = [](uint32_t v) { return int(std::lround((double(v & 0xFF) - 40) / 40)); };
  return step(c >> 16) + 6 * step(c >> 8) + 36 * step(c);
}

// Where the clip's time begins in what was heard: its first sound, at the first block mixed
// after Run.
double HeardOrigin(const Playback& got) {
  const auto first = std::find_if(got.heard.begin(), got.heard.end(), [](int16_t v) { return v != 0; });
  return first == got.heard.end() ? -1 : double(first - got.heard.begin() - 1) / 44100;
}

// EC_COMPLETE came once the card had played all of the clip's sound (nothing after it), and
// not long after the clip's end.
void ExpectEndAfterLastSample(const Playback& got, double clipEnd) {
  ASSERT_EQ(got.completes.size(), got.passes.size()) << "the end never came";
  const double end = got.completes.back();
  const double passStart = got.passes.back();
  size_t last = 0;
  for (size_t i = 0; i < got.heard.size(); ++i)
    if (got.heard[i] != 0) last = i;
  EXPECT_LE(double(last) / 44100, end) << "sound was heard after the end";
  EXPECT_GE(end - passStart, clipEnd - 0.03);
  EXPECT_LE(end - passStart, clipEnd + 0.1);
}

// One shape of movie file: how it is written, what is heard of it and when it ends.
struct Shape {
  const char* name;
  const char* file;
  BeepSpec spec;
  int firstBeep, lastBeep;
  double clipEnd;            // the later of the last picture's end and the sound's end
  int strayBlock = -1;       // this sound block stamped ten seconds late in the file
  bool ownSchedule = false;  // the mixer pulled on its own schedule
  // The file stores its sound at most this far behind its pictures (< 0: its pictures
  // behind its sound), give or take a picture; 0: not checked.
  double storedBehind = 0;
  // The file's pictures begin a few pictures after its sound's first packet (an encoder's
  // priming, apart from the rest): the clip's time, and its first beep, begin with them.
  bool fromPictures = false;
  int strayMs = 10000;  // how late the stray block is stamped
};

// Every shape of movie file the player may be given.
std::vector<Shape> Shapes() {
  auto wholeSeconds = [](double from, double to) { return PictureTimes(from, to, 0.1); };
  BeepSpec mp4{wholeSeconds(0, 3), 0, 3, AV_CODEC_ID_MPEG4, AV_CODEC_ID_AAC};
  BeepSpec ts = mp4;
  BeepSpec programStream{wholeSeconds(0, 3), 0, 3, AV_CODEC_ID_MPEG4, AV_CODEC_ID_MP2};
  BeepSpec interleaved = mp4;
  interleaved.soundBehind = 1;  // the sound of each second stored beside the pictures a second later
  BeepSpec behind{wholeSeconds(0, 3), 0, 3};
  behind.soundBehind = 1;
  BeepSpec still{{0}, 0, 5};
  BeepSpec shortPictures{wholeSeconds(0, 3), 0, 5.4};
  BeepSpec apart{PictureTimes(0, 9, 3), 0, 9};
  BeepSpec lead{wholeSeconds(1, 4), 0, 4};
  BeepSpec stray{wholeSeconds(0, 4), 0, 4};
  BeepSpec soundOnly{{}, 0, 3};
  // The pictures' times leap 18 s ahead after two seconds: they go on from the last one.
  BeepSpec leap{wholeSeconds(0, 2), 0, 4};
  for (double t : wholeSeconds(20, 22)) leap.pictures.push_back(t);
  // The first two seconds have passed unheard when the sound comes: silence for them on top
  // would make it two seconds late.
  BeepSpec late{wholeSeconds(0, 3), 2, 3};
  // The last picture, a title card, stays two seconds after the sound has ended.
  BeepSpec titleCard{wholeSeconds(0, 3), 0, 3, AV_CODEC_ID_MPEG4, AV_CODEC_ID_AAC};
  titleCard.pictures.push_back(3);
  titleCard.lastPictureLength = 2;
  // At a real size and pace, the sound stored behind its pictures: a fragmented MP4 at 720p30
  // and 1080p30, and an MPEG-2 program stream at 1080p25, with MPEG audio.
  auto fullSize = [](int w, int h, int fps, AVCodecID video, AVCodecID audio, double behind) {
    BeepSpec spec{PictureTimes(0, 2.5, 1.0 / fps), 0, 2.5, video, audio};
    spec.width = w;
    spec.height = h;
    spec.fps = fps;
    spec.soundBehind = behind;
    if (video == AV_CODEC_ID_MJPEG) spec.muxOptions = "movflags=frag_keyframe+empty_moov+default_base_moof";
    return spec;
  };
  const BeepSpec hd720 = fullSize(1280, 720, 30, AV_CODEC_ID_MJPEG, AV_CODEC_ID_MP2, 1);
  const BeepSpec hd1080 = fullSize(1920, 1080, 30, AV_CODEC_ID_MJPEG, AV_CODEC_ID_MP2, 1);
  // The muxer stores the pictures ahead of their sound as far as a large decoder buffer and
  // a second's delay allow: about 0.75 s.
  BeepSpec hdProgram = fullSize(1920, 1080, 25, AV_CODEC_ID_MPEG2VIDEO, AV_CODEC_ID_MP2, 0);
  hdProgram.videoBuffer = 16000000;
  hdProgram.muxOptions = "max_delay=1000000";
  // Matroska files whose muxer wrote the pictures first: the sound stored 6 or 9 seconds
  // behind them (for the most part after all of them), or the pictures 2.5 s behind the
  // sound, at 320x240 and 1080p25.
  auto storedApart = [&](int w, int h, AVCodecID audio, double behind, double seconds) {
    BeepSpec spec = fullSize(w, h, 25, AV_CODEC_ID_MJPEG, audio, behind);
    spec.pictures = PictureTimes(0, seconds, 1.0 / 25);
    spec.soundTo = seconds;
    spec.muxOptions.clear();
    return spec;
  };
  // H.264 with B-frames and AAC in a fragmented MP4, as the usual command line makes it
  // (frag_keyframe+empty_moov, packets interleaved by the muxer): the first AAC packet has
  // no length.
  auto fragmented = [&](int w, int h) {
    BeepSpec spec = fullSize(w, h, 25, AV_CODEC_ID_H264, AV_CODEC_ID_AAC, 0);
    spec.gop = 25;
    spec.bFrames = 2;
    spec.muxOptions = "movflags=frag_keyframe+empty_moov";
    return spec;
  };
  return {
      {"H.264 with B-frames and AAC in a fragmented MP4 at 320x240", "frag.mp4", fragmented(320, 240), 0, 2,
       2.5, -1, true, 0, true},
      {"H.264 with B-frames and AAC in a fragmented MP4 at 1080p25", "hdfrag.mp4", fragmented(1920, 1080), 0,
       2, 2.5, -1, true, 0, true},
      {"MPEG-4 and AAC in MP4", "plain.mp4", mp4, 0, 2, 3.0},
      {"Matroska at 320x240, AAC stored 6 s behind", "far6.mkv", storedApart(320, 240, AV_CODEC_ID_AAC, 6, 7),
       0, 6, 7.0, -1, true, 6},
      {"Matroska at 320x240, MP2 stored 9 s behind", "far9.mkv",
       storedApart(320, 240, AV_CODEC_ID_MP2, 9, 10), 0, 9, 10.0, -1, true, 9},
      {"Matroska at 1080p25, MP2 stored 6 s behind", "hdfar6.mkv",
       storedApart(1920, 1080, AV_CODEC_ID_MP2, 6, 7), 0, 6, 7.0, -1, true, 6},
      {"Matroska at 1080p25, AAC stored 9 s behind", "hdfar9.mkv",
       storedApart(1920, 1080, AV_CODEC_ID_AAC, 9, 10), 0, 9, 10.0, -1, true, 9},
      {"Matroska at 320x240, the pictures stored 2.5 s behind MP2", "picsbehind.mkv",
       storedApart(320, 240, AV_CODEC_ID_MP2, -2.5, 4), 0, 3, 4.0, -1, true, -2.5},
      {"Matroska at 1080p25, the pictures stored 2.5 s behind AAC", "hdpicsbehind.mkv",
       storedApart(1920, 1080, AV_CODEC_ID_AAC, -2.5, 4), 0, 3, 4.0, -1, true, -2.5},
      {"MPEG-4 and AAC in MPEG-TS, the sound stored behind", "behind.ts", ts, 0, 2, 3.0},
      {"MPEG-4 and MP2 in an MPEG program stream", "program.mpg", programStream, 0, 2, 3.0},
      {"MP4 with the sound a second behind the pictures", "interleave.mp4", interleaved, 0, 2, 3.0},
      {"Matroska with the sound a second behind", "behind.mkv", behind, 0, 2, 3.0},
      {"one still picture with five seconds of sound", "still.mkv", still, 0, 4, 5.0},
      {"three seconds of pictures with 5.4 of sound", "short.mkv", shortPictures, 0, 5, 5.4},
      {"pictures three seconds apart", "apart.mkv", apart, 0, 8, 9.0},
      {"sound a second before the pictures", "lead.mkv", lead, 0, 3, 4.0},
      // The sound goes on from where it was: the block is heard in its place.
      {"one FLAC block stamped ten seconds late", "stray.mkv", stray, 0, 3, 4.0, 15},
      // The first block stamped 32 s late, far past the file's end: not a late track but a
      // broken timestamp, and the sound goes on from there.
      {"the first FLAC block stamped 32 s late, past the file's end", "stray0.mkv", stray, 0, 3, 4.0, 0,
       false, 0, false, 32000},
      {"sound alone", "alone.mkv", soundOnly, 0, 2, 3.0},
      {"picture times that leap ahead", "leap.mkv", leap, 0, 3, 4.0},
      {"sound that begins two seconds after the pictures", "late.mkv", late, 2, 2, 3.0},
      {"a title card that stays two seconds after the sound", "card.mp4", titleCard, 0, 2, 5.0},
      {"fragmented MP4 at 720p30, the sound stored a second behind", "hd720.mp4", hd720, 0, 2, 2.5, -1, true},
      {"fragmented MP4 at 1080p30, the sound stored a second behind", "hd1080.mp4", hd1080, 0, 2, 2.5, -1,
       true},
      {"MPEG-2 program stream at 1080p25, MPEG audio stored 0.75 s behind", "hd1080.vob", hdProgram, 0, 2,
       2.5, -1, true},
  };
}

// Each shape is a test of its own: all of them at once take minutes on a loaded machine.
class MovieShapeTest : public MovieRealTimeTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(MovieShapeTest, IsHeardInStepWithItsPicturesToItsLastSample) {
  const Shape c = Shapes()[GetParam()];
  SCOPED_TRACE(c.name);
  // Each shape as it is, and on a busy machine: the first sound decoded late (a decoder's
  // first use), or the clock's thread not scheduled as the clip starts while the card plays
  // on. The clip then starts late, its first beep heard as soon as it can be, with its
  // picture.
  struct Load {
    const char* name;
    double soundDelay, clockHold;
  };
  const Load loads[] = {
      {"at ease", 0, 0},
      {"its first sound decoded 0.15 s late", 0.15, 0},
      {"the clock's thread not scheduled for its first 0.15 s", 0, 0.15},
  };
  const std::string path = dir / c.file;
  ASSERT_TRUE(WriteBeepClip(path, c.spec));
  if (c.strayBlock >= 0) ASSERT_TRUE(ShiftMatroskaBlock(path, 1, c.strayBlock, c.strayMs));
  // The full-size files store their sound as far behind as they say.
  if (c.ownSchedule && c.storedBehind == 0 && c.spec.gop == 1) EXPECT_GE(SoundStoredBehind(path), 0.65);
  if (c.storedBehind != 0) EXPECT_NEAR(SoundStoredBehind(path, true), c.storedBehind, 0.1);
  // The first beep with the first picture, not a lone priming packet's length before them.
  if (c.fromPictures) EXPECT_GT(PicturesBegin(path), 0.05) << "the pictures do not begin late";
  // The first beep and whether flashes are seen, with the clip at ease.
  double atEase = -1;
  bool flashesAtEase = false;
  for (const Load& load : loads) {
    SCOPED_TRACE(load.name);
    movie::test::GetControls().firstSoundDelay = load.soundDelay;
    movie::test::GetControls().clockHold = load.clockHold;
    auto clip = Open(path);
    movie::test::GetControls().firstSoundDelay = movie::test::GetControls().clockHold = 0;
    ASSERT_TRUE(clip);
    PlayOptions how;
    how.ownSchedule = c.ownSchedule;
    how.step = 1024.0 / 44100;  // a look at each block the mixer takes
    const double wait = std::max(load.soundDelay, load.clockHold);
    const Playback got = PlayOnTestClock(*clip, clock, c.clipEnd + wait + 3, how);
    ASSERT_TRUE(got.settled) << "the clip never came to rest";
    const std::vector<Beep> beeps = Beeps(got.heard);
    // Where the file stores one track far from the other, each second's flash is shown on
    // time too.
    if (c.storedBehind != 0 || c.fromPictures) {
      std::string flashes;
      for (double f : got.flashes) flashes += std::to_string(f).substr(0, 5) + " ";
      EXPECT_EQ(got.flashes.size(), beeps.size()) << "flashes: " << flashes;
      for (size_t i = 0; i < std::min(beeps.size(), got.flashes.size()); ++i)
        EXPECT_NEAR(got.flashes[i], beeps[i].at, 0.06) << "flash " << i << "; flashes: " << flashes;
    }
    if (wait == 0) {
      atEase = beeps.empty() ? -1 : beeps.front().at;
      flashesAtEase = !got.flashes.empty();
      ExpectInStep(got, c.firstBeep, c.lastBeep, double(c.firstBeep));
      ExpectEndAfterLastSample(got, c.clipEnd);
    } else {
      ASSERT_FALSE(beeps.empty());
      ASSERT_GE(atEase, 0);
      // The load holds the clip back by its own length only: its first beep is heard in the
      // first block the mixer takes once the clip can start...
      // (At ease the first beep may itself have come a block late on a busy machine.)
      const double shift = beeps.front().at - atEase;
      EXPECT_GE(shift, wait - 1024.0 / 44100 - 0.001);
      EXPECT_LE(shift, wait + how.step + 1024.0 / 44100 + 0.001);
      ExpectInStep(got, c.firstBeep, c.lastBeep, beeps.front().at);
      ExpectEndAfterLastSample(got, c.clipEnd + shift);
      // ...and the first picture, a flash, with it (where its flashes are seen at all: the
      // program stream's MPEG-4 pictures come out as one red picture).
      if (c.firstBeep == 0 && !c.spec.pictures.empty() && c.spec.pictures.front() == 0 && flashesAtEase) {
        ASSERT_FALSE(got.flashes.empty());
        EXPECT_NEAR(got.flashes.front(), beeps.front().at, 0.03);
      }
    }
    clip.reset();
    card.reset();
  }
}

INSTANTIATE_TEST_SUITE_P(EveryShape, MovieShapeTest, ::testing::Range<size_t>(0, Shapes().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           std::string name = Shapes()[info.param].file;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

TEST_F(MovieRealTimeTest, EveryShapeAt1080pIsHeardWithinAMixerBlockOfTheScriptsCall) {
  // A movie starts with its sound: the first block the mixer takes after the script's call
  // (the player opens the clip, gives it the card and runs it) holds the first beep, whatever
  // the first picture costs to decode (a slow machine, a large picture on one thread), on
  // the call's own thread or another; the pictures follow the sound's clock from there.
  struct Case {
    const char* name;
    const char* file;
    AVCodecID video, audio;
    int fps;
    int bFrames = 0;
    std::string muxOptions = {};
    int soundRate = 44100;
  };
  const std::string fragmented = "movflags=frag_keyframe+empty_moov";
  const Case cases[] = {
      {"H.264 and AAC in MP4", "start.mp4", AV_CODEC_ID_H264, AV_CODEC_ID_AAC, 30},
      {"Motion JPEG and MP2 in a fragmented MP4", "startfrag.mp4", AV_CODEC_ID_MJPEG, AV_CODEC_ID_MP2, 30, 0,
       fragmented + "+default_base_moof"},
      {"H.264 with B-frames and AAC in a fragmented MP4", "startbframes.mp4", AV_CODEC_ID_H264,
       AV_CODEC_ID_AAC, 30, 2, fragmented},
      {"H.264 and AAC in Matroska", "start.mkv", AV_CODEC_ID_H264, AV_CODEC_ID_AAC, 25},
      {"VP8 and Vorbis in WebM", "start.webm", AV_CODEC_ID_VP8, AV_CODEC_ID_VORBIS, 25},
      {"VP9 and Opus in WebM", "startvp9.webm", AV_CODEC_ID_VP9, AV_CODEC_ID_OPUS, 25, 0, {}, 48000},
      {"MPEG-4 and MP2 in AVI", "start.avi", AV_CODEC_ID_MPEG4, AV_CODEC_ID_MP2, 25},
      {"MPEG-1 and MP2 in an MPEG-1 program stream", "start.mpg", AV_CODEC_ID_MPEG1VIDEO, AV_CODEC_ID_MP2,
       25},
      {"MPEG-2 and MP2 in an MPEG-2 program stream", "start.vob", AV_CODEC_ID_MPEG2VIDEO, AV_CODEC_ID_MP2,
       25},
      {"H.264 with B-frames and AAC in an MPEG transport stream", "start.ts", AV_CODEC_ID_H264,
       AV_CODEC_ID_AAC, 25, 2},
  };
  struct Load {
    const char* name;
    double firstPicture;  // seconds the first picture of the pass takes
    double cost;          // the share of its period each picture costs
  };
  const Load loads[] = {
      {"at ease", 0, 0},
      {"its first picture taking 0.15 s", 0.15, 0},
      {"each picture costing two periods", 0, 2.0},
  };
  constexpr double kBlock = 1024.0 / 44100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BeepSpec spec{PictureTimes(0, 1.5, 1.0 / c.fps), 0, 1.5, c.video, c.audio};
    spec.width = 1920;
    spec.height = 1080;
    spec.fps = c.fps;
    spec.gop = c.fps;
    spec.bFrames = c.bFrames;
    spec.bitRate = 8000000;
    spec.muxOptions = c.muxOptions;
    spec.soundRate = c.soundRate;
    const std::string path = dir / c.file;
    ASSERT_TRUE(WriteBeepClip(path, spec));
    for (const Load& load : loads) {
      SCOPED_TRACE(load.name);
      movie::test::GetControls().firstPictureDelay = load.firstPicture;
      movie::test::GetControls().pictureCost = load.cost;
      PlayOptions how;
      how.ownSchedule = true;
      how.step = kBlock;
      how.calledAt = clock.Now();
      auto clip = Open(path);
      if (clip) clip->Run();
      movie::test::GetControls().firstPictureDelay = movie::test::GetControls().pictureCost = 0;
      ASSERT_TRUE(clip);
      const Playback got = PlayOnTestClock(*clip, clock, 2.5, how);
      ASSERT_TRUE(got.settled) << "the clip never came to rest";
      // The call came as the mixer took its first block: the clip's sound is in the next (the
      // first beep as late in it as its codec's delay puts it).
      const std::vector<Beep> beeps = Beeps(got.heard);
      ASSERT_FALSE(beeps.empty());
      EXPECT_EQ(beeps.front().second, 0);
      EXPECT_LE(beeps.front().at, kBlock + 0.01) << "the first beep came late";
      // Whole, but for the sound before the first picture (an Opus encoder's delay, 7 ms here)
      // that is cut.
      EXPECT_GE(beeps.front().length, 0.09) << "the first beep lasts " << beeps.front().length;
      clip.reset();
      card.reset();
    }
  }
}

TEST_F(MovieRealTimeTest, AGapInSoundWhosePacketsGiveNoLengthIsKeptWhereTheSoundBeginsAfterThePictures) {
  // FLV stamps each packet with its time, and its Flash ADPCM packets with no length: where a
  // packet ends is known only once it is decoded. The sound begins half a second after the
  // pictures (the clip's time begins with them) and packets a few tenths of a second long are
  // missing from the file between two beeps: the sound after them keeps its time, in step
  // with its flashes, rather than coming early by the gap.
  struct Case {
    const char* name;
    double soundFrom;
    double gapFrom, gapTo;  // the sound packets that begin in this span are missing
  };
  const Case cases[] = {
      {"the sound half a second after the pictures, a gap of 0.4 s", 0.5, 1.3, 1.7},
      {"the sound 0.8 s after the pictures, a gap of 0.3 s", 0.8, 2.3, 2.6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BeepSpec spec{PictureTimes(0, 4, 0.1), c.soundFrom, 4, AV_CODEC_ID_FLV1, AV_CODEC_ID_ADPCM_SWF};
    spec.width = 320;
    spec.height = 240;
    spec.restamp = [&](int, double at) {
      return at >= c.gapFrom && at < c.gapTo ? std::numeric_limits<double>::quiet_NaN() : at;
    };
    const std::string path = dir / "gap.flv";
    ASSERT_TRUE(WriteBeepClip(path, spec));
    // The file is as the row says: sound packets without a length, beginning late, and a gap.
    {
      AVFormatContext* fmt = nullptr;
      ASSERT_GE(avformat_open_input(&fmt, path.c_str(), nullptr, nullptr), 0);
      ASSERT_GE(avformat_find_stream_info(fmt, nullptr), 0);
      AVPacket* p = av_packet_alloc();
      int sound = 0, lengthless = 0;
      double first = -1, widest = 0, last = -1;
      while (av_read_frame(fmt, p) >= 0) {
        const AVStream* st = fmt->streams[p->stream_index];
        if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && p->pts != AV_NOPTS_VALUE) {
          const double at = double(p->pts) * av_q2d(st->time_base);
          if (first < 0) first = at;
          if (last >= 0) widest = std::max(widest, at - last);
          last = at;
          ++sound;
          if (p->duration == 0) ++lengthless;
        }
        av_packet_unref(p);
      }
      av_packet_free(&p);
      avformat_close_input(&fmt);
      EXPECT_GT(sound, 10);
      EXPECT_EQ(lengthless, sound) << "sound packets that give their length";
      EXPECT_NEAR(first, c.soundFrom, 0.01);
      EXPECT_GT(widest, c.gapTo - c.gapFrom) << "no gap in the sound";
    }
    auto clip = Open(path);
    ASSERT_TRUE(clip);
    PlayOptions how;
    how.ownSchedule = true;
    const Playback got = PlayOnTestClock(*clip, clock, 6, how);
    ASSERT_TRUE(got.settled) << "the clip never came to rest";
    ExpectInStep(got, 1, 3, 1.0);
    ExpectEndAfterLastSample(got, 4.0);
  }
}

TEST_F(MovieRealTimeTest, HostileTimestampsEndInTimeHoldingLittleSound) {
  struct Case {
    const char* name;
    BeepSpec spec;
    int lastBeep;    // the beeps heard, from 0
    double clipEnd;  // where the end comes
    std::vector<double> beepTimes = {};  // when not a second apart
    std::vector<std::pair<int, double>> beeps = {};  // else: exactly these (second, time)
  };
  // From its third block on, the sound is stamped 40 s later: past any gap worth filling,
  // it goes on where it was.
  BeepSpec jump{PictureTimes(0, 4, 0.1), 0, 4};
  jump.restamp = [](int index, double at) { return index >= 20 ? at + 40 : at; };
  BeepSpec jumpAlone{{}, 0, 4};
  jumpAlone.restamp = jump.restamp;
  // After the jump a gap of half a second that the sound goes on from: filled.
  BeepSpec jumpThenGap{{}, 0, 4};
  jumpThenGap.restamp = [](int index, double at) {
    return index >= 25 ? at + 40.5 : index >= 20 ? at + 40 : at;
  };
  // One picture, and two blocks of sound (a fifth of a second) every 28 s: three beeps, 27.8 s
  // of silence between them.
  BeepSpec sparse{{0}, 0, 3};
  sparse.restamp = [](int index, double at) { return index % 10 < 2 ? at + index / 10 * 27 : std::nan(""); };
  // Sparse effects: a burst of one packet after a gap, then another after a gap of its own.
  BeepSpec bursts{PictureTimes(0, 6, 0.1), 0, 6};
  bursts.restamp = [](int index, double at) {
    return index == 0 || index == 30 || index == 50 ? at : std::nan("");
  };
  // A late track: the sound begins 33 s after the pictures, where its stream says it begins.
  BeepSpec lateTrack{PictureTimes(0, 36, 1), 0, 2};
  lateTrack.restamp = [](int, double at) { return at + 33; };
  const Case cases[] = {
      {"a jump of 40 s beside pictures", jump, 3, 4.0},
      {"a jump of 40 s in sound alone", jumpAlone, 3, 4.0},
      {"a jump of 40 s, then a gap of half a second", jumpThenGap, 3, 4.5, {0, 1, 2, 3.5}},
      {"blocks 28 s apart beside one picture", sparse, -1, 56.2},
      {"bursts of one packet after gaps", bursts, -1, 6.0, {}, {{0, 0.0}, {3, 3.0}, {5, 5.0}}},
      {"sound that begins 33 s after the pictures", lateTrack, -1, 36.0, {}, {{0, 33.0}, {1, 34.0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / "hostile.mkv";
    ASSERT_TRUE(WriteBeepClip(path, c.spec));
    auto clip = Open(path);
    ASSERT_TRUE(clip);
    const Playback got = PlayOnTestClock(*clip, clock, c.clipEnd + 3);
    ASSERT_TRUE(got.settled) << "the clip never came to rest";
    if (c.lastBeep >= 0) {
      ExpectInStep(got, 0, c.lastBeep, 0, c.beepTimes);
    } else if (!c.beeps.empty()) {
      ExpectBeeps(got, c.beeps);
    } else {
      // Each block where its time puts it.
      const std::vector<Beep> beeps = Beeps(got.heard);
      ASSERT_EQ(beeps.size(), 3u);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(beeps[size_t(k)].at, 28.0 * k, 0.06);
    }
    ExpectEndAfterLastSample(got, c.clipEnd);
    // Never much more than a second and a half of sound decoded ahead.
    EXPECT_LE(clip->MostSoundHeld(), 2 * 44100);
    clip.reset();
    card.reset();
  }
}

TEST_F(MovieRealTimeTest, EveryPassOfALoopingMovieHearsItsBeepsAtTheSameTimesFromItsOwnStart) {
  struct Case {
    const char* name;
    BeepSpec spec;
    double clipEnd;
    // The decoding of each pass held up this long (seconds of the test's clock) while the
    // mixer goes on on its own schedule: the pass begins once it has caught up.
    double delay = 0;
    bool failSeek = false;  // every rewind's seek fails
    // The first picture of each pass takes this long to decode (seconds of the test's clock),
    // as a large one on a slow machine: the pass begins with it, not with the last pass's.
    double pictureDelay = 0;
    // The first sound of each pass takes this long to decode, as a decoder's first use on a
    // busy machine: the pass begins with it, not without its first beep.
    double soundDelay = 0;
    // At each pass's start the clock's thread is not scheduled for this long while the card
    // plays on: the pass begins as soon as it looks again, not blocks later.
    double clockHold = 0;
    const char* file = "loop.mkv";  // the container, by its extension
    // Each pass's first picture, a flash, is shown with its first beep.
    bool flashEachPass = false;
  };
  const BeepSpec withPictures{PictureTimes(0, 3, 0.1), 0, 3};
  BeepSpec h264Ts{PictureTimes(0, 3, 1.0 / 25), 0, 3, AV_CODEC_ID_H264, AV_CODEC_ID_AAC};
  h264Ts.fps = 25;
  h264Ts.gop = 25;
  h264Ts.bFrames = 2;
  h264Ts.width = 320;
  h264Ts.height = 240;
  const Case cases[] = {
      {"sound alone", BeepSpec{{}, 0, 2}, 2.0},
      {"sound that begins a second after the pictures", BeepSpec{PictureTimes(0, 3, 0.1), 1, 3}, 3.0},
      {"sound alone, its decoding held up at each start", BeepSpec{{}, 0, 2}, 2.0, 0.2},
      {"pictures and sound, their decoding held up at each start", withPictures, 3.0, 0.2},
      {"a file that cannot seek back", withPictures, 3.0, 0, true},
      // The sound does not wait for it.
      {"a first picture that takes a tenth of a second at each pass", BeepSpec{PictureTimes(0, 6, 0.1), 0, 6},
       6.0, 0, false, 0.1},
      {"a first sound that takes 0.15 s at each pass", withPictures, 3.0, 0, false, 0, 0.15},
      {"sound alone, its first sound taking 0.15 s at each pass", BeepSpec{{}, 0, 2}, 2.0, 0, false, 0, 0.15},
      {"the clock's thread not scheduled for 0.15 s at each pass's start", withPictures, 3.0, 0, false, 0, 0,
       0.15},
      {"sound alone, the clock's thread not scheduled for 0.15 s at each start", BeepSpec{{}, 0, 2}, 2.0, 0,
       false, 0, 0, 0.15},
      // A transport stream's times may jump: it is read again from its first byte.
      {"MPEG-4 and AAC in an MPEG transport stream",
       BeepSpec{PictureTimes(0, 3, 0.1), 0, 3, AV_CODEC_ID_MPEG4, AV_CODEC_ID_AAC}, 3.0, 0, false, 0, 0, 0,
       "loop.ts", true},
      {"MPEG-4 and MP2 in an MPEG program stream",
       BeepSpec{PictureTimes(0, 3, 0.1), 0, 3, AV_CODEC_ID_MPEG4, AV_CODEC_ID_MP2}, 3.0, 0, false, 0, 0, 0,
       "loop.mpg"},
      {"H.264 with B-frames and AAC in an MPEG transport stream", h264Ts, 3.0, 0, false, 0, 0, 0, "loop.ts",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / c.file;
    ASSERT_TRUE(WriteBeepClip(path, c.spec));
    movie::test::GetControls().decodeDelay = c.delay;
    movie::test::GetControls().failSeek = c.failSeek;
    movie::test::GetControls().firstPictureDelay = c.pictureDelay;
    movie::test::GetControls().firstSoundDelay = c.soundDelay;
    movie::test::GetControls().clockHold = c.clockHold;
    auto clip = Open(path);
    movie::test::ResetControls();
    movie::test::GetControls().clock = &clock;
    ASSERT_TRUE(clip);
    constexpr int kLoops = 3;
    PlayOptions how;
    how.loops = kLoops;
    // The sound waits for these, not for a picture.
    const double wait = c.delay + c.soundDelay + c.clockHold;
    how.ownSchedule = wait > 0 || c.pictureDelay > 0;
    const Playback got = PlayOnTestClock(*clip, clock, (kLoops + 1) * (c.clipEnd + wait + 1), how);
    ASSERT_TRUE(got.settled) << "the clip never came to rest";
    ASSERT_EQ(got.passes.size(), size_t(kLoops + 1));
    const std::vector<Beep> beeps = Beeps(got.heard);
    // Each pass: the beeps of its seconds, each at its time from the pass's start.
    const int first = int(c.spec.soundFrom), perPass = int(std::ceil(c.spec.soundTo)) - first;
    std::string heard;
    for (const Beep& b : beeps)
      heard += std::to_string(b.second) + "@" + std::to_string(b.at).substr(0, 6) + " ";
    ASSERT_EQ(beeps.size(), size_t(perPass * (kLoops + 1))) << "heard: " << heard;
    for (size_t i = 0; i < beeps.size(); ++i) {
      const size_t pass = i / size_t(perPass);
      const int second = first + int(i % size_t(perPass));
      EXPECT_EQ(beeps[i].second, second) << "pass " << pass;
      EXPECT_NEAR(beeps[i].at - got.passes[pass], wait + double(second), 0.06)
          << "pass " << pass << " beep " << second << "; heard: " << heard;
      EXPECT_TRUE(Whole(beeps[i])) << "pass " << pass << " beep " << second << " lasts " << beeps[i].length;
    }
    const bool slowStart = c.soundDelay > 0 || c.clockHold > 0;
    for (size_t pass = 0; pass < got.passes.size() && (slowStart || c.pictureDelay > 0 || c.flashEachPass);
         ++pass) {
      if (slowStart) {
        // Each pass's first beep is heard as soon as the pass can begin: in the first block
        // the mixer takes after the one under way at the clock's look (after a rewind, the
        // pass's first sound may reach its track a block after the rewind).
        const double late = beeps[pass * size_t(perPass)].at - (got.passes[pass] + wait);
        EXPECT_GE(late, -0.001) << "pass " << pass << "; heard: " << heard;
        EXPECT_LE(late, how.step + 3 * 1024.0 / 44100 + 0.001) << "pass " << pass << "; heard: " << heard;
      }
      if (c.spec.pictures.empty()) continue;
      if (c.pictureDelay > 0) {
        // The pass's first picture is shown as soon as it is decoded, the sound going on
        // from the pass's start without it.
        const auto shown = std::find_if(got.shown.begin(), got.shown.end(),
                                        [&](const auto& p) { return p.first >= got.passes[pass]; });
        ASSERT_NE(shown, got.shown.end()) << "pass " << pass;
        EXPECT_GE(shown->first - got.passes[pass], c.pictureDelay - 0.001) << "pass " << pass;
        EXPECT_LE(shown->first - got.passes[pass], c.pictureDelay + 0.03) << "pass " << pass;
        continue;
      }
      // Its first picture, a flash, comes with its first beep.
      const auto flash = std::find_if(got.flashes.begin(), got.flashes.end(),
                                      [&](double f) { return f >= got.passes[pass]; });
      ASSERT_NE(flash, got.flashes.end()) << "pass " << pass;
      EXPECT_NEAR(*flash, beeps[pass * size_t(perPass)].at, 0.03) << "pass " << pass;
    }
    EXPECT_EQ(got.lastEvent, movie::EC_COMPLETE);
    ExpectEndAfterLastSample(got, c.clipEnd + wait);
    clip.reset();
    card.reset();
  }
}

TEST_F(MovieRealTimeTest, ALongSoundFrameIsHeldOnlyASecondOrTwoAheadAndADestroyEndsItsWait) {
  // Two minutes of 1 kHz sound in one packet: resampled at once it would be 5 million
  // samples held, and the decode thread waits for room in the middle of it.
  ClipSpec spec;
  spec.sample = 600;
  spec.rate = 1000;
  spec.seconds = 120;
  spec.audioFrame = 120000;
  const std::string path = dir / "long.mkv";
  ASSERT_TRUE(WriteClip(path, spec));
  auto clip = Open(path);
  ASSERT_TRUE(clip);
  const Playback got = PlayOnTestClock(*clip, clock, 2.0);
  ASSERT_TRUE(got.settled);
  // Heard from the start, nothing held far ahead.
  ASSERT_GT(got.heard.size(), 44100u);
  EXPECT_EQ(got.heard[44100], 600);
  EXPECT_LE(clip->MostSoundHeld(), 2 * 44100);
  const auto before = std::chrono::steady_clock::now();
  clip.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(30));
}

TEST_F(MovieRealTimeTest, SixtyPicturesASecondAreEachShownOnceWithinTenMillisecondsOfTheirTime) {
  // Each picture has a colour of its own: its number in steps of 40 of red, green and blue.
  constexpr int kFps = 60, kCount = 2 * kFps;
  struct Case {
    const char* name;
    uint32_t latency;  // the output plays what is mixed this many frames later
  };
  const Case cases[] = {
      {"heard as it is mixed", 0},
      {"heard a block after it is mixed, as SDL plays it", 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    audio::test::GetControls().latencyFrames = c.latency;
    BeepSpec spec{PictureTimes(0, 2, 1.0 / kFps), 0, 2};
    spec.fps = kFps;
    spec.colour = ColourOf;
    spec.lastPictureLength = 1.0 / kFps;
    const std::string path = dir / "sixty.mkv";
    ASSERT_TRUE(WriteBeepClip(path, spec));
    auto clip = Open(path);
    ASSERT_TRUE(clip);
    PlayOptions how;
    how.ownSchedule = true;
    how.step = 0.005;
    how.latency = int(c.latency);
    const Playback got = PlayOnTestClock(*clip, clock, 4, how);
    ASSERT_TRUE(got.settled) << "the clip never came to rest";
    ExpectInStep(got, 0, 1, double(c.latency) / 44100);
    std::vector<double> firstShown(kCount, -1);
    int expected = 0;
    for (const auto& [at, colour] : got.shown) {
      const int n = NumberOf(colour);
      ASSERT_GE(n, 0);
      ASSERT_LT(n, kCount);
      EXPECT_EQ(n, expected) << "picture " << n << " at " << at;
      if (firstShown[size_t(n)] < 0) firstShown[size_t(n)] = at;
      expected = n + 1;
    }
    // The clip's time begins where its sound is heard, at the first block mixed after Run.
    const double origin = HeardOrigin(got);
    ASSERT_GE(origin, 0);
    for (int n = 0; n < kCount; ++n) {
      ASSERT_GE(firstShown[size_t(n)], 0) << "picture " << n << " never shown";
      EXPECT_NEAR(firstShown[size_t(n)] - origin, double(n) / kFps, 0.010) << "picture " << n;
    }
    ExpectEndAfterLastSample(got, 2.0 + double(c.latency) / 44100);
    clip.reset();
    card.reset();
  }
}

TEST_F(MovieRealTimeTest, PicturesDecodedAfterTheirTimeAreNotScaledAndTheSoundGoesOnWhole) {
  // Pictures at 60 fps, each of a colour of its own. Those whose time has gone while a later
  // one waits are passed over unscaled, and the sound is not held up by them; the picture
  // whose time it is is shown.
  constexpr int kFps = 60;
  struct Case {
    const char* name;
    int bFrames;      // pictures that refer to a later one, in a row
    double step;      // how often the game looks
    double stallAt;   // once, the game and the mixer stall here (< 0: never)...
    double stallFor;  // ...for this long
  };
  const Case cases[] = {
      // A dozen pictures fall due at each look, more than are decoded ahead.
      {"the game looks every fifth of a second", 0, 0.2, -1, 0},
      // One hiccup: the pictures of the rest of the pass are all decoded again, B-frames too.
      {"B-frames, and one stall of a fifth of a second", 2, 0.005, 0.5, 0.2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BeepSpec spec{PictureTimes(0, 2, 1.0 / kFps), 0, 2};
    spec.fps = kFps;
    spec.lastPictureLength = 1.0 / kFps;
    spec.colour = ColourOf;
    if (c.bFrames > 0) {
      spec.video = AV_CODEC_ID_MPEG4;
      spec.bFrames = c.bFrames;
      spec.gop = 12;
    }
    const std::string path = dir / "late.mkv";
    ASSERT_TRUE(WriteBeepClip(path, spec));
    auto clip = Open(path);
    ASSERT_TRUE(clip);
    PlayOptions how;
    how.ownSchedule = true;
    how.step = c.step;
    how.stallAt = c.stallAt;
    how.stallFor = c.stallFor;
    const Playback got = PlayOnTestClock(*clip, clock, 4, how);
    ASSERT_TRUE(got.settled) << "the clip never came to rest";
    ExpectInStep(got, 0, 1, 0);
    const double origin = HeardOrigin(got);
    ASSERT_GE(origin, 0);
    if (c.stallAt < 0) {
      EXPECT_GT(clip->PicturesPassedOver(), kFps / 2);
      // At each look, the picture shown is the one whose time it is (by the sound heard,
      // which the mixer's last block may hold back by a picture or so); on a loaded machine
      // one look in all may still find the last one.
      int looks = 0, behind = 0;
      std::string seen;
      for (const auto& [at, colour] : got.shown) {
        const double due = (at - origin) * kFps;
        if (due >= kFps * 2) break;
        ++looks;
        seen += std::to_string(NumberOf(colour)) + "@" + std::to_string(at).substr(0, 4) + " ";
        EXPECT_LE(NumberOf(colour), due + 0.5) << "at " << at;
        behind += NumberOf(colour) < due - 2.5;
      }
      EXPECT_GE(looks, 8);
      EXPECT_LE(behind, 1) << "shown: " << seen;
    } else {
      // From a tenth of a second after the stall on, every picture is shown, once, in order.
      const int from = int(std::ceil((c.stallAt + c.stallFor + 0.1) * kFps));
      std::vector<int> shown;
      for (const auto& [at, colour] : got.shown)
        if (NumberOf(colour) >= from) shown.push_back(NumberOf(colour));
      std::vector<int> want;
      for (int n = from; n < 2 * kFps; ++n) want.push_back(n);
      EXPECT_EQ(shown, want);
    }
    // The end is seen at the first look after it.
    ExpectEndAfterLastSample(got, 2 + c.step / 2);
    clip.reset();
    card.reset();
  }
}

TEST_F(MovieRealTimeTest, AClipClosedWhileAReadOfItsFileStallsGoesAtOnce) {
  // A second of sound in an MPEG program stream, then 16 MB without a start code, read from a
  // share where each read takes a tenth of a second: the demuxer scans it within one read of a
  // packet, for longer than anyone waits.
  ClipSpec spec;
  spec.sample = 600;
  spec.audio = AV_CODEC_ID_MP2;
  spec.seconds = 1;
  const std::string path = dir / "stall.mpg";
  ASSERT_TRUE(WriteClip(path, spec));
  {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    const std::vector<char> zeros(1 << 20, 0);
    for (int i = 0; i < 16; ++i) out.write(zeros.data(), std::streamsize(zeros.size()));
    ASSERT_TRUE(out);
  }
  std::atomic<bool> stall{false};
  std::atomic<int> stalled{0};
  movie::test::GetControls().beforeRead = [&] {
    if (!stall) return;
    ++stalled;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  };
  auto clip = Open(path);
  ASSERT_TRUE(clip);
  stall = true;
  clip->Run();
  // The scan has begun.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (stalled < 3 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_GE(stalled.load(), 3) << "the file was never read past its sound";
  const auto before = std::chrono::steady_clock::now();
  clip.reset();
  // The read in progress ends; the scan does not go on (16 MB is 256 more reads, 25 s).
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(3));
  EXPECT_LT(stalled.load(), 40);
}

// A part of a clip (a read, a decode) that hangs, from one of the test controls, until the test
// lets it go. The controls hold it by a shared pointer, so that a thread of the clip still in
// the hang keeps it alive after the test has let go of its own.
struct HangGate {
  std::mutex m;
  std::condition_variable cv;
  bool released = false;
  int hung = 0;
  void Hang() {
    std::unique_lock<std::mutex> lk(m);
    ++hung;
    cv.notify_all();
    cv.wait(lk, [&] { return released; });
  }
  void Release() {
    std::lock_guard<std::mutex> lk(m);
    released = true;
    cv.notify_all();
  }
  bool AwaitHung() {
    std::unique_lock<std::mutex> lk(m);
    return cv.wait_for(lk, std::chrono::seconds(60), [&] { return hung > 0; });
  }
};

// Closes `clip`, hung at `gate`, and says how long the close took; a close that waits for the
// hang is let go after two seconds. Then `afterClose` runs, the hang is let go, and the clip's
// threads must end and let go of `watch` within a minute.
std::chrono::steady_clock::duration CloseWhileHung(std::unique_ptr<movie::Clip>& clip, HangGate& gate,
                                                   const std::weak_ptr<HangGate>& watch,
                                                   const std::function<void()>& afterClose) {
  std::atomic<bool> closed{false};
  std::thread guard([&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!closed && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!closed) gate.Release();
  });
  const auto before = std::chrono::steady_clock::now();
  clip.reset();
  const auto took = std::chrono::steady_clock::now() - before;
  closed = true;
  guard.join();
  afterClose();
  gate.Release();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!watch.expired() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(watch.expired()) << "a thread of the clip never ended";
  return took;
}

TEST_F(MovieRealTimeTest, AClipClosedWhileAReadOfItsFileHangsGoesWithinATenthOfASecond) {
  // A read of the file that hangs (a mount that has gone away) until the test lets it go: the
  // clip goes at once, and its reading thread ends on its own once the read returns.
  ClipSpec spec;
  spec.sample = 600;
  spec.audio = AV_CODEC_ID_MP2;
  spec.seconds = 30;
  const std::string path = dir / "hang.mkv";
  ASSERT_TRUE(WriteClip(path, spec));
  auto gate = std::make_shared<HangGate>();
  HangGate* const g = gate.get();
  const std::weak_ptr<HangGate> watch = gate;
  // Reads hang from the clip's own threads, not while it opens.
  movie::test::GetControls().beforeRead = [gate, opener = std::this_thread::get_id()] {
    if (std::this_thread::get_id() != opener) gate->Hang();
  };
  auto clip = Open(path);
  movie::test::GetControls().beforeRead = nullptr;
  gate.reset();
  ASSERT_TRUE(clip);
  clip->Run();
  ASSERT_TRUE(g->AwaitHung()) << "no read hung";
  EXPECT_LT(CloseWhileHung(clip, *g, watch, [&] { card.reset(); }), std::chrono::milliseconds(300));
}

// Noise that keeps real pictures from compressing, the block at their centre coded well
// enough to tell its colour at a real bitrate.
constexpr int kNoise = 48;

// The size of a file in bytes.
size_t FileBytes(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? size_t(st.st_size) : 0;
}

TEST_F(MovieRealTimeTest, SoundStoredFarBehindRealPicturesIsHeardWholeAndReadingAheadStaysBounded) {
  // Pictures that do not compress (noise around a block of the picture's colour) at 1080p and
  // a real bitrate, the sound stored seconds behind them, or beginning late, or ending early.
  // Every beep is heard whole with its flash, the end comes on time, and the packets read
  // ahead never hold more than the queues' bound (or, where no track is starved behind the
  // other, more than a few seconds of pictures).
  struct Case {
    const char* name;
    const char* file;
    AVCodecID video;
    int64_t bitRate;  // H.264: bits a second; Motion JPEG: its fixed quality
    double seconds;   // the pictures' length
    double soundFrom, soundTo;
    double behind;  // the sound stored this far behind its pictures (0: by the muxer)
    double
        mostAheadSeconds;  // the bound of the bytes read ahead, in seconds of the file; 0: the queues' bound
    // Lossless where the sound begins at a beep: AAC's ringing would begin it early.
    AVCodecID audio = AV_CODEC_ID_AAC;
  };
  constexpr double kAhead = kReadLead + kSplitSlack + 0.5;
  const Case cases[] = {
      {"H.264 1080p25 at 40 Mbit/s, 12 s, the sound stored after all its pictures", "after.mkv",
       AV_CODEC_ID_H264, 40000000, 12, 0, 12, 12, 0},
      {"H.264 1080p25 at 8 Mbit/s, the sound stored 6 s behind", "behind6.mkv", AV_CODEC_ID_H264, 8000000, 7,
       0, 7, 6, 0},
      {"Motion JPEG 1080p25 at about 100 Mbit/s, the sound stored 6 s behind", "mjpeg.mkv", AV_CODEC_ID_MJPEG,
       0, 7, 0, 7, 6, 0},
      {"H.264 1080p25 at 40 Mbit/s whose sound begins 5 s in", "latesound.mkv", AV_CODEC_ID_H264, 40000000, 7,
       5, 7, 0, kAhead, AV_CODEC_ID_FLAC},
      {"H.264 1080p25 at 40 Mbit/s whose sound ends after a second of 7", "shortsound.mkv", AV_CODEC_ID_H264,
       40000000, 7, 0, 1, 0, kAhead},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BeepSpec spec{PictureTimes(0, c.seconds, 1.0 / 25), c.soundFrom, c.soundTo, c.video, c.audio};
    spec.width = 1920;
    spec.height = 1080;
    spec.fps = 25;
    spec.gop = 25;
    spec.noise = kNoise;
    spec.bitRate = c.bitRate;
    spec.soundBehind = c.behind;
    const std::string path = dir / c.file;
    ASSERT_TRUE(WriteBeepClip(path, spec));
    const double bytesPerSecond = double(FileBytes(path)) / c.seconds;
    if (c.behind > 0) EXPECT_NEAR(SoundStoredBehind(path, true), c.behind, 0.1);
    // Ahead of the sound the file holds more than the queues' bound.
    if (c.mostAheadSeconds == 0 && c.behind >= 12)
      EXPECT_GT(bytesPerSecond * c.behind, double(kMostQueuedBytes));
    auto clip = Open(path);
    ASSERT_TRUE(clip);
    PlayOptions how;
    how.ownSchedule = true;
    how.step = 1024.0 / 44100;
    const Playback got = PlayOnTestClock(*clip, clock, c.seconds + 3, how);
    ASSERT_TRUE(got.settled) << "the clip never came to rest";
    const int first = int(std::ceil(c.soundFrom - 1e-9)), last = int(std::ceil(c.soundTo)) - 1;
    ExpectInStep(got, first, last, double(first));
    ExpectEndAfterLastSample(got, c.seconds);
    const size_t bound = c.mostAheadSeconds > 0 ? size_t(bytesPerSecond * c.mostAheadSeconds)
                                                : kMostQueuedBytes + size_t(4 * bytesPerSecond / 25);
    EXPECT_LE(clip->MostQueuedBytes(), bound) << "bytes a second: " << bytesPerSecond;
    clip.reset();
    card.reset();
  }
}

TEST_F(MovieRealTimeTest, APictureDecoderSlowerThanRealTimeKeepsPicturesComingAndTheSoundWhole) {
  // Each picture costs a share of its period more than it has (a machine too slow for the
  // movie): the newest picture decoded is shown at least every 100 ms, the decoder skips to
  // a key picture whose time has come, the sound is heard whole to its end and the end comes
  // on time.
  struct Case {
    const char* name;
    int fps;
    double seconds;
    double cost;
  };
  const Case cases[] = {
      {"1080p25, each picture costing 1.2 periods", 25, 6, 1.2},
      {"1080p25, each picture costing 2 periods", 25, 6, 2.0},
      {"1080p60, each picture costing 2 periods", 60, 4, 2.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BeepSpec spec{PictureTimes(0, c.seconds, 1.0 / c.fps), 0, c.seconds, AV_CODEC_ID_H264, AV_CODEC_ID_AAC};
    spec.width = 1920;
    spec.height = 1080;
    spec.fps = c.fps;
    spec.gop = c.fps;
    spec.noise = kNoise;
    spec.bitRate = 8000000;
    spec.lastPictureLength = 1.0 / c.fps;
    const std::string path = dir / "slow.mkv";
    ASSERT_TRUE(WriteBeepClip(path, spec));
    movie::test::GetControls().pictureCost = c.cost;
    auto clip = Open(path);
    movie::test::GetControls().pictureCost = 0;
    ASSERT_TRUE(clip);
    PlayOptions how;
    how.ownSchedule = true;
    how.step = 1024.0 / 44100;
    const Playback got = PlayOnTestClock(*clip, clock, c.seconds + 3, how);
    ASSERT_TRUE(got.settled) << "the clip never came to rest";
    // The sound does not wait for the first picture: the clip starts at the next block, and
    // goes on in step from there.
    const std::vector<Beep> heard = Beeps(got.heard);
    ASSERT_FALSE(heard.empty());
    const double start = heard.front().at;
    EXPECT_LE(start, how.step + 0.01);
    std::vector<std::pair<int, double>> beeps;
    for (int k = 0; k < int(c.seconds); ++k) beeps.emplace_back(k, start + double(k));
    ExpectBeeps(got, beeps);
    ExpectEndAfterLastSample(got, c.seconds + start);
    ASSERT_FALSE(got.shown.empty());
    // From the first picture to the pictures' end, none stays longer than 100 ms (and a look).
    double last = got.shown.front().first, longest = 0, longestAt = 0;
    for (const auto& [at, colour] : got.shown) {
      if (at > c.seconds + start) break;
      if (at - last > longest) {
        longest = at - last;
        longestAt = last;
      }
      last = at;
    }
    if (c.seconds + start - last > longest) {
      longest = c.seconds + start - last;
      longestAt = last;
    }
    EXPECT_LE(longest, 0.1 + how.step + 1e-6) << "no new picture for " << longest << " s from " << longestAt
                                              << "; " << got.shown.size() << " shown";
    clip.reset();
    card.reset();
  }
}

TEST_F(MovieRealTimeTest, AMovieWithoutSoundGoesOnFromWhereItWasStopped) {
  // Stopped for a while and run again, a movie timed by the wall clock shows its pictures
  // that much later, neither counting the pause nor the time already run again.
  struct Case {
    const char* name;
    BeepSpec spec;
    double pauseAt, pauseFor;
  };
  const Case cases[] = {
      {"a flash a second, stopped at 1.5 s for 2 s", BeepSpec{PictureTimes(0, 4, 0.1), 0, 0}, 1.5, 2.0},
      {"a flash a second, stopped at 0.5 s for half a second", BeepSpec{PictureTimes(0, 4, 0.1), 0, 0}, 0.5,
       0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / "pause.mkv";
    ASSERT_TRUE(WriteBeepClip(path, c.spec));
    auto clip = Open(path);
    ASSERT_TRUE(clip);
    ASSERT_FALSE(clip->HasAudio());
    PlayOptions how;
    how.ownSchedule = true;
    how.step = 0.01;
    how.pauseAt = c.pauseAt;
    how.pauseFor = c.pauseFor;
    const Playback got = PlayOnTestClock(*clip, clock, 4 + c.pauseFor + 2, how);
    ASSERT_TRUE(got.settled) << "the clip never came to rest";
    std::string seen;
    for (double f : got.flashes) seen += std::to_string(f).substr(0, 5) + " ";
    ASSERT_EQ(got.flashes.size(), 4u) << "flashes: " << seen;
    for (size_t k = 0; k < got.flashes.size(); ++k) {
      const double want = double(k) + (double(k) > c.pauseAt ? c.pauseFor : 0);
      EXPECT_NEAR(got.flashes[k], want, 0.03) << "flash " << k << "; flashes: " << seen;
    }
    ASSERT_EQ(got.completes.size(), 1u);
    EXPECT_NEAR(got.completes.front(), 4 + c.pauseFor, 0.05);
    clip.reset();
  }
}

TEST_F(MovieRealTimeTest, AClipClosedWhileAPartOfItHangsGoesWithinATenthOfASecond) {
  // A decode of a picture or of sound that takes long (a huge picture on a loaded machine)
  // until the test lets it go: the clip goes at once, its threads end on their own once the
  // decode returns.
  struct Case {
    const char* name;
    bool pictures;  // the picture track's decode hangs, else the sound's
  };
  const Case cases[] = {{"a picture's decode", true}, {"a sound packet's decode", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BeepSpec spec{PictureTimes(0, 3, 0.1), 0, 3};
    const std::string path = dir / "hang.mkv";
    ASSERT_TRUE(WriteBeepClip(path, spec));
    auto gate = std::make_shared<HangGate>();
    HangGate* const g = gate.get();
    const std::weak_ptr<HangGate> watch = gate;
    movie::test::GetControls().beforeDecode = [gate, pictures = c.pictures](bool isPictures) {
      if (isPictures == pictures) gate->Hang();
    };
    auto clip = Open(path);
    movie::test::GetControls().beforeDecode = nullptr;
    gate.reset();
    ASSERT_TRUE(clip);
    clip->Run();
    ASSERT_TRUE(g->AwaitHung()) << "no decode hung";
    EXPECT_LT(CloseWhileHung(clip, *g, watch, [&] { card.reset(); }), std::chrono::milliseconds(100));
  }
}

TEST_F(MovieRealTimeTest, AClipWhoseThreadCannotBeMadeFailsAndTheThreadsMadeEnd) {
  // The system has no thread for one of the clip's parts: the open fails at once, and the
  // threads already made (the reading, the sound's) are told to end, and do.
  BeepSpec spec{PictureTimes(0, 3, 0.1), 0, 3};
  const std::string path = dir / "threads.mkv";
  ASSERT_TRUE(WriteBeepClip(path, spec));
  const struct {
    const char* name;
    int which;
  } cases[] = {{"the reading", 0}, {"the sound's", 1}, {"the pictures'", 2}, {"the clock's", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto token = std::make_shared<int>(0);
    const std::weak_ptr<int> watch = token;
    movie::test::GetControls().failThread = c.which;
    movie::test::GetControls().beforeDecode = [token](bool) {};
    token.reset();
    HRESULT hr = S_OK;
    std::string why;
    auto clip = movie::Clip::Open(path, nullptr, &hr, &why);
    movie::test::GetControls().failThread = -1;
    movie::test::GetControls().beforeDecode = nullptr;
    EXPECT_FALSE(clip);
    EXPECT_EQ(hr, E_OUTOFMEMORY);
    EXPECT_NE(why.find("thread"), std::string::npos) << why;
    clip.reset();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!watch.expired() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(watch.expired()) << "a thread made for the clip never ended";
  }
}

}  // namespace
