// The clip's picture track: on a thread of its own, decodes the picture packets the demuxer
// queues a few pictures ahead of their time, scales them to 32-bit ARGB (rows top first) into
// buffers it reuses, and passes over those decoded after their time has gone; the clock makes
// each current when its time comes.
#pragma once
#include <cstdint>
#include <deque>
#include <thread>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include "platform/movie/MovieShared.h"

namespace movie::detail {

class PictureTrack {
 public:
  // Takes the decoder; `tb` and `rate` are its stream's time base and picture rate, `origin`
  // where the clip's time begins, `width` x `height` the size pictures come out at.
  // `firstDelay`: tests, the seconds of their clock the first picture of a pass takes.
  PictureTrack(Shared* shared, AVCodecContext* decoder, AVRational tb, AVRational rate, double origin,
               int width, int height, double firstDelay = 0);
  // Tests: each picture decoded costs `cost` of its period on their clock, and
  // `beforeDecode` is called before each packet.
  void SetTestCosts(double cost, std::function<void(bool)> beforeDecode) {
    m_cost = cost;
    m_beforeDecode = std::move(beforeDecode);
  }
  ~PictureTrack();
  PictureTrack(const PictureTrack&) = delete;
  PictureTrack& operator=(const PictureTrack&) = delete;

  // As the sound track's.
  static void Start(const std::shared_ptr<PictureTrack>& self, const std::shared_ptr<Shared>& shared);
  bool Finish(std::chrono::steady_clock::time_point until) { return m_thread.Finish(until); }

  // The rest with the clip's lock held.
  int Width() const { return m_width; }
  int Height() const { return m_height; }
  void Fit(int maxWidth, int maxHeight);
  // A rewind: nothing decoded for the last pass is shown.
  void Restart();
  // The first picture of the pass is ready, or none will come.
  bool PreRolled() const;
  // Makes the latest picture whose time has come by `seconds` current; true when one did.
  bool Present(double seconds);
  // Every picture has been shown and the last has lasted its time by `seconds`.
  bool Played(double seconds) const { return m_pictures.empty() && seconds >= m_picturesEnd; }
  // When the next picture is due (seconds), or `otherwise`.
  double NextAt(double otherwise) const { return m_pictures.empty() ? otherwise : m_pictures.front().at; }
  bool TakeFrame(std::vector<uint32_t>* argb);
  bool TakeFrameInto(void* bits, size_t pitch, int rows);
  bool CurrentFrame(std::vector<uint32_t>* argb);
  int PassedOver() const { return m_passedOver; }

 private:
  struct Picture {
    double at;
    std::vector<uint32_t> argb;
  };
  void Run();
  void NewPass(uint64_t pass);
  bool Cut();
  bool SkipToKey(Queued* q);
  double Period() const;
  bool Decode(const AVPacket* p);
  bool Drain();
  bool PutVideo(const AVFrame* f);
  double PictureSeconds(const AVFrame* f) const;
  double PictureLength(const AVFrame* f) const;
  double PictureTime(const AVFrame* f);
  void Recycle(std::vector<uint32_t>&& argb);

  Shared* m_shared;
  AVCodecContext* m_ctx;
  AVRational m_tb, m_rate;
  double m_origin;
  AVFrame* m_frame = nullptr;
  SwsContext* m_sws = nullptr;
  ClipThread m_thread;
  uint64_t m_pass = 0;
  double m_firstDelay;
  double m_cost = 0;
  std::function<void(bool)> m_beforeDecode;
  bool m_first = true;  // the next picture is its pass's first
  bool m_skipped = false;  // packets were skipped: the next picture's time may leap ahead
  // The thread's own: where the pictures' times stand.
  bool m_haveTime = false;
  double m_shift = 0, m_lastAt = 0, m_lastLength = 0;
  std::vector<uint32_t> m_scratch;

  // Under the clip's lock.
  int m_width, m_height;           // the size pictures come out at
  std::deque<Picture> m_pictures;  // decoded ahead, in time order
  size_t m_pictureBytes = 0;
  std::vector<std::vector<uint32_t>> m_pool;  // buffers of pictures shown, for the next ones
  std::vector<uint32_t> m_picture;            // current
  bool m_pictureNew = false, m_havePicture = false;
  double m_picturesEnd = 0;  // media seconds of the end of the last picture decoded
  int m_passedOver = 0;      // pictures decoded too late to be shown (not scaled) or skipped
  double m_shownAt = -1;     // the clock's seconds when the latest picture is or was shown
};

}  // namespace movie::detail
