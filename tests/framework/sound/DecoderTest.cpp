// Sound files to PCM: WAVE chunks, Ogg Vorbis, MPEG audio, ID3 tags, limits, gain and the
// decoder's failures.
#include <vorbis/vorbisenc.h>
extern "C" {
#include <libavutil/macros.h>
#include <libavutil/version.h>
#include <libswresample/version.h>
}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>

#include "../../platform/movie/TestClip.h"
#include "SoundFixture.h"
#include "framework/sound/PcmConvert.h"
#include "framework/sound/SoundStream.h"
#include "support/FreshProcess.h"

using namespace soundtest;

namespace {

// An Ogg Vorbis file whose parts each say `rate` in their identification header (checksums
// redone): decoding does not depend on it.
std::string WithRate(std::string ogg, uint32_t rate) {
  for (size_t at = 0; at + 27 <= ogg.size() && ogg.compare(at, 4, "OggS") == 0;) {
    auto* p = reinterpret_cast<unsigned char*>(ogg.data() + at);
    const size_t header = 27 + p[26];
    size_t body = 0;
    for (size_t i = 0; i < p[26]; ++i) body += p[27 + i];
    if ((p[5] & 0x02) && body >= 16) {
      for (int i = 0; i < 4; ++i) p[header + 12 + i] = static_cast<unsigned char>(rate >> (8 * i));
      ogg_page page{p, static_cast<long>(header), p + header, static_cast<long>(body)};
      ogg_page_checksum_set(&page);
    }
    at += header + body;
  }
  return ogg;
}

class DecoderTest : public SoundFixture {
 protected:
  // Decodes a file image written below the executable folder into a new block.
  uint32_t Decode(const std::string& bytes, WAVEFORMATEX* f, std::vector<uint8_t>* pcm, uint32_t limit = 0,
                  float gain = 1.0f, const char* name = "sound\\t.wav") {
    const std::string path = Put(name, bytes);
    void* block = nullptr;
    const uint32_t n = g_pDirectSound->DecodeSoundFile(path.c_str(), f, &block, limit, gain);
    if (n) {
      EXPECT_NE(block, nullptr);
      pcm->assign(static_cast<uint8_t*>(block), static_cast<uint8_t*>(block) + n);
    } else {
      EXPECT_EQ(block, nullptr);
    }
    DS_FreeSoundData(block);
    return n;
  }
};

TEST(VolumeConversion, NaturalLogarithmBothWays) {
  struct ToVolume {
    double x;
    int32_t mb;
  };
  const ToVolume toVolume[] = {{0.5, -1386}, {0.0, -10000}, {-1.0, -10000}, {1.0, 0},       {2.0, 0},
                               {0.9, -210},  {0.1, -4605},  {1e-5, -10000}, {0.0068, -9981}};
  for (const auto& c : toVolume) EXPECT_EQ(DS_LinearToVolume(c.x), c.mb) << c.x;
  struct ToLinear {
    int32_t mb;
    double x;
    double tolerance;
  };
  const ToLinear toLinear[] = {{-1386, 0.5, 1e-3},
                               {-10000, 0.0, 0.0},
                               {-20000, 0.0, 0.0},
                               {0, 1.0, 0.0},
                               {300, 1.0, 0.0},
                               {-4605, 0.1, 1e-4},
                               {-2000, std::exp(-1.0), 1e-12}};
  for (const auto& c : toLinear) EXPECT_NEAR(DS_VolumeToLinear(c.mb), c.x, c.tolerance) << c.mb;
}

TEST_F(DecoderTest, WaveChunksAreWalkedAndTheFormatIsPcm) {
  const auto data = Ramp16(2, 500);
  // A list chunk of odd size (padded) before the data, as editors write them.
  std::string list = "LIST";
  list += std::string("\x05\0\0\0", 4) + "INFOx" + std::string(1, '\0');
  WAVEFORMATEX f{};
  std::vector<uint8_t> pcm;
  ASSERT_EQ(Decode(MakeWav(2, 22050, 16, data, list), &f, &pcm), 2000u);
  EXPECT_EQ(pcm, data);
  EXPECT_EQ(f.wFormatTag, WAVE_FORMAT_PCM);
  EXPECT_EQ(f.nChannels, 2);
  EXPECT_EQ(f.nSamplesPerSec, 22050u);
  EXPECT_EQ(f.nBlockAlign, 4);
  EXPECT_EQ(f.wBitsPerSample, 16);
  EXPECT_EQ(f.nAvgBytesPerSec, 88200u);
}

TEST_F(DecoderTest, LimitFormatOnlyAndCallerBlocks) {
  const auto data = Ramp16(1, 500);  // 1000 bytes
  const std::string path = Put("sound\\t.wav", MakeWav(1, 44100, 16, data));
  WAVEFORMATEX f{};
  // A limit above the data: the block is the limit long, zero after the samples.
  void* block = nullptr;
  ASSERT_EQ(g_pDirectSound->DecodeSoundFile(path.c_str(), &f, &block, 0x40000, 1.0f), 0x40000u);
  const auto* b = static_cast<const uint8_t*>(block);
  EXPECT_EQ(std::memcmp(b, data.data(), 1000), 0);
  EXPECT_EQ(std::count(b + 1000, b + 0x40000, 0), 0x40000 - 1000);
  DS_FreeSoundData(block);
  // A limit below it cuts.
  block = nullptr;
  ASSERT_EQ(g_pDirectSound->DecodeSoundFile(path.c_str(), &f, &block, 100, 1.0f), 100u);
  EXPECT_EQ(std::memcmp(block, data.data(), 100), 0);
  DS_FreeSoundData(block);
  // Format only.
  WAVEFORMATEX g{};
  EXPECT_EQ(g_pDirectSound->DecodeSoundFile(path.c_str(), &g, nullptr, 0, 1.0f), 1000u);
  EXPECT_EQ(g.nSamplesPerSec, 44100u);
  // The caller's block.
  std::vector<uint8_t> mine(1000, 0xEE);
  void* p = mine.data();
  EXPECT_EQ(g_pDirectSound->DecodeSoundFile(path.c_str(), &f, &p, 0, 1.0f), 1000u);
  EXPECT_EQ(p, mine.data());
  EXPECT_EQ(mine, data);
}

TEST_F(DecoderTest, AChainedOggPartInAnotherFormatComesOutInTheFirstPartsFormat) {
  // Each part a tone of its own; a part with other channels or another rate is converted to
  // the first part's format, so it keeps its length and pitch, and the whole is what a
  // format-only call promised.
  struct Part {
    int channels, rate;
    uint32_t frames;
    double hz;
  };
  struct Case {
    const char* what;
    Part first, second;
    uint32_t heardFrames;
    bool twice = false;  // the second part twice, one after the other
  };
  const Case cases[] = {
      // Each part of another rate comes to its own length: two beside each other are not one
      // piece (8001 frames each come to 4001, 16002 would come to 8001).
      {"then two parts at twice the rate", {1, 22050, 6000, 440.0}, {1, 44100, 8001, 1500.0}, 14002, true},
      // Below 1000 Hz, nothing resampled: every part at the first part's rate.
      {"two parts at 800 Hz", {1, 800, 4000, 44.0}, {1, 800, 4000, 44.0}, 8000},
      {"mono then stereo", {1, 22050, 1000, 440.0}, {2, 22050, 8000, 1500.0}, 9000},
      {"stereo then mono", {2, 22050, 8000, 440.0}, {1, 22050, 6000, 1500.0}, 14000},
      {"then twice the rate", {1, 22050, 6000, 440.0}, {1, 44100, 8000, 1500.0}, 10000},
      {"then half the rate and more channels", {1, 44100, 6000, 440.0}, {2, 22050, 8000, 1500.0}, 22000},
      {"stereo then mono at half the rate", {2, 44100, 6000, 440.0}, {1, 22050, 6000, 1500.0}, 18000},
  };
  // The mean level of the first channel over the middle half of 16-bit PCM: a sine of
  // amplitude 0.5 comes to 0.5 x 32768 x 2 / pi, whatever the rate and channels it came in.
  auto level = [](const std::vector<uint8_t>& pcm, uint32_t align) {
    const size_t frames = pcm.size() / align;
    double sum = 0;
    for (size_t i = frames / 4; i < frames * 3 / 4; ++i) {
      int16_t v;
      std::memcpy(&v, pcm.data() + i * align, 2);
      sum += std::abs(v);
    }
    return sum / double(frames * 3 / 4 - frames / 4);
  };
  const double sineLevel = 0.5 * 32768 * 2 / M_PI;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A rate libvorbisenc does not take is encoded at ten times the rate and the pitch, then
    // relabelled.
    auto make = [](const Part& p, int serial) {
      return p.rate >= 8000 ? MakeOgg(p.channels, p.rate, p.frames, p.hz, serial)
                            : WithRate(MakeOgg(p.channels, p.rate * 10, p.frames, p.hz * 10, serial),
                                       static_cast<uint32_t>(p.rate));
    };
    const std::string chained =
        make(c.first, 1) + make(c.second, 2) + (c.twice ? make(c.second, 3) : std::string());
    const uint32_t secondFrames = c.second.frames * (c.twice ? 2 : 1);
    const std::string path = Put("sound\\chained.ogg", chained);
    const uint32_t align = c.first.channels * 2;
    WAVEFORMATEX f{};
    const uint32_t promised = g_pDirectSound->DecodeSoundFile(path.c_str(), &f, nullptr, 0, 1.0f);
    EXPECT_EQ(f.nChannels, c.first.channels);
    Debug().clear();
    std::vector<uint8_t> pcm;
    ASSERT_EQ(Decode(chained, &f, &pcm, 0, 1.0f, "sound\\chained.ogg"), c.heardFrames * align);
    EXPECT_EQ(pcm.size(), promised);
    EXPECT_EQ(f.nChannels, c.first.channels);
    EXPECT_EQ(f.nSamplesPerSec, static_cast<DWORD>(c.first.rate));
    const std::vector<uint8_t> one(pcm.begin(), pcm.begin() + c.first.frames * align);
    EXPECT_NEAR(Crossings(one, c.first.channels), c.first.hz * c.first.frames / c.first.rate, 3.0);
    const std::vector<uint8_t> two(pcm.begin() + c.first.frames * align, pcm.end());
    EXPECT_NEAR(Crossings(two, c.first.channels), c.second.hz * secondFrames / c.second.rate, 3.0);
    // As loud as the same part at the first part's rate: resampling mixes channels no other way.
    EXPECT_NEAR(level(two, align), sineLevel, sineLevel / 20);
    EXPECT_EQ(Debug(), "");
    // A caller's block of the promised size gets what decodes.
    std::vector<uint8_t> mine(promised);
    void* p = mine.data();
    EXPECT_EQ(g_pDirectSound->DecodeSoundFile(path.c_str(), &f, &p, 0, 1.0f), pcm.size());
    EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), mine.begin()));
  }
}

