#include "platform/movie/MovieClip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "platform/audio/DSound.h"
#include "platform/sys/SysPaths.h"

namespace movie {

namespace test {
Controls& GetControls() {
  static Controls c;
  return c;
}
void ResetControls() { GetControls() = Controls{}; }
}  // namespace test

namespace {
using Clock = std::chrono::steady_clock;

// No real movie has sound outside these rates or pictures beyond these sizes; past them one
// frame costs minutes of resampling or gigabytes of scaling.
constexpr int kMinSoundRate = 1000, kMaxSoundRate = 384000;
constexpr int kMaxPictureSide = 8192;
constexpr int64_t kMaxPicturePixels = 32 << 20;
// A damaged packet is skipped; the clip gives up only when nothing has decoded for this much
// of its time, or for this many packets in a row that carry no time.
constexpr double kDamagedSeconds = 1.0;
constexpr int kDamagedPackets = 100;
// Input samples resampled in one go: at most a tenth of a second of sound (or 4096 samples),
// so that what is held ahead stays within its bound, and a stop or rewind is seen between two
// such pieces.
constexpr int kResampleChunk = 4096;
int ResampleChunk(int rate) { return std::clamp(rate / 10, 64, kResampleChunk); }
// Where sound is placed by its timestamp (where it begins and after a packet skipped), a gap
// longer than this (more than the millisecond containers round their times to, less than any
// sound packet) is filled with silence. A jump beyond kMaxSoundGap is a broken timestamp, not
// a gap: the sound goes on end to end.
constexpr double kSoundSlack = 0.005;
constexpr double kMaxSoundGap = 30.0;
// Where the sound begins, a gap up to this long (within the file's own time) is its place.
constexpr double kMostFirstGap = 600.0;
// Played at its pace, the clip decodes ahead of its clock at most this much sound (frames of
// the output rate). The pictures' packets are read ahead as they come in the file, a few
// seconds of them (bounded in bytes too), so that sound stored behind its pictures is reached
// in time; pictures are decoded just before their time, a few at most.
constexpr int64_t kSoundAhead = int64_t(kAudioRate) * 3 / 2;
constexpr double kPacketSeconds = 4.0;
constexpr size_t kMostPacketBytes = size_t(64) << 20, kMostPackets = 4096;
constexpr double kUnknownPacketLength = 0.04;
constexpr size_t kPicturesAhead = 3;
constexpr size_t kMostPictureBytes = size_t(96) << 20;
// Picture buffers kept for reuse.
constexpr size_t kPoolSize = 4;
// A pass's clock starts once its first picture and this much sound are decoded (or the file
// holds no more, or the reading ahead is full): the first block mixed already holds sound.
constexpr int64_t kPreRollSound = kAudioRate / 2;
// Where a pass begins in the card, after its cursor when the mixer's block is not yet known.
constexpr int64_t kStartLead = 1024;
// The sound written into the card ahead of what it plays: the rest of its ring is silence.
constexpr int64_t kCardLead = kAudioRate / 2;
// Picture times that go back, or forward by more than this, are a broken timestamp or two
// files joined end to end: the pictures go on from the last one instead.
constexpr double kMaxPictureJump = 10.0;
// No time in a file is taken past this (about 115 days): a crafted one cannot overflow a clock.
constexpr double kMostSeconds = 1e7;
// How often the clock thread looks at a playing card; with a test's clock every thread looks
// again as soon as it can, as the test moves the time by hand.
constexpr auto kCardTick = std::chrono::milliseconds(5);
constexpr auto kTestTick = std::chrono::microseconds(500);
// Without a card, the clock thread wakes at least this often while running.
constexpr double kLongestNap = 0.05;
constexpr int kIoBuffer = 64 << 10;

double Finite(double seconds) {
  return std::isfinite(seconds) ? std::clamp(seconds, -kMostSeconds, kMostSeconds) : 0;
}

bool SoundRateAllowed(int rate) { return rate >= kMinSoundRate && rate <= kMaxSoundRate; }
std::string SoundRateRefused(int rate) {
  return "sound of " + std::to_string(rate) + " Hz refused (" + std::to_string(kMinSoundRate) + " to " +
         std::to_string(kMaxSoundRate) + " Hz are played)";
}
bool PictureSizeAllowed(int w, int h) {
  return w > 0 && h > 0 && w <= kMaxPictureSide && h <= kMaxPictureSide &&
         int64_t(w) * h <= kMaxPicturePixels;
}

std::string AvError(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buf, sizeof buf);
  return buf;
}

// A time base without a zero denominator.
double Q(AVRational r) { return r.num && r.den ? av_q2d(r) : 0; }

AVCodecContext* OpenDecoder(AVFormatContext* fmt, int index) {
  const AVCodecParameters* par = fmt->streams[index]->codecpar;
  const AVCodec* codec = avcodec_find_decoder(par->codec_id);
  if (!codec) return nullptr;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  if (!ctx) return nullptr;
  // The decoder refuses a larger picture part way through before allocating it.
  ctx->max_pixels = kMaxPicturePixels;
  if (avcodec_parameters_to_context(ctx, par) < 0 || avcodec_open2(ctx, codec, nullptr) < 0) {
    avcodec_free_context(&ctx);
    return nullptr;
  }
  return ctx;
}
// The containers a game ships its movies and sounds in; playlists and the like are not.
constexpr const char* kFormats =
    "avi,matroska,mov,mpeg,mpegts,mpegvideo,ogg,flac,mp3,wav,asf,flv,aac,m4v,h264";
}  // namespace

struct Clip::Impl {
  std::string path;
  AVFormatContext* fmt = nullptr;
  AVIOContext* io = nullptr;
  int fd = -1;
  AVCodecContext* video = nullptr;
  AVCodecContext* audio = nullptr;
  int videoIndex = -1, audioIndex = -1;
  // The streams' time bases and picture rate, kept apart from the container, which a rewind
  // may open again while the picture thread works.
  AVRational videoTb{0, 1}, audioTb{0, 1}, videoRate{0, 1};
  double origin = 0;  // media seconds of the file where the clip's time begins
  std::vector<std::pair<int, int>> declared;  // the picture sizes the container gives
  SwsContext* sws = nullptr;
  SwrContext* swr = nullptr;
  // The input the resampler was made for: a stream may change its channel layout, sample
  // format or rate part way (an MP3 track switching between mono and stereo), and the
  // resampler reads the planes of a frame by the format it was made for.
  AVChannelLayout swrLayout{};
  int swrFormat = -1, swrRate = 0;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  AVFrame* videoFrame = nullptr;  // the picture thread's
  int width = 0, height = 0;  // the size pictures come out at
  std::function<void()> notify;
  std::thread thread, videoThread, clockThread;
  const test::ManualClock* testClock = nullptr;
  bool paced = true;
  // Played at its pace with pictures, the pictures are decoded on a thread of their own.
  bool threaded = false;
  double decodeDelay = 0;
  bool failSeek = false;
  std::function<void()> beforeRead;
  // Read without the lock by the file's reads, which give up once the clip goes.
  std::atomic<bool> quitFlag{false};

