#include "framework/movie/DSMovie9.h"

#include <algorithm>
#include <cstring>

#include "framework/base/DiskPath.h"
#include "framework/base/Log.h"
#include "framework/d3d/D3DApplication.h"
#include "framework/d3d/D3DTexture.h"
#include "framework/sound/DirectSound.h"
#include "platform/audio/DSound.h"
#include "platform/win/Win.h"

DSMovie9* g_pMovie = nullptr;
std::map<HWND, DSMovie9*> g_MovieMap;

namespace {

MovieHost g_host;
// Players closed during their own event drain, destroyed when the drain has ended.
std::vector<DSMovie9*> g_retired;

constexpr HRESULT kInvalidArg = (HRESULT)0x80070057u;
constexpr HRESULT kPointer = (HRESULT)0x80004003u;
// A second of output-format sound: the stream the decoded sound is written into.
constexpr DWORD kSoundBytes = movie::kAudioRate * movie::kAudioChannels * 2;

// Destroys the player, or keeps it until the drain it is in has ended.
void Retire(DSMovie9* player) {
  if (!player) return;
  if (std::find(g_retired.begin(), g_retired.end(), player) != g_retired.end()) return;
  g_retired.push_back(player);
}

void DestroyRetired() {
  std::vector<DSMovie9*> done;
  done.swap(g_retired);
  for (DSMovie9* p : done) delete p;
}

// Outside an event drain nothing can still be using a retired player.
void DestroyRetiredOutsideDrain() {
  if (std::none_of(g_retired.begin(), g_retired.end(), [](DSMovie9* p) { return p->draining; }))
    DestroyRetired();
}

}  // namespace

void Movie_SetHost(const MovieHost& host) { g_host = host; }

RECT Movie_FitPicture(const RECT& dest, long w, long h) {
  RECT r = dest;
  if (w <= 0 || h <= 0) return r;
  const long W = dest.right - dest.left, H = dest.bottom - dest.top;
  if (int64_t(W) * h / w > H) {
    const long pw = long(int64_t(H) * w / h);
    r.left = dest.left + (W - pw) / 2;
    r.right = r.left + pw;
  } else if (int64_t(H) * w / h > W) {
    const long ph = long(int64_t(W) * h / w);
    r.top = dest.top + (H - ph) / 2;
    r.bottom = r.top + ph;
  }
  return r;
}

DSMovie9::~DSMovie9() { Close(); }

void DSMovie9::LogFailure(const char* method, HRESULT hr) const {
  const std::string name = std::string(m_className) + "::" + method;
  LogPrintf("%s: %s", name.c_str(), DXGetErrorName(hr));
}

HRESULT DSMovie9::Open(const char* path, HWND owner, const RECT* dest) {
  Close();
  auto fail = [&](HRESULT hr, const std::string& why) {
    Close();
    LogFailure("Open", hr);
    LogPrintf("%s::Open: %s", m_className, why.c_str());
    return hr;
  };
  if (!path || !*path) return fail(kPointer, "no file name");
  if (!owner && g_host.gameWindow) owner = g_host.gameWindow();
  if (!owner) return fail(E_FAIL, "no game window");
  DiskEntry entry;
  const std::string disk = FindOnDisk(path, &entry) && !entry.isDir ? entry.path : ToDiskSpelling(path);
  HRESULT hr = E_FAIL;
  std::string why;
  m_clip = movie::Clip::Open(
      disk, [owner] { PostMessageA(owner, WM_MOVIE_NOTIFY, 0, 0); }, &hr, &why);
  if (!m_clip) return fail(hr, disk + ": " + why);
  m_file = disk;
  // What the clip left out of the file (its sound at an impossible rate) is worth a line.
  if (!why.empty()) LogPrintf("%s::Open: %s: %s", m_className, disk.c_str(), why.c_str());

  // The game window in full screen shows its picture scaled to the screen: the movie goes
  // into that picture, as everything the game draws does.
  const RECT area = dest ? *dest : GetClientPictureRect(owner);
  picture = Movie_FitPicture(area, m_clip->Width(), m_clip->Height());

  if (m_clip->HasAudio() && g_pDirectSound && g_pDirectSound->Device()) {
    WAVEFORMATEX fmt{};
    fmt.wFormatTag = WAVE_FORMAT_PCM;
    fmt.nChannels = movie::kAudioChannels;
    fmt.nSamplesPerSec = movie::kAudioRate;
    fmt.wBitsPerSample = 16;
    fmt.nBlockAlign = 4;
    fmt.nAvgBytesPerSec = movie::kAudioRate * 4;
    DSBUFFERDESC desc{sizeof(DSBUFFERDESC), DSBCAPS_CTRLVOLUME | DSBCAPS_LOCSOFTWARE, kSoundBytes, 0, &fmt};
    // A movie without its sound still plays; its sound goes to the card on the clip's own
    // schedule, and the card's position is the movie's clock.
    if (g_pDirectSound->Device()->CreateSoundBuffer(&desc, &m_sound) != DS_OK) m_sound.reset();
    if (m_sound) {
      m_sound->SetVolume(m_volume);
      // The output plays a block some time after it was mixed (SDL: after the buffer before
      // it), which the clip's clock takes off.
      m_clip->AttachSound(m_sound.get(), g_pDirectSound->Device()->OutputLatencyFrames());
    }
  }
  // A picture larger than the device's largest texture is scaled down to it.
  if (g_pD3DApp && g_pD3DApp->caps.MaxTextureWidth > 0 && g_pD3DApp->caps.MaxTextureHeight > 0 &&
      (DWORD(m_clip->Width()) > g_pD3DApp->caps.MaxTextureWidth ||
       DWORD(m_clip->Height()) > g_pD3DApp->caps.MaxTextureHeight)) {
    const int w = m_clip->Width(), h = m_clip->Height();
    m_clip->FitPictures(int(std::min<DWORD>(g_pD3DApp->caps.MaxTextureWidth, 1 << 30)),
                        int(std::min<DWORD>(g_pD3DApp->caps.MaxTextureHeight, 1 << 30)));
    LogPrintf("%s::Open: %s: picture of %d x %d scaled to %d x %d (the largest texture)", m_className,
              disk.c_str(), w, h, m_clip->Width(), m_clip->Height());
  }
  // Only the newest player of a window gets its events.
  if (m_inMap) g_MovieMap[owner] = this;
  hOwner = owner;
  return S_OK;
}

