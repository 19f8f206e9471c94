#include "platform/movie/MovieDemuxer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace movie::detail {

namespace {
constexpr int kIoBuffer = 64 << 10;
// The containers a game ships its movies and sounds in; playlists and the like are not.
constexpr const char* kFormats =
    "avi,matroska,mov,mpeg,mpegts,mpegvideo,ogg,flac,mp3,wav,asf,flv,aac,m4v,h264";
// What Open reads ahead at most to learn a picture stream's size from its parser.
constexpr size_t kMostEarlyPackets = 4096, kMostEarlyBytes = size_t(8) << 20;
// The pictures whose parser Open lets tell their size before it decodes one instead.
constexpr int kMostPicturesLooked = 8;
// The demuxer opens no file beside the movie (a playlist, a reference to another file).
int RefuseOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }
}  // namespace

MovieFile::~MovieFile() {
  if (fd >= 0) close(fd);
}

Demuxer::Demuxer(std::shared_ptr<Shared> shared, std::string path, int fd, std::function<void()> beforeRead,
                 bool failSeek)
    : m_shared(std::move(shared)),
      m_path(std::move(path)),
      m_file(std::make_shared<MovieFile>(fd)),
      m_beforeRead(std::move(beforeRead)),
      m_failSeek(failSeek) {
  m_packet = av_packet_alloc();
}

Demuxer::Demuxer(const Demuxer& first, int track, uint64_t pass)
    : m_shared(first.m_shared),
      m_path(first.m_path),
      m_file(first.m_file),
      m_beforeRead(first.m_beforeRead),
      m_failSeek(first.m_failSeek),
      m_soundIndex(first.m_soundIndex),
      m_pictureIndex(first.m_pictureIndex),
      m_origin(first.m_origin),
      m_kinds(first.m_kinds),
      m_serve(track),
      m_pass(pass) {
  m_packet = av_packet_alloc();
}

Demuxer::~Demuxer() {
  av_packet_free(&m_packet);
  CloseContainer();
}

// The movie file read through the descriptor that was checked to be a regular file, at this
// reader's own place. Once the clip goes (or, for a second reader, its pass), reads fail at
// once, so that a demuxer scanning a damaged file gives up.
int Demuxer::ReadFd(void* opaque, uint8_t* buf, int size) {
  auto* self = static_cast<Demuxer*>(opaque);
  if (Interrupted(opaque)) return AVERROR_EXIT;
  if (self->m_beforeRead) self->m_beforeRead();
  if (Interrupted(opaque)) return AVERROR_EXIT;
  for (;;) {
    const ssize_t n = pread(self->m_file->fd, buf, size_t(size), off_t(self->m_at));
    if (n > 0) {
      self->m_at += n;
      return int(n);
    }
    if (n == 0) return AVERROR_EOF;
    if (errno != EINTR) return AVERROR(errno);
  }
}

int64_t Demuxer::SeekFd(void* opaque, int64_t offset, int whence) {
  auto* self = static_cast<Demuxer*>(opaque);
  struct stat st {};
  if (whence & AVSEEK_SIZE) return fstat(self->m_file->fd, &st) == 0 ? int64_t(st.st_size) : AVERROR(errno);
  int64_t at = offset;
  switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: break;
    case SEEK_CUR: at += self->m_at; break;
    case SEEK_END:
      if (fstat(self->m_file->fd, &st) != 0) return AVERROR(errno);
      at += int64_t(st.st_size);
      break;
    default: return AVERROR(EINVAL);
  }
  if (at < 0) return AVERROR(EINVAL);
  self->m_at = at;
  return at;
}

int Demuxer::Interrupted(void* opaque) {
  const auto* self = static_cast<const Demuxer*>(opaque);
  const Shared& s = *self->m_shared;
  return s.quitFlag.load() || (self->m_serve >= 0 && s.passFlag.load() != self->m_pass) ? 1 : 0;
}

void Demuxer::CloseContainer() {
  DropEarly();
  avformat_close_input(&m_fmt);
  if (m_io) av_freep(&m_io->buffer);
  avio_context_free(&m_io);
}

