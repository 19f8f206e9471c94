// The music window, its stream backend with the refill thread, and the CD backend that finds
// no drive.
#include "framework/sound/Music.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "framework/base/FilePath.h"
#include "framework/base/Log.h"
#include "framework/sound/DSSound.h"
#include "framework/sound/DirectSound.h"
#include "framework/sound/SoundStream.h"
#include "platform/sys/SysClock.h"
#include "platform/text/Cp932.h"
#include "platform/win/Win.h"

namespace {

constexpr uintptr_t kFadeTimer = 2;
constexpr uint32_t kRingBytes = 0x40000;
constexpr uint32_t kRefillAtLeast = 0x8000;

// Music state: main thread, except what the streaming thread shares under its session's lock.
HWND g_window = nullptr;
uint32_t g_deviceMode = 0;
bool g_ready = false;
std::atomic<bool> g_playing{false};  // the streaming thread clears it when it ends
// The streaming thread reads these when the track it opened starts.
std::atomic<bool> g_paused{false};
uint32_t g_playMode = 1;
int32_t g_targetVolume = 10000;
std::atomic<int32_t> g_currentVolume{10000};
int32_t g_masterVolume = 10000;
float g_fadeValue = 0.0f;
float g_fadeStep = 0.0f;
std::string g_requestedFile;
std::string g_currentFile;
std::atomic<uint32_t> g_startTime{0};  // 0 until the track starts

// The stream: the file playing, its partner in play mode 2, and where the refill stands. Only
// the streaming thread touches it once the thread runs (outside the session's lock: disk reads and
// decoding take their time).
struct MusicStream {
  std::unique_ptr<SoundStream> file;
  std::unique_ptr<SoundStream> loopFile;
  uint64_t dataSize = 0;
  uint64_t consumed = 0;
  uint32_t writeCursor = 0;
  uint32_t ring = kRingBytes;  // the buffer's size in whole frames
  uint32_t playMode = 1;
  bool held = false;   // the whole track sits in the buffer: no refills
  bool ended = false;  // play mode 0 after the end: silence from here on
  bool rewinding = false;  // at the loop point, the file not yet back at its start (a read failed)
  std::string name;    // of the file playing, for the log
  bool cut = false;    // that file was found shorter than it was (logged once)
  bool failing = false;  // its last read failed
  // A failed read is logged once, and again only after a ring's worth of good reads: a disk
  // that fails every other refill writes one line, not ten a second.
  bool logged = false;
  uint32_t goodSince = 0;  // bytes read well since the last failure
  // How far play had gone at the last refill (a count that does not wrap with the ring), and
  // the sound then written ahead of it: play that moved further has run past the written
  // sound, by however many laps.
  uint64_t lastPlayed = 0;
  uint32_t queued = 0;
  // Set when the track is stopped: from then on nothing is logged.
  const std::atomic<bool>* stopped = nullptr;
};

// One track's streaming thread and everything it touches. A thread caught in a read when its
// track is stopped (a slow disk, a long file's open) is left to end by itself: it holds its
// session, so its lock and files outlive the music device and the program's globals, and once
// stopped it touches nothing else, reads no more and logs nothing.
struct StreamSession {
  MusicStream stream;
  std::string path;  // the track asked for
  uint32_t playMode = 1;
  std::thread thread;
  std::mutex lock;  // the session's state below, and the BGM sound while the thread owns it
  std::condition_variable wake;
  std::atomic<bool> stop{false};  // asked to end; the BGM sound is no longer its own
  // Under lock:
  bool running = false;  // the thread has not ended yet
  bool opening = true;   // the thread is still opening the track
  bool reading = true;   // the thread reads the file, outside the lock
  uint64_t stepRequests = 0, stepsDone = 0;
};

std::shared_ptr<StreamSession> g_session;  // the track playing (main thread)
DSSound* g_bgm = nullptr;                  // under the session's lock while a thread streams into it
bool g_looping = false;

// The playing session's lock (none without one), for the window's use of the BGM sound.
std::unique_lock<std::mutex> LockSession() {
  return g_session ? std::unique_lock<std::mutex>(g_session->lock) : std::unique_lock<std::mutex>();
}

bool BgmAlive() { return g_bgm && g_pDirectSound && g_pDirectSound->HasSound(g_bgm); }

// The file to continue with in play mode 2: the byte before the last '.' one higher.
std::string PartnerName(const std::string& path) {
  size_t dot = std::string::npos;
  for (size_t i = 0; i < path.size();) {
    if (path[i] == '.') dot = i;
    i += text::IsLeadByte(static_cast<uint8_t>(path[i])) && i + 1 < path.size() ? 2 : 1;
  }
  if (dot == std::string::npos || dot == 0) return {};
  std::string partner = path;
  partner[dot - 1] = static_cast<char>(partner[dot - 1] + 1);
  return partner;
}

bool Quiet(const MusicStream& s) { return s.stopped && s.stopped->load(); }

uint8_t SilenceOf(const MusicStream& s) {
  return s.file && s.file->Source().Format().wBitsPerSample == 8 ? 0x80 : 0;
}

// A read of the stream failed: logged once (see `logged`); returns `filled`.
uint32_t ReadFailed(MusicStream& s, uint32_t filled) {
  if (!s.logged && !Quiet(s)) LogPrintf("Music: a read of %s failed; it is read again.", s.name.c_str());
  s.logged = true;
  s.failing = true;
  s.goodSince = 0;
  return filled;
}

// Fills dst with the next bytes of the stream, going round or on to the partner file at the
// end as the play mode says. Returns the bytes filled: fewer than n when a read failed (the
// rest is read again at the next refill).
uint32_t FillFromStream(MusicStream& s, uint8_t* dst, uint32_t n) {
  const uint8_t silence = SilenceOf(s);
  bool wrapped = false;  // a file that yields nothing even from its start must not spin
  uint32_t filled = 0;
  while (n > 0) {
    if (s.ended || !s.file) {
      std::memset(dst, silence, n);
      return filled + n;
    }
    if (s.rewinding || s.consumed >= s.dataSize) {
      if (!s.rewinding) {
        if (s.playMode == 0) {
          s.ended = true;
          continue;
        }
        if (s.loopFile) {
          s.file = std::move(s.loopFile);
          s.dataSize = s.file->Source().DataSize();
          s.name = PartnerName(s.name);
          s.cut = false;
          s.logged = false;
        }
        s.rewinding = true;
      }
      if (wrapped) {
        s.ended = true;
        continue;
      }
      if (!s.file->Source().Rewind()) {
        // A disk that failed at the loop point: the next refill goes back to the start again.
        if (s.file->Source().ReadFailed()) return ReadFailed(s, filled);
        s.ended = true;
        continue;
      }
      s.rewinding = false;
      s.consumed = 0;
      wrapped = true;
    }
    const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(n, s.dataSize - s.consumed));
    const uint32_t got = s.file->Source().Read(dst, want);
    s.consumed += got;
    filled += got;
    dst += got;
    n -= got;
    // Not the end of the file: the next refill reads on from here.
    if (got < want && s.file->Source().ReadFailed()) return ReadFailed(s, filled);
    if (got) {
      s.failing = false;
      s.goodSince = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{s.goodSince} + got, kRingBytes));
      if (s.goodSince >= kRingBytes) s.logged = false;
    }
    if (got < want) {
      // The header promised more than decodes, or the file was cut short while it played: the
      // loop goes round what there is.
      s.dataSize = s.consumed;
      if (!s.cut && !Quiet(s))
        LogPrintf("Music: %s ends before its header says; what there is plays.", s.name.c_str());
      s.cut = true;
    }
    if (got) wrapped = false;
  }
  return filled;
}

