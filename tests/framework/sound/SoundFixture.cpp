/*
 * Makes sound data in memory and sets up what a sound test runs in. The Ogg makers drive libvorbis
 * by hand: samples become blocks, blocks packets, packets pages, and the pages collect in a
 * string. One maker encodes its whole sound; the other encodes a short part and repeats its
 * packets with new positions. The fixture puts the headless windows, test clock and test backend
 * in place before it creates the sound device, and tests then move time on themselves.
 */
#include "SoundFixture.h"

#include <vorbis/vorbisenc.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "platform/sys/SysClock.h"
#include "platform/win/Headless.h"
#include "support/TestSupport.h"

namespace soundtest {

std::vector<uint8_t> Ramp16(int channels, uint32_t frames, int start) {
  std::vector<int16_t> v(static_cast<size_t>(frames) * channels);
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<int16_t>(start + static_cast<int>(i));
  return Samples16(v);
}

OggEncoder::OggEncoder(int channels, int rate, int serial, float quality) {
  vorbis_info_init(&vi);
  EXPECT_EQ(vorbis_encode_init_vbr(&vi, channels, rate, quality), 0);
  vorbis_comment_init(&vc);
  vorbis_analysis_init(&vd, &vi);
  vorbis_block_init(&vd, &vb);
  ogg_stream_init(&os, serial);
  ogg_packet header, comment, code;
  vorbis_analysis_headerout(&vd, &vc, &header, &comment, &code);
  // A decoder needs the three headers in this order. The flush after them closes the page, so
  // audio starts on a new one.
  ogg_stream_packetin(&os, &header);
  ogg_stream_packetin(&os, &comment);
  ogg_stream_packetin(&os, &code);
  while (ogg_stream_flush(&os, &og)) WritePage();
}

OggEncoder::~OggEncoder() {
  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
}

void OggEncoder::WritePage() {
  // og points into memory the stream owns, so its bytes are copied before the next call on os.
  out.append(reinterpret_cast<const char*>(og.header), og.header_len);
  out.append(reinterpret_cast<const char*>(og.body), og.body_len);
  if (ogg_page_eos(&og)) eos = true;
}

void OggEncoder::Add(ogg_packet* op) {
  ogg_stream_packetin(&os, op);
  while (ogg_stream_pageout(&os, &og)) WritePage();
}

std::string OggEncoder::Finish() {
  while (ogg_stream_flush(&os, &og)) WritePage();
  return out;
}

std::string MakeOgg(int channels, int rate, uint32_t frames, double hz, int serial) {
  return MakeOggChannels(std::vector<float>(static_cast<size_t>(channels), 0.5f), rate, frames, hz, serial);
}

std::string MakeOggChannels(const std::vector<float>& amplitudes, int rate, uint32_t frames, double hz,
                            int serial, float quality) {
  const int channels = static_cast<int>(amplitudes.size());
  OggEncoder e(channels, rate, serial, quality);
  uint32_t done = 0;
  while (!e.eos) {
    const uint32_t n = std::min<uint32_t>(1024, frames - done);
    if (n == 0) {
      // Writing zero samples marks the end: 2205 frames go in as 1024, 1024, 157, then 0. The
      // encoder flags its last packet, Add writes that page, and eos stops the loop.
      vorbis_analysis_wrote(&e.vd, 0);
    } else {
      float** buf = vorbis_analysis_buffer(&e.vd, static_cast<int>(n));
      for (uint32_t i = 0; i < n; ++i)
        for (int c = 0; c < channels; ++c)
          buf[c][i] = static_cast<float>(amplitudes[static_cast<size_t>(c)] *
                                         std::sin(2 * M_PI * hz * (done + i) / rate));
      vorbis_analysis_wrote(&e.vd, static_cast<int>(n));
      done += n;
    }
    while (vorbis_analysis_blockout(&e.vd, &e.vb) == 1) {
      vorbis_analysis(&e.vb, nullptr);
      vorbis_bitrate_addblock(&e.vb);
      ogg_packet op;
      while (vorbis_bitrate_flushpacket(&e.vd, &op)) e.Add(&op);
    }
  }
  return e.Finish();
}

std::string MakeLongOgg(int channels, int rate, uint32_t partFrames, uint64_t frames, float quality) {
  OggEncoder e(channels, rate, 1, quality);
  std::string out = e.out;  // the header pages
  std::vector<std::vector<unsigned char>> packets;
  uint32_t done = 0, seed = 1;
  // Packets are copied because op.packet points into the encoder's buffer, which later blocks
  // reuse. They bypass Add, so no audio page is made in e.os.
  auto keep = [&] {
    while (vorbis_analysis_blockout(&e.vd, &e.vb) == 1) {
      vorbis_analysis(&e.vb, nullptr);
      vorbis_bitrate_addblock(&e.vb);
      ogg_packet op;
      while (vorbis_bitrate_flushpacket(&e.vd, &op)) packets.emplace_back(op.packet, op.packet + op.bytes);
    }
  };
  while (done < partFrames) {
    const uint32_t n = std::min<uint32_t>(1024, partFrames - done);
    float** buf = vorbis_analysis_buffer(&e.vd, static_cast<int>(n));
    for (uint32_t i = 0; i < n; ++i)
      for (int c = 0; c < channels; ++c) {
        // The fixed seed gives the same noise each run. The shift leaves 24 signed bits, so values
        // stay within half scale: the first seed, 1103527590, becomes 4310654, then about 0.257.
        seed = seed * 1103515245u + 12345u;
        buf[c][i] = static_cast<float>(static_cast<int32_t>(seed) >> 8) / 8388608.0f * 0.5f;
      }
    vorbis_analysis_wrote(&e.vd, static_cast<int>(n));
    done += n;
    keep();
  }
  vorbis_analysis_wrote(&e.vd, 0);
  keep();
  // The packets again and again, each granule position the samples decoded up to it: a packet
  // gives a quarter of its block and a quarter of the one before.
  ogg_stream_state os;
  ogg_stream_init(&os, 1);
  os.pageno = e.os.pageno;  // after the header pages, in the stream they began
  // Tells libogg the stream has begun, or it would flag the next page as a first page too.
  os.b_o_s = 1;
  ogg_page og;
  auto write = [&] {
    out.append(reinterpret_cast<const char*>(og.header), og.header_len);
    out.append(reinterpret_cast<const char*>(og.body), og.body_len);
  };
  int64_t granule = 0, packetNo = 3;
  long previous = 0;
  for (bool last = false; !last;) {
    for (size_t i = 0; i < packets.size() && !last; ++i) {
      ogg_packet op{packets[i].data(), static_cast<long>(packets[i].size()), 0, 0, 0, packetNo++};
      const long block = vorbis_packet_blocksize(&e.vi, &op);
      // The first packet only primes the overlap and adds nothing. After it, blocks of 256 then
      // 2048 add 64 + 512 = 576. previous carries over between passes, so the join counts the same
      // way.
      if (previous) granule += previous / 4 + block / 4;
      previous = block;
      // Ends both loops on the packet that reaches frames, even mid-pass: with blocks of 2048 and
      // 3000 frames that is the fourth, at 3072.
      last = static_cast<uint64_t>(granule) >= frames;
      op.granulepos = granule;
      op.e_o_s = last;
      ogg_stream_packetin(&os, &op);
      while (ogg_stream_pageout(&os, &og)) write();
    }
  }
  while (ogg_stream_flush(&os, &og)) write();
  ogg_stream_clear(&os);
  return out;
}

std::string Fixture(const std::string& name) {
  const auto dir = std::filesystem::path(vgtest::FixturePath("sound"));
  return vgtest::ReadFile((dir / name).string());
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

int Crossings(const std::vector<uint8_t>& pcm, int channels) {
  int n = 0;
  // Starting from 0 keeps a sound that opens above zero from counting: 5, -5, 0, 5 gives one
  // crossing.
  int16_t prev = 0;
  for (size_t i = 0; i + 2 * channels <= pcm.size(); i += 2 * channels) {
    int16_t s;
    std::memcpy(&s, pcm.data() + i, 2);
    if (prev < 0 && s >= 0) ++n;
    prev = s;
  }
  return n;
}

}  // namespace soundtest

namespace {
LRESULT OwnerProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); }
}  // namespace