TEST(PcmConverterLength, FramesForDividesBeforeItMultiplies) {
  struct Case {
    uint64_t frames;
    uint32_t rate, outRate;
  };
  // Sample counts a granule position can claim, up to past 2^48, at the rates played.
  const Case cases[] = {{1000, 22050, 44100},
                        {12345, 44100, 22050},
                        {(uint64_t{1} << 48) + 77, 1000, 384000},
                        {(uint64_t{1} << 50) + 1, 44100, 48000},
                        {(uint64_t{1} << 62), 8000, 44100},
                        {7, 48000, 1000}};
  for (const Case& c : cases) {
    const unsigned __int128 exact =
        (static_cast<unsigned __int128>(c.frames) * c.outRate + c.rate / 2) / c.rate;
    const uint64_t expected = exact > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(exact);
    EXPECT_EQ(PcmConverter::FramesFor(c.frames, c.rate, c.outRate), expected) << c.frames << " at " << c.rate;
  }
}

// Music streams one piece for as long as it plays: a 5.1 track (every frame through the
// resampler) of half an hour comes out whole, frame for frame.
TEST(PcmConverterLength, ThirtyMinutesThroughOnePieceComeOutWhole) {
  constexpr uint32_t kRate = 48000, kSeconds = 30 * 60;
  PcmConverter convert(WAVEFORMATEX{WAVE_FORMAT_PCM, 2, kRate, kRate * 4, 4, 16, 0});
  std::vector<std::vector<float>> planes(6, std::vector<float>(kRate, 0.25f));
  std::vector<const float*> in;
  for (const auto& p : planes) in.push_back(p.data());
  std::vector<int16_t> out;
  uint64_t frames = 0;
  for (uint32_t second = 0; second < kSeconds; ++second) {
    out.clear();
    ASSERT_TRUE(convert.PushFloat(in.data(), kRate, kRate, 6, PcmConverter::Order::Vorbis, &out))
        << "refused after " << second << " s";
    frames += out.size() / 2;
  }
  out.clear();
  convert.Finish(&out);
  frames += out.size() / 2;
  EXPECT_EQ(frames, uint64_t{kRate} * kSeconds);
}