void DSMovie9::LogLeftOut(const char* method) {
  if (!m_clip) return;
  const std::string why = m_clip->TakeLeftOut();
  if (!why.empty()) LogPrintf("%s::%s: %s: %s", m_className, method, m_file.c_str(), why.c_str());
}

HRESULT DSMovie9::Close() {
  Stop();
  LogLeftOut("Close");
  if (m_clip && m_clip->DamagedPackets() > 0)
    LogPrintf("%s::Close: %s: damaged packets skipped: %d", m_className, m_file.c_str(),
              m_clip->DamagedPackets());
  m_clip.reset();  // ends the clip's threads: nothing posts or writes to the card any more
  if (m_texture) m_texture->Release();
  m_texture = nullptr;
  m_tooLarge = false;
  m_sound.reset();
  if (auto it = g_MovieMap.find(hOwner); m_inMap && it != g_MovieMap.end() && it->second == this)
    g_MovieMap.erase(it);
  hOwner = nullptr;
  loop = FALSE;
  return S_OK;
}

HRESULT DSMovie9::Play(BOOL loopFlag) {
  loop = loopFlag;
  if (!m_clip) return S_FALSE;
  m_clip->Run();
  if (m_sound) m_sound->Play(0, 0, DSBPLAY_LOOPING);
  playing = TRUE;
  // A notification that came while stopped was passed over by the window, which drains only
  // while playing: the clip would never notify again, and the end it may already hold would
  // never be seen. Take it as seen and ask for a drain.
  m_clip->Acknowledge();
  if (hOwner) PostMessageA(hOwner, WM_MOVIE_NOTIFY, 0, 0);
  return S_OK;
}

HRESULT DSMovie9::Stop() {
  playing = FALSE;
  if (!m_clip) return S_FALSE;
  m_clip->Stop();
  if (m_sound) m_sound->Stop();
  return S_OK;
}

HRESULT DSMovie9::SetVolume(long volume) {
  if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) {
    LogFailure("SetVolume", kInvalidArg);
    return kInvalidArg;
  }
  m_volume = volume;
  if (!m_sound) return S_OK;
  const HRESULT hr = m_sound->SetVolume(volume);
  if (hr < 0) LogFailure("SetVolume", hr);
  return hr;
}

HRESULT DSMovie9::GetVolume(long* volume) {
  if (!volume) {
    LogFailure("GetVolume", kPointer);
    return kPointer;
  }
  *volume = m_volume;
  return S_OK;
}

bool DSMovie9::PrepareTexture(UINT* rows) {
  if (!g_pD3DApp || !g_pD3DApp->pDevice || !m_clip) return false;
  const UINT w = UINT(m_clip->Width()), h = UINT(m_clip->Height());
  if (w == 0 || h == 0) return false;
  if (g_host.beginDraw) g_host.beginDraw();
  if (!m_texture && D3D_CreateTexture(&m_texture, w, h, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED) != S_OK) {
    m_texture = nullptr;
    return false;
  }
  // The texture may be smaller than asked (the device's largest): a picture is written into
  // it only when it fits.
  D3DSURFACE_DESC desc{};
  if (m_texture->pTexture->GetLevelDesc(0, &desc) != S_OK || desc.Width < w || desc.Height < h) {
    if (!m_tooLarge)
      LogPrintf("%s: %s: picture of %u x %u does not fit the texture", m_className, m_file.c_str(), w, h);
    m_tooLarge = true;
    return false;
  }
  if (rows) *rows = desc.Height;
  return true;
}

