// The clip layer on clips written by the test: pictures and sound come out in full, the end
// is an EC_COMPLETE event, a rewind plays again and a bad file fails cleanly.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "platform/movie/MovieClip.h"
#include "platform/movie/TestClip.h"
#include "support/TestSupport.h"

namespace {

class MovieClipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    movie::test::ResetControls();
    movie::test::GetControls().unpaced = true;
  }
  void TearDown() override { movie::test::ResetControls(); }

  std::unique_ptr<movie::Clip> Open(const std::string& path, HRESULT* hr, std::string* why = nullptr) {
    std::string ignored;
    return movie::Clip::Open(
        path,
        [this] {
          std::lock_guard<std::mutex> g(m);
          ++notes;
          cv.notify_all();
        },
        hr, why ? why : &ignored);
  }
  // Opens a clip that should play, or sees it refused with `reason` in the reason given.
  std::unique_ptr<movie::Clip> OpenExpecting(const std::string& path, bool plays, const std::string& reason) {
    HRESULT hr = S_OK;
    std::string why;
    auto clip = Open(path, &hr, &why);
    if (plays) {
      EXPECT_TRUE(clip) << why;
      return clip;
    }
    EXPECT_FALSE(clip);
    EXPECT_LT(hr, 0);
    EXPECT_NE(why.find(reason), std::string::npos) << why;
    return nullptr;
  }
  // Takes what the clip hands out until an event comes; the event code, or 0 when none came
  // in a minute (a hang, not a pace).
  long Pump(movie::Clip& clip) {
    for (;;) {
      {
        std::unique_lock<std::mutex> lk(m);
        if (!cv.wait_for(lk, std::chrono::seconds(60), [&] { return notes > 0; })) return 0;
        notes = 0;
      }
      clip.Acknowledge();
      // The event is read first: the clip queues it after its last picture and sound, so
      // taking them afterwards never leaves the end of the clip behind.
      long code = 0;
      const bool event = clip.GetEvent(&code);
      std::vector<uint32_t> pic;
      if (clip.TakeFrame(&pic)) {
        ++pictures;
        last = pic;
      }
      clip.TakeAudio(&sound);
      if (event) return code;
    }
  }

  vgtest::TempDir dir;
  std::mutex m;
  std::condition_variable cv;
  int notes = 0;
  int pictures = 0;
  std::vector<uint32_t> last;
  std::vector<int16_t> sound;
};

std::string WriteSample(const vgtest::TempDir& dir, int16_t sample) {
  movietest::ClipSpec spec;
  for (int i = 0; i < 10; ++i) spec.frames.push_back(i < 9 ? 0xFF0000 : 0x0000FF);
  spec.sample = sample;
  std::string path = dir / "clip.avi";
  EXPECT_TRUE(movietest::WriteClip(path, spec));
  return path;
}

bool Near(uint32_t got, uint32_t want, int tol = 24) {
  for (int s : {0, 8, 16})
    if (std::abs(int((got >> s) & 0xFF) - int((want >> s) & 0xFF)) > tol) return false;
  return true;
}