// A piece whose last call is refused (more than a sound buffer from one call) ends with at most
// a second of silence for what it did not give: never the hundreds of megabytes it claimed.
TEST(PcmConverterLength, APieceCutShortIsPaddedByNoMoreThanASecond) {
  constexpr uint32_t kIn = 1000, kOut = 384000;  // the widest ratio of rates played
  PcmConverter convert(WAVEFORMATEX{WAVE_FORMAT_PCM, 1, kOut, kOut * 2, 2, 16, 0});
  std::vector<int16_t> samples(400000, 1000), out;
  ASSERT_TRUE(convert.PushS16(samples.data(), kIn, kIn, 1, &out));  // one second
  // 400,000 frames at 1000 Hz come to 153,600,000 frames at 384 kHz: past what a buffer holds.
  EXPECT_FALSE(convert.PushS16(samples.data(), 400000, kIn, 1, &out));
  convert.Finish(&out);
  EXPECT_GE(out.size(), size_t{kOut} - 1000);
  EXPECT_LE(out.size(), size_t{kOut} * 2);
}

TEST_F(DecoderTest, MoreThanTwoChannelsAreMixedToStereoByTheirPlaces) {
  // A tone in one channel of a 5.1 file (Vorbis order: front left, centre, front right, rear
  // left, rear right, LFE) sounds where that channel stands: left, both sides, right.
  struct Case {
    const char* what;
    int channel;
    bool left, right;
  };
  const Case cases[] = {
      {"front left", 0, true, false}, {"centre", 1, true, true},      {"front right", 2, false, true},
      {"rear left", 3, true, false},  {"rear right", 4, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<float> amplitudes(6, 0.0f);
    amplitudes[static_cast<size_t>(c.channel)] = 0.5f;
    WAVEFORMATEX f{};
    std::vector<uint8_t> pcm;
    ASSERT_EQ(Decode(MakeOggChannels(amplitudes, 48000, 9600, 500.0), &f, &pcm, 0, 1.0f, "sound\\six.ogg"),
              9600u * 4);
    ASSERT_EQ(f.nChannels, 2);
    double loud[2] = {0, 0};
    for (size_t i = 0; i + 4 <= pcm.size(); i += 4) {
      int16_t l, r;
      std::memcpy(&l, pcm.data() + i, 2);
      std::memcpy(&r, pcm.data() + i + 2, 2);
      loud[0] += std::abs(l);
      loud[1] += std::abs(r);
    }
    loud[0] /= 9600;
    loud[1] /= 9600;
    EXPECT_EQ(loud[0] > 1000, c.left) << loud[0];
    EXPECT_EQ(loud[1] > 1000, c.right) << loud[1];
    if (c.left && c.right) {
      EXPECT_NEAR(loud[0], loud[1], loud[0] / 20);
    }
  }
}

// An Ogg Vorbis file made of the encoder's headers and `packets` one-byte audio packets, each
// asking for a long block: a few hundred kilobytes that decode to hundreds of megabytes of
// silence. The pages' granule positions count `granulePerPacket` samples per packet.
std::string MakeOggBomb(uint32_t packets, int64_t granulePerPacket) {
  OggEncoder e(2, 44100, 7);
  // Audio packet, mode 1 (the long block), long windows before and after: bits 0, 1, 1, 1.
  unsigned char audio = 0x0E;
  ogg_packet op{};
  op.packet = &audio;
  op.bytes = 1;
  EXPECT_EQ(vorbis_packet_blocksize(&e.vi, &op), vorbis_info_blocksize(&e.vi, 1));
  EXPECT_GE(vorbis_info_blocksize(&e.vi, 1), 2048);
  for (uint32_t i = 0; i < packets; ++i) {
    op.packetno = 3 + i;
    op.granulepos = granulePerPacket * i;
    op.e_o_s = i + 1 == packets;
    e.Add(&op);
  }
  return e.Finish();
}

// Decodes a file whole, as a sound is, on a thread of its own; false when it does not come
// back in time (a hang check: a decode that runs on into a bomb).
bool DecodeInTime(const std::string& path, uint32_t* bytes) {
  auto decode = std::async(std::launch::async, [&] {
    void* block = nullptr;
    WAVEFORMATEX f{};
    const uint32_t n = g_pDirectSound->DecodeSoundFile(path.c_str(), &f, &block, 0, 1.0f);
    DS_FreeSoundData(block);
    return n;
  });
  if (decode.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return false;
  *bytes = decode.get();
  return true;
}

TEST_F(DecoderTest, AnOggBombStopsAtItsPromiseOrItsCapWithALogLine) {
  // 80,000 packets of 1,024 stereo frames: 327 MB, past the largest sound buffer.
  struct Case {
    const char* what;
    int64_t granulePerPacket;
    bool plays;  // what the granules promise; otherwise refused
    const char* logged;
  };
  const Case cases[] = {
      {"granules that tell the truth", 1024, false, "longer than a sound buffer holds."},
      {"granules that claim a packet is one sample", 1, true,
       "decodes to more than the file says it holds; what it says plays."},
      // A total of 0 the file states is a bound like any other: a second past it, it stops.
      {"granules that all say 0", 0, false,
       "decodes to more than the file says it holds; what it says plays."},
      // Granules that come to a few thousand samples past 2^62: the size in bytes does not fit
      // 64 bits, and is no bound of a few kilobytes for having wrapped.
      {"granules that claim just past 2^62 samples", 57830409661134, false, "longer than a sound buffer holds."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bomb = MakeOggBomb(80000, c.granulePerPacket);
    EXPECT_LT(bomb.size(), 400000u);
    const std::string path = Put("sound\\bomb.ogg", bomb);
    WAVEFORMATEX format{};
    const uint32_t promised = g_pDirectSound->DecodeSoundFile(path.c_str(), &format, nullptr, 0, 1.0f);
    if (c.plays) {
      EXPECT_LE(promised, 80000u * 4);
    }
    Debug().clear();
    uint32_t decoded = 0;
    ASSERT_TRUE(DecodeInTime(path, &decoded));
    EXPECT_EQ(decoded, c.plays ? promised : 0u);
    EXPECT_EQ(Count(Debug(), "dslib:Error(" + path + "): " + c.logged), 1u) << Debug();
    EXPECT_EQ(promised == 0, c.granulePerPacket == 0);
    // Sprite sounds and voices come the same way.
    DSSound* sound = nullptr;
    EXPECT_EQ(SUCCEEDED(g_pDirectSound->CreateWaveBuffer(path.c_str(), &sound, 0x88, 0, 1.0f)), c.plays);
    EXPECT_EQ(sound != nullptr, c.plays);
    if (sound) sound->Release();
  }
}

// The file with its Vorbis identification headers' rate set to `rate` (when not 0) and every
// page's granule position cut to at most `granule` (when not negative), checksums redone: a
// file whose headers lie, as a page patcher makes it.
std::string Patched(std::string ogg, uint32_t rate, int64_t granule) {
  for (size_t at = 0; at + 27 <= ogg.size();) {
    auto* p = reinterpret_cast<unsigned char*>(ogg.data() + at);
    const size_t header = 27 + p[26];
    size_t body = 0;
    for (size_t i = 0; i < p[26]; ++i) body += p[27 + i];
    unsigned char* b = p + header;
    if (rate && body >= 16 && b[0] == 1 && std::memcmp(b + 1, "vorbis", 6) == 0)
      for (int i = 0; i < 4; ++i) b[12 + i] = static_cast<unsigned char>(rate >> (8 * i));
    int64_t g;
    std::memcpy(&g, p + 6, 8);
    if (granule >= 0 && g > granule) std::memcpy(p + 6, &granule, 8);
    ogg_page page{p, static_cast<long>(header), b, static_cast<long>(body)};
    ogg_page_checksum_set(&page);
    at += header + body;
  }
  return ogg;
}

// `bytes` of false pages every 28 bytes: headers that start no stream, whose lacing values (the
// bytes after them) claim bodies of tens of kilobytes, and whose checksums are wrong.
std::string FalsePages(size_t bytes) {
  std::string page("OggS\0\0", 6);
  page.append(22, '\xFF');
  std::string out;
  while (out.size() + page.size() <= bytes) out += page;
  return out;
}

// The page that begins `ogg` (its first page).
std::string FirstPage(const std::string& ogg) {
  const auto segments = static_cast<uint8_t>(ogg[26]);
  size_t len = 27 + segments;
  for (size_t i = 0; i < segments; ++i) len += static_cast<uint8_t>(ogg[27 + i]);
  return ogg.substr(0, len);
}

// A short legal part, then a later part whose Vorbis start page stands beside the start page of
// another stream, then that stream's valid pages, each after 60 KB of false page headers, up
// to `bytes`: the Vorbis stream's other headers never come, and a search for them checks every
// false page up to the end.
std::string FalsePagesBesideAStream(size_t bytes) {
  std::string out = MakeOgg(1, 22050, 2205, 440.0, 1) + FirstPage(MakeOgg(1, 22050, 100, 440.0, 2));
  ogg_stream_state os;
  ogg_stream_init(&os, 3);
  ogg_page og;
  unsigned char body[16] = {};
  const std::string gap = FalsePages(60000);
  for (int64_t n = 0; out.size() < bytes; ++n) {
    ogg_packet op{body, sizeof body, n == 0, 0, n, n};
    ogg_stream_packetin(&os, &op);
    while (ogg_stream_flush(&os, &og)) {
      if (n > 0) out += gap;
      out.append(reinterpret_cast<const char*>(og.header), static_cast<size_t>(og.header_len));
      out.append(reinterpret_cast<const char*>(og.body), static_cast<size_t>(og.body_len));
    }
  }
  ogg_stream_clear(&os);
  return out;
}

}  // namespace

namespace {

TEST_F(DecoderTest, MadeOggFilesEndFastWithBoundedMemoryAndALogLine) {
  struct Case {
    const char* what;
    std::string bytes;
    bool plays;  // what the granules promise; otherwise refused
    const char* logged;
  };
  const std::string lie = "decodes to more than the file says it holds; what it says plays.";
  const Case cases[] = {
      {"a later part at 1 Hz whose granule says 1 sample",
       MakeOgg(2, 48000, 4800, 440.0, 1) + Patched(MakeOgg(1, 44100, 44100, 440.0, 2), 1, 1), false,
       "sound of 1 Hz refused (1000 to 384000 Hz are played)."},
      {"a first part at 3 MHz before a part at 1 Hz",
       Patched(MakeOgg(2, 44100, 4800, 440.0, 1), 3000000, -1) +
           Patched(MakeOgg(1, 44100, 44100, 440.0, 2), 1, 1),
       false, "sound of 3000000 Hz refused (1000 to 384000 Hz are played)."},
      {"a granule bomb whose header says 2,147,483,647 Hz", Patched(MakeOggBomb(80000, 1), 2147483647u, -1),
       false, "sound of 2147483647 Hz refused (1000 to 384000 Hz are played)."},
      {"4 MB of false pages after a short file", MakeOgg(1, 22050, 2205) + FalsePages(4 << 20), false,
       "too many damaged pages."},
      // The pages are walked under their budget before any later part is opened: an open
      // over the rest of the file would check each false page first.
      {"4 MB of a stream's pages among false ones, beside a later part's start",
       FalsePagesBesideAStream(4 << 20), false, "too many damaged pages."},
      // The widest ratio of rates played: 1000 Hz resampled to 192 kHz, with granules that
      // claim a packet is one sample, stops a second past its promise.
      {"a granule bomb at 1000 Hz after a part at 192 kHz",
       Patched(MakeOgg(2, 44100, 4800, 440.0, 1), 192000, -1) + Patched(MakeOggBomb(2040, 1), 1000, -1), true,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = Put("sound\\made.ogg", c.bytes);
    Debug().clear();
    const bool counted = HeapRise::Available();
    HeapRise::Reset();
    uint32_t decoded = 0;
    ASSERT_TRUE(DecodeInTime(path, &decoded));
    if (counted) {
      EXPECT_LT(HeapRise::Peak(), int64_t{64} << 20);
      // The count sees the decode's own blocks.
      EXPECT_GE(HeapRise::Peak(), int64_t{decoded}) << "the allocation hooks count nothing";
    }
    if (c.plays) {
      WAVEFORMATEX f{};
      const uint32_t promised = g_pDirectSound->DecodeSoundFile(path.c_str(), &f, nullptr, 0, 1.0f);
      EXPECT_GT(promised, 0u);
      EXPECT_EQ(decoded, promised);
      EXPECT_EQ(Count(Debug(), "dslib:Error(" + path + "): " + lie), 1u) << Debug();
      continue;
    }
    EXPECT_EQ(decoded, 0u);
    EXPECT_EQ(Count(Debug(), "dslib:Ogg/Vorbis Error(" + path + "): " + c.logged), 1u) << Debug();
    // As music, the same.
    Debug().clear();
    EXPECT_EQ(SoundStream::Open(path.c_str()), nullptr);
    EXPECT_EQ(Count(Debug(), "dslib:Ogg/Vorbis Error(" + path + "): " + c.logged), 1u) << Debug();
  }
}

TEST_F(DecoderTest, AnOggFileThatDecodesPastItsLastGranulePlaysWhatItSays) {
  // Two bit-exact encodes of one stream laid end to end (one serial number): the last granule
  // position promises one of them, and that is what plays, with one log line at most.
  const std::string once = MakeOgg(1, 22050, 30000, 440.0, 1);
  const std::string twice = once + once;
  WAVEFORMATEX f{};
  std::vector<uint8_t> pcm;
  Debug().clear();
  ASSERT_EQ(Decode(twice, &f, &pcm, 0, 1.0f, "sound\\twice.ogg"), 30000u * 2);
  EXPECT_LE(Count(Debug(), "dslib:"), 1u) << Debug();
  EXPECT_NEAR(Crossings(pcm, 1), 440.0 * 30000 / 22050, 3.0);
  std::vector<uint8_t> one;
  ASSERT_EQ(Decode(once, &f, &one, 0, 1.0f, "sound\\once.ogg"), 30000u * 2);
  EXPECT_EQ(pcm, one);
}

TEST_F(DecoderTest, ChainedOggPlaysEveryPartInOrder) {
  // Each part is a tone of its own. A part whose sound fits on one page (its first page is
  // also its last) is the one libvorbisfile's open leaves behind.
  struct Part {
    uint32_t frames;
    double hz;
  };
  struct Case {
    const char* what;
    std::vector<Part> parts;
  };
  const Case cases[] = {
      {"a one-page first part", {{3000, 440.0}, {5000, 1500.0}}},
      {"a first part of several pages", {{100000, 440.0}, {5000, 1500.0}}},
      {"three one-page parts", {{3000, 1500.0}, {2000, 3000.0}, {4000, 440.0}}},
      {"three hundred short parts", {}},
  };
  for (Case c : cases) {
    // As a player's joiner leaves a playlist of short clips: more parts than any fixed count.
    if (c.parts.empty())
      for (int i = 0; i < 300; ++i) c.parts.push_back({1500, 1000.0 + 500.0 * (i % 3)});
    std::string bytes;
    uint32_t frames = 0;
    for (size_t i = 0; i < c.parts.size(); ++i) {
      bytes += MakeOgg(1, 22050, c.parts[i].frames, c.parts[i].hz, static_cast<int>(i + 1));
      frames += c.parts[i].frames;
    }
    WAVEFORMATEX f{};
    std::vector<uint8_t> pcm;
    ASSERT_EQ(Decode(bytes, &f, &pcm, 0, 1.0f, "sound\\chained.ogg"), frames * 2) << c.what;
    const std::string path = GetExeFolder() + std::string("sound\\chained.ogg");
    EXPECT_EQ(g_pDirectSound->DecodeSoundFile(path.c_str(), &f, nullptr, 0, 1.0f), frames * 2) << c.what;
    size_t at = 0;
    for (const Part& p : c.parts) {
      const std::vector<uint8_t> part(pcm.begin() + at, pcm.begin() + at + p.frames * 2);
      EXPECT_NEAR(Crossings(part, 1), p.hz * p.frames / 22050, 3.0) << c.what << ": " << p.hz << " Hz";
      at += part.size();
    }
    // Back to the start from inside the last part, as a looping track does: the same samples.
    auto source =
        DS_OpenPcmSource("chained.ogg", reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), true);
    ASSERT_NE(source, nullptr) << c.what;
    EXPECT_EQ(source->DataSize(), frames * 2u) << c.what;
    std::vector<uint8_t> again(pcm.size());
    const uint32_t intoLast = static_cast<uint32_t>(pcm.size() - 200);
    ASSERT_EQ(source->Read(again.data(), intoLast), intoLast) << c.what;
    ASSERT_TRUE(source->Rewind()) << c.what;
    EXPECT_EQ(source->Read(again.data(), static_cast<uint32_t>(again.size())), again.size()) << c.what;
    EXPECT_EQ(again, pcm) << c.what;
  }
}

TEST_F(DecoderTest, BadFilesFailWithALogLine) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* logged;
  };
  std::string noData = MakeWav(1, 44100, 16, {});
  noData.resize(36);  // the data chunk cut off
  noData += "junk" + std::string("\x10\0\0\0", 4) + std::string(16, 'x');
  std::string huge = MakeWav(1, 44100, 16, Ramp16(1, 8), std::string("LIST\xff\xff\xff\x7f", 8));
  std::string shortFmt = MakeWav(1, 44100, 16, Ramp16(1, 30));
  shortFmt[16] = 8;
  // A second part that stops after the page that begins it: its headers never come.
  const std::string second = MakeOgg(1, 22050, 3000, 1500.0, 2);
  const auto segments = static_cast<uint8_t>(second[26]);
  size_t firstPage = 27 + segments;
  for (size_t i = 0; i < segments; ++i) firstPage += static_cast<uint8_t>(second[27 + i]);
  const std::string cutChain = MakeOgg(1, 22050, 3000, 440.0, 1) + second.substr(0, firstPage);
  // The same part at a seam of the window the page walk reads a file through (a megabyte, and
  // the longest page beyond it): junk between the parts puts it there.
  const auto atSeam = [&](size_t at) {
    std::string bytes = MakeOgg(1, 22050, 3000, 440.0, 1);
    bytes.resize(at, '\0');
    return bytes + second.substr(0, firstPage);
  };
  constexpr size_t kWindow = 1 << 20, kLongestPage = 27 + 255 + 255 * 255;
  const Case cases[] = {
      {"under 44 bytes", MakeWav(1, 44100, 16, {}).substr(0, 40), "dslib:WAVE Error"},
      {"ADPCM", MakeWav(1, 44100, 4, Ramp16(1, 30), "", 2), "not PCM."},
      {"no data chunk", noData, "no data chunk."},
      {"a chunk past the end", huge, "no data chunk."},
      {"format chunk too short", shortFmt, "format chunk too short."},
      {"4096 channels of 128 bits: an alignment that wraps to 0",
       Fixture("corpus/bad-block-align-wraps-to-zero.wav"), "bad PCM format."},
      {"a block alignment of 2 for stereo 16-bit frames", Fixture("corpus/bad-block-align-not-frame.wav"),
       "bad PCM format."},
      {"24-bit samples the sound buffers cannot play", MakeWav(2, 44100, 24, Ramp16(1, 30)),
       "bad PCM format."},
      {"six channels", MakeWav(6, 44100, 16, Ramp16(6, 10)), "bad PCM format."},
      {"not a sound", std::string(100, 'z'), "dslib:Unknown sound file("},
      {"a tag longer than the file", std::string("ID3\3\0\0\0\0\x7f\x7f", 10) + std::string(100, 'z'),
       "dslib:Unknown sound file("},
      {"Ogg page of garbage", "OggS" + std::string(200, '\x01'), "dslib:Ogg/Vorbis Error("},
      {"a chained Ogg file whose second part has no headers", cutChain, "a later part's headers are broken."},
      {"that part's page across the window's first megabyte", atSeam(kWindow - 10),
       "a later part's headers are broken."},
      {"that part's capture pattern across the window's end", atSeam(kWindow + kLongestPage - 2),
       "a later part's headers are broken."},
      {"a chained Ogg file whose third part has broken headers",
       Fixture("corpus/bad-ogg-chain-broken-third-part.ogg"), "a later part's headers are broken."},
      {"reserved MPEG sample rate", std::string("\xff\xfb\x9c\x64", 4) + std::string(400, '\0'),
       "dslib:ACM Error("},
  };
  for (const Case& c : cases) {
    Debug().clear();
    WAVEFORMATEX f{};
    std::vector<uint8_t> pcm;
    EXPECT_EQ(Decode(c.bytes, &f, &pcm), 0u) << c.what;
    EXPECT_NE(Debug().find(c.logged), std::string::npos) << c.what << ": " << Debug();
  }
  EXPECT_EQ(g_pDirectSound->DecodeSoundFile("sound\\missing.wav", nullptr, nullptr, 0, 1.0f), 0u);
}

// A library a decoder opens when first called, missing: the file, or the part of it that needs
// the library, fails as on any decoding error, and the library's one line says why; a sound
// that does not need it never tries to open it. Each row in a process of its own, whose first
// use of the library it is.
// The libraries' files as the program names them.
constexpr const char* kSwresample = "libswresample.so." AV_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR);
constexpr const char* kAvutil = "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR);