// Where play is taken to its write (tests: a mixer block runs there).
std::atomic<void (*)()> g_refillHook{nullptr};

// How far ahead of play a stream that fell behind starts again: more than the output mixes at
// once (the sound between is silence).
uint32_t RestartLead(const MusicStream& s) {
  constexpr uint32_t kLeadMs = 100;
  const WAVEFORMATEX& f = s.file ? s.file->Source().Format() : WAVEFORMATEX{};
  const uint32_t lead = f.nSamplesPerSec * kLeadMs / 1000 * f.nBlockAlign;
  return std::min(lead, s.ring / 4 - s.ring / 4 % std::max<uint32_t>(f.nBlockAlign, 1));
}

// One refill; false when the thread should end. Called and returns under the session's lock, which it
// leaves while it reads the file.
bool StreamStep(StreamSession& session, std::unique_lock<std::mutex>& lock, std::vector<uint8_t>& staging) {
  if (!BgmAlive()) {
    g_bgm = nullptr;
    return false;
  }
  MusicStream& s = session.stream;
  DWORD status = 0;
  g_bgm->buffer->GetStatus(&status);
  if (!(status & DSBSTATUS_PLAYING)) return true;
  uint32_t free = 0, play = 0, ahead = 0;
  uint64_t played = 0;
  const uint32_t lead = RestartLead(s);
  if (s.held) {
    // The whole track sits in the buffer; only a read of the first fill that failed leaves
    // the rest of it to be read again.
    if (!s.failing || s.consumed >= s.dataSize) return true;
    free = static_cast<uint32_t>(s.dataSize - s.consumed);
  } else {
    g_bgm->buffer->GetPlayedBytes(&played, &play);
    if (played - s.lastPlayed > s.queued) {
      // Play ran past the sound written (reads failed or blocked for longer than the ring
      // plays; the ring played silence meanwhile): the sound goes on a little ahead of play.
      ahead = lead;
      s.writeCursor = (play + lead) % s.ring;
      free = s.ring - lead;
    } else {
      ahead = (s.writeCursor + s.ring - play) % s.ring;
      free = (s.ring - ahead) % s.ring;
      if (free < kRefillAtLeast) return true;
      // Room is kept for a restart a lead ahead of play, should the read block.
      free = std::min(free, s.ring - lead);
    }
  }
  staging.resize(free);
  session.reading = true;
  lock.unlock();
  const uint32_t filled = FillFromStream(s, staging.data(), free);
  lock.lock();
  session.reading = false;
  if (session.stop) return false;
  if (!BgmAlive()) {
    g_bgm = nullptr;
    return false;
  }
  uint32_t write = s.held ? filled : free;
  if (!s.held) {
    // A read that blocked may have let play run past the sound written before it: what was
    // read then follows on a lead ahead of where play is now (a mixer block may pass before
    // it is written), and the rest of the ring is silence.
    uint32_t playNow = 0;
    uint64_t playedNow = 0;
    g_bgm->buffer->GetPlayedBytes(&playedNow, &playNow);
    if (playedNow - s.lastPlayed > s.queued) {
      s.writeCursor = (playNow + lead) % s.ring;
      ahead = lead;
      played = playedNow;
      staging.resize(s.ring);
      write = s.ring;
    }
  }
  if (write == 0) return true;
  if (void (*hook)() = g_refillHook.load()) hook();
  // Where a read failed the ring gets silence, never the old sound it held; the write cursor
  // moves on only by what was read, and the next refill writes the re-read sound there.
  std::memset(staging.data() + filled, SilenceOf(s), write - filled);
  void *p1 = nullptr, *p2 = nullptr;
  DWORD n1 = 0, n2 = 0;
  if (FAILED(g_bgm->buffer->Lock(s.writeCursor, write, &p1, &n1, &p2, &n2, 0))) return false;
  std::memcpy(p1, staging.data(), n1);
  if (p2) std::memcpy(p2, staging.data() + n1, n2);
  g_bgm->buffer->Unlock(p1, n1, p2, n2);
  s.writeCursor = (s.writeCursor + filled) % s.ring;
  if (!s.held) {
    s.lastPlayed = played;
    s.queued = ahead + filled;
  }
  return true;
}