HRESULT Demuxer::Open(std::string* why, bool picturesDecoded) {
  CloseContainer();
  m_at = 0;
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
  // The probe runs on the caller's thread, as the movie starts: it decodes no picture (a
  // large one takes tens of milliseconds, and an H.264 stream's probe decodes seven). The
  // container, or the parser, gives the pictures' size; their decoder learns the rest.
  if (!picturesDecoded) av_dict_set(&options, "codec_whitelist", SoundDecoderNames().c_str(), 0);
  int r = avformat_open_input(&m_fmt, m_path.c_str(), nullptr, &options);
  av_dict_free(&options);
  if (r < 0) {
    *why = AvError(r);
    return VFW_E_NOT_FOUND;
  }
  // The probe refuses a huge picture as the player's decoder does, and then knows no size;
  // the container's own says what was refused.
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
  if (!picturesDecoded && !SizesFromParsers()) {
    // A picture stream whose size neither the container nor its parser gives: the probe
    // decodes its pictures after all.
    return Open(why, true);
  }
  return S_OK;
}

std::string Demuxer::SoundDecoderNames() {
  static const std::string names = [] {
    std::string list;
    void* at = nullptr;
    while (const AVCodec* c = av_codec_iterate(&at)) {
      if (!av_codec_is_decoder(c) || c->type != AVMEDIA_TYPE_AUDIO) continue;
      if (!list.empty()) list += ',';
      list += c->name;
    }
    return list;
  }();
  return names;
}

bool Demuxer::SizesFromParsers() {
  auto unknown = [&] {
    std::vector<unsigned> out;
    for (unsigned i = 0; i < m_fmt->nb_streams; ++i) {
      const AVCodecParameters* p = m_fmt->streams[i]->codecpar;
      if (p->codec_type == AVMEDIA_TYPE_VIDEO && (p->width <= 0 || p->height <= 0)) out.push_back(i);
    }
    return out;
  };
  std::vector<unsigned> missing = unknown();
  // The first packets of the file are read until each such stream's parser has seen a
  // picture's header (an MPEG transport stream's H.264 gives its size in no header); they
  // are handed on first.
  size_t bytes = 0;
  int looked = 0;
  while (!missing.empty() && m_early.size() < kMostEarlyPackets && bytes < kMostEarlyBytes) {
    AVPacket* p = av_packet_alloc();
    if (!p) return false;
    if (av_read_frame(m_fmt, p) < 0) {
      av_packet_free(&p);
      break;
    }
    bytes += size_t(std::max(p->size, 0));
    const unsigned index = unsigned(p->stream_index);
    m_early.push_back(p);
    if (std::find(missing.begin(), missing.end(), index) == missing.end()) continue;
    const AVCodecParserContext* parser = av_stream_get_parser(m_fmt->streams[index]);
    // A stream without a parser (a cover picture), or whose parser tells no size (H.263 in
    // FLV), says no more in its later packets.
    if (!parser || ++looked > kMostPicturesLooked) return false;
    if (parser->width <= 0 || parser->height <= 0) continue;
    AVCodecParameters* par = m_fmt->streams[index]->codecpar;
    par->width = parser->width;
    par->height = parser->height;
    // A stream the container declared no size for, or that the probe found (no header).
    if (m_declared.size() <= index) m_declared.resize(index + 1, {0, 0});
    m_declared[index] = {parser->width, parser->height};
    missing = unknown();
  }
  return missing.empty();
}

bool Demuxer::EarliestTime(int index, int64_t* pts) {
  constexpr int kLook = 16;  // more than any reordering delays a picture
  int seen = 0;
  bool found = false;
  auto note = [&](const AVPacket* p) {
    if (p->stream_index != index || p->pts == AV_NOPTS_VALUE) return;
    ++seen;
    if (!found || p->pts < *pts) *pts = p->pts;
    found = true;
  };
  for (const AVPacket* p : m_early) note(p);
  size_t bytes = 0;
  while (seen < kLook && m_early.size() < kMostEarlyPackets && bytes < kMostEarlyBytes) {
    AVPacket* p = av_packet_alloc();
    if (!p) break;
    if (av_read_frame(m_fmt, p) < 0) {
      av_packet_free(&p);
      break;
    }
    bytes += size_t(std::max(p->size, 0));
    note(p);
    m_early.push_back(p);
  }
  return found;
}