TEST_F(DecoderTest, AMissingLibraryFailsOnlyTheSoundsThatNeedItWithOneLogLine) {
  struct Case {
    const char* what;
    const char* soname;
    std::string bytes;
    const char* name;
    uint32_t heardBytes;  // what still decodes
    const char* logged;   // the decoder's own line, if it has one
    bool opens = true;    // whether the library is asked for
  };
  // A part at twice the first one's rate is resampled.
  const std::string chained = MakeOgg(1, 22050, 6000, 440.0, 1) + MakeOgg(1, 44100, 8000, 1500.0, 2);
  const Case cases[] = {
      {"MPEG audio without libmpg123", "libmpg123.so.0", Fixture("tone-1khz.mp3"), "sound\\t.mp3", 0,
       "dslib:ACM Error("},
      {"a part to resample without libswresample", kSwresample, chained, "sound\\chained.ogg",
       6000 * 2, nullptr},
      {"a part to resample without libavutil", kAvutil, chained, "sound\\chained.ogg", 6000 * 2,
       nullptr},
      {"a sound at its own rate without libswresample", kSwresample,
       MakeOgg(1, 22050, 6000, 440.0, 1), "sound\\t.ogg", 6000 * 2, nullptr, false},
  };
  const char* row = vgtest::FreshProcessRow();
  if (!row) {
    for (size_t i = 0; i < std::size(cases); ++i) {
      const vgtest::FreshProcessResult r = vgtest::RunInFreshProcess(std::to_string(i));
      EXPECT_TRUE(r.passed) << cases[i].what << "\n" << r.output;
    }
    return;
  }
  const Case& c = cases[std::stoul(row)];
  vgtest::MissingLibrary missing(c.soname);
  Debug().clear();
  WAVEFORMATEX f{};
  std::vector<uint8_t> pcm;
  EXPECT_EQ(Decode(c.bytes, &f, &pcm, 0, 1.0f, c.name), c.heardBytes) << c.what;
  if (c.logged) {
    EXPECT_NE(Debug().find(c.logged), std::string::npos) << c.what << ": " << Debug();
  }
  if (c.opens) {
    EXPECT_TRUE(missing.OneLineSaysItCannotBeLoaded()) << c.what;
  } else {
    EXPECT_TRUE(missing.NothingLogged()) << c.what;
  }
}