bool OpenTrack(StreamSession& session, std::vector<uint8_t>* first);
bool StartTrack(StreamSession& session, const std::vector<uint8_t>& first);

void StreamThread(std::shared_ptr<StreamSession> session) {
  std::vector<uint8_t> staging;
  const bool opened = OpenTrack(*session, &staging);
  std::unique_lock<std::mutex> lock(session->lock);
  session->reading = false;
  const bool started = opened && !session->stop && StartTrack(*session, staging);
  session->opening = false;
  session->wake.notify_all();
  for (; started;) {
    session->wake.wait_for(lock, std::chrono::milliseconds(100),
                           [&] { return session->stop || session->stepRequests > session->stepsDone; });
    if (session->stop) break;
    const uint64_t asked = session->stepRequests;
    const bool go = StreamStep(*session, lock, staging);
    session->stepsDone = asked;
    session->wake.notify_all();
    if (!go || session->stop) break;
  }
  if (!session->stop) {
    // Ended by itself (the device dropped its sound, a failed lock): the track goes.
    if (BgmAlive()) {
      g_bgm->buffer->Stop();
      g_bgm->Release();
    }
    g_bgm = nullptr;
    g_playing = false;
  }
  session->running = false;
  session->wake.notify_all();
  // The files close here, on this thread, whoever still waits for it.
  MusicStream drop = std::move(session->stream);
  lock.unlock();
}

