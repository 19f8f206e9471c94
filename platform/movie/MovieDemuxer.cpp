#include "platform/movie/MovieDemuxer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace movie::detail {

namespace {
constexpr int kIoBuffer = 64 << 10;
// The containers a game ships its movies and sounds in; playlists and the like are not.
constexpr const char* kFormats =
    "avi,matroska,mov,mpeg,mpegts,mpegvideo,ogg,flac,mp3,wav,asf,flv,aac,m4v,h264";
// The demuxer opens no file beside the movie (a playlist, a reference to another file).
int RefuseOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }
}  // namespace

Demuxer::Demuxer(std::shared_ptr<Shared> shared, std::string path, int fd, std::function<void()> beforeRead,
                 bool failSeek)
    : m_shared(std::move(shared)),
      m_path(std::move(path)),
      m_fd(fd),
      m_beforeRead(std::move(beforeRead)),
      m_failSeek(failSeek) {
  m_packet = av_packet_alloc();
}

Demuxer::~Demuxer() {
  av_packet_free(&m_packet);
  CloseContainer();
  if (m_fd >= 0) close(m_fd);
}

// The movie file read through the descriptor that was checked to be a regular file. Once the
// clip goes, reads fail at once, so that a demuxer scanning a damaged file gives up.
int Demuxer::ReadFd(void* opaque, uint8_t* buf, int size) {
  auto* self = static_cast<Demuxer*>(opaque);
  if (self->m_shared->quitFlag.load()) return AVERROR_EXIT;
  if (self->m_beforeRead) self->m_beforeRead();
  if (self->m_shared->quitFlag.load()) return AVERROR_EXIT;
  for (;;) {
    const ssize_t n = read(self->m_fd, buf, size_t(size));
    if (n > 0) return int(n);
    if (n == 0) return AVERROR_EOF;
    if (errno != EINTR) return AVERROR(errno);
  }
}

int64_t Demuxer::SeekFd(void* opaque, int64_t offset, int whence) {
  const int fd = static_cast<Demuxer*>(opaque)->m_fd;
  if (whence & AVSEEK_SIZE) {
    struct stat st {};
    return fstat(fd, &st) == 0 ? int64_t(st.st_size) : AVERROR(errno);
  }
  const off_t at = lseek(fd, off_t(offset), whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : int64_t(at);
}

int Demuxer::Interrupted(void* opaque) {
  return static_cast<Demuxer*>(opaque)->m_shared->quitFlag.load() ? 1 : 0;
}

void Demuxer::CloseContainer() {
  avformat_close_input(&m_fmt);
  if (m_io) av_freep(&m_io->buffer);
  avio_context_free(&m_io);
}

HRESULT Demuxer::Open(std::string* why) {
  CloseContainer();
  if (lseek(m_fd, 0, SEEK_SET) < 0) {
    *why = std::strerror(errno);
    return VFW_E_NOT_FOUND;
  }
  auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBuffer));
  if (buffer) m_io = avio_alloc_context(buffer, kIoBuffer, 0, this, &ReadFd, nullptr, &SeekFd);
  if (!m_io) {
    av_free(buffer);
    *why = "out of memory";
    return E_OUTOFMEMORY;
  }
  m_fmt = avformat_alloc_context();
  if (!m_fmt) {
    *why = "out of memory";
    return E_OUTOFMEMORY;
  }
  m_fmt->pb = m_io;
  m_fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
  m_fmt->io_open = &RefuseOpen;
  m_fmt->interrupt_callback.callback = &Interrupted;
  m_fmt->interrupt_callback.opaque = this;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "format_whitelist", kFormats, 0);
  av_dict_set(&options, "protocol_whitelist", "", 0);
  int r = avformat_open_input(&m_fmt, m_path.c_str(), nullptr, &options);
  av_dict_free(&options);
  if (r < 0) {
    *why = AvError(r);
    return VFW_E_NOT_FOUND;
  }
  // The probe decodes a picture too: it refuses a huge one as the player's decoder does, and
  // then knows no size; the container's own says what was refused.
  m_declared.clear();
  for (unsigned i = 0; i < m_fmt->nb_streams; ++i)
    m_declared.emplace_back(m_fmt->streams[i]->codecpar->width, m_fmt->streams[i]->codecpar->height);
  std::vector<AVDictionary*> probe(m_fmt->nb_streams, nullptr);
  for (AVDictionary*& d : probe) av_dict_set_int(&d, "max_pixels", kMaxPicturePixels, 0);
  r = avformat_find_stream_info(m_fmt, probe.data());
  for (AVDictionary*& d : probe) av_dict_free(&d);
  if (r < 0) {
    *why = AvError(r);
    return VFW_E_UNSUPPORTED_STREAM;
  }
  return S_OK;
}