int Demuxer::ReadPacket() {
  if (m_early.empty()) return av_read_frame(m_fmt, m_packet);
  AVPacket* p = m_early.front();
  m_early.pop_front();
  av_packet_move_ref(m_packet, p);
  av_packet_free(&p);
  return 0;
}

void Demuxer::DropEarly() {
  for (AVPacket*& p : m_early) av_packet_free(&p);
  m_early.clear();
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
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  std::vector<std::shared_ptr<Demuxer>> seconds2;
  {
    std::unique_lock<std::mutex> lk(m_doneLock);
    if (!m_doneWake.wait_until(lk, until, [&] { return m_done; })) return false;
    seconds2 = m_seconds;
  }
  for (const auto& d : seconds2) {
    std::unique_lock<std::mutex> lk(d->m_doneLock);
    if (!d->m_doneWake.wait_until(lk, until, [&] { return d->m_done; })) return false;
  }
  return true;
}

std::vector<AVMediaType> Demuxer::StreamKinds() const {
  std::vector<AVMediaType> kinds;
  for (unsigned i = 0; m_fmt && i < m_fmt->nb_streams; ++i)
    kinds.push_back(m_fmt->streams[i]->codecpar->codec_type);
  return kinds;
}

bool Demuxer::Rewind() {
  // A stream whose times may jump (an MPEG transport or program stream) is not sought back
  // by time: a seek to its start time lands past the first packets of one track or another.
  // It is opened again, as a file that cannot seek is.
  const bool byTime = m_fmt && !(m_fmt->iformat->flags & AVFMT_TS_DISCONT);
  DropEarly();
  bool ok = byTime && !m_failSeek &&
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

// The media seconds of a packet from the clip's origin, as its decoded frames are placed;
// the last good time when it carries none.
double Demuxer::PacketSeconds(const AVPacket* p) const {
  const int64_t ts = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
  if (ts == AV_NOPTS_VALUE) return m_shared->GoodAt();
  const AVStream* st = m_fmt->streams[p->stream_index];
  return Finite(double(ts) * Q(st->time_base) - m_origin);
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

bool Demuxer::Serves(int track) const {
  const Shared& s = *m_shared;
  if (m_serve >= 0) return track == m_serve;
  return !s.split || track != s.splitTrack;
}

// Tells the clock whether this reader holds its tracks' queues full (it waits for it to take
// from them); called with the shared lock held.
void Demuxer::MarkReadFull(bool full) {
  Shared& s = *m_shared;
  for (int t : {Shared::kSound, Shared::kPictures}) {
    if (!Serves(t) || full == s.readFull[t]) continue;
    s.readFull[t] = full;
    s.clockWake.notify_all();
  }
}

bool Demuxer::AllEnded() const {
  const Shared& s = *m_shared;
  for (int t : {Shared::kSound, Shared::kPictures})
    if (s.Has(t) && Serves(t) && !s.readEnded[t]) return false;
  return true;
}

Demuxer::Next Demuxer::Decide(int* starved) const {
  const Shared& s = *m_shared;
  size_t bytes = 0, count = 0;
  int shortOf = -1, shortCount = 0;
  for (int t : {Shared::kSound, Shared::kPictures}) {
    if (!Serves(t)) continue;
    bytes += s.Queue(t).bytes;
    count += s.Queue(t).items.size();
    if (s.Short(t)) {
      shortOf = t;
      ++shortCount;
    }
  }
  if (shortCount == 0) return Next::Full;
  const bool bounded = bytes >= kMostQueuedBytes || count >= kMostQueuedPackets;
  // Only the first reader, serving both, hands a starved track to a second: one whose other
  // track holds well over its lead, or whose queues have reached their bounds.
  if (m_serve < 0 && !s.split) {
    // Both short at the bounds (pictures so large that a few of them fill the queues): the
    // one with the least ahead is starved.
    if (shortCount == 2) {
      const PacketQueue &sound = s.soundPackets, &pictures = s.picturePackets;
      shortOf = sound.readTo - sound.takenTo <= pictures.readTo - pictures.takenTo ? Shared::kSound
                                                                                   : Shared::kPictures;
    }
    const int other = shortOf == Shared::kSound ? Shared::kPictures : Shared::kSound;
    const PacketQueue& q = s.Queue(other);
    if (bounded || (shortCount == 1 && s.Has(other) && q.readTo - q.takenTo >= kReadLead + kSplitSlack)) {
      *starved = shortOf;
      return Next::Split;
    }
  }
  return bounded ? Next::Full : Next::Read;
}

void Demuxer::Push(AVPacket* p, int track, uint64_t pass) {
  Shared& s = *m_shared;
  PacketQueue& queue = s.Queue(track);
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
  std::lock_guard<std::mutex> g(s.lock);
  if (s.quit || s.rewindPending || pass != s.pass || !Serves(track)) {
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
    if (m_serve < 0) {
      ++s.handedOn[track];
      s.lastHandedPos[track] = q.p->pos;
    }
    s.mostQueuedBytes = std::max(s.mostQueuedBytes, s.soundPackets.bytes + s.picturePackets.bytes);
  } else {
    queue.done = true;
  }
  queue.items.push_back(q);
  if (track == Shared::kSound) {
    s.WakeSound();
  } else {
    s.WakePictures();
  }
}

void Demuxer::AtEnd(uint64_t pass) {
  Shared& s = *m_shared;
  // Each track is told, and decodes what it still holds.
  for (int t : {Shared::kSound, Shared::kPictures}) {
    bool serves = false;
    {
      std::lock_guard<std::mutex> g(s.lock);
      serves = s.Has(t) && Serves(t);
    }
    if (serves) Push(nullptr, t, pass);
  }
  std::unique_lock<std::mutex> lk(s.lock);
  if (s.rewindPending || s.quit || pass != s.pass) return;
  for (int t : {Shared::kSound, Shared::kPictures})
    if (Serves(t)) s.readEnded[t] = true;
  if (m_serve >= 0) {
    s.helperDone = true;
    s.readFull[m_serve] = false;
  }
  s.demuxEnded =
      (!s.hasSound || s.readEnded[Shared::kSound]) && (!s.hasPictures || s.readEnded[Shared::kPictures]);
  s.Decoded();
  s.MaybeFinish(lk);
}

// How far the file has gone, for sound held after a gap: told by the reader that serves the
// sound, from the other packets it reads.
void Demuxer::NoteOther(int index, uint64_t pass) {
  if (m_packet->pts == AV_NOPTS_VALUE) return;
  const double at = Finite(double(m_packet->pts) * Q(m_fmt->streams[index]->time_base) - m_origin);
  Shared& s = *m_shared;
  std::lock_guard<std::mutex> g(s.lock);
  if (pass != s.pass || !Serves(Shared::kSound)) return;
  s.otherReadAt = std::max(s.otherReadAt, at);
  s.otherReadSeq = ++s.readSeq;
  if (s.soundHeldAt >= 0 && s.otherReadAt >= s.soundHeldAt) s.WakeSound();
}

void Demuxer::HandOn(int track, uint64_t pass) {
  if (m_serve >= 0) {
    // The packets of its track the first reader handed on before the second took over: by
    // their place in the file where the container gives one, else by their count.
    ++m_seen;
    Shared& s = *m_shared;
    bool passed = false;
    {
      std::lock_guard<std::mutex> g(s.lock);
      const int64_t last = s.lastHandedPos[track];
      passed = last >= 0 && m_packet->pos >= 0 ? m_packet->pos <= last : m_seen <= s.handedOn[track];
    }
    if (passed) return;
  }
  Push(m_packet, track, pass);
}

void Demuxer::StartSecond(int track, uint64_t pass) {
  auto second = std::make_shared<Demuxer>(*this, track, pass);
  {
    std::lock_guard<std::mutex> g(m_doneLock);
    // Those of passes gone have ended or end on their own.
    m_seconds.erase(std::remove_if(m_seconds.begin(), m_seconds.end(),
                                   [](const std::shared_ptr<Demuxer>& d) {
                                     std::lock_guard<std::mutex> g2(d->m_doneLock);
                                     return d->m_done;
                                   }),
                    m_seconds.end());
    m_seconds.push_back(second);
  }
  std::thread t([second] {
    second->RunSecond();
    std::lock_guard<std::mutex> g(second->m_doneLock);
    second->m_done = true;
    second->m_doneWake.notify_all();
  });
  t.detach();
}

void Demuxer::RunSecond() {
  Shared& s = *m_shared;
  std::string why;
  const bool opened = Open(&why) == S_OK && StreamKinds() == m_kinds;
  auto fail = [&] {
    {
      std::lock_guard<std::mutex> g(s.lock);
      if (s.pass == m_pass) s.helperDone = true;
    }
    s.Fail(m_pass);
  };
  if (!opened) return fail();
  const int index = m_serve == Shared::kSound ? m_soundIndex : m_pictureIndex;
  for (;;) {
    {
      std::unique_lock<std::mutex> lk(s.lock);
      for (;;) {
        if (s.quit || s.pass != m_pass || s.rewindPending) return;
        const bool open = !s.decodeDone && (s.paced ? s.WallNow() >= s.delayUntil : s.clock.Running());
        int starved = -1;
        const bool wants = Decide(&starved) == Next::Read;
        if (open && wants) break;
        MarkReadFull(open && !wants);
        s.helperWaiting = true;
        s.helperSeenGen = s.Generation();
        s.Wait(s.demuxWake, lk);
      }
      s.helperWaiting = false;
      MarkReadFull(false);
    }
    const int r = ReadPacket();
    if (r == AVERROR_EOF) return AtEnd(m_pass);
    if (r < 0) {
      {
        std::lock_guard<std::mutex> g(s.lock);
        if (s.quit || s.pass != m_pass) return;
      }
      return fail();
    }
    const int at = m_packet->stream_index;
    if (at == index) {
      HandOn(m_serve, m_pass);
    } else if (m_serve == Shared::kSound) {
      NoteOther(at, m_pass);
    }
    av_packet_unref(m_packet);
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
            !s.decodeDone && !AllEnded() && (s.paced ? s.WallNow() >= s.delayUntil : s.clock.Running());
        int starved = -1;
        const Next next = Decide(&starved);
        if (open && next == Next::Split) {
          // The starved track goes to a second reader; this one reads the other only.
          s.split = true;
          s.splitTrack = starved;
          s.helperDone = s.helperWaiting = false;
          if (s.readFull[starved]) s.clockWake.notify_all();
          s.readFull[starved] = false;
          try {
            StartSecond(starved, s.pass);
          } catch (const std::system_error&) {
            // No thread for it: the pass cannot be played whole.
            s.helperDone = true;
            const uint64_t pass = s.pass;
            lk.unlock();
            s.Fail(pass);
            lk.lock();
          }
          continue;
        }
        if (open && next == Next::Read) break;
        MarkReadFull(open && next != Next::Read);
        s.demuxWaiting = true;
        s.demuxSeenGen = s.Generation();
        s.Wait(s.demuxWake, lk);
      }
      s.demuxWaiting = false;
      MarkReadFull(false);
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
    const int r = ReadPacket();
    if (r == AVERROR_EOF) {
      AtEnd(myPass);
      continue;
    }
    if (r < 0) {
      s.Fail(myPass);
      continue;
    }
    const int index = m_packet->stream_index;
    if (index != m_soundIndex) NoteOther(index, myPass);
    if (index == m_soundIndex) {
      HandOn(Shared::kSound, myPass);
    } else if (index == m_pictureIndex) {
      HandOn(Shared::kPictures, myPass);
    }
    av_packet_unref(m_packet);
  }
}

}  // namespace movie::detail
