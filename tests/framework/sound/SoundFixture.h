// Sound tests: the program's folders in a private place, a headless owner window whose timers
// run on a test clock, a sound device on the test output, and generated sound files.
#pragma once
#include <gtest/gtest.h>
#include <vorbis/vorbisenc.h>

#include <atomic>
#include <string>
#include <vector>

#include "framework/base/BaseFixture.h"
#include "framework/sound/DSSound.h"
#include "framework/sound/DirectSound.h"
#include "platform/audio/AudioTest.h"
#include "platform/win/Win.h"
#include "support/HeapPeak.h"

namespace soundtest {

// How far the heap rose above where it stood at Reset.
using HeapRise = vgtest::HeapPeak;

using vgtest::MakeWav;
using vgtest::Samples16;
// `frames` frames of a ramp that counts up by one per value from `start` (wrapping at 16 bits).
std::vector<uint8_t> Ramp16(int channels, uint32_t frames, int start = 0);
// A Vorbis encoder (libvorbisenc, stereo or mono at `rate`) whose header pages are written.
struct OggEncoder {
  // quality: libvorbisenc's VBR quality, -0.1 (lowest) to 1.0 (highest).
  OggEncoder(int channels, int rate, int serial, float quality = 0.4f);
  ~OggEncoder();
  OggEncoder(const OggEncoder&) = delete;
  OggEncoder& operator=(const OggEncoder&) = delete;
  // Puts a packet in the stream; the pages it completes are written.
  void Add(ogg_packet* op);
  // The file: every page written, the last one flushed.
  std::string Finish();

  vorbis_info vi;
  vorbis_comment vc;
  vorbis_dsp_state vd;
  vorbis_block vb;
  ogg_stream_state os;
  ogg_page og;
  std::string out;
  bool eos = false;  // a page that ends the stream is written

 private:
  void WritePage();
};
// An Ogg Vorbis file of a sine of `hz` (amplitude 0.5) encoded by libvorbisenc.
// serial: the stream's serial number (the parts of a chained file each have their own).
std::string MakeOgg(int channels, int rate, uint32_t frames, double hz = 440.0, int serial = 1);
// The same with each channel's amplitude of its own (in Vorbis channel order).
std::string MakeOggChannels(const std::vector<float>& amplitudes, int rate, uint32_t frames, double hz,
                            int serial = 1, float quality = 0.4f);
// A long Ogg Vorbis file made cheaply: the packets of a short encode of noise over and over in one
// stream (as an encoder would write a sound that repeats), `frames` long in all.
std::string MakeLongOgg(int channels, int rate, uint32_t partFrames, uint64_t frames, float quality);
// A file of tests/fixtures/sound.
std::string Fixture(const std::string& name);
// How often `what` stands in `text`.
size_t Count(const std::string& text, const std::string& what);
// Rising zero crossings of one channel of 16-bit PCM.
int Crossings(const std::vector<uint8_t>& pcm, int channels);

}  // namespace soundtest

class SoundFixture : public BaseFixture {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Advances the test clock by ms and dispatches what became due.
  void Tick(uint32_t ms);
  void Pump();
  // Writes a file below the executable folder (program path, backslashes).
  std::string Put(const std::string& programPath, const std::string& bytes);
  std::string ExePath(const std::string& programPath);

  HWND owner = nullptr;
  uint64_t clockMs = 1000000;  // whole milliseconds, so that no tick is lost to rounding
};