void SoundFixture::SetUp() {
  BaseFixture::SetUp();
  win::ResetForTest();
  win::headless::Install();
  // The half millisecond keeps a conversion back to whole milliseconds from falling one short:
  // 1000000 reads as 1000.0005 seconds. The lambda holds this, so TearDown must remove it.
  sys::SetClockOverride([this] { return (static_cast<double>(clockMs) + 0.5) / 1000.0; });
  WNDCLASSA wc{};
  wc.lpfnWndProc = &OwnerProc;
  wc.lpszClassName = "SoundTestOwner";
  RegisterClassA(&wc);
  owner = CreateWindowExA(0, "SoundTestOwner", "owner", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(owner, nullptr);
  audio::SetBackend(audio::Backend::Test);
  audio::test::ResetControls();
  ASSERT_EQ(DS_Create(owner, nullptr), DS_OK);
  ASSERT_NE(g_pDirectSound, nullptr);
}

void SoundFixture::TearDown() {
  // GoogleTest calls TearDown even after a failed assertion in SetUp, so this may run with no
  // device made.
  DS_Release();
  audio::test::ResetControls();
  win::ResetForTest();
  sys::SetClockOverride(nullptr);
  BaseFixture::TearDown();
}

void SoundFixture::Pump() {
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
}

void SoundFixture::Tick(uint32_t ms) {
  clockMs += ms;
  Pump();
}

std::string SoundFixture::ExePath(const std::string& programPath) {
  std::string p = programPath;
  for (auto& c : p)
    if (c == '\\') c = '/';
  return dir / ("bin/" + p);
}

std::string SoundFixture::Put(const std::string& programPath, const std::string& bytes) {
  EXPECT_TRUE(vgtest::WriteFile(ExePath(programPath), bytes));
  // Returns the path as the program names it, backslashes kept, while the bytes went to the
  // ExePath form with forward slashes.
  return GetExeFolder() + programPath;
}