void Demuxer::Choose(int soundIndex, int pictureIndex, double origin) {
  m_kinds = StreamKinds();
  m_soundIndex = soundIndex;
  m_pictureIndex = pictureIndex;
  m_origin = origin;
}

void Demuxer::Start(const std::shared_ptr<Demuxer>& self) {
  std::thread t([self] {
    self->Run();
    std::lock_guard<std::mutex> g(self->m_doneLock);
    self->m_done = true;
    self->m_doneWake.notify_all();
  });
  t.detach();
}

bool Demuxer::Finish(double seconds) {
  std::unique_lock<std::mutex> lk(m_doneLock);
  return m_doneWake.wait_for(lk, std::chrono::duration<double>(seconds), [&] { return m_done; });
}

std::vector<AVMediaType> Demuxer::StreamKinds() const {
  std::vector<AVMediaType> kinds;
  for (unsigned i = 0; m_fmt && i < m_fmt->nb_streams; ++i)
    kinds.push_back(m_fmt->streams[i]->codecpar->codec_type);
  return kinds;
}

bool Demuxer::Rewind() {
  bool ok = m_fmt && !m_failSeek &&
            av_seek_frame(m_fmt, -1, m_fmt->start_time == AV_NOPTS_VALUE ? 0 : m_fmt->start_time,
                          AVSEEK_FLAG_BACKWARD) >= 0;
  if (!ok) {
    std::string why;
    ok = Open(&why) == S_OK && StreamKinds() == m_kinds;
    // A container that is not the one the clip was opened with is not read at all.
    if (!ok) CloseContainer();
  }
  return ok;
}

// The media seconds of a packet from the clip's origin; the last good time when it carries
// none.
double Demuxer::PacketSeconds(const AVPacket* p) const {
  const int64_t ts = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
  if (ts == AV_NOPTS_VALUE) return m_shared->GoodAt();
  const AVStream* st = m_fmt->streams[p->stream_index];
  const double start = st->start_time == AV_NOPTS_VALUE ? 0 : double(st->start_time);
  return Finite((double(ts) - start) * av_q2d(st->time_base));
}

// The length of a packet in seconds, or one picture's when the container gives none.
double Demuxer::PacketLength(const AVPacket* p) const {
  const AVStream* st = m_fmt->streams[p->stream_index];
  double length = p->duration > 0 ? Finite(double(p->duration) * av_q2d(st->time_base)) : 0;
  if (length <= 0 && p->stream_index == m_pictureIndex && st->avg_frame_rate.num > 0 &&
      st->avg_frame_rate.den > 0)
    length = av_q2d(av_inv_q(st->avg_frame_rate));
  return length;
}

bool Demuxer::Wants() const {
  const Shared& s = *m_shared;
  const size_t bytes = s.soundPackets.bytes + s.picturePackets.bytes;
  const size_t count = s.soundPackets.items.size() + s.picturePackets.items.size();
  if (bytes >= kMostQueuedBytes || count >= kMostQueuedPackets) return false;
  auto shortOf = [](const PacketQueue& q, bool has) {
    return has && !q.done && q.readTo - q.takenTo < kReadLead;
  };
  return shortOf(s.soundPackets, s.hasSound) || shortOf(s.picturePackets, s.hasPictures);
}