// Ends the streaming thread and drops the track at once: a thread that reads is left to end
// by itself (its reads fail from here on), one that waits ends at its wake.
void EndStream() {
  g_playing = false;
  if (std::shared_ptr<StreamSession> session = std::move(g_session)) {
    bool reading = false;
    {
      std::lock_guard<std::mutex> lock(session->lock);
      session->stop = true;
      reading = session->running && session->reading;
      session->wake.notify_all();
    }
    if (reading) {
      LogPrintf("Music: the stream thread is still reading; it ends by itself.");
      session->thread.detach();
    } else {
      session->thread.join();
    }
  }
  // No thread writes into the BGM sound any more.
  if (BgmAlive()) {
    g_bgm->buffer->Stop();
    g_bgm->Release();
  }
  g_bgm = nullptr;
}

void ApplyBgmVolume(int32_t volume) {
  if (BgmAlive()) g_bgm->SetVolume(Music_VolumeToDecibels(volume));
}

// The track's files opened and its first buffer's worth read, on the streaming thread (a slow
// disk holds up no frame). False when the track cannot play.
bool OpenTrack(StreamSession& session, std::vector<uint8_t>* first) {
  MusicStream& s = session.stream;
  const std::string& path = session.path;
  std::unique_ptr<SoundStream> file = SoundStream::Open(path.c_str(), &session.stop);
  if (!file) return false;
  const WAVEFORMATEX format = file->Source().Format();
  const uint64_t dataSize = file->Source().DataSize();
  if (dataSize == 0) return false;
  const uint32_t ring = kRingBytes - kRingBytes % format.nBlockAlign;
  const uint32_t bufferSize =
      session.playMode == 2 ? ring : static_cast<uint32_t>(std::min<uint64_t>(dataSize, ring));
  s.stopped = &session.stop;
  s.file = std::move(file);
  s.dataSize = dataSize;
  s.ring = ring;
  s.playMode = session.playMode;
  s.held = dataSize < kRingBytes && session.playMode != 2;
  s.name = path;
  if (session.playMode == 2) {
    // The partner is there before the first fill: an "a" file shorter than the buffer goes on
    // into "b" in it, instead of being repeated to fill it.
    const std::string partner = PartnerName(path);
    if (!partner.empty() && FindFile(partner.c_str(), nullptr, nullptr))
      s.loopFile = SoundStream::Open(partner.c_str(), &session.stop);
    // The ring plays in the intro's format; a loop file in another is heard through it.
    if (s.loopFile) s.loopFile->ConvertTo(format);
  }
  // What a failed first read leaves is silence (0x80 for 8-bit sound).
  first->assign(bufferSize, SilenceOf(s));
  const uint32_t filled = FillFromStream(s, first->data(), bufferSize);
  s.queued = filled;
  // The whole buffer is filled: the next refill starts where the buffer starts again (a
  // buffer smaller than the ring holds the whole track and is never refilled). After a
  // failed read the next refill goes on where the read stopped.
  s.writeCursor = filled % ring;
  if (s.ended) {
    // Play mode 0 and the file ended inside the buffer: the refill still writes silence.
    s.writeCursor = static_cast<uint32_t>(s.consumed % ring);
  }
  return true;
}

