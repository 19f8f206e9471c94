// The clip's demuxer: reads the movie file's packets, in file order, into one queue per track
// and decodes nothing. It reads on while a track that may still have packets to come holds
// less than a few seconds of them, so that neither track can starve the other however far
// apart the file stores them, and stops when both have enough or the queues hold tens of
// megabytes. Its thread holds the demuxer and the clip's shared state by shared ownership:
// a clip that goes while a read of its file stalls does not wait for it.
#pragma once
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "platform/movie/MovieShared.h"

namespace movie::detail {

class Demuxer {
 public:
  Demuxer(std::shared_ptr<Shared> shared, std::string path, int fd, std::function<void()> beforeRead,
          bool failSeek);
  ~Demuxer();
  Demuxer(const Demuxer&) = delete;
  Demuxer& operator=(const Demuxer&) = delete;

  // Opens the container from the start of the file and reads its streams' parameters; the
  // failure and its reason otherwise.
  HRESULT Open(std::string* why);
  // The container as opened (before the thread starts).
  AVFormatContext* Format() const { return m_fmt; }
  // The picture sizes the container gives for each stream.
  const std::vector<std::pair<int, int>>& Declared() const { return m_declared; }
  // The streams it hands on, and where the clip's time begins (media seconds of the file).
  void Choose(int soundIndex, int pictureIndex, double origin);
  // Starts the reading thread, which holds `self` until it ends.
  static void Start(const std::shared_ptr<Demuxer>& self);
  // Waits up to `seconds` for the reading thread to end; false when it has not (it then
  // ends on its own).
  bool Finish(double seconds);

 private:
  void Run();
  // Back to the start of the file (opened again when it cannot seek back); false when it
  // cannot be read from its start again.
  bool Rewind();
  // The reading may go on (with the lock held): some track that may still have packets to
  // come holds less than its lead, and the queues are within their bounds.
  bool Wants() const;
  void Push(AVPacket* p, PacketQueue& queue, std::condition_variable& wake, uint64_t pass);
  double PacketSeconds(const AVPacket* p) const;
  double PacketLength(const AVPacket* p) const;
  void CloseContainer();
  std::vector<AVMediaType> StreamKinds() const;

  static int ReadFd(void* opaque, uint8_t* buf, int size);
  static int64_t SeekFd(void* opaque, int64_t offset, int whence);
  static int Interrupted(void* opaque);

  std::shared_ptr<Shared> m_shared;
  std::string m_path;
  int m_fd;
  std::function<void()> m_beforeRead;
  bool m_failSeek;
  AVFormatContext* m_fmt = nullptr;
  AVIOContext* m_io = nullptr;
  AVPacket* m_packet = nullptr;
  int m_soundIndex = -1, m_pictureIndex = -1;
  double m_origin = 0;
  std::vector<std::pair<int, int>> m_declared;
  std::vector<AVMediaType> m_kinds;  // the streams the clip was opened with, which a reopened file must have
  std::thread m_thread;
  std::mutex m_doneLock;
  std::condition_variable m_doneWake;
  bool m_done = false;
};

}  // namespace movie::detail