void Demuxer::Push(AVPacket* p, PacketQueue& queue, std::condition_variable& wake, uint64_t pass) {
  Queued q;
  if (p) {
    q.timed = p->pts != AV_NOPTS_VALUE || p->dts != AV_NOPTS_VALUE;
    q.at = PacketSeconds(p);
    q.hasLength = p->duration > 0;
    q.end = Finite(q.at + PacketLength(p));
    q.p = av_packet_alloc();
    if (!q.p) return;
    av_packet_move_ref(q.p, p);
  }
  std::lock_guard<std::mutex> g(m_shared->lock);
  Shared& s = *m_shared;
  if (s.quit || s.rewindPending || pass != s.pass) {
    av_packet_free(&q.p);
    return;
  }
  q.pass = pass;
  q.seq = ++s.readSeq;
  q.otherAt = s.otherReadAt;
  q.otherSeq = s.otherReadSeq;
  if (q.p) {
    queue.bytes += size_t(q.p->size);
    queue.readTo = std::max(queue.readTo, q.end);
  } else {
    queue.done = true;
  }
  queue.items.push_back(q);
  if (&wake == &s.soundWake) {
    s.WakeSound();
  } else {
    s.WakePictures();
  }
}

void Demuxer::Run() {
  Shared& s = *m_shared;
  for (;;) {
    bool rewind = false;
    uint64_t myPass = 0;
    {
      std::unique_lock<std::mutex> lk(s.lock);
      for (;;) {
        if (s.quit) return;
        if (s.rewindPending) break;
        // Played at its pace the clip reads ahead while stopped too, so that Run starts at
        // once; unpaced it reads only while running.
        const bool open =
            !s.decodeDone && !s.demuxEnded && (s.paced ? s.WallNow() >= s.delayUntil : s.clock.Running());
        const bool wants = Wants();
        if (open && wants) break;
        const bool full = open && !wants;
        if (full != s.demuxBlocked) {
          s.demuxBlocked = full;
          s.clockWake.notify_all();
        }
        s.demuxWaiting = true;
        s.demuxSeenGen = s.Generation();
        s.Wait(s.demuxWake, lk);
      }
      s.demuxWaiting = false;
      if (s.demuxBlocked) {
        s.demuxBlocked = false;
        s.clockWake.notify_all();
      }
      rewind = s.rewindPending;
      // A rewind asked while this one goes back is seen at the next look.
      s.rewindPending = false;
      myPass = s.pass;
    }
    if (rewind) {
      if (!Rewind()) s.Fail(myPass);
      continue;
    }
    if (!m_fmt) {
      s.Fail(myPass);
      continue;
    }
    const int r = av_read_frame(m_fmt, m_packet);
    if (r == AVERROR_EOF) {
      // The end: each track is told, and decodes what it still holds.
      if (m_pictureIndex >= 0) Push(nullptr, s.picturePackets, s.pictureWake, myPass);
      if (m_soundIndex >= 0) Push(nullptr, s.soundPackets, s.soundWake, myPass);
      std::unique_lock<std::mutex> lk(s.lock);
      if (s.rewindPending || s.quit || myPass != s.pass) continue;
      s.demuxEnded = true;
      s.MaybeFinish(lk);
      continue;
    }
    if (r < 0) {
      s.Fail(myPass);
      continue;
    }
    const int index = m_packet->stream_index;
    if (index != m_soundIndex && m_packet->pts != AV_NOPTS_VALUE) {
      // How far the file has gone, for sound held after a gap.
      const double at = Finite(double(m_packet->pts) * av_q2d(m_fmt->streams[index]->time_base) - m_origin);
      std::lock_guard<std::mutex> g(s.lock);
      if (myPass == s.pass) {
        s.otherReadAt = std::max(s.otherReadAt, at);
        s.otherReadSeq = ++s.readSeq;
        if (s.soundHeldAt >= 0 && s.otherReadAt >= s.soundHeldAt) s.WakeSound();
      }
    }
    if (index == m_soundIndex) {
      Push(m_packet, s.soundPackets, s.soundWake, myPass);
    } else if (index == m_pictureIndex) {
      Push(m_packet, s.picturePackets, s.pictureWake, myPass);
    }
    av_packet_unref(m_packet);
  }
}

}  // namespace movie::detail