// The opened track into its sound buffer, started unless the music is paused. Under the
// session's lock, on the streaming thread.
bool StartTrack(StreamSession& session, const std::vector<uint8_t>& first) {
  MusicStream& s = session.stream;
  const WAVEFORMATEX format = s.file->Source().Format();
  const uint32_t bufferSize = static_cast<uint32_t>(first.size());
  DSSound* bgm = nullptr;
  if (!g_pDirectSound ||
      FAILED(g_pDirectSound->CreateBuffer(&bgm, DSBCAPS_CTRLVOLUME, &format, nullptr, bufferSize)))
    return false;
  // A ring that streams is heard once per fill: what play has passed turns to silence, so a
  // read that blocks for longer than the ring plays is heard as silence, never as old music.
  if (!s.held) bgm->buffer->SetConsume(true);
  void *p1 = nullptr, *p2 = nullptr;
  DWORD n1 = 0, n2 = 0;
  if (SUCCEEDED(bgm->buffer->Lock(0, bufferSize, &p1, &n1, &p2, &n2, 0))) {
    std::memcpy(p1, first.data(), n1);
    bgm->buffer->Unlock(p1, n1, p2, n2);
  }
  g_bgm = bgm;
  g_looping = !(s.playMode == 0 && s.dataSize == bufferSize);
  ApplyBgmVolume(g_currentVolume);
  if (!g_paused) {
    bgm->buffer->Play(0, 0, g_looping ? DSBPLAY_LOOPING : 0);
    g_startTime = std::max<uint32_t>(sys::Milliseconds(), 1);
  }
  return true;
}

// A play request: the track is the current one from here on, and a thread of its own opens
// it and streams it. The request reads nothing.
void StartStream(const std::string& path) {
  auto session = std::make_shared<StreamSession>();
  session->path = path;
  session->playMode = g_playMode;
  std::string current = path;
  if (g_playMode == 2) {
    const std::string partner = PartnerName(path);
    if (!partner.empty()) current = partner;
  }
  g_playing = true;
  g_currentFile = current;
  g_startTime = 0;
  session->running = true;
  session->thread = std::thread(&StreamThread, session);
  g_session = std::move(session);
}

LRESULT FadeTick(HWND hwnd) {
  g_fadeValue += g_fadeStep;
  int32_t v = static_cast<int32_t>(g_fadeValue);
  v = g_fadeStep >= 0 ? std::min(v, g_targetVolume) : std::max(v, g_targetVolume);
  if (g_deviceMode == 2) v = std::clamp(v, 0, 10000);
  g_currentVolume = v;
  SendMessageA(hwnd, WM_MUSIC_SETVOLUME, static_cast<WPARAM>(v), 0);
  if (v == g_targetVolume || (g_deviceMode == 2 && (v == 0 || v == 10000))) {
    g_fadeStep = 0;
    KillTimer(hwnd, kFadeTimer);
  }
  return 0;
}

