// A movie file played on threads of its own, shaped like the part of a DirectShow graph the
// game uses: run, stop (a pause: the position is kept), rewind, and an event queue with
// DirectShow's event codes.
//
// One clock paces the clip: the position of the sound the card plays (the sound buffer given
// to AttachSound: where its cursor last moved, less the block that move mixed and the
// output's latency, plus the time since), or the wall clock when the clip has no sound or no
// card. A demuxer reads the file's packets into a queue per track, a few seconds ahead of the
// clock for each track however far apart the file stores them; the sound track decodes at
// most a second and a half of sound (44.1 kHz 16-bit stereo) ahead, the picture track a few
// pictures; each pass starts once some sound is ready (a clip without sound: its first
// picture), at the card's cursor, without waiting for a picture; the sound is written into
// the card where its media time falls (silence after it), and a picture becomes current when
// its time comes, the first as soon as it is decoded. The main thread takes the current
// picture (32-bit ARGB, rows top first); `notify` is called (from the clip's threads) whenever
// there is something new, at most once until Acknowledge, and never once the clip has gone.
// The end comes once the last picture's time has passed and the card has played the last
// sample. Destroying a clip does not wait for a read of its file that stalls.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gfx/D3D9Types.h"
#include "platform/movie/MovieTestControls.h"

namespace audio {
class SoundBuffer;
}

namespace movie {

// DirectShow's event codes.
inline constexpr long EC_COMPLETE = 0x01;
inline constexpr long EC_ERRORABORT = 0x03;

// VFW_E_NOT_FOUND-like failures of Open.
inline constexpr HRESULT VFW_E_NOT_FOUND = (HRESULT)0x80040216u;
inline constexpr HRESULT VFW_E_UNSUPPORTED_STREAM = (HRESULT)0x80040265u;
inline constexpr HRESULT VFW_E_CANNOT_RENDER = (HRESULT)0x80040218u;

inline constexpr int kAudioRate = 44100;
inline constexpr int kAudioChannels = 2;

class Clip {
 public:
  // Opens the file (a UTF-8 path on disk) and starts its decode thread, stopped at the start.
  // Null with the failure in *result (and the reason in *error) when it cannot be played; a
  // clip that plays without a part of the file (sound at a rate no real file has) says so in
  // *error, which is empty otherwise.
  static std::unique_ptr<Clip> Open(const std::string& path, std::function<void()> notify, HRESULT* result,
                                    std::string* error);
  ~Clip();
  Clip(const Clip&) = delete;
  Clip& operator=(const Clip&) = delete;

  // The picture size; 0 x 0 for a file without video.
  int Width() const;
  int Height() const;
  bool HasAudio() const;
  // Pictures come out at most this size from now on, scaled keeping their shape (a device's
  // largest texture); Width and Height then tell the size they come out at.
  void FitPictures(int maxWidth, int maxHeight);
  // The card the sound goes to: a looping buffer of 44.1 kHz 16-bit stereo that the caller
  // plays while the clip runs and keeps until the clip is destroyed. Given before Run.
  // `latencyFrames`: how long after a block is mixed the output starts to play it.
  void AttachSound(audio::SoundBuffer* card, int latencyFrames = 0);

  // Runs from the current position (after the end: does nothing until a rewind).
  void Run();
  // Pauses; the position is kept.
  void Stop();
  // Back to the start; a running clip goes on running from there.
  void Rewind();
  bool Running() const;

  // The next queued event; false when the queue is empty.
  bool GetEvent(long* code);
  // The current picture when it changed since the last call.
  bool TakeFrame(std::vector<uint32_t>* argb);
  // The same, written straight into `bits` (Width() x Height() pixels, rows `pitch` bytes
  // apart, at most `rows` rows); false when no new picture or it does not fit.
  bool TakeFrameInto(void* bits, size_t pitch, int rows);
  // The last picture taken or ready, whether new or not (for a repaint); false before the first.
  bool CurrentFrame(std::vector<uint32_t>* argb);
  // Decoding unpaced (tests): moves the decoded sound (interleaved stereo) to the end of *out.
  void TakeAudio(std::vector<int16_t>* out);
  // Packets skipped so far because they could not be decoded.
  int DamagedPackets() const;
  // What the clip has left out of the file while playing (sound that turned to a rate no real
  // file has), once; empty when nothing.
  std::string TakeLeftOut();
  // The main thread has seen the notification: the next news notifies again.
  void Acknowledge();

  // For tests: the clip's threads have done all they can until the test clock or the card
  // moves on (the reading and picture threads wait for room or have ended, and the clock
  // thread has seen the clock, the card and everything decoded).
  bool Settled() const;
  // For tests: pictures decoded after their time had passed, not scaled nor shown.
  int PicturesPassedOver() const;
  // For tests: the most sound (in frames) the clip has held decoded ahead of the clock.
  int64_t MostSoundHeld() const;
  // For tests: the most bytes of packets the clip has held read ahead.
  size_t MostQueuedBytes() const;

  struct Impl;

 private:
  explicit Clip(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

}  // namespace movie