// Reads asked of a sound file's reader.
std::atomic<uint32_t> g_reads{0};

class ReadCounter final : public SoundReader {
 public:
  explicit ReadCounter(std::unique_ptr<SoundReader> inner) : m_inner(std::move(inner)) {}
  uint64_t Size() const override { return m_inner->Size(); }
  uint32_t ReadAt(uint64_t offset, void* out, uint32_t bytes) override {
    ++g_reads;
    return m_inner->ReadAt(offset, out, bytes);
  }

 private:
  std::unique_ptr<SoundReader> m_inner;
};

TEST_F(DecoderTest, TheChunkWalkOnDiskTakesFewReadsAndABoundedNumberOfChunks) {
  DS_SetSoundReaderOpenerForTest([](const char* path) -> std::unique_ptr<SoundReader> {
    std::unique_ptr<SoundReader> inner = DS_OpenSoundReader(path);
    return inner ? std::make_unique<ReadCounter>(std::move(inner)) : nullptr;
  });
  struct Restore {
    ~Restore() { DS_SetSoundReaderOpenerForTest(nullptr); }
  } restore;
  struct Case {
    uint32_t emptyChunks;
    bool plays;
  };
  const Case cases[] = {{3, true}, {1000, true}, {100000, false}};
  const auto data = Ramp16(1, 500);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.emptyChunks);
    std::string empty;
    for (uint32_t i = 0; i < c.emptyChunks; ++i) empty += std::string("junk\0\0\0\0", 8);
    const std::string path = Put("bgm\\chunks.wav", MakeWav(1, 44100, 16, data, empty));
    Debug().clear();
    g_reads = 0;
    std::unique_ptr<SoundStream> stream = SoundStream::Open(path.c_str());
    EXPECT_LE(g_reads.load(), 16u);
    if (!c.plays) {
      EXPECT_EQ(stream, nullptr);
      EXPECT_NE(Debug().find("dslib:WAVE Error(" + path + "): too many chunks."), std::string::npos)
          << Debug();
      continue;
    }
    ASSERT_NE(stream, nullptr);
    std::vector<uint8_t> pcm(data.size());
    EXPECT_EQ(stream->Source().Read(pcm.data(), static_cast<uint32_t>(pcm.size())), pcm.size());
    EXPECT_EQ(pcm, data);
  }
}