LRESULT Music_StreamWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_CREATE:
      if (!g_pDirectSound) return -1;
      g_ready = true;
      g_playing = false;
      g_targetVolume = g_currentVolume = 10000;
      return 0;
    case WM_MUSIC_PLAY: {
      const char* path = reinterpret_cast<const char*>(lParam);
      if (!g_ready || !path) return 0;
      if (g_playing && text::CompareNoCase(path, g_currentFile.c_str()) == 0) return 0;
      const std::string requested = path;  // the caller's buffer is never written
      EndStream();
      g_playMode = static_cast<uint32_t>(wParam);
      StartStream(requested);
      return 0;
    }
    case WM_MUSIC_STOP:
      EndStream();
      g_playing = false;
      g_paused = false;
      g_startTime = 0;
      return 0;
    case WM_MUSIC_PAUSE: {
      const bool pause = wParam != 0;
      // Under the session's lock: a track still opening starts as this says.
      std::unique_lock<std::mutex> lock = LockSession();
      if (g_playing && pause != g_paused && BgmAlive()) {
        if (pause) g_bgm->buffer->Stop();
        else g_bgm->buffer->Play(0, 0, g_looping ? DSBPLAY_LOOPING : 0);
      }
      g_paused = pause;
      if (g_startTime == 0 && (!g_session || !g_session->opening))
        g_startTime = std::max<uint32_t>(sys::Milliseconds(), 1);
      return 0;
    }
    case WM_MUSIC_SETVOLUME: {
      std::unique_lock<std::mutex> lock = LockSession();
      g_currentVolume = static_cast<int32_t>(wParam);
      ApplyBgmVolume(std::min(g_currentVolume.load(), g_masterVolume));
      return 0;
    }
    case WM_MUSIC_GETPOSITION:
      // Nothing plays yet while the track opens.
      if (!g_playing || g_paused || g_startTime == 0) return 0;
      return static_cast<LRESULT>(sys::Milliseconds() - g_startTime);
    case WM_TIMER:
      if (wParam == kFadeTimer) return FadeTick(hwnd);
      return 0;
    case WM_DESTROY:
      EndStream();
      g_playing = false;
      g_window = nullptr;
      g_ready = false;
      return 0;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// CD audio: the drive probe never finds a disc, so requests to play answer 0.
std::string g_cdRoot;

bool ProbeAllDrives() {
  for (char letter = 'a'; letter <= 'z'; ++letter) {
    const char root[4] = {letter, ':', '\\', 0};
    int tracks = 0;
    if (audio::CdProbeDrive(root, &tracks) && tracks > 1) {
      g_cdRoot = root;
      return true;
    }
  }
  g_cdRoot.clear();
  return false;
}

LRESULT Music_CDWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_CREATE:
      ProbeAllDrives();
      g_ready = true;
      g_playing = false;
      g_targetVolume = g_currentVolume = 10000;
      return 0;
    case WM_MUSIC_PLAY:
      if (!g_ready) return 0;
      if (g_cdRoot.empty() && !ProbeAllDrives()) return 0;
      return 0;  // no drive plays here
    case WM_MUSIC_STOP:
      if (!g_ready) return 0;
      g_startTime = 0;
      g_playing = false;
      g_paused = false;
      return 1;
    case WM_MUSIC_PAUSE:
      if ((wParam != 0) != g_paused) g_paused = wParam != 0;
      return 0;
    case WM_MUSIC_SETVOLUME: g_currentVolume = static_cast<int32_t>(wParam); return 0;
    case WM_MUSIC_GETPOSITION: return 0;
    case WM_TIMER:
      if (wParam == kFadeTimer) return FadeTick(hwnd);
      return 0;
    case WM_DESTROY:
      g_window = nullptr;
      g_ready = false;
      return 0;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

}  // namespace

int32_t Music_VolumeToDecibels(int32_t volume) {
  const int32_t p = volume * 100 / 10000;
  return p <= 0 ? -10000 : (std::min(p, 100) - 100) * 50;
}

bool Music_Create(HWND owner, uint32_t mode) {
  if (g_window) Music_Destroy();
  g_deviceMode = mode;
  WNDPROC proc = mode == 1 ? &Music_StreamWndProc : mode == 2 ? &Music_CDWndProc : nullptr;
  if (!proc) return false;
  WNDCLASSA wc{};
  wc.lpfnWndProc = proc;
  wc.lpszClassName = "MUSIC";
  RegisterClassA(&wc);
  g_window = CreateWindowExA(0x40000, "MUSIC", "MUSIC", 0, 0, 0, 0, 0, owner, nullptr, nullptr, nullptr);
  if (!g_window) UnregisterClassA("MUSIC", nullptr);
  return g_window != nullptr;
}

