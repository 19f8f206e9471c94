#include "platform/movie/MoviePictureTrack.h"

#include <cstring>

namespace movie::detail {

namespace {
// Pictures decoded ahead of their time, and the most bytes they hold.
constexpr size_t kPicturesAhead = 3;
constexpr size_t kMostPictureBytes = size_t(96) << 20;
// Picture buffers kept for reuse.
constexpr size_t kPoolSize = 4;
// Errors taken from the decoder in a row before it is given up on for this packet.
constexpr int kMostErrorsInARow = 64;
// A picture's period when neither the file nor its pictures tell it.
constexpr double kUsualPeriod = 1.0 / 25;
}  // namespace

PictureTrack::PictureTrack(Shared* shared, AVCodecContext* decoder, AVRational tb, AVRational rate,
                           double origin, int width, int height, double firstDelay)
    : m_shared(shared),
      m_ctx(decoder),
      m_tb(tb),
      m_rate(rate),
      m_origin(origin),
      m_firstDelay(firstDelay),
      m_width(width),
      m_height(height) {
  m_frame = av_frame_alloc();
}

PictureTrack::~PictureTrack() {
  av_frame_free(&m_frame);
  sws_freeContext(m_sws);
  avcodec_free_context(&m_ctx);
}

void PictureTrack::Start(const std::shared_ptr<PictureTrack>& self, const std::shared_ptr<Shared>& shared) {
  self->m_thread.Start([self, shared] { self->Run(); });
}

void PictureTrack::Fit(int maxWidth, int maxHeight) {
  if (maxWidth <= 0 || maxHeight <= 0 || (m_width <= maxWidth && m_height <= maxHeight)) return;
  // The larger of the two shrinks to its bound, the other keeps the shape.
  if (int64_t(m_width) * maxHeight >= int64_t(m_height) * maxWidth) {
    m_height = std::max(1, int(int64_t(m_height) * maxWidth / m_width));
    m_width = maxWidth;
  } else {
    m_width = std::max(1, int(int64_t(m_width) * maxHeight / m_height));
    m_height = maxHeight;
  }
  // Pictures decoded at the old size are not shown.
  m_pictures.clear();
  m_pictureBytes = 0;
  m_picture.clear();
  m_pool.clear();
  m_havePicture = m_pictureNew = false;
  m_shared->WakePictures();
}

void PictureTrack::Restart() {
  for (Picture& p : m_pictures) Recycle(std::move(p.argb));
  m_pictures.clear();
  m_pictureBytes = 0;
  m_picturesEnd = 0;
  m_shownAt = -1;
}

bool PictureTrack::PreRolled() const {
  const Shared& s = *m_shared;
  // No picture can come while the reading ahead is full and none of them is queued.
  return !m_pictures.empty() || s.picturesEnded || s.decodeDone ||
         (s.readFull[Shared::kPictures] && s.picturePackets.items.empty() && s.pictureWaiting);
}

bool PictureTrack::Present(double seconds) {
  bool shown = false;
  while (!m_pictures.empty() && m_pictures.front().at <= seconds) {
    Recycle(std::move(m_picture));
    m_picture = std::move(m_pictures.front().argb);
    m_pictureBytes -= m_picture.size() * 4;
    m_pictures.pop_front();
    m_pictureNew = m_havePicture = shown = true;
  }
  if (shown) m_shared->WakePictures();
  return shown;
}

bool PictureTrack::TakeFrame(std::vector<uint32_t>* argb) {
  if (!m_pictureNew) return false;
  m_pictureNew = false;
  *argb = m_picture;
  return true;
}

bool PictureTrack::TakeFrameInto(void* bits, size_t pitch, int rows) {
  if (!m_pictureNew || !bits || m_picture.size() != size_t(m_width) * m_height || rows < m_height ||
      pitch < size_t(m_width) * 4)
    return false;
  m_pictureNew = false;
  for (int y = 0; y < m_height; ++y)
    std::memcpy(static_cast<uint8_t*>(bits) + size_t(y) * pitch, m_picture.data() + size_t(y) * m_width,
                size_t(m_width) * 4);
  return true;
}

bool PictureTrack::CurrentFrame(std::vector<uint32_t>* argb) {
  if (!m_havePicture) return false;
  m_pictureNew = false;
  *argb = m_picture;
  return true;
}

// A buffer a shown picture left (with the lock held).
void PictureTrack::Recycle(std::vector<uint32_t>&& argb) {
  if (m_pool.size() < kPoolSize && argb.size() == size_t(m_width) * m_height)
    m_pool.push_back(std::move(argb));
}

// The media seconds of a decoded picture by its timestamp, from the clip's origin.
double PictureTrack::PictureSeconds(const AVFrame* f) const {
  const int64_t pts = f->best_effort_timestamp;
  if (pts == AV_NOPTS_VALUE) return m_lastAt + m_lastLength;
  return Finite(double(pts) * Q(m_tb) - m_origin);
}

// How long a picture lasts: its packet's length, else one frame at the stream's rate.
double PictureTrack::PictureLength(const AVFrame* f) const {
  double length = f->pkt_duration > 0 ? Finite(double(f->pkt_duration) * Q(m_tb)) : 0;
  if (length <= 0 && m_rate.num > 0 && m_rate.den > 0) length = av_q2d(av_inv_q(m_rate));
  return std::clamp(length, 0.0, kMaxPictureJump);
}

// The picture's place in the clip's time: picture times that go back or leap forward go on
// from the last picture instead.
double PictureTrack::PictureTime(const AVFrame* f) {
  double t = PictureSeconds(f) + m_shift;
  if (m_haveTime && (t < m_lastAt - kSoundSlack || (t > m_lastAt + kMaxPictureJump && !m_skipped))) {
    const double next = m_lastAt + m_lastLength;
    m_shift += next - t;
    t = next;
  }
  m_skipped = false;
  t = Finite(std::max(t, 0.0));
  // A picture the file gives no length lasts as long as the one before it.
  const double length = PictureLength(f);
  if (length > 0) {
    m_lastLength = length;
  } else if (m_haveTime && t > m_lastAt) {
    m_lastLength = std::min(t - m_lastAt, kMaxPictureJump);
  }
  m_haveTime = true;
  m_lastAt = t;
  return t;
}

bool PictureTrack::PutVideo(const AVFrame* f) {
  if (!PictureSizeAllowed(f->width, f->height)) return false;
  Shared& s = *m_shared;
  // Tests: the picture has cost its share of a period on the test's clock.
  if (m_cost > 0) s.HoldFirst(m_cost * Period(), m_pass, s.pictureWaiting, s.pictureSeenGen, s.pictureWake);
  const double at = PictureTime(f);
  int w = 0, h = 0;
  bool late = false;
  std::vector<uint32_t> argb;
  {
    std::lock_guard<std::mutex> g(s.lock);
    w = m_width;
    h = m_height;
    if (s.paced) {
      m_picturesEnd = std::max(m_picturesEnd, at + m_lastLength);
      // A picture that has ended while a later one waits is late: the decoder leaves out the
      // pictures no other refers to until it is on time again. A late picture is not scaled
      // nor shown while one was shown within a period; else it is shown at once, so that a
      // decoder slower than the pictures come still shows the newest it has at least every
      // period or two.
      const double now = double(s.clock.Heard()) / kAudioRate;
      const bool behind = s.clock.Started() && at + m_lastLength <= now && !s.picturePackets.items.empty();
      if (s.paced) m_ctx->skip_frame = behind ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
      late = behind && now - m_shownAt < Period() - 1e-3;
      if (!late) m_shownAt = std::max(m_shownAt, behind ? now : at);
      if (!late && !m_pool.empty()) {
        argb = std::move(m_pool.back());
        m_pool.pop_back();
      }
    }
  }
  if (late) {
    std::lock_guard<std::mutex> g(s.lock);
    ++m_passedOver;
    return true;
  }
  m_sws = sws_getCachedContext(m_sws, f->width, f->height, (AVPixelFormat)f->format, w, h, AV_PIX_FMT_BGRA,
                               SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!m_sws) return false;
  std::vector<uint32_t>& out = s.paced ? argb : m_scratch;
  out.resize(size_t(w) * h);
  uint8_t* dst[4] = {reinterpret_cast<uint8_t*>(out.data()), nullptr, nullptr, nullptr};
  int dstStride[4] = {w * 4, 0, 0, 0};
  sws_scale(m_sws, f->data, f->linesize, 0, f->height, dst, dstStride);
  std::unique_lock<std::mutex> lk(s.lock);
  if (!s.paced) {
    if (s.quit || s.pass != m_pass || out.size() != size_t(m_width) * m_height) return true;
    m_picture.swap(m_scratch);
    m_pictureNew = m_havePicture = true;
    s.Notify(lk);
    return true;
  }
  // A rewind, or a change of size, came while it was scaled.
  if (s.quit || s.pass != m_pass || out.size() != size_t(m_width) * m_height) {
    Recycle(std::move(argb));
    return true;
  }
  m_pictureBytes += argb.size() * 4;
  m_pictures.push_back({at, std::move(argb)});
  s.Decoded();
  return true;
}

bool PictureTrack::Cut() {
  std::lock_guard<std::mutex> g(m_shared->lock);
  return m_shared->quit || m_shared->pass != m_pass;
}

// Takes every frame the decoder has ready; false when the decoder reports damage or a frame
// cannot be shown.
bool PictureTrack::Drain() {
  bool ok = true;
  for (int errors = 0;;) {
    const int r = avcodec_receive_frame(m_ctx, m_frame);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return ok;
    // Decoding on several threads, a damaged picture's error comes out in its place among
    // the pictures decoded after it, which are still taken.
    if (r < 0) {
      ok = false;
      if (++errors > kMostErrorsInARow) return false;
      continue;
    }
    errors = 0;
    if (!PutVideo(m_frame)) ok = false;
    av_frame_unref(m_frame);
    if (Cut()) return ok;
  }
}

bool PictureTrack::Decode(const AVPacket* p) {
  return SendAndDrain(m_ctx, p, [this] { return Drain(); });
}

double PictureTrack::Period() const {
  if (m_lastLength > 0) return std::min(m_lastLength, kMaxPictureJump);
  return m_rate.num > 0 && m_rate.den > 0 ? av_q2d(av_inv_q(m_rate)) : kUsualPeriod;
}

// Far behind (with the lock held): a key picture whose time has come is queued after `q`,
// which ended more than a period ago; or the file's last picture has had its time. The
// packets before that key picture (or the end) are never decoded: *q becomes it. The sound
// and the clock do not wait for them.
bool PictureTrack::SkipToKey(Queued* q) {
  Shared& s = *m_shared;
  if (!s.paced || !s.clock.Started() || !q->p) return false;
  const double now = double(s.clock.Heard()) / kAudioRate;
  if (q->end > now - Period()) return false;
  std::deque<Queued>& items = s.picturePackets.items;
  size_t to = items.size();
  for (size_t i = 0; i < items.size(); ++i) {
    const Queued& k = items[i];
    const bool end = !k.p && now >= s.picturePackets.readTo;
    if (end || (k.p && (k.p->flags & AV_PKT_FLAG_KEY) && k.at <= now)) to = i;
  }
  if (to == items.size()) return false;
  av_packet_free(&q->p);
  ++m_passedOver;
  for (size_t i = 0; i < to; ++i) {
    Queued d;
    s.picturePackets.Pop(&d);
    av_packet_free(&d.p);
    ++m_passedOver;
  }
  s.picturePackets.Pop(q);
  return true;
}

// A new pass: nothing of the last one is decoded any more.
void PictureTrack::NewPass(uint64_t pass) {
  avcodec_flush_buffers(m_ctx);
  m_ctx->skip_frame = AVDISCARD_DEFAULT;
  m_haveTime = false;
  m_shift = m_lastAt = m_lastLength = 0;
  m_pass = pass;
  m_first = true;
  m_skipped = false;
}

void PictureTrack::Run() {
  Shared& s = *m_shared;
  for (;;) {
    Queued q;
    bool skipped = false;
    {
      std::unique_lock<std::mutex> lk(s.lock);
      for (;;) {
        if (s.quit) return;
        // Unpaced, each picture is taken as it comes.
        const bool room = !s.paced || (m_pictures.size() < kPicturesAhead &&
                                       (m_pictures.empty() || m_pictureBytes < kMostPictureBytes));
        const bool end = !s.picturePackets.items.empty() && !s.picturePackets.items.front().p;
        if ((room || end) && !s.Failed() && s.picturePackets.Pop(&q)) break;
        s.pictureWaiting = true;
        s.pictureSeenGen = s.Generation();
        s.Wait(s.pictureWake, lk);
      }
      s.pictureWaiting = false;
      if (q.pass == m_pass) skipped = SkipToKey(&q);
      s.WakeDemux();
    }
    if (q.pass != m_pass) NewPass(q.pass);
    if (skipped) {
      // Decoded from the key picture on, without what came before it.
      avcodec_flush_buffers(m_ctx);
      m_ctx->skip_frame = AVDISCARD_DEFAULT;
      m_skipped = true;
    }
    if (!q.p) {
      s.Judge(Shared::kPictures, Decode(nullptr), s.GoodAt(), s.GoodAt());
      s.TrackEnded(q.pass, s.picturesEnded);
      continue;
    }
    // Tests: the first picture takes its time on the test's clock.
    if (m_first && m_firstDelay > 0)
      s.HoldFirst(m_firstDelay, m_pass, s.pictureWaiting, s.pictureSeenGen, s.pictureWake);
    m_first = false;
    if (m_beforeDecode) m_beforeDecode(true);
    const bool go = s.Judge(Shared::kPictures, Decode(q.p), q.at, q.end);
    av_packet_free(&q.p);
    if (!go) s.Fail(q.pass);
  }
}

}  // namespace movie::detail