  // Shared with the clip's threads, under `lock`.
  mutable std::mutex lock;
  std::condition_variable demuxWake, videoWake, clockWake;
  bool quit = false, running = false, rewind = false, ended = false;
  bool notified = false;
  std::deque<long> events;
  int fitWidth = 0, fitHeight = 0;  // FitPictures; 0: the picture's own size
  uint64_t pass = 0;                // counts the rewinds
  bool started = false;             // this pass's clock runs
  bool everRun = false;
  double delayUntil = 0;  // tests: the decoding of this pass waits until then
  // The pictures' packets read ahead, in file order; a null packet ends the pass's pictures.
  struct Queued {
    AVPacket* p;
    uint64_t pass;
    double length;   // seconds, for the bound
    double at, end;  // media seconds, for judging damage
  };
  std::deque<Queued> packets;
  size_t packetBytes = 0;
  double packetSeconds = 0;
  // Pictures decoded ahead, in time order, and the current one.
  struct Picture {
    double at;
    std::vector<uint32_t> argb;
  };
  std::deque<Picture> pictures;
  size_t pictureBytes = 0;
  std::vector<std::vector<uint32_t>> pool;  // buffers of pictures shown, for the next ones
  std::vector<uint32_t> picture;  // current
  bool pictureNew = false, havePicture = false;
  double picturesEnd = 0;  // media seconds of the end of the last picture decoded
  // Sound decoded ahead, in output frames: ring holds frames ringFrom .. ringEnd of the clip's
  // time (interleaved stereo). Unpaced, the sound goes to `sound` for TakeAudio.
  std::deque<int16_t> ring;
  int64_t ringFrom = 0;
  int64_t mostHeld = 0;
  std::vector<int16_t> sound;
  // The reading of this pass has reached the end of the file, its pictures are all decoded,
  // and both together: the end of this pass's decoding, and the event it ends with.
  bool demuxEnded = false, videoEnded = false;
  bool decodeDone = false;
  long endCode = EC_COMPLETE;
  // The wall clock: media seconds at wallStart, counting while running.
  double wallBase = 0, wallStart = 0;
  // The card: frames it has played since attached (counted from its play cursor), the card
  // frame where this pass's time 0 is, how far (in this pass's frames) its ring holds this
  // pass's sound for good, and (in card frames) how far it has been written at all.
  audio::SoundBuffer* card = nullptr;
  int64_t cardPlayed = 0, passStart = 0, dataTo = 0, writtenTo = 0;
  int64_t cardOrigin = 0;  // the card frame its cursor stood at when attached
  DWORD lastCursor = 0;
  // What is heard: the frames played up to the last move of the cursor, less the block that
  // move mixed, plus the time since (at most that block), less the output's latency.
  int64_t lastStep = 0, latency = 0, heard = 0;
  double stampAt = 0;
  // Settled: what the threads have seen.
  bool demuxWaiting = false, videoWaiting = false, demuxBlocked = false;
  uint64_t demuxSeenGen = 0, videoSeenGen = 0, clockSeenGen = 0, decodeSeq = 0, clockSeenSeq = 0;
  DWORD clockSeenCursor = 0;
  int64_t wokeAt = -1;  // the clock when the reading thread was last told it moved

  int damaged = 0;  // packets skipped as damaged
  int passedOver = 0;  // pictures decoded too late to be shown, not scaled
  std::string leftOut;   // what was left out while playing, until taken
  double goodAt = 0;     // media seconds of the end of the last packet that decoded
  bool anyGood = false;  // some packet decoded since the start
  int badRun = 0;        // damaged packets since the last good one

  // Reading thread only.
  double soundEnd = 0;   // media seconds of the end of the sound given to the resampler
  bool soundResync = true;  // the next timed sound frame is placed by its timestamp
  double soundPacketEnd = -1;  // media seconds of the end of the last sound packet; < 0: unknown
  double soundShift = 0;       // added to sound timestamps since one jumped past a gap worth filling
  bool soundOff = false;    // the sound turned to a rate no real file has: left out from there
  // A sound frame whose timestamp leaves a gap, held back until what follows says whether the
  // sound goes on from there (a gap to fill) or from where it was (one stray timestamp).
  AVFrame* held = nullptr;
  double heldAt = 0;

  // Picture decoding only (the picture thread, or the reading thread unpaced).
  std::vector<uint32_t> scratch;
  uint64_t videoPass = 0;
  bool havePictureTime = false;
  double pictureShift = 0, lastPictureAt = 0, lastPictureLength = 0;

  ~Impl() {
    for (Queued& q : packets) av_packet_free(&q.p);
    av_frame_free(&held);
    av_frame_free(&frame);
    av_frame_free(&videoFrame);
    av_packet_free(&packet);
    swr_free(&swr);
    av_channel_layout_uninit(&swrLayout);
    sws_freeContext(sws);
    avcodec_free_context(&video);
    avcodec_free_context(&audio);
    CloseContainer();
    if (fd >= 0) close(fd);
  }

