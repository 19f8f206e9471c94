// The clip layer on clips written by the test: pictures and sound come out in full, the end
// is an EC_COMPLETE event, a rewind plays again and a bad file fails cleanly.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>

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

TEST_F(MovieClipTest, APlaylistAtTheMoviePathIsRefusedWithoutOpeningWhatItNames) {
  // The playlist names a named pipe: opened, it would wait for a writer for ever.
  const std::string fifo = dir / "fifo.ts";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* name;
    const char* text;
  };
  const Case cases[] = {
      {"ffconcat", "ffconcat version 1.0\nfile fifo.ts\n"},
      {"HLS", "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nfifo.ts\n#EXT-X-ENDLIST\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / "movie.mpg";
    std::ofstream(path, std::ios::binary) << c.text;
    std::mutex done;
    std::condition_variable ended;
    bool finished = false;
    HRESULT hr = S_OK;
    std::string why;
    std::unique_ptr<movie::Clip> clip;
    std::thread opener([&] {
      auto opened = Open(path, &hr, &why);
      std::lock_guard<std::mutex> g(done);
      clip = std::move(opened);
      finished = true;
      ended.notify_all();
    });
    bool inTime = false;
    {
      std::unique_lock<std::mutex> lk(done);
      inTime = ended.wait_for(lk, std::chrono::seconds(30), [&] { return finished; });
    }
    if (!inTime) {
      // Let the waiting open go before failing.
      const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) close(writer);
    }
    opener.join();
    EXPECT_TRUE(inTime) << "the open waited on the pipe the playlist names";
    EXPECT_FALSE(clip);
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

// Packet numbers from `from` on, `count` of them, every `every`-th.
std::vector<int> Packets(int from, int count, int every = 1) {
  std::vector<int> out;
  for (int i = 0; i < count; ++i) out.push_back(from + i * every);
  return out;
}

TEST_F(MovieClipTest, DamagedPacketsAreSkippedUntilNothingDecodesForASecond) {
  // Red pictures for the first third of the clip, then green, then blue; the damage lies in
  // the red or green ones.
  struct Case {
    const char* name;
    AVCodecID codec;
    int fps, frames;
    std::vector<int> damaged;  // picture numbers
    int16_t sample;            // 0: no sound, which would go on decoding beside the damage
    long end;
  };
  const Case cases[] = {
      {"one Motion JPEG picture", AV_CODEC_ID_MJPEG, 10, 30, Packets(5, 1), 900, movie::EC_COMPLETE},
      {"one MPEG-4 picture", AV_CODEC_ID_MPEG4, 10, 30, Packets(5, 1), 900, movie::EC_COMPLETE},
      {"half a second", AV_CODEC_ID_MJPEG, 10, 30, Packets(12, 5), 0, movie::EC_COMPLETE},
      {"two seconds beside sound", AV_CODEC_ID_MJPEG, 10, 30, Packets(5, 20), 900, movie::EC_COMPLETE},
      {"two seconds", AV_CODEC_ID_MJPEG, 10, 30, Packets(5, 20), 0, movie::EC_ERRORABORT},
      // The second without a picture is the damaged one itself, not the one before it.
      {"one picture of a clip at one a second", AV_CODEC_ID_MJPEG, 1, 9, Packets(4, 1), 0,
       movie::EC_COMPLETE},
      // More damaged packets in all than the clip takes in a row.
      {"every fourth picture, 120 in all", AV_CODEC_ID_MJPEG, 10, 480, Packets(3, 120, 4), 0,
       movie::EC_COMPLETE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    movietest::ClipSpec spec;
    spec.video = c.codec;
    spec.fps = c.fps;
    for (int i = 0; i < c.frames; ++i)
      spec.frames.push_back(i < c.frames / 3 ? 0xFF0000 : i < 2 * c.frames / 3 ? 0x00FF00 : 0x0000FF);
    spec.sample = c.sample;
    const std::string path = dir / "damaged.avi";
    ASSERT_TRUE(movietest::WriteClip(path, spec));
    ASSERT_TRUE(movietest::DamagePacketList(path, 0, c.damaged));
    HRESULT hr = E_FAIL;
    auto clip = Open(path, &hr);
    ASSERT_TRUE(clip) << hr;
    last.clear();
    sound.clear();
    clip->Run();
    EXPECT_EQ(Pump(*clip), c.end);
    const int count = int(c.damaged.size());
    if (c.end != movie::EC_COMPLETE) {
      // It gave up a second into the damage, not at its first packet.
      EXPECT_GE(clip->DamagedPackets(), c.fps);
      EXPECT_LT(clip->DamagedPackets(), count);
      continue;
    }
    EXPECT_EQ(clip->DamagedPackets(), count);
    // Pictures and sound go on past the damage to the end.
    ASSERT_EQ(last.size(), 16u * 16u);
    EXPECT_TRUE(Near(last[0] & 0xFFFFFF, 0x0000FF)) << std::hex << last[0];
    const double seconds = double(c.frames) / c.fps;
    EXPECT_NEAR(double(sound.size()), c.sample ? 2.0 * seconds * 44100 : 0.0, 2.0 * 4410);
  }
}

TEST_F(MovieClipTest, SoundAfterADamagedSoundPacketKeepsItsTime) {
  // Three seconds of one value, a marker value from two seconds on; the damaged sound packets
  // lie before the marker. Laid end to end, the sound after them would run ahead of its time
  // (and of the pictures) for good: the marker comes where it comes in the clip before the
  // damage (two seconds in, and later by the encoder's delay where the container does not
  // take it away).
  struct Case {
    const char* name;
    const char* file;
    AVCodecID audio;
    int frame;  // samples per sound packet
    bool pictures;
    std::vector<int> damaged;  // sound packet numbers
    movietest::Damage how = movietest::Damage::Whole;
  };
  const Case cases[] = {
      {"one FLAC packet, sound only", "marker.mkv", AV_CODEC_ID_FLAC, 4410, false, std::vector<int>{5}},
      {"one FLAC packet beside pictures", "marker.mkv", AV_CODEC_ID_FLAC, 4410, true, std::vector<int>{5}},
      {"the FLAC packet before the marker", "marker.mkv", AV_CODEC_ID_FLAC, 4410, true, std::vector<int>{9}},
      {"two FLAC packets apart", "marker.mkv", AV_CODEC_ID_FLAC, 4410, false, std::vector<int>{2, 6}},
      {"three FLAC packets in a row", "marker.mkv", AV_CODEC_ID_FLAC, 4410, true, std::vector<int>{4, 5, 6}},
      {"one AAC packet in MP4 beside pictures", "marker.mp4", AV_CODEC_ID_AAC, 1024, true,
       std::vector<int>{20}},
      {"two AAC packets in a row in AVI", "marker.avi", AV_CODEC_ID_AAC, 1024, true,
       std::vector<int>{20, 21}},
      {"one AAC packet in Matroska, sound only", "marker.mkv", AV_CODEC_ID_AAC, 1024, false,
       std::vector<int>{30}},
      {"one Vorbis packet in Matroska beside pictures", "marker.mkv", AV_CODEC_ID_VORBIS, 1024, true,
       std::vector<int>{30}},
      // The demuxer drops the block and the rest of its cluster, without an error.
      {"a FLAC block whose header is damaged", "marker.mkv", AV_CODEC_ID_FLAC, 4410, true,
       std::vector<int>{12}, movietest::Damage::Header},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool exact = c.audio == AV_CODEC_ID_FLAC;
    movietest::ClipSpec spec;
    if (c.pictures) spec.frames.assign(30, 0x0000FF);
    spec.video = AV_CODEC_ID_MJPEG;
    spec.sample = 500;
    spec.audio = c.audio;
    spec.audioFrame = c.frame;
    spec.seconds = 3;
    spec.markerAt = 2;
    spec.marker = 3000;
    const std::string path = dir / c.file;
    ASSERT_TRUE(movietest::WriteClip(path, spec));
    // Plays the clip; the number of damaged packets.
    auto play = [&] {
      HRESULT hr = E_FAIL;
      auto clip = Open(path, &hr);
      EXPECT_TRUE(clip) << hr;
      if (!clip) return -1;
      sound.clear();
      clip->Run();
      EXPECT_EQ(Pump(*clip), movie::EC_COMPLETE);
      return clip->DamagedPackets();
    };
    // Where the sound rises past halfway to the marker value.
    auto markerAt = [&] {
      size_t at = 0;
      while (2 * at < sound.size() && sound[2 * at] < 1750) ++at;
      return at;
    };
    ASSERT_EQ(play(), 0);
    const size_t wholeLength = sound.size() / 2, wholeMarker = markerAt();
    EXPECT_NEAR(double(wholeMarker), 2 * 44100.0, exact ? 0.0 : 1024.0 + 220.0);
    ASSERT_TRUE(movietest::DamagePacketList(path, c.pictures ? 1 : 0, c.damaged, c.how));
    EXPECT_EQ(play(), c.how == movietest::Damage::Header ? 0 : int(c.damaged.size()));
    // The whole length, the marker at its time, silence where the damage was.
    const size_t frames = sound.size() / 2, marker = markerAt();
    EXPECT_NEAR(double(frames), double(wholeLength), exact ? 0.0 : 64.0);
    EXPECT_NEAR(double(marker), double(wholeMarker), exact ? 0.0 : 64.0);
    size_t run = 0, longest = 0;
    for (size_t i = 0; i < marker; ++i) longest = std::max(longest, run = sound[2 * i] == 0 ? run + 1 : 0);
    EXPECT_GE(longest, size_t(c.frame) * 9 / 10) << "no silence where the damage was";
    if (!exact) continue;
    for (int packet : c.damaged) {
      const size_t mid = size_t(packet * c.frame + c.frame / 2);
      ASSERT_LT(mid, frames);
      EXPECT_EQ(sound[2 * mid], 0) << packet;
      const bool before = std::count(c.damaged.begin(), c.damaged.end(), packet - 1) > 0;
      EXPECT_EQ(sound[2 * (mid - c.frame)], before ? 0 : 500) << packet;
    }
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

TEST_F(MovieClipTest, LegalClipsOfCommonShapesPlayWholeWithNothingLeftOut) {
  // Red pictures and a blue one at the end (or sound alone), made by FFmpeg's encoders in
  // common containers; each plays its whole length, nothing skipped or left out.
  struct Case {
    const char* file;
    AVCodecID video;  // AV_CODEC_ID_NONE: no pictures
    int fps, frames;
    AVCodecID audio;  // AV_CODEC_ID_NONE: no sound
    int rate;
    bool exact;        // the sound's value survives the codec; else a tone, heard by its loudness
    double soundFrom;  // where the sound begins
  };
  const Case cases[] = {
      {"mpeg4-pcm.avi", AV_CODEC_ID_MPEG4, 10, 10, AV_CODEC_ID_PCM_S16LE, 44100, true, 0},
      {"mpeg4-pcm25.avi", AV_CODEC_ID_MPEG4, 25, 50, AV_CODEC_ID_PCM_S16LE, 48000, true, 0},
      {"mjpeg-flac48.mkv", AV_CODEC_ID_MJPEG, 10, 10, AV_CODEC_ID_FLAC, 48000, true, 0},
      {"mpeg4-mp2.mkv", AV_CODEC_ID_MPEG4, 10, 10, AV_CODEC_ID_MP2, 44100, false, 0},
      {"mpeg4-mp2.ts", AV_CODEC_ID_MPEG4, 10, 20, AV_CODEC_ID_MP2, 48000, false, 0},
      {"mpeg4-mp3.avi", AV_CODEC_ID_MPEG4, 25, 50, AV_CODEC_ID_MP3, 44100, false, 0},
      {"mpeg4-aac.mp4", AV_CODEC_ID_MPEG4, 10, 20, AV_CODEC_ID_AAC, 44100, false, 0},
      {"h264-aac.mp4", AV_CODEC_ID_H264, 25, 50, AV_CODEC_ID_AAC, 48000, false, 0},
      {"mjpeg-vorbis.mkv", AV_CODEC_ID_MJPEG, 10, 20, AV_CODEC_ID_VORBIS, 44100, false, 0},
      {"vorbis.ogg", AV_CODEC_ID_NONE, 0, 0, AV_CODEC_ID_VORBIS, 44100, false, 0},
      {"mjpeg-only-one-a-second.avi", AV_CODEC_ID_MJPEG, 1, 10, AV_CODEC_ID_NONE, 0, true, 0},
      {"flac22050.flac", AV_CODEC_ID_NONE, 0, 0, AV_CODEC_ID_FLAC, 22050, true, 0},
      {"mp2-32000.mkv", AV_CODEC_ID_NONE, 0, 0, AV_CODEC_ID_MP2, 32000, false, 0},
      // The sound begins after all the probe reads (seven seconds of pictures): it keeps its
      // place after them, and its rate comes only with its frames.
      {"late-sound.ts", AV_CODEC_ID_MPEG4, 10, 120, AV_CODEC_ID_MP2, 48000, false, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    movietest::ClipSpec spec;
    if (c.video != AV_CODEC_ID_NONE) {
      spec.video = c.video;
      spec.fps = c.fps;
      for (int i = 0; i < c.frames; ++i) spec.frames.push_back(i + 1 < c.frames ? 0xFF0000 : 0x0000FF);
    }
    if (c.audio != AV_CODEC_ID_NONE) {
      spec.sample = c.exact ? 1000 : 8000;
      spec.tone = c.exact ? 0 : 441;
      spec.audio = c.audio;
      spec.rate = c.rate;
      spec.soundFrom = c.soundFrom;
    }
    const double seconds = spec.frames.empty() ? spec.seconds : double(c.frames) / c.fps;
    const std::string path = dir / c.file;
    ASSERT_TRUE(movietest::WriteClip(path, spec));
    HRESULT hr = E_FAIL;
    std::string why;
    auto clip = Open(path, &hr, &why);
    ASSERT_TRUE(clip) << hr << " " << why;
    EXPECT_EQ(why, "");
    EXPECT_EQ(clip->HasAudio(), c.audio != AV_CODEC_ID_NONE);
    last.clear();
    sound.clear();
    clip->Run();
    EXPECT_EQ(Pump(*clip), movie::EC_COMPLETE);
    EXPECT_EQ(clip->DamagedPackets(), 0);
    EXPECT_EQ(clip->TakeLeftOut(), "");
    if (!spec.frames.empty()) {
      ASSERT_EQ(last.size(), 16u * 16u);
      EXPECT_TRUE(Near(last[0] & 0xFFFFFF, 0x0000FF)) << std::hex << last[0];
    }
    if (c.audio == AV_CODEC_ID_NONE) {
      EXPECT_TRUE(sound.empty());
      continue;
    }
    // The whole length, silent until the sound begins, then sounding.
    EXPECT_NEAR(double(sound.size()) / 2, seconds * 44100, 0.05 * 44100);
    const size_t begins = size_t(c.soundFrom * 44100);
    const size_t mid = (begins + sound.size() / 2) / 2;
    ASSERT_LT(begins, mid);
    if (begins > 0) {
      EXPECT_EQ(sound[2 * (begins / 2)], 0);
    }
    if (c.exact) {
      EXPECT_NEAR(sound[2 * mid], 1000, 2);
    } else {
      // A tenth of a second of the tone: 8000 high, about 5700 in the root mean square.
      double sum = 0;
      for (size_t i = mid; i < mid + 4410 && 2 * i < sound.size(); ++i)
        sum += double(sound[2 * i]) * sound[2 * i];
      EXPECT_NEAR(std::sqrt(sum / 4410), 5657, 1500);
    }
  }
}

TEST_F(MovieClipTest, ARewoundClipSoundsAsItDidTheFirstTime) {
  // Sound at a rate that is resampled: the resampler flushed at the end would go on with what
  // the flush left behind, a click at the start of every loop.
  movietest::ClipSpec spec;
  for (int i = 0; i < 10; ++i) spec.frames.push_back(0x0000FF);
  spec.sample = 8000;
  spec.tone = 441;
  spec.audio = AV_CODEC_ID_FLAC;
  spec.rate = 48000;
  const std::string path = dir / "loop.mkv";
  ASSERT_TRUE(movietest::WriteClip(path, spec));
  HRESULT hr = E_FAIL;
  auto clip = Open(path, &hr);
  ASSERT_TRUE(clip) << hr;
  clip->Run();
  ASSERT_EQ(Pump(*clip), movie::EC_COMPLETE);
  const std::vector<int16_t> first = sound;
  ASSERT_GT(first.size(), 2u * 44100 / 2);
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    sound.clear();
    clip->Rewind();
    ASSERT_EQ(Pump(*clip), movie::EC_COMPLETE);
    ASSERT_EQ(sound.size(), first.size());
    size_t differ = 0;
    while (differ < sound.size() && sound[differ] == first[differ]) ++differ;
    EXPECT_EQ(differ, sound.size()) << "first difference at sample " << differ / 2 << ": " << sound[differ]
                                    << " instead of " << first[differ];
  }
}

TEST_F(MovieClipTest, ARewindAskedWhileTheFileIsOpenedAgainIsCarriedOut) {
  // A file that cannot seek back is opened again at each rewind. While that reopening reads
  // the file, a second rewind comes, and the file has turned to something that cannot be
  // opened: the clip fails cleanly; once the file is whole again, a third rewind plays it.
  movietest::ClipSpec spec;
  for (int i = 0; i < 10; ++i) spec.frames.push_back(0x0000FF);
  spec.sample = 1000;
  const std::string path = dir / "reopen.avi";
  ASSERT_TRUE(movietest::WriteClip(path, spec));
  std::string whole;
  {
    std::ifstream in(path, std::ios::binary);
    whole.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool armed = false, released = false;
    int held = 0;
  };
  auto gate = std::make_shared<Gate>();
  movie::test::GetControls().failSeek = true;
  movie::test::GetControls().beforeRead = [gate] {
    std::unique_lock<std::mutex> lk(gate->m);
    if (!gate->armed) return;
    gate->armed = false;
    ++gate->held;
    gate->cv.notify_all();
    gate->cv.wait(lk, [&] { return gate->released; });
  };
  HRESULT hr = E_FAIL;
  auto clip = Open(path, &hr);
  movie::test::GetControls().beforeRead = nullptr;
  ASSERT_TRUE(clip) << hr;
  clip->Run();
  ASSERT_EQ(Pump(*clip), movie::EC_COMPLETE);
  const size_t length = sound.size();
  ASSERT_GT(length, 0u);
  {
    std::unique_lock<std::mutex> lk(gate->m);
    gate->armed = true;
  }
  clip->Rewind();
  {
    std::unique_lock<std::mutex> lk(gate->m);
    ASSERT_TRUE(gate->cv.wait_for(lk, std::chrono::seconds(60), [&] { return gate->held > 0; }));
  }
  // The file now holds nothing a demuxer knows; the reopening goes on reading it.
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << std::string(4096, 'x');
  }
  clip->Rewind();
  {
    std::lock_guard<std::mutex> lk(gate->m);
    gate->released = true;
    gate->cv.notify_all();
  }
  sound.clear();
  EXPECT_EQ(Pump(*clip), movie::EC_ERRORABORT);
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << whole;
  }
  sound.clear();
  clip->Rewind();
  EXPECT_EQ(Pump(*clip), movie::EC_COMPLETE);
  EXPECT_EQ(sound.size(), length);
}

TEST_F(MovieClipTest, AFileOpenedAgainAtARewindPlaysOnlyWithTheStreamsItWasOpenedWith) {
  // A file that cannot seek back is opened again at each rewind. Rewritten in place between
  // two passes, it plays on only while it holds the streams it was opened with: other streams
  // (sound where the pictures were) are never handed to the decoders chosen for the first.
  movietest::ClipSpec withPictures;
  for (int i = 0; i < 10; ++i) withPictures.frames.push_back(0x0000FF);
  withPictures.sample = 1000;
  withPictures.audio = AV_CODEC_ID_FLAC;
  movietest::ClipSpec soundAlone;
  soundAlone.sample = 2000;
  soundAlone.audio = AV_CODEC_ID_FLAC;
  struct Case {
    const char* name;
    movietest::ClipSpec first, then;
    long event;  // of the pass after the rewrite
  };
  const Case cases[] = {
      {"the same streams", withPictures, withPictures, movie::EC_COMPLETE},
      {"sound alone, then pictures and sound", soundAlone, withPictures, movie::EC_ERRORABORT},
      {"pictures and sound, then sound alone", withPictures, soundAlone, movie::EC_ERRORABORT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / "kinds.mkv", then = dir / "then.mkv";
    ASSERT_TRUE(movietest::WriteClip(path, c.first));
    ASSERT_TRUE(movietest::WriteClip(then, c.then));
    movie::test::GetControls().failSeek = true;
    HRESULT hr = E_FAIL;
    auto clip = Open(path, &hr);
    ASSERT_TRUE(clip) << hr;
    clip->Run();
    ASSERT_EQ(Pump(*clip), movie::EC_COMPLETE);
    {
      // Rewritten in place: the clip's descriptor reads the new bytes.
      std::ifstream in(then, std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out << bytes;
    }
    sound.clear();
    pictures = 0;
    clip->Rewind();
    EXPECT_EQ(Pump(*clip), c.event);
    if (c.event != movie::EC_COMPLETE) {
      EXPECT_TRUE(sound.empty()) << sound.size() / 2 << " frames of sound heard";
      EXPECT_EQ(pictures, 0);
      EXPECT_EQ(clip->DamagedPackets(), 0);
    }
    clip.reset();
    movie::test::GetControls().failSeek = false;
  }
}

TEST_F(MovieClipTest, SoundThatTurnsToARateNoFileHasPartWayIsLeftOutFromThere) {
  // A second of sound at 44.1 kHz, then FLAC frames declaring an impossible rate: the first
  // second is heard, the rest of the clip plays without sound and still ends.
  struct Case {
    bool pictures;
    int rate;
  };
  const Case cases[] = {{true, 1}, {true, 400000}, {false, 999}, {false, 400000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + (c.pictures ? " Hz beside pictures" : " Hz alone"));
    movietest::ClipSpec spec;
    if (c.pictures) {
      spec.video = AV_CODEC_ID_MJPEG;
      for (int i = 0; i < 30; ++i) spec.frames.push_back(i < 29 ? 0xFF0000 : 0x0000FF);
    }
    spec.seconds = 3;
    spec.sample = 800;
    spec.audio = AV_CODEC_ID_FLAC;
    spec.audioFrame = 1024;
    spec.laterRate = c.rate;
    spec.laterFrom = 1;
    const std::string path = dir / "turns.mkv";
    ASSERT_TRUE(movietest::WriteClip(path, spec));
    HRESULT hr = E_FAIL;
    std::string why;
    auto clip = Open(path, &hr, &why);
    ASSERT_TRUE(clip) << hr;
    EXPECT_EQ(why, "");
    last.clear();
    sound.clear();
    clip->Run();
    EXPECT_EQ(Pump(*clip), movie::EC_COMPLETE);
    EXPECT_EQ(clip->DamagedPackets(), 0);
    EXPECT_EQ(clip->TakeLeftOut(),
              "sound of " + std::to_string(c.rate) + " Hz refused (1000 to 384000 Hz are played)");
    EXPECT_EQ(clip->TakeLeftOut(), "");  // told once
    EXPECT_NEAR(double(sound.size()) / 2, 44100.0, 1024.0);
    ASSERT_FALSE(sound.empty());
    EXPECT_EQ(sound[sound.size() / 2], 800);
    if (c.pictures) {
      ASSERT_EQ(last.size(), 16u * 16u);
      EXPECT_TRUE(Near(last[0] & 0xFFFFFF, 0x0000FF)) << std::hex << last[0];
    }
  }
}

}  // namespace
