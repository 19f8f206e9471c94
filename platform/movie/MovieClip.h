// A movie file played on a decode thread of its own, shaped like the part of a DirectShow
// graph the game uses: run, stop (a pause: the position is kept), rewind, and an event queue
// with DirectShow's event codes. The thread never touches the window, the device or the
// mixer: it keeps the newest picture (32-bit ARGB, rows top first) and the decoded sound
// (44.1 kHz 16-bit stereo) for the main thread to take, and calls `notify` (from the decode
// thread) whenever there is something new, at most once until Acknowledge.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gfx/D3D9Types.h"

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

  // Runs from the current position (after the end: does nothing until a rewind).
  void Run();
  // Pauses; the position is kept.
  void Stop();
  // Back to the start; a running clip goes on running from there.
  void Rewind();
  bool Running() const;

  // The next queued event; false when the queue is empty.
  bool GetEvent(long* code);
  // The newest picture when it changed since the last call.
  bool TakeFrame(std::vector<uint32_t>* argb);
  // The last picture taken or ready, whether new or not (for a repaint); false before the first.
  bool CurrentFrame(std::vector<uint32_t>* argb);
  // Moves the decoded sound (interleaved stereo) to the end of *out.
  void TakeAudio(std::vector<int16_t>* out);
  // Packets skipped so far because they could not be decoded.
  int DamagedPackets() const;
  // What the clip has left out of the file while playing (sound that turned to a rate no real
  // file has), once; empty when nothing.
  std::string TakeLeftOut();
  // The main thread has seen the notification: the next news notifies again.
  void Acknowledge();

  struct Impl;

 private:
  explicit Clip(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

// Controls of the clip layer for tests.
namespace test {
struct Controls {
  // Decode as fast as possible instead of at the pace of the timestamps.
  bool unpaced = false;
};
Controls& GetControls();
void ResetControls();
}  // namespace test

}  // namespace movie