  // The movie file read through the descriptor that was checked to be a regular file. Once
  // the clip goes, reads fail at once, so that a demuxer scanning a damaged file gives up.
  static int ReadFd(void* opaque, uint8_t* buf, int size) {
    auto* self = static_cast<Impl*>(opaque);
    if (self->quitFlag.load()) return AVERROR_EXIT;
    if (self->beforeRead) self->beforeRead();
    if (self->quitFlag.load()) return AVERROR_EXIT;
    for (;;) {
      const ssize_t n = read(self->fd, buf, size_t(size));
      if (n > 0) return int(n);
      if (n == 0) return AVERROR_EOF;
      if (errno != EINTR) return AVERROR(errno);
    }
  }
  static int64_t SeekFd(void* opaque, int64_t offset, int whence) {
    const int fd = static_cast<Impl*>(opaque)->fd;
    if (whence & AVSEEK_SIZE) {
      struct stat st {};
      return fstat(fd, &st) == 0 ? int64_t(st.st_size) : AVERROR(errno);
    }
    const off_t at = lseek(fd, off_t(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : int64_t(at);
  }
  static int Interrupted(void* opaque) { return static_cast<Impl*>(opaque)->quitFlag.load() ? 1 : 0; }
  // The demuxer opens no file beside the movie (a playlist, a reference to another file).
  static int RefuseOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
    return AVERROR(EPERM);
  }

  void CloseContainer() {
    avformat_close_input(&fmt);
    if (io) av_freep(&io->buffer);
    avio_context_free(&io);
  }

  // Opens the container from the start of the file and reads its streams' parameters; the
  // failure and its reason otherwise.
  HRESULT OpenContainer(std::string* why) {
    CloseContainer();
    if (lseek(fd, 0, SEEK_SET) < 0) {
      *why = std::strerror(errno);
      return VFW_E_NOT_FOUND;
    }
    auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBuffer));
    if (buffer) io = avio_alloc_context(buffer, kIoBuffer, 0, this, &ReadFd, nullptr, &SeekFd);
    if (!io) {
      av_free(buffer);
      *why = "out of memory";
      return E_OUTOFMEMORY;
    }
    fmt = avformat_alloc_context();
    if (!fmt) {
      *why = "out of memory";
      return E_OUTOFMEMORY;
    }
    fmt->pb = io;
    fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
    fmt->io_open = &RefuseOpen;
    fmt->interrupt_callback.callback = &Interrupted;
    fmt->interrupt_callback.opaque = this;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "format_whitelist", kFormats, 0);
    av_dict_set(&options, "protocol_whitelist", "", 0);
    int r = avformat_open_input(&fmt, path.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (r < 0) {
      *why = AvError(r);
      return VFW_E_NOT_FOUND;
    }
    // The probe decodes a picture too: it refuses a huge one as the player's decoder does,
    // and then knows no size; the container's own says what was refused.
    declared.clear();
    for (unsigned i = 0; i < fmt->nb_streams; ++i)
      declared.emplace_back(fmt->streams[i]->codecpar->width, fmt->streams[i]->codecpar->height);
    std::vector<AVDictionary*> probe(fmt->nb_streams, nullptr);
    for (AVDictionary*& d : probe) av_dict_set_int(&d, "max_pixels", kMaxPicturePixels, 0);
    r = avformat_find_stream_info(fmt, probe.data());
    for (AVDictionary*& d : probe) av_dict_free(&d);
    if (r < 0) {
      *why = AvError(r);
      return VFW_E_UNSUPPORTED_STREAM;
    }
    return S_OK;
  }

  double WallNow() const {
    if (testClock) return testClock->Now();
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
  }
  uint64_t Generation() const { return testClock ? testClock->Generation() : 0; }
  // Waits for news on `cv` (with `lock` held through `lk`); with a test's clock, for a moment.
  void Wait(std::condition_variable& cv, std::unique_lock<std::mutex>& lk) {
    if (testClock) {
      cv.wait_for(lk, kTestTick);
    } else {
      cv.wait(lk);
    }
  }
  // A thread is given news that may let it go on: until it has looked, it is not settled
  // (with `lock` held).
  void WakeDemux() {
    demuxWaiting = false;
    demuxWake.notify_all();
  }
  void WakeVideo() {
    videoWaiting = false;
    videoWake.notify_all();
  }
  void WakeAll() {
    demuxWake.notify_all();
    videoWake.notify_all();
    clockWake.notify_all();
  }

  // Call with `lock` held.
  void Notify(std::unique_lock<std::mutex>& lk) {
    if (notified || !notify) return;
    notified = true;
    lk.unlock();
    notify();
    lk.lock();
  }

  // The frames of this pass the card has mixed, or the wall clock while running (with `lock`
  // held); 0 before the pass's clock starts.
  int64_t ClockFrames() const {
    if (!started) return 0;
    if (card) return std::max<int64_t>(0, cardPlayed - passStart);
    double t = wallBase;
    if (running) t += WallNow() - wallStart;
    return int64_t(std::llround(Finite(t) * kAudioRate));
  }
  int64_t RingEnd() const { return ringFrom + int64_t(ring.size() / kAudioChannels); }

  // The frames of this pass heard now (with `lock` held): with a card, the position its
  // cursor last moved to, less the block that move mixed and the output's latency, plus the
  // time since (at most that block); never back.
  int64_t HeardFrames() {
    if (!started) return 0;
    if (!card) return ClockFrames();
    // Negative until the card has reached the pass's first frame.
    const int64_t mixed = cardPlayed - passStart;
    int64_t now = mixed;
    if (lastStep > 0) {
      const double since =
          running ? std::clamp(WallNow() - stampAt, 0.0, double(lastStep) / kAudioRate) : 0.0;
      now = mixed - lastStep + int64_t(std::llround(since * kAudioRate));
    }
    // Before the card has played the pass's first frame, its time is still to come.
    now -= latency;
    heard = std::max(heard, std::min(now, mixed));
    return heard;
  }

  // The media time playing now: sound handed out for a time that has passed is heard at once.
  // Decoding unpaced, everything handed out is taken in order and no time passes.
  double PlayingNow() {
    if (!paced) return 0;
    std::lock_guard<std::mutex> g(lock);
    return double(ClockFrames()) / kAudioRate;
  }

  // The reading thread waits while `full` holds; false when a rewind or quit came first. The
  // wait counts for Settled, and tells the clock that the reading ahead is full.
  template <class Full>
  bool WaitForRoom(std::unique_lock<std::mutex>& lk, Full full) {
    bool ok = true;
    for (;;) {
      if (quit || rewind) {
        ok = false;
        break;
      }
      if (!full()) break;
      if (!demuxBlocked) {
        demuxBlocked = true;
        clockWake.notify_all();
      }
      demuxWaiting = true;
      demuxSeenGen = Generation();
      Wait(demuxWake, lk);
    }
    demuxWaiting = demuxBlocked = false;
    return ok;
  }

  // The media seconds of a decoded picture by its timestamp, from the clip's origin.
  double PictureSeconds(const AVFrame* f) const {
    const int64_t pts = f->best_effort_timestamp;
    if (pts == AV_NOPTS_VALUE) return lastPictureAt + lastPictureLength;
    return Finite(double(pts) * Q(videoTb) - origin);
  }

  // How long a picture lasts: its packet's length, else one frame at the stream's rate.
  double PictureLength(const AVFrame* f) const {
    double length = f->pkt_duration > 0 ? Finite(double(f->pkt_duration) * Q(videoTb)) : 0;
    if (length <= 0 && videoRate.num > 0 && videoRate.den > 0) length = av_q2d(av_inv_q(videoRate));
    return std::clamp(length, 0.0, kMaxPictureJump);
  }

  // The picture's place in the clip's time: picture times that go back or leap forward go on
  // from the last picture instead.
  double PictureTime(const AVFrame* f) {
    double t = PictureSeconds(f) + pictureShift;
    if (havePictureTime && (t < lastPictureAt - kSoundSlack || t > lastPictureAt + kMaxPictureJump)) {
      const double next = lastPictureAt + lastPictureLength;
      pictureShift += next - t;
      t = next;
    }
    t = Finite(std::max(t, 0.0));
    // A picture the file gives no length lasts as long as the one before it.
    const double length = PictureLength(f);
    if (length > 0) {
      lastPictureLength = length;
    } else if (havePictureTime && t > lastPictureAt) {
      lastPictureLength = std::min(t - lastPictureAt, kMaxPictureJump);
    }
    havePictureTime = true;
    lastPictureAt = t;
    return t;
  }
  void ResetPictureTime() {
    havePictureTime = false;
    pictureShift = lastPictureAt = lastPictureLength = 0;
  }

  // A buffer a shown picture left (with `lock` held).
  void Recycle(std::vector<uint32_t>&& argb) {
    if (pool.size() < kPoolSize && argb.size() == size_t(width) * height) pool.push_back(std::move(argb));
  }

  bool PutVideo(const AVFrame* f) {
    if (!PictureSizeAllowed(f->width, f->height)) return false;
    const double at = PictureTime(f);
    int w = 0, h = 0;
    bool late = false;
    std::vector<uint32_t> argb;
    {
      std::lock_guard<std::mutex> g(lock);
      w = width;
      h = height;
      if (paced) {
        picturesEnd = std::max(picturesEnd, at + lastPictureLength);
        // A picture whose time has passed while a later one waits is never shown: it is not
        // scaled, and the decoder leaves out the pictures no other refers to until it is on
        // time again.
        late = started && at + lastPictureLength <= double(HeardFrames()) / kAudioRate && !packets.empty();
        if (!late && !pool.empty()) {
          argb = std::move(pool.back());
          pool.pop_back();
        }
      }
    }
    if (paced && video) video->skip_frame = late ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
    if (late) {
      std::lock_guard<std::mutex> g(lock);
      ++passedOver;
      return true;
    }
    sws = sws_getCachedContext(sws, f->width, f->height, (AVPixelFormat)f->format, w, h, AV_PIX_FMT_BGRA,
                               SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!sws) return false;
    std::vector<uint32_t>& out = paced ? argb : scratch;
    out.resize(size_t(w) * h);
    uint8_t* dst[4] = {reinterpret_cast<uint8_t*>(out.data()), nullptr, nullptr, nullptr};
    int dstStride[4] = {w * 4, 0, 0, 0};
    sws_scale(sws, f->data, f->linesize, 0, f->height, dst, dstStride);
    std::unique_lock<std::mutex> lk(lock);
    if (!paced) {
      if (quit || rewind) return true;
      picture.swap(scratch);
      pictureNew = havePicture = true;
      Notify(lk);
      return true;
    }
    // A rewind, or a change of size, came while it was scaled.
    if (quit || pass != videoPass || out.size() != size_t(width) * height) {
      Recycle(std::move(argb));
      return true;
    }
    pictureBytes += argb.size() * 4;
    pictures.push_back({at, std::move(argb)});
    ++decodeSeq;
    clockWake.notify_all();
    return true;
  }

  // Resamples `count` samples of `in` (null: what the resampler still holds) onto the end
  // of pcm.
  bool Resample(const uint8_t** in, int count, std::vector<int16_t>* pcm) {
    const int room = swr_get_out_samples(swr, count);
    if (room < 0) return false;
    const size_t at = pcm->size();
    pcm->resize(at + size_t(room) * kAudioChannels);
    uint8_t* out[1] = {reinterpret_cast<uint8_t*>(pcm->data() + at)};
    const int got = swr_convert(swr, out, room, in, count);
    if (got < 0) return false;
    pcm->resize(at + size_t(got) * kAudioChannels);
    return true;
  }

  // Hands resampled sound out, to be heard from media second `t` on where it comes after a
  // gap; false when a stop of the clip or a rewind came first. Played at its pace, the sound
  // waits for room in the ring.
  bool HandOut(std::vector<int16_t>* pcm, double t) {
    std::unique_lock<std::mutex> lk(lock);
    if (!paced) {
      sound.insert(sound.end(), pcm->begin(), pcm->end());
      pcm->clear();
      Notify(lk);
      return !quit && !rewind;
    }
    if (!WaitForRoom(lk, [&] { return RingEnd() - ClockFrames() >= kSoundAhead; })) return false;
    // Sound after a gap that has passed unheard begins where its time puts it.
    const int64_t at = int64_t(std::llround(Finite(t) * kAudioRate));
    if (ring.empty() && at > ringFrom) ringFrom = at;
    ring.insert(ring.end(), pcm->begin(), pcm->end());
    pcm->clear();
    mostHeld = std::max(mostHeld, RingEnd() - ClockFrames());
    ++decodeSeq;
    clockWake.notify_all();
    return true;
  }

  // What the resampler still holds, at the end of the stream.
  bool FlushAudio() {
    if (!swr) return true;
    std::vector<int16_t> pcm;
    if (!Resample(nullptr, 0, &pcm)) return false;
    HandOut(&pcm, soundEnd);
    return true;
  }

  // Resamples `count` samples in the format of `f` and hands them out piece by piece from
  // media second `at` on. `planes` hold the samples, or with `repeat` one piece of them that
  // stands for every piece. False when the resampler fails; *cut when a rewind or quit came
  // first.
  bool Feed(const AVFrame* f, uint8_t* const* planes, int64_t count, bool repeat, double at, bool* cut) {
    const bool planar = av_sample_fmt_is_planar((AVSampleFormat)f->format);
    const int planeCount = planar ? f->ch_layout.nb_channels : 1;
    const int step =
        av_get_bytes_per_sample((AVSampleFormat)f->format) * (planar ? 1 : f->ch_layout.nb_channels);
    std::vector<const uint8_t*> in(size_t(std::max(planeCount, 1)));
    std::vector<int16_t> pcm;
    for (int64_t done = 0; done < count;) {
      const int n = int(std::min<int64_t>(ResampleChunk(f->sample_rate), count - done));
      for (int p = 0; p < planeCount; ++p) in[size_t(p)] = planes[p] + (repeat ? 0 : size_t(done) * step);
      if (!Resample(in.data(), n, &pcm)) return false;
      if (!HandOut(&pcm, at + double(done) / f->sample_rate)) {
        *cut = true;
        return true;
      }
      done += n;
    }
    return true;
  }

  // `seconds` of silence from media second `at` on in the format of `f`, through the resampler
  // so that what it still holds comes first.
  bool FeedSilence(const AVFrame* f, double at, double seconds, bool* cut) {
    const int channels = f->ch_layout.nb_channels;
    std::vector<uint8_t*> planes(size_t(std::max(channels, 1)), nullptr);
    if (av_samples_alloc(planes.data(), nullptr, channels, kResampleChunk, (AVSampleFormat)f->format, 0) < 0)
      return false;
    av_samples_set_silence(planes.data(), 0, kResampleChunk, channels, (AVSampleFormat)f->format);
    const bool ok = Feed(f, planes.data(), std::llround(seconds * f->sample_rate), true, at, cut);
    av_freep(&planes[0]);
    return ok;
  }

  // The media seconds of a timed sound frame from the clip's origin.
  double SoundSeconds(const AVFrame* f) const {
    return Finite(double(f->best_effort_timestamp) * Q(audioTb) - origin + soundShift);
  }

  // Makes a resampler for the format of `f` when it has none or the format changed; false
  // when one cannot be made; *cut when a rewind or quit came first.
  bool Resampler(const AVFrame* f, bool* cut) {
    if (swr && (av_channel_layout_compare(&swrLayout, &f->ch_layout) != 0 || swrFormat != f->format ||
                swrRate != f->sample_rate)) {
      // A new input format: what the old resampler still holds comes first, then a new one.
      std::vector<int16_t> pcm;
      if (!Resample(nullptr, 0, &pcm)) return false;
      swr_free(&swr);
      if (!HandOut(&pcm, soundEnd)) {
        *cut = true;
        return true;
      }
    }
    if (swr) return true;
    AVChannelLayout out = AV_CHANNEL_LAYOUT_STEREO;
    if (swr_alloc_set_opts2(&swr, &out, AV_SAMPLE_FMT_S16, kAudioRate,
                            const_cast<AVChannelLayout*>(&f->ch_layout), (AVSampleFormat)f->format,
                            f->sample_rate, 0, nullptr) < 0 ||
        swr_init(swr) < 0 || av_channel_layout_copy(&swrLayout, &f->ch_layout) < 0) {
      swr_free(&swr);
      return false;
    }
    swrFormat = f->format;
    swrRate = f->sample_rate;
    return true;
  }

  // Resamples and hands out one decoded frame; `gapTo` > soundEnd: silence up to there first.
  bool PlaceSound(const AVFrame* f, double gapTo) {
    bool cut = false;
    if (!Resampler(f, &cut)) return false;
    if (cut) return true;
    if (gapTo > soundEnd) {
      // Only the part of the gap still to come is silence: the rest has passed unheard.
      const double from = std::max(soundEnd, PlayingNow());
      if (gapTo - from > kSoundSlack) {
        if (!FeedSilence(f, from, gapTo - from, &cut)) return false;
        if (cut) return true;
      }
      soundEnd = gapTo;
    }
    // A long frame is resampled and handed out piece by piece.
    const double at = soundEnd;
    soundEnd += double(f->nb_samples) / f->sample_rate;
    return Feed(f, f->extended_data, f->nb_samples, false, at, &cut);
  }

  // The frame held back after a gap goes out: at its own time when `filled`, else end to end.
  bool ReleaseHeld(bool filled) {
    if (!held) return true;
    const bool ok = PlaceSound(held, filled ? heldAt : soundEnd);
    av_frame_free(&held);
    return ok;
  }

  bool PutAudio(const AVFrame* f) {
    if (soundOff) return true;
    if (!SoundRateAllowed(f->sample_rate)) {
      // The sound turned to a rate no real file has: what came before is heard, the rest of
      // the clip plays without sound.
      if (!ReleaseHeld(false)) return false;
      std::vector<int16_t> pcm;
      if (swr && Resample(nullptr, 0, &pcm)) HandOut(&pcm, soundEnd);
      swr_free(&swr);
      soundOff = true;
      std::unique_lock<std::mutex> lk(lock);
      leftOut = SoundRateRefused(f->sample_rate);
      Notify(lk);
      return true;
    }
    const bool timed = f->best_effort_timestamp != AV_NOPTS_VALUE;
    if (held) {
      // The frame after a gap says what the gap was: sound that goes on from the held
      // frame's end fills it; sound that goes on from before it says the held frame's
      // timestamp was stray, and it is laid end to end; sound after a gap of its own leaves
      // the held frame at its own time too (a burst of one packet, sparse sound effects),
      // and is placed like any sound after a gap.
      const double heldLength = double(held->nb_samples) / held->sample_rate;
      const double at = timed ? SoundSeconds(f) : 0;
      auto near = [&](double t) { return std::fabs(at - t) <= 0.05 + kSoundSlack; };
      const bool goesOn = timed && near(heldAt + heldLength);
      const bool stray = !goesOn && (!timed || near(soundEnd) || near(soundEnd + heldLength));
      if (!ReleaseHeld(!stray)) return false;
      if (goesOn || stray) return PlaceSound(f, soundEnd);
      soundResync = true;
    }
    // After a skipped packet, and where the sound begins, it goes where its timestamp puts it:
    // silence fills the gap, else later sound would run ahead of the pictures for the rest of
    // the clip. Elsewhere it is laid end to end: the times some demuxers count for a raw
    // stream that changes its rate part way are not those of its samples.
    if (soundResync && timed) {
      soundResync = false;
      const double start = SoundSeconds(f), gap = start - soundEnd;
      // At the start nothing comes before the gap to fall back on: it is filled at once.
      const bool first = soundEnd == 0 && !swr;
      // A late track or an edit list may begin the sound long after the pictures: where the
      // sound begins, a gap within the file's time is its place.
      const bool declared = first && gap <= std::min(kMostFirstGap, ContainerEnd() + kSoundSlack);
      if (gap > kSoundSlack && (gap <= kMaxSoundGap || declared)) {
        if (first) return PlaceSound(f, start);
        held = av_frame_clone(f);
        if (!held) return false;
        heldAt = start;
        return true;
      }
      // A jump back, or past any gap worth filling: the sound goes on where it was, and later
      // timestamps count from here.
      if (gap < -kSoundSlack || gap > kMaxSoundGap) soundShift -= gap;
    }
    return PlaceSound(f, soundEnd);
  }

  AVFrame* FrameFor(int index) { return threaded && index == videoIndex ? videoFrame : frame; }

  // The end of the file's time from the origin, as the container gives it; < 0: unknown.
  double ContainerEnd() const {
    if (fmt->duration == AV_NOPTS_VALUE || fmt->duration <= 0) return -1;
    const double start = fmt->start_time == AV_NOPTS_VALUE ? 0 : double(fmt->start_time) / AV_TIME_BASE;
    return Finite(start + double(fmt->duration) / AV_TIME_BASE - origin);
  }

  // Whether the decoding of `index` should stop where it is: the clip goes, or a rewind
  // came (for the picture thread: a pass after the one its packet belongs to).
  bool Cut(int index) {
    std::lock_guard<std::mutex> g(lock);
    return quit || (threaded && index == videoIndex ? pass != videoPass : rewind);
  }

  // Takes every frame the decoder has ready; false when the decoder reports damage or a
  // frame cannot be shown or heard.
  bool Drain(AVCodecContext* ctx, int index) {
    bool ok = true;
    for (;;) {
      int r = avcodec_receive_frame(ctx, FrameFor(index));
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return ok;
      if (r < 0) return false;
      if (!(index == videoIndex ? PutVideo(FrameFor(index)) : PutAudio(FrameFor(index)))) ok = false;
      av_frame_unref(FrameFor(index));
      if (Cut(index)) return ok;
    }
  }

  // Sends one packet (null: the end of the stream) and takes what comes out.
  bool Decode(const AVPacket* p, int index) {
    AVCodecContext* ctx = index == videoIndex ? video : audio;
    bool ok = true;
    int r = avcodec_send_packet(ctx, p);
    if (r == AVERROR(EAGAIN)) {
      // The decoder's output is full: take it, then the packet goes in.
      ok = Drain(ctx, index);
      r = avcodec_send_packet(ctx, p);
    }
    if (r < 0 && r != AVERROR(EAGAIN) && r != AVERROR_EOF) ok = false;
    return Drain(ctx, index) && ok;
  }

  // The media seconds of a packet; `goodAt` when it carries no time.
  double PacketSeconds(const AVPacket* p) const {
    const int64_t ts = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
    if (ts == AV_NOPTS_VALUE) {
      std::lock_guard<std::mutex> g(lock);
      return goodAt;
    }
    const AVStream* st = fmt->streams[p->stream_index];
    const double start = st->start_time == AV_NOPTS_VALUE ? 0 : double(st->start_time);
    return Finite((double(ts) - start) * av_q2d(st->time_base));
  }

  // A sound packet that begins after the end of the one before it follows packets the
  // demuxer dropped (an Ogg page whose checksum fails) or a gap in the sound: the sound from
  // there goes by its timestamp too, as after a packet that did not decode.
  void NoteSoundPacket(const AVPacket* p) {
    if (p->pts == AV_NOPTS_VALUE && p->dts == AV_NOPTS_VALUE) {
      soundPacketEnd = -1;
      return;
    }
    const double start = PacketSeconds(p);
    if (soundPacketEnd >= 0 && start - soundPacketEnd > kSoundSlack) soundResync = true;
    soundPacketEnd = p->duration > 0 ? PacketEnd(p) : -1;
  }

  // The length of a packet in seconds, or one picture's when the container gives none.
  double PacketLength(const AVPacket* p) const {
    const AVStream* st = fmt->streams[p->stream_index];
    double length = p->duration > 0 ? Finite(double(p->duration) * av_q2d(st->time_base)) : 0;
    if (length <= 0 && p->stream_index == videoIndex && st->avg_frame_rate.num > 0 &&
        st->avg_frame_rate.den > 0)
      length = av_q2d(av_inv_q(st->avg_frame_rate));
    return length;
  }
  double PacketEnd(const AVPacket* p) const { return Finite(PacketSeconds(p) + PacketLength(p)); }

  // Counts a packet starting at `t` and ending at `end` that did or did not decode; false
  // when the clip should give up: nothing has decoded for a second of its time since the end
  // of the last packet that did (a clip of one picture a second loses one whole second to a
  // damaged picture and plays on).
  bool Judge(bool ok, double t, double end) {
    std::lock_guard<std::mutex> g(lock);
    if (ok) {
      goodAt = std::max(goodAt, end);
      anyGood = true;
      badRun = 0;
      return true;
    }
    ++damaged;
    ++badRun;
    return t - goodAt < kDamagedSeconds && badRun < kDamagedPackets;
  }
  double GoodAt() const {
    std::lock_guard<std::mutex> g(lock);
    return goodAt;
  }

  // Pass `forPass` has failed: told at once.
  void Fail(uint64_t forPass) {
    std::unique_lock<std::mutex> lk(lock);
    if (rewind || quit || forPass != pass || decodeDone) return;
    decodeDone = true;
    endCode = EC_ERRORABORT;
    ended = true;
    ++decodeSeq;
    events.push_back(EC_ERRORABORT);
    WakeAll();
    Notify(lk);
  }

  // The pass's decoding has ended once the file has been read to its end and its pictures
  // are all decoded (with `lock` held): the end is told when the last picture's time has
  // passed and the last sound has been played (unpaced: at once); nothing decoded is a failure.
  void MaybeFinish(std::unique_lock<std::mutex>& lk) {
    if (decodeDone || !demuxEnded || (threaded && !videoEnded)) return;
    decodeDone = true;
    endCode = anyGood ? EC_COMPLETE : EC_ERRORABORT;
    ++decodeSeq;
    clockWake.notify_all();
    if (paced && endCode == EC_COMPLETE) return;
    ended = true;
    events.push_back(endCode);
    Notify(lk);
  }

  // Every state of one pass back to its start: the file's place (a file that cannot seek
  // back is opened again), the decoders', the resampler's, the sound's place and what was left
  // out. False when the file cannot be read from its start again.
  bool DoRewind() {
    bool ok = fmt && !failSeek &&
              av_seek_frame(fmt, -1, fmt->start_time == AV_NOPTS_VALUE ? 0 : fmt->start_time,
                            AVSEEK_FLAG_BACKWARD) >= 0;
    if (!ok) {
      std::string why;
      const std::vector<AVMediaType> kinds = StreamKinds();
      ok = OpenContainer(&why) == S_OK && StreamKinds() == kinds;
    }
    if (audio) avcodec_flush_buffers(audio);
    if (video && !threaded) avcodec_flush_buffers(video);
    if (!threaded) ResetPictureTime();
    // The resampler was flushed at the end: fed again it would click at each loop.
    swr_free(&swr);
    av_channel_layout_uninit(&swrLayout);
    av_frame_free(&held);
    swrFormat = -1;
    swrRate = 0;
    soundEnd = 0;
    soundResync = true;
    soundPacketEnd = -1;
    soundShift = 0;
    soundOff = false;
    std::lock_guard<std::mutex> g(lock);
    rewind = false;
    return ok;
  }
  std::vector<AVMediaType> StreamKinds() const {
    std::vector<AVMediaType> kinds;
    for (unsigned i = 0; fmt && i < fmt->nb_streams; ++i)
      kinds.push_back(fmt->streams[i]->codecpar->codec_type);
    return kinds;
  }

  // The clock's side of a rewind (with `lock` held): nothing of the last pass is shown or
  // heard any more, and the new pass's time begins once it has decoded enough.
  void RestartPass() {
    ++pass;
    ended = decodeDone = demuxEnded = videoEnded = started = false;
    endCode = EC_COMPLETE;
    for (Queued& q : packets) av_packet_free(&q.p);
    packets.clear();
    packetBytes = 0;
    packetSeconds = 0;
    for (Picture& p : pictures) Recycle(std::move(p.argb));
    pictures.clear();
    pictureBytes = 0;
    picturesEnd = 0;
    ring.clear();
    ringFrom = 0;
    sound.clear();
    wallBase = 0;
    wallStart = WallNow();
    // The card is written with silence again from where it plays: the last pass's sound
    // written ahead is not heard.
    passStart = cardPlayed;
    writtenTo = std::min(writtenTo, cardPlayed);
    dataTo = heard = 0;
    goodAt = 0;
    anyGood = false;
    badRun = 0;
    delayUntil = WallNow() + decodeDelay;
    ++decodeSeq;
  }

  // A picture packet goes to the picture thread, waiting while a few seconds of them are
  // read ahead.
  void QueueVideo(AVPacket* p) {
    Queued q{nullptr, 0, 0, 0, 0};
    if (p) {
      q.length = std::clamp(PacketLength(p), 0.0, 1.0);
      if (q.length <= 0) q.length = kUnknownPacketLength;
      q.at = PacketSeconds(p);
      q.end = q.at + PacketLength(p);
      q.p = av_packet_alloc();
      if (!q.p) return;
      av_packet_move_ref(q.p, p);
    }
    const size_t bytes = q.p ? size_t(q.p->size) : 0;
    std::unique_lock<std::mutex> lk(lock);
    // The end of the pictures is queued whatever the bound.
    if (q.p && !WaitForRoom(lk, [&] {
          return packets.size() >= kMostPackets || packetBytes >= kMostPacketBytes ||
                 packetSeconds >= kPacketSeconds;
        })) {
      av_packet_free(&q.p);
      return;
    }
    if (rewind || quit) {
      av_packet_free(&q.p);
      return;
    }
    q.pass = pass;
    packetBytes += bytes;
    packetSeconds += q.length;
    packets.push_back(q);
    WakeVideo();
  }

  // The reading thread: reads the file, decodes its sound and hands the pictures' packets on
  // (unpaced, decodes them too).
  void DemuxRun() {
    for (;;) {
      bool again = false;
      uint64_t myPass = 0;
      {
        std::unique_lock<std::mutex> lk(lock);
        for (;;) {
          if (quit) return;
          if (rewind) break;
          // Played at its pace the clip reads ahead while stopped too, so that Run starts at
          // once; unpaced it reads only while running.
          const bool go =
              paced ? !decodeDone && !demuxEnded && WallNow() >= delayUntil : running && !decodeDone;
          if (go) break;
          demuxWaiting = true;
          demuxSeenGen = Generation();
          Wait(demuxWake, lk);
        }
        demuxWaiting = false;
        again = rewind;
        myPass = pass;
      }
      if (again) {
        if (!DoRewind()) Fail(myPass);
        continue;
      }
      int r = av_read_frame(fmt, packet);
      if (r == AVERROR_EOF) {
        // The end: what the decoders and the resampler hold back comes out, then the event.
        // A damaged tail is skipped like any damaged packet.
        if (video && threaded) QueueVideo(nullptr);
        if (video && !threaded) Judge(Decode(nullptr, videoIndex), GoodAt(), GoodAt());
        if (audio && !soundOff)
          Judge(Decode(nullptr, audioIndex) && ReleaseHeld(true) && FlushAudio(), GoodAt(), GoodAt());
        std::unique_lock<std::mutex> lk(lock);
        if (rewind || quit || myPass != pass) continue;
        demuxEnded = true;
        MaybeFinish(lk);
        continue;
      }
      if (r < 0) {
        Fail(myPass);
        continue;
      }
      bool go = true;
      const int index = packet->stream_index;
      // A burst of sound held after a gap is heard at its time once the file has gone past it
      // with nothing to say it was stray.
      if (held && index != audioIndex && packet->pts != AV_NOPTS_VALUE &&
          Finite(double(packet->pts) * av_q2d(fmt->streams[index]->time_base) - origin) >= heldAt)
        go = ReleaseHeld(true);
      if (index == audioIndex && !soundOff) {
        // Sound left out is not decoded at all.
        NoteSoundPacket(packet);
        const bool ok = Decode(packet, index);
        if (!ok) soundResync = true;
        go = Judge(ok, PacketSeconds(packet), PacketEnd(packet)) && go;
      } else if (index == videoIndex && threaded) {
        QueueVideo(packet);
      } else if (index == videoIndex) {
        go = Judge(Decode(packet, index), PacketSeconds(packet), PacketEnd(packet)) && go;
      }
      av_packet_unref(packet);
      if (!go) Fail(myPass);
    }
  }

  // The picture thread: decodes the pictures' packets a few pictures ahead of their time.
  void VideoRun() {
    for (;;) {
      Queued q{};
      {
        std::unique_lock<std::mutex> lk(lock);
        for (;;) {
          if (quit) return;
          const bool room =
              pictures.size() < kPicturesAhead && (pictures.empty() || pictureBytes < kMostPictureBytes);
          if (!packets.empty() && (room || !packets.front().p)) break;
          videoWaiting = true;
          videoSeenGen = Generation();
          Wait(videoWake, lk);
        }
        videoWaiting = false;
        q = packets.front();
        packets.pop_front();
        packetBytes -= q.p ? size_t(q.p->size) : 0;
        packetSeconds = packets.empty() ? 0 : std::max(0.0, packetSeconds - q.length);
        WakeDemux();
      }
      if (q.pass != videoPass) {
        // A new pass: nothing of the last one is decoded any more.
        avcodec_flush_buffers(video);
        video->skip_frame = AVDISCARD_DEFAULT;
        ResetPictureTime();
        videoPass = q.pass;
      }
      if (!q.p) {
        Judge(Decode(nullptr, videoIndex), GoodAt(), GoodAt());
        std::unique_lock<std::mutex> lk(lock);
        if (q.pass != pass) continue;
        videoEnded = true;
        MaybeFinish(lk);
        continue;
      }
      const bool go = Judge(Decode(q.p, videoIndex), q.at, q.end);
      av_packet_free(&q.p);
      if (!go) Fail(q.pass);
    }
  }

  // Writes `frames` frames from card frame `at` on into the card: the ring's sound where it
  // holds some, silence elsewhere (with `lock` held).
  void WriteCard(int64_t at, int64_t frames) {
    if (frames <= 0) return;
    const int64_t size = int64_t(card->Size()) / 4;
    frames = std::min(frames, size);
    const DWORD offset = DWORD(((cardOrigin + at) % size) * 4);
    void *r1 = nullptr, *r2 = nullptr;
    DWORD n1 = 0, n2 = 0;
    if (card->Lock(offset, DWORD(frames * 4), &r1, &n1, &r2, &n2, 0) != DS_OK) return;
    auto fill = [&](void* region, DWORD bytes, int64_t from) {
      auto* out = static_cast<int16_t*>(region);
      const int64_t count = bytes / 4;
      for (int64_t k = 0; k < count; ++k) {
        const int64_t m = from + k - passStart;
        const bool have = started && m >= ringFrom && m < RingEnd();
        const size_t i = have ? size_t(m - ringFrom) * kAudioChannels : 0;
        out[2 * k] = have ? ring[i] : 0;
        out[2 * k + 1] = have ? ring[i + 1] : 0;
      }
    };
    fill(r1, n1, at);
    if (r2) fill(r2, n2, at + n1 / 4);
    card->Unlock(r1, n1, r2, n2);
  }

  // Counts what the card has played since the last look, and when its cursor moved.
  void ReadCard() {
    DWORD play = 0;
    if (card->GetCurrentPosition(&play, nullptr) != DS_OK) return;
    const DWORD bytes = card->Size();
    const int64_t step = ((play + bytes - lastCursor) % bytes) / 4;
    lastCursor = play;
    if (step <= 0) return;
    cardPlayed += step;
    // The mixer's block: a look that finds several blocks mixed since the last one still
    // extrapolates by one block at most.
    lastStep = std::min<int64_t>(lastStep > 0 ? std::min(lastStep, step) : step, bytes / 8);
    stampAt = WallNow();
  }

  // The clock thread's look at the card (with `lock` held): writes the sound due within the
  // lead where its time falls and silence through the rest of its ring, and lets go of the
  // sound it has been given.
  void ServeCard() {
    const int64_t size = int64_t(card->Size()) / 4;
    if (started) {
      const int64_t now = cardPlayed - passStart;
      // Sound whose time the card has already played is passed over.
      const int64_t from = std::max(dataTo, now);
      while (!ring.empty() && ringFrom < from) {
        const int64_t drop = std::min<int64_t>(from - ringFrom, int64_t(ring.size() / kAudioChannels));
        ring.erase(ring.begin(), ring.begin() + drop * kAudioChannels);
        ringFrom += drop;
      }
      const int64_t dataEnd = ring.empty() ? from : std::min(RingEnd(), now + kCardLead);
      if (dataEnd > from) {
        WriteCard(passStart + from, dataEnd - from);
        const int64_t done = std::min<int64_t>(dataEnd - ringFrom, int64_t(ring.size() / kAudioChannels));
        if (done > 0) {
          ring.erase(ring.begin(), ring.begin() + done * kAudioChannels);
          ringFrom += done;
        }
        dataTo = dataEnd;
      }
    }
    // Silence after the sound, up to the play cursor round the ring, so that a card the clip
    // cannot keep up with never plays old sound again.
    const int64_t silentFrom = std::max({started ? passStart + dataTo : 0, writtenTo, cardPlayed});
    const int64_t silentTo = cardPlayed + size - 1;
    WriteCard(silentFrom, silentTo - silentFrom);
    writtenTo = std::max(writtenTo, silentTo);
  }

  // The pass may start: its first picture and half a second of sound are decoded, or the
  // file holds no more of them, or the reading ahead is full (with `lock` held).
  bool PreRolled() const {
    if (decodeDone || demuxBlocked) return true;
    const bool pictureReady = !threaded || !pictures.empty() || videoEnded;
    const bool soundReady = !audio || RingEnd() - ringFrom >= kPreRollSound || demuxEnded;
    return pictureReady && soundReady;
  }

  // The clock thread: starts the pass once it has decoded enough, serves the card, makes the
  // picture whose time has come current, and tells the end once everything has been shown
  // and played.
  void Tick(std::unique_lock<std::mutex>& lk) {
    const uint64_t gen = Generation();
    if (card && running) ReadCard();
    if (!started && running && PreRolled()) {
      started = true;
      // The pass begins a block after the cursor: the mixer may take the block at the
      // cursor while the first sound is written.
      passStart = card ? cardPlayed + (lastStep > 0 ? lastStep : kStartLead) : cardPlayed;
      if (card) WriteCard(cardPlayed, passStart - cardPlayed);
      dataTo = 0;
      heard = -int64_t(kAudioRate);
      wallBase = 0;
      wallStart = WallNow();
    }
    if (card && running) ServeCard();
    const int64_t now = ClockFrames();
    if (!card && started) {
      // Without a card the sound is heard as its time passes.
      const int64_t drop = std::min<int64_t>(std::max<int64_t>(0, now - ringFrom), int64_t(ring.size() / 2));
      ring.erase(ring.begin(), ring.begin() + drop * kAudioChannels);
      ringFrom += drop;
    }
    const double seconds = double(HeardFrames()) / kAudioRate;
    bool news = false, shown = false;
    while (started && !pictures.empty() && pictures.front().at <= seconds) {
      Recycle(std::move(picture));
      picture = std::move(pictures.front().argb);
      pictureBytes -= picture.size() * 4;
      pictures.pop_front();
      pictureNew = havePicture = news = shown = true;
    }
    if (shown) WakeVideo();
    if (started && !ended && decodeDone && endCode == EC_COMPLETE && pictures.empty() &&
        seconds >= picturesEnd && ring.empty() && now >= std::max(ringFrom, card ? dataTo : 0)) {
      ended = true;
      events.push_back(EC_COMPLETE);
      news = true;
    }
    clockSeenGen = gen;
    clockSeenSeq = decodeSeq;
    clockSeenCursor = lastCursor;
    // Room for sound may have come with the time.
    if (demuxWaiting && now != wokeAt) {
      wokeAt = now;
      WakeDemux();
    }
    if (news) Notify(lk);
  }

  void ClockRun() {
    std::unique_lock<std::mutex> lk(lock);
    for (;;) {
      if (quit) return;
      Tick(lk);
      if (quit) return;
      if (testClock) {
        clockWake.wait_for(lk, kTestTick);
      } else if (running && card && (!ended || writtenTo < passStart + dataTo + int64_t(card->Size()) / 4)) {
        // A playing card is followed closely, until it holds nothing but silence.
        clockWake.wait_for(lk, kCardTick);
      } else if (running && started && !ended) {
        // Without a card: until the next picture's time, or a while to let the sound pass.
        double next = kLongestNap;
        if (!pictures.empty())
          next = std::min(next, pictures.front().at - double(ClockFrames()) / kAudioRate);
        clockWake.wait_for(lk, std::chrono::duration<double>(std::max(next, 0.001)));
      } else {
        // Stopped, ended, or waiting to start: only news wakes it.
        clockWake.wait(lk);
      }
    }
  }
};