TEST_F(DecoderTest, GainScalesTruncatesAndClamps) {
  struct Case16 {
    float gain;
    int16_t in, out;
  };
  const Case16 cases16[] = {
      {2.0f, 20000, 32767}, {2.0f, -20000, -32768}, {0.5f, 3, 1}, {0.5f, -3, -1}, {1.0f, 12345, 12345}};
  for (const auto& c : cases16) {
    WAVEFORMATEX f{};
    std::vector<uint8_t> pcm;
    ASSERT_EQ(Decode(MakeWav(1, 44100, 16, Samples16({c.in, c.in})), &f, &pcm, 0, c.gain), 4u);
    int16_t s;
    std::memcpy(&s, pcm.data(), 2);
    EXPECT_EQ(s, c.out) << c.gain << " " << c.in;
  }
  struct Case8 {
    float gain;
    uint8_t in, out;
  };
  const Case8 cases8[] = {
      {2.0f, 200, 255}, {2.0f, 128, 128}, {2.0f, 0, 0}, {2.0f, 140, 152}, {0.5f, 129, 128}};
  for (const auto& c : cases8) {
    WAVEFORMATEX f{};
    std::vector<uint8_t> pcm;
    ASSERT_EQ(Decode(MakeWav(1, 8000, 8, {c.in, c.in}), &f, &pcm, 0, c.gain), 2u);
    EXPECT_EQ(pcm[0], c.out) << c.gain << " " << int{c.in};
  }
}