TEST_F(MovieClipTest, PlaysPicturesAndSoundToTheEndThenRewindsAndPlaysAgain) {
  HRESULT hr = E_FAIL;
  auto clip = Open(WriteSample(dir, 1000), &hr);
  ASSERT_TRUE(clip) << hr;
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(clip->Width(), 16);
  EXPECT_EQ(clip->Height(), 16);
  EXPECT_TRUE(clip->HasAudio());
  std::vector<uint32_t> pic;
  EXPECT_FALSE(clip->CurrentFrame(&pic));

  clip->Run();
  EXPECT_TRUE(clip->Running());
  EXPECT_EQ(Pump(*clip), movie::EC_COMPLETE);
  ASSERT_EQ(last.size(), 16u * 16u);
  EXPECT_GE(pictures, 1);
  EXPECT_TRUE(Near(last[0] & 0xFFFFFF, 0x0000FF)) << std::hex << last[0];
  EXPECT_TRUE(Near(last[255] & 0xFFFFFF, 0x0000FF)) << std::hex << last[255];
  // One second of stereo sound of the one value.
  EXPECT_NEAR(double(sound.size()), 2.0 * 44100, 2.0 * 4410);
  ASSERT_FALSE(sound.empty());
  EXPECT_EQ(sound[0], 1000);
  EXPECT_EQ(sound[sound.size() / 2], 1000);
  ASSERT_TRUE(clip->CurrentFrame(&pic));
  EXPECT_EQ(pic, last);

  sound.clear();
  clip->Rewind();
  EXPECT_EQ(Pump(*clip), movie::EC_COMPLETE);
  EXPECT_NEAR(double(sound.size()), 2.0 * 44100, 2.0 * 4410);
  long code = 0;
  EXPECT_FALSE(clip->GetEvent(&code));
}

TEST_F(MovieClipTest, AStoppedClipKeepsItsPlaceAndRunsOnToTheEnd) {
  HRESULT hr = E_FAIL;
  auto clip = Open(WriteSample(dir, 0), &hr);
  ASSERT_TRUE(clip);
  EXPECT_FALSE(clip->HasAudio());
  clip->Run();
  clip->Stop();
  EXPECT_FALSE(clip->Running());
  clip->Run();
  EXPECT_EQ(Pump(*clip), movie::EC_COMPLETE);
  EXPECT_TRUE(sound.empty());
}

TEST_F(MovieClipTest, SoundThatTurnsFromStereoToMonoPartWayPlaysOn) {
  // The resampler made for the stereo part would read a second plane the mono frames lack.
  const std::string path = dir / "turns.mp2";
  ASSERT_TRUE(movietest::WriteMpegAudioParts(path, {{2, 20}, {1, 20}}));
  HRESULT hr = E_FAIL;
  auto clip = Open(path, &hr);
  ASSERT_TRUE(clip) << hr;
  EXPECT_TRUE(clip->HasAudio());
  clip->Run();
  EXPECT_EQ(Pump(*clip), movie::EC_COMPLETE);
  // Both parts, 40 frames of 1152 samples, as stereo.
  EXPECT_NEAR(double(sound.size()), 2.0 * 40 * 1152, 2.0 * 2 * 1152);
  const size_t frames = sound.size() / 2;
  ASSERT_GT(frames, 4000u);
  auto loudness = [&](size_t from, size_t to, int channel) {
    double sum = 0;
    for (size_t i = from; i < to; ++i) sum += std::abs(sound[2 * i + channel]);
    return sum / double(to - from);
  };
  // The stereo part has its tone on the left only; the mono part sounds on both sides.
  const size_t q = frames / 4;
  EXPECT_GT(loudness(q / 2, q, 0), 1000.0);
  EXPECT_LT(loudness(q / 2, q, 1), 100.0);
  EXPECT_GT(loudness(3 * q, 4 * q - q / 2, 0), 1000.0);
  EXPECT_GT(loudness(3 * q, 4 * q - q / 2, 1), 1000.0);
}