Clip::Clip(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

Clip::~Clip() {
  {
    std::lock_guard<std::mutex> g(m_impl->lock);
    m_impl->quit = true;
    m_impl->quitFlag = true;
  }
  m_impl->WakeAll();
  if (m_impl->thread.joinable()) m_impl->thread.join();
  if (m_impl->videoThread.joinable()) m_impl->videoThread.join();
  if (m_impl->clockThread.joinable()) m_impl->clockThread.join();
}

std::unique_ptr<Clip> Clip::Open(const std::string& path, std::function<void()> notify, HRESULT* result,
                                 std::string* error) {
  auto fail = [&](HRESULT hr, std::string why) -> std::unique_ptr<Clip> {
    if (result) *result = hr;
    if (error) *error = std::move(why);
    return nullptr;
  };
  // Failures are reported through *error and the caller's log, not FFmpeg's own lines.
  av_log_set_level(AV_LOG_FATAL);
  auto impl = std::make_unique<Impl>();
  impl->path = path;
  impl->beforeRead = test::GetControls().beforeRead;
  // FFmpeg would wait in open() for a writer of a named pipe standing at the path: it reads
  // the descriptor checked to be a regular file instead, and opens nothing else.
  bool notRegular = false;
  impl->fd = sys::OpenRegularFile(path, O_RDONLY, 0, &notRegular);
  if (impl->fd < 0) return fail(VFW_E_NOT_FOUND, notRegular ? "not a regular file" : std::strerror(errno));
  std::string why;
  const HRESULT opened = impl->OpenContainer(&why);
  if (opened != S_OK) return fail(opened, why);
  impl->videoIndex = av_find_best_stream(impl->fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  impl->audioIndex = av_find_best_stream(impl->fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  // The best stream is chosen among those whose rate and channels the probe learned; sound
  // that begins after what the probe read still plays, taking them from its decoded frames.
  for (unsigned i = 0; impl->audioIndex < 0 && i < impl->fmt->nb_streams; ++i)
    if (impl->fmt->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO &&
        avcodec_find_decoder(impl->fmt->streams[i]->codecpar->codec_id))
      impl->audioIndex = int(i);
  if (impl->videoIndex >= 0 && !(impl->video = OpenDecoder(impl->fmt, impl->videoIndex)))
    impl->videoIndex = -1;
  if (impl->audioIndex >= 0 && !(impl->audio = OpenDecoder(impl->fmt, impl->audioIndex)))
    impl->audioIndex = -1;
  // A sound stream whose decoder does not open gives way to another that does.
  for (unsigned i = 0; impl->audioIndex < 0 && i < impl->fmt->nb_streams; ++i)
    if (impl->fmt->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO &&
        (impl->audio = OpenDecoder(impl->fmt, int(i))))
      impl->audioIndex = int(i);
  std::string leftOut;
  // A rate the probe did not learn (the sound begins after what it read) comes with the
  // decoded frames, which are checked one by one.
  if (impl->audio && impl->audio->sample_rate != 0 && !SoundRateAllowed(impl->audio->sample_rate)) {
    leftOut = SoundRateRefused(impl->audio->sample_rate);
    avcodec_free_context(&impl->audio);
    impl->audioIndex = -1;
  }
  // The clip's time begins where its pictures begin, or where its sound begins when that
  // comes first (by more than the few samples an encoder's delay makes): that sound is heard
  // before the pictures.
  auto startOf = [&](int index, double* start) {
    if (index < 0 || impl->fmt->streams[index]->start_time == AV_NOPTS_VALUE) return false;
    const AVStream* st = impl->fmt->streams[index];
    *start = Finite(double(st->start_time) * av_q2d(st->time_base));
    return true;
  };
  double pictureStart = 0, soundStart = 0;
  const bool pictures = startOf(impl->videoIndex, &pictureStart),
             sound = startOf(impl->audioIndex, &soundStart);
  impl->origin = pictures ? pictureStart : sound ? soundStart : 0;
  if (pictures && sound && soundStart < pictureStart - kSoundSlack) impl->origin = soundStart;
  if (impl->video) {
    const AVStream* st = impl->fmt->streams[impl->videoIndex];
    impl->videoTb = st->time_base;
    impl->videoRate = st->avg_frame_rate;
    impl->width = impl->video->width;
    impl->height = impl->video->height;
    const bool known = impl->width > 0 && impl->height > 0;
    const auto& [w, h] = known || size_t(impl->videoIndex) >= impl->declared.size()
                             ? std::pair<int, int>(impl->width, impl->height)
                             : impl->declared[size_t(impl->videoIndex)];
    if (!PictureSizeAllowed(impl->width, impl->height))
      return fail(VFW_E_UNSUPPORTED_STREAM, "picture of " + std::to_string(w) + " x " + std::to_string(h) +
                                                " refused (at most " + std::to_string(kMaxPictureSide) +
                                                " on a side and " + std::to_string(kMaxPicturePixels) +
                                                " pixels)");
  }
  if (impl->audio) impl->audioTb = impl->fmt->streams[impl->audioIndex]->time_base;
  if (impl->videoIndex < 0 && impl->audioIndex < 0)
    return fail(VFW_E_CANNOT_RENDER, leftOut.empty() ? "no stream that can be decoded" : leftOut);
  impl->packet = av_packet_alloc();
  impl->frame = av_frame_alloc();
  impl->videoFrame = av_frame_alloc();
  if (!impl->packet || !impl->frame || !impl->videoFrame) return fail(E_OUTOFMEMORY, "out of memory");
  impl->notify = std::move(notify);
  const test::Controls& controls = test::GetControls();
  impl->paced = !controls.unpaced;
  impl->threaded = impl->paced && impl->video;
  impl->testClock = controls.clock;
  impl->failSeek = controls.failSeek;
  impl->decodeDelay = controls.clock ? std::max(0.0, controls.decodeDelay) : 0;
  // The decoding of the first pass waits for Run when it is to be held up.
  if (impl->decodeDelay > 0) impl->delayUntil = kMostSeconds;
  impl->wallStart = impl->WallNow();
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->DemuxRun(); });
  if (impl->threaded) impl->videoThread = std::thread([raw] { raw->VideoRun(); });
  if (impl->paced) impl->clockThread = std::thread([raw] { raw->ClockRun(); });
  if (result) *result = S_OK;
  if (error) *error = leftOut;
  return std::unique_ptr<Clip>(new Clip(std::move(impl)));
}

int Clip::Width() const {
  std::lock_guard<std::mutex> g(m_impl->lock);
  return m_impl->width;
}
int Clip::Height() const {
  std::lock_guard<std::mutex> g(m_impl->lock);
  return m_impl->height;
}
bool Clip::HasAudio() const { return m_impl->audio != nullptr; }

void Clip::FitPictures(int maxWidth, int maxHeight) {
  std::lock_guard<std::mutex> g(m_impl->lock);
  Impl& i = *m_impl;
  if (maxWidth <= 0 || maxHeight <= 0 || (i.width <= maxWidth && i.height <= maxHeight)) return;
  // The larger of the two shrinks to its bound, the other keeps the shape.
  if (int64_t(i.width) * maxHeight >= int64_t(i.height) * maxWidth) {
    i.height = std::max(1, int(int64_t(i.height) * maxWidth / i.width));
    i.width = maxWidth;
  } else {
    i.width = std::max(1, int(int64_t(i.width) * maxHeight / i.height));
    i.height = maxHeight;
  }
  // Pictures decoded at the old size are not shown.
  i.pictures.clear();
  i.pictureBytes = 0;
  i.picture.clear();
  i.pool.clear();
  i.havePicture = i.pictureNew = false;
  i.videoWake.notify_all();
}

void Clip::AttachSound(audio::SoundBuffer* card, int latencyFrames) {
  std::lock_guard<std::mutex> g(m_impl->lock);
  Impl& i = *m_impl;
  if (!i.paced || !i.audio || !card || card->Size() < 4) return;
  i.card = card;
  DWORD play = 0;
  card->GetCurrentPosition(&play, nullptr);
  i.lastCursor = i.clockSeenCursor = play;
  i.cardOrigin = int64_t(play / 4);
  i.cardPlayed = i.passStart = 0;
  i.dataTo = i.writtenTo = 0;
  i.lastStep = 0;
  i.latency = std::clamp<int64_t>(latencyFrames, 0, kAudioRate);
  i.clockWake.notify_all();
}

void Clip::Run() {
  {
    std::lock_guard<std::mutex> g(m_impl->lock);
    Impl& i = *m_impl;
    if (i.running) return;
    i.running = true;
    i.wallStart = i.WallNow();
    if (!i.everRun) {
      i.everRun = true;
      i.delayUntil = i.WallNow() + i.decodeDelay;
    }
  }
  m_impl->WakeAll();
}

void Clip::Stop() {
  {
    std::lock_guard<std::mutex> g(m_impl->lock);
    if (m_impl->running && m_impl->started) m_impl->wallBase += m_impl->WallNow() - m_impl->wallStart;
    m_impl->running = false;
  }
  m_impl->WakeAll();
}

void Clip::Rewind() {
  {
    std::lock_guard<std::mutex> g(m_impl->lock);
    m_impl->rewind = true;
    m_impl->RestartPass();
  }
  m_impl->WakeAll();
}

bool Clip::Running() const {
  std::lock_guard<std::mutex> g(m_impl->lock);
  return m_impl->running;
}

bool Clip::GetEvent(long* code) {
  std::lock_guard<std::mutex> g(m_impl->lock);
  if (m_impl->events.empty()) return false;
  *code = m_impl->events.front();
  m_impl->events.pop_front();
  return true;
}

bool Clip::TakeFrame(std::vector<uint32_t>* argb) {
  std::lock_guard<std::mutex> g(m_impl->lock);
  if (!m_impl->pictureNew) return false;
  m_impl->pictureNew = false;
  *argb = m_impl->picture;
  return true;
}

bool Clip::TakeFrameInto(void* bits, size_t pitch, int rows) {
  std::lock_guard<std::mutex> g(m_impl->lock);
  const Impl& i = *m_impl;
  if (!i.pictureNew || !bits || i.picture.size() != size_t(i.width) * i.height || rows < i.height ||
      pitch < size_t(i.width) * 4)
    return false;
  m_impl->pictureNew = false;
  for (int y = 0; y < i.height; ++y)
    std::memcpy(static_cast<uint8_t*>(bits) + size_t(y) * pitch, i.picture.data() + size_t(y) * i.width,
                size_t(i.width) * 4);
  return true;
}

bool Clip::CurrentFrame(std::vector<uint32_t>* argb) {
  std::lock_guard<std::mutex> g(m_impl->lock);
  if (!m_impl->havePicture) return false;
  m_impl->pictureNew = false;
  *argb = m_impl->picture;
  return true;
}

void Clip::TakeAudio(std::vector<int16_t>* out) {
  std::lock_guard<std::mutex> g(m_impl->lock);
  out->insert(out->end(), m_impl->sound.begin(), m_impl->sound.end());
  m_impl->sound.clear();
}

int Clip::DamagedPackets() const {
  std::lock_guard<std::mutex> g(m_impl->lock);
  return m_impl->damaged;
}

std::string Clip::TakeLeftOut() {
  std::lock_guard<std::mutex> g(m_impl->lock);
  std::string why;
  why.swap(m_impl->leftOut);
  return why;
}

void Clip::Acknowledge() {
  std::lock_guard<std::mutex> g(m_impl->lock);
  m_impl->notified = false;
}

bool Clip::Settled() const {
  std::lock_guard<std::mutex> g(m_impl->lock);
  const Impl& i = *m_impl;
  const uint64_t gen = i.Generation();
  DWORD cursor = i.clockSeenCursor;
  if (i.card && i.running) i.card->GetCurrentPosition(&cursor, nullptr);
  return i.demuxWaiting && i.demuxSeenGen == gen &&
         (!i.threaded || (i.videoWaiting && i.videoSeenGen == gen)) && i.clockSeenGen == gen &&
         i.clockSeenSeq == i.decodeSeq && cursor == i.clockSeenCursor && !i.rewind;
}

int Clip::PicturesPassedOver() const {
  std::lock_guard<std::mutex> g(m_impl->lock);
  return m_impl->passedOver;
}

int64_t Clip::MostSoundHeld() const {
  std::lock_guard<std::mutex> g(m_impl->lock);
  return m_impl->mostHeld;
}

}  // namespace movie