TEST_F(DecoderTest, OggVorbisDecodesFromMemory) {
  struct Case {
    int channels, rate;
    uint32_t frames;
  };
  const Case cases[] = {{2, 44100, 22050}, {1, 22050, 5000}};
  for (const Case& c : cases) {
    // The name says WAVE; the first bytes decide.
    const std::string ogg = MakeOgg(c.channels, c.rate, c.frames, 440.0);
    WAVEFORMATEX f{};
    std::vector<uint8_t> pcm;
    ASSERT_EQ(Decode(ogg, &f, &pcm), c.frames * c.channels * 2) << c.channels;
    EXPECT_EQ(f.nChannels, c.channels);
    EXPECT_EQ(f.nSamplesPerSec, static_cast<DWORD>(c.rate));
    EXPECT_EQ(f.wBitsPerSample, 16);
    EXPECT_EQ(f.nBlockAlign, c.channels * 2);
    const double expected = 440.0 * c.frames / c.rate;
    EXPECT_NEAR(Crossings(pcm, c.channels), expected, 3.0);
    // Format only, and a limit.
    const std::string path = Put("sound\\t.wav", ogg);
    EXPECT_EQ(g_pDirectSound->DecodeSoundFile(path.c_str(), &f, nullptr, 0, 1.0f), c.frames * c.channels * 2);
    EXPECT_EQ(Decode(ogg, &f, &pcm, 4000), 4000u);
  }
}

TEST_F(DecoderTest, MpegAudioDecodesWithOrWithoutTags) {
  const std::string mp3 = Fixture("tone-1khz.mp3");
  ASSERT_GT(mp3.size(), 100u);
  ASSERT_EQ(mp3.substr(0, 3), "ID3");
  const size_t tag =
      10 + ((mp3[6] & 0x7F) << 21 | (mp3[7] & 0x7F) << 14 | (mp3[8] & 0x7F) << 7 | (mp3[9] & 0x7F));
  std::string v1 = "TAG" + std::string(125, ' ');
  const std::string inputs[] = {mp3, mp3.substr(tag), mp3.substr(tag) + v1};
  std::vector<uint8_t> first;
  for (const std::string& in : inputs) {
    WAVEFORMATEX f{};
    std::vector<uint8_t> pcm;
    ASSERT_GT(Decode(in, &f, &pcm, 0, 1.0f, "sound\\t.ogg"), 0u);
    EXPECT_EQ(f.nChannels, 1);
    EXPECT_EQ(f.nSamplesPerSec, 44100u);
    EXPECT_EQ(f.wBitsPerSample, 16);
    EXPECT_NEAR(static_cast<double>(pcm.size()), 22050.0, 1152.0 * 2);
    EXPECT_NEAR(Crossings(pcm, 1), 250, 5);
    if (first.empty()) first = pcm;
    else EXPECT_EQ(pcm, first);
  }
}

