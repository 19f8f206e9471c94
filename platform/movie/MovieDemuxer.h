// The clip's demuxer: reads the movie file's packets, in file order, into one queue per track
// and decodes nothing. It reads on while a track that can still deliver holds less than a few
// seconds of them, and stops when both have enough. A track stored far behind the other (a
// file whose sound comes after all its pictures) is not reached by reading the other ever
// further ahead: once the other holds a second more than its lead, or the queues hold tens of
// megabytes, a second reader of the same file serves the starved track from its own place,
// passing over the other's packets, as players do with badly interleaved local files. Each
// reader's thread holds it and the clip's shared state by shared ownership: a clip that goes
// while a read of its file stalls does not wait for it.
#pragma once
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "platform/movie/MovieShared.h"

namespace movie::detail {

// The movie file, open once and read by each reader at a place of its own.
struct MovieFile {
  explicit MovieFile(int fd) : fd(fd) {}
  ~MovieFile();
  MovieFile(const MovieFile&) = delete;
  MovieFile& operator=(const MovieFile&) = delete;
  const int fd;
};

class Demuxer {
 public:
  Demuxer(std::shared_ptr<Shared> shared, std::string path, int fd, std::function<void()> beforeRead,
          bool failSeek);
  // A second reader of the file that serves `track` alone in pass `pass`, passing over the
  // packets of it the first reader handed on.
  Demuxer(const Demuxer& first, int track, uint64_t pass);
  ~Demuxer();
  Demuxer(const Demuxer&) = delete;
  Demuxer& operator=(const Demuxer&) = delete;

  // Opens the container from the start of the file and reads its streams' parameters; the
  // failure and its reason otherwise. `picturesDecoded`: the probe may decode pictures (it
  // does only when nothing else gives their size).
  HRESULT Open(std::string* why, bool picturesDecoded = false);
  // The container as opened (before the thread starts).
  AVFormatContext* Format() const { return m_fmt; }
  // The picture sizes the container gives for each stream.
  const std::vector<std::pair<int, int>>& Declared() const { return m_declared; }
  // The earliest time among the first pictures of stream `index` (read ahead, and handed on
  // first): a probe that decodes no H.264 picture does not learn when such a stream begins in
  // a container that stamps each picture with its time alone (Matroska). False when none has
  // a time.
  bool EarliestTime(int index, int64_t* pts);
  // The streams it hands on, and where the clip's time begins (media seconds of the file).
  void Choose(int soundIndex, int pictureIndex, double origin);
  // Starts the reading thread, which holds `self` until it ends.
  static void Start(const std::shared_ptr<Demuxer>& self);
  // Waits up to `seconds` for the reading threads (a second reader's too) to end; false when
  // one has not (it then ends on its own).
  bool Finish(double seconds);

 private:
  void Run();
  void RunSecond();
  // What the first reader does next (with the lock held).
  enum class Next { Read, Full, Split };
  Next Decide(int* starved) const;
  bool Serves(int track) const;
  // The tracks this reader serves have all been read to the end (with the lock held).
  bool AllEnded() const;
  void MarkReadFull(bool full);
  // The file's end for the tracks it serves; a second reader's also ends it.
  void AtEnd(uint64_t pass);
  // Hands a packet of `track` on, or passes over one a first reader handed on already.
  void HandOn(int track, uint64_t pass);
  void NoteOther(int index, uint64_t pass);
  void StartSecond(int track, uint64_t pass);
  // Back to the start of the file (opened again when it cannot seek back); false when it
  // cannot be read from its start again.
  bool Rewind();
  void Push(AVPacket* p, int track, uint64_t pass);
  // The decoders the probe may use: those of sound.
  static std::string SoundDecoderNames();
  // Gives each picture stream without a size the one its parser finds in the first packets
  // (read ahead into m_early); false when one stays without.
  bool SizesFromParsers();
  // The next packet into m_packet: one read ahead, else the file's next.
  int ReadPacket();
  void DropEarly();
  double PacketSeconds(const AVPacket* p) const;
  double PacketLength(const AVPacket* p) const;
  void CloseContainer();
  std::vector<AVMediaType> StreamKinds() const;

  static int ReadFd(void* opaque, uint8_t* buf, int size);
  static int64_t SeekFd(void* opaque, int64_t offset, int whence);
  static int Interrupted(void* opaque);

  std::shared_ptr<Shared> m_shared;
  std::string m_path;
  std::shared_ptr<MovieFile> m_file;
  int64_t m_at = 0;  // this reader's place in the file
  std::function<void()> m_beforeRead;
  bool m_failSeek;
  AVFormatContext* m_fmt = nullptr;
  AVIOContext* m_io = nullptr;
  AVPacket* m_packet = nullptr;
  std::deque<AVPacket*> m_early;  // packets read ahead by Open, handed on first
  int m_soundIndex = -1, m_pictureIndex = -1;
  double m_origin = 0;
  std::vector<std::pair<int, int>> m_declared;
  std::vector<AVMediaType> m_kinds;  // the streams the clip was opened with, which a reopened file must have
  // A second reader: the track it serves (-1: the first reader, both), its pass, and the
  // packets of its track it has read.
  int m_serve = -1;
  uint64_t m_pass = 0;
  uint64_t m_seen = 0;
  std::mutex m_doneLock;
  std::condition_variable m_doneWake;
  bool m_done = false;
  std::vector<std::shared_ptr<Demuxer>> m_seconds;  // under m_doneLock
};

}  // namespace movie::detail