TEST_F(MovieClipTest, FilesThatCannotPlayFailCleanly) {
  struct Case {
    const char* name;
    std::string bytes;  // empty: no file at all
  };
  const Case cases[] = {
      {"missing.avi", ""},
      {"text.avi", "this is not a movie at all, only some words"},
      {"cut.avi", std::string("RIFF\x10\0\0\0AVI LIST", 16)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir / c.name;
    if (!c.bytes.empty()) std::ofstream(path, std::ios::binary) << c.bytes;
    HRESULT hr = S_OK;
    std::string why;
    EXPECT_FALSE(Open(path, &hr, &why));
    EXPECT_LT(hr, 0);
    EXPECT_FALSE(why.empty());
  }
}

TEST_F(MovieClipTest, SoundAtARateNoFileHasIsRefused) {
  // At 1 Hz one sound frame of 65535 samples would be resampled into billions.
  struct Case {
    int rate;
    bool played;
  };
  const Case cases[] = {{1, false}, {999, false}, {1000, true}, {384000, true}, {400000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    movietest::ClipSpec spec;
    spec.sample = 700;
    spec.audio = AV_CODEC_ID_FLAC;
    spec.rate = c.rate;
    spec.seconds = c.rate < 1000 ? 65535.0 / c.rate : 0.5;
    spec.audioFrame = c.rate < 1000 ? 65535 : 0;
    const std::string path = dir / ("rate" + std::to_string(c.rate) + ".flac");
    ASSERT_TRUE(movietest::WriteClip(path, spec));
    auto clip = OpenExpecting(path, c.played, std::to_string(c.rate) + " Hz");
    if (!clip) continue;
    sound.clear();
    clip->Run();
    EXPECT_EQ(Pump(*clip), movie::EC_COMPLETE);
    EXPECT_NEAR(double(sound.size()), 2.0 * 44100 / 2, 2.0 * 441);
    ASSERT_FALSE(sound.empty());
    EXPECT_EQ(sound[sound.size() / 2], 700);
  }
}

TEST_F(MovieClipTest, PicturesLargerThanTheLimitAreRefused) {
  struct Case {
    int width, height;
    bool played;
  };
  const Case cases[] = {{8192, 16, true}, {8200, 16, false}, {16, 8200, false}, {8192, 4100, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    movietest::ClipSpec spec;
    spec.video = AV_CODEC_ID_MJPEG;
    spec.width = c.width;
    spec.height = c.height;
    spec.frames = {0xFF0000, 0x0000FF};
    const std::string path = dir / "wide.avi";
    ASSERT_TRUE(movietest::WriteClip(path, spec));
    auto clip = OpenExpecting(path, c.played, std::to_string(c.width) + " x " + std::to_string(c.height));
    if (!clip) continue;
    clip->Run();
    pictures = 0;
    EXPECT_EQ(Pump(*clip), movie::EC_COMPLETE);
    EXPECT_GE(pictures, 1);
    ASSERT_EQ(last.size(), size_t(c.width) * c.height);
    EXPECT_TRUE(Near(last[0] & 0xFFFFFF, 0x0000FF)) << std::hex << last[0];
  }
}

TEST_F(MovieClipTest, DamagedPacketsAreSkippedUntilNothingDecodesForASecond) {
  // Ten red pictures a second for one second, then green, then blue; the damage lies in the
  // red or green ones.
  struct Case {
    const char* name;
    AVCodecID codec;
    int from, count;  // damaged pictures
    int16_t sample;   // 0: no sound, which would go on decoding beside the damage
    long end;
  };
  const Case cases[] = {
      {"one Motion JPEG picture", AV_CODEC_ID_MJPEG, 5, 1, 900, movie::EC_COMPLETE},
      {"one MPEG-4 picture", AV_CODEC_ID_MPEG4, 5, 1, 900, movie::EC_COMPLETE},
      {"half a second", AV_CODEC_ID_MJPEG, 12, 5, 0, movie::EC_COMPLETE},
      {"two seconds beside sound", AV_CODEC_ID_MJPEG, 5, 20, 900, movie::EC_COMPLETE},
      {"two seconds", AV_CODEC_ID_MJPEG, 5, 20, 0, movie::EC_ERRORABORT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    movietest::ClipSpec spec;
    spec.video = c.codec;
    for (int i = 0; i < 30; ++i) spec.frames.push_back(i < 10 ? 0xFF0000 : i < 20 ? 0x00FF00 : 0x0000FF);
    spec.sample = c.sample;
    const std::string path = dir / "damaged.avi";
    ASSERT_TRUE(movietest::WriteClip(path, spec));
    ASSERT_TRUE(movietest::DamagePackets(path, 0, c.from, c.count));
    HRESULT hr = E_FAIL;
    auto clip = Open(path, &hr);
    ASSERT_TRUE(clip) << hr;
    last.clear();
    sound.clear();
    clip->Run();
    EXPECT_EQ(Pump(*clip), c.end);
    if (c.end != movie::EC_COMPLETE) {
      // It gave up a second into the damage, not at its first packet.
      EXPECT_GE(clip->DamagedPackets(), 10);
      EXPECT_LT(clip->DamagedPackets(), c.count);
      continue;
    }
    EXPECT_EQ(clip->DamagedPackets(), c.count);
    // Pictures and sound go on past the damage to the end.
    ASSERT_EQ(last.size(), 16u * 16u);
    EXPECT_TRUE(Near(last[0] & 0xFFFFFF, 0x0000FF)) << std::hex << last[0];
    EXPECT_NEAR(double(sound.size()), c.sample ? 2.0 * 3 * 44100 : 0.0, 2.0 * 4410);
  }
}

TEST_F(MovieClipTest, SoundThatChangesItsRatePartWayKeepsItsLengthAndPitch) {
  // Both parts a 441 Hz tone on the left; the resampler made for the first rate would play
  // the second part faster or slower, higher or lower.
  struct Case {
    int first, second;
  };
  const Case cases[] = {{48000, 24000}, {22050, 44100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.second));
    const std::string path = dir / "rates.mp2";
    ASSERT_TRUE(movietest::WriteMpegAudioParts(path, {{2, 20, c.first}, {2, 20, c.second}}));
    HRESULT hr = E_FAIL;
    auto clip = Open(path, &hr);
    ASSERT_TRUE(clip) << hr;
    sound.clear();
    clip->Run();
    EXPECT_EQ(Pump(*clip), movie::EC_COMPLETE);
    const double firstOut = 20.0 * 1152 * movie::kAudioRate / c.first;
    const double secondOut = 20.0 * 1152 * movie::kAudioRate / c.second;
    const size_t frames = sound.size() / 2;
    EXPECT_NEAR(double(frames), firstOut + secondOut, 2.0 * 1152 * movie::kAudioRate / c.second);
    // The pitch in the middle half of the second part: rising zero crossings of the left side.
    const size_t from = size_t(firstOut + secondOut / 4), to = size_t(firstOut + 3 * secondOut / 4);
    ASSERT_LT(to, frames);
    int rises = 0;
    for (size_t i = from + 1; i < to; ++i) rises += sound[2 * (i - 1)] < 0 && sound[2 * i] >= 0;
    const double seconds = double(to - from) / movie::kAudioRate;
    EXPECT_NEAR(rises / seconds, 441.0, 15.0);
  }
}

TEST_F(MovieClipTest, ALongSoundFrameIsHandedOutPieceByPieceAndAStopEndsItsWait) {
  // Two minutes of 1 kHz sound in one packet: resampled at once it would be 5 million
  // samples in one call, and a skip would wait for all of them.
  movietest::ClipSpec spec;
  spec.sample = 600;
  spec.rate = 1000;
  spec.seconds = 120;
  spec.audioFrame = 120000;
  const std::string path = dir / "long.mkv";
  ASSERT_TRUE(movietest::WriteClip(path, spec));
  movie::test::GetControls().unpaced = false;
  HRESULT hr = E_FAIL;
  auto clip = Open(path, &hr);
  ASSERT_TRUE(clip) << hr;
  const auto start = std::chrono::steady_clock::now();
  clip->Run();
  {
    std::unique_lock<std::mutex> lk(m);
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(60), [&] { return notes > 0; }));
  }
  clip->TakeAudio(&sound);
  // What is due by now and one piece of about four seconds ahead, not the whole packet.
  const double due = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GT(sound.size(), 0u);
  EXPECT_LE(double(sound.size()), 2.0 * 44100 * (due + 5));
  // The decode thread waits for the next piece's time: a stop ends the wait at once.
  clip.reset();
}

}  // namespace