TEST_F(DecoderTest, MpegAudioThatTurnsFromStereoToMonoKeepsItsLengthAndPitch) {
  // 20 stereo frames of 1,152 samples with the 441 Hz tone on the left only, then 20 mono ones.
  const std::string file = dir / "turns.mp2";
  ASSERT_TRUE(movietest::WriteMpegAudioParts(file, {{2, 20}, {1, 20}}));
  WAVEFORMATEX f{};
  std::vector<uint8_t> pcm;
  const uint32_t n = Decode(vgtest::ReadFile(file), &f, &pcm, 0, 1.0f, "sound\\turns.mp2");
  ASSERT_GT(n, 0u);
  EXPECT_EQ(f.nChannels, 2);
  EXPECT_EQ(f.nSamplesPerSec, 44100u);
  const double frames = n / 4.0;
  EXPECT_NEAR(frames, 40 * 1152, 3 * 1152);
  // The tone keeps its pitch in both parts; the mono part sounds on both sides.
  const size_t q = pcm.size() / 4 / 4;  // a quarter, in frames
  for (size_t from : {q / 2, 3 * q}) {
    const std::vector<uint8_t> part(pcm.begin() + 4 * from, pcm.begin() + 4 * (from + q / 2));
    EXPECT_NEAR(Crossings(part, 2), 441.0 * (q / 2) / 44100, 2) << from;
  }
  auto loudness = [&](size_t from, size_t to, int channel) {
    double sum = 0;
    for (size_t i = from; i < to; ++i) {
      int16_t v;
      std::memcpy(&v, pcm.data() + 4 * i + 2 * channel, 2);
      sum += std::abs(v);
    }
    return sum / double(to - from);
  };
  EXPECT_GT(loudness(q / 2, q, 0), 1000.0);
  EXPECT_LT(loudness(q / 2, q, 1), 100.0);
  EXPECT_GT(loudness(3 * q, 4 * q - q / 2, 0), 1000.0);
  EXPECT_GT(loudness(3 * q, 4 * q - q / 2, 1), 1000.0);
}

TEST(OggCallbacks, ReadSeekTellCloseOverMemory) {
  const uint8_t bytes[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  OggMemoryStream s{bytes, 10, 0};
  uint8_t out[10] = {};
  EXPECT_EQ(DS_OggRead(out, 4, 2, &s), 2u);
  EXPECT_EQ(out[7], 7);
  EXPECT_EQ(DS_OggRead(out, 4, 2, &s), 0u);  // two bytes left: no whole item
  EXPECT_EQ(DS_OggRead(out, 1, 5, &s), 2u);
  EXPECT_EQ(out[1], 9);
  EXPECT_EQ(DS_OggTell(&s), 10);
  struct Seek {
    int64_t offset;
    int whence;
    int result;
    long pos;
  };
  const Seek seeks[] = {{3, SEEK_SET, 0, 3},   {2, SEEK_CUR, 0, 5},     {-4, SEEK_END, 0, 6},
                        {50, SEEK_SET, 0, 10}, {-11, SEEK_END, -1, 10}, {7, 99, 0, 0}};
  for (const Seek& c : seeks) {
    EXPECT_EQ(DS_OggSeek(&s, c.offset, c.whence), c.result) << c.offset;
    EXPECT_EQ(DS_OggTell(&s), c.pos) << c.offset;
  }
  EXPECT_EQ(DS_OggClose(&s), 0);
  EXPECT_EQ(DS_OggClose(nullptr), -1);
  EXPECT_EQ(DS_OggTell(nullptr), -1);
  EXPECT_EQ(DS_OggSeek(nullptr, 0, SEEK_SET), -1);
  EXPECT_EQ(DS_OggRead(out, 1, 1, nullptr), static_cast<size_t>(-1));
}

TEST(DecoderTexts, ErrorTables) {
  struct Acm {
    uint32_t code;
    const char* text;
  };
  const Acm acm[] = {
      {1, "unspecified error."},
      {7, "memory allocation error."},
      {21, "more data to be returned."},
      {512, "The requested operation cannot be performed."},
      {515,
       "The user chose the Cancel button or the Close command on the System menu to close the dialog box."},
      {0, "unknown error."},
      {22, "unknown error."},
      {516, "unknown error."}};
  for (const auto& c : acm) EXPECT_STREQ(DS_AcmErrorText(c.code), c.text) << c.code;
  struct Ogg {
    int code;
    const char* text;
  };
  const Ogg ogg[] = {{-134, "Vorbis version mismatch."},
                     {-133, "Invalid Vorbis bitstream header."},
                     {-132, "Bitstream does not contain any Vorbis data."},
                     {-129, "Internal logic fault; indicates a bug or heap/stack corruption."},
                     {-128, "A read from media returned an error."},
                     {-1, "unknown error."}};
  for (const auto& c : ogg) EXPECT_STREQ(DS_OggErrorText(c.code), c.text) << c.code;
}

TEST(SoundKind, ChosenByTheFirstBytes) {
  struct Case {
    std::string bytes;
    SoundKind kind;
    size_t start;
  };
  const std::string id3 = std::string("ID3\3\0\0\0\0\0\2", 10) + "xx";
  const Case cases[] = {
      {std::string("RIFF\0\0\0\0WAVE", 12), SoundKind::Wave, 0},
      {std::string("RIFF\0\0\0\0AVI ", 12), SoundKind::Unknown, 0},
      {"OggS", SoundKind::Ogg, 0},
      {"\xff\xfb\x90\x64", SoundKind::Mpeg, 0},
      {"\xff\x1b", SoundKind::Unknown, 0},
      {id3 + "\xff\xf3", SoundKind::Mpeg, 12},
      {id3 + "OggS", SoundKind::Ogg, 12},
      {id3, SoundKind::Unknown, 12},
      {std::string("ID3\3\0\0\0\0\1\0\xff\xfb", 12), SoundKind::Unknown,
       0},  // tag longer than the bytes: not skipped
  };
  for (const Case& c : cases) {
    size_t start = 99;
    EXPECT_EQ(DS_SoundKind(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), &start), c.kind);
    EXPECT_EQ(start, c.start);
  }
}

}  // namespace