bool DSMovie9::ShowNewPicture() {
  UINT rows = 0;
  if (!PrepareTexture(&rows)) return false;
  D3DLOCKED_RECT lr;
  if (m_texture->pTexture->LockRect(0, &lr, nullptr, 0) != S_OK) return false;
  // The clip writes its picture straight into the texture's bits, bounded by the texture's own rows.
  const bool fresh = m_clip->TakeFrameInto(lr.pBits, size_t(lr.Pitch), int(rows));
  m_texture->pTexture->UnlockRect(0);
  if (fresh) Present();
  return fresh;
}

void DSMovie9::Draw(const std::vector<uint32_t>& argb) {
  if (!PrepareTexture() || argb.size() != size_t(m_clip->Width()) * m_clip->Height()) return;
  const UINT w = UINT(m_clip->Width()), h = UINT(m_clip->Height());
  D3DLOCKED_RECT lr;
  if (m_texture->pTexture->LockRect(0, &lr, nullptr, 0) != S_OK) return;
  for (UINT y = 0; y < h; ++y)
    std::memcpy(static_cast<uint8_t*>(lr.pBits) + size_t(y) * lr.Pitch, argb.data() + size_t(y) * w, w * 4);
  m_texture->pTexture->UnlockRect(0);
  Present();
}

void DSMovie9::Present() {
  // The picture rectangle is in the window picture's pixels; the back buffer may be of another
  // size (the present stretches it back over the picture). The window may have grown to the
  // screen since the movie opened: the picture's size stays.
  const RECT client = GetClientPictureRect(hOwner);
  const float cw = float(std::max<long>(1, client.right - client.left));
  const float ch = float(std::max<long>(1, client.bottom - client.top));
  const D3DPRESENT_PARAMETERS& pp = g_pD3DApp->presentParams;
  const float sx = pp.BackBufferWidth ? pp.BackBufferWidth / cw : 1.0f;
  const float sy = pp.BackBufferHeight ? pp.BackBufferHeight / ch : 1.0f;
  const float d[4] = {picture.left * sx, picture.top * sy, picture.right * sx, picture.bottom * sy};
  IDirect3DDevice9* dev = g_pD3DApp->pDevice;
  dev->BeginScene();
  dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
  dev->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  dev->SetRenderState(D3DRS_ZENABLE, FALSE);
  m_texture->DrawQuad(d, nullptr, 0xFFFFFFFFu);
  dev->EndScene();
  if (g_host.present) {
    g_host.present();
  } else {
    g_pD3DApp->Present(nullptr, nullptr, nullptr, nullptr);
  }
}

void DSMovie9::Redraw() {
  std::vector<uint32_t> argb;
  if (m_clip && m_clip->CurrentFrame(&argb)) Draw(argb);
}

void DSMovie9::HandleEvents() {
  if (!m_clip) return;
  m_clip->Acknowledge();
  ShowNewPicture();
  LogLeftOut("HandleEvents");
  draining = true;
  long code = 0;
  while (m_clip && m_clip->GetEvent(&code)) {
    // What the clip left out before this event is told before the callback may close it.
    LogLeftOut("HandleEvents");
    // Every picture before the end is out: the last one stays on the screen.
    if (code == movie::EC_COMPLETE) ShowNewPicture();
    if (callback && callback(code) == 0) break;
    if (!m_clip) break;  // closed by the callback
    if (code == movie::EC_COMPLETE) {
      if (loop) {
        m_clip->Rewind();
      } else {
        Stop();
      }
    }
  }
  draining = false;
}

HRESULT Movie_Open(const char* path, HWND owner, const RECT* dest) {
  if (g_pMovie) {
    g_pMovie->Close();
    Retire(g_pMovie);
    g_pMovie = nullptr;
    DestroyRetiredOutsideDrain();
  }
  g_pMovie = new DSMovie9();
  return g_pMovie->Open(path, owner, dest);
}

void Movie_Close() {
  if (!g_pMovie) return;
  g_pMovie->Close();
  Retire(g_pMovie);
  g_pMovie = nullptr;
  DestroyRetiredOutsideDrain();
}

void Movie_SetCallback(MovieCallback callback) {
  if (g_pMovie) g_pMovie->callback = callback;
}

HRESULT Movie_Play(BOOL loop) { return g_pMovie ? g_pMovie->Play(loop) : 0; }
HRESULT Movie_Stop() { return g_pMovie ? g_pMovie->Stop() : 0; }
bool Movie_IsPlaying() { return g_pMovie && g_pMovie->playing; }
bool Movie_SetVolume(long volume) { return g_pMovie && g_pMovie->SetVolume(volume) >= 0; }
bool Movie_GetVolume(long* volume) { return g_pMovie && g_pMovie->GetVolume(volume) >= 0; }

void Movie_CloseAll() {
  while (!g_MovieMap.empty()) {
    DSMovie9* p = g_MovieMap.begin()->second;
    p->Close();  // erases its entry
  }
  Movie_Close();
}

void Movie_HandleEvents(HWND hwnd) {
  auto it = g_MovieMap.find(hwnd);
  if (it == g_MovieMap.end()) return;
  it->second->HandleEvents();
  // The drain has ended: a player its callback closed can go now.
  DestroyRetired();
}

bool Movie_Redraw() {
  if (!Movie_IsPlaying()) return false;
  g_pMovie->Redraw();
  return true;
}