void Music_Destroy() {
  if (!g_window) return;
  Music_Stop();
  if (g_window) DestroyWindow(g_window);
  UnregisterClassA("MUSIC", nullptr);
  g_window = nullptr;
  g_ready = false;
}

void Music_Play(int32_t track, const char* path, uint32_t playMode, bool start) {
  g_requestedFile = path ? path : "";
  if (!g_window) return;
  if (g_fadeStep != 0) Music_Stop();
  {
    std::unique_lock<std::mutex> lock = LockSession();
    g_paused = !start;
  }
  KillTimer(g_window, kFadeTimer);
  if (g_deviceMode == 1)
    SendMessageA(g_window, WM_MUSIC_PLAY, playMode, reinterpret_cast<LPARAM>(g_requestedFile.c_str()));
  else SendMessageA(g_window, WM_MUSIC_PLAY, playMode, track + 1);
}

void Music_Stop() {
  if (!g_window) return;
  g_fadeStep = 0;
  KillTimer(g_window, kFadeTimer);
  SendMessageA(g_window, WM_MUSIC_STOP, 0, 0);
  SendMessageA(g_window, WM_MUSIC_SETVOLUME, static_cast<WPARAM>(g_targetVolume), 0);
}

void Music_Pause(uint32_t pause) {
  if (g_window) SendMessageA(g_window, WM_MUSIC_PAUSE, pause, 0);
}

void Music_SetVolume(uint32_t volume) {
  if (!g_window) return;
  g_targetVolume = static_cast<int32_t>(std::min<uint32_t>(volume, 10000));
  SendMessageA(g_window, WM_MUSIC_SETVOLUME, static_cast<WPARAM>(g_targetVolume), 0);
}

uint32_t Music_GetMasterVolume() { return static_cast<uint32_t>(g_masterVolume); }

void Music_SetMasterVolume(uint32_t volume) {
  g_masterVolume = static_cast<int32_t>(std::min<uint32_t>(volume, 10000));
  if (g_window) SendMessageA(g_window, WM_MUSIC_SETVOLUME, static_cast<WPARAM>(g_targetVolume), 0);
}

void Music_Fade(int32_t duration, uint32_t target) {
  if (!g_window || !g_ready) return;
  const int32_t steps = std::max(duration / 50, 1);
  g_fadeStep = static_cast<float>(static_cast<int32_t>(target) - g_currentVolume) / static_cast<float>(steps);
  g_fadeValue = static_cast<float>(g_currentVolume);
  g_targetVolume = static_cast<int32_t>(target);
  SetTimer(g_window, kFadeTimer, 50, nullptr);
}

uint32_t Music_GetPosition() {
  return g_window ? static_cast<uint32_t>(SendMessageA(g_window, WM_MUSIC_GETPOSITION, 0, 0)) : 0;
}

bool Music_IsFading() { return g_fadeStep != 0; }
bool Music_IsReady() { return g_ready; }
bool Music_IsPlaying() { return g_playing && !g_paused; }
uint32_t Music_GetPlayMode() { return g_playMode; }

void Music_SelectCDDrive(const char* path) {
  int tracks = 0;
  if (g_ready && g_deviceMode == 2 && path && audio::CdProbeDrive(path, &tracks) && tracks > 1)
    g_cdRoot = path;
}

bool Music_WaitForTrackForTest() {
  std::shared_ptr<StreamSession> session = g_session;
  if (!session) return false;
  std::unique_lock<std::mutex> lock(session->lock);
  session->wake.wait(lock, [&] { return !session->opening || !session->running; });
  return session->running && g_bgm != nullptr;
}

void Music_SetRefillHookForTest(void (*hook)()) { g_refillHook.store(hook); }

bool Music_RunStreamStep() {
  std::shared_ptr<StreamSession> session = g_session;
  if (!session) return false;
  std::unique_lock<std::mutex> lock(session->lock);
  if (!session->running) return false;
  const uint64_t want = ++session->stepRequests;
  session->wake.notify_all();
  session->wake.wait(lock, [&] { return session->stepsDone >= want || !session->running; });
  return true;
}
